@echo -off
for %a in 1 2 3
 for %b run (1 3)
  if %a == %b then
   echo %a%b
  else
   echo no
  endif
 endfor
endfor
