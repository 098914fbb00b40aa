// Block I/O over an image file, or over memory.  The file is mapped shared, and a transfer of
// up to kMappedTransferLimit bytes is a copy to or from the mapping, larger ones are pread and
// pwrite (the host's page cache holds one copy for both, so they always agree).  Writes reach
// the host file at once (no cache of ours); FlushBlocks asks the host to make them durable.
#include "ImageDisk.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Larger transfers go through the host calls: each page that a copy to the mapping touches
// first faults, which costs more than the call's own copy.
constexpr UINTN kMappedTransferLimit = 64 * 1024;

// One count shared by every disk in the process, not kept per disk.
UINT64 mWritesBeforeKill = MAX_UINT64;  // fault injection; MAX_UINT64: no limit

// Steps back from the BlockIo member to the STORAGE_DISK around it. This must be a BlockIo that
// lies inside a STORAGE_DISK, since the signature is not checked here.
STORAGE_DISK *DiskOf(EFI_BLOCK_IO_PROTOCOL *This) { return BASE_CR(This, STORAGE_DISK, BlockIo); }

// The checks that ReadBlocks and WriteBlocks share, in the order UEFI gives them.
EFI_STATUS CheckRequest(STORAGE_DISK *Disk, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, const void *Buffer) {
  const EFI_BLOCK_IO_MEDIA &Media = Disk->Media;
  if (!Media.MediaPresent) {
    return EFI_NO_MEDIA;
  }
  if (MediaId != Media.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  // An empty request succeeds before Buffer and Lba are looked at, so a null buffer or an LBA past
  // the end passes. Both callers therefore test BufferSize again before they go on to
  // HostTransfer.
  if (BufferSize == 0) {
    return EFI_SUCCESS;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (BufferSize % Media.BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT64 Blocks = BufferSize / Media.BlockSize;
  // Compares against the blocks left rather than adding Lba and Blocks, which could wrap. The
  // first test keeps the subtraction from going below zero. With LastBlock 99 and Lba 98, 99 - 98
  // + 1 leaves 2 blocks, so a request for 3 is refused.
  if (Lba > Media.LastBlock || Blocks > Media.LastBlock - Lba + 1) {
    return EFI_INVALID_PARAMETER;
  }
  // The mask works because CheckOptions admits powers of two only; 0 and 1 ask for no alignment.
  // With IoAlign 8, an address ending in 4 leaves 4 and is refused.
  if (Media.IoAlign > 1 && (reinterpret_cast<UINTN>(Buffer) & (Media.IoAlign - 1)) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HostTransfer(STORAGE_DISK *Disk, UINT64 Offset, UINTN Size, UINT8 *Buffer, bool Write) {
  // An injected fault: the request reaches the failing block (checked requests are not empty).
  const UINT64 LastBlock = (Offset + Size - 1) / Disk->Media.BlockSize;
  if (LastBlock >= (Write ? Disk->FailWritesFrom : Disk->FailReadsFrom)) {
    return EFI_DEVICE_ERROR;
  }
  // The decrement stands last, so reads, memory disks and the unlimited setting leave the count
  // alone. Set to 2, it lets two writes through, and the third finds 0 and kills the process
  // before copying anything.
  if (Write && Disk->Memory == nullptr && mWritesBeforeKill != MAX_UINT64 && mWritesBeforeKill-- == 0) {
    raise(SIGKILL);
  }
  // A memory disk copies at any size, since it has no descriptor to fall back on. A file disk ends
  // up with NULL for a large transfer or when mapping failed, and then takes the loop below.
  UINT8 *const Memory = Disk->Memory != nullptr ? Disk->Memory
                        : Size <= kMappedTransferLimit ? Disk->Mapped
                                                        : nullptr;
  if (Memory != nullptr) {
    if (Write) {
      std::memcpy(Memory + Offset, Buffer, Size);
    } else {
      std::memcpy(Buffer, Memory + Offset, Size);
    }
    return EFI_SUCCESS;
  }
  // The host may move fewer bytes than asked, so each pass continues where the last one stopped. A
  // failure midway leaves the earlier part already transferred.
  while (Size > 0) {
    ssize_t Done = Write ? pwrite(Disk->Fd, Buffer, Size, static_cast<off_t>(Offset))
                         : pread(Disk->Fd, Buffer, Size, static_cast<off_t>(Offset));
    if (Done < 0 && errno == EINTR) {
      continue;
    }
    if (Done <= 0) {  // an error, or the image shrank under us
      return EFI_DEVICE_ERROR;
    }
    Offset += static_cast<UINT64>(Done);
    Buffer += Done;
    Size -= static_cast<UINTN>(Done);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ImageDiskReset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ImageDiskReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                      VOID *Buffer) {
  STORAGE_DISK *Disk = DiskOf(This);
  EFI_STATUS Status = CheckRequest(Disk, MediaId, Lba, BufferSize, Buffer);
  if (EFI_ERROR(Status) || BufferSize == 0) {
    return Status;
  }
  return HostTransfer(Disk, Lba * Disk->Media.BlockSize, BufferSize, static_cast<UINT8 *>(Buffer), false);
}

EFI_STATUS EFIAPI ImageDiskWriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                       VOID *Buffer) {
  STORAGE_DISK *Disk = DiskOf(This);
  // Write protection is reported ahead of the buffer and range checks, even for an empty write.
  // Absent or changed media skip this branch so that CheckRequest gives them their own status.
  if (Disk->Media.MediaPresent && MediaId == Disk->Media.MediaId && Disk->Media.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  EFI_STATUS Status = CheckRequest(Disk, MediaId, Lba, BufferSize, Buffer);
  if (EFI_ERROR(Status) || BufferSize == 0) {
    return Status;
  }
  return HostTransfer(Disk, Lba * Disk->Media.BlockSize, BufferSize, static_cast<UINT8 *>(Buffer), true);
}

EFI_STATUS EFIAPI ImageDiskFlushBlocks(EFI_BLOCK_IO_PROTOCOL *This) {
  STORAGE_DISK *Disk = DiskOf(This);
  if (!Disk->Media.MediaPresent) {
    return EFI_NO_MEDIA;
  }
  // A memory disk (Fd -1) and a read-only one have nothing to write back. msync covers the copies
  // made through the mapping and fdatasync the pwrite calls; failure of either is a device error.
  if (Disk->Fd >= 0 && !Disk->Media.ReadOnly &&
      ((Disk->Mapped != nullptr && msync(Disk->Mapped, Disk->Size, MS_SYNC) != 0) || fdatasync(Disk->Fd) != 0)) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

// A path of the end node alone.
std::vector<UINT8> EndNodeOnly() {
  return {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0};
}

EFI_STATUS CheckOptions(const STORAGE_DISK_OPTIONS &Options) {
  // The CD drive is exempt because MediumOptions has already set its 2048-byte blocks, so the
  // openers must call that first.
  if (Options.BlockSize != 512 && Options.BlockSize != 4096 && Options.Bus != STORAGE_BUS::Cdrom) {
    return EFI_INVALID_PARAMETER;
  }
  // A power of two shares no bit with the number below it: 8 & 7 is 0, while 12 & 11 is 8 and is
  // refused.
  if (Options.IoAlign > 1 && (Options.IoAlign & (Options.IoAlign - 1)) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((Options.Bus == STORAGE_BUS::Usb || Options.Bus == STORAGE_BUS::Iscsi) && Options.Port > 0xFF) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// A CD drive's medium: 2048-byte blocks that cannot be written.
STORAGE_DISK_OPTIONS MediumOptions(const STORAGE_DISK_OPTIONS &Options) {
  STORAGE_DISK_OPTIONS Medium = Options;
  if (Options.Bus == STORAGE_BUS::Cdrom) {
    Medium.BlockSize = 2048;
    Medium.ReadOnly = true;
  }
  return Medium;
}

// Builds a disk with no backing yet; the opener then sets either Memory, or Fd and Mapped. Size
// must already be checked as a nonzero multiple of BlockSize.
STORAGE_DISK *NewDisk(const STORAGE_DISK_OPTIONS &Options, UINT64 Size) {
  auto *Disk = new STORAGE_DISK();
  Disk->Signature = STORAGE_DISK_SIGNATURE;
  Disk->Fd = -1;
  Disk->Memory = nullptr;
  Disk->Mapped = nullptr;
  Disk->Size = Size;
  Disk->Handle = nullptr;
  Disk->Bus = Options.Bus;
  Disk->Port = Options.Port;
  Disk->FailReadsFrom = Options.FailReadsFrom;
  Disk->FailWritesFrom = Options.FailWritesFrom;
  EFI_BLOCK_IO_MEDIA &Media = Disk->Media;
  std::memset(&Media, 0, sizeof(Media));
  Media.MediaId = 1;
  Media.RemovableMedia = Options.Bus == STORAGE_BUS::Usb || Options.Bus == STORAGE_BUS::Cdrom;
  Media.MediaPresent = TRUE;
  Media.LogicalPartition = FALSE;
  Media.ReadOnly = Options.ReadOnly;
  Media.WriteCaching = FALSE;
  Media.BlockSize = Options.BlockSize;
  Media.IoAlign = Options.IoAlign;
  // The last block's number, not a count: 1 MiB of 512-byte blocks gives 2048 - 1 = 2047. Size 0
  // would wrap to the largest value.
  Media.LastBlock = Size / Options.BlockSize - 1;
  Media.LowestAlignedLba = 0;
  Media.LogicalBlocksPerPhysicalBlock = 1;
  Media.OptimalTransferLengthGranularity = 0;
  Disk->BlockIo.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION3;
  // Points into the same object, so a STORAGE_DISK must stay where it was allocated and not be
  // copied.
  Disk->BlockIo.Media = &Disk->Media;
  Disk->BlockIo.Reset = ImageDiskReset;
  Disk->BlockIo.ReadBlocks = ImageDiskReadBlocks;
  Disk->BlockIo.WriteBlocks = ImageDiskWriteBlocks;
  Disk->BlockIo.FlushBlocks = ImageDiskFlushBlocks;
  DiskIoLayerInit(&Disk->DiskIo, &Disk->BlockIo);
  Disk->DevicePath = StorageBusDevicePath(Options.Bus, Options.Port);
  return Disk;
}

}  // namespace

// Counts transfers to image files, whatever their size. 0 kills at the next one, and MAX_UINT64
// turns the limit off.
void StorageKillAfterDiskWrites(UINT64 Writes) { mWritesBeforeKill = Writes; }

// The disk is created only after every check has passed, so a failure leaves *Disk untouched and
// has at most Fd to close.
EFI_STATUS ImageDiskOpenFile(const char *Path, const STORAGE_DISK_OPTIONS &Requested, STORAGE_DISK **Disk) {
  const STORAGE_DISK_OPTIONS Options = MediumOptions(Requested);
  EFI_STATUS Status = CheckOptions(Options);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  int Fd = open(Path, (Options.ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (Fd < 0) {
    return errno == ENOENT ? EFI_NOT_FOUND : EFI_ACCESS_DENIED;
  }
  struct stat Info;
  if (fstat(Fd, &Info) != 0 || !S_ISREG(Info.st_mode)) {
    close(Fd);
    return EFI_ACCESS_DENIED;
  }
  UINT64 Size = static_cast<UINT64>(Info.st_size);
  // A partial last block is refused rather than cut off: 1000 bytes with 512-byte blocks fails.
  if (Size == 0 || Size % Options.BlockSize != 0) {
    close(Fd);
    return EFI_BAD_BUFFER_SIZE;
  }
  *Disk = NewDisk(Options, Size);
  (*Disk)->Fd = Fd;
  (*Disk)->Path = Path;
  // Without a mapping every transfer is a host call.
  void *Mapped = mmap(nullptr, Size, PROT_READ | (Options.ReadOnly ? 0 : PROT_WRITE), MAP_SHARED, Fd, 0);
  (*Disk)->Mapped = Mapped != MAP_FAILED ? static_cast<UINT8 *>(Mapped) : nullptr;
  // The disk now owns the descriptor and the mapping, and ImageDiskClose releases both.
  return EFI_SUCCESS;
}

EFI_STATUS ImageDiskOpenMemory(void *Memory, UINT64 Size, const STORAGE_DISK_OPTIONS &Requested,
                               STORAGE_DISK **Disk) {
  const STORAGE_DISK_OPTIONS Options = MediumOptions(Requested);
  EFI_STATUS Status = CheckOptions(Options);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A null Memory gets the same status as a bad size.
  if (Memory == nullptr || Size == 0 || Size % Options.BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  *Disk = NewDisk(Options, Size);
  (*Disk)->Memory = static_cast<UINT8 *>(Memory);
  return EFI_SUCCESS;
}

// Releases the mapping and the descriptor but leaves a caller's Memory alone. It does not flush,
// so call FlushBlocks first when the writes must be durable.
void ImageDiskClose(STORAGE_DISK *Disk) {
  if (Disk == nullptr) {
    return;
  }
  if (Disk->Mapped != nullptr) {
    munmap(Disk->Mapped, Disk->Size);
  }
  if (Disk->Fd >= 0) {
    close(Disk->Fd);
  }
  Disk->Signature = 0;
  delete Disk;
}

STORAGE_DISK *ImageDiskFromBlockIo(EFI_BLOCK_IO_PROTOCOL *BlockIo) {
  // NewDisk puts this file's own read function in each disk, which marks a BlockIo as ours. The
  // test must come before DiskOf, which would compute a meaningless pointer from any other
  // BlockIo.
  if (BlockIo == nullptr || BlockIo->ReadBlocks != ImageDiskReadBlocks) {
    return nullptr;
  }
  return DiskOf(BlockIo);
}

// Walks node by node, taking each length from bytes 2 and 3, low byte first. A 12-byte node
// followed by the 4-byte end node gives 12 + 4 = 16.
UINTN DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINT8 *Start = reinterpret_cast<const UINT8 *>(Path);
  const UINT8 *Node = Start;
  for (;;) {
    UINTN Length = Node[2] | (Node[3] << 8);
    // A node's header alone takes 4 bytes, so a shorter length is malformed. Stopping there also
    // keeps a length of 0 from looping forever.
    if ((Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) || Length < 4) {
      return static_cast<UINTN>(Node - Start) + Length;
    }
    Node += Length;
  }
}

// Node must not point into Path, because the insertion may move the vector's bytes. Appending 12
// bytes to an empty path first adds the 4-byte end node, then gives 16 bytes with that node still
// last.
void DevicePathAppendNode(std::vector<UINT8> &Path, const void *Node, UINTN Length) {
  if (Path.empty()) {
    Path = EndNodeOnly();
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Node);
  Path.insert(Path.end() - END_DEVICE_PATH_LENGTH, Bytes, Bytes + Length);
}
