// The variable-lock service: after RequestLock (name, GUID) the variable store refuses every
// SetVariable of that variable with EFI_WRITE_PROTECTED.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gVariableLockRequestProtocolGuid = {
  0xCD3D0A05, 0x9E24, 0x437C, {0xA8, 0x91, 0x1E, 0xE0, 0x53, 0xDB, 0x76, 0x64}};

struct VARIABLE_LOCK_REQUEST_PROTOCOL;

typedef EFI_STATUS(EFIAPI *VARIABLE_LOCK_REQUEST)(const VARIABLE_LOCK_REQUEST_PROTOCOL *This,
                                                  const CHAR16 *VariableName, const EFI_GUID *VendorGuid);

struct VARIABLE_LOCK_REQUEST_PROTOCOL {
  VARIABLE_LOCK_REQUEST RequestLock;
};
