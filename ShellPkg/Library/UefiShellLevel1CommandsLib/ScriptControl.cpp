// stall, goto, shift, else, endif and endfor.
#include <Library/MemoryAllocationLib.h>
#include <Library/ScopeGuard.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

#include "Level1CommandsStrings.h"
#include "UefiShellLevel1CommandsLib.h"

namespace {

const PARAM_TABLE_ENTRY mNoFlags[] = {
  {nullptr, ParamFlag},
};

// A break is noticed within one chunk of a long wait.
constexpr UINT64 kStallChunk = 10000;

// The one argument of stall and goto, parsed against the empty flag table.  *Package is the
// caller's to free.
SHELL_STATUS ParseSingleArgument(const CHAR16 *Name, LIST_LINK **Package, const CHAR16 **Argument) {
  // The handler has started the command; only its arguments are left.
  RETURN_IF_SHELL_FAILED(StartShellCommandWithParams(gLevel1Prologue, Name, mNoFlags, kStartKeepsBinding, Package));
  if (CountPositionalParams(*Package) != 2) {
    Level1Print(CountPositionalParams(*Package) > 2 ? STR_GEN_TOO_MANY : STR_GEN_TOO_FEW, Name);
    return SHELL_INVALID_PARAMETER;
  }
  *Argument = GetPositionalParam(*Package, 1);
  return SHELL_SUCCESS;
}

// The running command's word count (its name included), from the shell parameters.
UINTN ArgumentCount() { return gShellParameters != nullptr ? gShellParameters->Argc : 0; }

// else and endif take no argument and work only in a script.
bool CheckBlockWord(const CHAR16 *Name, SHELL_STATUS *Status) {
  if (ArgumentCount() > 1) {
    Level1Print(STR_GEN_TOO_MANY, Name);
    *Status = SHELL_INVALID_PARAMETER;
    return false;
  }
  *Status = SHELL_UNSUPPORTED;
  return RequireScript(Name);
}

// The searches that else and endif make back to the block's if (only finding it).
constexpr TAG_SEARCH kFindIfBackOverEndIfs = {
  .Forward = false, .Closing = u"if", .Opening = u"endif", .FindOnly = true
};
constexpr TAG_SEARCH kFindIfBackOverElses = {.Forward = false, .Closing = u"if", .Opening = u"else", .FindOnly = true};

}  // namespace

SHELL_STATUS EFIAPI StallCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  RETURN_IF_SHELL_FAILED(StartShellCommand(gLevel1Prologue, kStartChoosesCollation));
  LIST_LINK *Package = nullptr;
  SCOPE_GUARD FreePackage([&] { FreeParamList(Package); });
  const CHAR16 *Text = nullptr;
  RETURN_IF_SHELL_FAILED(ParseSingleArgument(u"stall", &Package, &Text));
  UINT64 Microseconds = 0;
  if (EFI_ERROR(ParseTextNumber64(Text, &Microseconds, FALSE, FALSE))) {
    Level1Print(STR_GEN_PARAM_INV, u"stall", Text);
    return SHELL_INVALID_PARAMETER;
  }
  // In chunks: one Stall of up to 2^64-1 microseconds could not be broken off.
  while (Microseconds != 0) {
    const UINT64 Chunk = Microseconds < kStallChunk ? Microseconds : kStallChunk;
    if (EFI_ERROR(gBS->Stall(static_cast<UINTN>(Chunk)))) {
      Level1Print(STR_STALL_FAILED, u"stall");
      return SHELL_DEVICE_ERROR;
    }
    Microseconds -= Chunk;
    if (Microseconds != 0 && IsBreakRequested()) {
      return SHELL_ABORTED;
    }
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI GotoCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  RETURN_IF_SHELL_FAILED(StartShellCommand(gLevel1Prologue, kStartChoosesCollation));
  if (!RequireScript(u"Goto")) {
    return SHELL_UNSUPPORTED;
  }
  LIST_LINK *Package = nullptr;
  SCOPE_GUARD FreePackage([&] { FreeParamList(Package); });
  const CHAR16 *Name = nullptr;
  RETURN_IF_SHELL_FAILED(ParseSingleArgument(u"goto", &Package, &Name));
  CHAR16 *Label = CatPrintToNewString(nullptr, u":%s", Name);
  if (Label == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  SCOPE_GUARD FreeLabel([&] { FreeBuffer(Label); });
  const TAG_SEARCH Search = {
    .Forward = true, .Closing = u"endfor", .Opening = u"for", .Label = Label, .WrapAround = true
  };
  if (!MoveToMatchingTag(Search, GetRunningScript())) {
    PrintNoMatch(Label, u"Goto");
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ShiftCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  RETURN_IF_SHELL_FAILED(StartShellCommand(gLevel1Prologue, kStartChoosesCollation | kStartKeepsBinding));
  if (!RequireScript(u"shift")) {
    return SHELL_UNSUPPORTED;
  }
  SCRIPT_FILE_RECORD *Script = GetRunningScript();
  if (Script == nullptr || Script->Argc < 2) {
    Level1Print(STR_GEN_TOO_FEW, u"shift");
    return SHELL_UNSUPPORTED;
  }
  if (Script->Argv[0] != nullptr) {
    FreeBuffer(Script->Argv[0]);
  }
  for (UINTN Index = 0; Index + 1 < Script->Argc; ++Index) {
    Script->Argv[Index] = Script->Argv[Index + 1];
  }
  Script->Argv[--Script->Argc] = nullptr;
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI ElseCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  RETURN_IF_SHELL_FAILED(StartShellCommand(gLevel1Prologue, kStartChoosesCollation | kStartKeepsBinding));
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (!CheckBlockWord(u"Else", &Status)) {
    return Status;
  }
  SCRIPT_FILE_RECORD *Script = GetRunningScript();
  if (!MoveToMatchingTag(kFindIfBackOverEndIfs, Script) || !MoveToMatchingTag(kFindIfBackOverElses, Script)) {
    PrintNoMatch(u"If", u"Else");
    return SHELL_DEVICE_ERROR;
  }
  // The true branch has run: the endif line runs next, which skips the else branch.
  constexpr TAG_SEARCH kToEndIf = {.Forward = true, .Closing = u"endif", .Opening = u"if"};
  if (!MoveToMatchingTag(kToEndIf, Script)) {
    PrintNoMatch(u"EndIf", u"Else");
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI EndIfCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  RETURN_IF_SHELL_FAILED(StartShellCommand(gLevel1Prologue, kStartChoosesCollation | kStartKeepsBinding));
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (!CheckBlockWord(u"Endif", &Status)) {
    return Status;
  }
  if (!MoveToMatchingTag(kFindIfBackOverEndIfs, GetRunningScript())) {
    PrintNoMatch(u"If", u"EndIf");
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI EndForCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  RETURN_IF_SHELL_FAILED(StartShellCommand(gLevel1Prologue, kStartChoosesCollation | kStartKeepsBinding));
  if (!RequireScript(u"endfor")) {
    return SHELL_UNSUPPORTED;
  }
  if (ArgumentCount() > 1) {
    Level1Print(STR_GEN_TOO_MANY, u"endfor");
    return SHELL_INVALID_PARAMETER;
  }
  // The for line runs again next (its Restart clear), which makes the loop's next pass.
  constexpr TAG_SEARCH kBackToFor = {.Forward = false, .Closing = u"for", .Opening = u"endfor"};
  if (!MoveToMatchingTag(kBackToFor, GetRunningScript())) {
    PrintNoMatch(u"For", u"EndFor");
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}
