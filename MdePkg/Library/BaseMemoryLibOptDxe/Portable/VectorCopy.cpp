// Portable copy body: overlapping head and tail moves up to 128 bytes; beyond that
// rounds of four vectors between a head and a tail vector, backward when the
// destination starts inside the source.
#include "../MemoryLibInternal.h"
#include "VectorTypes.h"

namespace {

// Up to 128 bytes: every load before any store, so overlap is harmless.
void CopySmall(UINT8 *D, const UINT8 *S, UINTN Length) {
  if (Length >= 64) {
    const VECTOR<16> Head0 = LoadVector<16>(S), Head1 = LoadVector<16>(S + 16);
    const VECTOR<16> Head2 = LoadVector<16>(S + 32), Head3 = LoadVector<16>(S + 48);
    const VECTOR<16> Tail3 = LoadVector<16>(S + Length - 64), Tail2 = LoadVector<16>(S + Length - 48);
    const VECTOR<16> Tail1 = LoadVector<16>(S + Length - 32), Tail0 = LoadVector<16>(S + Length - 16);
    StoreVector<16>(D, Head0);
    StoreVector<16>(D + 16, Head1);
    StoreVector<16>(D + 32, Head2);
    StoreVector<16>(D + 48, Head3);
    StoreVector<16>(D + Length - 64, Tail3);
    StoreVector<16>(D + Length - 48, Tail2);
    StoreVector<16>(D + Length - 32, Tail1);
    StoreVector<16>(D + Length - 16, Tail0);
  } else if (Length >= 32) {
    const VECTOR<16> Head0 = LoadVector<16>(S), Head1 = LoadVector<16>(S + 16);
    const VECTOR<16> Tail1 = LoadVector<16>(S + Length - 32), Tail0 = LoadVector<16>(S + Length - 16);
    StoreVector<16>(D, Head0);
    StoreVector<16>(D + 16, Head1);
    StoreVector<16>(D + Length - 32, Tail1);
    StoreVector<16>(D + Length - 16, Tail0);
  } else if (Length >= 16) {
    const VECTOR<16> Head = LoadVector<16>(S), Tail = LoadVector<16>(S + Length - 16);
    StoreVector<16>(D, Head);
    StoreVector<16>(D + Length - 16, Tail);
  } else if (Length >= 8) {
    const UINT64 Head = Load8(S), Tail = Load8(S + Length - 8);
    Store8(D, Head);
    Store8(D + Length - 8, Tail);
  } else if (Length >= 4) {
    const UINT32 Head = Load4(S), Tail = Load4(S + Length - 4);
    Store4(D, Head);
    Store4(D + Length - 4, Tail);
  } else if (Length != 0) {
    const UINT8 First = S[0], Middle = S[Length / 2], Last = S[Length - 1];
    D[0] = First;
    D[Length / 2] = Middle;
    D[Length - 1] = Last;
  }
}

// Four vectors at Offset, all loaded before any is stored.
template <UINTN N>
ALWAYS_INLINE void CopyRound(UINT8 *D, const UINT8 *S, UINTN Offset) {
  const VECTOR<N> V0 = LoadVector<N>(S + Offset), V1 = LoadVector<N>(S + Offset + N);
  const VECTOR<N> V2 = LoadVector<N>(S + Offset + 2 * N), V3 = LoadVector<N>(S + Offset + 3 * N);
  StoreVector<N>(D + Offset, V0);
  StoreVector<N>(D + Offset + N, V1);
  StoreVector<N>(D + Offset + 2 * N, V2);
  StoreVector<N>(D + Offset + 3 * N, V3);
}

// Length > 128 >= 2 * N.  Head and tail vectors are read first and stored last, since
// with overlap either store could overwrite source bytes that a round still reads; the
// rounds keep the destination aligned and each reads before it writes, so a
// destination below the source may overlap it when copying forward, and one above it
// when copying backward.
template <UINTN N>
ALWAYS_INLINE void CopyLargeBy(UINT8 *D, const UINT8 *S, UINTN Length) {
  const VECTOR<N> Head = LoadVector<N>(S);
  const VECTOR<N> Tail = LoadVector<N>(S + Length - N);
  if ((UINTN)(D - S) >= Length) {
    UINTN Offset = N - ((UINTN)D & (N - 1));
    for (; Offset + 4 * N <= Length - N; Offset += 4 * N) {
      CopyRound<N>(D, S, Offset);
    }
    for (; Offset < Length - N; Offset += N) {
      StoreVector<N>(D + Offset, LoadVector<N>(S + Offset));
    }
  } else {
    UINTN Offset = Length - (((UINTN)D + Length) & (N - 1));
    for (; Offset >= 5 * N; Offset -= 4 * N) {
      CopyRound<N>(D, S, Offset - 4 * N);
    }
    for (; Offset > N; Offset -= N) {
      StoreVector<N>(D + Offset - N, LoadVector<N>(S + Offset - N));
    }
  }
  StoreVector<N>(D + Length - N, Tail);
  StoreVector<N>(D, Head);
}

DEFINE_WIDEST_VECTOR_ROUTINE(void, CopyLarge, CopyLargeBy, (UINT8 *D, const UINT8 *S, UINTN Length),
                             (D, S, Length))

}  // namespace

extern "C" VOID *VectorCopy(VOID *Destination, const VOID *Source, UINTN Length) {
  UINT8 *D = static_cast<UINT8 *>(Destination);
  const UINT8 *S = static_cast<const UINT8 *>(Source);
  if (D == S) {
    return Destination;
  }
  if (Length <= 128) {
    CopySmall(D, S, Length);
  } else {
    CopyLarge(D, S, Length);
  }
  return Destination;
}
