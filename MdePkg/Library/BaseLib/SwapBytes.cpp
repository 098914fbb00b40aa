// Byte-order reversal.
#include <Library/BaseLib.h>

UINT16 ByteSwap16(UINT16 Value) {
  return (UINT16)((Value << 8) | (Value >> 8));
}

UINT32 ByteSwap32(UINT32 Value) {
  return (Value << 24) | ((Value & 0xFF00) << 8) | ((Value >> 8) & 0xFF00) | (Value >> 24);
}

// The two halves change places and each half is reversed.
UINT64 ByteSwap64(UINT64 Value) {
  return ((UINT64)ByteSwap32 ((UINT32)Value) << 32) | ByteSwap32 ((UINT32)(Value >> 32));
}
