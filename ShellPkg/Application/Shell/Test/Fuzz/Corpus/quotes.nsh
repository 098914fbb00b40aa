@echo -off
echo "a b" "c
echo ""
set "x y" z
alias "a b" echo
echo ^"x
