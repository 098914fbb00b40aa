// The level-2 command library's registration record: its string package, its commands and
// their built-in aliases.
#include "UefiShellLevel2CommandsLib.h"

#include "Level2CommandsStrings.h"

EFI_HII_HANDLE gLevel2CommandsHiiHandle = nullptr;

const CHAR16 *EFIAPI GetLevel2ManFileName() { return u"ShellCommands"; }

namespace {

constexpr EFI_GUID mLevel2PackageListGuid = {
  0xF95A7CCC, 0x4C55, 0x4426, {0xA7, 0xB4, 0xDC, 0x89, 0x61, 0x95, 0x0B, 0xAE}};

// In registration order (attrib, cd, cp, load, map, mkdir, mv, parse, reset, set, ls, rm,
// vol, date, time, timezone); each command joins the table once its handler is built.
const SHELL_COMMAND_ENTRY mLevel2Commands[] = {
  {u"ls", LsCommandHandler, 2, TRUE, STR_GET_HELP_LS},
};

// The aliases of the other commands (del, copy, md, cd.., cd\, ren, move, mount) join with
// their commands.
const SHELL_ALIAS_ENTRY mLevel2Aliases[] = {
  {u"ls", u"dir"},
};

}  // namespace

const SHELL_COMMAND_LIBRARY gLevel2CommandsLibrary = {
  &mLevel2PackageListGuid, Level2CommandsStrings, &gLevel2CommandsHiiHandle, GetLevel2ManFileName, u"",
  mLevel2Commands, sizeof(mLevel2Commands) / sizeof(mLevel2Commands[0]),
  mLevel2Aliases, sizeof(mLevel2Aliases) / sizeof(mLevel2Aliases[0]), nullptr,
};
