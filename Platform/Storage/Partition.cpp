// MBR and GPT parsing.  Tables come from the disk, so every field is checked before it is
// used: a partition must lie on the disk, an extended-partition chain must stay inside its
// container and end, and GPT headers and entry arrays must pass their CRCs.
#include "Partition.h"

#include "ImageDisk.h"
#include "Platform/Core/LittleEndian.h"
#include "Platform/Core/PlatformLib.h"

#include <cstring>
#include <memory>

// Turns the partition table of a disk into PARTITION_ENTRY records and gives a partition a Block
// I/O of its own. PartitionScan is the way in: it reads block 0 and hands over to the El Torito,
// GPT or MBR scan, which collect entries built by MakeEntry. PartitionChildCreate then wraps one
// entry in a PARTITION_CHILD, whose read and write callbacks find their object with ChildOf, check
// the range and add the partition's start before they call the disk. A child keeps only a pointer
// to the disk's Block I/O, so the disk must outlive it.
std::unique_ptr<UINT8[]> PartitionReadBlocks(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_LBA Lba, UINTN Count,
                                             EFI_STATUS &Status) {
  UINTN Bytes = Count * BlockIo->Media->BlockSize;
  // The disk may want an aligned buffer: read through one and copy.
  UINTN Align = BlockIo->Media->IoAlign > 1 ? BlockIo->Media->IoAlign : 1;
  // The Align spare bytes leave room to round the start up, which skips at most Align - 1 of them.
  // With Align 4096 and a Raw address ending in 0x010, Aligned begins 0xFF0 (4080) bytes in and
  // Bytes still fit behind it.
  std::unique_ptr<UINT8[]> Raw(new UINT8[Bytes + Align]);
  UINT8 *Aligned = reinterpret_cast<UINT8 *>(ALIGN_VALUE(reinterpret_cast<UINTN>(Raw.get()), Align));
  Status = BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, Lba, Bytes, Aligned);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  // The caller gets a second buffer because Aligned may point into the middle of Raw, and delete[]
  // needs the very address that new[] returned.
  std::unique_ptr<UINT8[]> Out(new UINT8[Bytes]);
  std::memcpy(Out.get(), Aligned, Bytes);
  return Out;
}

namespace {

constexpr UINT8 kMbrTypeExtendedChs = 0x05;
constexpr UINT8 kMbrTypeExtendedLba = 0x0F;
constexpr UINT8 kMbrTypeExtendedLinux = 0x85;
constexpr UINT8 kMbrTypeEfiSystem = 0xEF;
constexpr UINT8 kMbrTypeProtective = 0xEE;
constexpr UINTN kMbrTableOffset = 446;
constexpr UINTN kMbrDiskSignatureOffset = 440;
constexpr UINTN kLogicalPartitionsMax = 128;     // an extended chain longer than this is a loop
constexpr UINT64 kGptSignature = 0x5452415020494645ULL;  // "EFI PART"
constexpr UINT32 kGptHeaderSizeMin = 92;
constexpr UINT64 kGptEntryArrayMax = 1024 * 1024;        // bytes we accept for an entry array

// A decoded copy, not an overlay of the 16 bytes on disk: the compiler may pad it, and the CHS
// fields at bytes 1-3 and 5-7 are left out.
struct MBR_RECORD {
  UINT8 BootIndicator;
  UINT8 OsType;
  UINT32 StartingLba;
  UINT32 SizeInLba;
};

MBR_RECORD MbrRecord(const UINT8 *Sector, UINTN Index) {
  // Record 1 is at 446 + 16 = 462, with its start LBA at 470. Index must stay below 4, since four
  // records end at byte 510, where the boot signature begins.
  const UINT8 *P = Sector + kMbrTableOffset + Index * 16;
  return MBR_RECORD{P[0], P[4], Read32(P + 8), Read32(P + 12)};
}

bool IsExtended(UINT8 Type) {
  return Type == kMbrTypeExtendedChs || Type == kMbrTypeExtendedLba || Type == kMbrTypeExtendedLinux;
}

// The signature is at bytes 510 and 511 whatever the block size, so a 4096-byte block is tested
// there too and not at its end.
bool HasBootSignature(const UINT8 *Sector) { return Sector[510] == 0x55 && Sector[511] == 0xAA; }

PARTITION_ENTRY MakeEntry(UINT32 Number, UINT64 Start, UINT64 Size, UINT8 MbrType, UINT8 SignatureType,
                          const UINT8 *Signature, UINTN SignatureBytes) {
  PARTITION_ENTRY Entry;
  // Zeroing leaves CdRom.Header.Type at 0, which makes PartitionChildCreate use the HD() node, and
  // clears the 12 signature bytes that a 4-byte MBR signature does not fill.
  std::memset(&Entry, 0, sizeof(Entry));
  HARDDRIVE_DEVICE_PATH &Node = Entry.Node;
  Node.Header.Type = MEDIA_DEVICE_PATH;
  Node.Header.SubType = MEDIA_HARDDRIVE_DP;
  // The node is 42 bytes long, so the low length byte holds it all.
  Node.Header.Length[0] = sizeof(HARDDRIVE_DEVICE_PATH);
  Node.Header.Length[1] = 0;
  Node.PartitionNumber = Number;
  Node.PartitionStart = Start;
  Node.PartitionSize = Size;
  std::memcpy(Node.Signature, Signature, SignatureBytes);
  Node.MBRType = MbrType;
  Node.SignatureType = SignatureType;
  return Entry;
}

bool Overlaps(const std::vector<PARTITION_ENTRY> &Partitions, UINT64 Start, UINT64 Size) {
  for (const PARTITION_ENTRY &Other : Partitions) {
    UINT64 OtherStart = Other.Node.PartitionStart;
    // Both ranges are half-open, so neighbours may touch: 2048 blocks at 2048 end at 4096, and a
    // partition starting at 4096 does not overlap them.
    if (Start < OtherStart + Other.Node.PartitionSize && OtherStart < Start + Size) {
      return true;
    }
  }
  return false;
}

// ---- MBR ------------------------------------------------------------------------------------

// The logical partitions of the extended partition at [ExtStart, ExtStart + ExtSize).  An EBR
// that is unreadable, unsigned, outside the container or part of a loop ends the chain.
void ScanExtended(EFI_BLOCK_IO_PROTOCOL *BlockIo, UINT64 ExtStart, UINT64 ExtSize, const UINT8 *DiskSignature,
                  std::vector<PARTITION_ENTRY> &Partitions) {
  UINT64 Ebr = ExtStart;
  UINT32 Number = 5;
  for (UINTN Seen = 0; Seen < kLogicalPartitionsMax; Seen++) {
    EFI_STATUS Status;
    std::unique_ptr<UINT8[]> Sector = PartitionReadBlocks(BlockIo, Ebr, 1, Status);
    if (!Sector || !HasBootSignature(Sector.get())) {
      return;
    }
    MBR_RECORD Logical = MbrRecord(Sector.get(), 0);
    MBR_RECORD Next = MbrRecord(Sector.get(), 1);
    if (Logical.OsType != 0 && Logical.SizeInLba != 0 && !IsExtended(Logical.OsType)) {
      // A logical partition counts from its own EBR, while the link to the next EBR counts from
      // the container. With a container at 10000, a link of 5000 leads to the EBR at 15000, and a
      // start of 63 there means block 15063.
      UINT64 Start = Ebr + Logical.StartingLba;
      UINT64 Size = Logical.SizeInLba;
      // A start of 0 would lay the partition over its own EBR. A bad record is only left out; the
      // chain goes on with the link.
      if (Logical.StartingLba != 0 && Start + Size <= ExtStart + ExtSize && !Overlaps(Partitions, Start, Size)) {
        // Number advances only for a record that is kept, so a skipped one leaves no gap in the
        // numbering.
        PARTITION_ENTRY Entry =
          MakeEntry(Number++, Start, Size, MBR_TYPE_PCAT, SIGNATURE_TYPE_MBR, DiskSignature, 4);
        Entry.EfiSystemPartition = Logical.OsType == kMbrTypeEfiSystem;
        Partitions.push_back(Entry);
      }
    }
    if (!IsExtended(Next.OsType) || Next.StartingLba == 0) {
      return;
    }
    // Each link moves forward inside the container, so the chain cannot revisit an EBR.
    UINT64 NextEbr = ExtStart + Next.StartingLba;
    if (NextEbr <= Ebr || NextEbr >= ExtStart + ExtSize) {
      return;
    }
    Ebr = NextEbr;
  }
}

// The primary records must each lie on the disk without overlapping, as in any sound MBR;
// anything else (a FAT boot sector, random bytes) is not a partition table.
EFI_STATUS ScanMbr(EFI_BLOCK_IO_PROTOCOL *BlockIo, const UINT8 *Sector, std::vector<PARTITION_ENTRY> &Partitions) {
  const UINT64 DiskBlocks = BlockIo->Media->LastBlock + 1;
  const UINT8 *DiskSignature = Sector + kMbrDiskSignatureOffset;
  std::vector<PARTITION_ENTRY> Primaries;
  std::vector<MBR_RECORD> Extended;
  for (UINTN Index = 0; Index < 4; Index++) {
    MBR_RECORD Record = MbrRecord(Sector, Index);
    // This holds for empty slots too. Boot code or text in these bytes rarely has 0x00 or 0x80 in
    // all four places, which helps to tell a table from a plain boot sector.
    if (Record.BootIndicator != 0x00 && Record.BootIndicator != 0x80) {
      return EFI_NOT_FOUND;
    }
    if (Record.OsType == 0 || Record.SizeInLba == 0) {
      continue;
    }
    UINT64 Start = Record.StartingLba;
    UINT64 Size = Record.SizeInLba;
    // The sum is taken in 64 bits, so two 32-bit fields cannot wrap and slip under DiskBlocks. One
    // bad record rejects the whole table, unlike in ScanExtended and ScanGpt.
    if (Start == 0 || Start + Size > DiskBlocks || Overlaps(Primaries, Start, Size)) {
      return EFI_NOT_FOUND;
    }
    // The number is the slot, not a running count: with slot 2 empty, the record in slot 3 still
    // becomes partition 3.
    PARTITION_ENTRY Entry =
      MakeEntry(static_cast<UINT32>(Index + 1), Start, Size, MBR_TYPE_PCAT, SIGNATURE_TYPE_MBR, DiskSignature, 4);
    Entry.EfiSystemPartition = Record.OsType == kMbrTypeEfiSystem;
    // Containers are kept here as well, so that a later primary overlapping an extended partition
    // is noticed; they are dropped below.
    Primaries.push_back(Entry);
    if (IsExtended(Record.OsType)) {
      Extended.push_back(Record);
    }
  }
  if (Primaries.empty()) {
    return EFI_NOT_FOUND;
  }
  for (const PARTITION_ENTRY &Entry : Primaries) {
    bool IsContainer = false;
    for (const MBR_RECORD &Record : Extended) {
      // The start alone identifies a container, because primaries that passed the overlap test
      // cannot share a first block.
      IsContainer = IsContainer || Record.StartingLba == Entry.Node.PartitionStart;
    }
    if (!IsContainer) {
      Partitions.push_back(Entry);
    }
  }
  std::vector<PARTITION_ENTRY> Logical;
  for (const MBR_RECORD &Record : Extended) {
    ScanExtended(BlockIo, Record.StartingLba, Record.SizeInLba, DiskSignature, Logical);
  }
  Partitions.insert(Partitions.end(), Logical.begin(), Logical.end());
  // A disk whose only primary is an extended partition without usable logical ones ends here with
  // EFI_NOT_FOUND.
  return Partitions.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// ---- GPT ------------------------------------------------------------------------------------

struct GPT_HEADER {
  UINT64 MyLba;
  UINT64 AlternateLba;
  UINT64 FirstUsableLba;
  UINT64 LastUsableLba;
  UINT64 PartitionEntryLba;
  UINT32 NumberOfPartitionEntries;
  UINT32 SizeOfPartitionEntry;
  std::unique_ptr<UINT8[]> Entries;  // the checked entry array
};

// Reads and checks the header at Lba and its entry array.
EFI_STATUS ReadGptHeader(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_LBA Lba, GPT_HEADER &Header) {
  const UINT32 BlockSize = BlockIo->Media->BlockSize;
  const EFI_LBA LastBlock = BlockIo->Media->LastBlock;
  EFI_STATUS Status;
  std::unique_ptr<UINT8[]> Block = PartitionReadBlocks(BlockIo, Lba, 1, Status);
  if (!Block) {
    return Status;
  }
  UINT8 *P = Block.get();
  UINT32 HeaderSize = Read32(P + 12);
  // Only one block was read, so HeaderSize must not exceed it, or the CRC below would run past the
  // buffer.
  if (Read64(P) != kGptSignature || HeaderSize < kGptHeaderSizeMin || HeaderSize > BlockSize) {
    return EFI_VOLUME_CORRUPTED;
  }
  UINT32 Crc = Read32(P + 16);
  // The header's CRC is defined with its own field taken as zero, so the stored value is saved
  // first and then cleared in the buffer.
  std::memset(P + 16, 0, 4);
  if (PlatformCrc32(P, HeaderSize) != Crc) {
    return EFI_CRC_ERROR;
  }
  Header.MyLba = Read64(P + 24);
  Header.AlternateLba = Read64(P + 32);
  Header.FirstUsableLba = Read64(P + 40);
  Header.LastUsableLba = Read64(P + 48);
  Header.PartitionEntryLba = Read64(P + 72);
  Header.NumberOfPartitionEntries = Read32(P + 80);
  Header.SizeOfPartitionEntry = Read32(P + 84);
  UINT32 EntriesCrc = Read32(P + 88);
  UINT32 EntrySize = Header.SizeOfPartitionEntry;
  // Without the cast the product could wrap: 0x02000001 entries of 128 bytes would come out as 128
  // bytes and pass the size limit.
  UINT64 ArrayBytes = static_cast<UINT64>(Header.NumberOfPartitionEntries) * EntrySize;
  // A header must name the block it was read from, so a stray copy elsewhere fails. The bound on
  // LastUsableLba is what later keeps every accepted entry on the disk.
  if (Header.MyLba != Lba || Header.FirstUsableLba > Header.LastUsableLba || Header.LastUsableLba > LastBlock ||
      EntrySize < 128 || (EntrySize & (EntrySize - 1)) != 0 || ArrayBytes > kGptEntryArrayMax ||
      Header.PartitionEntryLba == 0 || Header.PartitionEntryLba > LastBlock) {
    return EFI_VOLUME_CORRUPTED;
  }
  UINT64 ArrayBlocks = (ArrayBytes + BlockSize - 1) / BlockSize;
  // PartitionEntryLba was checked against LastBlock above, so the subtraction cannot wrap. For 128
  // entries of 128 bytes, 16384 bytes need 32 blocks of 512.
  if (ArrayBlocks > LastBlock - Header.PartitionEntryLba + 1) {
    return EFI_VOLUME_CORRUPTED;
  }
  // An empty array needs no read, but Entries still has to be non-null for the CRC call.
  if (ArrayBlocks == 0) {
    Header.Entries.reset(new UINT8[1]);
  } else {
    Header.Entries = PartitionReadBlocks(BlockIo, Header.PartitionEntryLba, ArrayBlocks, Status);
    if (!Header.Entries) {
      return Status;
    }
  }
  // The CRC covers ArrayBytes, not the padding up to the end of the last block.
  if (PlatformCrc32(Header.Entries.get(), ArrayBytes) != EntriesCrc) {
    return EFI_CRC_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ScanGpt(EFI_BLOCK_IO_PROTOCOL *BlockIo, std::vector<PARTITION_ENTRY> &Partitions) {
  GPT_HEADER Header;
  EFI_STATUS Primary = ReadGptHeader(BlockIo, 1, Header);
  if (EFI_ERROR(Primary)) {
    // The primary is damaged: its AlternateLba cannot be trusted, the backup is at the end.
    EFI_STATUS Backup = ReadGptHeader(BlockIo, BlockIo->Media->LastBlock, Header);
    if (EFI_ERROR(Backup)) {
      // A CRC error in either header is reported first; otherwise the primary's status stands and
      // the backup's is dropped.
      return Primary == EFI_CRC_ERROR || Backup == EFI_CRC_ERROR ? EFI_CRC_ERROR : Primary;
    }
  }
  static const UINT8 Unused[16] = {};
  for (UINT32 Index = 0; Index < Header.NumberOfPartitionEntries; Index++) {
    const UINT8 *Entry = Header.Entries.get() + static_cast<UINTN>(Index) * Header.SizeOfPartitionEntry;
    // The first 16 bytes are the type GUID, and zero marks an unused slot. Used slots may follow,
    // so the loop goes on.
    if (std::memcmp(Entry, Unused, 16) == 0) {
      continue;
    }
    UINT64 Start = Read64(Entry + 32);
    UINT64 End = Read64(Entry + 40);
    // End is inclusive, so blocks 2048 to 4095 give a size of 2048. Start > End is tested before
    // the size is computed, which would otherwise wrap.
    if (Start < Header.FirstUsableLba || End > Header.LastUsableLba || Start > End ||
        Overlaps(Partitions, Start, End - Start + 1)) {
      continue;
    }
    // Index + 1 keeps the number tied to the slot even when earlier slots are unused or skipped.
    // The signature is the partition's unique GUID at byte 16.
    PARTITION_ENTRY Found = MakeEntry(Index + 1, Start, End - Start + 1, MBR_TYPE_EFI_PARTITION_TABLE_HEADER,
                                      SIGNATURE_TYPE_GUID, Entry + 16, 16);
    Found.EfiSystemPartition = std::memcmp(Entry, &gEfiPartTypeSystemPartGuid, 16) == 0;
    Partitions.push_back(Found);
  }
  return Partitions.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// ---- Partition children ------------------------------------------------------------------

PARTITION_CHILD *ChildOf(EFI_BLOCK_IO_PROTOCOL *This) { return BASE_CR(This, PARTITION_CHILD, BlockIo); }

EFI_STATUS CheckChildRequest(PARTITION_CHILD *Child, EFI_LBA Lba, UINTN BufferSize, const void *Buffer) {
  const EFI_BLOCK_IO_MEDIA &Media = Child->Media;
  if (BufferSize % Media.BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT64 Blocks = BufferSize / Media.BlockSize;
  // Written as a subtraction so that a huge Lba cannot wrap. With LastBlock 99 and Lba 98, two
  // blocks pass and three are refused.
  if (Lba > Media.LastBlock || Blocks > Media.LastBlock - Lba + 1) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// A partition has no reset of its own: this resets the whole disk, and so affects its other
// partitions too.
EFI_STATUS EFIAPI ChildReset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  EFI_BLOCK_IO_PROTOCOL *Parent = ChildOf(This)->ParentBlockIo;
  return Parent->Reset(Parent, ExtendedVerification);
}

// The media checks (presence, id, write protection, alignment) are the disk's; the bounds
// are the partition's.
EFI_STATUS EFIAPI ChildReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                  VOID *Buffer) {
  PARTITION_CHILD *Child = ChildOf(This);
  EFI_BLOCK_IO_PROTOCOL *Parent = Child->ParentBlockIo;
  // In these cases the disk gives the answer, and Child->Start stands in for Lba so that an
  // unchecked block number is not passed on.
  if (BufferSize == 0 || MediaId != Parent->Media->MediaId || Buffer == nullptr) {
    return Parent->ReadBlocks(Parent, MediaId, Child->Start, BufferSize, Buffer);
  }
  EFI_STATUS Status = CheckChildRequest(Child, Lba, BufferSize, Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Parent->ReadBlocks(Parent, MediaId, Child->Start + Lba, BufferSize, Buffer);
}

EFI_STATUS EFIAPI ChildWriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                   VOID *Buffer) {
  PARTITION_CHILD *Child = ChildOf(This);
  EFI_BLOCK_IO_PROTOCOL *Parent = Child->ParentBlockIo;
  // As in ChildReadBlocks, with write protection added, so that a protected disk gives its own
  // error before the range is looked at.
  if (BufferSize == 0 || MediaId != Parent->Media->MediaId || Buffer == nullptr || Parent->Media->ReadOnly) {
    return Parent->WriteBlocks(Parent, MediaId, Child->Start, BufferSize, Buffer);
  }
  EFI_STATUS Status = CheckChildRequest(Child, Lba, BufferSize, Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Parent->WriteBlocks(Parent, MediaId, Child->Start + Lba, BufferSize, Buffer);
}

EFI_STATUS EFIAPI ChildFlushBlocks(EFI_BLOCK_IO_PROTOCOL *This) {
  EFI_BLOCK_IO_PROTOCOL *Parent = ChildOf(This)->ParentBlockIo;
  return Parent->FlushBlocks(Parent);
}

}  // namespace


EFI_STATUS PartitionScan(EFI_BLOCK_IO_PROTOCOL *BlockIo, std::vector<PARTITION_ENTRY> &Partitions) {
  Partitions.clear();
  // A partition is not searched for a table of its own, and without a medium there is nothing to
  // read.
  if (BlockIo->Media->LogicalPartition || !BlockIo->Media->MediaPresent) {
    return EFI_NOT_FOUND;
  }
  if (BlockIo->Media->BlockSize == kCdSectorSize) {
    return ElToritoScan(BlockIo, Partitions);
  }
  EFI_STATUS Status;
  std::unique_ptr<UINT8[]> Sector = PartitionReadBlocks(BlockIo, 0, 1, Status);
  if (!Sector) {
    return Status;
  }
  if (!HasBootSignature(Sector.get())) {
    return EFI_NOT_FOUND;
  }
  // One protective record in any slot makes the disk GPT: its other MBR records are ignored, and a
  // broken GPT does not fall back to ScanMbr.
  for (UINTN Index = 0; Index < 4; Index++) {
    if (MbrRecord(Sector.get(), Index).OsType == kMbrTypeProtective) {
      return ScanGpt(BlockIo, Partitions);
    }
  }
  return ScanMbr(BlockIo, Sector.get(), Partitions);
}

// The caller owns the result and must release it with PartitionChildFree. Nothing is installed
// here; Handle stays null until the driver does that.
PARTITION_CHILD *PartitionChildCreate(EFI_BLOCK_IO_PROTOCOL *ParentBlockIo, const EFI_DEVICE_PATH_PROTOCOL *ParentPath,
                                      const PARTITION_ENTRY &Entry) {
  auto *Child = new PARTITION_CHILD();
  Child->Signature = PARTITION_CHILD_SIGNATURE;
  Child->ParentBlockIo = ParentBlockIo;
  Child->Start = Entry.Node.PartitionStart;
  Child->Entry = Entry;
  Child->Handle = nullptr;
  Child->Media = *ParentBlockIo->Media;
  Child->Media.LogicalPartition = TRUE;
  // PartitionSize must be at least 1, or this wraps to a huge last block; the MBR and GPT scans
  // keep no empty partition.
  Child->Media.LastBlock = Entry.Node.PartitionSize - 1;
  Child->Media.LowestAlignedLba = 0;
  Child->BlockIo.Revision = ParentBlockIo->Revision;
  // This points into the object itself, so a PARTITION_CHILD must not be copied or moved once it
  // is made.
  Child->BlockIo.Media = &Child->Media;
  Child->BlockIo.Reset = ChildReset;
  Child->BlockIo.ReadBlocks = ChildReadBlocks;
  Child->BlockIo.WriteBlocks = ChildWriteBlocks;
  Child->BlockIo.FlushBlocks = ChildFlushBlocks;
  // The layer is set on the child's Block I/O, not the disk's, and so comes after its fields are
  // filled in.
  DiskIoLayerInit(&Child->DiskIo, &Child->BlockIo);
  const UINT8 *Path = reinterpret_cast<const UINT8 *>(ParentPath);
  Child->DevicePath.assign(Path, Path + DevicePathBytes(ParentPath));
  if (Entry.CdRom.Header.Type == MEDIA_DEVICE_PATH) {
    DevicePathAppendNode(Child->DevicePath, &Entry.CdRom, sizeof(Entry.CdRom));
  } else {
    DevicePathAppendNode(Child->DevicePath, &Entry.Node, sizeof(Entry.Node));
  }
  return Child;
}

// Remove the child's protocols from its handle first: their structures and the device path are
// part of this memory.
void PartitionChildFree(PARTITION_CHILD *Child) {
  if (Child == nullptr) {
    return;
  }
  Child->Signature = 0;
  delete Child;
}
