// The driver-model command library's registration record and what its commands share: the
// start of every command, handle arguments, the "-l" language and the status mapping.
#include "UefiShellDriver1CommandsLib.h"

#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "Driver1CommandsStrings.h"

// Defines the records through which the Shell registers and starts the driver-model commands, and
// the helpers those commands share. Registration fills this handle through the pointer in
// gDriver1CommandsLibrary, and the prologue and the print helpers read the same variable, so
// messages can be found only after registration. The helpers turn argument text into handles and
// languages, and firmware results into shell statuses, names and counts.
EFI_HII_HANDLE gDriver1CommandsHiiHandle = nullptr;

const CHAR16 *EFIAPI GetDriver1ManFileName() { return u"Driver1Commands"; }

namespace {

constexpr EFI_GUID mDriver1PackageListGuid = {
  0x0AF0B742, 0x63EC, 0x45BD, {0x8D, 0xB6, 0x71, 0xAD, 0x7F, 0x2F, 0xE8, 0xE8}};

// In registration order.
const SHELL_COMMAND_ENTRY mDriver1Commands[] = {
  {u"connect", ConnectCommandHandler, 0, TRUE, STR_GET_HELP_CONNECT},
  {u"devices", DevicesCommandHandler, 0, TRUE, STR_GET_HELP_DEVICES},
  {u"openinfo", OpenInfoCommandHandler, 0, TRUE, STR_GET_HELP_OPENINFO},
  {u"disconnect", DisconnectCommandHandler, 0, TRUE, STR_GET_HELP_DISCONNECT},
  {u"reconnect", ReconnectCommandHandler, 0, TRUE, STR_GET_HELP_RECONNECT},
  {u"unload", UnloadCommandHandler, 0, TRUE, STR_GET_HELP_UNLOAD},
  {u"drvdiag", DrvDiagCommandHandler, 0, TRUE, STR_GET_HELP_DRVDIAG},
  {u"dh", DhCommandHandler, 0, TRUE, STR_GET_HELP_DH},
  {u"drivers", DriversCommandHandler, 0, TRUE, STR_GET_HELP_DRIVERS},
  {u"devtree", DevTreeCommandHandler, 0, TRUE, STR_GET_HELP_DEVTREE},
  {u"drvcfg", DrvCfgCommandHandler, 0, TRUE, STR_GET_HELP_DRVCFG},
};

}  // namespace

// The count is taken from the table, so a new command needs only its row there.
const SHELL_COMMAND_LIBRARY gDriver1CommandsLibrary = {
  .PackageListGuid = &mDriver1PackageListGuid,
  .Strings = Driver1CommandsStrings,
  .HiiHandle = &gDriver1CommandsHiiHandle,
  .GetManFileName = GetDriver1ManFileName,
  .ProfileName = u"Driver1",
  .Commands = mDriver1Commands,
  .CommandCount = ARRAY_SIZE(mDriver1Commands),
};

// Holds the handle's address, not its value, because the handle is still NULL when this record is
// initialised.
const SHELL_COMMAND_PROLOGUE gDriver1Prologue = {
  .HiiHandle = &gDriver1CommandsHiiHandle,
  .ProblemStringId = STR_GEN_PROBLEM,
  .OtherParseFailure = SHELL_OUT_OF_RESOURCES,
  .StrictStart = FALSE,
};

// Digits are hexadecimal even without a prefix: "14" gives 0x14, which is 20.
BOOLEAN ParseHandleNumber(const CHAR16 *Text, UINT64 *Number) {
  return Text != nullptr && !EFI_ERROR(ParseTextNumber64(Text, Number, TRUE, FALSE));
}

// Bad text and an unused number both give NULL; a caller that must tell them apart calls
// ParseHandleNumber itself.
EFI_HANDLE HandleFromArgument(const CHAR16 *Text) {
  UINT64 Number = 0;
  return ParseHandleNumber(Text, &Number) ? LookupHandleByIndex(static_cast<UINTN>(Number)) : nullptr;
}

UINT32 HandleNumber(EFI_HANDLE Handle) { return static_cast<UINT32>(LookupHandleIndex(Handle)); }

SHELL_STATUS ReadLanguageFlag(const LIST_LINK *Package, const CHAR16 *Command, CHAR8 **Language) {
  *Language = nullptr;
  // No "-l" is a success with *Language left NULL, so callers test the status for errors and the
  // pointer for a choice.
  if (!IsParamFlagPresent(Package, u"-l")) {
    return SHELL_SUCCESS;
  }
  const CHAR16 *Value = GetParamValue(Package, u"-l");
  if (Value == nullptr) {
    // The message is printed here, so a caller only has to pass the status on.
    Driver1Print(STR_GEN_NO_VALUE, Command, u"-l");
    return SHELL_INVALID_PARAMETER;
  }
  const UINTN Length = StrLen(Value);
  // One byte per character and one for the terminator. On success the buffer belongs to the
  // caller, who frees it.
  CHAR8 *Ascii = static_cast<CHAR8 *>(AllocateBuffer(Length + 1));
  if (Ascii == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // A language code is ASCII; anything else can match no language and is kept visible as '?'.
  for (UINTN Index = 0; Index <= Length; Index++) {
    // The loop includes Index == Length, so the terminator is copied too and ends the new text. A
    // character such as U+00E9 becomes '?'.
    Ascii[Index] = Value[Index] < 0x80 ? static_cast<CHAR8>(Value[Index]) : '?';
  }
  *Language = Ascii;
  return SHELL_SUCCESS;
}

// EFI warnings are not errors and count as success. Errors without a status of their own here,
// such as EFI_DEVICE_ERROR, become SHELL_NOT_FOUND.
SHELL_STATUS ShellStatusOfDriverResult(EFI_STATUS Status) {
  if (!EFI_ERROR(Status)) {
    return SHELL_SUCCESS;
  }
  if (Status == EFI_SECURITY_VIOLATION) {
    return SHELL_SECURITY_VIOLATION;
  }
  return Status == EFI_INVALID_PARAMETER ? SHELL_INVALID_PARAMETER : SHELL_NOT_FOUND;
}

BOOLEAN HandleHasProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol) {
  // A test open returns no interface, which is why the interface pointer may be null.
  return !EFI_ERROR(gBS->OpenProtocol(Handle, Protocol, nullptr, gImageHandle, nullptr,
                                      EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

CHAR16 *GetDeviceDisplayName(EFI_HANDLE Handle, BOOLEAN DevicePathOnly, const CHAR8 *Language) {
  CHAR16 *Name = nullptr;
  // The "|" binds tighter than "?:", so both flags belong to the second choice.
  const EFI_SHELL_DEVICE_NAME_FLAGS Flags =
      DevicePathOnly ? EFI_DEVICE_NAME_USE_DEVICE_PATH : EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH;
  // The null check comes first because the call goes through the protocol pointer.
  if (gShellProtocol == nullptr ||
      EFI_ERROR(gShellProtocol->GetDeviceName(Handle, Flags, const_cast<CHAR8 *>(Language), &Name))) {
    return nullptr;
  }
  return Name;
}

UINTN CountRelatedHandles(EFI_HANDLE Driver, EFI_HANDLE Controller, UINTN Mask, EFI_HANDLE **Handles) {
  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  // Without Handles the query gets a null list pointer and yields just the count, so there is no
  // list to free.
  if (EFI_ERROR(FindHandlesByRelationship(Driver, Controller, Mask, &Count, Handles != nullptr ? &Buffer : nullptr))) {
    // Discards whatever count a failed query may have left behind.
    Count = 0;
  }
  if (Handles != nullptr) {
    *Handles = Buffer;
  }
  return Count;
}
