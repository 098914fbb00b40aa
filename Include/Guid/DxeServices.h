// The configuration table holding the DXE services table (PI 1.7, volume 2, 9.1).
#pragma once

#include <Uefi/UefiBaseType.h>

inline constexpr EFI_GUID gEfiDxeServicesTableGuid = {
  0x05AD34BA, 0x6F02, 0x4214, {0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9}};
