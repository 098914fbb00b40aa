// Entry of the body test: no C library, so the stack Linux hands over is used as it is.
  .text
  .globl _start
  .type _start, %function
_start:
  mov     x29, 0
  mov     x30, 0
  bl      BodyTestMain
  mov     x8, 93                        // exit
  svc     0
  .size _start, . - _start
