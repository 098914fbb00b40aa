// Disks over image files (Block I/O and Disk I/O rules, device paths) and the partition scan
// (MBR with logical partitions, GPT with its CRCs and backup header).
#include "StorageTestSupport.h"
#include "Platform/Core/PlatformLib.h"

#include <fstream>
#include <functional>
#include <random>

namespace {

void Put32(std::vector<UINT8> &Bytes, UINTN Offset, UINT32 Value) {  // little-endian
  for (int Byte = 0; Byte < 4; Byte++) {
    Bytes[Offset + Byte] = static_cast<UINT8>(Value >> (8 * Byte));
  }
}

// An image file filled with a pattern and a disk opened over it. The destructor body runs before
// the members are destroyed, so the disk is closed while its scratch folder still exists. The
// constructor uses EXPECT because an ASSERT cannot return from a constructor.
struct DISK_FIXTURE {
  explicit DISK_FIXTURE(const STORAGE_DISK_OPTIONS &Options, UINT64 Blocks = 64) {
    Image = Scratch.Path("disk.img");
    WriteHostFile(Image, Pattern(Blocks * Options.BlockSize, 7));
    EXPECT_EQ(ImageDiskOpenFile(Image.c_str(), Options, &Disk), EFI_SUCCESS);
  }
  ~DISK_FIXTURE() { ImageDiskClose(Disk); }
  SCRATCH_FOLDER Scratch;
  std::string Image;
  STORAGE_DISK *Disk = nullptr;
};

// The parameter is the block size in bytes; each rule below runs once for 512 and once for 4096.
class BlockIoRules : public ::testing::TestWithParam<UINT32> {};

TEST_P(BlockIoRules, ReadAndWriteFollowTheUefiErrorRules) {
  const UINT32 BlockSize = GetParam();
  STORAGE_DISK_OPTIONS Options;
  Options.BlockSize = BlockSize;
  // With an alignment of 64 the static buffer below is acceptable, and Buffer + 8 is the
  // misaligned one.
  Options.IoAlign = 64;
  DISK_FIXTURE Fixture(Options);
  EFI_BLOCK_IO_PROTOCOL *BlockIo = &Fixture.Disk->BlockIo;
  const EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  EXPECT_EQ(Media->BlockSize, BlockSize);
  EXPECT_EQ(Media->LastBlock, 63u);
  EXPECT_FALSE(Media->LogicalPartition);
  const UINT32 Id = Media->MediaId;
  // Room for the longest transfer, three blocks of 4096 bytes, and some slack. Being static keeps
  // 12 KiB off the stack.
  alignas(64) static UINT8 Buffer[3 * 4096 + 64];
  // The cases fix which check wins. An empty transfer succeeds whatever its block number or
  // buffer. Blocks 63 and 64 run past the end although the first is valid. With MAX_UINT64 the sum
  // of block number and count would wrap to 0, so a plain addition would let it through.
  struct {
    const char *What;
    UINT32 MediaId;
    EFI_LBA Lba;
    UINTN Size;
    VOID *Buffer;
    EFI_STATUS Expected;
  } const Cases[] = {
    {"nothing to do", Id, 0, 0, nullptr, EFI_SUCCESS},
    {"nothing, past the end", Id, 1000, 0, Buffer, EFI_SUCCESS},
    {"another media", Id + 1, 0, BlockSize, Buffer, EFI_MEDIA_CHANGED},
    {"part of a block", Id, 0, BlockSize + 1, Buffer, EFI_BAD_BUFFER_SIZE},
    {"past the last block", Id, 64, BlockSize, Buffer, EFI_INVALID_PARAMETER},
    {"running past the end", Id, 63, 2 * BlockSize, Buffer, EFI_INVALID_PARAMETER},
    {"huge block number", Id, MAX_UINT64, BlockSize, Buffer, EFI_INVALID_PARAMETER},
    {"no buffer", Id, 0, BlockSize, nullptr, EFI_INVALID_PARAMETER},
    {"misaligned buffer", Id, 0, BlockSize, Buffer + 8, EFI_INVALID_PARAMETER},
    {"the last block", Id, 63, BlockSize, Buffer, EFI_SUCCESS},
  };
  for (const auto &Case : Cases) {
    // The read comes before the write, so the last-block case writes back what it has just read
    // and leaves the image as it was.
    EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, Case.MediaId, Case.Lba, Case.Size, Case.Buffer), Case.Expected)
      << Case.What;
    EXPECT_EQ(BlockIo->WriteBlocks(BlockIo, Case.MediaId, Case.Lba, Case.Size, Case.Buffer), Case.Expected)
      << Case.What;
  }
  // What is written is in the file at its place.
  std::string Data = Pattern(3 * BlockSize, 9);
  std::memcpy(Buffer, Data.data(), Data.size());
  ASSERT_EQ(BlockIo->WriteBlocks(BlockIo, Id, 5, Data.size(), Buffer), EFI_SUCCESS);
  // The flush comes before the file is read by its own path on the host, past the disk.
  ASSERT_EQ(BlockIo->FlushBlocks(BlockIo), EFI_SUCCESS);
  EXPECT_EQ(ReadHostFile(Fixture.Image).substr(5 * BlockSize, Data.size()), Data);
  // Clearing the buffer makes sure that the comparison sees data from the read and not what the
  // write left there.
  std::memset(Buffer, 0, sizeof(Buffer));
  ASSERT_EQ(BlockIo->ReadBlocks(BlockIo, Id, 5, Data.size(), Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(Buffer), Data.size()), Data);
}

TEST_P(BlockIoRules, ReadOnlyMediaRefusesWrites) {
  STORAGE_DISK_OPTIONS Options;
  Options.BlockSize = GetParam();
  Options.ReadOnly = true;
  DISK_FIXTURE Fixture(Options);
  EFI_BLOCK_IO_PROTOCOL *BlockIo = &Fixture.Disk->BlockIo;
  std::vector<UINT8> Buffer(GetParam());
  EXPECT_TRUE(BlockIo->Media->ReadOnly);
  EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, Buffer.size(), Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(BlockIo->WriteBlocks(BlockIo, BlockIo->Media->MediaId, 0, Buffer.size(), Buffer.data()),
            EFI_WRITE_PROTECTED);
  EFI_DISK_IO_PROTOCOL *DiskIo = &Fixture.Disk->DiskIo.DiskIo;
  // Two bytes at offset 3 are less than a block, which calls for changing part of a block. The
  // refusal has to hold on this way as well as for whole blocks.
  EXPECT_EQ(DiskIo->WriteDisk(DiskIo, BlockIo->Media->MediaId, 3, 2, Buffer.data()), EFI_WRITE_PROTECTED);
}

TEST_P(BlockIoRules, InjectedFaultsFailTransfersThatReachTheirBlock) {
  STORAGE_DISK_OPTIONS Options;
  Options.BlockSize = GetParam();
  // Reads and writes have separate limits. A transfer fails if one of its blocks is at or past the
  // limit for its direction, not just when it starts there.
  Options.FailReadsFrom = 10;
  Options.FailWritesFrom = 20;
  DISK_FIXTURE Fixture(Options);
  EFI_BLOCK_IO_PROTOCOL *BlockIo = &Fixture.Disk->BlockIo;
  const UINT32 Id = BlockIo->Media->MediaId;
  const UINTN Block = GetParam();
  std::vector<UINT8> Buffer(2 * Block);
  // Reading blocks 8 and 9 stays below 10, while 9 and 10 touches it. Writing 10 and 11 succeeds
  // although reads fail there, and 19 and 20 reaches the write limit.
  struct {
    bool Write;
    EFI_LBA Lba;
    UINTN Blocks;
    EFI_STATUS Expected;
  } const Cases[] = {
    {false, 8, 2, EFI_SUCCESS},       {false, 9, 2, EFI_DEVICE_ERROR}, {false, 40, 1, EFI_DEVICE_ERROR},
    {true, 10, 2, EFI_SUCCESS},       {true, 19, 2, EFI_DEVICE_ERROR}, {true, 63, 1, EFI_DEVICE_ERROR},
  };
  for (const auto &Case : Cases) {
    const UINTN Size = Case.Blocks * Block;
    EXPECT_EQ(Case.Write ? BlockIo->WriteBlocks(BlockIo, Id, Case.Lba, Size, Buffer.data())
                         : BlockIo->ReadBlocks(BlockIo, Id, Case.Lba, Size, Buffer.data()),
              Case.Expected) << Case.Write << " " << Case.Lba;
  }
  // Disk I/O meets the same fault a byte into the failing block.
  EFI_DISK_IO_PROTOCOL *DiskIo = &Fixture.Disk->DiskIo.DiskIo;
  // Byte 10 * Block - 1 is the last byte of block 9, so one byte still succeeds and the second
  // falls into block 10. With 512-byte blocks these are bytes 5119 and 5120.
  EXPECT_EQ(DiskIo->ReadDisk(DiskIo, Id, 10 * Block - 1, 1, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(DiskIo->ReadDisk(DiskIo, Id, 10 * Block - 1, 2, Buffer.data()), EFI_DEVICE_ERROR);
}

TEST_P(BlockIoRules, DiskIoReachesAnyByteRange) {
  STORAGE_DISK_OPTIONS Options;
  Options.BlockSize = GetParam();
  Options.IoAlign = 512;
  DISK_FIXTURE Fixture(Options, 32);
  EFI_DISK_IO_PROTOCOL *DiskIo = &Fixture.Disk->DiskIo.DiskIo;
  const UINT32 Id = Fixture.Disk->Media.MediaId;
  const UINT64 Bytes = 32ull * GetParam();
  // Shadow is a model of the image: each successful write is applied to it too, and each read is
  // compared with it.
  std::string Shadow = ReadHostFile(Fixture.Image);
  // A fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 Random(GetParam());
  // The extra byte leaves room for a transfer of the full size from a buffer shifted by one.
  std::vector<char> Buffer(Bytes + 1);
  for (int Round = 0; Round < 300; Round++) {
    UINT64 Offset = Random() % Bytes;
    // The + 1 lets a range run exactly to the end of the disk and also allows a size of 0.
    UINTN Size = Random() % (Bytes - Offset + 1);
    char *At = Buffer.data() + (Random() % 2);  // the caller's buffer need not be aligned
    if (Random() % 2) {
      std::string Data = Pattern(Size, Round);
      std::memcpy(At, Data.data(), Size);
      ASSERT_EQ(DiskIo->WriteDisk(DiskIo, Id, Offset, Size, At), EFI_SUCCESS);
      Shadow.replace(Offset, Size, Data);
    } else {
      ASSERT_EQ(DiskIo->ReadDisk(DiskIo, Id, Offset, Size, At), EFI_SUCCESS);
      ASSERT_EQ(std::string(At, Size), Shadow.substr(Offset, Size)) << Offset << "+" << Size;
    }
  }
  // Comparing the whole file also finds a write that spilled over its range into bytes that no
  // later round happened to read.
  EXPECT_EQ(ReadHostFile(Fixture.Image), Shadow);
  // The range may end at the last byte but not cross it, and MAX_UINT64 + 1 must not wrap round to
  // offset 0. An empty read right at the end is still allowed.
  EXPECT_EQ(DiskIo->ReadDisk(DiskIo, Id, Bytes - 1, 2, Buffer.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DiskIo->ReadDisk(DiskIo, Id, MAX_UINT64, 1, Buffer.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DiskIo->ReadDisk(DiskIo, Id + 1, 0, 1, Buffer.data()), EFI_MEDIA_CHANGED);
  EXPECT_EQ(DiskIo->ReadDisk(DiskIo, Id, Bytes, 0, Buffer.data()), EFI_SUCCESS);
}

// The names become Block512 and Block4096; test names may not hold other than letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(BlockSizes, BlockIoRules, ::testing::Values(512u, 4096u),
                         [](const auto &Info) { return "Block" + std::to_string(Info.param); });

TEST(ImageDisk, OpeningChecksTheFileAndTheOptions) {
  SCRATCH_FOLDER Scratch;
  STORAGE_DISK *Disk = nullptr;
  EXPECT_EQ(ImageDiskOpenFile(Scratch.Path("missing").c_str(), {}, &Disk), EFI_NOT_FOUND);
  // 1000 bytes are not a multiple of 512. The empty file below has no odd remainder, but with no
  // blocks it could have no last block either.
  WriteHostFile(Scratch.Path("odd"), std::string(1000, 'x'));
  EXPECT_EQ(ImageDiskOpenFile(Scratch.Path("odd").c_str(), {}, &Disk), EFI_BAD_BUFFER_SIZE);
  WriteHostFile(Scratch.Path("empty"), "");
  EXPECT_EQ(ImageDiskOpenFile(Scratch.Path("empty").c_str(), {}, &Disk), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(ImageDiskOpenFile(Scratch.Folder.c_str(), {}, &Disk), EFI_ACCESS_DENIED);
  STORAGE_DISK_OPTIONS Options;
  Options.BlockSize = 1024;
  // The file has a wrong size here too, yet the answer is the one for a bad parameter, so the
  // options are checked before the size of the file.
  EXPECT_EQ(ImageDiskOpenFile(Scratch.Path("odd").c_str(), Options, &Disk), EFI_INVALID_PARAMETER);
  Options.BlockSize = 512;
  // A buffer alignment has to be a power of two, which 3 is not.
  Options.IoAlign = 3;
  EXPECT_EQ(ImageDiskOpenFile(Scratch.Path("odd").c_str(), Options, &Disk), EFI_INVALID_PARAMETER);
}

TEST(ImageDisk, DevicePathsLookLikeSataAndUsbDisks) {
  std::vector<UINT8> Memory(8192);
  STORAGE_DISK_OPTIONS Options;
  Options.Port = 2;
  STORAGE_DISK *Disk;
  ASSERT_EQ(ImageDiskOpenMemory(Memory.data(), Memory.size(), Options, &Disk), EFI_SUCCESS);
  // PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x2,0xFFFF,0x0)
  const std::vector<UINT8> Sata = {0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0, 0x01, 0x01, 6, 0, 0x02,
                                   0x1F, 0x03, 0x12, 10, 0, 2, 0, 0xFF, 0xFF, 0, 0, 0x7F, 0xFF, 4, 0};
  // The comparison covers every byte, the end node included. The PCI node stores the function
  // before the device, so 02, 1F reads as Pci(0x1F,0x2). In the SATA node the port 2 is followed
  // by FF FF, which means that no port multiplier is used.
  EXPECT_EQ(Disk->DevicePath, Sata);
  EXPECT_FALSE(Disk->Media.RemovableMedia);
  ImageDiskClose(Disk);
  Options.Bus = STORAGE_BUS::Usb;
  Options.Port = 3;
  ASSERT_EQ(ImageDiskOpenMemory(Memory.data(), Memory.size(), Options, &Disk), EFI_SUCCESS);
  // PciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)
  const std::vector<UINT8> Usb = {0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0, 0x01, 0x01, 6, 0,
                                  0x00, 0x14, 0x03, 0x05, 6, 0, 3, 0, 0x7F, 0xFF, 4, 0};
  // The USB node is shorter: one byte for the port, 3, and one for the interface, 0. The same
  // memory serves again because the first disk was closed.
  EXPECT_EQ(Disk->DevicePath, Usb);
  EXPECT_TRUE(Disk->Media.RemovableMedia);
  ImageDiskClose(Disk);
}

// ---- Partitions ----------------------------------------------------------------------------

std::vector<PARTITION_ENTRY> Scan(const std::string &Image, EFI_STATUS *Status, UINT32 BlockSize = 512) {
  // The file is opened anew on each call, so a scan sees the bytes that a test has changed since
  // the one before.
  STORAGE_DISK_OPTIONS Options;
  Options.BlockSize = BlockSize;
  STORAGE_DISK *Disk;
  std::vector<PARTITION_ENTRY> Entries;
  *Status = ImageDiskOpenFile(Image.c_str(), Options, &Disk);
  // Status is that of the open if it fails, with no entries, and otherwise that of the scan. Disk
  // is used and closed only after a successful open.
  if (!EFI_ERROR(*Status)) {
    *Status = PartitionScan(&Disk->BlockIo, Entries);
    ImageDiskClose(Disk);
  }
  return Entries;
}

// Start and Size are in blocks of the disk, not in bytes.
struct EXPECTED_PARTITION {
  UINT32 Number;
  UINT64 Start;
  UINT64 Size;
};

void ExpectPartitions(const std::vector<PARTITION_ENTRY> &Entries, const std::vector<EXPECTED_PARTITION> &Expected) {
  // The counts are compared first because the loop indexes Entries by the length of Expected.
  ASSERT_EQ(Entries.size(), Expected.size());
  for (UINTN Index = 0; Index < Expected.size(); Index++) {
    // Copies: the node is packed, its fields may sit unaligned.
    UINT32 Number = Entries[Index].Node.PartitionNumber;
    UINT64 Start = Entries[Index].Node.PartitionStart;
    UINT64 Size = Entries[Index].Node.PartitionSize;
    EXPECT_EQ(Number, Expected[Index].Number);
    EXPECT_EQ(Start, Expected[Index].Start);
    EXPECT_EQ(Size, Expected[Index].Size);
    EXPECT_EQ(Entries[Index].Node.Header.Type, MEDIA_DEVICE_PATH);
    EXPECT_EQ(Entries[Index].Node.Header.SubType, MEDIA_HARDDRIVE_DP);
    // The length is little-endian over two bytes; the node has 42, so the low byte alone holds it.
    EXPECT_EQ(Entries[Index].Node.Header.Length[0], sizeof(HARDDRIVE_DEVICE_PATH));
  }
}

// Lets sfdisk write real partition tables into an image, then compares the scan with what the
// script asked for, before and after single bytes are spoilt. The helpers take byte offsets, while
// the scripts count in 512-byte sectors.
class PartitionScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so the tests need no check of their
    // own for sfdisk.
    if (!HaveTool("sfdisk")) {
      GTEST_SKIP() << "sfdisk missing";
    }
    Image = Scratch.Path("disk.img");
    // 32 MiB are 65536 blocks of 512 bytes; the partitions in the scripts have to fit in there.
    MakeSparseFile(Image, 32 << 20);
  }
  void Partition(const std::string &Script) {
    std::string Output;
    // The script is printf's format string, so a percent sign or a backslash in it would be
    // interpreted. The status of the pipe is that of sfdisk, its last command.
    ASSERT_EQ(RunCommand("printf " + Quote(Script) + " | sfdisk -q " + Quote(Image), &Output), 0) << Output;
  }
  // Reads or replaces Count bytes of the image at Offset, in place.
  std::vector<UINT8> Peek(UINT64 Offset, UINTN Count) {
    std::ifstream In(Image, std::ios::binary);
    In.seekg(static_cast<std::streamoff>(Offset));
    std::vector<UINT8> Bytes(Count);
    In.read(reinterpret_cast<char *>(Bytes.data()), static_cast<std::streamsize>(Count));
    return Bytes;
  }
  void Poke(UINT64 Offset, const std::vector<UINT8> &Bytes) {
    // Opening for input as well as output keeps the content; output alone would empty the file.
    // The stream closes on return, so the next scan finds the bytes in the file.
    std::fstream Out(Image, std::ios::binary | std::ios::in | std::ios::out);
    Out.seekp(static_cast<std::streamoff>(Offset));
    Out.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  }
  // Changes the bits in Mask with an exclusive or, so a second call with the same arguments
  // restores the byte.
  void Flip(UINT64 Offset, UINT8 Mask) {
    std::vector<UINT8> Byte = Peek(Offset, 1);
    Byte[0] ^= Mask;
    Poke(Offset, Byte);
  }
  SCRATCH_FOLDER Scratch;
  std::string Image;
};

TEST_F(PartitionScanTest, MbrWithLogicalPartitions) {
  // The container spans blocks 10240 to 51199 and both logical partitions lie inside it. Each has
  // an extended boot record (EBR) of its own, and the records form a chain.
  Partition("label: dos\nlabel-id: 0x12345678\nstart=2048, size=8192, type=ef\nstart=10240, size=40960, type=5\n"
            "start=12288, size=4096, type=c\nstart=18432, size=8192, type=83\n");
  EFI_STATUS Status;
  std::vector<PARTITION_ENTRY> Entries = Scan(Image, &Status);
  ASSERT_EQ(Status, EFI_SUCCESS);
  // The extended container is not a partition of its own; logical ones count from 5.
  ExpectPartitions(Entries, {{1, 2048, 8192}, {5, 12288, 4096}, {6, 18432, 8192}});
  EXPECT_TRUE(Entries[0].EfiSystemPartition);
  EXPECT_FALSE(Entries[1].EfiSystemPartition);
  // An MBR partition is identified by the disk's 32-bit id, stored little-endian in the first 4 of
  // the 16 signature bytes. The logical partitions carry the same id as the primary one.
  for (const PARTITION_ENTRY &Entry : Entries) {
    EXPECT_EQ(Entry.Node.MBRType, MBR_TYPE_PCAT);
    EXPECT_EQ(Entry.Node.SignatureType, SIGNATURE_TYPE_MBR);
    EXPECT_EQ(std::vector<UINT8>(Entry.Node.Signature, Entry.Node.Signature + 16),
              (std::vector<UINT8>{0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  }
  // An extended chain that loops ends instead of running forever: the second EBR (which
  // the first one names) is made to name itself as the next.
  std::vector<UINT8> FirstEbr = Peek(10240 * 512, 512);
  // The second table entry, at 446 + 16, links to the next EBR, and its start at byte 8 counts
  // from the start of the container. Three of the four bytes are enough on a disk of 65536 blocks.
  UINT64 SecondEbr = 10240 + (FirstEbr[446 + 16 + 8] | (FirstEbr[446 + 16 + 9] << 8) | (FirstEbr[446 + 16 + 10] << 16));
  // The eight bytes replace bytes 4 to 11 of the link entry: the type 5 of an extended partition,
  // three zero bytes, and the start relative to the container at 4. Written into the second EBR,
  // the entry leads back to that EBR.
  std::vector<UINT8> Link(8, 0);
  Link[0] = 0x05;
  Put32(Link, 4, static_cast<UINT32>(SecondEbr - 10240));
  Poke(SecondEbr * 512 + 446 + 16 + 4, Link);
  Entries = Scan(Image, &Status);
  ASSERT_EQ(Status, EFI_SUCCESS);
  // The list is the same as before, so ending the loop neither loses a partition nor reports
  // partition 6 twice.
  ExpectPartitions(Entries, {{1, 2048, 8192}, {5, 12288, 4096}, {6, 18432, 8192}});
}

TEST_F(PartitionScanTest, MbrThatIsNotOneIsNoTable) {
  Partition("label: dos\nstart=2048, size=8192, type=c\n");
  const std::vector<UINT8> Good = Peek(0, 512);
  std::vector<UINT8> Disk;
  // The functions change Disk, which they hold by reference. The size 1 << 30 goes far beyond the
  // 65536 blocks, and a start of 0 would make the partition cover the table itself.
  struct {
    const char *What;
    std::function<void()> Damage;
  } const Cases[] = {
    {"no signature", [&] { Disk[510] = 0; }},
    {"bad boot indicator", [&] { Disk[446] = 0x12; }},
    {"partition past the end", [&] { Put32(Disk, 446 + 12, 1 << 30); }},
    {"partition at block 0", [&] { Put32(Disk, 446 + 8, 0); }},
  };
  for (const auto &Case : Cases) {
    // Each case starts from the intact sector, so the damage of one case does not carry over to
    // the next.
    Disk = Good;
    Case.Damage();
    Poke(0, Disk);
    EFI_STATUS Status;
    EXPECT_TRUE(Scan(Image, &Status).empty()) << Case.What;
    EXPECT_EQ(Status, EFI_NOT_FOUND) << Case.What;
  }
  // A FAT volume on the whole disk is no partition table either.
  if (HaveTool("mkfs.fat")) {
    // The boot sector of a FAT volume ends in 55 AA like an MBR, so the signature alone cannot
    // decide; the entries have to make sense too.
    MakeSparseFile(Image, 16 << 20);
    ASSERT_EQ(RunCommand("mkfs.fat -F 16 " + Quote(Image)), 0);
    EFI_STATUS Status;
    EXPECT_TRUE(Scan(Image, &Status).empty());
    EXPECT_EQ(Status, EFI_NOT_FOUND);
  }
}

TEST_F(PartitionScanTest, GptWithItsBackupAndCrcs) {
  Partition("label: gpt\nlabel-id: 01234567-89AB-CDEF-0123-456789ABCDEF\n"
            "start=2048, size=8192, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B, uuid=11111111-2222-3333-4444-555555555555\n"
            "start=10240, size=20480, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n");
  EFI_STATUS Status;
  std::vector<PARTITION_ENTRY> Entries = Scan(Image, &Status);
  ASSERT_EQ(Status, EFI_SUCCESS);
  ExpectPartitions(Entries, {{1, 2048, 8192}, {2, 10240, 20480}});
  EXPECT_TRUE(Entries[0].EfiSystemPartition);
  EXPECT_FALSE(Entries[1].EfiSystemPartition);
  EXPECT_EQ(Entries[0].Node.MBRType, MBR_TYPE_EFI_PARTITION_TABLE_HEADER);
  EXPECT_EQ(Entries[0].Node.SignatureType, SIGNATURE_TYPE_GUID);
  // The unique GUID 11111111-2222-3333-4444-555555555555 in its mixed-endian form.
  EXPECT_EQ(std::vector<UINT8>(Entries[0].Node.Signature, Entries[0].Node.Signature + 16),
            (std::vector<UINT8>{0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55,
                                0x55, 0x55}));
  // Byte offset of the last block, 33553920, which holds the backup header.
  const UINT64 Last = (32 << 20) - 512;
  // The primary header is block 1, with its CRC at byte 16, and the entry array starts at block 2.
  // Byte 56 of an entry is the start of its name: spoiling it leaves the range as it was, so only
  // the CRC of the array can reveal it.
  struct {
    const char *What;
    UINTN Offset;  // the byte to spoil
    EFI_STATUS Expected;
  } const Cases[] = {
    {"primary header CRC", 512 + 16, EFI_SUCCESS},       // the backup serves
    {"primary header signature", 512, EFI_SUCCESS},
    {"primary entry array", 1024 + 56, EFI_SUCCESS},
    {"backup header CRC only", Last + 16, EFI_SUCCESS},  // the primary is fine
  };
  for (const auto &Case : Cases) {
    // Flipped here and again at the end of the round, so each case has exactly one damaged byte.
    Flip(Case.Offset, 0x5A);
    Entries = Scan(Image, &Status);
    EXPECT_EQ(Status, Case.Expected) << Case.What;
    ExpectPartitions(Entries, {{1, 2048, 8192}, {2, 10240, 20480}});
    Flip(Case.Offset, 0x5A);
  }
  // Both headers bad: a clear error and no partitions.
  Flip(512 + 16, 1);
  Flip(Last + 16, 1);
  EXPECT_TRUE(Scan(Image, &Status).empty());
  EXPECT_EQ(Status, EFI_CRC_ERROR);
  // The CRC fields are restored before the signatures are spoilt. Without a GPT signature in
  // either place the error is a different one, so the two kinds of damage can be told apart.
  Flip(512 + 16, 1);
  Flip(Last + 16, 1);
  Flip(512, 1);
  Flip(Last, 1);
  EXPECT_TRUE(Scan(Image, &Status).empty());
  EXPECT_EQ(Status, EFI_VOLUME_CORRUPTED);
}

TEST_F(PartitionScanTest, PartitionChildrenStayInsideTheirPartition) {
  Partition("label: gpt\nstart=2048, size=100, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n");
  EFI_STATUS Status;
  std::vector<PARTITION_ENTRY> Entries = Scan(Image, &Status);
  ASSERT_EQ(Entries.size(), 1u);
  STORAGE_DISK *Disk;
  ASSERT_EQ(ImageDiskOpenFile(Image.c_str(), {}, &Disk), EFI_SUCCESS);
  PARTITION_CHILD *Child = PartitionChildCreate(
    &Disk->BlockIo, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Disk->DevicePath.data()), Entries[0]);
  EFI_BLOCK_IO_PROTOCOL *BlockIo = &Child->BlockIo;
  EXPECT_TRUE(BlockIo->Media->LogicalPartition);
  // 100 blocks are numbered 0 to 99 within the partition, wherever it lies on the disk.
  EXPECT_EQ(BlockIo->Media->LastBlock, 99u);
  const UINT32 Id = BlockIo->Media->MediaId;
  std::vector<UINT8> Block(1024, 0xAB);
  // Block 99 here is block 2048 + 99 = 2147 of the disk. The next block exists on the disk but
  // belongs to no one in the partition, so the child has to check its own limit and cannot leave
  // that to the disk.
  EXPECT_EQ(BlockIo->WriteBlocks(BlockIo, Id, 99, 512, Block.data()), EFI_SUCCESS);
  EXPECT_EQ(BlockIo->WriteBlocks(BlockIo, Id, 99, 1024, Block.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, Id, 100, 512, Block.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, Id, 0, 100, Block.data()), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, Id + 1, 0, 512, Block.data()), EFI_MEDIA_CHANGED);
  EFI_DISK_IO_PROTOCOL *DiskIo = &Child->DiskIo.DiskIo;
  // Byte 51199 is the last one of the partition; Disk I/O has to respect the same limit.
  EXPECT_EQ(DiskIo->ReadDisk(DiskIo, Id, 100 * 512 - 1, 2, Block.data()), EFI_INVALID_PARAMETER);
  // The device path is the disk's with the HD() node.
  EXPECT_EQ(Child->DevicePath.size(), Disk->DevicePath.size() + sizeof(HARDDRIVE_DEVICE_PATH));
  // The HD() node replaces the disk's 4-byte end node, hence the - 4, and a new end node follows
  // it.
  EXPECT_EQ(std::memcmp(Child->DevicePath.data() + Disk->DevicePath.size() - 4, &Entries[0].Node,
                        sizeof(HARDDRIVE_DEVICE_PATH)),
            0);
  // The child was made over the disk's Block I/O, so it is freed before the disk is closed.
  PartitionChildFree(Child);
  ImageDiskClose(Disk);
  EXPECT_EQ(ReadHostFile(Image).substr((2048 + 99) * 512, 512), std::string(512, '\xAB'));
  // The disk under a partition has no partition table of its own to offer.
  std::vector<PARTITION_ENTRY> Nested;
  ASSERT_EQ(ImageDiskOpenFile(Image.c_str(), {}, &Disk), EFI_SUCCESS);
  Child = PartitionChildCreate(&Disk->BlockIo, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Disk->DevicePath.data()),
                               Entries[0]);
  // Seen through the child, block 0 is the partition's own first block, which is still zero. If
  // the child let the disk's block 0 through, the scan would find the GPT again.
  EXPECT_EQ(PartitionScan(&Child->BlockIo, Nested), EFI_NOT_FOUND);
  PartitionChildFree(Child);
  ImageDiskClose(Disk);
}

// A GPT written here (sfdisk makes only 512-byte ones on a file), for 4 KiB blocks as well.
class HandMadeGpt : public ::testing::TestWithParam<UINT32> {};

TEST_P(HandMadeGpt, PartitionOnAnyBlockSizeHoldsAVolume) {
  const UINT32 BlockSize = GetParam();
  // The image has 64 MiB for both block sizes: 131072 blocks of 512 bytes or 16384 of 4096.
  const UINT64 Blocks = (64ull << 20) / BlockSize;
  std::vector<UINT8> Disk(Blocks * BlockSize, 0);
  // Stores the low half first, so the whole value is little-endian.
  auto Put64 = [&](std::vector<UINT8> &Bytes, UINTN Offset, UINT64 Value) {
    Put32(Bytes, Offset, static_cast<UINT32>(Value));
    Put32(Bytes, Offset + 4, static_cast<UINT32>(Value >> 32));
  };
  // Protective MBR.
  Disk[446 + 4] = 0xEE;
  Put32(Disk, 446 + 8, 1);
  Put32(Disk, 446 + 12, static_cast<UINT32>(Blocks - 1));
  Disk[510] = 0x55;
  Disk[511] = 0xAA;
  // One partition from 1 MiB to 1 MiB before the end; entries at block 2, 128 of 128 bytes.
  const UINT64 First = (1 << 20) / BlockSize;
  // The last block is inclusive, as GPT stores it: 131072 - 2048 - 1 = 129023, or 16384 - 256 - 1
  // = 16127.
  const UINT64 Last = Blocks - First - 1;
  // The array takes 16384 bytes, which are 32 blocks of 512 or 4 of 4096. Entries left at zero are
  // unused.
  std::vector<UINT8> Entries(128 * 128, 0);
  std::memcpy(Entries.data(), &gEfiPartTypeSystemPartGuid, 16);
  std::memset(Entries.data() + 16, 0x77, 16);
  Put64(Entries, 32, First);
  Put64(Entries, 40, Last);
  std::memcpy(Disk.data() + 2 * BlockSize, Entries.data(), Entries.size());
  std::vector<UINT8> Header(92, 0);
  std::memcpy(Header.data(), "EFI PART", 8);
  Put32(Header, 8, 0x00010000);
  Put32(Header, 12, 92);
  Put64(Header, 24, 1);
  // The header names the last block as the place of its backup, but nothing is written there, so
  // the scan has to accept a valid primary header on its own.
  Put64(Header, 32, Blocks - 1);
  // The usable range starts behind the MBR, the header and the array, with one block to spare: 2 +
  // 32 + 1 = 35, or 7 with 4 KiB blocks. The line below leaves the matching room at the end.
  Put64(Header, 40, 2 + Entries.size() / BlockSize + 1);
  Put64(Header, 48, Blocks - 2 - Entries.size() / BlockSize - 1);
  Put64(Header, 72, 2);
  Put32(Header, 80, 128);
  Put32(Header, 84, 128);
  Put32(Header, 88, PlatformCrc32(Entries.data(), Entries.size()));
  // The header's CRC comes last because it covers the other fields, including the CRC of the
  // entries. It is computed while its own field is still 0, as GPT requires.
  Put32(Header, 16, PlatformCrc32(Header.data(), Header.size()));
  std::memcpy(Disk.data() + BlockSize, Header.data(), Header.size());

  STORAGE_DISK_OPTIONS Options;
  Options.BlockSize = BlockSize;
  STORAGE_DISK *Image;
  ASSERT_EQ(ImageDiskOpenMemory(Disk.data(), Disk.size(), Options, &Image), EFI_SUCCESS);
  std::vector<PARTITION_ENTRY> Found;
  ASSERT_EQ(PartitionScan(&Image->BlockIo, Found), EFI_SUCCESS);
  ASSERT_EQ(Found.size(), 1u);
  UINT64 Start = Found[0].Node.PartitionStart;
  UINT64 Size = Found[0].Node.PartitionSize;
  EXPECT_EQ(Start, First);
  // Both ends belong to the partition, hence the + 1: 129023 - 2048 + 1 = 126976 blocks of 512
  // bytes.
  EXPECT_EQ(Size, Last - First + 1);
  EXPECT_TRUE(Found[0].EfiSystemPartition);
  PARTITION_CHILD *Child = PartitionChildCreate(
    &Image->BlockIo, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Image->DevicePath.data()), Found[0]);
  EXPECT_EQ(Child->Media.BlockSize, BlockSize);
  ASSERT_EQ(FatFormat(&Child->BlockIo, &Child->DiskIo.DiskIo, {}), EFI_SUCCESS);
  FAT_VOLUME *Volume;
  ASSERT_EQ(FatMount(&Child->BlockIo, &Child->DiskIo.DiskIo, &Volume), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *Root;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = FatSimpleFileSystem(Volume);
  ASSERT_EQ(Fs->OpenVolume(Fs, &Root), EFI_SUCCESS);
  // 10000 bytes are not a multiple of either block size, so the file ends inside a block.
  ASSERT_EQ(WriteFile(Root, u"on a partition.txt", Pattern(10000, 4)), EFI_SUCCESS);
  EXPECT_EQ(ReadFile(Root, u"ON A PARTITION.TXT"), Pattern(10000, 4));
  // Taken down in the reverse order of opening, since each layer works through the one below it:
  // file, volume, partition, disk.
  Root->Close(Root);
  FatUnmount(Volume);
  PartitionChildFree(Child);
  ImageDiskClose(Image);
  // Nothing was written outside the partition.
  for (UINT64 Offset = Last * BlockSize + BlockSize; Offset < Disk.size(); Offset++) {
    ASSERT_EQ(Disk[Offset], 0) << Offset;
  }
}

// With 4096 the header sits at byte 4096 and the array at 8192, so a scan that assumed 512-byte
// blocks would miss them.
INSTANTIATE_TEST_SUITE_P(BlockSizes, HandMadeGpt, ::testing::Values(512u, 4096u),
                         [](const auto &Info) { return "Block" + std::to_string(Info.param); });

}  // namespace
