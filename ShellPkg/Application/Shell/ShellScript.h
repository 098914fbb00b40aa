// The script runner: a ".nsh" file read into a script record, pushed as the running script,
// and run line by line through the command-line processor with %0 to %9 replaced.
#pragma once

#include <Uefi.h>
#include <Protocol/ShellParameters.h>

// A line is handled in at most this many characters, its terminator included.
inline constexpr UINTN kScriptLineLimit = 8000;

// Runs the script at ScriptPath; ArgumentText is the command line that named it (its first
// argument is %0).  Parameters is the shell's own record, whose argument vector holds the
// script's arguments while it runs.  The failure of opening or setting up the script, or
// EFI_ABORTED when an exit is already pending; else EFI_SUCCESS whatever its lines did.  A
// line that cannot be handled in kScriptLineLimit characters is refused, reported with its
// line number, and ends the script.  *LineStatus (when given) receives the error of the line
// that ended the script, or EFI_SUCCESS.
EFI_STATUS RunScriptFromFile(const CHAR16 *ScriptPath, const CHAR16 *ArgumentText,
                             EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, EFI_STATUS *LineStatus = nullptr);
