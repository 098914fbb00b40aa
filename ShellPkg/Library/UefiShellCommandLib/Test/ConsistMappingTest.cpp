// Mappings over real platform disks: the default names in device-path order, the consistent
// names of a SATA disk's two partitions, USB sticks of two subclasses, a CD, an iSCSI LUN
// behind MAC and IPv4 nodes (each computed by hand from the disks' paths), the "path"
// variable, and rebuilds after a disk is added and removed that keep the current directory.
#include <gtest/gtest.h>

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/UsbIo.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Platform/Collation/Collation.h"
#include "Platform/Core/Image.h"
#include "Platform/Core/Memory.h"
#include "Platform/Core/SystemTable.h"
#include "Platform/Storage/Storage.h"

extern "C" const CHAR8 gEfiCallerBaseName[] = "ConsistMappingTest";

namespace {

// The shell variables the library reads and writes through the shell protocol.
std::map<std::u16string, std::u16string> mVariables;
bool mPathRefused = false;

const CHAR16 *EFIAPI GetVariable(const CHAR16 *Name) {
  auto Found = mVariables.find(Name);
  return Found == mVariables.end() ? nullptr : Found->second.c_str();
}

EFI_STATUS EFIAPI SetVariable(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile) {
  if (mPathRefused && std::u16string(Name) == u"path" && Value[0] != 0) {
    return EFI_OUT_OF_RESOURCES;  // a full store
  }
  mVariables[Name] = Value;
  return EFI_SUCCESS;
}

std::string Narrow(const CHAR16 *Text) {
  std::string Out;
  for (; Text != nullptr && *Text != 0; Text++) {
    Out += char(*Text);
  }
  return Out;
}

class ConsistMappingTest : public testing::Test {
 protected:
  void SetUp() override {
    char Template[] = "/tmp/ConsistMappingTest.XXXXXX";
    Folder = mkdtemp(Template);
    PlatformInit();
    EFI_HANDLE Collation = nullptr;
    ASSERT_EQ(PlatformInstallCollation(&Collation), EFI_SUCCESS);
    EFI_SYSTEM_TABLE *St = PlatformSystemTable();
    UefiBootServicesTableLibConstructor(PlatformFirmwareImageHandle(), St);
    UefiRuntimeServicesTableLibConstructor(PlatformFirmwareImageHandle(), St);
    ASSERT_EQ(SelectCollationForPlatformLang(), EFI_SUCCESS);
    ASSERT_EQ(StorageInstallDrivers(), EFI_SUCCESS);
    mVariables.clear();
    mPathRefused = false;
    Shell.GetEnv = GetVariable;
    Shell.SetEnv = SetVariable;
    gShellProtocol = &Shell;
  }
  void TearDown() override {
    FreeMapList();
    gShellProtocol = nullptr;
    StorageShutdown();
    PlatformShutdown();
    std::filesystem::remove_all(Folder);
  }

  std::string Path(const std::string &Name) const { return Folder + "/" + Name; }

  EFI_HANDLE Attach(const std::string &Image, STORAGE_BUS Bus, UINT16 Port, UINT8 SubClass = USB_MASS_STORE_SCSI) {
    STORAGE_DISK_OPTIONS Options;
    Options.Bus = Bus;
    Options.Port = Port;
    Options.UsbSubClass = SubClass;
    EFI_STATUS Status = EFI_NOT_STARTED;
    EFI_HANDLE Disk = StorageAttachDiskImage(Image.c_str(), Options, &Status);
    EXPECT_EQ(Status, EFI_SUCCESS) << Image;
    if (Disk != nullptr) {
      EXPECT_EQ(gBS->ConnectController(Disk, nullptr, nullptr, TRUE), EFI_SUCCESS) << Image;
    }
    return Disk;
  }

  std::string FatImage(const std::string &Name, UINT64 Size = 4 << 20) {
    const std::string File = Path(Name);
    EXPECT_TRUE(StorageCreateDefaultFatImage(File.c_str(), Size));
    return File;
  }

  // A disk with an MBR of two FAT partitions of 4 MiB, at 1 MiB and 5 MiB.
  std::string TwoPartitionDisk() {
    std::vector<char> Disk(10 << 20);
    const UINT32 Starts[] = {2048, 10240};
    const UINT32 Sizes[] = {8192, 8192};
    for (UINTN Index = 0; Index < 2; Index++) {
      char *Entry = &Disk[446 + 16 * Index];
      Entry[4] = 0x0C;  // FAT32 with LBA
      std::memcpy(Entry + 8, &Starts[Index], 4);
      std::memcpy(Entry + 12, &Sizes[Index], 4);
      std::ifstream In(FatImage("part" + std::to_string(Index) + ".img", UINT64(Sizes[Index]) * 512),
                       std::ios::binary);
      In.read(&Disk[UINT64(Starts[Index]) * 512], std::streamsize(Sizes[Index]) * 512);
    }
    const UINT32 Signature = 0x4D415053;
    std::memcpy(&Disk[440], &Signature, 4);
    Disk[510] = char(0x55);
    Disk[511] = char(0xAA);
    const std::string File = Path("sata.img");
    std::ofstream(File, std::ios::binary).write(Disk.data(), std::streamsize(Disk.size()));
    return File;
  }

  // Every mapping as "name=path text", in list order.
  std::vector<std::string> Mappings() {
    std::vector<std::string> Out;
    for (LIST_LINK *Link = gMapList.ForwardLink; Link != &gMapList; Link = Link->ForwardLink) {
      const MAP_LIST_RECORD *Record = BASE_CR(Link, MAP_LIST_RECORD, Link);
      CHAR16 *Text = DevicePathToText(Record->DevicePath, FALSE, FALSE);
      Out.push_back(Narrow(Record->MapName) + "=" + Narrow(Text));
      FreeBuffer(Text);
    }
    return Out;
  }

  std::string Folder;
  EFI_SHELL_PROTOCOL Shell = {};
};

TEST_F(ConsistMappingTest, NamesOfRealDisksAsComputedByHand) {
  Attach(TwoPartitionDisk(), STORAGE_BUS::Sata, 0);
  Attach(FatImage("sata26.img"), STORAGE_BUS::Sata, 26);
  Attach(FatImage("stick.img"), STORAGE_BUS::Usb, 1);
  Attach(FatImage("floppy.img"), STORAGE_BUS::Usb, 2, USB_MASS_STORE_UFI);
  Attach(FatImage("lun.img"), STORAGE_BUS::Iscsi, 0);
  const std::string Iso = Path("cd.iso");
  ASSERT_TRUE(StorageCreateCdImage(Iso.c_str(), FatImage("boot.img").c_str()));
  Attach(Iso, STORAGE_BUS::Cdrom, 3);

  ASSERT_EQ(BuildInitialMappings(), EFI_SUCCESS);
  // Hardware parts sorted by text: Pci(0x14,0x0) (USB) 0, Pci(0x19,0x0) (network) 1,
  // Pci(0x1F,0x2) (SATA) 2.  Pieces alternate letters (base 25 from "a") and digits, letters
  // first; hexadecimal text in digits writes "1" as "16" and "a" to "f" as 10 to 15.
  const char *const Sata = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(";
  const std::vector<std::string> Expected = {
    // USB(port, interface): b, 0; subclass 6 is a hard disk, 4 a floppy.
    "FS0:=PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)", "HD0b0:=PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)",
    "FS1:=PciRoot(0x0)/Pci(0x14,0x0)/USB(0x2,0x0)", "FP0c0:=PciRoot(0x0)/Pci(0x14,0x0)/USB(0x2,0x0)",
    // MAC 020000001900 in letters; local 192.168.0.2 = C0A80002 in digits; local port 0 = a;
    // remote C0A80001 in digits; remote port 3260 = 5*625 + 5*25 + 10 = ffk; no medium: F.
    "FS2:=", "F1acaaaaaabjaa1201080002a12010800016ffk:=",
    // Sata(0, 0xFFFF, 0) = a, 65535, a; then the partition number in digits.
    "FS3:=", "HD2a65535a1:=", "FS4:=", "HD2a65535a2:=",
    // Port 26 = bb; a bare volume has no medium node.
    "FS5:=", "F2bb65535a:=",
    // The CD drive on port 3 = d; CDROM(boot entry 0) sets the medium.
    "FS6:=", "CD2d65535a0:=",
  };
  std::vector<std::string> Names = Mappings();
  ASSERT_GE(Names.size(), Expected.size());
  for (UINTN Index = 0; Index < Expected.size(); Index++) {
    EXPECT_EQ(Names[Index].substr(0, Expected[Index].size()), Expected[Index]) << Index;
  }
  EXPECT_NE(Names[7].find(std::string(Sata) + "0x0,0xFFFF,0x0)/HD(1,MBR,0x4D415053,"), std::string::npos);
  EXPECT_NE(Names[12].find("/CDROM(0x0,0x14,0x800)"), std::string::npos);
  // Then every block device, without consistent names: 6 disks, 2 partitions, 1 CD image.
  ASSERT_EQ(Names.size(), Expected.size() + 9);
  EXPECT_EQ(Names[Expected.size()].substr(0, 6), "BLK0:=");
  EXPECT_EQ(Names.back().substr(0, 6), "BLK8:=");
  std::u16string Search = mVariables[u"path"];
  EXPECT_EQ(Search.substr(0, 45), u"FS0:\\efi\\tools\\;FS0:\\efi\\boot\\;FS0:\\;FS1:\\efi");
}

TEST_F(ConsistMappingTest, RebuildKeepsTheCurrentDirectoryAndSurvivesAFullStore) {
  Attach(FatImage("a.img"), STORAGE_BUS::Sata, 1);
  ASSERT_EQ(BuildInitialMappings(), EFI_SUCCESS);
  EXPECT_EQ(mVariables[u"path"], u"FS0:\\efi\\tools\\;FS0:\\efi\\boot\\;FS0:\\");
  gCurrentMapping = FindMapEntryByName(u"fs0:");
  ASSERT_NE(gCurrentMapping, nullptr);
  mVariables[u"cwd"] = u"FS0:\\dir\\sub\\";
  // map -r after a disk was added: the current mapping is the new record, at the old place.
  EFI_HANDLE Added = Attach(FatImage("b.img"), STORAGE_BUS::Sata, 0);
  mPathRefused = true;
  ASSERT_EQ(BuildInitialMappings(), EFI_SUCCESS);
  ASSERT_NE(gCurrentMapping, nullptr);
  EXPECT_EQ(Narrow(gCurrentMapping->MapName), "FS0:");
  EXPECT_EQ(Narrow(gCurrentMapping->CurrentDirectoryPath), "\\dir\\sub");
  // The store refused "path", yet every mapping is there.
  EXPECT_EQ(Mappings().size(), 6u);  // two file systems with consistent names, two disks
  EXPECT_EQ(mVariables[u"path"], u"");
  // The added disk sorts first and takes FS0:; removed again, the first disk has it back.
  EXPECT_NE(Mappings()[0].find("Sata(0x0,"), std::string::npos);
  ASSERT_EQ(StorageDetachDisk(Added), EFI_SUCCESS);
  mPathRefused = false;
  ASSERT_EQ(BuildInitialMappings(), EFI_SUCCESS);
  const std::vector<std::string> Left = Mappings();
  ASSERT_EQ(Left.size(), 3u);
  EXPECT_EQ(Left[0], "FS0:=PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)");
  EXPECT_EQ(Left[1], "F0b65535a:=PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)");
  EXPECT_EQ(Narrow(gCurrentMapping->CurrentDirectoryPath), "\\dir\\sub");
  // A cwd without a colon ends the build before the block devices.
  mVariables[u"cwd"] = u"nowhere";
  EXPECT_EQ(BuildInitialMappings(), EFI_UNSUPPORTED);
  EXPECT_EQ(gCurrentMapping, nullptr);
  EXPECT_EQ(Mappings().size(), 2u);
}

TEST_F(ConsistMappingTest, NoDevicesGiveNotFoundAndAnEmptyList) {
  mVariables[u"path"] = u"old";
  EXPECT_EQ(BuildInitialMappings(), EFI_NOT_FOUND);
  EXPECT_TRUE(Mappings().empty());
  EXPECT_EQ(mVariables[u"path"], u"");
  CHAR16 *Name = MakeDefaultMapName(MappingTypeBlockIo);
  EXPECT_EQ(Narrow(Name), "BLK0:");
  FreeBuffer(Name);
}

}  // namespace
