// The level-2 command library: the file and system commands (ls so far) with their messages
// and man pages in one string package.  The shell's constructor list registers the library
// through gLevel2CommandsLibrary; only the commands that are built are in its table.
#pragma once

#include <Uefi.h>
#include <Library/ShellCommandLib.h>

#include "ShellLibraryConstructors.h"

// The library's registered string package; NULL until the constructor list registered it.
extern EFI_HII_HANDLE gLevel2CommandsHiiHandle;
// The library as the constructor list registers it: its package, its commands at support
// level 2 with no profile, and its built-in aliases.
extern const SHELL_COMMAND_LIBRARY gLevel2CommandsLibrary;

// The man file of every level-2 command: "ShellCommands".
const CHAR16 *EFIAPI GetLevel2ManFileName();

// ls [-r] [-a[attributes]] [-sfo] [path]: the entries of a directory or of a pattern.
SHELL_STATUS EFIAPI LsCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// ---- ls's helpers ---------------------------------------------------------------------------

// Shifts Time in place from its own TimeZone into LocalTimeZone (minutes to add to local time
// to reach UTC); Time->TimeZone itself stays.  The caller checks that both zones are valid.
VOID AdjustTimeToLocalZone(EFI_TIME *Time, INT16 LocalTimeZone);
// Path made absolute (under the current directory when it names no mapping), normalised and
// without trailing '*'.  A new string; NULL on exhaustion or without a current directory.
CHAR16 *BuildAbsoluteListingPath(const CHAR16 *Path);
// Lists one directory level (RootPath, SearchString) and, with Recursive, every subdirectory.
// Found is NULL at the top level; below it points at the flag that any level showed an entry.
SHELL_STATUS ListMatchingEntries(BOOLEAN Recursive, UINT64 RequiredAttributes, BOOLEAN Sfo, const CHAR16 *RootPath,
                                 const CHAR16 *SearchString, BOOLEAN *Found, UINTN LetterCount);
