// GUID text in the registry form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" to an EFI_GUID.
#include "StringInternals.h"

// Reads Count hexadecimal characters at Text into Count / 2 bytes, first digit highest.
static BOOLEAN ParseHexBytes(const CHAR16 *Text, UINTN Count, UINT8 *Bytes) {
  return !RETURN_ERROR(HexStrToBytesSafe(Text, Count, Bytes, Count / 2));
}

RETURN_STATUS ParseGuidStrSafe(const CHAR16 *String, GUID *Guid) {
  ASSERT(((UINTN) String & 0x00000001) == 0);
  CHECK_OR_RETURN((String != NULL_POINTER), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((Guid != NULL_POINTER), RETURN_INVALID_PARAMETER);

  // The first three fields read most significant digit first; Data4 is a plain byte run.
  UINT8 Data1[4];
  UINT8 Data2[2];
  UINT8 Data3[2];
  UINT8 Data4[8];
  if (!ParseHexBytes(String, 8, Data1) || String[8] != u'-' ||
      !ParseHexBytes(String + 9, 4, Data2) || String[13] != u'-' ||
      !ParseHexBytes(String + 14, 4, Data3) || String[18] != u'-' ||
      !ParseHexBytes(String + 19, 4, Data4) || String[23] != u'-' ||
      !ParseHexBytes(String + 24, 12, Data4 + 2)) {
    return RETURN_UNSUPPORTED;
  }

  Guid->Data1 = ((UINT32)Data1[0] << 24) | ((UINT32)Data1[1] << 16) | ((UINT32)Data1[2] << 8) | Data1[3];
  Guid->Data2 = (UINT16)((Data2[0] << 8) | Data2[1]);
  Guid->Data3 = (UINT16)((Data3[0] << 8) | Data3[1]);
  for (UINTN Index = 0; Index < ARRAY_SIZE(Data4); Index++) {
    Guid->Data4[Index] = Data4[Index];
  }
  return RETURN_SUCCESS;
}
