// The driver supported EFI version protocol (UEFI 2.10, 11.12): the UEFI revision a driver
// was written for.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiDriverSupportedEfiVersionProtocolGuid = {
  0x5C198761, 0x16A8, 0x4E69, {0x97, 0x2C, 0x89, 0xD6, 0x79, 0x54, 0xF8, 0x1D}};

struct EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL {
  UINT32 Length;           // bytes of this record
  UINT32 FirmwareVersion;  // as the system table's revision, e.g. 0x0002000A
};
static_assert(sizeof(EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL) == 8);
