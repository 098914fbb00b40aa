// The block I/O protocol (UEFI 2.10, 13.9): whole blocks of a device or of one partition.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiBlockIoProtocolGuid = {
  0x964E5B21, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

#define EFI_BLOCK_IO_PROTOCOL_REVISION  0x00010000
#define EFI_BLOCK_IO_PROTOCOL_REVISION2 0x00020001
#define EFI_BLOCK_IO_PROTOCOL_REVISION3 ((2 << 16) | (31))

struct EFI_BLOCK_IO_PROTOCOL;

struct EFI_BLOCK_IO_MEDIA {
  UINT32 MediaId;           // changes whenever the media changes
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition; // TRUE for a partition, FALSE for the whole device
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  UINT32 BlockSize;         // bytes per block
  UINT32 IoAlign;           // required buffer alignment in bytes; 0 or 1: none
  EFI_LBA LastBlock;        // the last addressable block
  // Revision 2 and later.
  EFI_LBA LowestAlignedLba;
  UINT32 LogicalBlocksPerPhysicalBlock;
  // Revision 3 and later.
  UINT32 OptimalTransferLengthGranularity;
};
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, RemovableMedia) == 4);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, WriteCaching) == 8);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, BlockSize) == 12);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, IoAlign) == 16);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, LastBlock) == 24);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, LowestAlignedLba) == 32);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, LogicalBlocksPerPhysicalBlock) == 40);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, OptimalTransferLengthGranularity) == 44);
static_assert(sizeof(EFI_BLOCK_IO_MEDIA) == 48);

typedef EFI_STATUS(EFIAPI *EFI_BLOCK_RESET)(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification);
// BufferSize is a multiple of BlockSize; Buffer is aligned to IoAlign.
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_READ)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                           UINTN BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_WRITE)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                            UINTN BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_FLUSH)(EFI_BLOCK_IO_PROTOCOL *This);

struct EFI_BLOCK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA *Media;
  EFI_BLOCK_RESET Reset;
  EFI_BLOCK_READ ReadBlocks;
  EFI_BLOCK_WRITE WriteBlocks;
  EFI_BLOCK_FLUSH FlushBlocks;
};
static_assert(offsetof(EFI_BLOCK_IO_PROTOCOL, Media) == 8);
static_assert(offsetof(EFI_BLOCK_IO_PROTOCOL, ReadBlocks) == 24);
static_assert(offsetof(EFI_BLOCK_IO_PROTOCOL, FlushBlocks) == 40);
static_assert(sizeof(EFI_BLOCK_IO_PROTOCOL) == 48);
