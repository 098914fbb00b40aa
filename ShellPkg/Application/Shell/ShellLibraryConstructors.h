// The shell image's constructor and destructor lists: the libraries the image is built from
// are started in a fixed order before the entry code runs and ended in reverse after it, and
// each command library that is built into the image registers its strings, its commands and
// its built-in aliases (RegisterCommandLibrary).  A command library that is not built in
// registers nothing, so the dispatcher reports its commands as unknown.
#pragma once

#include <Uefi.h>
#include <Library/ShellCommandLib.h>

// Starts every library of the image and registers the command libraries built into it.  A
// library that cannot be registered is reported on the debug channel; the command framework's
// failure (a shortage, or no collation) is returned, and the shell does not start.
EFI_STATUS LibraryConstructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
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
