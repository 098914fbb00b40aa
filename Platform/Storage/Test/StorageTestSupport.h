// Helpers of the storage tests: the Debian tools (mkfs.fat, mtools, fsck.fat, sfdisk), and a
// FAT volume mounted straight over an image file.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Guid/FileInfo.h>
#include <Guid/FileSystemInfo.h>
#include <Guid/FileSystemVolumeLabelInfo.h>

#include "FatVolume.h"
#include "ImageDisk.h"
#include "Partition.h"
#include "Platform/Core/Utf8.h"
#include "Platform/TestSupport/ScratchFolder.h"

inline constexpr UINT64 kRead = EFI_FILE_MODE_READ;
inline constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
inline constexpr UINT64 kCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

// TRUE when the tool is on the PATH (or in /sbin, /usr/sbin).
bool HaveTool(const char *Name);
bool HaveFatTools();  // mkfs.fat, fsck.fat and the mtools used here
// Runs a shell command; its exit code, with stdout and stderr in *Output.
int RunCommand(const std::string &Command, std::string *Output = nullptr);
std::string Quote(const std::string &Text);
// An mtools command on Image (at byte Offset for a partition), with mtools' geometry checks off.
int Mtools(const std::string &Tool, const std::string &Image, const std::string &Arguments, std::string *Output = nullptr,
           UINT64 Offset = 0);
// fsck.fat -n on the volume at Offset (Size bytes; 0: to the end): "" when it is clean,
// else what it reported.
std::string FsckProblems(const std::string &Image, UINT64 Offset = 0, UINT64 Size = 0);
// A sparse image file of Size bytes.
void MakeSparseFile(const std::string &Path, UINT64 Size);
std::string ReadHostFile(const std::string &Path);
void WriteHostFile(const std::string &Path, const std::string &Data);
// Deterministic bytes: Size bytes from Seed.
std::string Pattern(UINTN Size, UINT32 Seed);

// A FAT volume on an image file (the whole disk, or its partition Partition, 1-based, as the
// partition scan numbers them), mounted without the driver model.
class MOUNTED {
 public:
  explicit MOUNTED(const std::string &Image, UINT32 Partition = 0, const STORAGE_DISK_OPTIONS &Options = {});
  // Over the bytes of an image in memory, which must outlive the mount.
  explicit MOUNTED(std::vector<UINT8> &Memory);
  ~MOUNTED();
  MOUNTED(const MOUNTED &) = delete;
  MOUNTED &operator=(const MOUNTED &) = delete;

  EFI_STATUS MountStatus = EFI_NOT_STARTED;
  STORAGE_DISK *Disk = nullptr;
  PARTITION_CHILD *Child = nullptr;
  FAT_VOLUME *Volume = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
  UINT64 VolumeOffset = 0;  // bytes from the start of the image
  UINT64 VolumeBytes = 0;
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_DISK_IO_PROTOCOL *DiskIo = nullptr;

  // Closes the root and unmounts; the checks afterwards see a quiet image.
  void Unmount();

 private:
  void Mount(UINT32 Partition);
};

// File helpers over a directory handle.
EFI_STATUS OpenFile(EFI_FILE_PROTOCOL *Dir, const std::u16string &Name, UINT64 Mode, EFI_FILE_PROTOCOL **File,
                    UINT64 Attributes = 0);
EFI_STATUS WriteFile(EFI_FILE_PROTOCOL *Dir, const std::u16string &Name, const std::string &Data);
// The file's bytes; *Status (when given) the first failure.
std::string ReadFile(EFI_FILE_PROTOCOL *Dir, const std::u16string &Name, EFI_STATUS *Status = nullptr);
std::string ReadAll(EFI_FILE_PROTOCOL *File, EFI_STATUS *Status = nullptr);
EFI_STATUS MakeDirectory(EFI_FILE_PROTOCOL *Dir, const std::u16string &Name);
EFI_STATUS DeletePath(EFI_FILE_PROTOCOL *Dir, const std::u16string &Name);
// The info records of a directory's entries, in directory order.
struct ENTRY {
  std::u16string Name;
  UINT64 FileSize;
  UINT64 Attribute;
};
std::vector<ENTRY> ListDirectory(EFI_FILE_PROTOCOL *Dir, EFI_STATUS *Status = nullptr);
std::vector<UINT8> GetInfoBytes(EFI_FILE_PROTOCOL *File, const EFI_GUID &Type, EFI_STATUS *Status = nullptr);
EFI_FILE_INFO *AsFileInfo(std::vector<UINT8> &Bytes);
// SetInfo of an EFI_FILE_INFO changed by Edit.
template <typename EDIT> EFI_STATUS EditInfo(EFI_FILE_PROTOCOL *File, const std::u16string *NewName, EDIT Edit) {
  std::vector<UINT8> Bytes = GetInfoBytes(File, gEfiFileInfoGuid);
  if (Bytes.empty()) {
    return EFI_DEVICE_ERROR;
  }
  if (NewName != nullptr) {
    Bytes.resize(SIZE_OF_EFI_FILE_INFO + (NewName->size() + 1) * 2);
    std::memcpy(Bytes.data() + SIZE_OF_EFI_FILE_INFO, NewName->c_str(), (NewName->size() + 1) * 2);
    AsFileInfo(Bytes)->Size = Bytes.size();
  }
  Edit(*AsFileInfo(Bytes));
  return File->SetInfo(File, &gEfiFileInfoGuid, Bytes.size(), Bytes.data());
}
EFI_STATUS SetLabel(EFI_FILE_PROTOCOL *Root, const std::u16string &Label);
std::u16string GetLabel(EFI_FILE_PROTOCOL *Root);

// The tree of a volume as a map from "\"-separated path to contents ("/" marks a directory),
// read through the file protocol.
std::map<std::string, std::string> ReadTree(EFI_FILE_PROTOCOL *Root);
// The same read from a host folder (what mcopy -s extracted).
std::map<std::string, std::string> ReadHostTree(const std::string &Folder);
// What mtools reads of the volume: mcopy -s of the whole tree into a scratch folder.
std::map<std::string, std::string> MtoolsTree(const std::string &Image, UINT64 Offset, const SCRATCH_FOLDER &Scratch);


// A test in the running platform with the storage drivers installed.
class STORAGE_PLATFORM_TEST : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  EFI_BOOT_SERVICES *BS = nullptr;
};
