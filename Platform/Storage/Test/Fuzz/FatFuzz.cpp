// Fuzz target: the partition scan and the FAT driver over a disk whose first bytes are the
// input (the rest of a 64 MiB disk reads as zeros, and writes land in memory beside it).
// Every volume found is walked, read and written; nothing may crash, hang or leak.
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "DiskIoLayer.h"
#include "FatVolume.h"
#include "Partition.h"

#include <Guid/FileInfo.h>
#include <Guid/FileSystemInfo.h>
#include <Guid/FileSystemVolumeLabelInfo.h>

namespace {

constexpr UINT32 kBlockSize = 512;
// 64 MiB at 512 bytes a block makes 131072 blocks, so the last valid LBA is 131071.
constexpr UINT64 kDiskBytes = 64ull << 20;
// These two limits keep Walk finite when a damaged directory leads back to itself or to a parent:
// the root is depth 0 and depth 4 is the last level listed.
constexpr int kMaxDepth = 4;
constexpr int kMaxEntries = 48;

// The input in Data is borrowed and stays unmodified, as libFuzzer requires. Written overlays it,
// keyed by LBA, with one full block per entry.
struct FUZZ_DISK {
  EFI_BLOCK_IO_PROTOCOL BlockIo;
  EFI_BLOCK_IO_MEDIA Media;
  DISK_IO_LAYER DiskIo;
  const UINT8 *Data;
  size_t Size;
  std::unordered_map<EFI_LBA, std::vector<UINT8>> Written;
};

FUZZ_DISK *DiskOf(EFI_BLOCK_IO_PROTOCOL *This) { return BASE_CR(This, FUZZ_DISK, BlockIo); }

// The media id is compared before the size, so a stale id is reported even for an empty request.
// An empty request then succeeds whatever its LBA or buffer.
EFI_STATUS CheckRequest(FUZZ_DISK *Disk, UINT32 MediaId, EFI_LBA Lba, UINTN Size, const void *Buffer) {
  if (MediaId != Disk->Media.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (Size == 0) {
    return EFI_SUCCESS;
  }
  if (Buffer == nullptr || Size % kBlockSize != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The first test must come first: it keeps LastBlock - Lba from wrapping. Comparing block counts
  // also avoids an overflow in Lba plus length. With LBA 131071 and 1024 bytes, 2 blocks exceed
  // the 1 that is left, so the request is refused.
  if (Lba > Disk->Media.LastBlock || Size / kBlockSize > Disk->Media.LastBlock - Lba + 1) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FuzzReset(EFI_BLOCK_IO_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI FuzzRead(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
  FUZZ_DISK *Disk = DiskOf(This);
  EFI_STATUS Status = CheckRequest(Disk, MediaId, Lba, Size, Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Out = static_cast<UINT8 *>(Buffer);
  for (UINTN Block = 0; Block < Size / kBlockSize; Block++, Out += kBlockSize) {
    EFI_LBA At = Lba + Block;
    auto Found = Disk->Written.find(At);
    // A block that was written hides the input completely, so the driver reads back its own
    // changes.
    if (Found != Disk->Written.end()) {
      std::memcpy(Out, Found->second.data(), kBlockSize);
      continue;
    }
    std::memset(Out, 0, kBlockSize);
    UINT64 Offset = At * kBlockSize;
    // The input may end inside a block. With 700 bytes of input, block 1 starts at offset 512,
    // receives the remaining 188 bytes and keeps zeros in the other 324.
    if (Offset < Disk->Size) {
      std::memcpy(Out, Disk->Data + Offset, MIN(static_cast<UINT64>(kBlockSize), Disk->Size - Offset));
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FuzzWrite(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
  FUZZ_DISK *Disk = DiskOf(This);
  EFI_STATUS Status = CheckRequest(Disk, MediaId, Lba, Size, Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const auto *In = static_cast<const UINT8 *>(Buffer);
  for (UINTN Block = 0; Block < Size / kBlockSize; Block++, In += kBlockSize) {
    Disk->Written[Lba + Block].assign(In, In + kBlockSize);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FuzzFlush(EFI_BLOCK_IO_PROTOCOL *) { return EFI_SUCCESS; }

// The protocol structures hold pointers into Disk itself, so Disk must not be copied or moved
// after this call. Media is cleared first, which leaves flags such as ReadOnly false.
void InitDisk(FUZZ_DISK &Disk, const uint8_t *Data, size_t Size) {
  std::memset(&Disk.Media, 0, sizeof(Disk.Media));
  Disk.Media.MediaId = 1;
  Disk.Media.MediaPresent = TRUE;
  Disk.Media.BlockSize = kBlockSize;
  Disk.Media.LastBlock = kDiskBytes / kBlockSize - 1;
  Disk.BlockIo.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION3;
  Disk.BlockIo.Media = &Disk.Media;
  Disk.BlockIo.Reset = FuzzReset;
  Disk.BlockIo.ReadBlocks = FuzzRead;
  Disk.BlockIo.WriteBlocks = FuzzWrite;
  Disk.BlockIo.FlushBlocks = FuzzFlush;
  DiskIoLayerInit(&Disk.DiskIo, &Disk.BlockIo);
  Disk.Data = Data;
  Disk.Size = Size;
}

std::vector<UINT8> GetInfo(EFI_FILE_PROTOCOL *File, const EFI_GUID &Type) {
  UINTN Size = 0;
  std::vector<UINT8> Bytes;
  // The first call passes no buffer and only asks for the size. Results of 64 KiB or more are not
  // fetched, so a wild size cannot cause a huge allocation; the caller then gets an empty vector,
  // as it does on failure.
  if (File->GetInfo(File, &Type, &Size, nullptr) == EFI_BUFFER_TOO_SMALL && Size < (1 << 16)) {
    Bytes.resize(Size);
    if (EFI_ERROR(File->GetInfo(File, &Type, &Size, Bytes.data()))) {
      Bytes.clear();
    }
  }
  return Bytes;
}

// Reads every entry of Dir, opens each, reads files and walks into directories.
void Walk(EFI_FILE_PROTOCOL *Dir, int Depth) {
  std::vector<UINT8> Buffer(1024);
  // One buffer serves all recursion levels because its contents are never looked at; being static,
  // it also stays off the stack.
  static UINT8 Data[65536];
  for (int Entry = 0; Entry < kMaxEntries; Entry++) {
    UINTN Size = Buffer.size();
    // Read overwrites Size, hence the reset on each pass. A size of zero marks the end of the
    // directory.
    if (EFI_ERROR(Dir->Read(Dir, &Size, Buffer.data())) || Size == 0) {
      return;
    }
    auto *Info = reinterpret_cast<EFI_FILE_INFO *>(Buffer.data());
    std::u16string Name(Info->FileName);
    // Following these would walk the same directory or its parent again.
    if (Name == u"." || Name == u"..") {
      continue;
    }
    EFI_FILE_PROTOCOL *File = nullptr;
    if (EFI_ERROR(Dir->Open(Dir, &File, Name.c_str(), EFI_FILE_MODE_READ, 0))) {
      continue;
    }
    GetInfo(File, gEfiFileInfoGuid);
    // Info still points into this call's Buffer, which is not refilled until the next Read; the
    // recursive call has a buffer of its own.
    if (Info->Attribute & EFI_FILE_DIRECTORY) {
      if (Depth < kMaxDepth) {
        Walk(File, Depth + 1);
      }
    } else {
      UINTN Bytes = sizeof(Data);
      File->Read(File, &Bytes, Data);
    }
    File->Close(File);
  }
}

// Writes that make the driver allocate, grow directories, rename and free.
void Scribble(EFI_FILE_PROTOCOL *Root) {
  static const std::string Text(5000, 'f');
  EFI_FILE_PROTOCOL *File = nullptr;
  const UINT64 Create = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
  if (!EFI_ERROR(Root->Open(Root, &File, u"fuzz file with a long name.txt", Create, 0))) {
    UINTN Size = Text.size();
    File->Write(File, &Size, Text.data());
    std::vector<UINT8> Info = GetInfo(File, gEfiFileInfoGuid);
    if (!Info.empty()) {
      // Asks the driver to set the size to 100 bytes, which cuts the 5000 bytes just written and
      // makes it give up space.
      reinterpret_cast<EFI_FILE_INFO *>(Info.data())->FileSize = 100;
      File->SetInfo(File, &gEfiFileInfoGuid, Info.size(), Info.data());
    }
    // Delete closes the handle even if the file cannot be removed, so no Close may follow.
    File->Delete(File);
  }
  if (!EFI_ERROR(Root->Open(Root, &File, u"FUZZDIR", Create, EFI_FILE_DIRECTORY))) {
    EFI_FILE_PROTOCOL *Inner = nullptr;
    if (!EFI_ERROR(File->Open(File, &Inner, u"inner.bin", Create, 0))) {
      UINTN Size = 700;
      Inner->Write(Inner, &Size, Text.data());
      // The inner file goes first, since a directory must be empty before it can be deleted.
      Inner->Delete(Inner);
    }
    File->Delete(File);
  }
  // The volume label information is nothing but a terminated string, so the array itself is the
  // buffer: 7 characters, 14 bytes.
  const CHAR16 Label[] = u"FUZZED";
  Root->SetInfo(Root, &gEfiFileSystemVolumeLabelInfoIdGuid, sizeof(Label), Label);
}

void Exercise(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo) {
  FAT_VOLUME *Volume = nullptr;
  if (EFI_ERROR(FatMount(BlockIo, DiskIo, &Volume))) {
    return;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = FatSimpleFileSystem(Volume);
  EFI_FILE_PROTOCOL *Root = nullptr;
  if (!EFI_ERROR(Fs->OpenVolume(Fs, &Root))) {
    GetInfo(Root, gEfiFileSystemInfoGuid);
    GetInfo(Root, gEfiFileSystemVolumeLabelInfoIdGuid);
    Walk(Root, 0);
    Scribble(Root);
    // The first walk moved the directory position, so it is rewound. The second walk then reads
    // the structures that Scribble has changed.
    Root->SetPosition(Root, 0);
    Walk(Root, 0);
    Root->Close(Root);
  }
  FatUnmount(Volume);
}

}  // namespace

// Each input gets a fresh disk, so no writes carry over between runs. If the scan succeeds, up to
// four partitions are exercised and the disk as a whole is not; if it fails, the whole disk is
// tried as a single volume.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FUZZ_DISK Disk;
  InitDisk(Disk, Data, Size);
  std::vector<PARTITION_ENTRY> Partitions;
  if (!EFI_ERROR(PartitionScan(&Disk.BlockIo, Partitions))) {
    // A device path made up of only its end node, 4 bytes long, serves as the parent path of each
    // partition.
    static const UINT8 End[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
    for (UINTN Index = 0; Index < Partitions.size() && Index < 4; Index++) {
      PARTITION_CHILD *Child =
        PartitionChildCreate(&Disk.BlockIo, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(End), Partitions[Index]);
      Exercise(&Child->BlockIo, &Child->DiskIo.DiskIo);
      PartitionChildFree(Child);
    }
    return 0;
  }
  Exercise(&Disk.BlockIo, &Disk.DiskIo.DiskIo);
  return 0;
}
