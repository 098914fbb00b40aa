@echo -off
echo a > fs0:\out.txt
echo b >> fs0:\out.txt
type fs0:\out.txt >a fs0:\out2.txt
echo c > NUL
echo d 2> fs0:\err.txt > fs0:\err.txt
echo e <
