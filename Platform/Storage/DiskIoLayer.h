// Disk I/O over any Block I/O (UEFI 2.10, 13.7): byte-addressed reads and writes, with the
// partial blocks at either end read, merged and written back through a bounce buffer.
#pragma once

#include <Protocol/BlockIo.h>
#include <Protocol/DiskIo.h>

struct DISK_IO_LAYER {
  EFI_DISK_IO_PROTOCOL DiskIo;     // installed beside BlockIo on the same handle
  EFI_BLOCK_IO_PROTOCOL *BlockIo;  // the blocks underneath; not owned
};

void DiskIoLayerInit(DISK_IO_LAYER *Layer, EFI_BLOCK_IO_PROTOCOL *BlockIo);
