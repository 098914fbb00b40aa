// Symbol helpers for routines that assemble both to COFF (the images) and to ELF
// (the body test run under user-mode emulation).
#pragma once

#ifdef __ELF__
#define ASM_FUNCTION(Name) \
  .globl Name;             \
  .type Name, %function;   \
  Name:
#define ASM_FUNCTION_END(Name) .size Name, . - Name
#else
#define ASM_FUNCTION(Name) \
  .globl Name;             \
  Name:
#define ASM_FUNCTION_END(Name)
#endif
