// The file information record of the file protocol's GetInfo and SetInfo (UEFI 2.10, 13.5.16).
#pragma once

#include <Uefi.h>

#define EFI_FILE_INFO_ID {0x09576E92, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}
inline constexpr EFI_GUID gEfiFileInfoGuid = EFI_FILE_INFO_ID;

struct EFI_FILE_INFO {
  UINT64 Size;          // of the whole record, the name's terminator included
  UINT64 FileSize;      // bytes of data
  UINT64 PhysicalSize;  // bytes the file takes on the volume
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;     // EFI_FILE_* attribute bits
  CHAR16 FileName[1];   // the file's own name (no path), NUL-terminated
};
static_assert(offsetof(EFI_FILE_INFO, CreateTime) == 24);
static_assert(offsetof(EFI_FILE_INFO, LastAccessTime) == 40);
static_assert(offsetof(EFI_FILE_INFO, ModificationTime) == 56);
static_assert(offsetof(EFI_FILE_INFO, Attribute) == 72);
static_assert(offsetof(EFI_FILE_INFO, FileName) == 80);

// The fixed part of the record, before the name.
#define SIZE_OF_EFI_FILE_INFO offsetof(EFI_FILE_INFO, FileName)
