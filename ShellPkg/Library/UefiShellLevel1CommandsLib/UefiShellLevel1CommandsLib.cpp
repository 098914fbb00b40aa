// The level-1 command library's registration record and what its commands share.
#include "UefiShellLevel1CommandsLib.h"

#include <Library/MemoryAllocationLib.h>

#include "Level1CommandsStrings.h"

// Ties the level-1 commands to the shell: the command table feeds the registration record, which
// the start-up prologue joins in pointing at this one handle. Both hold its address because it is
// still null when they are initialised, so a value stored later reaches them.
EFI_HII_HANDLE gLevel1CommandsHiiHandle = nullptr;

const CHAR16 *EFIAPI GetLevel1ManFileName() { return u"ShellCommands"; }

namespace {

constexpr EFI_GUID mLevel1PackageListGuid = {
  0x0AC5E2B5, 0x6A1C, 0x47A4, {0x9B, 0x37, 0x4E, 0x21, 0x73, 0x1D, 0x56, 0xC8}};

// In registration order (stall, for, goto, if, shift, exit, else, endif, endfor).
const SHELL_COMMAND_ENTRY mLevel1Commands[] = {
  {u"stall", StallCommandHandler, 1, FALSE, STR_GET_HELP_STALL},
  {u"for", ForCommandHandler, 1, FALSE, STR_GET_HELP_FOR},
  {u"goto", GotoCommandHandler, 1, FALSE, STR_GET_HELP_GOTO},
  {u"if", IfCommandHandler, 1, FALSE, STR_GET_HELP_IF},
  {u"shift", ShiftCommandHandler, 1, FALSE, STR_GET_HELP_SHIFT},
  {u"exit", ExitCommandHandler, 1, TRUE, STR_GET_HELP_EXIT},
  {u"else", ElseCommandHandler, 1, FALSE, STR_GET_HELP_ELSE},
  {u"endif", EndIfCommandHandler, 1, FALSE, STR_GET_HELP_ENDIF},
  {u"endfor", EndForCommandHandler, 1, FALSE, STR_GET_HELP_ENDFOR},
};

}  // namespace

// The count comes from the table, nine rows now, so a new row needs no second edit here.
const SHELL_COMMAND_LIBRARY gLevel1CommandsLibrary = {
  .PackageListGuid = &mLevel1PackageListGuid,
  .Strings = Level1CommandsStrings,
  .HiiHandle = &gLevel1CommandsHiiHandle,
  .GetManFileName = GetLevel1ManFileName,
  .ProfileName = u"",
  .Commands = mLevel1Commands,
  .CommandCount = ARRAY_SIZE(mLevel1Commands),
};

const SHELL_COMMAND_PROLOGUE gLevel1Prologue = {
  .HiiHandle = &gLevel1CommandsHiiHandle,
  .ProblemStringId = STR_GEN_PROBLEM,
  .OtherParseFailure = SHELL_OUT_OF_RESOURCES,
  .StrictStart = FALSE,
};

// The null test must come first: without a shell protocol the answer is false, not a null
// dereference.
bool InScript() { return gShellProtocol != nullptr && gShellProtocol->BatchIsActive(); }

// Prints the refusal itself, so a caller only returns its status; Name appears as passed, as in
// 'Goto'.
bool RequireScript(const CHAR16 *Name) {
  if (InScript()) {
    return true;
  }
  Level1Print(STR_GEN_NO_SCRIPT, Name);
  return false;
}
