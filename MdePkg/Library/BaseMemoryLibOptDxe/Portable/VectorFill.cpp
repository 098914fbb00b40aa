// Portable fill body: the pattern replicated into a vector, overlapping head and tail
// stores up to 128 bytes, rounds of four aligned vectors beyond that.
#include "../MemoryLibInternal.h"
#include "VectorTypes.h"

namespace {

// Length holds whole pattern units, so a store ending at the end keeps the pattern's
// phase whenever it is at least one unit wide; the aligned stores keep it when the
// buffer is aligned to the unit, as the front ends require.
void FillSmall(UINT8 *Buffer, UINTN Length, UINT64 Pattern) {
  UINT8 *const End = Buffer + Length;
  if (Length >= 16) {
    const VECTOR<16> Vector = Splat<16>(Pattern);
    StoreVector<16>(Buffer, Vector);
    StoreVector<16>(End - 16, Vector);
    if (Length >= 32) {
      StoreVector<16>(Buffer + 16, Vector);
      StoreVector<16>(End - 32, Vector);
    }
    if (Length >= 64) {
      StoreVector<16>(Buffer + 32, Vector);
      StoreVector<16>(Buffer + 48, Vector);
      StoreVector<16>(End - 48, Vector);
      StoreVector<16>(End - 64, Vector);
    }
    return;
  }
  if (Length >= 8) {
    Store8(Buffer, Pattern);
    Store8(End - 8, Pattern);
    return;
  }
  if (Length >= 4) {
    Store4(Buffer, (UINT32)Pattern);
    Store4(End - 4, (UINT32)Pattern);
    return;
  }
  if (Length >= 2) {
    Store2(End - 2, (UINT16)Pattern);
  }
  if (Length != 0) {
    Buffer[0] = (UINT8)Pattern;
  }
}

// Length > 128 >= 2 * N: a vector at each end, aligned rounds between them.
template <UINTN N>
ALWAYS_INLINE void FillLargeBy(UINT8 *Buffer, UINTN Length, UINT64 Pattern) {
  const VECTOR<N> Vector = Splat<N>(Pattern);
  StoreVector<N>(Buffer, Vector);
  UINTN Offset = N - ((UINTN)Buffer & (N - 1));
  for (; Offset + 4 * N <= Length - N; Offset += 4 * N) {
    StoreVector<N>(Buffer + Offset, Vector);
    StoreVector<N>(Buffer + Offset + N, Vector);
    StoreVector<N>(Buffer + Offset + 2 * N, Vector);
    StoreVector<N>(Buffer + Offset + 3 * N, Vector);
  }
  for (; Offset < Length - N; Offset += N) {
    StoreVector<N>(Buffer + Offset, Vector);
  }
  StoreVector<N>(Buffer + Length - N, Vector);
}

DEFINE_WIDEST_VECTOR_ROUTINE(void, FillLarge, FillLargeBy, (UINT8 *Buffer, UINTN Length, UINT64 Pattern),
                             (Buffer, Length, Pattern))

VOID *Fill(VOID *Buffer, UINTN Length, UINT64 Pattern) {
  if (Length <= 128) {
    FillSmall(static_cast<UINT8 *>(Buffer), Length, Pattern);
  } else {
    FillLarge(static_cast<UINT8 *>(Buffer), Length, Pattern);
  }
  return Buffer;
}

}  // namespace

extern "C" VOID *VectorFill8(VOID *Buffer, UINTN Count, UINT8 Value) {
  return Fill(Buffer, Count, Value * 0x0101010101010101ULL);
}

extern "C" VOID *VectorFill16(VOID *Buffer, UINTN Count, UINT16 Value) {
  return Fill(Buffer, Count * sizeof (Value), Value * 0x0001000100010001ULL);
}

extern "C" VOID *VectorFill32(VOID *Buffer, UINTN Count, UINT32 Value) {
  return Fill(Buffer, Count * sizeof (Value), Value * 0x0000000100000001ULL);
}

extern "C" VOID *VectorFill64(VOID *Buffer, UINTN Count, UINT64 Value) {
  return Fill(Buffer, Count * sizeof (Value), Value);
}

extern "C" VOID *VectorZero(VOID *Buffer, UINTN Length) {
  return Fill(Buffer, Length, 0);
}
