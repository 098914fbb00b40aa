// The volume label record of the file protocol's GetInfo and SetInfo (UEFI 2.10, 13.5.18).
#pragma once

#include <Uefi.h>

#define EFI_FILE_SYSTEM_VOLUME_LABEL_ID \
  {0xDB47D7D3, 0xFE81, 0x11D3, {0x9A, 0x35, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}
inline constexpr EFI_GUID gEfiFileSystemVolumeLabelInfoIdGuid = EFI_FILE_SYSTEM_VOLUME_LABEL_ID;

struct EFI_FILE_SYSTEM_VOLUME_LABEL {
  CHAR16 VolumeLabel[1];  // NUL-terminated
};
static_assert(sizeof(EFI_FILE_SYSTEM_VOLUME_LABEL) == 2);

#define SIZE_OF_EFI_FILE_SYSTEM_VOLUME_LABEL offsetof(EFI_FILE_SYSTEM_VOLUME_LABEL, VolumeLabel)
