@echo -off
other.nsh
t.nsh
