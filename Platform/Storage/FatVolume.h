// The FAT12/16/32 file system over one disk or partition: the simple file system protocol
// and file protocol revision 1, without the driver model (see StorageDriver.cpp for that), so
// that tests and the fuzz target can mount any Block I/O directly.
#pragma once

#include <Protocol/BlockIo.h>
#include <Protocol/DiskIo.h>
#include <Protocol/SimpleFileSystem.h>

#include "Storage.h"

struct FAT_VOLUME;

// Mounts the volume behind BlockIo and DiskIo (both stay the caller's and must outlive it).
// EFI_UNSUPPORTED: no FAT boot sector there; EFI_VOLUME_CORRUPTED: a boot sector whose
// fields do not describe a FAT volume that fits on the media; a read failure of the disk.
EFI_STATUS FatMount(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo, FAT_VOLUME **Volume);
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FatSimpleFileSystem(FAT_VOLUME *Volume);
FAT_VOLUME *FatVolumeOf(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *SimpleFileSystem);
// Handles opened on the volume and not yet closed.
UINTN FatOpenHandleCount(const FAT_VOLUME *Volume);
// Writes back what is pending and lets the volume go.  Handles still open then fail with
// EFI_NO_MEDIA (their Close still works); the volume's memory goes with the last of them.
void FatUnmount(FAT_VOLUME *Volume);
// Closes every handle still open on any volume, as the platform goes away (a reset or a
// stopped run leaves the application's open files behind); unmounted volumes go with them.
void FatCloseEveryHandle();

// The clock that stamps file times; NULL: the host's local time.
void FatSetClock(STORAGE_CLOCK Clock);

struct FAT_FORMAT_OPTIONS {
  UINT32 FatBits = 0;       // 12, 16 or 32; 0 picks by size (FAT16 below 512 MiB, else FAT32)
  UINT32 ClusterSize = 0;   // bytes; 0 picks by size
  const char *Label = nullptr;  // up to 11 characters; NULL for none
  UINT32 VolumeId = 0x1234ABCD;
};

// Writes an empty FAT volume over the whole of the disk or partition behind BlockIo.
// EFI_INVALID_PARAMETER when the size cannot hold the FAT type or cluster size asked for.
EFI_STATUS FatFormat(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo, const FAT_FORMAT_OPTIONS &Options);
