// The shell parameters protocol's contents for each command: the argument vector split from
// the command line, and the standard streams with their redirection to files, variables and
// pipes, in the shell-parameters record and in the system table's consoles.
#pragma once

#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Protocol/ShellParameters.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>

// One running pipe stage, on ShellInfoObject.SplitList with the innermost stage first.
struct SPLIT_LIST {
  LIST_LINK Link;
  SHELL_FILE_HANDLE SplitStdOut;  // the memory file the stage writes into, or NULL
  SHELL_FILE_HANDLE SplitStdIn;   // the memory file the stage reads, or NULL
};

// What SetUpRedirection replaced, for RestoreRedirection to put back.
struct SYSTEM_TABLE_INFO {
  SHELL_FILE_HANDLE StdIn;
  SHELL_FILE_HANDLE StdOut;
  SHELL_FILE_HANDLE StdErr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConInHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE ConOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ErrOut;
  EFI_HANDLE ErrOutHandle;
};

// Copies the argument at *Walker into Parameter (Length bytes) and leaves *Walker on the blank
// behind it.  Blanks separate arguments except inside double quotes or after '^'; the copy loses
// its carets (one escaped character each) and, with StripQuotation, its double quotes.
// EFI_INVALID_PARAMETER (and *Walker NULL) when no argument is left; EFI_NOT_FOUND (and *Walker
// NULL) for an unbalanced double quote.
EFI_STATUS NextArgument(CHAR16 **Walker, CHAR16 *Parameter, UINTN Length, BOOLEAN StripQuotation);

// A new vector of the line's arguments (each a pool string); *Argv NULL and *Argc 0 for an empty
// line.  EFI_INVALID_PARAMETER for an unbalanced double quote, EFI_OUT_OF_RESOURCES.
EFI_STATUS SplitCommandLine(const CHAR16 *CommandLine, BOOLEAN StripQuotation, CHAR16 ***Argv, UINTN *Argc);

// Frees the record's vector and puts *OldArgv / *OldArgc back (then cleared).
VOID RestoreArgv(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, CHAR16 ***OldArgv, UINTN *OldArgc);

// Opens the redirections of CommandLine, makes them the record's streams and the system table's
// consoles, and cuts CommandLine before its first redirection.  On failure (reported on the
// console: "Redundant redirection specified." for an operator given twice, else "Unable to
// redirect file.") everything is as it was and the command must not run.
EFI_STATUS SetUpRedirection(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, CHAR16 *CommandLine,
                            SYSTEM_TABLE_INFO *SystemTableInfo);
// Closes what SetUpRedirection opened (a running pipe's memory files excepted) and puts the
// saved streams and consoles back.
EFI_STATUS RestoreRedirection(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters,
                              const SYSTEM_TABLE_INFO *SystemTableInfo);

// EFI_SUCCESS when the file begins with 0xFEFF, EFI_BUFFER_TOO_SMALL when not, else the open's
// failure.
EFI_STATUS FileHasUnicodeTag(const CHAR16 *FileName);
// Writes the mark 0xFEFF.
EFI_STATUS WriteUnicodeTag(SHELL_FILE_HANDLE Handle);
// Recomputes a table header's CRC32 (after the system table's consoles changed).
VOID UpdateTableCrc(EFI_TABLE_HEADER *Header);
