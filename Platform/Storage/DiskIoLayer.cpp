// Disk I/O over Block I/O.  Whole blocks in the middle of a request go straight between the
// caller's buffer and the device when the buffer meets the device's alignment; everything
// else passes through an aligned bounce buffer.
#include "DiskIoLayer.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr UINTN kBounceBlocksMax = 256;  // a bounce transfer moves at most this many blocks

DISK_IO_LAYER *LayerOf(EFI_DISK_IO_PROTOCOL *This) { return BASE_CR(This, DISK_IO_LAYER, DiskIo); }

struct ALIGNED_FREE {
  void operator()(UINT8 *Block) const { std::free(Block); }
};
using BOUNCE = std::unique_ptr<UINT8, ALIGNED_FREE>;

BOUNCE AllocateBounce(const EFI_BLOCK_IO_MEDIA *Media, UINTN Size) {
  UINTN Align = Media->IoAlign > 8 ? Media->IoAlign : 8;
  return BOUNCE(static_cast<UINT8 *>(std::aligned_alloc(Align, ALIGN_VALUE(Size, Align))));
}

bool IsAligned(const EFI_BLOCK_IO_MEDIA *Media, const void *Buffer) {
  return Media->IoAlign <= 1 || (reinterpret_cast<UINTN>(Buffer) & (Media->IoAlign - 1)) == 0;
}

// Checks shared by ReadDisk and WriteDisk: the request lies on the media.
EFI_STATUS CheckRequest(EFI_BLOCK_IO_PROTOCOL *BlockIo, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                        const void *Buffer) {
  const EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  if (!Media->MediaPresent) {
    return EFI_NO_MEDIA;
  }
  if (MediaId != Media->MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (BufferSize == 0) {
    return EFI_SUCCESS;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 MediaBytes = (Media->LastBlock + 1) * Media->BlockSize;
  if (Offset > MediaBytes || BufferSize > MediaBytes - Offset) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// Moves Size bytes at Offset (anywhere, any size) through the bounce buffer.
EFI_STATUS TransferViaBounce(EFI_BLOCK_IO_PROTOCOL *BlockIo, UINT32 MediaId, UINT64 Offset, UINTN Size,
                             UINT8 *Buffer, bool Write) {
  const UINT32 BlockSize = BlockIo->Media->BlockSize;
  BOUNCE Bounce = AllocateBounce(BlockIo->Media, kBounceBlocksMax * BlockSize);
  if (!Bounce) {
    return EFI_OUT_OF_RESOURCES;
  }
  while (Size > 0) {
    EFI_LBA Lba = Offset / BlockSize;
    UINTN Skip = Offset % BlockSize;
    UINTN Blocks = MIN((Skip + Size + BlockSize - 1) / BlockSize, kBounceBlocksMax);
    UINTN Chunk = MIN(Size, Blocks * BlockSize - Skip);
    UINTN Bytes = Blocks * BlockSize;
    // A write needs the old contents only where it covers part of a block.
    bool Partial = Skip != 0 || (Skip + Chunk) % BlockSize != 0;
    if (!Write || Partial) {
      EFI_STATUS Status = BlockIo->ReadBlocks(BlockIo, MediaId, Lba, Bytes, Bounce.get());
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    if (Write) {
      std::memcpy(Bounce.get() + Skip, Buffer, Chunk);
      EFI_STATUS Status = BlockIo->WriteBlocks(BlockIo, MediaId, Lba, Bytes, Bounce.get());
      if (EFI_ERROR(Status)) {
        return Status;
      }
    } else {
      std::memcpy(Buffer, Bounce.get() + Skip, Chunk);
    }
    Offset += Chunk;
    Buffer += Chunk;
    Size -= Chunk;
  }
  return EFI_SUCCESS;
}

EFI_STATUS Transfer(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize, UINT8 *Buffer,
                    bool Write) {
  EFI_BLOCK_IO_PROTOCOL *BlockIo = LayerOf(This)->BlockIo;
  EFI_STATUS Status = CheckRequest(BlockIo, MediaId, Offset, BufferSize, Buffer);
  if (EFI_ERROR(Status) || BufferSize == 0) {
    return Status;
  }
  if (Write && BlockIo->Media->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  const UINT32 BlockSize = BlockIo->Media->BlockSize;
  // Head: up to the first block boundary.
  UINTN Head = MIN(BufferSize, (BlockSize - Offset % BlockSize) % BlockSize);
  if (Head > 0) {
    Status = TransferViaBounce(BlockIo, MediaId, Offset, Head, Buffer, Write);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Offset += Head;
    Buffer += Head;
    BufferSize -= Head;
  }
  // Middle: whole blocks, straight from or into the caller's buffer when it is aligned.
  UINTN Middle = BufferSize - BufferSize % BlockSize;
  if (Middle > 0) {
    if (IsAligned(BlockIo->Media, Buffer)) {
      Status = Write ? BlockIo->WriteBlocks(BlockIo, MediaId, Offset / BlockSize, Middle, Buffer)
                     : BlockIo->ReadBlocks(BlockIo, MediaId, Offset / BlockSize, Middle, Buffer);
    } else {
      Status = TransferViaBounce(BlockIo, MediaId, Offset, Middle, Buffer, Write);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Offset += Middle;
    Buffer += Middle;
    BufferSize -= Middle;
  }
  // Tail: the part of the last block.
  if (BufferSize > 0) {
    return TransferViaBounce(BlockIo, MediaId, Offset, BufferSize, Buffer, Write);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DiskIoReadDisk(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                                 VOID *Buffer) {
  return Transfer(This, MediaId, Offset, BufferSize, static_cast<UINT8 *>(Buffer), false);
}

EFI_STATUS EFIAPI DiskIoWriteDisk(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN BufferSize,
                                  VOID *Buffer) {
  return Transfer(This, MediaId, Offset, BufferSize, static_cast<UINT8 *>(Buffer), true);
}

}  // namespace

void DiskIoLayerInit(DISK_IO_LAYER *Layer, EFI_BLOCK_IO_PROTOCOL *BlockIo) {
  Layer->DiskIo.Revision = EFI_DISK_IO_PROTOCOL_REVISION;
  Layer->DiskIo.ReadDisk = DiskIoReadDisk;
  Layer->DiskIo.WriteDisk = DiskIoWriteDisk;
  Layer->BlockIo = BlockIo;
}
