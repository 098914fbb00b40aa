// The driver-model command library: connect, devices, openinfo, disconnect, reconnect, unload,
// drvdiag, dh, drivers, devtree and drvcfg, with their messages and man pages in one string package.
// Every command starts the same way (RunShellCommand with gDriver1Prologue), reads handle arguments as handle
// numbers in hexadecimal and prints through the handle-parsing library.  The shell's
// constructor list registers the library through gDriver1CommandsLibrary.
#pragma once

#include <Uefi.h>
#include <Library/HandleParsingLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>

// The library's registered string package; NULL until the constructor list registered it.
extern EFI_HII_HANDLE gDriver1CommandsHiiHandle;
// The library as the constructor list registers it: its package and its commands at support
// level 0 in the profile "Driver1".
extern const SHELL_COMMAND_LIBRARY gDriver1CommandsLibrary;

// The man file of every driver-model command: "Driver1Commands".
const CHAR16 *EFIAPI GetDriver1ManFileName();

SHELL_STATUS EFIAPI ConnectCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DisconnectCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI ReconnectCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DevicesCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DriversCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DevTreeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DhCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI OpenInfoCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI UnloadCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DrvDiagCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI DrvCfgCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// ---- What the commands share ---------------------------------------------------------------

// Prints string Id of the library's package at the cursor (the language of the package).
template <typename... ARGUMENTS> VOID Driver1Print(EFI_STRING_ID Id, ARGUMENTS... Arguments) {
  PrintCommandString(gDriver1CommandsHiiHandle, Id, Arguments...);
}
// The same with the string fetched in Language (NULL: the package's).
template <typename... ARGUMENTS> VOID Driver1PrintIn(const CHAR8 *Language, EFI_STRING_ID Id, ARGUMENTS... Arguments) {
  // Output errors are not the command's.
  (void)PrintHiiStringAt(-1, -1, Language, Id, gDriver1CommandsHiiHandle, Arguments...);
}

// How every command starts (RunShellCommand): an unknown flag is shown with the command's
// name, any other failure of the parser is SHELL_OUT_OF_RESOURCES.
extern const SHELL_COMMAND_PROLOGUE gDriver1Prologue;

// The number a handle argument is typed as (hexadecimal, with or without "0x"); FALSE when the
// text is no number.
BOOLEAN ParseHandleNumber(const CHAR16 *Text, UINT64 *Number);
// The live handle a handle argument names; NULL when it is no number or names no handle.
EFI_HANDLE HandleFromArgument(const CHAR16 *Text);
// The handle's number as "%02x" prints it.
UINT32 HandleNumber(EFI_HANDLE Handle);

// The "-l" value as a new ASCII text in *Language (NULL without "-l").  SHELL_INVALID_PARAMETER,
// with message 9 printed, when "-l" came without its value; SHELL_OUT_OF_RESOURCES.
SHELL_STATUS ReadLanguageFlag(const LIST_LINK *Package, const CHAR16 *Command, CHAR8 **Language);

// The status mapping of unload, disconnect and drvdiag.
SHELL_STATUS ShellStatusOfDriverResult(EFI_STATUS Status);

// TRUE when Handle carries Protocol (a TEST_PROTOCOL open by the shell's image).
BOOLEAN HandleHasProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol);
// The shell protocol's name of a device (component name and device path, or the device path
// only), in Language; NULL when it has none.  A new text.
CHAR16 *GetDeviceDisplayName(EFI_HANDLE Handle, BOOLEAN DevicePathOnly, const CHAR8 *Language);
// The relationship queries the commands make.
inline constexpr UINTN DRIVERS_OF_CONTROLLER = REL_DRIVER_BINDING_HANDLE | REL_DEVICE_DRIVER;
inline constexpr UINTN PARENTS_OF_CONTROLLER = REL_PARENT_HANDLE;
inline constexpr UINTN CONTROLLERS_OF_DRIVER = REL_DEVICE_HANDLE | REL_CONTROLLER_HANDLE;
inline constexpr UINTN CHILDREN_OF_DRIVER = REL_DEVICE_HANDLE | REL_CHILD_HANDLE;

// The count of a relationship query (0 when it fails); with Handles, the new list (NULL for 0).
UINTN CountRelatedHandles(EFI_HANDLE Driver, EFI_HANDLE Controller, UINTN Mask, EFI_HANDLE **Handles = nullptr);

// The six console variables in the order connect -c, disconnect -r and reconnect -r use.
extern const CHAR16 *const mConsoleVariableNames[6];
// EFI_SUCCESS when at least one device-path instance of the variable was connected,
// EFI_NOT_FOUND when none, EFI_UNSUPPORTED for malformed data, or the read's failure.
EFI_STATUS ConnectConsoleVariable(const CHAR16 *Name);

// ---- dh's text builders ----------------------------------------------------------------------

// The handle's protocols as text: names (or GUIDs) between colour escapes, each followed by
// Separator; with Verbose the interface addresses, with Extended the dumps.  NULL when the
// handle's protocols cannot be listed.
CHAR16 *BuildProtocolInfoText(EFI_HANDLE Handle, const CHAR8 *Language, const CHAR16 *Separator, BOOLEAN Verbose,
                              BOOLEAN Extended);
// The name a driver gives itself in Language (a new text).
EFI_STATUS GetDriverDisplayName(EFI_HANDLE Handle, const CHAR8 *Language, CHAR16 **Name);
// The driver image's file path as display text (a new text).
EFI_STATUS GetDriverImagePathText(EFI_HANDLE Handle, CHAR16 **Text);
// Five groups of 8, 4, 4, 4 and 12 hexadecimal digits joined by '-'.
BOOLEAN IsGuidText(const CHAR16 *Text);
EFI_STATUS GuidTextToGuid(const CHAR16 *Text, EFI_GUID *Guid);
