// The level-3 command library's registration record.
#include "UefiShellLevel3CommandsLib.h"

#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

#include "Level3CommandsStrings.h"

EFI_HII_HANDLE gLevel3CommandsHiiHandle = nullptr;

const CHAR16 *EFIAPI GetLevel3ManFileName() { return u"ShellCommands"; }

const SHELL_COMMAND_PROLOGUE gLevel3Prologue = {
  .HiiHandle = &gLevel3CommandsHiiHandle,
  .ProblemStringId = STR_GEN_PROBLEM,
  .OtherParseFailure = SHELL_OUT_OF_RESOURCES,
  .OtherParseFailureStringId = STR_GEN_ERR_UK,
  .StrictStart = TRUE,
};

SHELL_STATUS ForEachNamedFile(const CHAR16 *Command, const LIST_LINK *Params, UINT64 OpenMode,
                              EFI_STRING_ID OpenFailure, LEVEL3_FILE_VISIT Visit, VOID *Context) {
  SHELL_STATUS Result = SHELL_SUCCESS;
  const UINTN Count = CountPositionalParams(Params);
  for (UINTN Index = 1; Index < Count && !IsBreakRequested(); Index++) {
    const CHAR16 *Argument = GetPositionalParam(Params, Index);
    EFI_SHELL_FILE_INFO *List = nullptr;
    // The open also fails when every match refused the mode (a read-only file opened for
    // writing); such matches are still listed, each with its own Status.
    const EFI_STATUS Opened = OpenFilesByWildcard(Argument, OpenMode, &List);
    if (List == nullptr) {
      if (EFI_ERROR(Opened)) {
        Level3Print(OpenFailure, Command, Argument);
        Result = SHELL_NOT_FOUND;
        break;
      }
      Level3Print(STR_GEN_FILE_NF, Command, Argument);
      continue;
    }
    // A failed entry does not keep the files after it, in this argument or the next, from
    // being handled.
    for (LIST_LINK *Link = GetFirstNode(&List->Link); !IsListHead(&List->Link, Link) && !IsBreakRequested();
         Link = GetNodeAfter(&List->Link, Link)) {
      EFI_SHELL_FILE_INFO *File = BASE_CR(Link, EFI_SHELL_FILE_INFO, Link);
      SHELL_STATUS Status = SHELL_SUCCESS;
      if (EFI_ERROR(File->Status)) {
        // A read-only file refused for writing is a refusal, reported by its full name as the
        // visit reports one, and no failure of the command.
        const BOOLEAN ReadOnly = (OpenMode & EFI_FILE_MODE_WRITE) != 0 && File->Info != nullptr &&
                                 (File->Info->Attribute & EFI_FILE_READ_ONLY) != 0;
        Level3Print(STR_GEN_FILE_OPEN_FAIL, Command, ReadOnly ? File->FullName : File->FileName);
        Status = ReadOnly ? SHELL_SUCCESS : SHELL_NOT_FOUND;
      } else {
        Status = Visit(File, Context);
      }
      Result = Status != SHELL_SUCCESS ? Status : Result;
    }
    (void)FreeFileInfoList(&List);
  }
  return IsBreakRequested() ? SHELL_ABORTED : Result;
}

namespace {

constexpr EFI_GUID mLevel3PackageListGuid = {
  0x4344558D, 0x4EF9, 0x4725, {0xB1, 0xE4, 0x33, 0x76, 0xE8, 0xD6, 0x97, 0x4F}};

// In registration order.
const SHELL_COMMAND_ENTRY mLevel3Commands[] = {
  {u"type", TypeCommandHandler, 3, TRUE, STR_GET_HELP_TYPE},
  {u"touch", TouchCommandHandler, 3, TRUE, STR_GET_HELP_TOUCH},
  {u"ver", VerCommandHandler, 3, TRUE, STR_GET_HELP_VER},
  {u"alias", AliasCommandHandler, 3, TRUE, STR_GET_HELP_ALIAS},
  {u"cls", ClsCommandHandler, 3, TRUE, STR_GET_HELP_CLS},
  {u"echo", EchoCommandHandler, 3, FALSE, STR_GET_HELP_ECHO},
  {u"pause", PauseCommandHandler, 3, TRUE, STR_GET_HELP_PAUSE},
  {u"getmtc", GetMtcCommandHandler, 3, TRUE, STR_GET_HELP_GETMTC},
  {u"help", HelpCommandHandler, 3, TRUE, STR_GET_HELP_HELP},
};

const SHELL_ALIAS_ENTRY mLevel3Aliases[] = {{u"type", u"cat"}};

}  // namespace

const SHELL_COMMAND_LIBRARY gLevel3CommandsLibrary = {
  .PackageListGuid = &mLevel3PackageListGuid,
  .Strings = Level3CommandsStrings,
  .HiiHandle = &gLevel3CommandsHiiHandle,
  .GetManFileName = GetLevel3ManFileName,
  .ProfileName = u"",
  .Commands = mLevel3Commands,
  .CommandCount = ARRAY_SIZE(mLevel3Commands),
  .Aliases = mLevel3Aliases,
  .AliasCount = ARRAY_SIZE(mLevel3Aliases),
};
