// The SMBIOS viewer's walk and interpretation, shared by the command and its tests.  A table
// is outside input: every walk, lookup and string stays inside the bytes the entry point
// gives the table, and a structure that does not fit in them ends the walk.
#pragma once

#include <Uefi.h>

// The version of the table being interpreted, as the entry point gives it; fields that later
// versions added are shown only from theirs on.
struct SMBIOS_VERSION {
  UINT8 Major;
  UINT8 Minor;
};

// TRUE when Version is Major.Minor or later.
inline BOOLEAN SmbiosVersionAtLeast(SMBIOS_VERSION Version, UINT8 Major, UINT8 Minor) {
  return Version.Major > Major || (Version.Major == Major && Version.Minor >= Minor);
}

// The full size of the structure at Offset of a table of Length bytes: its formatted area,
// its strings and their closing double NUL.  0 when it does not fit: fewer than 4 bytes left,
// a Length byte below 4 or past the table's end, or no double NUL before the table's end.
UINTN SmbiosStructureSize(const UINT8 *Table, UINTN Length, UINTN Offset);

// String Number (from 1) of a structure of Size bytes (as SmbiosStructureSize gave it); NULL
// for 0 or a number beyond its last string.  The string ends inside the structure.
const CHAR8 *SmbiosStructureString(const UINT8 *Structure, UINTN Size, UINT8 Number);

// Prints a structure of Size bytes field by field, reading nothing outside it: each field is
// shown only when it lies inside the formatted area and the version has it.  Type 15's event
// log is read only where the memory map has memory for all of it.
VOID PrintSmbiosStructure(const UINT8 *Structure, UINTN Size, SMBIOS_VERSION Version);
