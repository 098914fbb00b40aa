@echo -off
echo a | echo b | echo c | echo d | echo e |a echo f
echo | 
| echo
echo x |
