// Console print, formatted strings of any length, whole-variable reads, configuration-table
// lookup and the names read out of firmware structures.
#pragma once

#include <Uefi.h>

// Formats into a line of at most 320 characters (longer output is cut) and writes it to the
// system table's ConOut.  The characters formatted; 0 when nothing was formatted or the
// console refused the text.
UINTN ConsolePrint(const CHAR16 *Format, ...);
// A new string: String (when not NULL) followed by the formatted text.  String is neither
// changed nor freed.  NULL when the allocation fails; the caller frees the result.
CHAR16 *CatPrintToNewString(const CHAR16 *String, const CHAR16 *Format, ...);

// Reads the whole variable into a new buffer (*Value, freed by the caller) and its size into
// *Size when asked for.  The buffer carries two zero bytes behind the data, not counted in
// *Size, so text variables can be read as terminated strings.  On failure *Value is NULL and
// *Size 0.
EFI_STATUS ReadVariableAllocated(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Value, UINTN *Size);

// The table of the first configuration-table entry with TableGuid; EFI_NOT_FOUND and a NULL
// *Table when there is none.
EFI_STATUS FindSystemConfigurationTable(const EFI_GUID *TableGuid, VOID **Table);

// The file-name GUID of a firmware-volume file media node, NULL for any other node.
const EFI_GUID *GetFvFileNodeGuid(const EFI_DEVICE_PATH_PROTOCOL *FvDevicePathNode);

// The debug file name recorded in the CodeView record (NB10, RSDS or MTOC) of a loaded PE32,
// PE32+ or TE image of ImageSize bytes at Pe32Data.  Every header, directory, record and the
// name itself must lie inside the image; otherwise, or without such a record, NULL.
const CHAR8 *PeCoffFindCodeViewName(const VOID *Pe32Data, UINTN ImageSize);
