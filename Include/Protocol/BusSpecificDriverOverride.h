// The bus specific driver override protocol (UEFI 2.10, 11.3): the drivers a bus prefers
// for one controller, best first.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiBusSpecificDriverOverrideProtocolGuid = {
  0x3BC1B285, 0x8A15, 0x4A82, {0xAA, 0xBF, 0x4D, 0x7D, 0x13, 0xFB, 0x32, 0x65}};

struct EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL;

// *DriverImageHandle NULL asks for the first driver, otherwise for the one after it;
// EFI_NOT_FOUND after the last.
typedef EFI_STATUS(EFIAPI *EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_GET_DRIVER)(
  EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *This, EFI_HANDLE *DriverImageHandle);

struct EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL {
  EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_GET_DRIVER GetDriver;
};
