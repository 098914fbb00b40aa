// Disks on the platform's buses: the device paths that the shell's mapping names are computed
// from, the USB I/O of a USB disk, and the El Torito images of a CD.
#include "StorageTestSupport.h"

#include <Protocol/UsbIo.h>

#include "Storage.h"
#include "Platform/Core/SystemTable.h"

namespace {

// Holds just the two bytes that tell kinds of device path node apart. The defaulted equality lets
// a test compare whole vectors of nodes while ports, addresses and lengths stay out of the
// comparison.
struct NODE_KIND {
  UINT8 Type;
  UINT8 SubType;
  bool operator==(const NODE_KIND &) const = default;
};

// Walks packed device path bytes from header to header and stops at the end node, which is not
// listed, or when fewer than the 4 bytes of a header are left. For a SATA disk the offsets run 0
// (ACPI, 12 bytes), 12 (PCI, 6 bytes), 18 (SATA, 10 bytes) and 28, the end node.
std::vector<NODE_KIND> NodeKinds(const std::vector<UINT8> &Path) {
  std::vector<NODE_KIND> Kinds;
  for (UINTN Offset = 0; Offset + 4 <= Path.size() && Path[Offset] != END_DEVICE_PATH_TYPE;) {
    Kinds.push_back({Path[Offset], Path[Offset + 1]});
    // The length is little-endian in bytes 2 and 3 and counts the node's own 4-byte header.
    const UINTN Length = Path[Offset + 2] | (Path[Offset + 3] << 8);
    // A length below 4 cannot span its own header, and a length of 0 would keep the loop on the
    // same node forever.
    if (Length < 4) {
      break;
    }
    Offset += Length;
  }
  return Kinds;
}

constexpr NODE_KIND kPciRoot = {ACPI_DEVICE_PATH, ACPI_DP};
constexpr NODE_KIND kPci = {HARDWARE_DEVICE_PATH, HW_PCI_DP};

TEST(StorageBus, EachBusHasTheControllerPathOfRealHardware) {
  struct CASE {
    const char *Name;
    std::vector<NODE_KIND> Nodes;
    UINTN PortOffset;  // where the port sits in the path, and how wide it is
    UINTN PortBytes;
  };
  // The ACPI node is 12 bytes and the PCI node 6, so the first messaging node starts at byte 18.
  // Adding 4 skips its header, which puts the SATA or USB port at byte 22. For iSCSI the port is
  // looked for behind the MAC and IPv4 nodes, in the second byte of the LUN.
  const UINTN LastNode = 12 + 6;  // after PciRoot() and Pci()
  const CASE Cases[] = {
    {"sata", {kPciRoot, kPci, {MESSAGING_DEVICE_PATH, MSG_SATA_DP}}, LastNode + 4, 2},
    {"usb", {kPciRoot, kPci, {MESSAGING_DEVICE_PATH, MSG_USB_DP}}, LastNode + 4, 1},
    {"cdrom", {kPciRoot, kPci, {MESSAGING_DEVICE_PATH, MSG_SATA_DP}}, LastNode + 4, 2},
    {"iscsi",
     {kPciRoot, kPci, {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP}, {MESSAGING_DEVICE_PATH, MSG_IPv4_DP},
      {MESSAGING_DEVICE_PATH, MSG_ISCSI_DP}},
     LastNode + sizeof(MAC_ADDR_DEVICE_PATH) + sizeof(IPv4_DEVICE_PATH) + offsetof(ISCSI_DEVICE_PATH, Lun) + 1, 1},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    STORAGE_BUS Bus;
    ASSERT_TRUE(StorageBusFromName(Case.Name, &Bus));
    // The port has two different bytes so that order and width both show: a two-byte field must
    // hold 03 02, while a one-byte field keeps 03 and drops the high byte.
    const std::vector<UINT8> Path = StorageBusDevicePath(Bus, 0x0203);
    EXPECT_EQ(NodeKinds(Path), Case.Nodes);
    EXPECT_EQ(Path[Case.PortOffset], 0x03);
    if (Case.PortBytes == 2) {
      EXPECT_EQ(Path[Case.PortOffset + 1], 0x02);
    }
    // The length found by walking the nodes must equal the size of the vector, so the path ends
    // with its end node and nothing trails behind it.
    EXPECT_EQ(DevicePathBytes(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data())), Path.size());
  }
  STORAGE_BUS Bus;
  EXPECT_FALSE(StorageBusFromName("scsi", &Bus));
}

// ---- The ISO images of the CD tests ----------------------------------------------------------

constexpr UINTN kCd = 2048;

// Stores the low byte first, as the boot record and the catalogue need it. Offset + 1 must lie
// inside Bytes, since nothing is checked here.
void Put16(std::vector<UINT8> &Bytes, UINTN Offset, UINT16 Value) {
  Bytes[Offset] = UINT8(Value);
  Bytes[Offset + 1] = UINT8(Value >> 8);
}
// Two Put16 calls, low half first: 0x12345678 becomes 78 56 34 12.
void Put32(std::vector<UINT8> &Bytes, UINTN Offset, UINT32 Value) {
  Put16(Bytes, Offset, UINT16(Value));
  Put16(Bytes, Offset + 2, UINT16(Value >> 16));
}

// One 32-byte slot of the boot catalogue after the validation entry. Initial entries, section
// headers and extensions share this type, and MakeIso uses Indicator to decide where Count
// belongs.
struct CATALOGUE_ENTRY {
  UINT8 Indicator;    // 0x88 bootable, 0x90/0x91 a section header, 0x44 an extension
  UINT8 MediaType;    // or a header's platform id
  UINT16 Count;       // sectors of 512 bytes, or a header's number of entries
  UINT32 Start;       // in CD sectors
};

// An ISO of Sectors CD sectors: the boot record in sector 17, the catalogue in sector 19 (a
// validation entry, then Entries), and Payload from sector 20.
std::vector<UINT8> MakeIso(UINTN Sectors, const std::vector<CATALOGUE_ENTRY> &Entries,
                           const std::vector<UINT8> &Payload = {}) {
  // The image starts as zeros, so just the fields that matter are filled in below. Sectors must be
  // at least 20 plus the sectors of Payload, because the copy at the end does not check for room.
  std::vector<UINT8> Iso(Sectors * kCd);
  UINTN Record = 17 * kCd;
  // The text begins with a zero byte, so it is copied by its count and not as a C string: 1 + 5 +
  // 1 + 23 = 30 bytes.
  std::memcpy(&Iso[Record], "\0CD001\1EL TORITO SPECIFICATION", 30);
  // Bytes 0x47 to 0x4A of the boot record name the sector of the catalogue; a scan finds the
  // catalogue through this number.
  Put32(Iso, Record + 0x47, 19);
  UINTN Catalogue = 19 * kCd;
  Iso[Catalogue] = 0x01;
  Iso[Catalogue + 30] = 0x55;
  Iso[Catalogue + 31] = 0xAA;
  // The sixteen words of the validation entry must add up to 0 modulo 0x10000. The sum is taken
  // after the key bytes are set and while the checksum word is still 0: 0x0001 + 0xAA55 = 0xAA56,
  // so the checksum becomes 0x10000 - 0xAA56 = 0x55AA.
  UINT16 Sum = 0;
  for (UINTN Offset = 0; Offset < 32; Offset += 2) {
    Sum = UINT16(Sum + (Iso[Catalogue + Offset] | (Iso[Catalogue + Offset + 1] << 8)));
  }
  Put16(Iso, Catalogue + 28, UINT16(0x10000 - Sum));
  for (UINTN Index = 0; Index < Entries.size(); Index++) {
    // Slot 0 is the validation entry, hence the + 1. A 2048-byte sector has 64 slots, so 63
    // entries fit before sector 20, where Payload would overwrite them.
    UINTN Entry = Catalogue + 32 * (Index + 1);
    Iso[Entry] = Entries[Index].Indicator;
    Iso[Entry + 1] = Entries[Index].MediaType;
    // A section header keeps its number of entries at byte 2, a boot entry its sector count at
    // byte 6.
    Put16(Iso, Entry + (Entries[Index].Indicator >= 0x90 ? 2 : 6), Entries[Index].Count);
    Put32(Iso, Entry + 8, Entries[Index].Start);
  }
  std::copy(Payload.begin(), Payload.end(), Iso.begin() + 20 * kCd);
  return Iso;
}

// Scans the ISO through a temporary CD disk and closes that disk before returning. If the disk
// cannot be opened, Status keeps the caller's value; the callers preset EFI_NOT_STARTED so that
// this cannot pass for the result of a scan.
std::vector<PARTITION_ENTRY> ScanIso(std::vector<UINT8> &Iso, EFI_STATUS *Status) {
  STORAGE_DISK_OPTIONS Options;
  Options.Bus = STORAGE_BUS::Cdrom;
  STORAGE_DISK *Disk = nullptr;
  EXPECT_EQ(ImageDiskOpenMemory(Iso.data(), Iso.size(), Options, &Disk), EFI_SUCCESS);
  std::vector<PARTITION_ENTRY> Entries;
  if (Disk != nullptr) {
    // Of the options only the bus was set, so the 2048-byte blocks and the write protection must
    // follow from the bus being a CD.
    EXPECT_EQ(Disk->Media.BlockSize, kCd);
    EXPECT_TRUE(Disk->Media.ReadOnly);
    *Status = PartitionScan(&Disk->BlockIo, Entries);
  }
  ImageDiskClose(Disk);
  return Entries;
}

TEST(ElTorito, BootableEntriesOfEverySectionBecomeImages) {
  // The initial entry (no emulation, 8 sectors of 512 bytes), then a section of three: a
  // 1.44 MB floppy, an extension of it, one not bootable and one whose count of 1 means "to
  // the end", and a final section whose image starts beyond the medium.
  std::vector<UINT8> Iso = MakeIso(2000, {{0x88, 0, 8, 20},
                                          {0x90, 0xEF, 3, 0},
                                          {0x88, 2, 1, 30},
                                          {0x44, 0, 0, 0},
                                          {0x00, 0, 4, 40},
                                          {0x88, 0, 1, 1500},
                                          {0x91, 0xEF, 1, 0},
                                          {0x88, 0, 4, 2000}});
  EFI_STATUS Status = EFI_NOT_STARTED;
  std::vector<PARTITION_ENTRY> Images = ScanIso(Iso, &Status);
  ASSERT_EQ(Status, EFI_SUCCESS);
  struct EXPECTED {
    UINT32 BootEntry;
    UINT64 Start;
    UINT64 Size;
  };
  // Starts and sizes are in CD sectors. The first image is 8 * 512 / 2048 = 2 sectors. The
  // floppy's size comes from its media type and not from its count of 1: 2880 * 512 / 2048 = 720.
  // The extension takes no entry number but the entry that is not bootable does, so the next image
  // is number 3, with 2000 - 1500 = 500 sectors. The last entry starts at 2000, one past the final
  // sector 1999, and is dropped.
  const EXPECTED Expected[] = {{0, 20, 2}, {1, 30, 720}, {3, 1500, 500}};
  ASSERT_EQ(Images.size(), std::size(Expected));
  for (UINTN Index = 0; Index < Images.size(); Index++) {
    const CDROM_DEVICE_PATH &Node = Images[Index].CdRom;
    EXPECT_EQ(Node.Header.Type, MEDIA_DEVICE_PATH);
    EXPECT_EQ(Node.Header.SubType, MEDIA_CDROM_DP);
    // The casts make copies, because the node is packed and EXPECT_EQ takes its arguments by
    // reference.
    EXPECT_EQ(UINT32(Node.BootEntry), Expected[Index].BootEntry);
    EXPECT_EQ(UINT64(Node.PartitionStart), Expected[Index].Start);
    EXPECT_EQ(UINT64(Node.PartitionSize), Expected[Index].Size);
    // The entry's other node repeats the range of the CD node, still in CD sectors, so the two
    // must not drift apart.
    EXPECT_EQ(UINT64(Images[Index].Node.PartitionStart), Expected[Index].Start);
    EXPECT_EQ(UINT64(Images[Index].Node.PartitionSize), Expected[Index].Size);
  }
}

TEST(ElTorito, DamagedOrMissingCataloguesGiveNoImages) {
  struct CASE {
    const char *Name;
    UINTN Offset;  // the byte spoilt
    UINT8 Value;
  };
  // One byte is changed in an ISO that would otherwise give one image. Value 0x10 in the third
  // byte of the catalogue's sector number turns 19 into 19 + 0x100000 = 1048595, far past the 64
  // sectors. The checksum case adds 1 to a word that the sum covers, so the total is 1 and no
  // longer 0.
  const CASE Cases[] = {
    {"no boot record", 17 * kCd + 1, 'X'},
    {"catalogue beyond the medium", 17 * kCd + 0x49, 0x10},
    {"validation checksum", 19 * kCd + 4, 0x01},
    {"validation key", 19 * kCd + 31, 0x00},
    {"initial entry not bootable", 19 * kCd + 32, 0x00},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::vector<UINT8> Iso = MakeIso(64, {{0x88, 0, 4, 20}});
    Iso[Case.Offset] = Case.Value;
    EFI_STATUS Status = EFI_NOT_STARTED;
    EXPECT_TRUE(ScanIso(Iso, &Status).empty());
    EXPECT_EQ(Status, EFI_NOT_FOUND);
  }
  // Sixteen sectors end before sector 17, so there is no boot record to read at all. That must
  // count as no table found and not as a device error.
  std::vector<UINT8> Short(16 * kCd);
  EFI_STATUS Status = EFI_NOT_STARTED;
  EXPECT_TRUE(ScanIso(Short, &Status).empty());
  EXPECT_EQ(Status, EFI_NOT_FOUND);
}

// ---- Disks in the running platform -----------------------------------------------------------

class StorageBusTest : public STORAGE_PLATFORM_TEST {
 protected:
  // Gives the handle's interface, or null when the handle does not carry the protocol. T has to be
  // the type that belongs to Guid, since the cast from VOID cannot check it. The caller does not
  // own the result.
  template <typename T> T *Get(EFI_HANDLE Handle, const EFI_GUID &Guid) {
    VOID *Interface = nullptr;
    return EFI_ERROR(BS->HandleProtocol(Handle, &Guid, &Interface)) ? nullptr : static_cast<T *>(Interface);
  }
  // The one handle with a file system.
  EFI_HANDLE FileSystem() {
    UINTN Count = 0;
    EFI_HANDLE *Buffer = nullptr;
    EXPECT_EQ(BS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Buffer),
              EFI_SUCCESS);
    EXPECT_EQ(Count, 1u);
    // None or several file systems give null and a failed expectation, so a test cannot go on with
    // an arbitrary handle. The buffer was allocated for the caller and is freed here.
    EFI_HANDLE Handle = Count == 1 ? Buffer[0] : nullptr;
    BS->FreePool(Buffer);
    return Handle;
  }
  // Returns a copy that includes the end node, or an empty vector for a handle without a path.
  // Tests can walk the copy with no regard to the life of the handle.
  std::vector<UINT8> PathOf(EFI_HANDLE Handle) {
    auto *Path = Get<EFI_DEVICE_PATH_PROTOCOL>(Handle, gEfiDevicePathProtocolGuid);
    const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
    return Path == nullptr ? std::vector<UINT8>() : std::vector<UINT8>(Bytes, Bytes + DevicePathBytes(Path));
  }

  SCRATCH_FOLDER Scratch;
};

// The shell finds the USB interface of a partition from the partition's path, as its mapping
// names do.
TEST_F(StorageBusTest, UsbDiskCarriesAMassStorageInterface) {
  std::string Image = Scratch.Path("stick.img");
  ASSERT_TRUE(StorageCreateDefaultFatImage(Image.c_str(), 8 << 20));
  // Each round attaches to the same port 4 and detaches at its end. A disk left behind would
  // occupy the port for the next round and give FileSystem() a second handle to find.
  for (UINT8 SubClass : {USB_MASS_STORE_8020I, USB_MASS_STORE_UFI, USB_MASS_STORE_8070I, USB_MASS_STORE_SCSI}) {
    SCOPED_TRACE(SubClass);
    STORAGE_DISK_OPTIONS Options;
    Options.Bus = STORAGE_BUS::Usb;
    Options.UsbSubClass = SubClass;
    Options.Port = 4;
    EFI_HANDLE Disk = StorageAttachDiskImage(Image.c_str(), Options);
    ASSERT_NE(Disk, nullptr);
    // The connection is recursive, so drivers also start on the child handles they create; the
    // file system that PathOf needs below comes from there.
    ASSERT_EQ(BS->ConnectController(Disk, nullptr, nullptr, TRUE), EFI_SUCCESS);
    EXPECT_TRUE(Get<EFI_BLOCK_IO_PROTOCOL>(Disk, gEfiBlockIoProtocolGuid)->Media->RemovableMedia);
    std::vector<UINT8> Path = PathOf(FileSystem());
    // LocateDevicePath picks the handle with USB I/O whose path is the longest match for the start
    // of this one, and moves Remaining past the matched part. Remaining points into Path, which
    // therefore has to stay alive.
    EFI_DEVICE_PATH_PROTOCOL *Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
    EFI_HANDLE Found = nullptr;
    ASSERT_EQ(BS->LocateDevicePath(&gEfiUsbIoProtocolGuid, &Remaining, &Found), EFI_SUCCESS);
    EXPECT_EQ(Found, Disk);
    auto *UsbIo = Get<EFI_USB_IO_PROTOCOL>(Disk, gEfiUsbIoProtocolGuid);
    EFI_USB_INTERFACE_DESCRIPTOR Interface = {};
    ASSERT_EQ(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface), EFI_SUCCESS);
    EXPECT_EQ(Interface.InterfaceClass, USB_MASS_STORE_CLASS);
    EXPECT_EQ(Interface.InterfaceSubClass, SubClass);
    EXPECT_EQ(Interface.InterfaceProtocol, USB_MASS_STORE_BOT);
    EFI_USB_ENDPOINT_DESCRIPTOR Endpoint = {};
    EXPECT_EQ(UsbIo->UsbGetEndpointDescriptor(UsbIo, 0, &Endpoint), EFI_SUCCESS);
    // Bit 7 of the address marks an IN endpoint and the low bits give its number, so 0x81 is
    // endpoint 1 towards the host. Endpoints are asked for by index, and index 2 is already past
    // the end.
    EXPECT_EQ(Endpoint.EndpointAddress, 0x81);
    EXPECT_EQ(UsbIo->UsbGetEndpointDescriptor(UsbIo, 2, &Endpoint), EFI_NOT_FOUND);
    CHAR16 *Serial = nullptr;
    EFI_USB_DEVICE_DESCRIPTOR Device = {};
    ASSERT_EQ(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device), EFI_SUCCESS);
    // The serial number is derived from the port: port 4 gives "0004". The string is allocated for
    // the caller and freed below. The same string index in a language the device does not list is
    // refused.
    ASSERT_EQ(UsbIo->UsbGetStringDescriptor(UsbIo, 0x0409, Device.StrSerialNumber, &Serial), EFI_SUCCESS);
    EXPECT_EQ(std::u16string(Serial), u"0004");
    BS->FreePool(Serial);
    EXPECT_EQ(UsbIo->UsbGetStringDescriptor(UsbIo, 0x0407, Device.StrSerialNumber, &Serial), EFI_NOT_FOUND);
    // UsbStatus starts at 0, so the stall bit can only come from the call. A control transfer is
    // answered like a request the device does not support.
    UINT32 UsbStatus = 0;
    EFI_USB_DEVICE_REQUEST Request = {};
    EXPECT_EQ(UsbIo->UsbControlTransfer(UsbIo, &Request, EfiUsbNoData, 0, nullptr, 0, &UsbStatus), EFI_DEVICE_ERROR);
    EXPECT_EQ(UsbStatus, UINT32(EFI_USB_ERR_STALL));
    ASSERT_EQ(StorageDetachDisk(Disk), EFI_SUCCESS);
  }
}

TEST_F(StorageBusTest, OnePortHoldsOneDisk) {
  std::string Image = Scratch.Path("disk.img");
  ASSERT_TRUE(StorageCreateDefaultFatImage(Image.c_str(), 4 << 20));
  // Returns just the status and drops the handle. The disks stay attached, which is what makes the
  // later calls meet occupied ports.
  auto Attach = [&](STORAGE_BUS Bus, UINT16 Port) {
    STORAGE_DISK_OPTIONS Options;
    Options.Bus = Bus;
    Options.Port = Port;
    EFI_STATUS Status = EFI_NOT_STARTED;
    StorageAttachDiskImage(Image.c_str(), Options, &Status);
    return Status;
  };
  // Port 0 can be used on each of these buses at once, because a port is counted within its
  // controller.
  EXPECT_EQ(Attach(STORAGE_BUS::Sata, 0), EFI_SUCCESS);
  EXPECT_EQ(Attach(STORAGE_BUS::Usb, 0), EFI_SUCCESS);
  EXPECT_EQ(Attach(STORAGE_BUS::Iscsi, 0), EFI_SUCCESS);
  EXPECT_EQ(Attach(STORAGE_BUS::Sata, 0), EFI_ALREADY_STARTED);
  EXPECT_EQ(Attach(STORAGE_BUS::Cdrom, 0), EFI_ALREADY_STARTED);  // the same SATA port
  // The image holds a plain FAT volume and no ISO, yet it attaches as a CD: attaching does not
  // depend on what the blocks contain.
  EXPECT_EQ(Attach(STORAGE_BUS::Cdrom, 1), EFI_SUCCESS);
  // An iSCSI port has one byte in the device path, so 0x100 would look like port 0 there.
  EXPECT_EQ(Attach(STORAGE_BUS::Iscsi, 0x100), EFI_INVALID_PARAMETER);
  // Only the USB disk has USB I/O.
  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  // No controller was connected in this test, so USB I/O has to be present as soon as the disk is
  // attached.
  ASSERT_EQ(BS->LocateHandleBuffer(ByProtocol, &gEfiUsbIoProtocolGuid, nullptr, &Count, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Count, 1u);
  BS->FreePool(Buffer);
}

TEST_F(StorageBusTest, CdImageBecomesAReadOnlyFileSystemUnderACdromNode) {
  // The boot image is made in three steps on the same bytes: formatted through a temporary disk,
  // filled through a mounted volume, then copied into the ISO as its payload.
  std::vector<UINT8> Fat(2 << 20);
  STORAGE_DISK *Memory = nullptr;
  ASSERT_EQ(ImageDiskOpenMemory(Fat.data(), Fat.size(), {}, &Memory), EFI_SUCCESS);
  FAT_FORMAT_OPTIONS Format;
  Format.Label = "EFIBOOT";
  ASSERT_EQ(FatFormat(&Memory->BlockIo, &Memory->DiskIo.DiskIo, Format), EFI_SUCCESS);
  ImageDiskClose(Memory);
  {
    // The inner scope ends the volume before MakeIso copies Fat, so the copy is not taken under a
    // mounted file system.
    MOUNTED Volume(Fat);
    ASSERT_EQ(Volume.MountStatus, EFI_SUCCESS);
    ASSERT_EQ(WriteFile(Volume.Root, u"boot.txt", "from the CD"), EFI_SUCCESS);
  }
  // The catalogue counts in sectors of 512 bytes and has 16 bits for it: 2 MiB is 4096, and an
  // image of 32 MiB would no longer fit.
  const UINT16 Sectors = UINT16(Fat.size() / 512);
  std::string Iso = Scratch.Path("cd.iso");
  // 20 sectors in front, 1024 for the volume and 10 spare ones make 1054. The spare sectors keep
  // the end of the image apart from the end of the medium.
  std::vector<UINT8> Bytes = MakeIso(20 + Fat.size() / kCd + 10, {{0x88, 0, Sectors, 20}}, Fat);
  WriteHostFile(Iso, std::string(Bytes.begin(), Bytes.end()));

  STORAGE_DISK_OPTIONS Options;
  Options.Bus = STORAGE_BUS::Cdrom;
  Options.Port = 1;
  EFI_HANDLE Drive = StorageAttachDiskImage(Iso.c_str(), Options);
  ASSERT_NE(Drive, nullptr);
  ASSERT_EQ(BS->ConnectController(Drive, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EFI_HANDLE Image = FileSystem();
  ASSERT_NE(Image, nullptr);
  std::vector<UINT8> Path = PathOf(Image);
  std::vector<UINT8> DrivePath = PathOf(Drive);
  // Both paths have one end node, so the sizes differ by exactly the CD node. That node takes the
  // place of the drive's 4-byte end node, which is why the comparison below stops 4 bytes early
  // and the node is copied from there.
  ASSERT_EQ(Path.size(), DrivePath.size() + sizeof(CDROM_DEVICE_PATH));
  EXPECT_TRUE(std::equal(DrivePath.begin(), DrivePath.end() - 4, Path.begin()));
  CDROM_DEVICE_PATH Node;
  std::memcpy(&Node, Path.data() + DrivePath.size() - 4, sizeof(Node));
  EXPECT_EQ(NodeKinds(Path).back(), (NODE_KIND{MEDIA_DEVICE_PATH, MEDIA_CDROM_DP}));
  EXPECT_EQ(UINT32(Node.BootEntry), 0u);
  EXPECT_EQ(UINT64(Node.PartitionStart), 20u);
  // In CD sectors again: the catalogue's 4096 sectors of 512 bytes are 1024 here.
  EXPECT_EQ(UINT64(Node.PartitionSize), Fat.size() / kCd);

  auto *Fs = Get<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(Image, gEfiSimpleFileSystemProtocolGuid);
  EFI_FILE_PROTOCOL *Root = nullptr;
  ASSERT_EQ(Fs->OpenVolume(Fs, &Root), EFI_SUCCESS);
  // The file was written as boot.txt; FAT names are found without regard to case.
  EXPECT_EQ(ReadFile(Root, u"BOOT.TXT"), "from the CD");
  EFI_FILE_PROTOCOL *File = nullptr;
  // The write protection of the medium has to reach the file system, so creating a file fails and
  // there is no handle in File to close.
  EXPECT_EQ(OpenFile(Root, u"new.txt", kCreate, &File), EFI_WRITE_PROTECTED);
  Root->Close(Root);
}

}  // namespace
