// Partition tables (UEFI 2.10, 5.2 and 5.3, and 13.3.2 for CDs): MBR with extended partitions,
// GPT with its protective MBR, header and entry-array CRCs, and the backup header when the
// primary is bad, and the El Torito boot images of a CD;
// and the Block I/O of one partition, a window onto the disk's blocks.
#pragma once

#include "DiskIoLayer.h"

#include <Protocol/DevicePath.h>

#include <memory>
#include <vector>

// The type GUID of an EFI system partition, installed as a protocol (with no interface) on
// the handle of such a partition.
inline constexpr EFI_GUID gEfiPartTypeSystemPartGuid = {
  0xC12A7328, 0xF81F, 0x11D2, {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};

struct PARTITION_ENTRY {
  HARDDRIVE_DEVICE_PATH Node;  // the partition's HD() node: number, start, size, signature
  bool EfiSystemPartition;     // GPT type C12A7328-... or MBR type 0xEF
  // An El Torito image's CDROM() node, which its path then carries instead of Node (whose
  // start and size still bound it); all zero for a partition.
  CDROM_DEVICE_PATH CdRom;
};

// The block size of CD media, on which the scan looks for El Torito images only.
inline constexpr UINT32 kCdSectorSize = 2048;

// Reads Count blocks at Lba into a new buffer (nullptr on failure with Status set).
std::unique_ptr<UINT8[]> PartitionReadBlocks(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_LBA Lba, UINTN Count,
                                             EFI_STATUS &Status);

// The bootable images of a CD's El Torito boot catalogue (ElTorito.cpp), in catalogue order:
// EFI_SUCCESS with at least one; EFI_NOT_FOUND when the medium has no boot record or no
// bootable entry; a read failure as returned by the disk.
EFI_STATUS ElToritoScan(EFI_BLOCK_IO_PROTOCOL *BlockIo, std::vector<PARTITION_ENTRY> &Partitions);

// The partitions of the whole disk under BlockIo, in table order.  EFI_SUCCESS with at least
// one; EFI_NOT_FOUND when the disk holds no partition table (for example a bare FAT volume);
// EFI_CRC_ERROR or EFI_VOLUME_CORRUPTED when a protective MBR announces a GPT and neither
// GPT header (nor its entry array) is sound; a read failure as returned by the disk.
EFI_STATUS PartitionScan(EFI_BLOCK_IO_PROTOCOL *BlockIo, std::vector<PARTITION_ENTRY> &Partitions);

#define PARTITION_CHILD_SIGNATURE SIGNATURE_32('P', 'C', 'H', 'D')

struct PARTITION_CHILD {
  UINT32 Signature;                     // PARTITION_CHILD_SIGNATURE
  EFI_BLOCK_IO_PROTOCOL BlockIo;        // installed on Handle
  EFI_BLOCK_IO_MEDIA Media;             // the parent's, LogicalPartition set, LastBlock our own
  DISK_IO_LAYER DiskIo;                 // installed on Handle
  std::vector<UINT8> DevicePath;        // the parent's path with the HD() node appended
  EFI_BLOCK_IO_PROTOCOL *ParentBlockIo; // the disk's blocks; not owned
  EFI_LBA Start;                        // first block of the partition on the disk
  PARTITION_ENTRY Entry;
  EFI_HANDLE Handle;                    // NULL until installed
};

// A child over one partition of the disk under ParentBlockIo, whose device path is ParentPath.
PARTITION_CHILD *PartitionChildCreate(EFI_BLOCK_IO_PROTOCOL *ParentBlockIo, const EFI_DEVICE_PATH_PROTOCOL *ParentPath,
                                      const PARTITION_ENTRY &Entry);
void PartitionChildFree(PARTITION_CHILD *Child);
