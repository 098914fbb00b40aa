// Portable copy body: overlapping head and tail moves for small sizes, 64 bytes per
// round for large ones, backward when the destination starts inside the source.
#include "../MemoryLibInternal.h"
#include "VectorTypes.h"

namespace {

// Up to 128 bytes: every load before any store, so overlap is harmless.
void CopySmall(UINT8 *D, const UINT8 *S, UINTN Length) {
  if (Length >= 64) {
    const VECTOR64 Head = Load64(S);
    const VECTOR64 Tail = Load64(S + Length - 64);
    Store64(D, Head);
    Store64(D + Length - 64, Tail);
  } else if (Length >= 32) {
    const VECTOR16 Head0 = Load16(S);
    const VECTOR16 Head1 = Load16(S + 16);
    const VECTOR16 Tail1 = Load16(S + Length - 32);
    const VECTOR16 Tail0 = Load16(S + Length - 16);
    Store16(D, Head0);
    Store16(D + 16, Head1);
    Store16(D + Length - 32, Tail1);
    Store16(D + Length - 16, Tail0);
  } else if (Length >= 16) {
    const VECTOR16 Head = Load16(S);
    const VECTOR16 Tail = Load16(S + Length - 16);
    Store16(D, Head);
    Store16(D + Length - 16, Tail);
  } else if (Length >= 8) {
    const UINT64 Head = Load8(S);
    const UINT64 Tail = Load8(S + Length - 8);
    Store8(D, Head);
    Store8(D + Length - 8, Tail);
  } else if (Length >= 4) {
    const UINT32 Head = Load4(S);
    const UINT32 Tail = Load4(S + Length - 4);
    Store4(D, Head);
    Store4(D + Length - 4, Tail);
  } else if (Length != 0) {
    const UINT8 First = S[0];
    const UINT8 Middle = S[Length / 2];
    const UINT8 Last = S[Length - 1];
    D[0] = First;
    D[Length / 2] = Middle;
    D[Length - 1] = Last;
  }
}

// Head and tail are read first and stored last, since with overlap either store could
// overwrite source bytes that a round still reads.  The rounds run from the first
// 64-byte-aligned destination above the start, each reading before it writes.
void CopyForward(UINT8 *D, const UINT8 *S, UINTN Length) {
  const VECTOR64 Head = Load64(S);
  const VECTOR64 Tail = Load64(S + Length - 64);
  UINT8 *const TailAt = D + Length - 64;
  for (UINTN Offset = 64 - ((UINTN)D & 63); D + Offset < TailAt; Offset += 64) {
    Store64(D + Offset, Load64(S + Offset));
  }
  Store64(D, Head);
  Store64(TailAt, Tail);
}

// The mirror image: rounds downward from the last 64-byte-aligned destination below
// the end.
void CopyBackward(UINT8 *D, const UINT8 *S, UINTN Length) {
  const VECTOR64 Head = Load64(S);
  const VECTOR64 Tail = Load64(S + Length - 64);
  UINT8 *const HeadEnd = D + 64;
  UINTN Offset = Length - (((UINTN)D + Length) & 63);
  while (D + Offset > HeadEnd) {
    Offset -= 64;
    Store64(D + Offset, Load64(S + Offset));
  }
  Store64(D + Length - 64, Tail);
  Store64(D, Head);
}

}  // namespace

extern "C" VOID *VectorCopy(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *D = static_cast<UINT8 *>(Destination);
  const UINT8 *S = static_cast<const UINT8 *>(Source);
  if (D == S) {
    return Destination;
  }
  if (Length <= 128) {
    CopySmall(D, S, Length);
  } else if ((UINTN)(D - S) < Length) {
    CopyBackward(D, S, Length);
  } else {
    CopyForward(D, S, Length);
  }
  return Destination;
}
