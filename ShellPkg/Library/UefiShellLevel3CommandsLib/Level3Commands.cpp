// The level-3 command library's registration record.
#include "UefiShellLevel3CommandsLib.h"

#include "Level3CommandsStrings.h"

EFI_HII_HANDLE gLevel3CommandsHiiHandle = nullptr;

const CHAR16 *EFIAPI GetLevel3ManFileName() { return u"ShellCommands"; }

namespace {

constexpr EFI_GUID mLevel3PackageListGuid = {
  0x4344558D, 0x4EF9, 0x4725, {0xB1, 0xE4, 0x33, 0x76, 0xE8, 0xD6, 0x97, 0x4F}};

// In registration order (type, touch, ver, alias, cls, echo, pause, getmtc, help); each
// command joins the table once its handler is built.
const SHELL_COMMAND_ENTRY mLevel3Commands[] = {
  {u"help", HelpCommandHandler, 3, TRUE, STR_GET_HELP_HELP},
};

}  // namespace

// The built-in alias cat for type joins the library once type is built.
const SHELL_COMMAND_LIBRARY gLevel3CommandsLibrary = {
  &mLevel3PackageListGuid, Level3CommandsStrings, &gLevel3CommandsHiiHandle, GetLevel3ManFileName, u"",
  mLevel3Commands, sizeof(mLevel3Commands) / sizeof(mLevel3Commands[0]), nullptr, 0, nullptr,
};
