/*
 * Lets the storage tests look at one disk image from two sides: through the FAT driver's EFI
 * protocols and through host tools such as mtools and fsck.fat. MOUNTED opens an image, selects a
 * partition if asked, mounts the volume and leaves the outcome in MountStatus, which a test must
 * check before using Root. The file helpers then work on that root or on directories opened from
 * it. ReadTree and MtoolsTree both return a map from path to contents, with a slash after
 * directory names, so the two views can be compared directly.
 */
#include "StorageTestSupport.h"

#include "Storage.h"
#include "Platform/Core/SystemTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

// The shell's exit status gives the answer. The sbin folders are appended because tools such as
// mkfs.fat often live there, outside an ordinary user's PATH.
bool HaveTool(const char *Name) {
  std::string Command = std::string("PATH=$PATH:/sbin:/usr/sbin command -v ") + Name + " >/dev/null 2>&1";
  return std::system(Command.c_str()) == 0;
}

bool HaveFatTools() {
  for (const char *Tool : {"mkfs.fat", "fsck.fat", "mcopy", "mmd", "mattrib", "mlabel", "mdir"}) {
    if (!HaveTool(Tool)) {
      return false;
    }
  }
  return true;
}

// Wraps Text in single quotes, where the shell expands nothing. A single quote inside has to close
// the string, add an escaped quote and open it again: it's becomes 'it'\''s'.
std::string Quote(const std::string &Text) {
  std::string Quoted = "'";
  for (char Char : Text) {
    Quoted += Char == '\'' ? std::string("'\\''") : std::string(1, Char);
  }
  return Quoted + "'";
}

// Returns the command's exit code, or -1 if it could not be started or did not exit normally. The
// fixed locale keeps messages in the wording that FsckProblems looks for, and MTOOLSRC keeps a
// user's own mtools settings out.
int RunCommand(const std::string &Command, std::string *Output) {
  std::string Full = "export PATH=$PATH:/sbin:/usr/sbin LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null; " +
                     Command + " 2>&1";
  FILE *Pipe = popen(Full.c_str(), "r");
  if (Pipe == nullptr) {
    return -1;
  }
  std::string Text;
  char Buffer[4096];
  size_t Got;
  // The pipe is drained to its end before pclose; otherwise a command with much output could block
  // or be killed by a broken pipe.
  while ((Got = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) {
    Text.append(Buffer, Got);
  }
  int Status = pclose(Pipe);
  if (Output != nullptr) {
    *Output = Text;
  }
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// Offset is in bytes and uses the mtools suffix for a volume inside an image: a partition at block
// 64 becomes disk.img@@32768. Arguments reaches the shell as it stands, so callers quote what
// needs quoting.
int Mtools(const std::string &Tool, const std::string &Image, const std::string &Arguments, std::string *Output,
           UINT64 Offset) {
  std::string Target = Offset == 0 ? Image : Image + "@@" + std::to_string(Offset);
  return RunCommand(Tool + " -i " + Quote(Target) + " " + Arguments, Output);
}

// An empty result means a clean check. Offset and Size are in bytes; a Size of zero with an Offset
// takes everything up to the end of the image. Scratch has to live until fsck.fat has run, because
// it holds the copy.
std::string FsckProblems(const std::string &Image, UINT64 Offset, UINT64 Size) {
  std::string Target = Image;
  SCRATCH_FOLDER Scratch;
  if (Offset != 0 || Size != 0) {
    // fsck.fat checks a whole file: copy the partition out.
    Target = Scratch.Path("volume.img");
    std::string Count = Size != 0 ? " count=" + std::to_string(Size) : "";
    RunCommand("dd if=" + Quote(Image) + " of=" + Quote(Target) + " iflag=skip_bytes,count_bytes skip=" +
               std::to_string(Offset) + Count + " conv=sparse status=none");
  }
  std::string Output;
  // The -n option makes fsck.fat check without writing, so the image under test is not repaired.
  int Code = RunCommand("fsck.fat -n " + Quote(Target), &Output);
  // A clean check prints its version line and the summary line, nothing else.
  std::istringstream Lines(Output);
  std::string Line;
  std::string Problems;
  while (std::getline(Lines, Line)) {
    if (Line.rfind("fsck.fat ", 0) == 0 || Line.find(" files, ") != std::string::npos) {
      continue;
    }
    Problems += Line + "\n";
  }
  // A failure must not look clean just because its output was filtered away, so a non-zero exit
  // code is then reported together with the full output.
  if (Code != 0 && Problems.empty()) {
    Problems = "exit code " + std::to_string(Code) + "\n" + Output;
  }
  return Problems;
}

// Extending an emptied file leaves a hole that reads as zeros, so large disks need little real
// space. The ASSERT macros return from the function on failure, which is why it returns void.
void MakeSparseFile(const std::string &Path, UINT64 Size) {
  int Fd = open(Path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(ftruncate(Fd, static_cast<off_t>(Size)), 0);
  close(Fd);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadHostFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

void WriteHostFile(const std::string &Path, const std::string &Data) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(Data.data(), static_cast<std::streamsize>(Data.size()));
}

// Repeatable test data: the same size and seed give the same bytes. Adding 1 makes seed 0 start
// from state 1, whose first byte is 0xC6. Bits 16 to 23 are used because the low bits of such a
// generator repeat after short periods.
std::string Pattern(UINTN Size, UINT32 Seed) {
  std::string Data(Size, '\0');
  UINT32 State = Seed * 2654435761u + 1;
  for (UINTN Index = 0; Index < Size; Index++) {
    State = State * 1103515245u + 12345u;
    Data[Index] = static_cast<char>(State >> 16);
  }
  return Data;
}

// A constructor cannot return a status, so failures are kept in MountStatus. Partition 0 stands
// for the whole disk.
MOUNTED::MOUNTED(const std::string &Image, UINT32 Partition, const STORAGE_DISK_OPTIONS &Options) {
  MountStatus = ImageDiskOpenFile(Image.c_str(), Options, &Disk);
  if (!EFI_ERROR(MountStatus)) {
    Mount(Partition);
  }
}

// The disk uses Memory's own bytes, so the vector must outlive this object and must not be resized
// meanwhile.
MOUNTED::MOUNTED(std::vector<UINT8> &Memory) {
  MountStatus = ImageDiskOpenMemory(Memory.data(), Memory.size(), {}, &Disk);
  if (!EFI_ERROR(MountStatus)) {
    Mount(0);
  }
}

void MOUNTED::Mount(UINT32 Partition) {
  BlockIo = &Disk->BlockIo;
  DiskIo = &Disk->DiskIo.DiskIo;
  // LastBlock is an index, so the number of blocks is one more.
  VolumeBytes = (Disk->Media.LastBlock + 1) * Disk->Media.BlockSize;
  if (Partition != 0) {
    std::vector<PARTITION_ENTRY> Entries;
    MountStatus = PartitionScan(BlockIo, Entries);
    if (EFI_ERROR(MountStatus)) {
      return;
    }
    // Preset for the case that no entry carries the wanted number; a match replaces it with
    // success.
    MountStatus = EFI_NOT_FOUND;
    for (const PARTITION_ENTRY &Entry : Entries) {
      if (Entry.Node.PartitionNumber == Partition) {
        Child = PartitionChildCreate(BlockIo, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Disk->DevicePath.data()),
                                     Entry);
        // From here on the driver sees the partition as a device of its own, starting at block 0.
        // VolumeOffset keeps its place on the disk in bytes, the unit that Mtools and FsckProblems
        // take.
        BlockIo = &Child->BlockIo;
        DiskIo = &Child->DiskIo.DiskIo;
        VolumeOffset = Entry.Node.PartitionStart * Disk->Media.BlockSize;
        VolumeBytes = Entry.Node.PartitionSize * Disk->Media.BlockSize;
        MountStatus = EFI_SUCCESS;
      }
    }
    if (EFI_ERROR(MountStatus)) {
      return;
    }
  }
  MountStatus = FatMount(BlockIo, DiskIo, &Volume);
  if (EFI_ERROR(MountStatus)) {
    // Keeps Unmount from touching a volume that was never mounted.
    Volume = nullptr;
    return;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = FatSimpleFileSystem(Volume);
  MountStatus = Fs->OpenVolume(Fs, &Root);
}

// The root is closed first, so any handle still counted was left open by the test. Clearing the
// pointers lets a test call this early and the destructor call it again without harm.
void MOUNTED::Unmount() {
  if (Root != nullptr) {
    Root->Close(Root);
    Root = nullptr;
  }
  if (Volume != nullptr) {
    EXPECT_EQ(FatOpenHandleCount(Volume), 0u) << "handles left open";
    FatUnmount(Volume);
    Volume = nullptr;
  }
}

// Teardown runs from the top down: the volume uses the partition, and the partition uses the disk.
MOUNTED::~MOUNTED() {
  Unmount();
  PartitionChildFree(Child);
  ImageDiskClose(Disk);
}

EFI_STATUS OpenFile(EFI_FILE_PROTOCOL *Dir, const std::u16string &Name, UINT64 Mode, EFI_FILE_PROTOCOL **File,
                    UINT64 Attributes) {
  *File = nullptr;
  return Dir->Open(Dir, File, Name.c_str(), Mode, Attributes);
}

// Writes Data in a single call; no step here shortens a file that already exists. The handle is
// closed even if the write fails, since a leftover one would fail the check in Unmount.
EFI_STATUS WriteFile(EFI_FILE_PROTOCOL *Dir, const std::u16string &Name, const std::string &Data) {
  EFI_FILE_PROTOCOL *File;
  EFI_STATUS Status = OpenFile(Dir, Name, kCreate, &File);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Size = Data.size();
  Status = File->Write(File, &Size, Data.data());
  File->Close(File);
  return Status;
}

// Reads from the handle's current position until a read returns zero bytes. On an error it returns
// what was read so far, so only Status shows that the data is incomplete.
std::string ReadAll(EFI_FILE_PROTOCOL *File, EFI_STATUS *Status) {
  std::string Data;
  // Larger than 64 KiB, so one read can cross that boundary. With full reads, 150000 bytes arrive
  // as 70000, 70000 and 10000, followed by the empty read that ends the loop.
  std::vector<char> Buffer(70000);
  for (;;) {
    UINTN Size = Buffer.size();
    EFI_STATUS Result = File->Read(File, &Size, Buffer.data());
    if (EFI_ERROR(Result)) {
      if (Status != nullptr) {
        *Status = Result;
      }
      return Data;
    }
    if (Size == 0) {
      break;
    }
    Data.append(Buffer.data(), Size);
  }
  if (Status != nullptr) {
    *Status = EFI_SUCCESS;
  }
  return Data;
}

// An empty string can mean an empty file or a failed open; Status tells them apart.
std::string ReadFile(EFI_FILE_PROTOCOL *Dir, const std::u16string &Name, EFI_STATUS *Status) {
  EFI_FILE_PROTOCOL *File;
  EFI_STATUS Result = OpenFile(Dir, Name, kRead, &File);
  if (EFI_ERROR(Result)) {
    if (Status != nullptr) {
      *Status = Result;
    }
    return std::string();
  }
  std::string Data = ReadAll(File, Status);
  File->Close(File);
  return Data;
}

EFI_STATUS MakeDirectory(EFI_FILE_PROTOCOL *Dir, const std::u16string &Name) {
  EFI_FILE_PROTOCOL *File;
  EFI_STATUS Status = OpenFile(Dir, Name, kCreate, &File, EFI_FILE_DIRECTORY);
  if (!EFI_ERROR(Status)) {
    File->Close(File);
  }
  return Status;
}

EFI_STATUS DeletePath(EFI_FILE_PROTOCOL *Dir, const std::u16string &Name) {
  EFI_FILE_PROTOCOL *File;
  EFI_STATUS Status = OpenFile(Dir, Name, kReadWrite, &File);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Delete closes the handle whatever happens. A file that could not be removed yields
  // EFI_WARN_DELETE_FAILURE, which EFI_ERROR does not count as an error, so compare the result
  // with EFI_SUCCESS.
  return File->Delete(File);
}

// Rewinds first, so the result does not depend on earlier reads of the handle. The dot entries are
// kept, and after an error the entries read before it are still returned.
std::vector<ENTRY> ListDirectory(EFI_FILE_PROTOCOL *Dir, EFI_STATUS *Status) {
  std::vector<ENTRY> Entries;
  EFI_STATUS Result = Dir->SetPosition(Dir, 0);
  std::vector<UINT8> Buffer(1024);
  while (!EFI_ERROR(Result)) {
    UINTN Size = Buffer.size();
    Result = Dir->Read(Dir, &Size, Buffer.data());
    if (EFI_ERROR(Result) || Size == 0) {
      break;
    }
    auto *Info = reinterpret_cast<EFI_FILE_INFO *>(Buffer.data());
    Entries.push_back({std::u16string(Info->FileName), Info->FileSize, Info->Attribute});
  }
  if (Status != nullptr) {
    *Status = Result;
  }
  return Entries;
}

// Asks for the size with no buffer, then fetches. Any failure gives an empty vector, with the
// reason in Status.
std::vector<UINT8> GetInfoBytes(EFI_FILE_PROTOCOL *File, const EFI_GUID &Type, EFI_STATUS *Status) {
  UINTN Size = 0;
  EFI_STATUS Result = File->GetInfo(File, &Type, &Size, nullptr);
  std::vector<UINT8> Bytes;
  if (Result == EFI_BUFFER_TOO_SMALL) {
    Bytes.resize(Size);
    Result = File->GetInfo(File, &Type, &Size, Bytes.data());
  }
  if (EFI_ERROR(Result)) {
    Bytes.clear();
  }
  if (Status != nullptr) {
    *Status = Result;
  }
  return Bytes;
}

// The result points into Bytes and is valid only until that vector is resized or destroyed.
EFI_FILE_INFO *AsFileInfo(std::vector<UINT8> &Bytes) { return reinterpret_cast<EFI_FILE_INFO *>(Bytes.data()); }

EFI_STATUS SetLabel(EFI_FILE_PROTOCOL *Root, const std::u16string &Label) {
  // The fixed part of the structure excludes the label, so the string and its terminator are added
  // at two bytes per character: 10 bytes for a label of four.
  std::vector<UINT8> Bytes(SIZE_OF_EFI_FILE_SYSTEM_INFO + (Label.size() + 1) * 2, 0);
  auto *Info = reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Bytes.data());
  Info->Size = Bytes.size();
  std::memcpy(Info->VolumeLabel, Label.c_str(), (Label.size() + 1) * 2);
  return Root->SetInfo(Root, &gEfiFileSystemInfoGuid, Bytes.size(), Bytes.data());
}

std::u16string GetLabel(EFI_FILE_PROTOCOL *Root) {
  std::vector<UINT8> Bytes = GetInfoBytes(Root, gEfiFileSystemInfoGuid);
  if (Bytes.empty()) {
    // Keeps a failed query distinct from a volume with an empty label.
    return u"<error>";
  }
  return std::u16string(reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Bytes.data())->VolumeLabel);
}

namespace {

void ReadTreeInto(EFI_FILE_PROTOCOL *Dir, const std::string &Prefix, std::map<std::string, std::string> &Tree) {
  for (const ENTRY &Entry : ListDirectory(Dir)) {
    if (Entry.Name == u"." || Entry.Name == u"..") {
      continue;
    }
    std::string Path = Prefix + Utf16ToUtf8(Entry.Name);
    if (Entry.Attribute & EFI_FILE_DIRECTORY) {
      // Directories get an entry of their own, so an empty one still shows up in a comparison.
      Tree[Path + "/"] = "";
      EFI_FILE_PROTOCOL *Sub;
      if (!EFI_ERROR(OpenFile(Dir, Entry.Name, kRead, &Sub))) {
        ReadTreeInto(Sub, Path + "/", Tree);
        Sub->Close(Sub);
      }
      continue;
    }
    EFI_STATUS Status;
    Tree[Path] = ReadFile(Dir, Entry.Name, &Status);
    if (EFI_ERROR(Status)) {
      // Replaces partial data with a marker, so a failed read shows up as a difference in the
      // tree.
      Tree[Path] = "<read error>";
    }
  }
}

// Builds the same map layout as ReadTreeInto, but from a host folder. A folder that cannot be
// opened adds nothing.
void ReadHostTreeInto(const std::string &Folder, const std::string &Prefix, std::map<std::string, std::string> &Tree) {
  DIR *Dir = opendir(Folder.c_str());
  if (Dir == nullptr) {
    return;
  }
  while (dirent *Entry = readdir(Dir)) {
    std::string Name = Entry->d_name;
    if (Name == "." || Name == "..") {
      continue;
    }
    std::string Full = Folder + "/" + Name;
    struct stat Info;
    stat(Full.c_str(), &Info);
    if (S_ISDIR(Info.st_mode)) {
      Tree[Prefix + Name + "/"] = "";
      ReadHostTreeInto(Full, Prefix + Name + "/", Tree);
    } else {
      Tree[Prefix + Name] = ReadHostFile(Full);
    }
  }
  closedir(Dir);
}

}  // namespace

std::map<std::string, std::string> ReadTree(EFI_FILE_PROTOCOL *Root) {
  std::map<std::string, std::string> Tree;
  ReadTreeInto(Root, "", Tree);
  return Tree;
}

std::map<std::string, std::string> ReadHostTree(const std::string &Folder) {
  std::map<std::string, std::string> Tree;
  ReadHostTreeInto(Folder, "", Tree);
  return Tree;
}

std::map<std::string, std::string> MtoolsTree(const std::string &Image, UINT64 Offset, const SCRATCH_FOLDER &Scratch) {
  // Gives each call in this process its own target folder, so files from an earlier copy cannot
  // mix into a later tree.
  static int Count = 0;
  std::string Out = Scratch.Path("mcopy-" + std::to_string(Count++));
  RunCommand("mkdir -p " + Quote(Out));
  std::string Listing;
  Mtools("mdir", Image, "-b ::/", &Listing, Offset);
  // On an empty volume the wildcard would match nothing and mcopy would fail, so the copy is
  // skipped and the tree stays empty.
  if (!Listing.empty()) {
    Mtools("mcopy", Image, "-s -n -m " + Quote("::/*") + " " + Quote(Out + "/"), nullptr, Offset);
  }
  return ReadHostTree(Out);
}

// The platform must be up before its boot services can be fetched and the drivers installed on
// them.
void STORAGE_PLATFORM_TEST::SetUp() {
  PlatformInit();
  BS = PlatformBootServices();
  ASSERT_EQ(StorageInstallDrivers(), EFI_SUCCESS);
}

// Runs in the opposite order to SetUp: the drivers shut down while the platform they depend on
// still exists.
void STORAGE_PLATFORM_TEST::TearDown() {
  StorageShutdown();
  PlatformShutdown();
}
