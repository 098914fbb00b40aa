// The FAT driver against mtools on the same images, side by side in one run:
//   copy:  a 256 MiB file copied to a new file within one FAT32 image (our file protocol with
//          1 MiB reads and writes, against "mcopy ::SRC ::DST");
//   list:  a directory of 10,000 long-named entries read to the end (our directory reads
//          with EFI_FILE_INFO records, against "mdir").
// Each side includes everything it needs from a cold start (mounting the image; for mtools
// its process), takes the best of a few runs, and the ratio is mtools' time over ours (above
// 1.0 means we are faster).  Usage: StorageBenchmark [scratch-folder]
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <Guid/FileInfo.h>

#include "Platform/Storage/FatVolume.h"
#include "Platform/Storage/ImageDisk.h"

// Builds two FAT32 images with mkfs.fat, fills them through our own driver, then times the driver
// and the matching mtools command in turns on the same image. Each driver operation mounts the
// image in a local VOLUME and unmounts it on return, so no mount of ours is left when an mtools
// process opens the file, and the measured time covers mounting and unmounting. Every timed run
// and clean-up step feeds one success flag, and the figures are printed only if it is still true
// at the end. The environment is passed on to the child processes, so main sets the mtools
// variables before the first run.
extern char **environ;

namespace {

constexpr UINT64 kCopyBytes = 256ull << 20;
constexpr UINTN kCopyChunk = 1 << 20;
constexpr int kEntries = 10000;
constexpr int kCopyRuns = 3;
constexpr int kListRuns = 7;
// The file protocol accepts CREATE only together with READ and WRITE, so the three bits travel as
// one mode.
constexpr UINT64 kCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

double Seconds(const std::function<bool()> &Work, bool *Ok) {
  auto Start = std::chrono::steady_clock::now();
  *Ok = Work() && *Ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// Runs a program (found on the PATH) with its output thrown away; TRUE when it exits with 0.
bool Run(std::vector<std::string> Arguments) {
  // The pointers lead into the strings of Arguments, which is the function's own copy and lives
  // until the child has been waited for.
  std::vector<char *> Argv;
  for (std::string &Argument : Arguments) {
    Argv.push_back(Argument.data());
  }
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t Child;
  int Error = posix_spawnp(&Child, Argv[0], &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  int Status = 0;
  // posix_spawnp returns an error number instead of a child when it fails, so Error is tested
  // first and waitpid never sees an unset Child. A child ended by a signal has no exit code, hence
  // WIFEXITED before WEXITSTATUS.
  return Error == 0 && waitpid(Child, &Status, 0) == Child && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

bool HaveProgram(const char *Name) {
  std::string Command = std::string("command -v ") + Name + " >/dev/null 2>&1";
  return std::system(Command.c_str()) == 0;
}

// The image mounted by our driver for one measured run.
struct VOLUME {
  explicit VOLUME(const std::string &Image) {
    if (EFI_ERROR(ImageDiskOpenFile(Image.c_str(), {}, &Disk)) ||
        EFI_ERROR(FatMount(&Disk->BlockIo, &Disk->DiskIo.DiskIo, &Volume))) {
      return;
    }
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = FatSimpleFileSystem(Volume);
    if (EFI_ERROR(Fs->OpenVolume(Fs, &Root))) {
      Root = nullptr;
    }
  }
  // Tears down in the reverse order of the constructor: the root handle belongs to the volume, and
  // the volume works through the disk's protocols.
  ~VOLUME() {
    if (Root != nullptr) {
      Root->Close(Root);
    }
    FatUnmount(Volume);
    ImageDiskClose(Disk);
  }
  STORAGE_DISK *Disk = nullptr;
  FAT_VOLUME *Volume = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
};

bool Delete(const std::string &Image, const CHAR16 *Name) {
  VOLUME Mounted(Image);
  EFI_FILE_PROTOCOL *File;
  if (Mounted.Root == nullptr ||
      EFI_ERROR(Mounted.Root->Open(Mounted.Root, &File, Name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
    return false;
  }
  // Delete also closes the handle, so no Close follows. A file that could not be removed is
  // reported as a warning, which EFI_ERROR would let pass; comparing with EFI_SUCCESS catches it.
  return File->Delete(File) == EFI_SUCCESS;
}

bool CopyWithOurDriver(const std::string &Image, const CHAR16 *From, const CHAR16 *To) {
  VOLUME Mounted(Image);
  EFI_FILE_PROTOCOL *Source;
  EFI_FILE_PROTOCOL *Target;
  if (Mounted.Root == nullptr || EFI_ERROR(Mounted.Root->Open(Mounted.Root, &Source, From, EFI_FILE_MODE_READ, 0))) {
    return false;
  }
  if (EFI_ERROR(Mounted.Root->Open(Mounted.Root, &Target, To, kCreate, 0))) {
    Source->Close(Source);
    return false;
  }
  // Static, so the buffer is allocated and zeroed in the first run only and later runs reuse it.
  static std::vector<UINT8> Buffer(kCopyChunk);
  UINT64 Copied = 0;
  bool Ok = true;
  for (;;) {
    // Read takes the capacity in Size and returns the bytes read there, so it must be set again
    // each round. The 256 MiB source takes 256 full rounds, and then a read of 0 bytes marks the
    // end.
    UINTN Size = Buffer.size();
    if (EFI_ERROR(Source->Read(Source, &Size, Buffer.data()))) {
      Ok = false;
      break;
    }
    if (Size == 0) {
      break;
    }
    if (EFI_ERROR(Target->Write(Target, &Size, Buffer.data()))) {
      Ok = false;
      break;
    }
    Copied += Size;
  }
  Source->Close(Source);
  Target->Close(Target);
  // The byte count catches a copy that ended early without an error status.
  return Ok && Copied == kCopyBytes;
}

// Reads a directory to its end; the count of entries in *Count.
bool ListWithOurDriver(const std::string &Image, const CHAR16 *Path, int *Count) {
  VOLUME Mounted(Image);
  EFI_FILE_PROTOCOL *Dir;
  if (Mounted.Root == nullptr || EFI_ERROR(Mounted.Root->Open(Mounted.Root, &Dir, Path, EFI_FILE_MODE_READ, 0))) {
    return false;
  }
  // Each read returns one EFI_FILE_INFO with its name. The names made here have 43 characters, so
  // a record needs 80 + 44 * 2 = 168 bytes; even a 255-character name needs only 592.
  UINT8 Buffer[1024];
  *Count = 0;
  for (;;) {
    UINTN Size = sizeof(Buffer);
    if (EFI_ERROR(Dir->Read(Dir, &Size, Buffer))) {
      Dir->Close(Dir);
      return false;
    }
    if (Size == 0) {
      break;
    }
    ++*Count;
  }
  Dir->Close(Dir);
  return true;
}

bool Format(const std::string &Image, UINT64 Bytes) {
  unlink(Image.c_str());
  int Fd = open(Image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  // ftruncate gives the empty file its full length without writing data, and mkfs.fat takes the
  // volume size from that length. If it fails, mkfs.fat is not started.
  bool Sized = Fd >= 0 && ftruncate(Fd, static_cast<off_t>(Bytes)) == 0;
  if (Fd >= 0) {
    close(Fd);
  }
  return Sized && Run({"mkfs.fat", "-F", "32", Image});
}

bool MakeSource(const std::string &Image) {
  VOLUME Mounted(Image);
  EFI_FILE_PROTOCOL *File;
  if (Mounted.Root == nullptr || EFI_ERROR(Mounted.Root->Open(Mounted.Root, &File, u"SOURCE.BIN", kCreate, 0))) {
    return false;
  }
  std::vector<UINT8> Chunk(kCopyChunk);
  bool Ok = true;
  for (UINT64 Done = 0; Done < kCopyBytes && Ok; Done += Chunk.size()) {
    for (UINTN Index = 0; Index < Chunk.size(); Index += 8) {
      // Each 8-byte word is its byte offset times an odd constant, modulo 2^64, so no two words of
      // the file are equal. The inner loop relies on the chunk size being a multiple of 8.
      UINT64 Value = (Done + Index) * 0x9E3779B97F4A7C15ull;
      std::memcpy(&Chunk[Index], &Value, 8);
    }
    UINTN Size = Chunk.size();
    Ok = !EFI_ERROR(File->Write(File, &Size, Chunk.data()));
  }
  File->Close(File);
  return Ok;
}

bool MakeBigDirectory(const std::string &Image) {
  VOLUME Mounted(Image);
  EFI_FILE_PROTOCOL *Dir;
  if (Mounted.Root == nullptr ||
      EFI_ERROR(Mounted.Root->Open(Mounted.Root, &Dir, u"BIG", kCreate, EFI_FILE_DIRECTORY))) {
    return false;
  }
  bool Ok = true;
  for (int Index = 0; Index < kEntries && Ok; Index++) {
    char Name[64];
    // The zero-padded number keeps all names equally long, from 00000 to 09999. They are plain
    // ASCII, so widening byte by byte below gives valid UTF-16.
    std::snprintf(Name, sizeof(Name), "entry number %05d of the big directory.txt", Index);
    std::u16string Wide(Name, Name + std::strlen(Name));
    EFI_FILE_PROTOCOL *File;
    Ok = !EFI_ERROR(Dir->Open(Dir, &File, Wide.c_str(), kCreate, 0));
    if (Ok) {
      UINTN Size = 2;
      File->Write(File, &Size, "x\n");
      File->Close(File);
    }
  }
  Dir->Close(Dir);
  return Ok;
}

void Report(const char *What, double Ours, double Theirs) {
  // Times come in as seconds: 0.2 against 0.5 prints 200.000 ms, 500.000 ms and a ratio of 2.50x.
  std::printf("%-44s ours %9.3f ms   mtools %9.3f ms   ratio %.2fx\n", What, Ours * 1000, Theirs * 1000, Theirs / Ours);
}

}  // namespace

int main(int argc, char **argv) {
  // Missing tools end the program with 0, so a machine without them does not count as a failure.
  if (!HaveProgram("mkfs.fat") || !HaveProgram("mcopy") || !HaveProgram("mdir") || !HaveProgram("mdel")) {
    std::printf("StorageBenchmark: mkfs.fat or mtools missing, nothing measured\n");
    return 0;
  }
  // Turns off mtools' sanity checks of the image, and the next line points its configuration
  // variable at an empty file, so the user's settings do not affect the runs.
  setenv("MTOOLS_SKIP_CHECK", "1", 1);
  setenv("MTOOLSRC", "/dev/null", 1);
  std::string Folder = argc > 1 ? argv[1] : "/tmp";
  std::string CopyImage = Folder + "/storage-benchmark-copy.img";
  std::string ListImage = Folder + "/storage-benchmark-list.img";
  bool Ok = true;

  // Copy: a 640 MiB FAT32 image holding the 256 MiB source.
  if (!Format(CopyImage, 640ull << 20) || !MakeSource(CopyImage)) {
    std::fprintf(stderr, "StorageBenchmark: could not make %s\n", CopyImage.c_str());
    return 1;
  }
  // Larger than any real run in seconds, so the first result replaces it.
  double OurCopy = 1e9;
  double ToolCopy = 1e9;
  for (int Run_ = 0; Run_ < kCopyRuns; Run_++) {
    OurCopy = std::min(OurCopy, Seconds([&] { return CopyWithOurDriver(CopyImage, u"SOURCE.BIN", u"OURS.BIN"); }, &Ok));
    // Each copy is deleted, outside the timed part, before the next one is made: the source and
    // one copy take 512 MiB, and a second copy would need 768 MiB in a 640 MiB image.
    Ok = Delete(CopyImage, u"OURS.BIN") && Ok;
    ToolCopy = std::min(ToolCopy, Seconds([&] {
                                    return Run({"mcopy", "-i", CopyImage, "::/SOURCE.BIN", "::/THEIRS.BIN"});
                                  }, &Ok));
    Ok = Run({"mdel", "-i", CopyImage, "::/THEIRS.BIN"}) && Ok;
  }

  // List: a FAT32 image with a directory of 10,000 long-named files.
  if (!Format(ListImage, 256ull << 20) || !MakeBigDirectory(ListImage)) {
    std::fprintf(stderr, "StorageBenchmark: could not make %s\n", ListImage.c_str());
    return 1;
  }
  double OurList = 1e9;
  double ToolList = 1e9;
  int Count = 0;
  for (int Run_ = 0; Run_ < kListRuns; Run_++) {
    OurList = std::min(OurList, Seconds([&] { return ListWithOurDriver(ListImage, u"BIG", &Count); }, &Ok));
    ToolList = std::min(ToolList, Seconds([&] { return Run({"mdir", "-i", ListImage, "::/BIG"}); }, &Ok));
  }
  // Count is set to zero at the start of each listing, so this checks the last run.
  Ok = Ok && Count == kEntries + 2;  // with "." and ".."

  // The images go before the flag is looked at, so a failed run does not leave them behind.
  unlink(CopyImage.c_str());
  unlink(ListImage.c_str());
  if (!Ok) {
    std::fprintf(stderr, "StorageBenchmark: a run failed\n");
    return 1;
  }
  Report("copy 256 MiB within one FAT32 image", OurCopy, ToolCopy);
  Report("list a 10,000-entry directory", OurList, ToolList);
  return 0;
}
