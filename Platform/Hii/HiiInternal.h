// The records behind an HII handle, shared by the database and the string protocol.
#pragma once

#ifndef PLATFORM_INSIDE_HII
#error "HiiInternal.h is internal to Platform/Hii (its sources, Test/ and Fuzz/)"
#endif

#include <Uefi.h>
#include <Uefi/UefiHii.h>

#include <optional>
#include <string>
#include <vector>

#include "StringPackage.h"

struct HII_PACKAGE {
  UINT8 Type;
  std::vector<UINT8> Bytes;                   // the whole package, header included
  std::optional<HII_STRING_PACKAGE> Strings;  // decoded, for a string package
};

struct HII_PACKAGE_LIST {
  EFI_HII_HANDLE Handle;
  EFI_GUID Guid;
  EFI_HANDLE DriverHandle;
  std::vector<HII_PACKAGE> Packages;  // in registration order, without the end package
};

// The list behind Handle, or NULL for a handle that is not (or no longer) in the database.
HII_PACKAGE_LIST *HiiFindPackageList(EFI_HII_HANDLE Handle);

// Encodes a changed string package into its bytes again; false when it no longer fits.
bool HiiReencode(HII_PACKAGE *Package);

// TRUE when Other is the primary language of a string package's Language field (the code up
// to the first ';'), compared without regard to case as RFC 4646 compares tags.
bool HiiIsPrimaryLanguage(const std::string &Language, const CHAR8 *Other);
