// The shell's command library: the registry of commands and built-in aliases with the profiles
// they belong to, the stack of running scripts, the pending exit request, the paths that open
// file handles came from, and the collation by which every command and alias name is compared.
// The shell's constructor list fills the registries before the shell's entry code runs; the
// dispatcher, the script runner, the shell protocol and the commands read them.
#pragma once

#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/ShellLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellDynamicCommand.h>
#include <Protocol/UnicodeCollation.h>
#include <Uefi/UefiHii.h>

// ---- Records -------------------------------------------------------------------------------

// A command handler; the dispatcher calls it with a NULL image handle.
typedef SHELL_STATUS(EFIAPI *SHELL_RUN_COMMAND)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// The name of the man file that holds a command's help ("ShellCommands", "Driver1Commands", ...).
typedef const CHAR16 *(EFIAPI *SHELL_GET_MAN_FILENAME)();

// Ends the calling function (a handler or one of its steps) with a SHELL_STATUS other than
// SHELL_SUCCESS.
#define RETURN_IF_SHELL_FAILED(Expression)               \
  do {                                                   \
    const SHELL_STATUS ShellFailedStatus = (Expression); \
    if (ShellFailedStatus != SHELL_SUCCESS) {            \
      return ShellFailedStatus;                          \
    }                                                    \
  } while (FALSE)

// One registered command, on the registry's list in ascending collation order of the names.
struct SHELL_COMMAND_RECORD {
  LIST_LINK Link;
  CHAR16 *CommandString;                  // the command name (owned copy)
  SHELL_GET_MAN_FILENAME GetManFileName;  // where its help lives
  SHELL_RUN_COMMAND CommandHandler;
  BOOLEAN CanAffectLastError;             // the handler's result goes to lasterror
  EFI_HII_HANDLE HiiHandle;               // the command library's string package
  EFI_STRING_ID HelpStringId;             // the command's man page in that package
};

// A built-in alias (on the registry's alias list, in ascending collation order of Alias), and
// a script's loop variable (Alias the variable as written, such as %a; CommandString its value).
struct ALIAS_RECORD {
  LIST_LINK Link;
  CHAR16 *CommandString;  // owned copy: the command line the alias stands for
  CHAR16 *Alias;          // owned copy
};

// One line of a running script that is neither empty nor a comment.
struct SCRIPT_LINE_RECORD {
  LIST_LINK Link;
  UINTN LineNumber;    // 1-based line in the file (empty and comment lines counted)
  CHAR16 *CommandLine; // owned
  VOID *Data;          // state of a script-control command on this line: one pool block, owned; NULL until set
  BOOLEAN Restart;     // set when the script runner moved on to this line by itself; read and cleared by for
};

// One running script, built by the script runner.
struct SCRIPT_FILE_RECORD {
  CHAR16 *ScriptName;                  // path of the script file (owned)
  CHAR16 **Argv;                       // owned array of Argc slots; %0 to %9 in the first ten, owned
  UINTN Argc;
  LIST_LINK CommandList;               // SCRIPT_LINE_RECORD, in file order
  SCRIPT_LINE_RECORD *CurrentCommand;  // the line now running
  LIST_LINK LoopVariables;             // ALIAS_RECORD, the for-loop variables
};

// ---- Command libraries ---------------------------------------------------------------------

// One command of a command library.
struct SHELL_COMMAND_ENTRY {
  const CHAR16 *Name;
  SHELL_RUN_COMMAND Handler;
  UINT32 MinimumLevel;          // the shell support level the command needs (0 to 3)
  BOOLEAN CanAffectLastError;  // its result goes to lasterror
  EFI_STRING_ID HelpStringId;  // its man page in the library's string package
};

// A built-in alias that a library adds after its commands.
struct SHELL_ALIAS_ENTRY {
  const CHAR16 *Command;
  const CHAR16 *Alias;
};

// A command library as the shell's constructor list registers it.  The library defines its
// record; the constructor list names the records in registration order.
struct SHELL_COMMAND_LIBRARY {
  const EFI_GUID *PackageListGuid;        // its string package is registered under this GUID
  const UINT8 *Strings;                   // the string package (a generated <Prefix>Strings array)
  EFI_HII_HANDLE *HiiHandle;              // the library's handle global; NULL when not registered
  SHELL_GET_MAN_FILENAME GetManFileName;  // registered with every command of the library
  const CHAR16 *ProfileName;              // "" for none
  const SHELL_COMMAND_ENTRY *Commands;
  UINTN CommandCount;
  const SHELL_ALIAS_ENTRY *Aliases = nullptr;
  UINTN AliasCount = 0;
  // Runs before the string package is registered (the ACPI viewer fills its parser registry
  // here); an error registers nothing of the library.  NULL: nothing to prepare.
  EFI_STATUS (*Prepare)() = nullptr;
};

// Registers the library's string package, then each command in table order and then the
// aliases.  Registrations that fail (a duplicate name, an unsupported level) are left out, as
// the registry decides.  EFI_DEVICE_ERROR, with nothing registered and *HiiHandle NULL, when
// the package cannot be registered; Prepare's error likewise.
EFI_STATUS RegisterCommandLibrary(const SHELL_COMMAND_LIBRARY *Library, EFI_HANDLE ImageHandle);
// Removes the library's string package when it was registered; *HiiHandle becomes NULL.
VOID UnregisterCommandLibrary(const SHELL_COMMAND_LIBRARY *Library);

// ---- A handler's opening -------------------------------------------------------------------

// How the handlers of one command library start: one row per library.
struct SHELL_COMMAND_PROLOGUE {
  EFI_HII_HANDLE *HiiHandle;           // the library's string package
  EFI_STRING_ID ProblemStringId;       // shown for an unknown flag: the command's name, the flag
  SHELL_STATUS OtherParseFailure;      // any other failure of the parser (exhausted pool) ...
  EFI_STRING_ID OtherParseFailureStringId = 0;  // ... shown with the command's name and the status; 0: not shown
  // A start that cannot be made and a "-?" that reaches the handler (the dispatcher turns it
  // into help before) are internal errors, reported on the debug channel as an assertion; such
  // a "-?" is refused with SHELL_DEVICE_ERROR.
  BOOLEAN StrictStart = FALSE;
};

// What one command asks of the opening (Options, a sum of these).
inline constexpr UINT32 kStartChoosesCollation = 1;  // the command compares names: the collation is chosen
inline constexpr UINT32 kStartKeepsBinding = 2;      // the shell library is not bound again (the handler did)
inline constexpr UINT32 kStartTakesNumbers = 4;      // a word such as -5 is a positional argument
inline constexpr UINT32 kStartTakesHelpFlag = 8;     // with StrictStart, a "-?" is the command's own flag

// The opening without arguments: the shell library bound again (unless kStartKeepsBinding)
// and the collation chosen (kStartChoosesCollation).  SHELL_DEVICE_ERROR when either cannot be.
SHELL_STATUS StartShellCommand(const SHELL_COMMAND_PROLOGUE &Library, UINT32 Options);
// StartShellCommand, then the running command's arguments parsed against Flags into
// *Package, which the caller frees with FreeParamList (also on failure; NULL then).  An
// unknown flag is shown with the library's message: SHELL_INVALID_PARAMETER.
SHELL_STATUS StartShellCommandWithParams(const SHELL_COMMAND_PROLOGUE &Library, const CHAR16 *Command,
                                         const PARAM_TABLE_ENTRY *Flags, UINT32 Options, LIST_LINK **Package);
// A whole handler: StartShellCommandWithParams, then Run with the parsed arguments, which are
// freed after.
typedef SHELL_STATUS (*SHELL_COMMAND_RUN)(LIST_LINK *Package);
SHELL_STATUS RunShellCommand(const SHELL_COMMAND_PROLOGUE &Library, const CHAR16 *Command,
                             const PARAM_TABLE_ENTRY *Flags, UINT32 Options, SHELL_COMMAND_RUN Run);

// One of a command library's messages at the cursor; output errors are not the command's.
template <typename... ARGUMENTS>
VOID PrintCommandString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, ARGUMENTS... Arguments) {
  (void)PrintHiiStringAt(-1, -1, nullptr, StringId, HiiHandle, Arguments...);
}

// ---- Start and end -------------------------------------------------------------------------

// TRUE while the script runner shows each script line before running it.
extern BOOLEAN gEchoOn;

// Empties every list, sets gEchoOn, clears the exit request and the profile list, then
// chooses the collation (SelectCollationForPlatformLang; a failure is asserted as
// EFI_DEVICE_ERROR, since no name could be compared without one).
EFI_STATUS EFIAPI ShellCommandLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Frees every command, alias, script and open-file record and the profile list, and forgets
// the collation.
EFI_STATUS EFIAPI ShellCommandLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// ---- Collation -----------------------------------------------------------------------------

// Chooses, once, the Unicode Collation 2 instance whose languages hold PlatformLang; when
// PlatformLang is missing or no instance supports it (the variable is anyone's to write), the
// first instance in handle order.  EFI_SUCCESS once an instance is chosen; EFI_UNSUPPORTED
// when the platform has none.  The choice lasts for the whole run.
EFI_STATUS SelectCollationForPlatformLang();
// The chosen instance; NULL before a successful SelectCollationForPlatformLang.
EFI_UNICODE_COLLATION_PROTOCOL *GetCommandCollation();

// ---- Commands, profiles and aliases --------------------------------------------------------

// Registers a command.  EFI_UNSUPPORTED for a support level above 3, EFI_ALREADY_STARTED for
// a name that is known (also as a dynamic command), EFI_NOT_READY without a collation,
// EFI_OUT_OF_RESOURCES.  A non-empty ProfileName joins the profile list once.
EFI_STATUS RegisterShellCommand(const CHAR16 *CommandString, SHELL_RUN_COMMAND CommandHandler,
                                SHELL_GET_MAN_FILENAME GetManFileName, UINT32 ShellMinSupportLevel,
                                const CHAR16 *ProfileName, BOOLEAN CanAffectLastError, EFI_HII_HANDLE HiiHandle,
                                EFI_STRING_ID HelpStringId);
// The record registered under Name (compared by the collation), or NULL.
const SHELL_COMMAND_RECORD *FindRegisteredCommand(const CHAR16 *Name);
// The list head of the SHELL_COMMAND_RECORDs, in collation order.
const LIST_LINK *GetRegisteredCommands();
// TRUE for a registered or a dynamic command.
BOOLEAN IsCommandKnown(const CHAR16 *Name);
// The first dynamic shell command of that name in handle order, or NULL.
EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *FindDynamicCommand(const CHAR16 *Name);
// ";" followed by every profile name given at registration and a ";" after each (the shell's
// "profiles" variable); NULL while no command named one.
const CHAR16 *GetProfileList();

// Adds a built-in alias (duplicates are not checked).  EFI_NOT_READY without a collation,
// EFI_OUT_OF_RESOURCES with nothing added.
EFI_STATUS AddBuiltInAlias(const CHAR16 *Command, const CHAR16 *Alias);
// TRUE when Name is a built-in alias or a command one stands for: such names are protected
// from being changed or deleted as aliases.
BOOLEAN IsAliasDefined(const CHAR16 *Name);
// The list head of the built-in ALIAS_RECORDs, in collation order of Alias.
const LIST_LINK *GetBuiltInAliases();

// ---- Scripts -------------------------------------------------------------------------------

// The running script (the innermost one), NULL when none runs.
SCRIPT_FILE_RECORD *GetRunningScript();
// With a record: it becomes the running script (NULL when that cannot be recorded; the
// record stays the caller's).  With NULL: the running script is taken off and freed.  Either
// way the running script afterwards.
SCRIPT_FILE_RECORD *PushOrPopScript(SCRIPT_FILE_RECORD *Script);
// Frees the record with its arguments, lines and loop variables; NULL does nothing.
VOID FreeScriptRecord(SCRIPT_FILE_RECORD *Script);

// ---- Exit request --------------------------------------------------------------------------

// Asks the shell (or, with ScriptOnly, the running script) to end with ExitCode.  A request
// never cancels or weakens one that is pending, so an exit code is never lost: a later
// request only turns a pending script-only exit into a full one, with its own code.
VOID RequestShellExit(BOOLEAN ScriptOnly, UINT64 ExitCode);
// TRUE when an exit is pending and it ends only the running script.
BOOLEAN ShellCommandGetScriptExit();
BOOLEAN IsShellExitPending();
UINT64 GetShellExitCode();
// Forgets the pending exit: the script runner calls it once it has ended the script that a
// script-only exit was meant for.
VOID ClearShellExitRequest();

// ---- Open files ----------------------------------------------------------------------------

// Remembers the path a file handle was opened by (newest first).  The handle; NULL when the
// record cannot be made.  A NULL path records nothing.
SHELL_FILE_HANDLE RecordOpenFilePath(SHELL_FILE_HANDLE Handle, const CHAR16 *Path);
// The path recorded for the handle, or NULL.
const CHAR16 *GetOpenFilePath(SHELL_FILE_HANDLE Handle);
// Forgets the newest record of the handle; FALSE when there is none.
BOOLEAN ForgetOpenFile(SHELL_FILE_HANDLE Handle);
// TRUE when the handle's position is at its size.  Also TRUE when the position or the size
// cannot be read (a variable file answers EFI_UNSUPPORTED): a reader looping until the end
// must stop.  The position is left as it was.
BOOLEAN IsFileAtEnd(SHELL_FILE_HANDLE Handle);

// ---- Mappings ------------------------------------------------------------------------------

// One mapping on gMapList, in the order mappings were added.
struct MAP_LIST_RECORD {
  LIST_LINK Link;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;  // owned copy: the mapped device
  CHAR16 *MapName;                       // owned copy, with its colon ("FS0:")
  // Owned: the directory below the root, starting with '\' and without a trailing one; the
  // root itself is "" or NULL.
  CHAR16 *CurrentDirectoryPath;
  UINT64 Flags;
  CHAR16 *DevicePathText;                // owned: the text of DevicePath once asked for, or NULL
};

extern LIST_LINK gMapList;
// The mapping of the current drive, or NULL.
extern MAP_LIST_RECORD *gCurrentMapping;

// Appends a mapping of Name to a copy of DevicePath.  With AddToPath the mapping's tool, boot
// and root directories are appended to the "path" variable too; a failure there is returned
// and the mapping kept.  EFI_OUT_OF_RESOURCES with nothing added.
EFI_STATUS AddMapping(const CHAR16 *Name, const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN AddToPath);
// The first mapping whose name equals Name by the collation, or NULL.
MAP_LIST_RECORD *FindMapEntryByName(const CHAR16 *Name);
// Unlinks the record and frees it with its texts and path; gCurrentMapping forgets it.
VOID DeleteMapRecord(MAP_LIST_RECORD *Record);
// Deletes every mapping.
VOID FreeMapList();

// The kinds of default names: "FS%d:" for file systems, "BLK%d:" for block devices.
enum MAPPING_TYPE { MappingTypeFileSystem, MappingTypeBlockIo, MappingTypeMax };

// The next default name of Type (the first is "FS0:" or "BLK0:"), in new pool; NULL when the
// pool is exhausted.
CHAR16 *MakeDefaultMapName(MAPPING_TYPE Type);
// Maps every file system ("FS%d:" and its consistent name, each added to "path") and every
// block device ("BLK%d:"), both in the order of their device paths' texts, after deleting every
// mapping; the current mapping and its directory come back from cwd.  EFI_NOT_FOUND when there
// is no device at all, EFI_UNSUPPORTED for a cwd without a colon (the block devices are then
// left unmapped); a "path" that cannot take a mapping is reported on the debug channel and
// the mapping kept.
EFI_STATUS BuildInitialMappings();
// The sorted, NULL-terminated table of the distinct hardware parts of every device with block
// I/O or a file system, in new pool; free it with FreeConsistentMapTable.
EFI_STATUS BuildConsistentMapTable(EFI_DEVICE_PATH_PROTOCOL ***Table);
EFI_STATUS FreeConsistentMapTable(EFI_DEVICE_PATH_PROTOCOL **Table);
// The consistent name of DevicePath ("HD0a65535a1:"): the medium, the position of its hardware
// part in Table and the serial pieces of its nodes.  NULL when its hardware part is not in the
// table, a node cannot be read (a USB node without USB I/O) or the pool is exhausted.
CHAR16 *MakeConsistentMapName(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_DEVICE_PATH_PROTOCOL **Table);
// The hardware and ACPI controller nodes of DevicePath (not serial, parallel, keyboard or
// floppy controllers), each after as many end-of-instance nodes as other nodes came before it.
EFI_DEVICE_PATH_PROTOCOL *GetHardwarePart(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
