// The configuration tables that publish the SMBIOS entry points (UEFI 2.10, 4.6): the 32-bit
// entry point of SMBIOS 2.x and the 64-bit entry point of SMBIOS 3.x.
#pragma once

#include <Uefi/UefiBaseType.h>

inline constexpr EFI_GUID gEfiSmbiosTableGuid = {
  0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID gEfiSmbios3TableGuid = {
  0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}};
