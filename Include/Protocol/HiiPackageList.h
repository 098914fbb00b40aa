// The HII package list protocol (UEFI 2.10, 34.3.1.1): installed by the image loader on an
// image's handle when the image carries HII resources; the interface is the package list
// itself, which the image (or a reader such as the shell's help lookup) registers with the
// HII database.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiHii.h>

inline constexpr EFI_GUID gEfiHiiPackageListProtocolGuid = {
  0x6A1EE763, 0xD47A, 0x43B4, {0xAA, 0xBE, 0xEF, 0x1D, 0xE2, 0xAB, 0x56, 0xFC}};

typedef EFI_HII_PACKAGE_LIST_HEADER *EFI_HII_PACKAGE_LIST_PROTOCOL;
