// The bounded walk of an SMBIOS structure table: a structure's extent and its strings, never
// read past the table's end.
#include <IndustryStandard/SmBios.h>

#include "SmbiosView.h"

UINTN SmbiosStructureSize(const UINT8 *Table, UINTN Length, UINTN Offset) {
  if (Offset > Length || Length - Offset < sizeof(SMBIOS_STRUCTURE)) {
    return 0;
  }
  const UINT8 FormattedLength = Table[Offset + 1];
  if (FormattedLength < sizeof(SMBIOS_STRUCTURE) || FormattedLength > Length - Offset) {
    return 0;
  }
  // The strings end at the first double NUL; with no strings the two NULs follow at once.
  for (UINTN At = Offset + FormattedLength; At + 1 < Length; At++) {
    if (Table[At] == 0 && Table[At + 1] == 0) {
      return At + 2 - Offset;
    }
  }
  return 0;
}

const CHAR8 *SmbiosStructureString(const UINT8 *Structure, UINTN Size, UINT8 Number) {
  if (Number == 0) {
    return nullptr;
  }
  UINTN At = Structure[1];
  // A structure without strings has its double NUL right after the formatted area.
  if (At + 1 < Size && Structure[At] == 0 && Structure[At + 1] == 0) {
    return nullptr;
  }
  for (UINT8 Index = 1; At < Size && Structure[At] != 0; Index++) {
    if (Index == Number) {
      return reinterpret_cast<const CHAR8 *>(Structure + At);
    }
    while (At < Size && Structure[At] != 0) {
      At++;
    }
    At++;
  }
  return nullptr;
}
