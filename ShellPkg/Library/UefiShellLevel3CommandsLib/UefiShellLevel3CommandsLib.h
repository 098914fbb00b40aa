// The level-3 command library: the general commands help, type, touch, ver, alias, cls,
// echo, pause and getmtc, with their messages and man pages in one string package.  The
// shell's constructor list registers the library through gLevel3CommandsLibrary; only the
// commands that are built are in its table.
#pragma once

#include <Uefi.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>

// The library's registered string package; NULL until the constructor list registered it.
extern EFI_HII_HANDLE gLevel3CommandsHiiHandle;
// The library as the constructor list registers it: its package, its commands at support
// level 3 with no profile, and its built-in aliases.
extern const SHELL_COMMAND_LIBRARY gLevel3CommandsLibrary;

// The man file of every level-3 command: "ShellCommands".
const CHAR16 *EFIAPI GetLevel3ManFileName();

// How every handler starts (StartShellCommandWithParams): an unknown flag is shown with the
// command's name; a start that cannot be made, another failure of the parser and a "-?" that
// reaches the handler are internal errors (SHELL_DEVICE_ERROR).
extern const SHELL_COMMAND_PROLOGUE gLevel3Prologue;
// One of the library's messages at the cursor.
template <typename... ARGUMENTS> VOID Level3Print(EFI_STRING_ID StringId, ARGUMENTS... Arguments) {
  PrintCommandString(gLevel3CommandsHiiHandle, StringId, Arguments...);
}

// What a file walk does with one opened file: SHELL_SUCCESS, or the failure it reported.
typedef SHELL_STATUS (*LEVEL3_FILE_VISIT)(EFI_SHELL_FILE_INFO *File, VOID *Context);
// Visits, in order and until a break is requested, every file that the positional arguments
// of Params name (wildcards allowed), opened with OpenMode.  An argument that matches nothing
// prints OpenFailure with Command and the argument and ends the walk; an entry that could not
// be opened prints string 11 with its name.  Both count as SHELL_NOT_FOUND, except a read-only
// entry refused for writing: string 11 with its full name, and the walk's status kept.  The
// result is the last failure met, SHELL_ABORTED when a break is pending.
SHELL_STATUS ForEachNamedFile(const CHAR16 *Command, const LIST_LINK *Params, UINT64 OpenMode,
                              EFI_STRING_ID OpenFailure, LEVEL3_FILE_VISIT Visit, VOID *Context);

// type [-a|-u] file [file...]: the files as 8-bit or UCS-2 text on standard output.
SHELL_STATUS EFIAPI TypeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// touch [-r] file [file ...]: the files' modification and last-access times set to the
// current time, with -r also everything below a directory.
SHELL_STATUS EFIAPI TouchCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Sets the file's modification and last-access times to Now and, with Recurse, those of
// everything below it when it is a directory, going on after a refused entry.  A read-only
// file is reported (string 11 with Name) and refused with EFI_ACCESS_DENIED, nothing below it
// changed; so is an entry below that cannot be opened.  A failed SetFileInfo is reported and
// returned; no file information gives EFI_DEVICE_ERROR, unreported.  The last failure.
EFI_STATUS TouchFileAndChildren(const CHAR16 *Name, SHELL_FILE_HANDLE Handle, BOOLEAN Recurse, const EFI_TIME &Now);

// ver [-s|-terse|-t] [-_pa]: the shell's version, its supplier and the firmware's.
SHELL_STATUS EFIAPI VerCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// alias [-d|-v] [alias-name] [command-name]: every alias, one, a new one, or one deleted.
SHELL_STATUS EFIAPI AliasCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// One line of the alias list: '*' for a volatile alias, the name in 10 columns, the command.
// SHELL_INVALID_PARAMETER, reported, when there is no such alias.
SHELL_STATUS PrintOneAlias(const CHAR16 *Alias);
// The shell protocol's SetAlias (an Alias of NULL deletes the alias named by Command), its
// refusal reported: SHELL_ACCESS_DENIED, SHELL_NOT_FOUND, else SHELL_DEVICE_ERROR.
SHELL_STATUS SetAliasWithMessages(const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Replace, BOOLEAN Volatile);

// cls [background [foreground]] | cls -sfo: clears the screen, in new colours, or reports them.
SHELL_STATUS EFIAPI ClsCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// pause [-q]: in a script, waits for a key; q (or a break) ends the script.
SHELL_STATUS EFIAPI PauseCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// getmtc: the next monotonic count in sixteen hexadecimal digits.
SHELL_STATUS EFIAPI GetMtcCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// echo [-on|-off] | echo [message]: switches the echo of script lines, tells it, or prints
// the message.
SHELL_STATUS EFIAPI EchoCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// help [cmd | pattern | special] [-usage] [-verbose] [-section names]: the command list, or
// the help of every command that matches.
SHELL_STATUS EFIAPI HelpCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Prints the help text of Name through the shell protocol's GetHelpText (Sections NULL: all):
// brief, as one line of the command list; else as it stands.  The lookup's failure as it
// is; EFI_NOT_FOUND for an empty text.
EFI_STATUS PrintCommandHelp(const CHAR16 *Name, const CHAR16 *Sections, BOOLEAN Brief);

// Adds Name to the sorted name list (names one after another with their terminators, in
// collation order, then a terminator; *Size its bytes), after any equal name.  A NULL or
// empty name changes nothing.  When the list cannot grow it is freed: *List NULL, *Size 0.
EFI_STATUS InsertSortedName(CHAR16 **List, UINTN *Size, const CHAR16 *Name);
