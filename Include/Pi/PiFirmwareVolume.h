// The firmware volume header (PI 1.8, volume 3, 3.2): a block map and the GUID of the file
// system that the rest of the volume holds, here always FFS2.
#pragma once

#include <Uefi/UefiBaseType.h>

// The FFS2 file system (EFI_FIRMWARE_FILE_SYSTEM2_GUID).
inline constexpr EFI_GUID gEfiFirmwareFileSystem2Guid = {
  0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};

#define EFI_FVH_SIGNATURE 0x4856465F  // "_FVH"
#define EFI_FVH_REVISION  0x02

typedef UINT32 EFI_FVB_ATTRIBUTES_2;
#define EFI_FVB2_READ_DISABLED_CAP  0x00000001
#define EFI_FVB2_READ_ENABLED_CAP   0x00000002
#define EFI_FVB2_READ_STATUS        0x00000004
#define EFI_FVB2_WRITE_DISABLED_CAP 0x00000008
#define EFI_FVB2_WRITE_ENABLED_CAP  0x00000010
#define EFI_FVB2_WRITE_STATUS       0x00000020
#define EFI_FVB2_LOCK_CAP           0x00000040
#define EFI_FVB2_LOCK_STATUS        0x00000080
#define EFI_FVB2_STICKY_WRITE       0x00000200
#define EFI_FVB2_MEMORY_MAPPED      0x00000400
#define EFI_FVB2_ERASE_POLARITY     0x00000800  // erased bytes read as 0xFF
#define EFI_FVB2_ALIGNMENT_8        0x00030000

struct EFI_FV_BLOCK_MAP_ENTRY {
  UINT32 NumBlocks;
  UINT32 Length;
};

struct EFI_FIRMWARE_VOLUME_HEADER {
  UINT8 ZeroVector[16];
  EFI_GUID FileSystemGuid;
  UINT64 FvLength;           // bytes of the whole volume, header included
  UINT32 Signature;          // EFI_FVH_SIGNATURE
  EFI_FVB_ATTRIBUTES_2 Attributes;
  UINT16 HeaderLength;       // this header with its block map
  UINT16 Checksum;           // the header's UINT16s sum to 0
  UINT16 ExtHeaderOffset;    // of the EFI_FIRMWARE_VOLUME_EXT_HEADER, 0 when there is none
  UINT8 Reserved;
  UINT8 Revision;            // EFI_FVH_REVISION
  EFI_FV_BLOCK_MAP_ENTRY BlockMap[1];  // ended by an entry of zeros
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 64);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) == 48);

// The volume's name, usually inside a pad file that is the volume's first file.
struct EFI_FIRMWARE_VOLUME_EXT_HEADER {
  EFI_GUID FvName;
  UINT32 ExtHeaderSize;  // with the extension entries that follow it
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) == 20);
