// Little-endian values at any alignment, built from narrower accesses, low part first.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

// Halves each access until single bytes remain, so a 64-bit load ends in eight byte reads. The low
// half lies at the lower address: storing 0x1234 writes 0x34, then 0x12. If execution continues
// past the null assertion, loads return 0 and stores return Value without writing.
UINT16 LoadUnaligned16(const UINT16 *Buffer) {
  ASSERT (Buffer != ((void *) 0));
  if (Buffer == nullptr) {
    return 0;
  }
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Buffer);
  return (UINT16)(Bytes[0] | (Bytes[1] << 8));
}

UINT16 StoreUnaligned16(UINT16 *Buffer, UINT16 Value) {
  ASSERT (Buffer != ((void *) 0));
  if (Buffer == nullptr) {
    return Value;
  }
  UINT8 *Bytes = reinterpret_cast<UINT8 *>(Buffer);
  Bytes[0] = (UINT8)Value;
  Bytes[1] = (UINT8)(Value >> 8);
  return Value;
}

UINT32 LoadUnaligned32(const UINT32 *Buffer) {
  ASSERT (Buffer != ((void *) 0));
  if (Buffer == nullptr) {
    return 0;
  }
  const UINT16 *Low = reinterpret_cast<const UINT16 *>(Buffer);
  // Low + 1 is two bytes on. Widening before the shift keeps a high half of 0x8000 or more from
  // overflowing int.
  return LoadUnaligned16 (Low) | ((UINT32)LoadUnaligned16 (Low + 1) << 16);
}

UINT32 StoreUnaligned32(UINT32 *Buffer, UINT32 Value) {
  ASSERT (Buffer != ((void *) 0));
  if (Buffer == nullptr) {
    return Value;
  }
  UINT16 *Low = reinterpret_cast<UINT16 *>(Buffer);
  StoreUnaligned16 (Low, (UINT16)Value);
  StoreUnaligned16 (Low + 1, (UINT16)(Value >> 16));
  return Value;
}

UINT64 LoadUnaligned64(const UINT64 *Buffer) {
  ASSERT (Buffer != ((void *) 0));
  if (Buffer == nullptr) {
    return 0;
  }
  const UINT32 *Low = reinterpret_cast<const UINT32 *>(Buffer);
  // The cast must precede the shift, as shifting a 32-bit value by 32 is undefined.
  return LoadUnaligned32 (Low) | ((UINT64)LoadUnaligned32 (Low + 1) << 32);
}

UINT64 StoreUnaligned64(UINT64 *Buffer, UINT64 Value) {
  ASSERT (Buffer != ((void *) 0));
  if (Buffer == nullptr) {
    return Value;
  }
  UINT32 *Low = reinterpret_cast<UINT32 *>(Buffer);
  StoreUnaligned32 (Low, (UINT32)Value);
  StoreUnaligned32 (Low + 1, (UINT32)(Value >> 32));
  return Value;
}
