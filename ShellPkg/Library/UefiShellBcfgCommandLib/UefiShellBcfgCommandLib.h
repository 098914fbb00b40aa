// The bcfg command library: bcfg, which shows and edits the firmware's load options (Boot####
// with BootOrder, Driver#### with DriverOrder) and creates hot keys (Key####), with its
// messages and man page in one string package.  The shell's constructor list registers it
// through gBcfgCommandLibrary.
#pragma once

#include <Uefi.h>
#include <Library/ShellCommandLib.h>

// The library's registered string package; NULL until the constructor list registered it.
extern EFI_HII_HANDLE gBcfgCommandHiiHandle;
// The library as the constructor list registers it: its package and bcfg at level 0 under
// the profile "Debug1".
extern const SHELL_COMMAND_LIBRARY gBcfgCommandLibrary;

// The man file of bcfg: "ShellCommands".
const CHAR16 *EFIAPI GetBcfgManFileName();

// bcfg driver|boot [dump [-v]] [add|addp|addh|rm|mv|mod|modf|modp|modh ...] [-opt ...]
SHELL_STATUS EFIAPI BcfgCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
