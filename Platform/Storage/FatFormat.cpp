// Making an empty FAT volume: boot sector (and on FAT32 its backup and the FSInfo sector),
// the file allocation tables and an empty root directory, laid out as Microsoft's FAT32 File
// System documentation describes and as dosfstools checks them.
#include "FatInternal.h"

#include <cstring>

namespace {

// Plans and writes an empty FAT volume through the disk protocol. FatFormat picks the FAT type and
// has PlanLayout fill this record, trying cluster sizes with SizeFats until ClustersFit accepts
// the count. Planning touches no disk, so a refused size or label leaves the medium as it was. The
// metadata area is then zeroed, and the boot sector, the FAT32 extras, the first FAT entries and
// the label entry go on top in that order.
struct LAYOUT {
  FAT_TYPE Type;
  UINT32 SectorSize;
  UINT32 SectorsPerCluster;
  UINT32 Reserved;
  UINT32 RootEntries;
  UINT32 FatSectors;
  UINT64 TotalSectors;
  UINT64 Clusters;
};

constexpr UINT32 kNumFats = 2;

// The two extra entries are the reserved ones at the start of each FAT; data clusters are numbered
// from 2. FAT12 rounds a half byte up: 3 clusters make 5 entries, 7.5 bytes, so 8.
UINT64 FatBytesFor(FAT_TYPE Type, UINT64 Clusters) {
  UINT64 Entries = Clusters + 2;
  return Type == FAT_TYPE::Fat12 ? (Entries * 3 + 1) / 2 : Type == FAT_TYPE::Fat16 ? Entries * 2 : Entries * 4;
}

// Drivers tell the FAT type from the cluster count alone, so a volume outside its type's range
// would be read with the wrong entry width: 4084 clusters are FAT12, 4085 are FAT16. The FAT32
// limit keeps the highest cluster number below the reserved entry values.
bool ClustersFit(FAT_TYPE Type, UINT64 Clusters) {
  switch (Type) {
  case FAT_TYPE::Fat12:
    return Clusters >= 1 && Clusters < 4085;
  case FAT_TYPE::Fat16:
    return Clusters >= 4085 && Clusters < 65525;
  case FAT_TYPE::Fat32:
    return Clusters >= 65525 && Clusters < 0x0FFFFFF5;
  }
  return false;
}

// The FAT size and cluster count for a cluster size: the FAT must cover every cluster that
// is left after the FATs themselves.
void SizeFats(LAYOUT &Layout) {
  UINT64 RootSectors = (static_cast<UINT64>(Layout.RootEntries) * kFatEntrySize + Layout.SectorSize - 1) /
                       Layout.SectorSize;
  UINT64 FatSectors = 1;
  // FAT size and cluster count depend on each other, so the FAT grows until it covers what it
  // leaves. For FAT16 with 65536 sectors of 512 bytes and one-sector clusters, 1 FAT sector leaves
  // 65501 clusters needing 256; 256 leave 64991 needing 254, which fits. The size only rises, so
  // the loop ends.
  for (;;) {
    UINT64 Used = Layout.Reserved + kNumFats * FatSectors + RootSectors;
    UINT64 Clusters = Used < Layout.TotalSectors ? (Layout.TotalSectors - Used) / Layout.SectorsPerCluster : 0;
    UINT64 Needed = (FatBytesFor(Layout.Type, Clusters) + Layout.SectorSize - 1) / Layout.SectorSize;
    if (Needed <= FatSectors) {
      Layout.FatSectors = static_cast<UINT32>(FatSectors);
      Layout.Clusters = Clusters;
      return;
    }
    FatSectors = Needed;
  }
}

bool PlanLayout(UINT64 Bytes, UINT32 SectorSize, FAT_TYPE Type, UINT32 ClusterSize, LAYOUT &Layout) {
  Layout.Type = Type;
  Layout.SectorSize = SectorSize;
  // The boot sector holds the sector count in 32 bits, so space beyond that stays unused.
  Layout.TotalSectors = MIN(Bytes / SectorSize, static_cast<UINT64>(MAX_UINT32));
  // FAT32 needs room for sectors 0, 1, 6 and 7, which FatFormat writes. Its root is a cluster
  // chain, hence no fixed root entries.
  Layout.Reserved = Type == FAT_TYPE::Fat32 ? 32 : 1;
  Layout.RootEntries = Type == FAT_TYPE::Fat32 ? 0 : 512;
  if (ClusterSize != 0) {
    // The sector count per cluster must be a power of two and is stored in one byte. 12288 bytes
    // over 512 give 24, and 24 & 23 is 16, so that is refused.
    if (ClusterSize % SectorSize != 0 || ClusterSize / SectorSize > 128 ||
        ((ClusterSize / SectorSize) & (ClusterSize / SectorSize - 1)) != 0) {
      return false;
    }
    Layout.SectorsPerCluster = ClusterSize / SectorSize;
    SizeFats(Layout);
    return ClustersFit(Type, Layout.Clusters);
  }
  // FAT12/16: the smallest cluster that keeps the count under the type's limit; FAT32: 4 KiB
  // clusters (larger ones above 8 GiB), smaller when the volume is too small for that.
  UINT32 Preferred = Type != FAT_TYPE::Fat32 ? SectorSize
                     : Bytes <= (8ULL << 30)  ? 4096
                     : Bytes <= (16ULL << 30) ? 8192
                     : Bytes <= (32ULL << 30) ? 16384
                                              : 32768;
  for (UINT32 Sectors = MAX(Preferred / SectorSize, 1u); Sectors <= 128; Sectors *= 2) {
    Layout.SectorsPerCluster = Sectors;
    SizeFats(Layout);
    if (ClustersFit(Type, Layout.Clusters)) {
      return true;
    }
    // Larger clusters only lower the count, which cannot help a volume with too few for FAT32.
    if (Type == FAT_TYPE::Fat32) {
      break;
    }
  }
  // A 64 MiB volume with 512-byte sectors gets 65008 clusters at two sectors each, too few for
  // FAT32, and 128992 at one, which fits.
  for (UINT32 Sectors = MAX(Preferred / SectorSize, 1u) / 2; Type == FAT_TYPE::Fat32 && Sectors >= 1; Sectors /= 2) {
    Layout.SectorsPerCluster = Sectors;
    SizeFats(Layout);
    if (ClustersFit(Type, Layout.Clusters)) {
      return true;
    }
  }
  return false;
}

void BuildBootSector(const LAYOUT &Layout, const FAT_FORMAT_OPTIONS &Options, const UINT8 Label[11], UINT8 *Boot) {
  std::memset(Boot, 0, Layout.SectorSize);
  bool Fat32 = Layout.Type == FAT_TYPE::Fat32;
  Boot[0] = 0xEB;
  // The jump skips the parameter fields: 2 + 0x58 is 90 and 2 + 0x3C is 62, just past the type
  // string in each layout.
  Boot[1] = Fat32 ? 0x58 : 0x3C;
  Boot[2] = 0x90;
  std::memcpy(Boot + 3, "MSWIN4.1", 8);
  Write16(Boot + 11, Layout.SectorSize);
  Boot[13] = static_cast<UINT8>(Layout.SectorsPerCluster);
  Write16(Boot + 14, Layout.Reserved);
  Boot[16] = kNumFats;
  Write16(Boot + 17, Layout.RootEntries);
  // Just one of the two count fields is set. The other stays zero from the memset, which tells a
  // reader to use its partner.
  if (!Fat32 && Layout.TotalSectors < 0x10000) {
    Write16(Boot + 19, static_cast<UINT32>(Layout.TotalSectors));
  } else {
    Write32(Boot + 32, static_cast<UINT32>(Layout.TotalSectors));
  }
  Boot[21] = 0xF8;  // fixed disk
  Write16(Boot + 24, 63);
  Write16(Boot + 26, 255);
  // The same trailing fields sit at 36 on FAT12/16 and at 64 on FAT32, behind the FAT32-only ones.
  UINTN Ext = 36;
  if (Fat32) {
    Write32(Boot + 36, Layout.FatSectors);
    Write32(Boot + 44, 2);  // root directory cluster
    Write16(Boot + 48, 1);  // FSInfo sector
    Write16(Boot + 50, 6);  // backup boot sector
    Ext = 64;
  } else {
    Write16(Boot + 22, Layout.FatSectors);
  }
  Boot[Ext] = 0x80;
  // This signature announces that the volume ID, label and type string follow.
  Boot[Ext + 2] = 0x29;
  Write32(Boot + Ext + 3, Options.VolumeId);
  std::memcpy(Boot + Ext + 7, Label, 11);
  std::memcpy(Boot + Ext + 18, Layout.Type == FAT_TYPE::Fat12 ? "FAT12   " : Fat32 ? "FAT32   " : "FAT16   ", 8);
  // The signature stays at 510 even when sectors are larger than 512 bytes.
  Boot[510] = 0x55;
  Boot[511] = 0xAA;
}

}  // namespace

// Erases what the volume held. Returns EFI_WRITE_PROTECTED for read-only media,
// EFI_INVALID_PARAMETER for a label or layout that cannot be made, otherwise the first write
// error, which may leave the volume partly written.
EFI_STATUS FatFormat(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo, const FAT_FORMAT_OPTIONS &Options) {
  const EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  if (Media->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  UINT64 Bytes = (Media->LastBlock + 1) * Media->BlockSize;
  UINT32 SectorSize = MAX(Media->BlockSize, 512u);
  UINT8 Label[11];
  std::memcpy(Label, "NO NAME    ", 11);
  std::u16string LabelText;
  for (const char *P = Options.Label; P != nullptr && *P != '\0'; P++) {
    // The unsigned cast keeps bytes from 0x80 up from sign-extending into other characters.
    LabelText.push_back(static_cast<unsigned char>(*P));
  }
  if (!LabelText.empty() && !FatLabelFromString(LabelText, Label)) {
    return EFI_INVALID_PARAMETER;
  }
  LAYOUT Layout;
  bool Planned;
  switch (Options.FatBits) {
  case 12:
    Planned = PlanLayout(Bytes, SectorSize, FAT_TYPE::Fat12, Options.ClusterSize, Layout);
    break;
  case 16:
    Planned = PlanLayout(Bytes, SectorSize, FAT_TYPE::Fat16, Options.ClusterSize, Layout);
    break;
  case 32:
    Planned = PlanLayout(Bytes, SectorSize, FAT_TYPE::Fat32, Options.ClusterSize, Layout);
    break;
  case 0:
    // Without a requested type, 512 MiB and up is FAT32. Below that FAT16 is tried first and FAT12
    // takes volumes with too few clusters; each attempt refills Layout.
    Planned = Bytes >= (512ULL << 20) ? PlanLayout(Bytes, SectorSize, FAT_TYPE::Fat32, Options.ClusterSize, Layout)
                                      : PlanLayout(Bytes, SectorSize, FAT_TYPE::Fat16, Options.ClusterSize, Layout) ||
                                          PlanLayout(Bytes, SectorSize, FAT_TYPE::Fat12, Options.ClusterSize, Layout);
    break;
  default:
    Planned = false;
  }
  if (!Planned) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 MediaId = Media->MediaId;
  auto Write = [&](UINT64 Offset, UINTN Size, const void *Data) {
    return DiskIo->WriteDisk(DiskIo, MediaId, Offset, Size, const_cast<void *>(Data));
  };
  const bool Fat32 = Layout.Type == FAT_TYPE::Fat32;
  const UINT64 FatOffset = static_cast<UINT64>(Layout.Reserved) * SectorSize;
  const UINT64 FatBytes = static_cast<UINT64>(Layout.FatSectors) * SectorSize;
  const UINT64 RootBytes = ALIGN_VALUE(static_cast<UINT64>(Layout.RootEntries) * kFatEntrySize, SectorSize);
  const UINT64 ClusterBytes = static_cast<UINT64>(Layout.SectorsPerCluster) * SectorSize;
  // Zero the reserved sectors, the FATs, the fixed root and the FAT32 root cluster.
  UINT64 ZeroBytes = FatOffset + kNumFats * FatBytes + RootBytes + (Fat32 ? ClusterBytes : 0);
  // Stale FAT or directory entries would look like live files. This must precede the boot sector,
  // which lies inside the cleared range.
  std::vector<UINT8> Zeros(1024 * 1024, 0);
  for (UINT64 Offset = 0; Offset < ZeroBytes; Offset += Zeros.size()) {
    EFI_STATUS Status = Write(Offset, static_cast<UINTN>(MIN(static_cast<UINT64>(Zeros.size()), ZeroBytes - Offset)),
                              Zeros.data());
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  std::vector<UINT8> Boot(SectorSize);
  BuildBootSector(Layout, Options, Label, Boot.data());
  EFI_STATUS Status = Write(0, SectorSize, Boot.data());
  if (!EFI_ERROR(Status) && Fat32) {
    std::vector<UINT8> FsInfo(SectorSize, 0);
    Write32(FsInfo.data(), 0x41615252);
    Write32(FsInfo.data() + 484, 0x61417272);
    // The root occupies cluster 2, so one cluster fewer is free and the search for free ones
    // starts at 3.
    Write32(FsInfo.data() + 488, static_cast<UINT32>(Layout.Clusters - 1));  // all but the root's
    Write32(FsInfo.data() + 492, 3);
    Write32(FsInfo.data() + 508, 0xAA550000);
    Status = Write(SectorSize, SectorSize, FsInfo.data());
    if (!EFI_ERROR(Status)) {
      // Sectors 1 and 6 must match the numbers BuildBootSector stored at offsets 48 and 50.
      Status = Write(6ULL * SectorSize, SectorSize, Boot.data());
    }
    if (!EFI_ERROR(Status)) {
      Status = Write(7ULL * SectorSize, SectorSize, FsInfo.data());
    }
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The first FAT entries: the media byte, end of chain, and on FAT32 the root's cluster.
  UINT8 Head[12] = {};
  UINTN HeadBytes;
  switch (Layout.Type) {
  case FAT_TYPE::Fat12:
    // FAT12 packs two 12-bit entries into three bytes: these read as 0xFF8 and 0xFFF.
    Head[0] = 0xF8, Head[1] = 0xFF, Head[2] = 0xFF;
    HeadBytes = 3;
    break;
  case FAT_TYPE::Fat16:
    Write16(Head, 0xFFF8), Write16(Head + 2, 0xFFFF);
    HeadBytes = 4;
    break;
  default:
    Write32(Head, 0x0FFFFFF8), Write32(Head + 4, 0x0FFFFFFF), Write32(Head + 8, 0x0FFFFFFF);
    HeadBytes = 12;
    break;
  }
  // Both copies must start alike. The rest of each is already zero, meaning free.
  for (UINT32 Copy = 0; Copy < kNumFats && !EFI_ERROR(Status); Copy++) {
    Status = Write(FatOffset + Copy * FatBytes, HeadBytes, Head);
  }
  if (EFI_ERROR(Status) || LabelText.empty()) {
    return Status;
  }
  FAT_DIRECTORY_ENTRY Entry;
  std::memset(&Entry, 0, sizeof(Entry));
  std::memcpy(Entry.Name, Label, 11);
  Entry.Attributes = kFatAttrVolumeId;
  UINT8 Tenth;
  FatNow(&Entry.WriteDate, &Entry.WriteTime, &Tenth);
  UINT64 RootOffset = FatOffset + kNumFats * FatBytes;  // the fixed root, or cluster 2 on FAT32
  // The zeroed slot after this entry marks the end of the directory.
  return Write(RootOffset, sizeof(Entry), &Entry);
}
