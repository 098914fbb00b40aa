// The command-line processor: one line of text becomes work.  Comments are cut, the alias of
// the first word, environment variables and loop variables are expanded, pipes run stage by
// stage, and the first word is run as an internal command, a script or an application, or
// changes the current drive.  The prompt loop, the start-up, the script runner and the shell
// protocol's Execute all run their lines through RunCommandLine.
#pragma once

#include <Uefi.h>
#include <Protocol/Shell.h>

enum COMMAND_KIND : UINT32 {
  InternalCommand = 0,
  ScriptFile = 1,
  Application = 2,
  DriveChange = 3,
  UnknownCommand = 4,
};

// How many messages the command-line processor has printed (a count that only grows): a layer
// that sees it unchanged after a failure reports the failure itself.
UINTN CommandLineMessages();
// "Script Error Status: ... (line number N)" in a script, else "Command Error Status: ...";
// written without the pool when the string package's text cannot be had.
VOID ReportCommandLineFailure(EFI_STATUS Status);

// Runs one command line.  *ExitCode (when given) receives an internal command's result (0, or
// its SHELL_STATUS with the top bit set) or an application's low 32 bits; scripts and drive
// changes leave it.  An unknown command is reported and sets lasterror to 0xE, yet gives
// EFI_SUCCESS; a failing run is reported with the core strings and its status returned.
EFI_STATUS RunCommandLine(const CHAR16 *CommandLine, UINT64 *ExitCode);

// Replaces *Line (pool, owned) by its expansion: trimmed, the first word's alias, then in one
// pass over that text every defined %name%, every loop variable of the running script and the
// removal of undefined %name% references, "^%" read as "%"; an argument "-?" makes the line
// "help " and the line.  A value is never scanned again.  On failure *Line is freed and NULL.
EFI_STATUS ExpandCommandLine(CHAR16 **Line);
// The same; *FromAlias says whether the first word was an alias.
EFI_STATUS ExpandCommandLineFrom(CHAR16 **Line, BOOLEAN *FromAlias);

// How deep command lines may run inside one another (a script naming a script, an application
// calling Execute): a line deeper still is refused with EFI_OUT_OF_RESOURCES and reported.
// The refusal reports on the debug channel how much stack the levels took: about 20 KiB for
// the 32 on U-Boot (aarch64), which leaves most of the 128 KiB that UEFI gives an application
// to the innermost command.
inline constexpr UINTN kMaxCommandNesting = 32;

// Runs an expanded Line holding a pipe: the text before its first unquoted '|' writes into a
// memory file (8-bit for "|a", else UCS-2) that the text after it reads.  StageIn is what the
// left side reads and StageOut what the right side writes (the enclosing stage's files, or
// NULL for the command line's own streams); neither is closed here.
EFI_STATUS RunPipeline(const CHAR16 *Line, SHELL_FILE_HANDLE StageIn, SHELL_FILE_HANDLE StageOut);

// TRUE when Line holds a '|' that is neither escaped with '^' nor inside double quotes (an
// unterminated quote quotes nothing).
BOOLEAN HasUnquotedPipe(const CHAR16 *Line);

COMMAND_KIND ClassifyCommandName(const CHAR16 *Name);
// TRUE for for, endfor, if, else, endif and goto (any case).
BOOLEAN IsScriptControlCommand(const CHAR16 *Name);
BOOLEAN NamesEqualNoCase(const CHAR16 *First, const CHAR16 *Second);
// Sets the volatile variables debuglasterror and lasterror to "0x%Lx" of Code.
EFI_STATUS SetLastErrorVariables(UINT32 Code);
// The same for a 64-bit code (an exit code).
EFI_STATUS SetLastErrorText(UINT64 Code);

// The first character of Set in String, passing over every character that follows Escape;
// the terminator when there is none.
CHAR16 *FindFirstUnescapedChar(CHAR16 *String, const CHAR16 *Set, CHAR16 Escape);
// The first occurrence of Pattern in String not directly preceded by '^'; NULL when none (and
// for a NULL String).
CHAR16 *FindNextUnescaped(CHAR16 *String, const CHAR16 *Pattern);
// Removes leading and trailing blanks and tabs in place.
EFI_STATUS TrimBlanksAndTabs(CHAR16 *String);
