// Firmware files and their sections in an FFS2 file system (PI 1.8, volume 3, 2.2 and 2.3).
// A file is a 24-byte header and its data; the data of most file types is a sequence of
// sections, each 4-byte aligned and led by a 4-byte header (8 bytes when its size does not
// fit in 24 bits).
#pragma once

#include <Uefi/UefiBaseType.h>

typedef UINT8 EFI_FV_FILETYPE;
#define EFI_FV_FILETYPE_ALL                   0x00
#define EFI_FV_FILETYPE_RAW                   0x01
#define EFI_FV_FILETYPE_FREEFORM              0x02
#define EFI_FV_FILETYPE_SECURITY_CORE         0x03
#define EFI_FV_FILETYPE_PEI_CORE              0x04
#define EFI_FV_FILETYPE_DXE_CORE              0x05
#define EFI_FV_FILETYPE_PEIM                  0x06
#define EFI_FV_FILETYPE_DRIVER                0x07
#define EFI_FV_FILETYPE_APPLICATION           0x09
#define EFI_FV_FILETYPE_FFS_PAD               0xF0

typedef UINT8 EFI_FFS_FILE_ATTRIBUTES;
#define FFS_ATTRIB_LARGE_FILE      0x01  // an EFI_FFS_FILE_HEADER2 (FFS3 only)
#define FFS_ATTRIB_FIXED           0x04
#define FFS_ATTRIB_DATA_ALIGNMENT  0x38
#define FFS_ATTRIB_CHECKSUM        0x40  // IntegrityCheck.File sums the data; else it is 0xAA

typedef UINT8 EFI_FFS_FILE_STATE;
#define EFI_FILE_HEADER_CONSTRUCTION  0x01
#define EFI_FILE_HEADER_VALID         0x02
#define EFI_FILE_DATA_VALID           0x04
#define EFI_FILE_MARKED_FOR_UPDATE    0x08
#define EFI_FILE_DELETED              0x10
#define EFI_FILE_HEADER_INVALID       0x20

#define FFS_FIXED_CHECKSUM 0xAA

struct EFI_FFS_FILE_HEADER {
  EFI_GUID Name;
  UINT8 HeaderChecksum;  // the header's bytes sum to 0, with State and FileChecksum taken as 0
  UINT8 FileChecksum;
  EFI_FV_FILETYPE Type;
  EFI_FFS_FILE_ATTRIBUTES Attributes;
  UINT8 Size[3];         // bytes of the file, header included
  EFI_FFS_FILE_STATE State;  // bits set from the erase value: inverted when the volume erases to 1
};
static_assert(sizeof(EFI_FFS_FILE_HEADER) == 24);

typedef UINT8 EFI_SECTION_TYPE;
#define EFI_SECTION_ALL                    0x00
#define EFI_SECTION_COMPRESSION            0x01
#define EFI_SECTION_GUID_DEFINED           0x02
#define EFI_SECTION_PE32                   0x10
#define EFI_SECTION_PIC                    0x11
#define EFI_SECTION_TE                     0x12
#define EFI_SECTION_DXE_DEPEX              0x13
#define EFI_SECTION_VERSION                0x14
#define EFI_SECTION_USER_INTERFACE         0x15  // the file's name as UTF-16 text
#define EFI_SECTION_FIRMWARE_VOLUME_IMAGE  0x17
#define EFI_SECTION_FREEFORM_SUBTYPE_GUID  0x18
#define EFI_SECTION_RAW                    0x19

struct EFI_COMMON_SECTION_HEADER {
  UINT8 Size[3];  // bytes of the section, header included; 0xFFFFFF: see ExtendedSize
  EFI_SECTION_TYPE Type;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4);

struct EFI_COMMON_SECTION_HEADER2 {
  UINT8 Size[3];  // 0xFFFFFF
  EFI_SECTION_TYPE Type;
  UINT32 ExtendedSize;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER2) == 8);

inline UINT32 FfsSize24(const UINT8 Size[3]) { return Size[0] | (UINT32(Size[1]) << 8) | (UINT32(Size[2]) << 16); }
