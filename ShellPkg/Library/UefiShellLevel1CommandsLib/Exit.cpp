// exit [/b] [exit-code]
#include <Library/ScopeGuard.h>

#include "Level1CommandsStrings.h"
#include "UefiShellLevel1CommandsLib.h"

namespace {

// Turns the optional exit code into a request to end the running script or the shell; a code that
// does not parse returns before any request is made.
const PARAM_TABLE_ENTRY mExitFlags[] = {
  {u"/b", ParamFlag},
  {nullptr, ParamFlag},
};

}  // namespace

SHELL_STATUS EFIAPI ExitCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  LIST_LINK *Package = nullptr;
  // Captures Package by reference, so the list stored by the parse below is freed on each later
  // return.
  SCOPE_GUARD FreePackage([&] { FreeParamList(Package); });
  RETURN_IF_SHELL_FAILED(
    StartShellCommandWithParams(gLevel1Prologue, u"exit", mExitFlags, kStartChoosesCollation, &Package));
  // Stays 0 when no code is given.
  UINT64 ExitCode = 0;
  const CHAR16 *CodeText = GetPositionalParam(Package, 1);
  if (CodeText != nullptr && EFI_ERROR(ParseTextNumber64(CodeText, &ExitCode, FALSE, FALSE))) {
    Level1Print(STR_GEN_PARAM_INV, u"exit", CodeText);
    return SHELL_INVALID_PARAMETER;
  }
  // Outside a script /b has nothing smaller than the shell to end.
  RequestShellExit(InScript() && IsParamFlagPresent(Package, u"/b"), ExitCode);
  return SHELL_SUCCESS;
}
