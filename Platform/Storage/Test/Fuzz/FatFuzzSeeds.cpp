// Writes the seed corpus of the FAT fuzz target into the folder named on the command line:
// FAT12, FAT16 and FAT32 volumes holding a few files and directories, one inside an MBR
// partition and one inside a GPT partition, each cut after its last non-zero byte (the fuzz
// target reads zeros beyond its input).
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "FatVolume.h"
#include "ImageDisk.h"
#include "Partition.h"
#include "Platform/Core/PlatformLib.h"

namespace {

// Stores the low 16 bits in little-endian order and drops the rest, which lets Put32 pass its
// value unmasked. Put32 of 0x5EED5EED gives the bytes ED 5E ED 5E. The vector must already reach
// past the last byte written.
void Put16(std::vector<UINT8> &Bytes, UINTN Offset, UINT32 Value) {
  Bytes[Offset] = static_cast<UINT8>(Value);
  Bytes[Offset + 1] = static_cast<UINT8>(Value >> 8);
}
void Put32(std::vector<UINT8> &Bytes, UINTN Offset, UINT32 Value) {
  Put16(Bytes, Offset, Value);
  Put16(Bytes, Offset + 2, Value >> 16);
}
void Put64(std::vector<UINT8> &Bytes, UINTN Offset, UINT64 Value) {
  Put32(Bytes, Offset, static_cast<UINT32>(Value));
  Put32(Bytes, Offset + 4, static_cast<UINT32>(Value >> 32));
}

// Formats the device, mounts it and fills it through the driver itself. A false result means that
// formatting or mounting failed.
bool Populate(EFI_BLOCK_IO_PROTOCOL *BlockIo, EFI_DISK_IO_PROTOCOL *DiskIo, UINT32 FatBits) {
  FAT_FORMAT_OPTIONS Options;
  Options.FatBits = FatBits;
  Options.Label = "SEED";
  FAT_VOLUME *Volume;
  if (EFI_ERROR(FatFormat(BlockIo, DiskIo, Options)) || EFI_ERROR(FatMount(BlockIo, DiskIo, &Volume))) {
    return false;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = FatSimpleFileSystem(Volume);
  EFI_FILE_PROTOCOL *Root;
  Fs->OpenVolume(Fs, &Root);
  const UINT64 Create = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
  const CHAR16 *Files[] = {u"README.TXT", u"a long file name.data", u"EFI\\BOOT\\BOOTAA64.EFI", u"lower.txt"};
  EFI_FILE_PROTOCOL *Dir;
  // Parents are created before children, because opening a file with the create flag does not make
  // missing directories on its path.
  Root->Open(Root, &Dir, u"EFI", Create, EFI_FILE_DIRECTORY);
  Dir->Close(Dir);
  Root->Open(Root, &Dir, u"EFI\\BOOT", Create, EFI_FILE_DIRECTORY);
  Dir->Close(Dir);
  std::string Text;
  for (const CHAR16 *Name : Files) {
    // Text grows by 10 bytes per file and is repeated 40 times, so the files hold 400, 800, 1200
    // and 1600 bytes: the first fits in one 512-byte sector, the last needs four.
    Text += "seed data ";
    EFI_FILE_PROTOCOL *File;
    if (!EFI_ERROR(Root->Open(Root, &File, Name, Create, 0))) {
      UINTN Size = Text.size() * 40;
      std::string Data;
      for (int Copy = 0; Copy < 40; Copy++) {
        Data += Text;
      }
      File->Write(File, &Size, Data.data());
      File->Close(File);
    }
  }
  // The root handle is closed before the volume it belongs to is unmounted, and both happen before
  // the caller saves the image.
  Root->Close(Root);
  FatUnmount(Volume);
  return true;
}

bool Save(const std::string &Folder, const char *Name, const std::vector<UINT8> &Image) {
  UINTN Used = Image.size();
  // Drops trailing zeros but keeps at least the first 512 bytes. If the last non-zero byte is at
  // offset 5000, 5001 bytes are written.
  while (Used > 512 && Image[Used - 1] == 0) {
    Used--;
  }
  std::string Path = Folder + "/" + Name;
  FILE *Out = std::fopen(Path.c_str(), "wb");
  if (Out == nullptr) {
    return false;
  }
  bool Written = std::fwrite(Image.data(), 1, Used, Out) == Used;
  // fclose stands first so that it runs even after a short write. Its result counts too, because
  // buffered data may only reach the disk there.
  return std::fclose(Out) == 0 && Written;
}

bool Volume(const std::string &Folder, const char *Name, UINT32 FatBits, UINT64 Bytes) {
  // The disk works directly on this vector's bytes, so the vector must outlive it and keep its
  // size. Save runs after the disk is closed.
  std::vector<UINT8> Image(Bytes, 0);
  STORAGE_DISK *Disk;
  if (EFI_ERROR(ImageDiskOpenMemory(Image.data(), Image.size(), {}, &Disk))) {
    return false;
  }
  bool Made = Populate(&Disk->BlockIo, &Disk->DiskIo.DiskIo, FatBits);
  ImageDiskClose(Disk);
  return Made && Save(Folder, Name, Image);
}

// A disk with one partition at block 64 of Blocks blocks, by MBR or by GPT.
bool Partitioned(const std::string &Folder, const char *Name, bool Gpt, UINT32 FatBits, UINT64 Blocks) {
  constexpr UINT64 kStart = 64;
  // 64 blocks lie before the partition and 64 after it. With 4096 blocks the image has 4224, and
  // the partition covers blocks 64 to 4159.
  std::vector<UINT8> Image((kStart + Blocks + 64) * 512, 0);
  const UINTN Record = 446;
  Image[Record + 4] = Gpt ? 0xEE : 0x0E;
  // Start and length of the single MBR record. For GPT it begins at block 1 and covers the rest of
  // the disk, 4223 of 4224 blocks; otherwise it describes the partition itself.
  Put32(Image, Record + 8, Gpt ? 1 : static_cast<UINT32>(kStart));
  Put32(Image, Record + 12, Gpt ? static_cast<UINT32>(Image.size() / 512 - 1) : static_cast<UINT32>(Blocks));
  Put32(Image, 440, 0x5EED5EED);
  Image[510] = 0x55;
  Image[511] = 0xAA;
  if (Gpt) {
    // 128 entries of 128 bytes take 16384 bytes, or 32 blocks. Placed at block 2 they end at block
    // 33, which is why the header gives 34 as the first usable block.
    std::vector<UINT8> Entries(128 * 128, 0);
    static const UINT8 BasicData[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                        0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
    std::memcpy(Entries.data(), BasicData, 16);
    std::memset(Entries.data() + 16, 0x42, 16);
    Put64(Entries, 32, kStart);
    // The last block is inclusive, hence the minus one.
    Put64(Entries, 40, kStart + Blocks - 1);
    std::memcpy(Image.data() + 2 * 512, Entries.data(), Entries.size());
    std::vector<UINT8> Header(92, 0);
    std::memcpy(Header.data(), "EFI PART", 8);
    Put32(Header, 8, 0x00010000);
    Put32(Header, 12, 92);
    Put64(Header, 24, 1);
    Put64(Header, 32, Image.size() / 512 - 1);
    Put64(Header, 40, 34);
    Put64(Header, 48, Image.size() / 512 - 34);
    std::memset(Header.data() + 56, 0x24, 16);
    Put64(Header, 72, 2);
    Put32(Header, 80, 128);
    Put32(Header, 84, 128);
    // The order matters: the checksum of the entries is part of the header, so it goes in before
    // the header's own checksum is taken. That one is computed while its field at offset 16 is
    // still zero, as GPT requires.
    Put32(Header, 88, PlatformCrc32(Entries.data(), Entries.size()));
    Put32(Header, 16, PlatformCrc32(Header.data(), Header.size()));
    std::memcpy(Image.data() + 512, Header.data(), Header.size());
  }
  STORAGE_DISK *Disk;
  if (EFI_ERROR(ImageDiskOpenMemory(Image.data(), Image.size(), {}, &Disk))) {
    return false;
  }
  std::vector<PARTITION_ENTRY> Found;
  // Requiring exactly one partition proves that the scanner accepts the tables built by hand
  // above.
  bool Made = !EFI_ERROR(PartitionScan(&Disk->BlockIo, Found)) && Found.size() == 1;
  if (Made) {
    PARTITION_CHILD *Child = PartitionChildCreate(
      &Disk->BlockIo, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Disk->DevicePath.data()), Found[0]);
    Made = Populate(&Child->BlockIo, &Child->DiskIo.DiskIo, FatBits);
    PartitionChildFree(Child);
  }
  ImageDiskClose(Disk);
  return Made && Save(Folder, Name, Image);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
    return 2;
  }
  std::string Folder = argv[1];
  // The result is ignored because the folder may already exist. If it could not be made, Save
  // fails to open its file and the run ends with an error.
  mkdir(Folder.c_str(), 0755);
  // The chain stops at the first seed that fails; files already written stay in the folder.
  bool Made = Volume(Folder, "fat12.img", 12, 1440 * 1024) && Volume(Folder, "fat16.img", 16, 8 << 20) &&
              Volume(Folder, "fat32.img", 32, 40 << 20) && Partitioned(Folder, "mbr-fat16.img", false, 16, 8192) &&
              Partitioned(Folder, "gpt-fat12.img", true, 12, 4096);
  if (!Made) {
    std::fprintf(stderr, "could not make the seed corpus\n");
    return 1;
  }
  return 0;
}
