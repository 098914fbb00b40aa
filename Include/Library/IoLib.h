// Memory-mapped register access (one plain access of its width, no barriers) and the
// port I/O routines, which this processor does not have.
#pragma once

#include <Base.h>

UINT8 ReadMmio8(UINTN Address);
UINT16 ReadMmio16(UINTN Address);
UINT32 ReadMmio32(UINTN Address);
UINT64 ReadMmio64(UINTN Address);
UINT8 WriteMmio8(UINTN Address, UINT8 Value);
UINT16 WriteMmio16(UINTN Address, UINT16 Value);
UINT32 WriteMmio32(UINTN Address, UINT32 Value);
UINT64 WriteMmio64(UINTN Address, UINT64 Value);

UINT8 ReadPort8(UINTN Port);
UINT16 ReadPort16(UINTN Port);
UINT32 ReadPort32(UINTN Port);
UINT64 ReadPort64(UINTN Port);
UINT8 WritePort8(UINTN Port, UINT8 Value);
UINT16 WritePort16(UINTN Port, UINT16 Value);
UINT32 WritePort32(UINTN Port, UINT32 Value);
UINT64 WritePort64(UINTN Port, UINT64 Value);
