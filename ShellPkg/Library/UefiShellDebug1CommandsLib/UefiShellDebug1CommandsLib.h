// The debug-1 command library: the diagnostic commands (so far comp, setsize and smbiosview),
// their messages and man pages in one string package.  Most commands start with the library's
// prologue (RunDebug1Command); every message comes from gDebug1CommandsHiiHandle and takes the
// command's name first.  The shell's constructor list registers the library through
// gDebug1CommandsLibrary.
#pragma once

#include <Uefi.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>

// The library's registered string package; NULL until the constructor list registered it.
extern EFI_HII_HANDLE gDebug1CommandsHiiHandle;
// The library as the constructor list registers it: its package and its commands at support
// level 0 in the profile "Debug1", and the alias table.
extern const SHELL_COMMAND_LIBRARY gDebug1CommandsLibrary;

// The man file of every debug-1 command: "Debug1Commands".
const CHAR16 *EFIAPI GetDebug1ManFileName();

SHELL_STATUS EFIAPI SetSizeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI CompCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
SHELL_STATUS EFIAPI SmbiosViewCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// String Id of the library's package, fetched once per command (a table dump prints the same
// few strings thousands of times); NULL when it cannot be fetched.  The command's end frees
// them.
const CHAR16 *Debug1String(EFI_STRING_ID Id);

// Prints string Id of the library's package at the cursor.
template <typename... ARGUMENTS> VOID Debug1Print(EFI_STRING_ID Id, ARGUMENTS... Arguments) {
  const CHAR16 *Format = Debug1String(Id);
  if (Format != nullptr) {
    (void)PrintFormatAt(-1, -1, Format, Arguments...);  // output errors are not the command's
  }
}

// How the library's commands start: an unknown flag is shown with the command's name (message
// 522), exhausted pool while parsing is SHELL_OUT_OF_RESOURCES with message 533.
extern const SHELL_COMMAND_PROLOGUE gDebug1Prologue;
// A whole command: RunShellCommand with the library's row (with Prologue the shell library is
// bound again and the collation chosen), the strings fetched during it forgotten after.
SHELL_STATUS RunDebug1Command(const CHAR16 *Command, const PARAM_TABLE_ENTRY *Flags, BOOLEAN Prologue,
                              SHELL_COMMAND_RUN Run);

// "NewFile<N>.<Extension>" for the first N from 0 that names no file in the current
// directory; a new text.  NULL when pool runs out or the existence check fails for any reason
// but "not found" (a device error would fail for every name alike).
CHAR16 *MakeUnusedDefaultFileName(const CHAR16 *Extension);

// Opens Name for reading and writing, or creates it when it does not exist and its folder
// does.  Unlike OpenFileWithAttributes, no folder is made on the way: a mistyped path is an
// error, not a tree of new folders.  EFI_NOT_FOUND when the folder is missing.
EFI_STATUS OpenDebug1FileForWriting(const CHAR16 *Name, SHELL_FILE_HANDLE *Handle);
