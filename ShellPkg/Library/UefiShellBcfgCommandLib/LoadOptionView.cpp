// The checks of a load option inside its variable.
#include "LoadOptionView.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>

BOOLEAN ParseLoadOption(const UINT8 *Data, UINTN Size, LOAD_OPTION_VIEW *View) {
  if (Data == nullptr || Size <= mLoadOptionHeaderSize) {
    return FALSE;
  }
  CopyMem(&View->Attributes, Data, sizeof(View->Attributes));
  CopyMem(&View->FilePathListLength, Data + sizeof(View->Attributes), sizeof(View->FilePathListLength));
  if (View->FilePathListLength == 0) {
    return FALSE;
  }
  // The description's terminator must lie inside the variable.
  const UINT8 *Description = Data + mLoadOptionHeaderSize;
  const UINTN Characters = (Size - mLoadOptionHeaderSize) / sizeof(CHAR16);
  UINTN Length = 0;
  while (Length < Characters && (Description[2 * Length] | Description[2 * Length + 1]) != 0) {
    Length++;
  }
  if (Length == Characters) {
    return FALSE;
  }
  View->Description = reinterpret_cast<const CHAR16 *>(Description);
  View->DescriptionSize = (Length + 1) * sizeof(CHAR16);
  const UINTN PathOffset = mLoadOptionHeaderSize + View->DescriptionSize;
  if (View->FilePathListLength > Size - PathOffset) {
    return FALSE;
  }
  View->FilePath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Data + PathOffset);
  // Every node at least a header long and the path ended within its list: a zero-length node
  // would hold a walk in place, a long one lead it out of the variable.
  if (!DevicePathIsWellFormed(View->FilePath, View->FilePathListLength)) {
    return FALSE;
  }
  View->OptionalData = Data + PathOffset + View->FilePathListLength;
  View->OptionalDataSize = Size - PathOffset - View->FilePathListLength;
  return TRUE;
}
