// Portable compare body.  Unlike the AArch64 routine it never reads outside the two
// buffers: blocks are compared whole, the last block ends exactly at the end, and the
// first differing block is searched byte by byte.
#include "../MemoryLibInternal.h"
#include "VectorTypes.h"

namespace {

INTN FirstDifference(const UINT8 *A, const UINT8 *B, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (A[Index] != B[Index]) {
      return (INTN)A[Index] - (INTN)B[Index];
    }
  }
  return 0;
}

bool BlocksDiffer(const UINT8 *A, const UINT8 *B) {
  const VECTOR64 Diff = Load64(A) ^ Load64(B);
  return ((Diff[0] | Diff[1]) | (Diff[2] | Diff[3]) | (Diff[4] | Diff[5]) | (Diff[6] | Diff[7])) != 0;
}

bool WordsDiffer(const UINT8 *A, const UINT8 *B) {
  return Load8(A) != Load8(B);
}

}  // namespace

extern "C" INTN VectorCompare(const VOID *Destination, const VOID *Source, UINTN Length) {
  const UINT8 *A = static_cast<const UINT8 *>(Destination);
  const UINT8 *B = static_cast<const UINT8 *>(Source);
  if (Length < 8) {
    return FirstDifference(A, B, Length);
  }
  if (Length < 64) {
    // 8-byte words, the last one ending at the end (it may overlap the one before).
    UINTN Offset = 0;
    for (; Offset < Length - 8; Offset += 8) {
      if (WordsDiffer(A + Offset, B + Offset)) {
        return FirstDifference(A + Offset, B + Offset, 8);
      }
    }
    if (!WordsDiffer(A + Length - 8, B + Length - 8)) {
      return 0;
    }
    return FirstDifference(A + Length - 8, B + Length - 8, 8);
  }
  UINTN Offset = 0;
  for (; Offset < Length - 64; Offset += 64) {
    if (BlocksDiffer(A + Offset, B + Offset)) {
      return FirstDifference(A + Offset, B + Offset, 64);
    }
  }
  // The last block ends at the end; the bytes it repeats are already known equal.
  if (!BlocksDiffer(A + Length - 64, B + Length - 64)) {
    return 0;
  }
  return FirstDifference(A + Length - 64, B + Length - 64, 64);
}
