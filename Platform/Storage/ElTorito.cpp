// El Torito boot images on a CD (the "El Torito" Bootable CD-ROM Format Specification 1.0,
// and UEFI 2.10, 13.3.2): the boot record volume descriptor in sector 17 points at the boot
// catalogue, whose validation entry is followed by the initial entry and by sections of more
// entries.  Each bootable entry becomes a child with a CDROM() node; the catalogue comes from
// the medium, so every field is checked before it is used.
#include "Partition.h"

#include "Platform/Core/LittleEndian.h"

#include <cstring>

namespace {

constexpr EFI_LBA kBootRecordSector = 17;
constexpr UINTN kEntrySize = 32;
constexpr UINT8 kHeaderIdValidation = 0x01;
constexpr UINT8 kHeaderIdMoreSections = 0x90;
constexpr UINT8 kHeaderIdFinalSection = 0x91;
constexpr UINT8 kHeaderIdExtension = 0x44;
constexpr UINT8 kBootable = 0x88;
constexpr UINT64 kVirtualSectorSize = 512;
constexpr UINT32 kEntriesMax = kCdSectorSize / kEntrySize;

// The boot record: type 0, "CD001", version 1, the boot system identifier, and the catalogue's
// sector at offset 0x47.
bool IsBootRecord(const UINT8 *Sector) {
  static constexpr char kSystem[] = "EL TORITO SPECIFICATION";
  return Sector[0] == 0 && std::memcmp(Sector + 1, "CD001", 5) == 0 && Sector[6] == 1 &&
         std::memcmp(Sector + 7, kSystem, sizeof(kSystem) - 1) == 0;
}

// The validation entry: header id 1, key 55 AA, and its 16-bit words summing to zero.
bool IsValidationEntry(const UINT8 *Entry) {
  UINT16 Sum = 0;
  for (UINTN Offset = 0; Offset < kEntrySize; Offset += 2) {
    Sum = static_cast<UINT16>(Sum + Read16(Entry + Offset));
  }
  return Entry[0] == kHeaderIdValidation && Entry[30] == 0x55 && Entry[31] == 0xAA && Sum == 0;
}

// Blocks of an emulated floppy, by media type (1.2, 1.44 and 2.88 MB); 0 for the others.
UINT64 FloppyBlocks(UINT8 MediaType) {
  static constexpr UINT64 kSectors[] = {0, 2400, 2880, 5760};
  return MediaType < 4 ? kSectors[MediaType] * kVirtualSectorSize / kCdSectorSize : 0;
}

// Adds the image of one catalogue entry when it is bootable and lies on the medium.  A
// no-emulation or hard-disk image is as long as its count of 512-byte sectors says, rounded up
// to whole blocks; a count too small to fill a block (0 and 1 are common) means the rest of
// the medium.
void AddEntry(const UINT8 *Entry, UINT32 Number, UINT64 MediumBlocks, std::vector<PARTITION_ENTRY> &Partitions) {
  const UINT8 MediaType = Entry[1] & 0x0F;
  const UINT64 Start = Read32(Entry + 8);
  if (Entry[0] != kBootable || MediaType > 4 || Start == 0 || Start >= MediumBlocks) {
    return;
  }
  UINT64 Blocks = FloppyBlocks(MediaType);
  if (Blocks == 0) {
    Blocks = (Read16(Entry + 6) * kVirtualSectorSize + kCdSectorSize - 1) / kCdSectorSize;
  }
  if (Blocks <= 1 || Blocks > MediumBlocks - Start) {
    Blocks = MediumBlocks - Start;
  }
  PARTITION_ENTRY Image;
  std::memset(&Image, 0, sizeof(Image));
  Image.Node.PartitionNumber = Number;
  Image.Node.PartitionStart = Start;
  Image.Node.PartitionSize = Blocks;
  CDROM_DEVICE_PATH &Node = Image.CdRom;
  Node.Header.Type = MEDIA_DEVICE_PATH;
  Node.Header.SubType = MEDIA_CDROM_DP;
  Node.Header.Length[0] = sizeof(CDROM_DEVICE_PATH);
  Node.BootEntry = Number;
  Node.PartitionStart = Start;
  Node.PartitionSize = Blocks;
  Partitions.push_back(Image);
}

}  // namespace

EFI_STATUS ElToritoScan(EFI_BLOCK_IO_PROTOCOL *BlockIo, std::vector<PARTITION_ENTRY> &Partitions) {
  const UINT64 MediumBlocks = BlockIo->Media->LastBlock + 1;
  if (MediumBlocks <= kBootRecordSector) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status;
  std::unique_ptr<UINT8[]> Record = PartitionReadBlocks(BlockIo, kBootRecordSector, 1, Status);
  if (!Record) {
    return Status;
  }
  const UINT64 CatalogueSector = Read32(Record.get() + 0x47);
  if (!IsBootRecord(Record.get()) || CatalogueSector >= MediumBlocks) {
    return EFI_NOT_FOUND;
  }
  std::unique_ptr<UINT8[]> Catalogue = PartitionReadBlocks(BlockIo, CatalogueSector, 1, Status);
  if (!Catalogue) {
    return Status;
  }
  if (!IsValidationEntry(Catalogue.get())) {
    return EFI_NOT_FOUND;
  }
  // The initial entry is boot entry 0; the section entries count on from 1.
  AddEntry(Catalogue.get() + kEntrySize, 0, MediumBlocks, Partitions);
  UINT32 Number = 1;
  for (UINT32 Index = 2; Index < kEntriesMax;) {
    const UINT8 *Header = Catalogue.get() + Index * kEntrySize;
    if (Header[0] != kHeaderIdMoreSections && Header[0] != kHeaderIdFinalSection) {
      break;
    }
    const UINT32 Entries = Read16(Header + 2);
    Index++;
    for (UINT32 Entry = 0; Entry < Entries && Index < kEntriesMax; Index++) {
      const UINT8 *Slot = Catalogue.get() + Index * kEntrySize;
      if (Slot[0] == kHeaderIdExtension) {
        continue;  // more selection criteria of the entry before: not an entry of its own
      }
      AddEntry(Slot, Number++, MediumBlocks, Partitions);
      Entry++;
    }
    if (Header[0] == kHeaderIdFinalSection) {
      break;
    }
  }
  return Partitions.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}
