// Small helpers that every folder of the emulated platform shares.
#pragma once

#include <Uefi.h>

#include <cstring>

inline bool PlatformSameGuid(const EFI_GUID *A, const EFI_GUID *B) {
  return std::memcmp(A, B, sizeof(EFI_GUID)) == 0;
}
