@echo -off
fs0:
fs9:
cd \
cd ..
mkdir a\b
ls -r
rm -q a
