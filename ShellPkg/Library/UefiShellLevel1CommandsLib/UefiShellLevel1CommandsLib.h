// The level-1 command library: the commands that steer a running script (for, endfor, goto,
// if, else, endif, shift, exit, stall), with their messages and man pages in one string
// package.  The shell's constructor list registers the library through gLevel1CommandsLibrary.
#pragma once

#include <Uefi.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>

#include "ShellLibraryConstructors.h"

// The library's registered string package; NULL until the constructor list registered it.
extern EFI_HII_HANDLE gLevel1CommandsHiiHandle;
// The library as the constructor list registers it: its package and its commands at support
// level 1 with no profile; only exit changes lasterror.
extern const SHELL_COMMAND_LIBRARY gLevel1CommandsLibrary;

// The man file of every level-1 command: "ShellCommands".
const CHAR16 *EFIAPI GetLevel1ManFileName();

// exit [/b] [code]: ends the shell, or with /b in a script only that script, with code.
SHELL_STATUS EFIAPI ExitCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// ---- Shared by the commands ------------------------------------------------------------------

// ReinitShellLibrary (with Reinit) and the command collation; without them nothing can run.
bool OpenCommand(bool Reinit);
// TRUE while a script runs (the shell protocol's BatchIsActive).
bool InScript();
// Parses the running command's arguments against Flags (numbers are no flags).  An unknown
// flag prints string 3 with Name and gives SHELL_INVALID_PARAMETER; *Package is then NULL.
SHELL_STATUS ParseArguments(const CHAR16 *Name, const PARAM_TABLE_ENTRY *Flags, LIST_LINK **Package);
