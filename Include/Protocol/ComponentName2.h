// The component name 2 protocol (UEFI 2.10, 11.5, with RFC 4646 language tags such as
// "en-US"): user-readable names of a driver and of the controllers it manages.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiComponentName2ProtocolGuid = {
  0x6A7A5CFF, 0xE8D9, 0x4F70, {0xBA, 0xDA, 0x75, 0xAB, 0x30, 0x25, 0xCE, 0x14}};

struct EFI_COMPONENT_NAME2_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_COMPONENT_NAME2_GET_DRIVER_NAME)(EFI_COMPONENT_NAME2_PROTOCOL *This,
                                                                const CHAR8 *Language, CHAR16 **DriverName);
// ChildHandle NULL asks for the controller's name; otherwise for the child's.
typedef EFI_STATUS(EFIAPI *EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME)(EFI_COMPONENT_NAME2_PROTOCOL *This,
                                                                    EFI_HANDLE ControllerHandle,
                                                                    EFI_HANDLE ChildHandle,
                                                                    const CHAR8 *Language,
                                                                    CHAR16 **ControllerName);

struct EFI_COMPONENT_NAME2_PROTOCOL {
  EFI_COMPONENT_NAME2_GET_DRIVER_NAME GetDriverName;
  EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME GetControllerName;
  const CHAR8 *SupportedLanguages;  // tags separated by ';', e.g. "en-US;fr-FR"
};
static_assert(offsetof(EFI_COMPONENT_NAME2_PROTOCOL, GetControllerName) == 8);
static_assert(offsetof(EFI_COMPONENT_NAME2_PROTOCOL, SupportedLanguages) == 16);
static_assert(sizeof(EFI_COMPONENT_NAME2_PROTOCOL) == 24);
