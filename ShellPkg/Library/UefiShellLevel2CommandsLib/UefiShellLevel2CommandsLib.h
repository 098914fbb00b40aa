// The level-2 command library: the file and system commands with their messages
// and man pages in one string package.  The shell's constructor list registers the library
// through gLevel2CommandsLibrary.
#pragma once

#include <Uefi.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>

// The library's registered string package; NULL until the constructor list registered it.
extern EFI_HII_HANDLE gLevel2CommandsHiiHandle;
// The library as the constructor list registers it: its package, its commands at support
// level 2 with no profile, and its built-in aliases.
extern const SHELL_COMMAND_LIBRARY gLevel2CommandsLibrary;

// The man file of every level-2 command: "ShellCommands".
const CHAR16 *EFIAPI GetLevel2ManFileName();

// ls [-r] [-a[attributes]] [-sfo] [path]: the entries of a directory or of a pattern.
SHELL_STATUS EFIAPI LsCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// ---- Shared by the library's commands -------------------------------------------------------

// How the library's handlers start (RunShellCommand): an unknown flag is shown with the
// command's name, any other failure of the parser is SHELL_OUT_OF_RESOURCES.
extern const SHELL_COMMAND_PROLOGUE gLevel2Prologue;
// One of the library's messages at the cursor.
template <typename... ARGUMENTS> VOID Level2Print(EFI_STRING_ID StringId, ARGUMENTS... Arguments) {
  PrintCommandString(gLevel2CommandsHiiHandle, StringId, Arguments...);
}
// Compares at most Count characters of each text without regard to case (the collation's
// StriColl): 0 when equal, non-zero when different or when the pool is exhausted.
INTN CompareTextPrefixNoCase(const CHAR16 *First, const CHAR16 *Second, UINTN Count);
// The shell status of the same number as an EFI status (its low 32 bits).
SHELL_STATUS ShellStatusOf(EFI_STATUS Status);

// ---- map ------------------------------------------------------------------------------------

// map [-d name] | [-r][-v][-c][-f][-u][-t types][name] | [name handle|mapping]: the mappings.
SHELL_STATUS EFIAPI MapCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Shows the devices (file systems, then block devices without one) that pass the filter:
// Consist those with a consistent name (shown under it unless Normal), Normal those with a
// default name, TypeText ("cd", "hd" or "fp" first) those of that type, Specific those with a
// matching name.  Header prints the table's header first.  Nothing shown is reported, and is
// not a failure.
SHELL_STATUS DisplayMappings(BOOLEAN Verbose, BOOLEAN Consist, BOOLEAN Normal, const CHAR16 *TypeText, BOOLEAN Sfo,
                             const CHAR16 *Specific, BOOLEAN Header);
// One device as DisplayMappings shows it: EFI_NOT_FOUND when it has no mapping or does not
// pass the filter, EFI_OUT_OF_RESOURCES.
EFI_STATUS DisplayOneMapping(BOOLEAN Verbose, BOOLEAN Consist, BOOLEAN Normal, const CHAR16 *TypePattern, BOOLEAN Sfo,
                             const CHAR16 *Specific, EFI_HANDLE Handle);
// Whether a name of the ';'-separated List matches Target: exactly, or as a case-insensitive
// pattern with Meta; with CutTrailingNumbers each name without its trailing digits and ':'.
// *Match (when given) receives a new copy of the name as compared.
BOOLEAN SearchMapNameList(const CHAR16 *List, const CHAR16 *Target, CHAR16 **Match, BOOLEAN Meta,
                          BOOLEAN CutTrailingNumbers);
// TRUE when each of the first Length characters of Name (fewer when it ends first) is an
// ASCII letter or digit.
BOOLEAN IsAlphanumericMapName(const CHAR16 *Name, UINTN Length);
// Removes the first name of the handle's device that matches Pattern; EFI_NOT_FOUND for none.
EFI_STATUS DeleteMatchingMapOfHandle(const CHAR16 *Pattern, EFI_HANDLE Handle);

// ---- cd, attrib, vol ------------------------------------------------------------------------

// cd [path]: shows or changes the current directory of the current file system.
SHELL_STATUS EFIAPI CdCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// attrib [+a|-a] [+s|-s] [+h|-h] [+r|-r] [file...]: shows or changes file attributes.
SHELL_STATUS EFIAPI AttribCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// vol [fs] [-n label | -d]: shows a volume, or sets or clears its label.
SHELL_STATUS EFIAPI VolCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// ---- date, time, timezone -------------------------------------------------------------------

// date [mm/dd/[yy]yy] [-sfo], time [hh:mm[:ss]] [-tz zone] [-d daylight],
// timezone [-s [-]hh:mm | -l] [-f]: show and set the platform clock.
SHELL_STATUS EFIAPI DateCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI TimeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI TimeZoneCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// TRUE when Text (after one '-' with AllowNegative) starts with a digit, holds only digits and
// Separator, and has MinSeparators to MaxSeparators of them.
BOOLEAN CheckTimeDateText(const CHAR16 *Text, CHAR16 Separator, UINTN MinSeparators, UINTN MaxSeparators,
                          BOOLEAN AllowNegative);
// cp [-r] [-q] src [src...] [dst]: files and directory trees copied.
SHELL_STATUS EFIAPI CpCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// rm [-q] file/directory [...]: files and directory trees deleted.
SHELL_STATUS EFIAPI RmCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// mkdir dir [dir...]: directories made with their missing parents.
SHELL_STATUS EFIAPI MkDirCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// mv src [src...] [dst]: files and directories renamed or moved to another volume.
SHELL_STATUS EFIAPI MvCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// ---- set, load, reset, parse ---------------------------------------------------------------

// set [-v] [name [value]], set -d name: the shell's environment variables.
SHELL_STATUS EFIAPI SetCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// reset [-w|-s|-c [reason]] [-fwui]: ResetSystem; returns only when no reset took place.
SHELL_STATUS EFIAPI ResetCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// load [-nc] file [file...]: loads and starts driver images, then connects every controller.
SHELL_STATUS EFIAPI LoadCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Loads and starts the driver image in FileName, printing the outcome; an application or an
// image the security policy refuses is unloaded again.  With Connect every controller is
// connected after the start.
EFI_STATUS LoadDriverImage(const CHAR16 *FileName, BOOLEAN Connect);
// parse [file] table column [-i n] [-s n]: one column of a table of standard-format output.
SHELL_STATUS EFIAPI ParseCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Prints column ColumnIndex of the records of TableName (every one, or the TableInstance-th)
// in the CommandInstance-th command output read from Handle.
SHELL_STATUS ParseSfoFile(SHELL_FILE_HANDLE Handle, const CHAR16 *TableName, UINTN ColumnIndex, UINTN TableInstance,
                          UINTN CommandInstance, BOOLEAN FromStdIn);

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
