// exit [/b] [exit-code]
#include <Library/ScopeGuard.h>

#include "Level1CommandsStrings.h"
#include "UefiShellLevel1CommandsLib.h"

namespace {

const PARAM_TABLE_ENTRY mExitFlags[] = {
  {u"/b", ParamFlag},
  {nullptr, ParamFlag},
};

}  // namespace

SHELL_STATUS EFIAPI ExitCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  if (!OpenCommand(true)) {
    return SHELL_DEVICE_ERROR;
  }
  LIST_LINK *Package = nullptr;
  const SHELL_STATUS Parsed = ParseArguments(u"exit", mExitFlags, &Package);
  SCOPE_GUARD FreePackage([&] { FreeParamList(Package); });
  if (Parsed != SHELL_SUCCESS) {
    return Parsed;
  }
  UINT64 ExitCode = 0;
  const CHAR16 *CodeText = GetPositionalParam(Package, 1);
  if (CodeText != nullptr && EFI_ERROR(ParseTextNumber64(CodeText, &ExitCode, FALSE, FALSE))) {
    (void)PrintHiiStringAt(-1, -1, nullptr, STR_GEN_PARAM_INV, gLevel1CommandsHiiHandle, u"exit", CodeText);
    return SHELL_INVALID_PARAMETER;
  }
  // Outside a script /b has nothing smaller than the shell to end.
  RequestShellExit(InScript() && IsParamFlagPresent(Package, u"/b"), ExitCode);
  return SHELL_SUCCESS;
}
