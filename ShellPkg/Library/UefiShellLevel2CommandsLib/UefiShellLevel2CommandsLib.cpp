// The level-2 command library's registration record: its string package, its commands and
// their built-in aliases.
#include "UefiShellLevel2CommandsLib.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ShellLib.h>

#include "Level2CommandsStrings.h"

// Ties the level-2 commands together in one constant record, gLevel2CommandsLibrary, which points
// at the command table, the alias table, the package GUID and strings, and the man file callback.
// The string package handle starts null and is shared by address: the library record and
// gLevel2Prologue both point at this variable, so a handle stored later is seen through either.
// Two helpers serve the handlers beside the tables, one turning EFI statuses into shell statuses
// and one comparing text prefixes through temporary copies.
EFI_HII_HANDLE gLevel2CommandsHiiHandle = nullptr;

const CHAR16 *EFIAPI GetLevel2ManFileName() { return u"ShellCommands"; }

namespace {

constexpr EFI_GUID mLevel2PackageListGuid = {
  0xF95A7CCC, 0x4C55, 0x4426, {0xA7, 0xB4, 0xDC, 0x89, 0x61, 0x95, 0x0B, 0xAE}};

// In registration order (attrib, cd, cp, load, map, mkdir, mv, parse, reset, set, ls, rm,
// vol, date, time, timezone).
const SHELL_COMMAND_ENTRY mLevel2Commands[] = {
  {u"attrib", AttribCommandHandler, 2, TRUE, STR_GET_HELP_ATTRIB},
  {u"cd", CdCommandHandler, 2, TRUE, STR_GET_HELP_CD},
  {u"cp", CpCommandHandler, 2, TRUE, STR_GET_HELP_CP},
  {u"load", LoadCommandHandler, 2, TRUE, STR_GET_HELP_LOAD},
  {u"map", MapCommandHandler, 2, TRUE, STR_GET_HELP_MAP},
  {u"mkdir", MkDirCommandHandler, 2, TRUE, STR_GET_HELP_MKDIR},
  {u"mv", MvCommandHandler, 2, TRUE, STR_GET_HELP_MV},
  {u"parse", ParseCommandHandler, 2, TRUE, STR_GET_HELP_PARSE},
  {u"reset", ResetCommandHandler, 2, TRUE, STR_GET_HELP_RESET},
  {u"set", SetCommandHandler, 2, FALSE, STR_GET_HELP_SET},
  {u"ls", LsCommandHandler, 2, TRUE, STR_GET_HELP_LS},
  {u"rm", RmCommandHandler, 2, TRUE, STR_GET_HELP_RM},
  {u"vol", VolCommandHandler, 2, TRUE, STR_GET_HELP_VOL},
  {u"date", DateCommandHandler, 3, TRUE, STR_GET_HELP_DATE},
  {u"time", TimeCommandHandler, 3, TRUE, STR_GET_HELP_TIME},
  {u"timezone", TimeZoneCommandHandler, 3, TRUE, STR_GET_HELP_TIMEZONE},
};

// The built-in aliases of the library's commands.
const SHELL_ALIAS_ENTRY mLevel2Aliases[] = {
  {u"ls", u"dir"},
  {u"cd ..", u"cd.."},
  {u"cd \\", u"cd\\"},
  {u"rm", u"del"},
  {u"cp", u"copy"},
  {u"mkdir", u"md"},
  {u"mv", u"ren"},
  {u"mv", u"move"},
  {u"map", u"mount"},
};

// A copy of at most Count characters of Text; NULL on exhaustion.
CHAR16 *CopyPrefix(const CHAR16 *Text, UINTN Count) {
  // StrnLenS stops at Count or at the terminator, whichever comes first, so a short text is not
  // read past its end: "fs0" with Count 2 gives "fs", with Count 9 the whole "fs0".
  const UINTN Length = StrnLenS(Text, Count);
  CHAR16 *Copy = static_cast<CHAR16 *>(AllocateBuffer((Length + 1) * sizeof(CHAR16)));
  if (Copy != nullptr) {
    CopyMem(Copy, Text, Length * sizeof(CHAR16));
    Copy[Length] = 0;
  }
  return Copy;
}

}  // namespace

const SHELL_COMMAND_PROLOGUE gLevel2Prologue = {
  .HiiHandle = &gLevel2CommandsHiiHandle,
  .ProblemStringId = STR_GEN_PROBLEM,
  .OtherParseFailure = SHELL_OUT_OF_RESOURCES,
  .StrictStart = FALSE,
};

// On a 64-bit platform the mask drops the error bit at the top: EFI_NOT_FOUND, 0x800000000000000E,
// becomes 14, the value of SHELL_NOT_FOUND.
SHELL_STATUS ShellStatusOf(EFI_STATUS Status) { return static_cast<SHELL_STATUS>(Status & MAX_UINT32); }

// StriColl takes no length, so the limit is applied by cutting both texts first. The collation is
// used without a null check and must have been chosen before the call.
INTN CompareTextPrefixNoCase(const CHAR16 *First, const CHAR16 *Second, UINTN Count) {
  POOL_BUFFER<CHAR16> FirstCopy(CopyPrefix(First, Count));
  POOL_BUFFER<CHAR16> SecondCopy(CopyPrefix(Second, Count));
  if (FirstCopy.Get() == nullptr || SecondCopy.Get() == nullptr) {
    // Exhaustion looks like "different", so the sign of the result can't be relied on for sorting.
    return -1;
  }
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = GetCommandCollation();
  return Collation->StriColl(Collation, FirstCopy.Get(), SecondCopy.Get());
}

// The counts come from ARRAY_SIZE, so a row added to either table is picked up without another
// edit here.
const SHELL_COMMAND_LIBRARY gLevel2CommandsLibrary = {
  .PackageListGuid = &mLevel2PackageListGuid,
  .Strings = Level2CommandsStrings,
  .HiiHandle = &gLevel2CommandsHiiHandle,
  .GetManFileName = GetLevel2ManFileName,
  .ProfileName = u"",
  .Commands = mLevel2Commands,
  .CommandCount = ARRAY_SIZE(mLevel2Commands),
  .Aliases = mLevel2Aliases,
  .AliasCount = ARRAY_SIZE(mLevel2Aliases),
};
