// The level-3 command library's registration record.
#include "UefiShellLevel3CommandsLib.h"

#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

#include "Level3CommandsStrings.h"

EFI_HII_HANDLE gLevel3CommandsHiiHandle = nullptr;

const CHAR16 *EFIAPI GetLevel3ManFileName() { return u"ShellCommands"; }

BOOLEAN StartLevel3Command(BOOLEAN Collation) {
  CHECK_OR_RETURN(!EFI_ERROR(ReinitShellLibrary()), FALSE);
  CHECK_OR_RETURN(!Collation || !EFI_ERROR(SelectCollationForPlatformLang()), FALSE);
  return TRUE;
}

SHELL_STATUS ParseLevel3Params(const CHAR16 *Command, const PARAM_TABLE_ENTRY *Table, UINT32 Options,
                               LIST_LINK **Params) {
  CHAR16 *Problem = nullptr;
  *Params = nullptr;
  const EFI_STATUS Status =
    ParseCommandLineParams(Table, Params, &Problem, (Options & Level3NumbersAllowed) != 0 ? TRUE : FALSE);
  if (Status == EFI_VOLUME_CORRUPTED) {
    (void)PrintHiiStringAt(-1, -1, nullptr, STR_GEN_PROBLEM, gLevel3CommandsHiiHandle, Command, Problem);
    FreeBuffer(Problem);
    return SHELL_INVALID_PARAMETER;
  }
  CHECK_OR_RETURN(!EFI_ERROR(Status), SHELL_DEVICE_ERROR);
  // The dispatcher turns "-?" into a help request before the handler runs.
  const BOOLEAN HelpFlag = (Options & Level3HelpFlagIgnored) == 0 && IsParamFlagPresent(*Params, u"-?");
  if (HelpFlag) {
    FreeParamList(*Params);
    *Params = nullptr;
  }
  CHECK_OR_RETURN(!HelpFlag, SHELL_DEVICE_ERROR);
  return SHELL_SUCCESS;
}

namespace {

constexpr EFI_GUID mLevel3PackageListGuid = {
  0x4344558D, 0x4EF9, 0x4725, {0xB1, 0xE4, 0x33, 0x76, 0xE8, 0xD6, 0x97, 0x4F}};

// In registration order (type, touch, ver, alias, cls, echo, pause, getmtc, help); each
// command joins the table once its handler is built.
const SHELL_COMMAND_ENTRY mLevel3Commands[] = {
  {u"echo", EchoCommandHandler, 3, FALSE, STR_GET_HELP_ECHO},
  {u"help", HelpCommandHandler, 3, TRUE, STR_GET_HELP_HELP},
};

}  // namespace

// The built-in alias cat for type joins the library once type is built.
const SHELL_COMMAND_LIBRARY gLevel3CommandsLibrary = {
  &mLevel3PackageListGuid, Level3CommandsStrings, &gLevel3CommandsHiiHandle, GetLevel3ManFileName, u"",
  mLevel3Commands, sizeof(mLevel3Commands) / sizeof(mLevel3Commands[0]), nullptr, 0, nullptr,
};
