// pause: waits in a script for a key; q ends the script.
#include <Library/DebugLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>

#include "Level3CommandsStrings.h"
#include "UefiShellLevel3CommandsLib.h"

namespace {

constexpr const CHAR16 *kPause = u"pause";

const PARAM_TABLE_ENTRY mPauseFlags[] = {{u"-q", ParamFlag}, {nullptr, ParamFlag}};

}  // namespace

SHELL_STATUS EFIAPI PauseCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Started without parsing first, so that outside a script the command answers SHELL_UNSUPPORTED
  // whatever its arguments are, even malformed ones.
  RETURN_IF_SHELL_FAILED(StartShellCommand(gLevel3Prologue, kStartChoosesCollation));
  if (!gShellProtocol->BatchIsActive()) {
    Level3Print(STR_GEN_SCRIPT_ONLY, kPause);
    return SHELL_UNSUPPORTED;
  }
  LIST_LINK *Params = nullptr;
  SCOPE_GUARD FreeParams([&] { FreeParamList(Params); });
  // The second start parses the arguments, now that a script is known to be running.
  RETURN_IF_SHELL_FAILED(
    StartShellCommandWithParams(gLevel3Prologue, kPause, mPauseFlags, kStartKeepsBinding, &Params));

  if (CountPositionalParams(Params) > 1) {
    Level3Print(STR_GEN_TOO_MANY, kPause);
    return SHELL_INVALID_PARAMETER;
  }
  VOID *Response = nullptr;
  // Both forms ask the same quit-or-continue question; -q only passes no prompt text.
  const EFI_STATUS Status =
    IsParamFlagPresent(Params, u"-q")
      ? AskUserResponse(PromptQuitContinue, nullptr, &Response)
      : AskUserResponseHii(PromptQuitContinue, STR_PAUSE_PROMPT, gLevel3CommandsHiiHandle, &Response);
  // Takes ownership of the response before the status is looked at, so it is released on both
  // returns below.
  POOL_BUFFER<PROMPT_ANSWER> Answer(static_cast<PROMPT_ANSWER *>(Response));
  // Only an explicit continue lets the script go on: a failed prompt or a missing answer counts as
  // quitting. The null test must precede the dereference.
  if (EFI_ERROR(Status) || Answer.Get() == nullptr || *Answer.Get() != AnswerContinue) {
    RequestShellExit(TRUE, 0);  // a break or q ends the script
    return SHELL_ABORTED;
  }
  return SHELL_SUCCESS;
}
