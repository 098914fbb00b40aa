// Directories: reading a directory's bytes, walking its entries with their long names,
// finding names without case, adding and removing entries, and the open-file tree.
#include "FatInternal.h"

#include <cstring>

namespace {

// Set on the entry with the highest ordinal: a two-entry name is stored as ordinal bytes 0x42,
// then 0x01. Masking 0x42 with the next constant gives back 2.
constexpr UINT8 kLfnLast = 0x40;       // ordinal flag of a name's last (first stored) entry
constexpr UINT8 kLfnOrdinalMask = 0x1F;
constexpr UINT32 kLfnCharsPerEntry = 13;
constexpr UINT32 kLfnEntriesMax = 20;  // 255 characters
// Where the 13 characters of a long-name entry sit.
constexpr UINT8 kLfnCharOffsets[kLfnCharsPerEntry] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// The pointer goes into the Directory vector, so it is stale once the vector is resized. Take it
// again after ReserveEntries, which may grow the directory. Index is not checked against
// EntryCount.
UINT8 *EntryAt(FAT_OFILE *Dir, UINT32 Index) { return Dir->Directory.data() + static_cast<UINTN>(Index) * kFatEntrySize; }
UINT32 EntryCount(const FAT_OFILE *Dir) { return static_cast<UINT32>(Dir->Directory.size() / kFatEntrySize); }

bool IsLongNameEntry(const UINT8 *Entry) { return (Entry[11] & 0x3F) == kFatAttrLongName; }
// On FAT12 and FAT16 the root is a fixed area at RootOffset, outside the cluster area. It has no
// chain to follow and cannot grow, which is why loading, writing and reserving each branch on
// this.
bool IsFixedRoot(const FAT_OFILE *Dir) { return Dir == Dir->Volume->Root && Dir->Volume->Type != FAT_TYPE::Fat32; }

UINT32 MaxDirectoryClusters(const FAT_VOLUME *Volume) {
  return (kFatMaxDirEntries * kFatEntrySize + Volume->ClusterSize - 1) / Volume->ClusterSize;
}

// The raw 11 bytes, padding included and without a dot, so keys compare exactly as the names are
// stored on disk.
std::string ShortKey(const UINT8 *Name) { return std::string(reinterpret_cast<const char *>(Name), 11); }

// Files an item under its long and its short name, so either one finds it. With Replace false the
// first entry to claim a key keeps it, which settles duplicates on disk in favour of the earlier
// one. With Replace true the new item takes the key over.
void IndexItem(FAT_OFILE *Dir, const FAT_DIR_ITEM &Item, bool Replace) {
  std::u16string Short = FatShortNameToString(Item.Entry.Name, Item.Entry.CaseFlags);
  for (const std::u16string &Key : {FatUpcaseString(Item.Name), FatUpcaseString(Short)}) {
    if (Replace) {
      Dir->NameIndex[Key] = Item.EntryIndex;
    } else {
      Dir->NameIndex.emplace(Key, Item.EntryIndex);
    }
  }
  if (Replace) {
    Dir->ShortNames[ShortKey(Item.Entry.Name)] = Item.EntryIndex;
  } else {
    Dir->ShortNames.emplace(ShortKey(Item.Entry.Name), Item.EntryIndex);
  }
}

// A key is erased only while it still points at this item's entry. With duplicate names it may
// belong to another entry, which must stay findable.
void UnindexItem(FAT_OFILE *Dir, const FAT_DIR_ITEM &Item) {
  if (!Dir->Indexed) {
    return;  // built from the directory's bytes when it is needed
  }
  std::u16string Short = FatShortNameToString(Item.Entry.Name, Item.Entry.CaseFlags);
  for (const std::u16string &Key : {FatUpcaseString(Item.Name), FatUpcaseString(Short)}) {
    auto Found = Dir->NameIndex.find(Key);
    if (Found != Dir->NameIndex.end() && Found->second == Item.EntryIndex) {
      Dir->NameIndex.erase(Found);
    }
  }
  auto Found = Dir->ShortNames.find(ShortKey(Item.Entry.Name));
  if (Found != Dir->ShortNames.end() && Found->second == Item.EntryIndex) {
    Dir->ShortNames.erase(Found);
  }
}

// Count free entries in a row, growing the directory when it has no such run.  The entries
// after an end marker are all free; when the run reaches past it, the entry after the run
// becomes the new end marker, so nothing stale behind the old marker comes to light.
EFI_STATUS ReserveEntries(FAT_OFILE *Dir, UINT32 Count, UINT32 *First) {
  FAT_VOLUME *Volume = Dir->Volume;
  UINT32 Entries = EntryCount(Dir);
  UINT32 RunStart = 0;
  UINT32 Run = 0;
  UINT32 FirstFree = Entries;
  bool PastEnd = false;
  // Entries below FreeHint are all in use, so no run can start before it. FatRemoveEntry lowers
  // the hint to keep that true.
  for (UINT32 Index = Dir->FreeHint; Index < Entries; Index++) {
    UINT8 Byte = EntryAt(Dir, Index)[0];
    if (Byte != kFatEntryFree && Byte != kFatEntryEnd) {
      Run = 0;
      continue;
    }
    FirstFree = MIN(FirstFree, Index);
    if (Run == 0) {
      RunStart = Index;
    }
    if (Byte == kFatEntryEnd) {
      // Everything from the end marker on counts as free: with 64 entries and the marker at 60,
      // this adds 4 to any free entries directly before it.
      Run += Entries - Index;
      PastEnd = true;
      break;
    }
    if (++Run == Count) {
      break;
    }
  }
  // The first free entry may lie before the run that is chosen. With entry 4 free, 5 used and 6
  // and 7 free, a request for 2 takes 6 and 7, and the hint stays at 4 so the single hole is still
  // found later.
  Dir->FreeHint = FirstFree;
  if (Run < Count) {
    // Grow: the run at the end (possibly empty) plus new zeroed clusters.
    if (Run == 0) {
      RunStart = Entries;
    }
    // Only the part the tail run does not cover needs new clusters. With 2048-byte clusters of 64
    // entries, a request for 3 with 1 free at the end misses 2, which rounds up to one cluster.
    UINT32 Missing = Count - Run;
    UINT32 PerCluster = Volume->ClusterSize / kFatEntrySize;
    UINT32 Clusters = (Missing + PerCluster - 1) / PerCluster;
    if (IsFixedRoot(Dir) || Entries + Clusters * PerCluster > kFatMaxDirEntries) {
      return EFI_VOLUME_FULL;
    }
    UINTN Old = Dir->Chain.size();
    EFI_STATUS Status = FatAllocateClusters(Volume, Dir->Chain, Clusters);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    for (UINTN Index = Old; Index < Dir->Chain.size(); Index++) {
      // New clusters may hold old data that would read as entries, so they are zeroed on disk
      // before they join the directory. Zero bytes also act as end markers.
      Status = FatDiskZero(Volume, FatClusterOffset(Volume, Dir->Chain[Index]), Volume->ClusterSize);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    Dir->Directory.resize(Dir->Chain.size() * Volume->ClusterSize, 0);
    PastEnd = true;
  }
  *First = RunStart;
  if (PastEnd) {
    UINT32 After = RunStart + Count;
    // The new marker is written before the caller fills the run. With the old marker at 10 and a
    // request for 3, entry 13 is marked first, while the marker at 10 still hides everything
    // behind it.
    if (After < EntryCount(Dir) && EntryAt(Dir, After)[0] != kFatEntryEnd) {
      EntryAt(Dir, After)[0] = kFatEntryEnd;
      EFI_STATUS Status = FatWriteEntries(Dir, After, 1);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }
  // The caller is expected to fill the whole run, so a hint inside it moves to the entry behind
  // it. A hint before the run stays, since it points at a hole that was too small.
  if (Dir->FreeHint >= RunStart && Dir->FreeHint < RunStart + Count) {
    Dir->FreeHint = RunStart + Count;
  }
  return EFI_SUCCESS;
}

// Fills Count entries in memory only; the caller writes them out. A 15-character name takes two:
// the first has ordinal byte 0x42 with characters 13 and 14, a zero and then 0xFFFF padding, the
// second has ordinal 1 with characters 0 to 12. A name of exactly 13 characters fills its entry
// and gets no terminator. Count 0 writes nothing.
void PutLongNameEntries(UINT8 *Entries, const std::u16string &Name, UINT32 Count, UINT8 Checksum) {
  for (UINT32 Slot = 0; Slot < Count; Slot++) {
    UINT32 Ordinal = Count - Slot;  // stored last part first
    UINT8 *Entry = Entries + Slot * kFatEntrySize;
    std::memset(Entry, 0, kFatEntrySize);
    Entry[0] = static_cast<UINT8>(Ordinal | (Slot == 0 ? kLfnLast : 0));
    Entry[11] = kFatAttrLongName;
    Entry[13] = Checksum;
    for (UINT32 Char = 0; Char < kLfnCharsPerEntry; Char++) {
      UINTN Position = (Ordinal - 1) * kLfnCharsPerEntry + Char;
      UINT16 Value = Position < Name.size() ? Name[Position] : Position == Name.size() ? 0x0000 : 0xFFFF;
      Write16(Entry + kLfnCharOffsets[Char], Value);
    }
  }
}

}  // namespace

// Reads the cluster chain once and caches it. ChainLoaded is set only on success, so a failed load
// leaves an empty chain and the next call tries again. For anything but the root, the start
// cluster comes from the parent's entry bytes, so the parent directory must already be loaded. A
// fixed root ends up with an empty chain.
EFI_STATUS FatLoadChain(FAT_OFILE *OFile) {
  if (OFile->ChainLoaded) {
    return EFI_SUCCESS;
  }
  FAT_VOLUME *Volume = OFile->Volume;
  EFI_STATUS Status = EFI_SUCCESS;
  if (OFile == Volume->Root) {
    if (Volume->Type == FAT_TYPE::Fat32) {
      Status = FatReadChain(Volume, Volume->RootCluster, MaxDirectoryClusters(Volume), OFile->Chain);
    }
  } else {
    FAT_DIRECTORY_ENTRY Entry = FatGetDirEntry(OFile);
    UINT32 First = FatEntryCluster(Entry);
    if (OFile->IsDirectory) {
      Status = FatReadChain(Volume, First, MaxDirectoryClusters(Volume), OFile->Chain);
    } else {
      // A file's chain has exactly the clusters its size needs.
      UINT64 Needed = (static_cast<UINT64>(Entry.FileSize) + Volume->ClusterSize - 1) / Volume->ClusterSize;
      // An empty file normally owns no cluster, so start cluster 0 is valid only with size 0.
      if (First == 0) {
        Status = Needed == 0 ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
      } else {
        // A file of size 0 may still have a start cluster; the limit is raised to 1 so that
        // cluster is read into the chain and not lost from view.
        Status = FatReadChain(Volume, First, static_cast<UINT32>(MAX(Needed, 1)), OFile->Chain);
        if (!EFI_ERROR(Status) && OFile->Chain.size() < Needed) {
          Status = EFI_VOLUME_CORRUPTED;
        }
      }
    }
  }
  if (EFI_ERROR(Status)) {
    OFile->Chain.clear();
    return Status;
  }
  OFile->ChainLoaded = true;
  return EFI_SUCCESS;
}

// Reads the whole directory into memory, where the other functions work on it. On failure the
// buffer is emptied and DirectoryLoaded stays false, so a later call starts over.
EFI_STATUS FatLoadDirectory(FAT_OFILE *Dir) {
  if (Dir->DirectoryLoaded) {
    return EFI_SUCCESS;
  }
  FAT_VOLUME *Volume = Dir->Volume;
  EFI_STATUS Status;
  if (IsFixedRoot(Dir)) {
    Dir->Directory.assign(static_cast<UINTN>(Volume->RootEntries) * kFatEntrySize, 0);
    Status = FatDiskRead(Volume, Volume->RootOffset, Dir->Directory.size(), Dir->Directory.data());
  } else {
    Status = FatLoadChain(Dir);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Dir->Directory.assign(Dir->Chain.size() * Volume->ClusterSize, 0);
    for (UINTN Index = 0; Index < Dir->Chain.size() && !EFI_ERROR(Status);) {
      UINTN Run = 1;
      // Neighbouring clusters are joined into one read: a chain of 5, 6, 7, 12 takes two reads, of
      // three clusters and of one.
      while (Index + Run < Dir->Chain.size() && Dir->Chain[Index + Run] == Dir->Chain[Index] + Run) {
        Run++;
      }
      Status = FatDiskRead(Volume, FatClusterOffset(Volume, Dir->Chain[Index]), Run * Volume->ClusterSize,
                           Dir->Directory.data() + Index * Volume->ClusterSize);
      Index += Run;
    }
  }
  if (EFI_ERROR(Status)) {
    Dir->Directory.clear();
    return Status;
  }
  Dir->FreeHint = 0;
  Dir->DirectoryLoaded = true;
  return EFI_SUCCESS;
}

// Builds the two lookup maps on first need. Dot entries are left out, so FatLookup does not find
// "." or "..".
EFI_STATUS FatIndexDirectory(FAT_OFILE *Dir) {
  EFI_STATUS Status = FatLoadDirectory(Dir);
  if (EFI_ERROR(Status) || Dir->Indexed) {
    return Status;
  }
  Dir->NameIndex.clear();
  Dir->ShortNames.clear();
  FAT_DIR_ITEM Item;
  for (UINT32 Index = 0; FatNextItem(Dir, &Index, &Item, false);) {
    IndexItem(Dir, Item, false);
  }
  Dir->Indexed = true;
  return EFI_SUCCESS;
}

// Returns the next item at or after *Index and moves *Index behind its short entry, so calling
// again continues the walk. At the end *Index becomes the entry count. Long-name entries are
// gathered on the way and used only if they form an unbroken sequence that matches the short entry
// after them; otherwise the short name is used. The directory must be loaded.
bool FatNextItem(FAT_OFILE *Dir, UINT32 *Index, FAT_DIR_ITEM *Item, bool WithDots) {
  const UINT32 Entries = EntryCount(Dir);
  CHAR16 LongName[kLfnEntriesMax * kLfnCharsPerEntry + 1];
  UINT32 LongFirst = 0;
  UINT32 Expected = 0;  // the ordinal the next long-name entry must have; 0: none pending
  UINT32 LongCount = 0;
  UINT8 Checksum = 0;
  for (UINT32 At = *Index; At < Entries; At++) {
    const UINT8 *Entry = EntryAt(Dir, At);
    if (Entry[0] == kFatEntryEnd) {
      break;
    }
    if (Entry[0] == kFatEntryFree) {
      // A freed entry breaks the sequence, so long-name parts before it cannot attach to a later
      // short entry.
      Expected = 0;
      continue;
    }
    if (IsLongNameEntry(Entry)) {
      UINT32 Ordinal = Entry[0] & kLfnOrdinalMask;
      if (Entry[0] & kLfnLast) {
        Expected = Ordinal <= kLfnEntriesMax ? Ordinal : 0;
        LongCount = Expected;
        LongFirst = At;
        Checksum = Entry[13];
      }
      if (Expected == 0 || Ordinal != Expected || Entry[13] != Checksum) {
        Expected = 0;
        continue;
      }
      for (UINT32 Char = 0; Char < kLfnCharsPerEntry; Char++) {
        LongName[(Ordinal - 1) * kLfnCharsPerEntry + Char] = Read16(Entry + kLfnCharOffsets[Char]);
      }
      // After ordinal 1 comes the short entry; Expected 0 with LongCount set marks that.
      Expected = Ordinal == 1 ? kLfnEntriesMax + 1 : Ordinal - 1;
      continue;
    }
    // The long name counts only if ordinal 1 came directly before and the checksum of this short
    // name matches. A tool that knows only short names can replace the short entry and leave the
    // long ones behind; the checksum exposes that.
    bool HaveLong = Expected == kLfnEntriesMax + 1 && FatShortNameChecksum(Entry) == Checksum;
    Expected = 0;
    // Long-name entries carry the volume bit as well, so this test works only after they have been
    // handled above.
    if ((Entry[11] & kFatAttrVolumeId) != 0) {
      continue;  // the volume label
    }
    bool IsDot = Entry[0] == '.';
    if (IsDot && !WithDots) {
      continue;
    }
    Item->EntryIndex = At;
    Item->FirstIndex = HaveLong ? LongFirst : At;
    std::memcpy(&Item->Entry, Entry, kFatEntrySize);
    Item->Name.clear();
    if (HaveLong) {
      // A name that fills its last entry has no terminating zero, so the loop is also bounded by
      // the number of entries: at most 26 characters for two.
      for (UINT32 Char = 0; Char < LongCount * kLfnCharsPerEntry && LongName[Char] != 0; Char++) {
        Item->Name.push_back(LongName[Char]);
      }
    }
    if (Item->Name.empty()) {
      // Without a usable long name the item is the short entry alone. Leftover long-name entries
      // are not counted as part of it, so removing the item does not touch them.
      Item->FirstIndex = At;
      Item->Name = IsDot ? (Entry[1] == '.' ? u".." : u".") : FatShortNameToString(Entry, Entry[12]);
    }
    *Index = At + 1;
    return true;
  }
  *Index = Entries;
  return false;
}

// Rebuilds the item for a known short entry from the current bytes. It finds where the long name
// starts by stepping back, then lets FatNextItem parse forward from there. It returns false if no
// item has its short entry at EntryIndex.
bool FatItemAt(FAT_OFILE *Dir, UINT32 EntryIndex, FAT_DIR_ITEM *Item) {
  if (EntryIndex >= EntryCount(Dir)) {
    return false;
  }
  // Step back over the long-name entries that belong to this short entry.
  UINT8 Checksum = FatShortNameChecksum(EntryAt(Dir, EntryIndex));
  UINT32 Start = EntryIndex;
  for (UINT32 Ordinal = 1; Start > 0 && Ordinal <= kLfnEntriesMax; Ordinal++) {
    const UINT8 *Entry = EntryAt(Dir, Start - 1);
    // Going backwards the ordinals must rise 1, 2, 3. The test for a free entry is needed because
    // the free mark 0xE5 masks to 5 and could pass for ordinal 5.
    if (!IsLongNameEntry(Entry) || Entry[0] == kFatEntryFree || (Entry[0] & kLfnOrdinalMask) != Ordinal ||
        Entry[13] != Checksum) {
      break;
    }
    Start--;
    if (Entry[0] & kLfnLast) {
      break;
    }
  }
  for (UINT32 Index = Start; FatNextItem(Dir, &Index, Item, true);) {
    if (Item->EntryIndex == EntryIndex) {
      return true;
    }
    if (Item->EntryIndex > EntryIndex) {
      break;
    }
  }
  return false;
}

// The index stores only entry positions; the item itself is read afresh from the directory bytes,
// so it shows the latest size, times and cluster.
EFI_STATUS FatLookup(FAT_OFILE *Dir, const std::u16string &Name, FAT_DIR_ITEM *Item) {
  EFI_STATUS Status = FatIndexDirectory(Dir);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto Found = Dir->NameIndex.find(FatUpcaseString(Name));
  if (Found == Dir->NameIndex.end() || !FatItemAt(Dir, Found->second, Item)) {
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

// Writes entries from memory to disk, so callers change Directory first. A range may cross
// clusters that are not neighbours on disk and is split at each boundary: with 2048-byte clusters,
// two entries from 63 on go out as 32 bytes at the end of one cluster and 32 at the start of the
// next.
EFI_STATUS FatWriteEntries(FAT_OFILE *Dir, UINT32 First, UINT32 Count) {
  FAT_VOLUME *Volume = Dir->Volume;
  UINT64 Offset = static_cast<UINT64>(First) * kFatEntrySize;
  UINT64 End = Offset + static_cast<UINT64>(Count) * kFatEntrySize;
  if (IsFixedRoot(Dir)) {
    return FatDiskWrite(Volume, Volume->RootOffset + Offset, End - Offset, Dir->Directory.data() + Offset);
  }
  while (Offset < End) {
    UINT64 Within = Offset % Volume->ClusterSize;
    UINT64 Bytes = MIN(End - Offset, Volume->ClusterSize - Within);
    UINT32 Cluster = Dir->Chain[Offset / Volume->ClusterSize];
    EFI_STATUS Status =
      FatDiskWrite(Volume, FatClusterOffset(Volume, Cluster) + Within, Bytes, Dir->Directory.data() + Offset);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Offset += Bytes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS FatReserveEntries(FAT_OFILE *Dir, UINT32 Count, UINT32 *First) { return ReserveEntries(Dir, Count, First); }

// Adds the entry under a name the caller has already found to be absent and checked for validity;
// neither is tested here. The clusters the directory may gain are not committed, so the caller
// must call FatCommit afterwards.
EFI_STATUS FatAddEntry(FAT_OFILE *Dir, const std::u16string &Name, FAT_DIRECTORY_ENTRY Entry, FAT_DIR_ITEM *Item) {
  EFI_STATUS Status = FatIndexDirectory(Dir);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 CaseFlags = 0;
  UINT32 LongEntries = 0;
  // A name that fits the short form and is not taken needs one entry. Otherwise a unique short
  // name is generated and the real name goes into long entries: 13 characters need one, 14 need
  // two.
  if (!FatNameFitsShort(Name, Entry.Name, &CaseFlags) ||
      Dir->ShortNames.find(ShortKey(Entry.Name)) != Dir->ShortNames.end()) {
    FatGenerateShortName(Name, Dir->ShortNames, Entry.Name);
    CaseFlags = 0;
    LongEntries = static_cast<UINT32>((Name.size() + kLfnCharsPerEntry - 1) / kLfnCharsPerEntry);
  }
  Entry.CaseFlags = CaseFlags;
  UINT32 First;
  Status = ReserveEntries(Dir, LongEntries + 1, &First);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PutLongNameEntries(EntryAt(Dir, First), Name, LongEntries, FatShortNameChecksum(Entry.Name));
  std::memcpy(EntryAt(Dir, First + LongEntries), &Entry, kFatEntrySize);
  Status = FatWriteEntries(Dir, First, LongEntries + 1);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Item->FirstIndex = First;
  Item->EntryIndex = First + LongEntries;
  Item->Entry = Entry;
  Item->Name = Name;
  IndexItem(Dir, *Item, true);
  return EFI_SUCCESS;
}

// Frees the long-name entries together with the short one, so no parts are left behind. Item must
// describe the current entries, as FatItemAt returns them. The clusters of the file are left to
// the caller.
EFI_STATUS FatRemoveEntry(FAT_OFILE *Dir, const FAT_DIR_ITEM &Item) {
  for (UINT32 Index = Item.FirstIndex; Index <= Item.EntryIndex; Index++) {
    EntryAt(Dir, Index)[0] = kFatEntryFree;
  }
  UnindexItem(Dir, Item);
  Dir->FreeHint = MIN(Dir->FreeHint, Item.FirstIndex);
  return FatWriteEntries(Dir, Item.FirstIndex, Item.EntryIndex - Item.FirstIndex + 1);
}

bool FatFindLabelEntry(FAT_OFILE *Root, UINT32 *Index) {
  for (UINT32 At = 0; At < EntryCount(Root); At++) {
    const UINT8 *Entry = EntryAt(Root, At);
    if (Entry[0] == kFatEntryEnd) {
      return false;
    }
    // The long-name test is needed because those entries have the volume bit set too and would be
    // taken for a label.
    if (Entry[0] != kFatEntryFree && !IsLongNameEntry(Entry) && (Entry[11] & kFatAttrVolumeId) != 0) {
      *Index = At;
      return true;
    }
  }
  return false;
}

// Copies the entry out of the parent's loaded bytes, so it includes changes made through any
// handle. A deleted file has no Parent either and gets the same blank directory entry as the root.
FAT_DIRECTORY_ENTRY FatGetDirEntry(const FAT_OFILE *OFile) {
  FAT_DIRECTORY_ENTRY Entry;
  std::memset(&Entry, 0, sizeof(Entry));
  if (OFile->Parent == nullptr) {  // the root has no entry of its own
    Entry.Attributes = kFatAttrDirectory;
    return Entry;
  }
  std::memcpy(&Entry, EntryAt(OFile->Parent, OFile->EntryIndex), kFatEntrySize);
  return Entry;
}

EFI_STATUS FatPutDirEntry(FAT_OFILE *OFile, const FAT_DIRECTORY_ENTRY &Entry) {
  if (OFile->Parent == nullptr) {
    return EFI_ACCESS_DENIED;
  }
  std::memcpy(EntryAt(OFile->Parent, OFile->EntryIndex), &Entry, kFatEntrySize);
  return FatWriteEntries(OFile->Parent, OFile->EntryIndex, 1);
}

// Gives the caller one reference to the object for this entry. An entry that is already open
// yields the same object, so all handles share one chain and one deleted state. Children is keyed
// by the short entry's index.
EFI_STATUS FatOpenChild(FAT_OFILE *Dir, const FAT_DIR_ITEM &Item, FAT_OFILE **Child) {
  auto Open = Dir->Children.find(Item.EntryIndex);
  if (Open != Dir->Children.end()) {
    FatReference(Open->second);
    *Child = Open->second;
    return EFI_SUCCESS;
  }
  FAT_VOLUME *Volume = Dir->Volume;
  bool IsDirectory = (Item.Entry.Attributes & kFatAttrDirectory) != 0;
  UINT32 Cluster = FatEntryCluster(Item.Entry);
  // A directory needs a real cluster because it holds at least its dot entries; a file may have
  // cluster 0 while it is empty.
  if (IsDirectory ? !FatIsDataCluster(Volume, Cluster) : (Cluster != 0 && !FatIsDataCluster(Volume, Cluster))) {
    return EFI_VOLUME_CORRUPTED;
  }
  auto *OFile = new FAT_OFILE();
  OFile->Volume = Volume;
  OFile->Parent = Dir;
  OFile->References = 1;
  OFile->EntryIndex = Item.EntryIndex;
  OFile->FirstIndex = Item.FirstIndex;
  OFile->Name = Item.Name;
  OFile->IsDirectory = IsDirectory;
  OFile->Deleted = false;
  OFile->ChainLoaded = false;
  OFile->DirectoryLoaded = false;
  OFile->Indexed = false;
  OFile->FreeHint = 0;
  // Each child holds a reference to its directory, so the Parent pointer stays valid while the
  // child is open. FatRelease gives it back.
  FatReference(Dir);
  Dir->Children[Item.EntryIndex] = OFile;
  *Child = OFile;
  return EFI_SUCCESS;
}

void FatReference(FAT_OFILE *OFile) { OFile->References++; }

// Drops one reference. When an object goes, the loop continues with its parent to drop the
// reference the child held, so closing a deep file can free a whole path of directories. A deleted
// file has no Parent, and the loop ends there.
void FatRelease(FAT_OFILE *OFile) {
  while (OFile != nullptr && --OFile->References == 0) {
    FAT_OFILE *Parent = OFile->Parent;
    if (Parent != nullptr) {
      auto Found = Parent->Children.find(OFile->EntryIndex);
      if (Found != Parent->Children.end() && Found->second == OFile) {
        Parent->Children.erase(Found);
      }
    }
    delete OFile;
    OFile = Parent;
  }
}

// Zeroing comes first so that the entry after the two dot entries is an end marker. Self supplies
// the timestamps for both.
EFI_STATUS FatInitDirectoryCluster(FAT_VOLUME *Volume, UINT32 Cluster, UINT32 ParentCluster,
                                   const FAT_DIRECTORY_ENTRY &Self) {
  EFI_STATUS Status = FatDiskZero(Volume, FatClusterOffset(Volume, Cluster), Volume->ClusterSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FAT_DIRECTORY_ENTRY Dots[2];
  for (UINTN Index = 0; Index < 2; Index++) {
    Dots[Index] = Self;
    std::memset(Dots[Index].Name, ' ', sizeof(Dots[Index].Name));
    // Index 0 gives "." and points at the directory itself, index 1 gives ".." and points at the
    // parent.
    std::memset(Dots[Index].Name, '.', Index + 1);
    Dots[Index].Attributes = kFatAttrDirectory;
    Dots[Index].CaseFlags = 0;
    Dots[Index].FileSize = 0;
    FatSetEntryCluster(Dots[Index], Index == 0 ? Cluster : ParentCluster);
  }
  return FatDiskWrite(Volume, FatClusterOffset(Volume, Cluster), sizeof(Dots), Dots);
}

// The cluster to store in the ".." entry of a directory created in Dir. By FAT convention this is
// 0 when the parent is the root, on FAT32 too, although its root has a real cluster.
UINT32 FatDotDotCluster(const FAT_OFILE *Dir) {
  if (Dir == Dir->Volume->Root) {
    return 0;
  }
  return FatEntryCluster(FatGetDirEntry(Dir));
}
