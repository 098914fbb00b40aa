@echo -off
echo -?
ls -? | echo
set -v
alias
