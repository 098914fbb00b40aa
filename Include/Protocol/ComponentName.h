// The component name protocol (UEFI 2.10, 11.5, the older form with ISO 639-2 language codes
// such as "eng"): user-readable names of a driver and of the controllers it manages.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiComponentNameProtocolGuid = {
  0x107A772C, 0xD5E1, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

struct EFI_COMPONENT_NAME_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_COMPONENT_NAME_GET_DRIVER_NAME)(EFI_COMPONENT_NAME_PROTOCOL *This,
                                                               const CHAR8 *Language, CHAR16 **DriverName);
// ChildHandle NULL asks for the controller's name; otherwise for the child's.
typedef EFI_STATUS(EFIAPI *EFI_COMPONENT_NAME_GET_CONTROLLER_NAME)(EFI_COMPONENT_NAME_PROTOCOL *This,
                                                                   EFI_HANDLE ControllerHandle,
                                                                   EFI_HANDLE ChildHandle,
                                                                   const CHAR8 *Language,
                                                                   CHAR16 **ControllerName);

struct EFI_COMPONENT_NAME_PROTOCOL {
  EFI_COMPONENT_NAME_GET_DRIVER_NAME GetDriverName;
  EFI_COMPONENT_NAME_GET_CONTROLLER_NAME GetControllerName;
  const CHAR8 *SupportedLanguages;  // 3-character codes run together, e.g. "engfra"
};
static_assert(offsetof(EFI_COMPONENT_NAME_PROTOCOL, GetControllerName) == 8);
static_assert(offsetof(EFI_COMPONENT_NAME_PROTOCOL, SupportedLanguages) == 16);
static_assert(sizeof(EFI_COMPONENT_NAME_PROTOCOL) == 24);
