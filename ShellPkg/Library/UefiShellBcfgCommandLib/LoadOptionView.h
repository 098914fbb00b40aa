// A load option (EFI_LOAD_OPTION) as it lies in its variable, checked before any length in it
// is used: the variable is written by operating systems too.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>

// A load option checked inside its variable: every pointer points into the variable's bytes.
struct LOAD_OPTION_VIEW {
  UINT32 Attributes;
  UINT16 FilePathListLength;
  const CHAR16 *Description;  // terminated inside the variable
  UINTN DescriptionSize;      // bytes, terminator included
  const EFI_DEVICE_PATH_PROTOCOL *FilePath;  // well formed within FilePathListLength
  const UINT8 *OptionalData;
  UINTN OptionalDataSize;
};

// Attributes, FilePathListLength.
inline constexpr UINTN mLoadOptionHeaderSize = sizeof(UINT32) + sizeof(UINT16);

// Checks the bytes of a load option as firmware must before it trusts any length in them:
// more than the header, a description terminated inside the variable, a file-path list that
// is not empty and fits behind it, and a first device path well formed within that list.
// FALSE for any fault; *View then is not to be used.
BOOLEAN ParseLoadOption(const UINT8 *Data, UINTN Size, LOAD_OPTION_VIEW *View);
