// The shell image's constructor and destructor lists: the libraries the image is built from
// are started in a fixed order before the entry code runs and ended in reverse after it, and
// each command library that is built into the image registers its strings, its commands and
// its built-in aliases.  A command library that is not built in registers nothing, so the
// dispatcher reports its commands as unknown.
#pragma once

#include <Uefi.h>
#include <Library/ShellCommandLib.h>

// One command of a command library.
struct SHELL_COMMAND_ENTRY {
  const CHAR16 *Name;
  SHELL_RUN_COMMAND Handler;
  UINT32 MinimumLevel;          // the shell support level the command needs (0 to 3)
  BOOLEAN CanAffectLastError;   // its result goes to lasterror
  EFI_STRING_ID HelpStringId;   // its man page in the library's string package
};

// A built-in alias that a library adds after its commands.
struct SHELL_ALIAS_ENTRY {
  const CHAR16 *Command;
  const CHAR16 *Alias;
};

// A command library as the constructor list registers it.  The library defines its record;
// the constructor list names the records in registration order.
struct SHELL_COMMAND_LIBRARY {
  const EFI_GUID *PackageListGuid;        // its string package is registered under this GUID
  const UINT8 *Strings;                   // the string package (a generated <Prefix>Strings array)
  EFI_HII_HANDLE *HiiHandle;              // the library's handle global; NULL when not registered
  SHELL_GET_MAN_FILENAME GetManFileName;  // registered with every command of the library
  const CHAR16 *ProfileName;              // "" for none
  const SHELL_COMMAND_ENTRY *Commands;
  UINTN CommandCount;
  const SHELL_ALIAS_ENTRY *Aliases;
  UINTN AliasCount;
  // Runs before the string package is registered (the ACPI viewer fills its parser registry
  // here); an error registers nothing of the library.  NULL: nothing to prepare.
  EFI_STATUS (*Prepare)();
};

// Registers the library's string package, then each command in table order and then the
// aliases.  Registrations that fail (a duplicate name, an unsupported level) are left out, as
// the registry decides.  EFI_DEVICE_ERROR, with nothing registered and *HiiHandle NULL, when
// the package cannot be registered; Prepare's error likewise.
EFI_STATUS RegisterCommandLibrary(const SHELL_COMMAND_LIBRARY *Library, EFI_HANDLE ImageHandle);
// Removes the library's string package when it was registered; *HiiHandle becomes NULL.
VOID UnregisterCommandLibrary(const SHELL_COMMAND_LIBRARY *Library);

// Starts every library of the image and registers the command libraries built into it.  A
// failure is reported on the debug channel; none stops the image.
VOID LibraryConstructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Ends them in reverse order: the command libraries' string packages, the command registry,
// the handle-parsing library, the shell library's binding.
VOID LibraryDestructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// ---- The ACPI viewer's parser registry -------------------------------------------------------

// Parses one ACPI table of Length bytes; Trace prints its fields.
typedef VOID (*ACPI_TABLE_PARSE_FUNCTION)(BOOLEAN Trace, const UINT8 *Table, UINT32 Length, UINT8 Revision);

struct ACPI_TABLE_PARSER_ENTRY {
  UINT32 Signature;  // the table's four signature characters read as a little-endian number
  ACPI_TABLE_PARSE_FUNCTION Parser;
};

inline constexpr UINTN MAX_ACPI_TABLE_PARSERS = 16;
// A slot whose Signature is 0 is free.  Only the constructor list fills it; only the ACPI
// viewer reads it.
extern ACPI_TABLE_PARSER_ENTRY mAcpiTableParserRegistry[MAX_ACPI_TABLE_PARSERS];

// EFI_INVALID_PARAMETER for signature 0 or no parser, EFI_ALREADY_STARTED for a signature
// that has a parser, EFI_OUT_OF_RESOURCES when every slot is taken.
EFI_STATUS RegisterAcpiTableParser(UINT32 Signature, ACPI_TABLE_PARSE_FUNCTION Parser);
