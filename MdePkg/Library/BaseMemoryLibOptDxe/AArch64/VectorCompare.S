// VectorCompare (x0 Destination, x1 Source, x2 Length) -> x0: the first differing byte
// of Destination minus that of Source, both unsigned; 0 when equal.
//
// Buffers that agree modulo 8 are compared a word at a time from the 8-byte boundaries
// below them: the bytes before the start are forced equal and the bytes beyond the end
// masked off, so the reads never leave the aligned words that hold the buffers.  Other
// buffers are compared byte by byte.  Uses only x0-x7.
#include "AsmMacros.h"

#define A       x0
#define B       x1
#define Count   x2
#define WordA   x3
#define WordB   x4
#define Diff    x5
#define Mask    x6

  .text
  .p2align 6
ASM_FUNCTION(VectorCompare)
  cbz     Count, .LEqual
  eor     x7, A, B
  tst     x7, 7
  b.ne    .LByteLoop

  and     x7, A, 7                      // bytes before the start in the first word
  bic     A, A, 7
  bic     B, B, 7
  add     Count, Count, x7              // bytes counted from the aligned words
  ldr     WordA, [A], 8
  ldr     WordB, [B], 8
  lsl     x7, x7, 3
  mov     Mask, -1
  lsl     Mask, Mask, x7
  orn     WordA, WordA, Mask            // leading bytes all ones in both words
  orn     WordB, WordB, Mask
.LWordLoop:
  subs    Count, Count, 8
  b.ls    .LLastWord
  eor     Diff, WordA, WordB
  cbnz    Diff, .LFound
  ldr     WordA, [A], 8
  ldr     WordB, [B], 8
  b       .LWordLoop
.LLastWord:
  neg     Count, Count                  // bytes of this word beyond the end (0 to 7)
  lsl     Count, Count, 3
  mov     Mask, -1
  lsr     Mask, Mask, Count
  eor     Diff, WordA, WordB
  ands    Diff, Diff, Mask
  b.eq    .LEqual
.LFound:
  rbit    x7, Diff                      // lowest differing byte = lowest address
  clz     x7, x7
  and     x7, x7, -8
  lsr     WordA, WordA, x7
  lsr     WordB, WordB, x7
  and     WordA, WordA, 0xFF
  and     WordB, WordB, 0xFF
  sub     x0, WordA, WordB
  ret
.LEqual:
  mov     x0, 0
  ret

.LByteLoop:
  ldrb    w3, [A], 1
  ldrb    w4, [B], 1
  subs    Count, Count, 1
  ccmp    w3, w4, 0, ne                 // at the end: leave with the last pair
  b.eq    .LByteLoop
  sub     x0, x3, x4
  ret
ASM_FUNCTION_END(VectorCompare)
