// VectorCopy (x0 Destination, x1 Source, x2 Length) -> x0 Destination
//
// Move semantics.  Up to 96 bytes everything is loaded from both ends before anything
// is stored, so overlap is harmless.  Longer copies move 64 bytes per round with
// 16-byte stores at 16-byte-aligned destinations, the loads one round ahead of the
// stores; they run backward when the destination starts inside the source.
// Uses only x0-x8 and v0-v6 (v8-v15 are callee-saved).
#include "AsmMacros.h"

#define Dst     x0
#define Src     x1
#define Count   x2
#define DstEnd  x3
#define SrcEnd  x4
#define Tmp     x5
#define D       x6
#define S       x7

  .text
  .p2align 6
ASM_FUNCTION(VectorCopy)
  cmp     Dst, Src
  b.eq    .LDone
  add     SrcEnd, Src, Count
  add     DstEnd, Dst, Count
  cmp     Count, 16
  b.hi    .LCopy17
  cmp     Count, 8
  b.lo    .LCopy0To7
  ldr     x5, [Src]                     // 8 to 16: eight bytes at each end
  ldr     x6, [SrcEnd, -8]
  str     x5, [Dst]
  str     x6, [DstEnd, -8]
  ret
.LCopy0To7:
  tbz     Count, 2, .LCopy0To3
  ldr     w5, [Src]                     // 4 to 7: four bytes at each end
  ldr     w6, [SrcEnd, -4]
  str     w5, [Dst]
  str     w6, [DstEnd, -4]
  ret
.LCopy0To3:
  cbz     Count, .LDone
  lsr     x8, Count, 1                  // 1 to 3: first, middle and last byte
  ldrb    w5, [Src]
  ldrb    w6, [SrcEnd, -1]
  ldrb    w7, [Src, x8]
  strb    w5, [Dst]
  strb    w7, [Dst, x8]
  strb    w6, [DstEnd, -1]
.LDone:
  ret

.LCopy17:
  cmp     Count, 32
  b.hi    .LCopy33
  ldr     q0, [Src]                     // 17 to 32: sixteen bytes at each end
  ldr     q1, [SrcEnd, -16]
  str     q0, [Dst]
  str     q1, [DstEnd, -16]
  ret
.LCopy33:
  cmp     Count, 64
  b.hi    .LCopy65
  ldp     q0, q1, [Src]                 // 33 to 64: thirty-two bytes at each end
  ldp     q2, q3, [SrcEnd, -32]
  stp     q0, q1, [Dst]
  stp     q2, q3, [DstEnd, -32]
  ret
.LCopy65:
  cmp     Count, 96
  b.hi    .LCopyLong
  ldp     q0, q1, [Src]                 // 65 to 96: the first 64 and the last 32
  ldp     q2, q3, [Src, 32]
  ldp     q4, q5, [SrcEnd, -32]
  stp     q0, q1, [Dst]
  stp     q2, q3, [Dst, 32]
  stp     q4, q5, [DstEnd, -32]
  ret

.LCopyLong:
  sub     Tmp, Dst, Src
  cmp     Tmp, Count
  b.lo    .LCopyBackward

  // Forward: the first 16 bytes, then rounds from the 16-byte-aligned destination
  // (D, with S the matching source), then the last 64 bytes.
  ldr     q0, [Src]
  and     Tmp, Dst, 15
  sub     D, Dst, Tmp
  sub     S, Src, Tmp
  add     Count, Count, Tmp             // bytes from D to the end
  ldp     q1, q2, [S, 16]
  ldp     q3, q4, [S, 48]
  str     q0, [Dst]
  subs    Count, Count, 128 + 16        // more than the pending round and the tail?
  b.ls    .LForwardTail
.LForwardLoop:
  stp     q1, q2, [D, 16]
  ldp     q1, q2, [S, 80]
  stp     q3, q4, [D, 48]
  ldp     q3, q4, [S, 112]
  add     D, D, 64
  add     S, S, 64
  subs    Count, Count, 64
  b.hi    .LForwardLoop
.LForwardTail:
  ldp     q5, q6, [SrcEnd, -64]
  stp     q1, q2, [D, 16]
  ldp     q1, q2, [SrcEnd, -32]
  stp     q3, q4, [D, 48]
  stp     q5, q6, [DstEnd, -64]
  stp     q1, q2, [DstEnd, -32]
  ret

  // Backward: the last 16 bytes, then rounds downward from the 16-byte-aligned
  // destination end (D, with S the matching source end), then the first 64 bytes.
.LCopyBackward:
  ldr     q0, [SrcEnd, -16]
  and     Tmp, DstEnd, 15
  sub     D, DstEnd, Tmp
  sub     S, SrcEnd, Tmp
  sub     Count, Count, Tmp             // bytes from the start to D
  ldp     q1, q2, [S, -32]
  ldp     q3, q4, [S, -64]
  str     q0, [DstEnd, -16]
  subs    Count, Count, 128             // more than the pending round and the head?
  b.ls    .LBackwardHead
.LBackwardLoop:
  stp     q1, q2, [D, -32]
  ldp     q1, q2, [S, -96]
  stp     q3, q4, [D, -64]
  ldp     q3, q4, [S, -128]
  sub     D, D, 64
  sub     S, S, 64
  subs    Count, Count, 64
  b.hi    .LBackwardLoop
.LBackwardHead:
  ldp     q5, q6, [Src, 32]
  stp     q1, q2, [D, -32]
  ldp     q1, q2, [Src]
  stp     q3, q4, [D, -64]
  stp     q5, q6, [Dst, 32]
  stp     q1, q2, [Dst]
  ret
ASM_FUNCTION_END(VectorCopy)
