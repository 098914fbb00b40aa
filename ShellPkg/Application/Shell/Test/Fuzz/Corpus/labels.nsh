@echo -off
goto b
:a
echo a
goto c
:b
echo b
goto a
:c
^:d
# comment
echo ^# not a comment # but this is
