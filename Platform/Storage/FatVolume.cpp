// Mounting a FAT volume, the file allocation table in memory, cluster allocation, and
// writing the table back.
#include "FatInternal.h"

#include "Storage.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

// One state byte is kept for each FAT sector, which lets a whole run be marked with a single
// memset. The bytes in Fat mean nothing while their sector is absent.
constexpr UINT8 kFatSectorAbsent = 0;
constexpr UINT8 kFatSectorClean = 1;
constexpr UINT8 kFatSectorDirty = 2;
// The longest run read at once: 32 KiB with 512-byte sectors.
constexpr UINT32 kFatReadAheadSectors = 64;
constexpr UINT32 kFsInfoLeadSignature = 0x41615252;
constexpr UINT32 kFsInfoStructSignature = 0x61417272;
constexpr UINT32 kFsInfoTrailSignature = 0xAA550000;

// Null until FatSetClock is called; FatNow then uses the host's time.
STORAGE_CLOCK mClock = nullptr;

// Zero is excluded explicitly because the bit test alone would accept it. ParseBootSector relies
// on this before it divides by the sectors per cluster.
bool IsPowerOfTwo(UINT32 Value) { return Value != 0 && (Value & (Value - 1)) == 0; }

// Reads the FAT sectors that hold bytes [First, Last] and are not in memory yet, a run at a
// time so that a walk along a chain does not read sector by sector.
EFI_STATUS LoadFatBytes(FAT_VOLUME *Volume, UINT64 First, UINT64 Last) {
  const UINT32 SectorSize = Volume->SectorSize;
  const UINT64 Sectors = Volume->FatState.size();
  // Last is inclusive, so an entry whose bytes cross a sector boundary gets both sectors loaded.
  for (UINT64 Sector = First / SectorSize; Sector <= Last / SectorSize; Sector++) {
    if (Volume->FatState[Sector] != kFatSectorAbsent) {
      continue;
    }
    UINT64 End = Sector;
    // The run may go past Last as read-ahead, but stops at a sector already in memory. Reading
    // over a dirty one would lose changes not yet written.
    while (End < Sectors && End - Sector < kFatReadAheadSectors && Volume->FatState[End] == kFatSectorAbsent) {
      End++;
    }
    UINT64 Offset = Volume->FatOffset + static_cast<UINT64>(Volume->ActiveFat) * Volume->FatBytes;
    EFI_STATUS Status = FatDiskRead(Volume, Offset + Sector * SectorSize, (End - Sector) * SectorSize,
                                    Volume->Fat.data() + Sector * SectorSize);
    // The sectors of a failed read stay absent, so a later access tries them again.
    if (EFI_ERROR(Status)) {
      return Status;
    }
    std::memset(Volume->FatState.data() + Sector, kFatSectorClean, End - Sector);
  }
  return EFI_SUCCESS;
}

// The sectors must already be loaded: marking an absent one dirty would let FatCommit write its
// placeholder bytes to the disk.
void MarkFatDirty(FAT_VOLUME *Volume, UINT64 First, UINT64 Last) {
  First /= Volume->SectorSize;
  Last /= Volume->SectorSize;
  for (UINT64 Sector = First; Sector <= Last; Sector++) {
    Volume->FatState[Sector] = kFatSectorDirty;
  }
  // While nothing is dirty the old bounds are stale and are replaced, otherwise they are widened.
  // Clean sectors may lie between them, so FatCommit still looks at each state.
  Volume->DirtyFirst = Volume->FatDirty ? std::min(Volume->DirtyFirst, First) : First;
  Volume->DirtyLast = Volume->FatDirty ? std::max(Volume->DirtyLast, Last) : Last;
  Volume->FatDirty = true;
}

// Where the entry of Cluster sits in the FAT, and its width in bytes.
void EntrySpan(const FAT_VOLUME *Volume, UINT32 Cluster, UINT64 *Offset, UINT32 *Width) {
  *Width = Volume->Type == FAT_TYPE::Fat32 ? 4 : 2;
  *Offset = Volume->Type == FAT_TYPE::Fat12 ? Cluster + Cluster / 2 : static_cast<UINT64>(Cluster) * *Width;
}

void HostNow(EFI_TIME *Time) {
  std::time_t Now = std::time(nullptr);
  std::tm Local;
  localtime_r(&Now, &Local);
  // Clears the fields not set below, among them Nanosecond, which FatNow reads.
  std::memset(Time, 0, sizeof(*Time));
  Time->Year = static_cast<UINT16>(Local.tm_year + 1900);
  Time->Month = static_cast<UINT8>(Local.tm_mon + 1);
  Time->Day = static_cast<UINT8>(Local.tm_mday);
  Time->Hour = static_cast<UINT8>(Local.tm_hour);
  Time->Minute = static_cast<UINT8>(Local.tm_min);
  Time->Second = static_cast<UINT8>(Local.tm_sec);
  Time->TimeZone = EFI_UNSPECIFIED_TIMEZONE;
}

EFI_STATUS EFIAPI FatOpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  if (This == nullptr || Root == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  FAT_VOLUME *Volume = FatVolumeOf(This);
  // An unmounted volume stays allocated while handles are open on it, but gives out no new ones.
  if (Volume == nullptr || Volume->Gone) {
    return EFI_NO_MEDIA;
  }
  // The cached table and directories belong to the medium seen at mount, so another medium must
  // not be reached through them.
  if (Volume->BlockIo->Media->MediaId != Volume->MediaId || !Volume->BlockIo->Media->MediaPresent) {
    return EFI_MEDIA_CHANGED;
  }
  *Root = &FatNewHandle(Volume->Root, false)->Handle;
  return EFI_SUCCESS;
}

// Reads the boot sector's fields into Volume.  The sector is outside input: every field is
// checked against the others and against the media before it is used.
EFI_STATUS ParseBootSector(FAT_VOLUME *Volume, const UINT8 *Boot, UINT64 MediaBytes) {
  // Without the jump and the end marks this is not taken for a FAT volume and the answer is
  // EFI_UNSUPPORTED. Contradictions found after this point give EFI_VOLUME_CORRUPTED instead.
  bool Jump = (Boot[0] == 0xEB && Boot[2] == 0x90) || Boot[0] == 0xE9;
  if (!Jump || Boot[510] != 0x55 || Boot[511] != 0xAA) {
    return EFI_UNSUPPORTED;
  }
  UINT32 SectorSize = Read16(Boot + 11);
  UINT32 SectorsPerCluster = Boot[13];
  UINT32 Reserved = Read16(Boot + 14);
  UINT32 NumFats = Boot[16];
  UINT32 RootEntries = Read16(Boot + 17);
  // A 16-bit field of zero means that the count is in the 32-bit field; the FAT size below is read
  // the same way.
  UINT32 TotalSectors = Read16(Boot + 19) != 0 ? Read16(Boot + 19) : Read32(Boot + 32);
  UINT32 FatSectors = Read16(Boot + 22) != 0 ? Read16(Boot + 22) : Read32(Boot + 36);
  // These bounds also keep the arithmetic below in range: a cluster is at most 4096 * 128 bytes,
  // and no divisor can be zero.
  if (SectorSize < 512 || SectorSize > 4096 || !IsPowerOfTwo(SectorSize) || !IsPowerOfTwo(SectorsPerCluster) ||
      SectorsPerCluster > 128 || Reserved == 0 || NumFats == 0 || NumFats > 4 || FatSectors == 0) {
    return EFI_VOLUME_CORRUPTED;
  }
  // The fixed root fills whole sectors; where it does not, tools disagree on where the data
  // area starts (fsck.fat refuses such a volume).
  if (RootEntries * kFatEntrySize % SectorSize != 0) {
    return EFI_VOLUME_CORRUPTED;
  }
  UINT64 RootSectors = static_cast<UINT64>(RootEntries) * kFatEntrySize / SectorSize;
  // Computed in 64 bits, because four FATs of a 32-bit size would overflow a UINT32.
  UINT64 DataStart = Reserved + static_cast<UINT64>(NumFats) * FatSectors + RootSectors;
  // A data area starting at or past the end would make the subtraction below wrap to a huge
  // cluster count.
  if (DataStart >= TotalSectors || static_cast<UINT64>(TotalSectors) * SectorSize > MediaBytes) {
    return EFI_VOLUME_CORRUPTED;
  }
  // Sectors at the end that do not fill a whole cluster are left out.
  UINT64 Clusters = (TotalSectors - DataStart) / SectorsPerCluster;
  if (Clusters == 0) {
    return EFI_VOLUME_CORRUPTED;
  }
  // The type follows from the number of clusters alone.
  FAT_TYPE Type = Clusters < 4085 ? FAT_TYPE::Fat12 : Clusters < 65525 ? FAT_TYPE::Fat16 : FAT_TYPE::Fat32;
  // The two extra entries are numbers 0 and 1, which belong to no cluster. The FAT12 size is
  // rounded up so that both bytes read for the last entry are inside. For 2847 clusters that is
  // (2849 * 3 + 1) / 2 = 4274 bytes, or nine sectors of 512.
  UINT64 FatBytesNeeded = Type == FAT_TYPE::Fat12   ? ((Clusters + 2) * 3 + 1) / 2
                          : Type == FAT_TYPE::Fat16 ? (Clusters + 2) * 2
                                                    : (Clusters + 2) * 4;
  UINT64 FatBytes = static_cast<UINT64>(FatSectors) * SectorSize;
  // The limit keeps the highest cluster number, 0x0FFFFFF6, below the values FatIsEndOfChain
  // accepts, which start at 0x0FFFFFF8.
  if (FatBytesNeeded > FatBytes || Clusters > 0x0FFFFFF5) {
    return EFI_VOLUME_CORRUPTED;
  }
  Volume->Type = Type;
  Volume->SectorSize = SectorSize;
  Volume->ClusterSize = SectorSize * SectorsPerCluster;
  Volume->ClusterCount = static_cast<UINT32>(Clusters);
  Volume->NumFats = NumFats;
  Volume->ActiveFat = 0;
  Volume->Mirrored = true;
  Volume->FatOffset = static_cast<UINT64>(Reserved) * SectorSize;
  Volume->FatBytes = FatBytes;
  // A FAT may be far larger than its clusters need: the rest is never read, so only the
  // sectors that hold cluster entries are kept in memory.
  Volume->FatKeptBytes = (FatBytesNeeded + SectorSize - 1) / SectorSize * SectorSize;
  Volume->RootOffset = Volume->FatOffset + NumFats * FatBytes;
  Volume->RootEntries = RootEntries;
  Volume->RootCluster = 0;
  Volume->DataOffset = DataStart * SectorSize;
  Volume->FsInfoOffset = 0;
  Volume->BackupBootOffset = 0;
  Volume->BootLabelOffset = 0;
  if (Type != FAT_TYPE::Fat32) {
    // Here the root directory is the fixed area, so without entries there would be no root at all.
    if (RootEntries == 0) {
      return EFI_VOLUME_CORRUPTED;
    }
    Volume->BootLabelOffset = Boot[38] == 0x29 ? 43 : 0;
    return EFI_SUCCESS;
  }
  UINT32 ExtFlags = Read16(Boot + 40);
  Volume->RootCluster = Read32(Boot + 44) & 0x0FFFFFFF;
  // FatIsDataCluster uses ClusterCount, which must therefore be set before this check. The root of
  // FAT32 is an ordinary cluster chain, so a fixed root area is a contradiction.
  if (RootEntries != 0 || Read16(Boot + 42) != 0 || !FatIsDataCluster(Volume, Volume->RootCluster)) {
    return EFI_VOLUME_CORRUPTED;
  }
  if (ExtFlags & 0x80) {  // mirroring off: only the active FAT is used
    Volume->Mirrored = false;
    Volume->ActiveFat = ExtFlags & 0x0F;
    if (Volume->ActiveFat >= NumFats) {
      return EFI_VOLUME_CORRUPTED;
    }
  }
  UINT32 FsInfo = Read16(Boot + 48);
  // The sector must lie in the reserved area. Beyond it, the counts that FatCommit writes there
  // would land in a FAT or in file data.
  if (FsInfo != 0 && FsInfo < Reserved) {
    Volume->FsInfoOffset = static_cast<UINT64>(FsInfo) * SectorSize;
  }
  UINT32 Backup = Read16(Boot + 50);
  // Sector 0 is the boot sector itself, and a backup that shares the FSInfo sector is ignored.
  if (Backup != 0 && Backup < Reserved && Backup != FsInfo) {
    Volume->BackupBootOffset = static_cast<UINT64>(Backup) * SectorSize;
  }
  Volume->BootLabelOffset = Boot[66] == 0x29 ? 71 : 0;
  return EFI_SUCCESS;
}

// Keeps the FSInfo offset only for a sector with all three signatures.
EFI_STATUS CheckFsInfo(FAT_VOLUME *Volume) {
  // A sector that cannot be read fails the mount, while one with wrong signatures only turns
  // FSInfo off, because the volume works without it.
  if (Volume->FsInfoOffset == 0) {
    return EFI_SUCCESS;
  }
  UINT8 Sector[512];
  EFI_STATUS Status = FatDiskRead(Volume, Volume->FsInfoOffset, sizeof(Sector), Sector);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Read32(Sector) != kFsInfoLeadSignature || Read32(Sector + 484) != kFsInfoStructSignature ||
      Read32(Sector + 508) != kFsInfoTrailSignature) {
    Volume->FsInfoOffset = 0;
    return EFI_SUCCESS;
  }
  // Only the search hint is taken from the disk; the free count is left to FatCountFree. A hint
  // out of range leaves NextFree at the value FatMount gave it.
  UINT32 Hint = Read32(Sector + 492);
  if (FatIsDataCluster(Volume, Hint)) {
    Volume->NextFree = Hint;
  }
  return EFI_SUCCESS;
}

// The root has no parent and no directory entry of its own, so both indexes are just zero. Nothing
// is read here; its chain and contents are loaded on first use.
FAT_OFILE *NewRoot(FAT_VOLUME *Volume) {
  auto *Root = new FAT_OFILE();
  Root->Volume = Volume;
  Root->Parent = nullptr;
  Root->References = 1;  // the volume's own
  Root->EntryIndex = 0;
  Root->FirstIndex = 0;
  Root->IsDirectory = true;
  Root->Deleted = false;
  Root->ChainLoaded = false;
  Root->DirectoryLoaded = false;
  Root->Indexed = false;
  Root->FreeHint = 0;
  return Root;
}

}  // namespace

void FatSetClock(STORAGE_CLOCK Clock) { mClock = Clock; }

void FatNow(UINT16 *Date, UINT16 *Time, UINT8 *Tenth) {
  EFI_TIME Now;
  // The host's time also steps in when the installed clock reports an error.
  if (mClock == nullptr || EFI_ERROR(mClock(&Now))) {
    HostNow(&Now);
  }
  // The year has seven bits counted from 1980, so 2107 is the last that fits; years outside are
  // clamped instead of wrapping. Seconds are stored halved and the tenths field carries the odd
  // one: 13:45:31 gives the time 0x6DAF and a Tenth of 100.
  UINT32 Year = MIN(MAX(Now.Year, 1980u), 2107u);
  *Date = static_cast<UINT16>(((Year - 1980) << 9) | (Now.Month << 5) | Now.Day);
  *Time = static_cast<UINT16>((Now.Hour << 11) | (Now.Minute << 5) | (Now.Second / 2));
  *Tenth = static_cast<UINT8>((Now.Second % 2) * 100 + Now.Nanosecond / 10000000);
}

EFI_STATUS FatDiskRead(FAT_VOLUME *Volume, UINT64 Offset, UINTN Size, void *Buffer) {
  // The media id recorded at mount goes with each request, so that the disk protocol can refuse a
  // medium that has been exchanged.
  return Volume->DiskIo->ReadDisk(Volume->DiskIo, Volume->MediaId, Offset, Size, Buffer);
}

EFI_STATUS FatDiskWrite(FAT_VOLUME *Volume, UINT64 Offset, UINTN Size, const void *Buffer) {
  // FatDiskZero and FatCommit write through here, so this test covers them too.
  if (Volume->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  return Volume->DiskIo->WriteDisk(Volume->DiskIo, Volume->MediaId, Offset, Size, const_cast<void *>(Buffer));
}

EFI_STATUS FatDiskZero(FAT_VOLUME *Volume, UINT64 Offset, UINT64 Size) {
  // Allocated once, on the first call, and shared by later calls. A request for 600 KiB is written
  // as 256, 256 and 88 KiB.
  static const std::vector<UINT8> Zeros(256 * 1024, 0);
  while (Size > 0) {
    UINTN Chunk = static_cast<UINTN>(MIN(Size, static_cast<UINT64>(Zeros.size())));
    // A failure leaves the chunks before it already zeroed on the disk.
    EFI_STATUS Status = FatDiskWrite(Volume, Offset, Chunk, Zeros.data());
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Offset += Chunk;
    Size -= Chunk;
  }
  return EFI_SUCCESS;
}

// This is both the mark written at the end of a chain and the base from which FatIsEndOfChain
// derives its range.
UINT32 FatEndOfChain(const FAT_VOLUME *Volume) {
  return Volume->Type == FAT_TYPE::Fat12 ? 0xFFF : Volume->Type == FAT_TYPE::Fat16 ? 0xFFFF : 0x0FFFFFFF;
}

bool FatIsEndOfChain(const FAT_VOLUME *Volume, UINT32 Value) {
  // The eight highest values all end a chain: for FAT12 these are 0xFF8 to 0xFFF.
  return Value >= (FatEndOfChain(Volume) & ~7u);
}

// Cluster is not checked here, so the caller must pass a number that lies in the table.
EFI_STATUS FatGetEntry(FAT_VOLUME *Volume, UINT32 Cluster, UINT32 *Value) {
  UINT64 Offset;
  UINT32 Width;
  EntrySpan(Volume, Cluster, &Offset, &Width);
  EFI_STATUS Status = LoadFatBytes(Volume, Offset, Offset + Width - 1);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A FAT12 entry is 12 bits, so two entries share three bytes. Cluster 5 starts at byte 5 + 2 = 7
  // and is the upper 12 bits of the 16-bit value there; an even cluster is the lower 12 bits.
  const UINT8 *P = Volume->Fat.data() + Offset;
  switch (Volume->Type) {
  case FAT_TYPE::Fat12:
    *Value = (Cluster & 1) ? (Read16(P) >> 4) : (Read16(P) & 0xFFF);
    break;
  case FAT_TYPE::Fat16:
    *Value = Read16(P);
    break;
  case FAT_TYPE::Fat32:
    *Value = Read32(P) & 0x0FFFFFFF;
    break;
  }
  return EFI_SUCCESS;
}

// Changes the table in memory alone: FatCommit puts it on the disk, and the free count is the
// caller's to adjust.
EFI_STATUS FatSetEntry(FAT_VOLUME *Volume, UINT32 Cluster, UINT32 Value) {
  UINT64 Offset;
  UINT32 Width;
  EntrySpan(Volume, Cluster, &Offset, &Width);
  // The sectors are loaded even though the entry is overwritten, because its neighbours in them
  // must survive.
  EFI_STATUS Status = LoadFatBytes(Volume, Offset, Offset + Width - 1);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 *P = Volume->Fat.data() + Offset;
  switch (Volume->Type) {
  case FAT_TYPE::Fat12: {
    UINT16 Old = Read16(P);
    // The four bits of the neighbouring entry are kept. Setting an odd cluster to 0xFFF turns
    // 0x1234 into 0xFFF4.
    UINT16 New = (Cluster & 1) ? static_cast<UINT16>((Old & 0x000F) | (Value << 4))
                               : static_cast<UINT16>((Old & 0xF000) | (Value & 0xFFF));
    Write16(P, New);
    break;
  }
  case FAT_TYPE::Fat16:
    Write16(P, Value);
    break;
  case FAT_TYPE::Fat32:
    Write32(P, (Read32(P) & 0xF0000000) | (Value & 0x0FFFFFFF));  // the top bits are reserved
    break;
  }
  // The entry may touch two sectors. FAT12 cluster 341 starts at 341 + 170 = 511, so with 512-byte
  // sectors both sector 0 and sector 1 become dirty.
  MarkFatDirty(Volume, Offset, Offset + Width - 1);
  return EFI_SUCCESS;
}

EFI_STATUS FatReadChain(FAT_VOLUME *Volume, UINT32 First, UINT32 Limit, std::vector<UINT32> &Chain) {
  // On an error Chain is left holding the clusters read so far. A First of 0 is an error as well,
  // so a file without clusters must not be passed in.
  Chain.clear();
  UINT32 Cluster = First;
  while (true) {
    // Limit also ends a chain that loops back on itself. It is tested before the cluster is added,
    // so a chain of exactly Limit clusters is accepted.
    if (!FatIsDataCluster(Volume, Cluster) || Chain.size() >= Limit) {
      return EFI_VOLUME_CORRUPTED;
    }
    Chain.push_back(Cluster);
    UINT32 Next;
    EFI_STATUS Status = FatGetEntry(Volume, Cluster, &Next);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (FatIsEndOfChain(Volume, Next)) {
      return EFI_SUCCESS;
    }
    Cluster = Next;  // free, reserved, bad and out-of-range values fail the check above
  }
}

EFI_STATUS FatCountFree(FAT_VOLUME *Volume) {
  // The count is taken once; FatAllocateClusters and FatTruncateChain then keep it current.
  if (Volume->FreeCountKnown) {
    return EFI_SUCCESS;
  }
  // This brings the whole kept table into memory, which makes the first count on a large volume
  // the expensive one.
  EFI_STATUS Status = LoadFatBytes(Volume, 0, Volume->FatKeptBytes - 1);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 Free = 0;
  for (UINT32 Cluster = 2; Cluster < Volume->ClusterCount + 2; Cluster++) {
    UINT32 Value;
    (void)FatGetEntry(Volume, Cluster, &Value);  // cannot fail: the whole table is in memory now
    Free += Value == 0;
  }
  Volume->FreeCount = Free;
  Volume->FreeCountKnown = true;
  return EFI_SUCCESS;
}

EFI_STATUS FatAllocateClusters(FAT_VOLUME *Volume, std::vector<UINT32> &Chain, UINT32 Count) {
  if (Count == 0) {
    return EFI_SUCCESS;
  }
  // Counting first lets a request that is too large fail before anything is searched or changed.
  EFI_STATUS Status = FatCountFree(Volume);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Volume->FreeCount < Count) {
    return EFI_VOLUME_FULL;
  }
  // Search on from the file's last cluster, so that a growing file stays contiguous.
  UINT32 Start = Chain.empty() ? Volume->NextFree : Chain.back() + 1;
  // The file may end in the volume's last cluster, so that the number after it is no data cluster;
  // the search then begins at 2.
  if (!FatIsDataCluster(Volume, Start)) {
    Start = 2;
  }
  // The clusters are collected before any entry is changed, so running short or failing to read
  // the table here leaves the table's entries untouched.
  std::vector<UINT32> Found;
  Found.reserve(Count);
  UINT32 Cluster = Start;
  // Tried limits the search to one full circle through the data clusters.
  for (UINT32 Tried = 0; Tried < Volume->ClusterCount && Found.size() < Count; Tried++) {
    UINT32 Value;
    Status = FatGetEntry(Volume, Cluster, &Value);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Value == 0) {
      Found.push_back(Cluster);
    }
    // With 100 clusters the numbers run from 2 to 101, and 101 is followed by 2.
    Cluster = Cluster + 1 < Volume->ClusterCount + 2 ? Cluster + 1 : 2;
  }
  // A full circle found fewer than the count promised, so the count is set to what is really
  // there.
  if (Found.size() < Count) {
    Volume->FreeCount = static_cast<UINT32>(Found.size());
    return EFI_VOLUME_FULL;
  }
  // The new clusters are linked among themselves first: 7, 8 and 12 become 7 to 8, 8 to 12, and 12
  // to the end mark.
  for (UINT32 Index = 0; Index < Count; Index++) {
    UINT32 Next = Index + 1 < Count ? Found[Index + 1] : FatEndOfChain(Volume);
    Status = FatSetEntry(Volume, Found[Index], Next);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // The old chain is joined last, so a failure while linking the new clusters leaves it ending
  // where it did.
  if (!Chain.empty()) {
    Status = FatSetEntry(Volume, Chain.back(), Found[0]);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // The count, the hint and the caller's Chain change only after the entries have been set.
  Volume->FreeCount -= Count;
  Volume->NextFree = Found.back() + 1 < Volume->ClusterCount + 2 ? Found.back() + 1 : 2;
  Volume->FsInfoDirty = true;
  Chain.insert(Chain.end(), Found.begin(), Found.end());
  return EFI_SUCCESS;
}

EFI_STATUS FatTruncateChain(FAT_VOLUME *Volume, std::vector<UINT32> &Chain, UINT32 Keep) {
  // A chain already short enough is left alone; this function does not lengthen one.
  if (Keep >= Chain.size()) {
    return EFI_SUCCESS;
  }
  // A Keep of 0 frees the whole chain. The directory entry that names its first cluster is not
  // touched here.
  for (UINTN Index = Keep; Index < Chain.size(); Index++) {
    EFI_STATUS Status = FatSetEntry(Volume, Chain[Index], 0);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // While the count is unknown it is not adjusted: a later FatCountFree finds these entries zero
    // and includes them.
    Volume->FreeCount += Volume->FreeCountKnown ? 1 : 0;
  }
  if (Keep > 0) {
    // The last kept entry still points at a freed cluster and must become the new end.
    EFI_STATUS Status = FatSetEntry(Volume, Chain[Keep - 1], FatEndOfChain(Volume));
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Chain.resize(Keep);
  Volume->FsInfoDirty = true;
  return EFI_SUCCESS;
}

EFI_STATUS FatCommit(FAT_VOLUME *Volume) {
  if (Volume->FatDirty) {
    const UINT32 SectorSize = Volume->SectorSize;
    const UINT64 Sectors = Volume->DirtyLast + 1;
    // The states and FatDirty are cleared after successful writes, so when a write fails the
    // unwritten sectors stay dirty and the next commit tries them again.
    for (UINT64 Sector = Volume->DirtyFirst; Sector < Sectors; Sector++) {
      if (Volume->FatState[Sector] != kFatSectorDirty) {
        continue;
      }
      // Neighbouring dirty sectors go out in one write.
      UINT64 End = Sector;
      while (End < Sectors && Volume->FatState[End] == kFatSectorDirty) {
        End++;
      }
      for (UINT32 Copy = 0; Copy < Volume->NumFats; Copy++) {
        if (!Volume->Mirrored && Copy != Volume->ActiveFat) {
          continue;
        }
        // The copies lie FatBytes apart, the full size on the disk, and not FatKeptBytes, which is
        // just the part held in memory.
        UINT64 Offset = Volume->FatOffset + Copy * Volume->FatBytes + Sector * SectorSize;
        EFI_STATUS Status =
          FatDiskWrite(Volume, Offset, (End - Sector) * SectorSize, Volume->Fat.data() + Sector * SectorSize);
        if (EFI_ERROR(Status)) {
          return Status;
        }
      }
      // A run becomes clean once the last copy that needs it has been written.
      std::memset(Volume->FatState.data() + Sector, kFatSectorClean, End - Sector);
      // The loop's increment then skips End itself, which is either past the range or was just
      // found not to be dirty.
      Sector = End;
    }
    Volume->FatDirty = false;
  }
  // Without a usable FSInfo sector the request is simply dropped further down.
  if (Volume->FsInfoDirty && Volume->FsInfoOffset != 0) {
    // The count of clusters freed before it was known is learnt now, from the table.
    EFI_STATUS Status = FatCountFree(Volume);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The free count and the hint are adjacent little-endian fields. Writing just these eight
    // bytes leaves the signatures and the rest of the sector alone, and CheckFsInfo reads the hint
    // back at the next mount.
    UINT8 Counts[8];
    for (int Byte = 0; Byte < 4; Byte++) {
      Counts[Byte] = static_cast<UINT8>(Volume->FreeCount >> (8 * Byte));
      Counts[4 + Byte] = static_cast<UINT8>(Volume->NextFree >> (8 * Byte));
    }
    Status = FatDiskWrite(Volume, Volume->FsInfoOffset + 488, sizeof(Counts), Counts);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Volume->FsInfoDirty = false;
  return EFI_SUCCESS;
}

// Mounting writes nothing to the disk. Out is set on success alone, and the block and disk
// protocols must outlive the volume because it keeps pointers to them.
EFI_STATUS FatMount(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo, FAT_VOLUME **Out) {
  const EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  if (!Media->MediaPresent) {
    return EFI_NO_MEDIA;
  }
  // The fields used lie in the first 512 bytes whatever the sector size, which is not known until
  // they have been parsed.
  UINT8 Boot[512];
  EFI_STATUS Status = DiskIo->ReadDisk(DiskIo, Media->MediaId, 0, sizeof(Boot), Boot);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Volume = new FAT_VOLUME();
  Volume->Signature = FAT_VOLUME_SIGNATURE;
  Volume->SimpleFileSystem.Revision = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION;
  Volume->SimpleFileSystem.OpenVolume = FatOpenVolume;
  Volume->BlockIo = BlockIo;
  Volume->DiskIo = DiskIo;
  Volume->MediaId = Media->MediaId;
  Volume->ReadOnly = Media->ReadOnly;
  Volume->Gone = false;
  Volume->OpenHandles = 0;
  Volume->FatDirty = false;
  Volume->FreeCountKnown = false;
  Volume->FreeCount = 0;
  // Cluster 2 is the first data cluster. This default must be set before CheckFsInfo, which may
  // replace it with a better hint.
  Volume->NextFree = 2;
  Volume->FsInfoDirty = false;
  Volume->Root = nullptr;
  // ParseBootSector sets the offsets and the cluster count that CheckFsInfo needs, so the order is
  // fixed.
  Status = ParseBootSector(Volume, Boot, (Media->LastBlock + 1) * Media->BlockSize);
  if (!EFI_ERROR(Status)) {
    Status = CheckFsInfo(Volume);
  }
  if (EFI_ERROR(Status)) {
    delete Volume;
    return Status;
  }
  // The table is sized from the parsed values and starts with each sector absent. FatKeptBytes is
  // a multiple of the sector size, so the division below is exact.
  Volume->Fat.assign(Volume->FatKeptBytes, 0);
  Volume->FatState.assign(Volume->FatKeptBytes / Volume->SectorSize, kFatSectorAbsent);
  Volume->Root = NewRoot(Volume);
  *Out = Volume;
  return EFI_SUCCESS;
}

// The protocol is a member of the volume, so the pointer is valid no longer than the volume;
// FatVolumeOf makes the way back.
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FatSimpleFileSystem(FAT_VOLUME *Volume) { return &Volume->SimpleFileSystem; }

FAT_VOLUME *FatVolumeOf(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *SimpleFileSystem) {
  // Steps back from the member to the start of its record. The pointer must refer to readable
  // memory laid out like a FAT_VOLUME, because the signature is read before anything is known
  // about it.
  FAT_VOLUME *Volume = BASE_CR(SimpleFileSystem, FAT_VOLUME, SimpleFileSystem);
  return Volume->Signature == FAT_VOLUME_SIGNATURE ? Volume : nullptr;
}

UINTN FatOpenHandleCount(const FAT_VOLUME *Volume) { return Volume->OpenHandles; }

void FatFreeVolumeIfUnused(FAT_VOLUME *Volume) {
  // The volume goes away when it is unmounted and its last handle is closed, in whichever order
  // the two happen.
  if (!Volume->Gone || Volume->OpenHandles != 0) {
    return;
  }
  // Gives back the reference NewRoot created for the volume. The root is released while the volume
  // still exists, since the root points to it.
  FAT_OFILE *Root = Volume->Root;
  Volume->Root = nullptr;
  FatRelease(Root);
  Volume->Signature = 0;
  delete Volume;
}

void FatUnmount(FAT_VOLUME *Volume) {
  // A null or an already unmounted volume is accepted and ignored.
  if (Volume == nullptr || Volume->Gone) {
    return;
  }
  // Every change commits when it is made; what is still dirty failed to be written then and
  // was reported by that change.
  (void)FatCommit(Volume);
  // Gone must be set first, or the call below would return without freeing. With no handles open
  // that call deletes the volume, so it must not be used afterwards.
  Volume->Gone = true;
  FatFreeVolumeIfUnused(Volume);
}
