// The configuration table holding the HOB list (PI 1.7, volume 2, 14.3 / volume 3).
#pragma once

#include <Uefi/UefiBaseType.h>

inline constexpr EFI_GUID gEfiHobListGuid = {
  0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
