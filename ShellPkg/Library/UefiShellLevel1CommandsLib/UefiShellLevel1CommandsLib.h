// The level-1 command library: the commands that steer a running script (for, endfor, goto,
// if, else, endif, shift, exit, stall), with their messages and man pages in one string
// package.  The shell's constructor list registers the library through gLevel1CommandsLibrary.
#pragma once

#include <Uefi.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>

// The library's registered string package; NULL until the constructor list registered it.
extern EFI_HII_HANDLE gLevel1CommandsHiiHandle;
// The library as the constructor list registers it: its package and its commands at support
// level 1 with no profile; only exit changes lasterror.
extern const SHELL_COMMAND_LIBRARY gLevel1CommandsLibrary;

// The man file of every level-1 command: "ShellCommands".
const CHAR16 *EFIAPI GetLevel1ManFileName();

// The handlers, in registration order.  All but stall and exit work only in a script.
// stall time: waits time microseconds; Ctrl-C breaks the wait off.
SHELL_STATUS EFIAPI StallCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// for %v in items / for %v run (start end [step]): one pass of the loop, or its end.
SHELL_STATUS EFIAPI ForCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// goto label: the line ":label" becomes current (searched forward, then from the top).
SHELL_STATUS EFIAPI GotoCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// if [/i] [/s] condition then: a false condition moves past the block's else or endif.
SHELL_STATUS EFIAPI IfCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// shift: %0 takes %1, %1 takes %2, and so on.
SHELL_STATUS EFIAPI ShiftCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// exit [/b] [code]: ends the shell, or with /b in a script only that script, with code.
SHELL_STATUS EFIAPI ExitCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// else: reached after the true branch ran; moves to the block's endif.
SHELL_STATUS EFIAPI ElseCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// endif: checks that an if opens the block; moves nothing.
SHELL_STATUS EFIAPI EndIfCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// endfor: the matching for line becomes current for the loop's next pass.
SHELL_STATUS EFIAPI EndForCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// ---- Shared by the commands ------------------------------------------------------------------

// How every handler starts (StartShellCommand; every command compares names, so each chooses
// the collation): an unknown flag is shown with the command's name, any other failure of the
// parser is SHELL_OUT_OF_RESOURCES.
extern const SHELL_COMMAND_PROLOGUE gLevel1Prologue;
// One of the library's messages at the cursor.
template <typename... ARGUMENTS> VOID Level1Print(EFI_STRING_ID StringId, ARGUMENTS... Arguments) {
  PrintCommandString(gLevel1CommandsHiiHandle, StringId, Arguments...);
}
// TRUE while a script runs (the shell protocol's BatchIsActive).
bool InScript();
// In a script; otherwise prints string 2 with Name.
bool RequireScript(const CHAR16 *Name);

// ---- Blocks ----------------------------------------------------------------------------------

// A search from the running script's current line for the line that closes (or, backwards,
// opens) its block.  Opening words met on the way deepen the block, closing words end one
// level; the match is the line that brings the depth to 0 (and, with a label, is the label).
struct TAG_SEARCH {
  bool Forward = false;              // towards the end of the script; else towards its start
  const CHAR16 *Closing = nullptr;   // the word that ends a level
  const CHAR16 *Opening = nullptr;   // the word that begins one
  const CHAR16 *Label = nullptr;     // ":label", or NULL; the depth then starts at 0, else at 1
  bool MovePast = false;             // the line after the match becomes current, else the match
  bool FindOnly = false;             // the current line stays
  bool WrapAround = false;           // no match: search again from the top up to the current line
};

// Whether Line matches, with *Depth the block depth so far; moves as the search says.
bool TestLineForTag(const TAG_SEARCH &Search, SCRIPT_FILE_RECORD *Script, SCRIPT_LINE_RECORD *Line, UINTN *Depth);
// Whether a matching line was found (FALSE for no script or no current line).  A move past
// the last line leaves no current line: the script has nothing more to run.
bool MoveToMatchingTag(const TAG_SEARCH &Search, SCRIPT_FILE_RECORD *Script);
// For a false if: the line after the block's else or endif becomes current, nested if blocks
// passed over.  FALSE when there is none.
bool SkipToElseOrEndIf(SCRIPT_FILE_RECORD *Script);
// The running script's current line number; 0 without one.
UINTN CurrentLineNumber();
// String 12: no matching Wanted for Statement, with the current line number.
VOID PrintNoMatch(const CHAR16 *Wanted, const CHAR16 *Statement);

// ---- Loop variables (ALIAS_RECORDs: Alias the name as written, CommandString the text it
// stands for on a command line) ---------------------------------------------------------------

// The variable Name (case-sensitive) or NULL.
ALIAS_RECORD *FindLoopVariable(const CHAR16 *Name, LIST_LINK *List);
// Sets Name to a copy of Value, adding it at the end of List when new.
EFI_STATUS SetLoopVariable(const CHAR16 *Name, const CHAR16 *Value, LIST_LINK *List);
// Removes Name; FALSE when it is not there.
BOOLEAN RemoveLoopVariable(const CHAR16 *Name, LIST_LINK *List);
