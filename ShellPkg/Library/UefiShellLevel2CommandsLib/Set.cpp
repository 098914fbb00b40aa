// The set command: lists, shows, creates, changes and deletes the shell's environment
// variables through the shell protocol's GetEnv and SetEnv.
#include "UefiShellLevel2CommandsLib.h"

#include <Library/DebugLib.h>
#include <Library/ShellLib.h>

#include "Level2CommandsStrings.h"

namespace {

constexpr const CHAR16 *mSet = u"set";

const PARAM_TABLE_ENTRY mSetFlags[] = {
    {u"-d", ParamValue},
    {u"-v", ParamFlag},
    {nullptr, ParamFlag},
};

// Output errors are not the command's: here and below they are left to the console.
VOID PrintVariable(const CHAR16 *Name, const CHAR16 *Value) {
  Level2Print(STR_SET_DISP, Name, Value);
}

// Every variable, one line each; the names come as one block of terminated names ending in an empty one.
VOID ListVariables() {
  const CHAR16 *Names = gShellProtocol->GetEnv(nullptr);
  for (const CHAR16 *Name = Names; Name != nullptr && *Name != 0; Name += StrLen(Name) + 1) {
    const CHAR16 *Value = gShellProtocol->GetEnv(Name);
    PrintVariable(Name, Value != nullptr ? Value : u"");
  }
}

VOID ShowVariable(const CHAR16 *Name) {
  const CHAR16 *Value = gShellProtocol->GetEnv(Name);
  if (Value == nullptr) {
    Level2Print(STR_SET_NF, mSet, Name);
    return;
  }
  PrintVariable(Name, Value);
}

SHELL_STATUS DeleteVariable(LIST_LINK *Package, BOOLEAN Volatile) {
  const CHAR16 *Name = GetParamValue(Package, u"-d");
  if (Name == nullptr) {
    Level2Print(STR_GEN_NO_VALUE, mSet, u"-d");
    return SHELL_INVALID_PARAMETER;
  }
  if (gShellProtocol == nullptr || EFI_ERROR(gShellProtocol->SetEnv(Name, u"", Volatile))) {
    Level2Print(STR_SET_ND, mSet, Name);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS StoreVariable(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile) {
  const EFI_STATUS Status = gShellProtocol != nullptr ? gShellProtocol->SetEnv(Name, Value, Volatile) : EFI_UNSUPPORTED;
  if (EFI_ERROR(Status)) {
    Level2Print(STR_SET_ERROR_SET, mSet, Name);
    return ShellStatusOf(Status);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunSet(LIST_LINK *Package) {
  const BOOLEAN Volatile = IsParamFlagPresent(Package, u"-v");
  const UINTN Count = CountPositionalParams(Package);
  if (Count > 3 || (Count > 1 && IsParamFlagPresent(Package, u"-d"))) {
    Level2Print(STR_GEN_TOO_MANY, mSet);
    return SHELL_INVALID_PARAMETER;
  }
  if (IsParamFlagPresent(Package, u"-d")) {
    return DeleteVariable(Package, Volatile);
  }
  if (Count == 3) {
    return StoreVariable(GetPositionalParam(Package, 1), GetPositionalParam(Package, 2), Volatile);
  }
  // Listing and showing need the protocol; without it there is nothing to show.
  if (gShellProtocol == nullptr) {
    return SHELL_SUCCESS;
  }
  if (Count == 2) {
    ShowVariable(GetPositionalParam(Package, 1));
  } else {
    ListVariables();
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI SetCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // Without them the shell protocol's own answers below report what cannot be done.
  if (EFI_ERROR(ReinitShellLibrary())) {
    DEBUG((DEBUG_ERROR, "set: the shell library could not be bound\n"));
  }
  if (EFI_ERROR(SelectCollationForPlatformLang())) {
    DEBUG((DEBUG_ERROR, "set: no collation\n"));
  }
  return RunShellCommand(gLevel2Prologue, mSet, mSetFlags, kStartKeepsBinding, RunSet);
}
