// Portable compare body.  Unlike the AArch64 routine it never reads outside the two
// buffers: blocks are compared whole, the last one ends exactly at the end (repeating
// bytes already known equal), and the first differing block is narrowed down to its
// first differing word and byte.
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

// Length >= 8.
INTN CompareWords(const UINT8 *A, const UINT8 *B, UINTN Length) {
  for (UINTN Offset = 0; Offset < Length - 8; Offset += 8) {
    if (Load8(A + Offset) != Load8(B + Offset)) {
      return FirstDifference(A + Offset, B + Offset, 8);
    }
  }
  return FirstDifference(A + Length - 8, B + Length - 8, 8);
}

template <UINTN N>
ALWAYS_INLINE bool VectorsDiffer(const UINT8 *A, const UINT8 *B) {
  return AnyBitSet<N>(LoadVector<N>(A) ^ LoadVector<N>(B));
}

// Length >= 4 * N.
template <UINTN N>
ALWAYS_INLINE INTN CompareLargeBy(const UINT8 *A, const UINT8 *B, UINTN Length) {
  UINTN Offset = 0;
  for (; Offset + 4 * N <= Length; Offset += 4 * N) {
    const VECTOR<N> Diff = (LoadVector<N>(A + Offset) ^ LoadVector<N>(B + Offset)) |
                           (LoadVector<N>(A + Offset + N) ^ LoadVector<N>(B + Offset + N)) |
                           (LoadVector<N>(A + Offset + 2 * N) ^ LoadVector<N>(B + Offset + 2 * N)) |
                           (LoadVector<N>(A + Offset + 3 * N) ^ LoadVector<N>(B + Offset + 3 * N));
    if (AnyBitSet<N>(Diff)) {
      break;
    }
  }
  for (; Offset + N <= Length; Offset += N) {
    if (VectorsDiffer<N>(A + Offset, B + Offset)) {
      return CompareWords(A + Offset, B + Offset, N);
    }
  }
  if (Offset == Length || !VectorsDiffer<N>(A + Length - N, B + Length - N)) {
    return 0;
  }
  return CompareWords(A + Length - N, B + Length - N, N);
}

DEFINE_WIDEST_VECTOR_ROUTINE(INTN, CompareLarge, CompareLargeBy, (const UINT8 *A, const UINT8 *B, UINTN Length),
                             (A, B, Length))

}  // namespace

extern "C" INTN VectorCompare(const VOID *Destination, const VOID *Source, UINTN Length) {
  const UINT8 *A = static_cast<const UINT8 *>(Destination);
  const UINT8 *B = static_cast<const UINT8 *>(Source);
  if (Length < 8) {
    return FirstDifference(A, B, Length);
  }
  if (Length < 256) {
    return CompareWords(A, B, Length);
  }
  return CompareLarge(A, B, Length);
}
