// Little-endian fields of the records the platform reads from bytes it is given (boot sectors,
// FAT entries, partition tables, PE and ELF headers, HII packages), read and written byte by
// byte: the records sit at any offset of their buffer.
#pragma once

#include <Uefi.h>

inline UINT16 Read16(const UINT8 *P) { return static_cast<UINT16>(P[0] | (P[1] << 8)); }
inline UINT32 Read32(const UINT8 *P) { return Read16(P) | (static_cast<UINT32>(Read16(P + 2)) << 16); }
inline UINT64 Read64(const UINT8 *P) { return Read32(P) | (static_cast<UINT64>(Read32(P + 4)) << 32); }

inline void Write16(UINT8 *P, UINT32 Value) {
  P[0] = static_cast<UINT8>(Value);
  P[1] = static_cast<UINT8>(Value >> 8);
}
inline void Write32(UINT8 *P, UINT32 Value) {
  Write16(P, Value);
  Write16(P + 2, Value >> 16);
}
