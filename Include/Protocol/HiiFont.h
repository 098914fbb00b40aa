// The HII font protocol (UEFI 2.10, 34.1).  Only its GUID is needed so far (the HII services
// look it up and may find none); the members come with the platform that provides it.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiHiiFontProtocolGuid = {
  0xE9CA4775, 0x8657, 0x47FC, {0x97, 0xE7, 0x7E, 0xD6, 0x5A, 0x08, 0x43, 0x24}};

struct EFI_HII_FONT_PROTOCOL;
