// echo: switches the echo of script lines, tells whether it is on, or prints its arguments.
#include <Library/DebugLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>

#include "Level3CommandsStrings.h"
#include "UefiShellLevel3CommandsLib.h"

namespace {

const PARAM_TABLE_ENTRY mEchoFlags[] = {{u"-on", ParamFlag}, {u"-off", ParamFlag}, {nullptr, ParamFlag}};

}  // namespace

SHELL_STATUS EFIAPI EchoCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Params = nullptr;
  SCOPE_GUARD FreeParams([&] { FreeParamList(Params); });
  // Numbers are arguments: echo -5 prints -5.
  RETURN_IF_SHELL_FAILED(
    StartShellCommandWithParams(gLevel3Prologue, u"echo", mEchoFlags, kStartTakesNumbers, &Params));

  if (IsParamFlagPresent(Params, u"-on") || IsParamFlagPresent(Params, u"-off")) {
    gEchoOn = IsParamFlagPresent(Params, u"-on");  // -on wins over -off
    return SHELL_SUCCESS;
  }
  const UINTN Count = CountPositionalParams(Params);
  if (Count <= 1) {
    Level3Print(gEchoOn ? STR_ECHO_ON : STR_ECHO_OFF);
    return SHELL_SUCCESS;
  }
  CHAR16 *Text = nullptr;
  UINTN Size = 0;
  for (UINTN Index = 1; Index < Count; Index++) {
    const CHAR16 *Pieces[] = {Index > 1 ? u" " : nullptr, GetPositionalParam(Params, Index)};
    for (const CHAR16 *Piece : Pieces) {
      // An empty piece appends nothing (and a count of 0 would mean the whole text).
      if (Piece != nullptr && Piece[0] != 0 && AppendToGrowingString(&Text, &Size, Piece, 0) == nullptr) {
        return SHELL_OUT_OF_RESOURCES;
      }
    }
  }
  POOL_BUFFER<CHAR16> Message(Text);
  // What echo is for: a text that could not be printed is its failure.
  const EFI_STATUS Printed = PrintFormatAt(-1, -1, u"%s\r\n", Text != nullptr ? Text : u"");
  if (EFI_ERROR(Printed)) {
    return Printed == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}
