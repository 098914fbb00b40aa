// The unload command: unloads a driver image, after showing its record and asking.
#include "UefiShellDriver1CommandsLib.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>

#include "Driver1CommandsStrings.h"

namespace {

constexpr const CHAR16 *mUnload = u"unload";

const PARAM_TABLE_ENTRY mUnloadFlags[] = {
    {u"-n", ParamFlag}, {u"-v", ParamFlag}, {u"-verbose", ParamFlag}, {nullptr, ParamFlag}};

SHELL_STATUS RunUnload(LIST_LINK *Package) {
  const UINTN Count = CountPositionalParams(Package);
  if (Count != 2) {
    Driver1Print(Count > 2 ? STR_GEN_TOO_MANY : STR_GEN_TOO_FEW, mUnload);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Argument = GetPositionalParam(Package, 1);
  EFI_HANDLE Handle = HandleFromArgument(Argument);
  if (Handle == nullptr) {
    Driver1Print(STR_GEN_INV_HANDLE, mUnload, Argument);
    return SHELL_INVALID_PARAMETER;
  }
  // The number is read first: once unloaded the handle may be gone.
  const UINT32 Number = HandleNumber(Handle);
  if (IsParamFlagPresent(Package, u"-v") || IsParamFlagPresent(Package, u"-verbose")) {
    POOL_BUFFER<CHAR16> Dump(DumpProtocolInfo(Handle, &gEfiLoadedImageProtocolGuid, TRUE));
    // The dump has no line end of its own: the question goes on the next line.
    (void)PrintFormatAt(-1, -1, u"%s\r\n", Dump.Get());  // output errors are not the command's
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (!IsParamFlagPresent(Package, u"-n")) {
    Driver1Print(STR_UNLOAD_CONF, Number);
    VOID *Response = nullptr;
    Status = AskUserResponse(PromptYesNo, nullptr, &Response);
    POOL_BUFFER<PROMPT_ANSWER> Answer(Response);
    if (EFI_ERROR(Status) || Answer.Get() == nullptr || *Answer.Get() != AnswerYes) {
      return ShellStatusOfDriverResult(Status);
    }
  }
  Status = gBS->UnloadImage(Handle);
  Driver1Print(STR_HANDLE_RESULT, u"Unload", Number, Status);
  return ShellStatusOfDriverResult(Status);
}

}  // namespace

SHELL_STATUS EFIAPI UnloadCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return RunShellCommand(gDriver1Prologue, mUnload, mUnloadFlags, 0, RunUnload);
}
