// Portable fill body: the pattern replicated into a vector, overlapping head and tail
// stores for small sizes, 64 bytes per round for large ones.
#include "../MemoryLibInternal.h"
#include "VectorTypes.h"

namespace {

// Length is a whole number of pattern units, so a store ending at the end keeps the
// pattern's phase whenever it is at least one unit wide.
void Fill(UINT8 *Buffer, UINTN Length, UINT64 Pattern) {
  UINT8 *const End = Buffer + Length;
  if (Length >= 64) {
    const VECTOR64 Vector = {Pattern, Pattern, Pattern, Pattern, Pattern, Pattern, Pattern, Pattern};
    Store64(Buffer, Vector);
    // Rounds from the first 64-byte boundary above the start, then the last 64 bytes.
    UINT8 *At = Buffer + (64 - ((UINTN)Buffer & 63));
    for (; At < End - 64; At += 64) {
      Store64(At, Vector);
    }
    Store64(End - 64, Vector);
    return;
  }
  if (Length >= 16) {
    const VECTOR16 Vector = {Pattern, Pattern};
    Store16(Buffer, Vector);
    if (Length >= 32) {
      Store16(Buffer + 16, Vector);
      Store16(End - 32, Vector);
    }
    Store16(End - 16, Vector);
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

}  // namespace

extern "C" VOID *VectorFill8(VOID *Buffer, UINTN Count, UINT8 Value) {
  Fill(static_cast<UINT8 *>(Buffer), Count, Value * 0x0101010101010101ULL);
  return Buffer;
}

extern "C" VOID *VectorFill16(VOID *Buffer, UINTN Count, UINT16 Value) {
  Fill(static_cast<UINT8 *>(Buffer), Count * sizeof (Value), Value * 0x0001000100010001ULL);
  return Buffer;
}

extern "C" VOID *VectorFill32(VOID *Buffer, UINTN Count, UINT32 Value) {
  Fill(static_cast<UINT8 *>(Buffer), Count * sizeof (Value), Value * 0x0000000100000001ULL);
  return Buffer;
}

extern "C" VOID *VectorFill64(VOID *Buffer, UINTN Count, UINT64 Value) {
  Fill(static_cast<UINT8 *>(Buffer), Count * sizeof (Value), Value);
  return Buffer;
}

extern "C" VOID *VectorZero(VOID *Buffer, UINTN Length) {
  Fill(static_cast<UINT8 *>(Buffer), Length, 0);
  return Buffer;
}
