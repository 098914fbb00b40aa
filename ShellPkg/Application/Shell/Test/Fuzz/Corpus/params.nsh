@echo -off
echo %0 %1 %2 %3 %9 %10
shift
echo %1
set lasterror 5
echo %lasterror%
