// The driver configuration protocols (UEFI 2.10, 11.6; revision 1 with ISO 639-2 language
// codes, revision 2 with RFC 4646 tags): set a controller's options, check them, restore
// defaults.  Both revisions share one layout.
#pragma once

#include <Uefi.h>

// Gives one function table for setting, checking and resetting a controller's options, published
// under two GUIDs; since the table is the same, only the GUID used for the lookup tells a caller
// which language code form applies.
inline constexpr EFI_GUID gEfiDriverConfigurationProtocolGuid = {
  0x107A772B, 0xD5E1, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID gEfiDriverConfiguration2ProtocolGuid = {
  0xBFD7DC1D, 0x24F1, 0x40D9, {0x82, 0xE7, 0x2E, 0x09, 0xBB, 0x6B, 0x4E, 0xBE}};

typedef UINT32 EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED;

struct EFI_DRIVER_CONFIGURATION2_PROTOCOL {
  EFI_STATUS(EFIAPI *SetOptions)(EFI_DRIVER_CONFIGURATION2_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                 EFI_HANDLE ChildHandle, const CHAR8 *Language,
                                 EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *ActionRequired);
  EFI_STATUS(EFIAPI *OptionsValid)(EFI_DRIVER_CONFIGURATION2_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                   EFI_HANDLE ChildHandle);
  EFI_STATUS(EFIAPI *ForceDefaults)(EFI_DRIVER_CONFIGURATION2_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                    EFI_HANDLE ChildHandle, UINT32 DefaultType,
                                    EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *ActionRequired);
  // Read it by the GUID's revision: "engfra" packs two three-letter codes without a separator,
  // while "en;fr" separates tags with semicolons.
  const CHAR8 *SupportedLanguages;
};
// Three 8-byte function pointers come first, 3 * 8 = 24, so this holds only for 64-bit builds.
static_assert(offsetof(EFI_DRIVER_CONFIGURATION2_PROTOCOL, SupportedLanguages) == 24);
// An alias, not a distinct type, so the compiler cannot catch a mix-up of the two revisions.
typedef EFI_DRIVER_CONFIGURATION2_PROTOCOL EFI_DRIVER_CONFIGURATION_PROTOCOL;
