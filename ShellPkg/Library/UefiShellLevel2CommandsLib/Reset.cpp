// The reset command: a cold or warm reset or a shutdown through ResetSystem, with an optional
// reason text, and with -fwui a request to stop in the firmware's user interface next boot.
#include "UefiShellLevel2CommandsLib.h"

#include <Library/ShellLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include "Level2CommandsStrings.h"

namespace {

constexpr const CHAR16 *mReset = u"reset";

constexpr UINT64 mBootToFirmwareUi = 0x1;  // EFI_OS_INDICATIONS_BOOT_TO_FW_UI

const PARAM_TABLE_ENTRY mResetFlags[] = {
    {u"-w", ParamValue},
    {u"-s", ParamValue},
    {u"-c", ParamValue},
    {u"-fwui", ParamFlag},
    {nullptr, ParamFlag},
};

EFI_STATUS ReadGlobalUint64(const CHAR16 *Name, UINT64 *Value) {
  UINTN Size = sizeof(*Value);
  return gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), nullptr,
                          &Size, Value);
}

// Sets the boot-to-firmware-UI bit of OsIndications when the firmware supports it.  When it
// does not, the user is told and the reset still runs, as it always did; a firmware that does
// not even say what it supports is refused (SHELL_UNSUPPORTED).
SHELL_STATUS RequestFirmwareUi() {
  UINT64 Supported = 0;
  if (EFI_ERROR(ReadGlobalUint64(u"OsIndicationsSupported", &Supported))) {
    Level2Print(STR_RESET_NO_FWUI, mReset);
    return SHELL_UNSUPPORTED;
  }
  if ((Supported & mBootToFirmwareUi) == 0) {
    Level2Print(STR_RESET_NO_FWUI, mReset);
    return SHELL_SUCCESS;
  }
  UINT64 Indications = 0;
  Indications = EFI_ERROR(ReadGlobalUint64(u"OsIndications", &Indications)) ? mBootToFirmwareUi
                                                                             : Indications | mBootToFirmwareUi;
  const EFI_STATUS Status = gRT->SetVariable(
      const_cast<CHAR16 *>(u"OsIndications"), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid),
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof(Indications),
      &Indications);
  return EFI_ERROR(Status) ? SHELL_UNSUPPORTED : SHELL_SUCCESS;
}

// The reset of that type with the reason text (none when NULL), its terminator counted.
VOID ResetWith(EFI_RESET_TYPE Type, const CHAR16 *Reason) {
  gRT->ResetSystem(Type, EFI_SUCCESS, Reason != nullptr ? StrSize(Reason) : 0, const_cast<CHAR16 *>(Reason));
}

SHELL_STATUS TooMany() {
  Level2Print(STR_GEN_TOO_MANY, mReset);
  return SHELL_INVALID_PARAMETER;
}

SHELL_STATUS RunReset(LIST_LINK *Package) {
  if (CountPositionalParams(Package) > 1) {
    return TooMany();
  }
  if (IsParamFlagPresent(Package, u"-fwui")) {
    RETURN_IF_SHELL_FAILED(RequestFirmwareUi());
  }
  const BOOLEAN Cold = IsParamFlagPresent(Package, u"-c");
  const BOOLEAN Shutdown = IsParamFlagPresent(Package, u"-s");
  if (IsParamFlagPresent(Package, u"-w")) {
    if (Shutdown || Cold) {
      return TooMany();
    }
    ResetWith(EfiResetWarm, GetParamValue(Package, u"-w"));
    return SHELL_SUCCESS;
  }
  if (Shutdown) {
    if (Cold) {
      return TooMany();
    }
    const CHAR16 *Reason = GetParamValue(Package, u"-s");
    (void)PrintFormatAt(-1, -1, u"Reset with %s (%d bytes)", Reason != nullptr ? Reason : u"",
                        static_cast<UINT32>(Reason != nullptr ? StrSize(Reason) : 0));
    ResetWith(EfiResetShutdown, Reason);
    return SHELL_SUCCESS;
  }
  ResetWith(EfiResetCold, GetParamValue(Package, u"-c"));
  return SHELL_SUCCESS;
}

}  // namespace

// Returns only when no reset happened.
SHELL_STATUS EFIAPI ResetCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  (void)ReinitShellLibrary();  // without a shell only the messages are lost; the reset still works
  return RunShellCommand(gLevel2Prologue, mReset, mResetFlags, kStartKeepsBinding, RunReset);
}
