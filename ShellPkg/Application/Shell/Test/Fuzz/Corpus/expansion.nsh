@echo -off
set q abcdefghij
set r %q%%q%%q%%q%%q%%q%%q%%q%
echo %r%%r%%r%%r%
echo ^%q^% %undefined% "%q%" %
