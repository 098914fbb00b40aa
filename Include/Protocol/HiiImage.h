// The HII image protocol (UEFI 2.10, 34.4).  Only its GUID is needed so far (the HII services
// look it up and may find none); the members come with the platform that provides it.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiHiiImageProtocolGuid = {
  0x31A6406A, 0x6BDF, 0x4E46, {0xB2, 0xA2, 0xEB, 0xAA, 0x89, 0xC4, 0x09, 0x20}};

struct EFI_HII_IMAGE_PROTOCOL;
