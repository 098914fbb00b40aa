@echo -off
for %a in x
if 1 == 1 then
else
else
endfor
endif
endfor
goto nowhere
