// The storage drivers in the running platform: disks attached by StorageAttachDiskImage,
// partitions and file systems found by ConnectController, all reached through the boot
// services as an image would reach them.
#include "StorageTestSupport.h"

#include <Protocol/ComponentName2.h>
#include <Protocol/DriverBinding.h>

#include "Storage.h"
#include "Platform/Core/Handle.h"
#include "Platform/Core/SystemTable.h"

namespace {

// Fixture for tests that reach the storage drivers through the boot services. A test makes an
// image in Scratch, Attach turns it into a connected disk handle, and Get, Handles and OpenRoot
// then look at the handle database to see what the drivers produced. The helpers report failures
// with EXPECT and still return, so a test has to check a returned pointer with ASSERT before using
// it.
class StorageDriverTest : public STORAGE_PLATFORM_TEST {
 protected:

  // Returns the disk handle even if connecting it failed, and nullptr if the attach failed. The
  // TRUE asks for a recursive connect, so that partition handles produced on the way get their
  // file systems as well.
  EFI_HANDLE Attach(const std::string &Image, const STORAGE_DISK_OPTIONS &Options = {}) {
    EFI_STATUS Status;
    EFI_HANDLE Disk = StorageAttachDiskImage(Image.c_str(), Options, &Status);
    EXPECT_EQ(Status, EFI_SUCCESS);
    EXPECT_NE(Disk, nullptr);
    if (Disk != nullptr) {
      EXPECT_EQ(BS->ConnectController(Disk, nullptr, nullptr, TRUE), EFI_SUCCESS);
    }
    return Disk;
  }
  // Any error becomes nullptr, so a test can also state that a handle lacks a protocol. The cast
  // is unchecked: T has to be the interface type that belongs to Guid.
  template <typename T> T *Get(EFI_HANDLE Handle, const EFI_GUID &Guid) {
    VOID *Interface = nullptr;
    return EFI_ERROR(BS->HandleProtocol(Handle, &Guid, &Interface)) ? nullptr : static_cast<T *>(Interface);
  }
  // The lookup reports an error when no handle carries the protocol, which gives an empty vector
  // here. The buffer is pool memory owned by the caller, so it is copied and then freed. The order
  // of the handles is kept, and the partition test relies on it.
  std::vector<EFI_HANDLE> Handles(const EFI_GUID &Guid) {
    UINTN Count = 0;
    EFI_HANDLE *Buffer = nullptr;
    std::vector<EFI_HANDLE> Out;
    if (!EFI_ERROR(BS->LocateHandleBuffer(ByProtocol, &Guid, nullptr, &Count, &Buffer))) {
      Out.assign(Buffer, Buffer + Count);
      BS->FreePool(Buffer);
    }
    return Out;
  }
  // The caller closes the returned root. It is nullptr when the handle has no file system or the
  // volume does not open.
  EFI_FILE_PROTOCOL *OpenRoot(EFI_HANDLE Handle) {
    auto *Fs = Get<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(Handle, gEfiSimpleFileSystemProtocolGuid);
    EFI_FILE_PROTOCOL *Root = nullptr;
    EXPECT_NE(Fs, nullptr);
    if (Fs != nullptr) {
      EXPECT_EQ(Fs->OpenVolume(Fs, &Root), EFI_SUCCESS);
    }
    return Root;
  }

  SCRATCH_FOLDER Scratch;
};

TEST_F(StorageDriverTest, BareFatDiskBecomesAFileSystem) {
  std::string Image = Scratch.Path("disk.img");
  ASSERT_TRUE(StorageCreateDefaultFatImage(Image.c_str(), 32 << 20, "DEFAULT"));
  ASSERT_TRUE(StorageCreateDefaultFatImage(Image.c_str(), 1 << 20));  // there already: kept
  if (HaveTool("fsck.fat")) {
    EXPECT_EQ(FsckProblems(Image), "");
  }
  EFI_HANDLE Disk = Attach(Image);
  ASSERT_NE(Disk, nullptr);
  EXPECT_NE(Get<EFI_BLOCK_IO_PROTOCOL>(Disk, gEfiBlockIoProtocolGuid), nullptr);
  EXPECT_NE(Get<EFI_DISK_IO_PROTOCOL>(Disk, gEfiDiskIoProtocolGuid), nullptr);
  EXPECT_EQ(Handles(gEfiBlockIoProtocolGuid).size(), 1u);  // no partitions
  EFI_FILE_PROTOCOL *Root = OpenRoot(Disk);
  ASSERT_NE(Root, nullptr);
  EXPECT_EQ(GetLabel(Root), u"DEFAULT");
  ASSERT_EQ(WriteFile(Root, u"hello.txt", "through the platform"), EFI_SUCCESS);
  EXPECT_EQ(ReadFile(Root, u"HELLO.TXT"), "through the platform");
  Root->Close(Root);
  // The file system is found from the disk's device path, as the shell maps it.
  auto *Path = Get<EFI_DEVICE_PATH_PROTOCOL>(Disk, gEfiDevicePathProtocolGuid);
  EFI_HANDLE Found = nullptr;
  // LocateDevicePath moves the pointer it is given past the part it matched, so it gets a variable
  // of its own.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
  EXPECT_EQ(BS->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Remaining, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Disk);
  // A second disk needs its own port.
  EFI_STATUS Status;
  // Both attaches use default options and so ask for the same port. The refusal shows twice: a
  // null handle and the status.
  EXPECT_EQ(StorageAttachDiskImage(Image.c_str(), {}, &Status), nullptr);
  EXPECT_EQ(Status, EFI_ALREADY_STARTED);
  EXPECT_EQ(StorageDetachDisk(Disk), EFI_SUCCESS);
  // Detaching has to take the file system down with the disk, leaving no handle that offers one.
  EXPECT_TRUE(Handles(gEfiSimpleFileSystemProtocolGuid).empty());
}

TEST_F(StorageDriverTest, PartitionsBecomeChildrenWithFileSystems) {
  if (!HaveTool("sfdisk")) {
    GTEST_SKIP() << "sfdisk missing";
  }
  std::string Image = Scratch.Path("gpt.img");
  // 100 MiB is 204800 sectors of 512 bytes. The three partitions lie end to end (2048 + 40960 =
  // 43008, 43008 + 81920 = 124928) and stop at sector 126976, which leaves room for the backup GPT
  // at the end.
  MakeSparseFile(Image, 100 << 20);
  ASSERT_EQ(RunCommand("printf " +
                       Quote("label: gpt\nstart=2048, size=40960, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\n"
                             "start=43008, size=81920, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n"
                             "start=124928, size=2048, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n") +
                       " | sfdisk -q " + Quote(Image)),
            0);
  // Format the first two partitions through the partition layer itself.
  {
    STORAGE_DISK *Disk;
    // The image is opened directly here, without a handle in the platform, and closed again before
    // Attach opens it, so the drivers meet finished file systems.
    ASSERT_EQ(ImageDiskOpenFile(Image.c_str(), {}, &Disk), EFI_SUCCESS);
    std::vector<PARTITION_ENTRY> Entries;
    ASSERT_EQ(PartitionScan(&Disk->BlockIo, Entries), EFI_SUCCESS);
    // The third partition stays unformatted on purpose: it must later show up as a block device
    // without a file system. A child works on the disk's block I/O, so it is freed before the disk
    // is closed.
    for (UINTN Index = 0; Index < 2; Index++) {
      PARTITION_CHILD *Child = PartitionChildCreate(
        &Disk->BlockIo, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Disk->DevicePath.data()), Entries[Index]);
      FAT_FORMAT_OPTIONS Options;
      Options.Label = Index == 0 ? "ESP" : "DATA";
      ASSERT_EQ(FatFormat(&Child->BlockIo, &Child->DiskIo.DiskIo, Options), EFI_SUCCESS);
      PartitionChildFree(Child);
    }
    ImageDiskClose(Disk);
  }
  STORAGE_DISK_OPTIONS Options;
  Options.Bus = STORAGE_BUS::Usb;
  Options.Port = 1;
  EFI_HANDLE Disk = Attach(Image, Options);
  ASSERT_NE(Disk, nullptr);
  // On a partitioned disk the file systems belong to the partitions, not to the disk's own handle.
  EXPECT_EQ(Get<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(Disk, gEfiSimpleFileSystemProtocolGuid), nullptr);
  std::vector<EFI_HANDLE> Blocks = Handles(gEfiBlockIoProtocolGuid);
  // This has to stop the test on failure, because the loop below indexes Blocks up to 3.
  ASSERT_EQ(Blocks.size(), 4u);  // the disk and three partitions
  // The disk comes first and the partitions follow in table order. The loop depends on this when
  // it compares Index with the partition number.
  EXPECT_EQ(Blocks[0], Disk);
  std::vector<std::u16string> Labels;
  for (UINTN Index = 1; Index < 4; Index++) {
    auto *BlockIo = Get<EFI_BLOCK_IO_PROTOCOL>(Blocks[Index], gEfiBlockIoProtocolGuid);
    EXPECT_TRUE(BlockIo->Media->LogicalPartition);
    EXPECT_TRUE(BlockIo->Media->RemovableMedia);
    // The partition's path: the disk's, then HD(number, GPT, ...).
    auto *Path = reinterpret_cast<UINT8 *>(Get<EFI_DEVICE_PATH_PROTOCOL>(Blocks[Index], gEfiDevicePathProtocolGuid));
    auto *DiskPath = reinterpret_cast<UINT8 *>(Get<EFI_DEVICE_PATH_PROTOCOL>(Disk, gEfiDevicePathProtocolGuid));
    // The 4 bytes taken off are the end node that closes the disk's path. What remains must be the
    // exact beginning of the partition's path, and the next node there is the hard drive node.
    UINTN DiskBytes = DevicePathBytes(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(DiskPath)) - 4;
    EXPECT_EQ(std::memcmp(Path, DiskPath, DiskBytes), 0);
    HARDDRIVE_DEVICE_PATH Node;
    // Nodes are packed one after another in a device path, so the node is copied out instead of
    // being read in place at an address that may be unaligned.
    std::memcpy(&Node, Path + DiskBytes, sizeof(Node));
    EXPECT_EQ(Node.Header.SubType, MEDIA_HARDDRIVE_DP);
    EXPECT_EQ(Node.PartitionNumber, Index);
    EXPECT_EQ(Node.MBRType, MBR_TYPE_EFI_PARTITION_TABLE_HEADER);
    // The first partition was given the EFI system partition type, and that type GUID has to be
    // installed as a protocol on its handle and on neither of the others.
    EXPECT_EQ(PlatformHandleHasProtocol(Blocks[Index], &gEfiPartTypeSystemPartGuid), Index == 1);
    if (Index == 3) {
      EXPECT_EQ(Get<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(Blocks[Index], gEfiSimpleFileSystemProtocolGuid), nullptr);
      continue;
    }
    EFI_FILE_PROTOCOL *Root = OpenRoot(Blocks[Index]);
    ASSERT_NE(Root, nullptr);
    Labels.push_back(GetLabel(Root));
    Root->Close(Root);
  }
  // Partition 3 never gets as far as push_back, so two labels are expected, in partition order.
  EXPECT_EQ(Labels, (std::vector<std::u16string>{u"ESP", u"DATA"}));
  // Disconnecting the disk takes the children and their file systems away.
  EXPECT_EQ(BS->DisconnectController(Disk, nullptr, nullptr), EFI_SUCCESS);
  // The disk's own block I/O belongs to the attachment and survives, so the same handle can be
  // connected again below.
  EXPECT_EQ(Handles(gEfiBlockIoProtocolGuid).size(), 1u);
  EXPECT_TRUE(Handles(gEfiSimpleFileSystemProtocolGuid).empty());
  EXPECT_EQ(BS->ConnectController(Disk, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Handles(gEfiSimpleFileSystemProtocolGuid).size(), 2u);
}

TEST_F(StorageDriverTest, FilesOpenWhenTheDiskGoesFailCleanly) {
  std::string Image = Scratch.Path("disk.img");
  ASSERT_TRUE(StorageCreateDefaultFatImage(Image.c_str(), 8 << 20));
  EFI_HANDLE Disk = Attach(Image);
  ASSERT_NE(Disk, nullptr);
  EFI_FILE_PROTOCOL *Root = OpenRoot(Disk);
  ASSERT_NE(Root, nullptr);
  EFI_FILE_PROTOCOL *File;
  ASSERT_EQ(OpenFile(Root, u"open.txt", kCreate, &File), EFI_SUCCESS);
  // The detach has to succeed although two file handles are still open on the volume.
  ASSERT_EQ(StorageDetachDisk(Disk), EFI_SUCCESS);
  UINTN Size = 1;
  // The handles themselves stay valid after the disk is gone. Access reports missing media, while
  // Close still succeeds so that a caller can release them.
  EXPECT_EQ(File->Write(File, &Size, "x"), EFI_NO_MEDIA);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  EXPECT_EQ(Root->Close(Root), EFI_SUCCESS);
}

TEST_F(StorageDriverTest, DamagedDisksGiveNoFileSystemAndNoCrash) {
  if (!HaveTool("sfdisk")) {
    GTEST_SKIP() << "sfdisk missing";
  }
  std::string Image = Scratch.Path("bad.img");
  MakeSparseFile(Image, 8 << 20);
  ASSERT_EQ(RunCommand("printf " + Quote("label: gpt\nstart=2048, size=4096\n") + " | sfdisk -q " + Quote(Image)), 0);
  // Spoil both GPT headers.
  std::string Bytes = ReadHostFile(Image);
  // Byte 16 of a GPT header starts its checksum. The primary header is in sector 1 (byte 528
  // here), the backup in the last sector (byte 8388112 of 8 MiB). Both are changed because one
  // good copy would be enough to find the partition.
  Bytes[512 + 16] ^= 1;
  Bytes[Bytes.size() - 512 + 16] ^= 1;
  WriteHostFile(Image, Bytes);
  EFI_STATUS Status;
  // The Attach helper is not used because it expects the connect to succeed, and here no driver
  // may take the disk.
  EFI_HANDLE Disk = StorageAttachDiskImage(Image.c_str(), {}, &Status);
  ASSERT_NE(Disk, nullptr);
  EXPECT_EQ(BS->ConnectController(Disk, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(Handles(gEfiBlockIoProtocolGuid).size(), 1u);
  EXPECT_TRUE(Handles(gEfiSimpleFileSystemProtocolGuid).empty());
}

TEST_F(StorageDriverTest, DriversHaveNames) {
  std::vector<std::u16string> Names;
  for (EFI_HANDLE Handle : Handles(gEfiComponentName2ProtocolGuid)) {
    auto *Name = Get<EFI_COMPONENT_NAME2_PROTOCOL>(Handle, gEfiComponentName2ProtocolGuid);
    CHAR16 *Text = nullptr;
    ASSERT_EQ(Name->GetDriverName(Name, "en-US", &Text), EFI_SUCCESS);
    // The text is copied into a string before the next call is handed the same variable.
    Names.push_back(Text);
    EXPECT_EQ(Name->GetDriverName(Name, "fr-FR", &Text), EFI_UNSUPPORTED);
    auto *Binding = Get<EFI_DRIVER_BINDING_PROTOCOL>(Handle, gEfiDriverBindingProtocolGuid);
    ASSERT_NE(Binding, nullptr);
    // Name and binding have to sit on one handle, and the binding has to name that handle as its
    // own.
    EXPECT_EQ(Binding->DriverBindingHandle, Handle);
  }
  // The comparison includes the order in which the handle database lists the two drivers.
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"Partition Driver (MBR and GPT)", u"FAT File System Driver"}));
}

}  // namespace
