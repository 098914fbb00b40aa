// The volume information record of the file protocol's GetInfo and SetInfo (UEFI 2.10, 13.5.17).
#pragma once

#include <Uefi.h>

#define EFI_FILE_SYSTEM_INFO_ID {0x09576E93, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}
inline constexpr EFI_GUID gEfiFileSystemInfoGuid = EFI_FILE_SYSTEM_INFO_ID;

struct EFI_FILE_SYSTEM_INFO {
  UINT64 Size;            // of the whole record, the label's terminator included
  BOOLEAN ReadOnly;
  UINT64 VolumeSize;      // bytes
  UINT64 FreeSpace;       // bytes
  UINT32 BlockSize;       // bytes of one allocation unit
  CHAR16 VolumeLabel[1];  // NUL-terminated
};
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, ReadOnly) == 8);
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, VolumeSize) == 16);
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, FreeSpace) == 24);
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, BlockSize) == 32);
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, VolumeLabel) == 36);

// The fixed part of the record, before the label.
#define SIZE_OF_EFI_FILE_SYSTEM_INFO offsetof(EFI_FILE_SYSTEM_INFO, VolumeLabel)
