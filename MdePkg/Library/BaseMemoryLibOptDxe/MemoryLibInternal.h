// The bodies beneath the memory front ends: hand-written AArch64 routines in the
// product, portable C++ on the host.  They check nothing; the front ends do.
#pragma once

#include <Base.h>

extern "C" {

// Copies Length bytes with move semantics (the areas may overlap).
VOID *VectorCopy(VOID *Destination, const VOID *Source, UINTN Length);

// Fill Count pattern units; every entry stores the pattern replicated into a
// 16-byte vector through one shared body.
VOID *VectorFill8(VOID *Buffer, UINTN Count, UINT8 Value);
VOID *VectorFill16(VOID *Buffer, UINTN Count, UINT16 Value);
VOID *VectorFill32(VOID *Buffer, UINTN Count, UINT32 Value);
VOID *VectorFill64(VOID *Buffer, UINTN Count, UINT64 Value);
// Zero fill of Length bytes; large fills use the processor's cache-block zeroing.
VOID *VectorZero(VOID *Buffer, UINTN Length);

// The first differing byte of Destination minus that of Source, both unsigned; 0 when equal.
INTN VectorCompare(const VOID *Destination, const VOID *Source, UINTN Length);

}  // extern "C"

