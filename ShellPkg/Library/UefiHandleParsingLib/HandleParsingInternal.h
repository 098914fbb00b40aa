// What the files of the handle parsing library share among themselves.
#pragma once

#include <Library/HandleParsingLib.h>

// Frees the handle number list; the next lookup numbers the handles afresh.
VOID FreeHandleIndexList();

// The built-in name table and its number of rows (the terminating row not counted).
const GUID_NAME_RECORD *ProtocolNameTable();
UINTN ProtocolNameTableCount();
// Frees the registered names and removes the string package.
VOID FreeProtocolNames();
