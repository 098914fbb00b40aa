// Memory-mapped register access: alignment checks, then one access of the register's width.
#include <Library/DebugLib.h>
#include <Library/IoLib.h>

#include "IoLibInternal.h"

// Each routine makes a single access through the per-target InternalMmioRead or InternalMmioWrite
// body, and the wider ones first assert that the address is a multiple of the width. Byte accesses
// need no check.
UINT8 ReadMmio8(UINTN Address) {
  return InternalMmioRead<UINT8>(Address);
}

UINT16 ReadMmio16(UINTN Address) {
  // The low bits of an aligned address are zero: 0x1002 passes and 0x1003 is reported. If the
  // assertion returns, the access still takes place.
  ASSERT ((Address & 1) == 0);
  return InternalMmioRead<UINT16>(Address);
}

UINT32 ReadMmio32(UINTN Address) {
  ASSERT ((Address & 3) == 0);
  return InternalMmioRead<UINT32>(Address);
}

UINT64 ReadMmio64(UINTN Address) {
  ASSERT ((Address & 7) == 0);
  return InternalMmioRead<UINT64>(Address);
}

UINT8 WriteMmio8(UINTN Address, UINT8 Value) {
  return InternalMmioWrite<UINT8>(Address, Value);
}

UINT16 WriteMmio16(UINTN Address, UINT16 Value) {
  ASSERT ((Address & 1) == 0);
  return InternalMmioWrite<UINT16>(Address, Value);
}

UINT32 WriteMmio32(UINTN Address, UINT32 Value) {
  ASSERT ((Address & 3) == 0);
  return InternalMmioWrite<UINT32>(Address, Value);
}

UINT64 WriteMmio64(UINTN Address, UINT64 Value) {
  ASSERT ((Address & 7) == 0);
  return InternalMmioWrite<UINT64>(Address, Value);
}
