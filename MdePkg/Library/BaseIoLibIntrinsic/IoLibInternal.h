// The per-target access bodies beneath the checking front ends of the register routines.
#pragma once

#include <Base.h>

// One access of exactly sizeof (T) bytes at Address; defined for UINT8, UINT16, UINT32, UINT64.
template <typename T> T InternalMmioRead(UINTN Address);
template <typename T> T InternalMmioWrite(UINTN Address, T Value);
