// VectorFill8/16/32/64 (x0 Buffer, x1 Count, Value) and VectorZero (x0 Buffer, x1 Length)
//   -> x0 Buffer
//
// Each entry replicates its pattern into v0 and converts the count to bytes; one body
// stores whole vectors.  Up to 96 bytes at most four overlapping stores from both
// ends; beyond that 16 bytes at the start, 64 bytes per round from the next 16-byte
// boundary and the last 64 bytes.  Zero fills of 256 bytes and more use DC ZVA when
// DCZID_EL0 permits it.  Uses only x0-x10 and v0.
#include "AsmMacros.h"

#define Buf     x0
#define Len     x1
#define At      x3
#define End     x4
#define Last    x5
#define Dczid   x6
#define Block   x7

  .text
  .p2align 6
ASM_FUNCTION(VectorFill8)
  dup     v0.16b, w2
  b       .LFill
ASM_FUNCTION_END(VectorFill8)

ASM_FUNCTION(VectorFill16)
  dup     v0.8h, w2
  lsl     Len, Len, 1
  b       .LFill
ASM_FUNCTION_END(VectorFill16)

ASM_FUNCTION(VectorFill32)
  dup     v0.4s, w2
  lsl     Len, Len, 2
  b       .LFill
ASM_FUNCTION_END(VectorFill32)

ASM_FUNCTION(VectorFill64)
  dup     v0.2d, x2
  lsl     Len, Len, 3
  b       .LFill
ASM_FUNCTION_END(VectorFill64)

ASM_FUNCTION(VectorZero)
  movi    v0.16b, 0
  cmp     Len, 256
  b.hs    .LZeroLarge
.LFill:
  add     End, Buf, Len
  cmp     Len, 96
  b.hi    .LFillLarge
  cmp     Len, 16
  b.lo    .LFill0To15
  cmp     Len, 32
  b.hs    .LFill32To96
  str     q0, [Buf]                     // 16 to 31: sixteen bytes at each end
  str     q0, [End, -16]
  ret
.LFill32To96:
  stp     q0, q0, [Buf]                 // 32 to 63: thirty-two bytes at each end
  cmp     Len, 64
  b.hs    .LFill64To96
  stp     q0, q0, [End, -32]
  ret
.LFill64To96:
  stp     q0, q0, [Buf, 32]             // 64 to 96: the first 64 and the last 32
  stp     q0, q0, [End, -32]
  ret
.LFill0To15:
  tbz     Len, 3, .LFill0To7
  str     d0, [Buf]                     // 8 to 15: eight bytes at each end
  str     d0, [End, -8]
  ret
.LFill0To7:
  tbz     Len, 2, .LFill0To3
  str     s0, [Buf]                     // 4 to 7: four bytes at each end
  str     s0, [End, -4]
  ret
.LFill0To3:
  cbz     Len, .LFillDone
  str     b0, [Buf]                     // 1: one byte; 2 or 3: and two ending at the end
  tbz     Len, 1, .LFillDone
  str     h0, [End, -2]
.LFillDone:
  ret

.LFillLarge:
  str     q0, [Buf]
  bic     At, Buf, 15
  add     At, At, 16
  sub     Last, End, 64
  // 64-byte rounds from At (16-byte aligned) while short of Last, then the last
  // 64 bytes from Last.
.LFillRounds:
  cmp     At, Last
  b.hs    .LFillTail
.LFillLoop:
  stp     q0, q0, [At]
  stp     q0, q0, [At, 32]
  add     At, At, 64
  cmp     At, Last
  b.lo    .LFillLoop
.LFillTail:
  stp     q0, q0, [Last]
  stp     q0, q0, [Last, 32]
  ret

  // Zero fill of 256 bytes or more.
.LZeroLarge:
  add     End, Buf, Len
  mrs     Dczid, dczid_el0
  tbnz    Dczid, 4, .LFillLarge         // DZP: cache-block zeroing prohibited
  and     Dczid, Dczid, 15
  mov     Block, 4
  lsl     Block, Block, Dczid           // block size: 4 << BS bytes
  cmp     Block, 64
  b.eq    .LZero64
  cmp     Block, 128
  b.eq    .LZero128

  // Other block sizes, only when the fill holds a block and 64 bytes more: 64-byte
  // rounds up to the first block boundary, whole blocks, then the ordinary loop.
  add     x8, Block, 64
  cmp     Len, x8
  b.lo    .LFillLarge
  str     q0, [Buf]
  bic     At, Buf, 15
  add     At, At, 16
  sub     x8, Block, 1
  add     x9, Buf, x8
  bic     x9, x9, x8                    // x9: the first block boundary at or above Buf
  b       .LZeroUpToBlock
.LZeroRoundLoop:
  stp     q0, q0, [At]
  stp     q0, q0, [At, 32]
  add     At, At, 64
.LZeroUpToBlock:
  cmp     At, x9
  b.lo    .LZeroRoundLoop
  sub     x10, End, Block               // the last address a whole block may start at
  b       .LZeroBlockTest
.LZeroBlockLoop:
  dc      zva, x9
  add     x9, x9, Block
.LZeroBlockTest:
  cmp     x9, x10
  b.ls    .LZeroBlockLoop
  mov     At, x9
  sub     Last, End, 64
  b       .LFillRounds

  // 64- and 128-byte blocks: the first Size bytes (reaching the first block boundary)
  // and the block after that boundary with ordinary stores, whole blocks, and the last
  // Size bytes with ordinary stores.
  .macro ZERO_BY_BLOCKS Size
  stp     q0, q0, [Buf]
  stp     q0, q0, [Buf, 32]
  .if \Size == 128
  stp     q0, q0, [Buf, 64]
  stp     q0, q0, [Buf, 96]
  .endif
  bic     At, Buf, \Size - 1
  add     At, At, \Size
  stp     q0, q0, [At]
  stp     q0, q0, [At, 32]
  .if \Size == 128
  stp     q0, q0, [At, 64]
  stp     q0, q0, [At, 96]
  .endif
  add     At, At, \Size
  sub     Last, End, \Size
  b       2f
1:
  dc      zva, At
  add     At, At, \Size
2:
  cmp     At, Last
  b.ls    1b
  .if \Size == 128
  stp     q0, q0, [End, -128]
  stp     q0, q0, [End, -96]
  .endif
  stp     q0, q0, [End, -64]
  stp     q0, q0, [End, -32]
  ret
  .endm

.LZero64:
  ZERO_BY_BLOCKS 64
.LZero128:
  ZERO_BY_BLOCKS 128
ASM_FUNCTION_END(VectorZero)
