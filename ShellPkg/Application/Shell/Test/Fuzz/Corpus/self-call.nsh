@echo -off
t.nsh %1
