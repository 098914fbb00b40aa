// The FAT driver against Debian's tools: volumes made by mkfs.fat and filled by mtools are
// read back byte for byte, and after every write scenario fsck.fat finds the volume clean
// and mtools reads exactly what was written.
#include "StorageTestSupport.h"

#include <functional>

namespace {

// None puts the file system at byte 0 of the image. Mbr and Gpt make MakeToolVolume write a table
// with one partition, which needs sfdisk, so the tests check for that tool only in those cases.
enum class TABLE { None, Mbr, Gpt };

struct VOLUME_CASE {
  // Also becomes the image's file name and the suffix of the test's name, so it must be unique
  // within its table and hold only letters, digits and underscores.
  const char *Name;
  int FatBits;
  TABLE Table;
  // The sector size given to mkfs.fat, to sfdisk and, through DiskOptions, to the driver. All of
  // them must agree, or on-disk sector numbers would point to different bytes.
  UINT32 BlockSize;
  // Size of the file system alone. With a partition table the image is 2 MiB larger.
  UINT64 VolumeBytes;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
// otherwise dump the struct's bytes.
void PrintTo(const VOLUME_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

// The volume made by mkfs.fat, possibly inside a partition made by sfdisk.
struct TOOL_VOLUME {
  std::string Image;
  UINT64 Offset = 0;     // bytes from the start of the image
  UINT32 Partition = 0;  // for MOUNTED
};

// A model path as the file protocol takes it.
std::u16string EfiPath(const std::string &Path) {
  // "many/F7" becomes "many\F7". The model's directory keys end in a slash, which would be kept as
  // a trailing backslash, so callers pass file paths only.
  std::u16string Wide = Utf8ToUtf16(Path);
  for (CHAR16 &Char : Wide) {
    Char = Char == '/' ? u'\\' : Char;
  }
  return Wide;
}

std::string Tool(const std::string &Command) {
  std::string Output;
  int Code = RunCommand(Command, &Output);
  // EXPECT, because ASSERT can't be used in a function that returns a value. A failing tool marks
  // the test as failed but the caller goes on, with the command and its output in the message.
  EXPECT_EQ(Code, 0) << Command << "\n" << Output;
  return Output;
}

// Makes a sparse image, partitions it if the case asks for that, then lets mkfs.fat format the
// whole image or just the partition. The image lies in Scratch, so that folder has to outlive the
// returned volume. Without a Label no -n option is passed.
TOOL_VOLUME MakeToolVolume(const SCRATCH_FOLDER &Scratch, const VOLUME_CASE &Case, const char *Label = nullptr) {
  TOOL_VOLUME Volume;
  Volume.Image = Scratch.Path(std::string(Case.Name) + ".img");
  // A multiple of both sector sizes in use: sector 2048 at 512 bytes, sector 256 at 4096.
  const UINT64 Start = 1 << 20;  // partitions start at 1 MiB
  const UINT64 Sectors = Case.VolumeBytes / Case.BlockSize;
  std::string Format = "mkfs.fat -F " + std::to_string(Case.FatBits) + " -S " + std::to_string(Case.BlockSize) +
                       (Label != nullptr ? std::string(" -n ") + Label : std::string()) + " ";
  if (Case.Table == TABLE::None) {
    MakeSparseFile(Volume.Image, Case.VolumeBytes);
    Tool(Format + Quote(Volume.Image));
    return Volume;
  }
  // One spare MiB before the partition and one behind it. GPT keeps its backup table in the last
  // sectors of the disk, so the partition must not reach the end of the image.
  MakeSparseFile(Volume.Image, Case.VolumeBytes + 2 * Start);
  // sfdisk counts in sectors: a 64 MiB volume with 512-byte sectors gives start=2048, size=131072.
  std::string Script = Case.Table == TABLE::Mbr
                         ? "label: dos\nstart=" + std::to_string(Start / Case.BlockSize) +
                             ", size=" + std::to_string(Sectors) + ", type=c\n"
                         : "label: gpt\nstart=" + std::to_string(Start / Case.BlockSize) + ", size=" +
                             std::to_string(Sectors) + ", type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n";
  std::string SectorSize = Case.BlockSize == 512 ? "" : " --sector-size " + std::to_string(Case.BlockSize);
  // The script is printf's format string, so it must not contain a percent sign or a backslash.
  Tool("printf " + Quote(Script) + " | sfdisk -q" + SectorSize + " " + Quote(Volume.Image));
  // Two units meet here: --offset counts sectors, while the trailing size counts 1024-byte blocks
  // whatever the sector size, so 64 MiB is 65536. The size keeps the file system inside the
  // partition, short of the spare space behind it.
  Tool(Format + "--offset " + std::to_string(Start / Case.BlockSize) + " " + Quote(Volume.Image) + " " +
       std::to_string(Case.VolumeBytes / 1024));
  // In bytes, as the mtools and fsck helpers take it, unlike the sector count given to mkfs.fat
  // above.
  Volume.Offset = Start;
  Volume.Partition = 1;
  return Volume;
}

STORAGE_DISK_OPTIONS DiskOptions(const VOLUME_CASE &Case) {
  STORAGE_DISK_OPTIONS Options;
  Options.BlockSize = Case.BlockSize;
  return Options;
}

// ---- Reading what the tools wrote ------------------------------------------------------

class ToolVolumeRead : public ::testing::TestWithParam<VOLUME_CASE> {};

// mtools builds the tree from Expected, sets attributes and a label, and only then is the image
// mounted, so the driver never has the volume open while a tool changes it.
TEST_P(ToolVolumeRead, FilesAndDirectoriesMadeByMtoolsReadBackExactly) {
  if (!HaveFatTools() || (GetParam().Table != TABLE::None && !HaveTool("sfdisk"))) {
    GTEST_SKIP() << "dosfstools, mtools or sfdisk missing";
  }
  SCRATCH_FOLDER Scratch;
  TOOL_VOLUME Volume = MakeToolVolume(Scratch, GetParam());
  const std::string &Image = Volume.Image;
  // Host files of sizes around the cluster and sector sizes, names of every kind.
  std::map<std::string, std::string> Expected = {
    {"EFI/", ""},
    {"EFI/BOOT/", ""},
    {"EFI/BOOT/BOOTAA64.EFI", Pattern(100000, 1)},
    {"empty.txt", ""},
    {"one.bin", "x"},
    {"sector.bin", Pattern(512, 2)},
    {"big.bin", Pattern(300 * 1024 + 7, 3)},
    {"README.TXT", "upper-case short name\n"},
    {"readme2.txt", "lower-case short name\n"},
    {"Mixed Case Name.Text", Pattern(4096, 4)},
    {"a very long file name that goes past thirteen characters, twice over.data", Pattern(5000, 5)},
    {"docs/", ""},
    {"docs/notes.md", "hidden notes\n"},
    {"Long Directory Name/", ""},
    {"Long Directory Name/inner file.txt", Pattern(9000, 6)},
  };
  std::string Host = Scratch.Path("host");
  Tool("mkdir -p " + Quote(Host));
  // The map iterates in sorted order, and a directory's key is a prefix of its children's keys, so
  // "EFI/" comes before "EFI/BOOT/" and each parent exists before something is put in it.
  for (const auto &[Path, Data] : Expected) {
    std::string Name = "::/" + Path;
    if (Path.back() == '/') {
      // The trailing slash marks a directory in the model only; mmd gets the name without it.
      Name.pop_back();
      ASSERT_EQ(Mtools("mmd", Image, Quote(Name), nullptr, Volume.Offset), 0) << Path;
      continue;
    }
    std::string HostFile = Host + "/file";
    // One host file is overwritten for each entry. The name inside the volume comes from mcopy's
    // target argument, so it need not be valid or unique on the host.
    WriteHostFile(HostFile, Data);
    std::string Output;
    ASSERT_EQ(Mtools("mcopy", Image, Quote(HostFile) + " " + Quote(Name), &Output, Volume.Offset), 0) << Output;
  }
  ASSERT_EQ(Mtools("mattrib", Image, "+r " + Quote("::/README.TXT"), nullptr, Volume.Offset), 0);
  ASSERT_EQ(Mtools("mattrib", Image, "+h " + Quote("::/docs/notes.md"), nullptr, Volume.Offset), 0);
  ASSERT_EQ(Mtools("mlabel", Image, "::TOOLSVOL", nullptr, Volume.Offset), 0);

  MOUNTED Mounted(Image, Volume.Partition, DiskOptions(GetParam()));
  ASSERT_EQ(Mounted.MountStatus, EFI_SUCCESS);
  // An exact comparison, so extra entries fail it too, for example the volume label's own root
  // directory entry being listed as a file.
  EXPECT_EQ(ReadTree(Mounted.Root), Expected);
  EXPECT_EQ(GetLabel(Mounted.Root), u"TOOLSVOL");
  // Attributes and lookups without case.
  std::map<std::u16string, UINT64> Attributes;
  for (const ENTRY &Entry : ListDirectory(Mounted.Root)) {
    Attributes[Entry.Name] = Entry.Attribute;
  }
  // A name missing from the listing yields 0 from operator[], so the check fails instead of
  // reading something invalid.
  EXPECT_TRUE(Attributes[u"README.TXT"] & EFI_FILE_READ_ONLY);
  EXPECT_TRUE(Attributes[u"EFI"] & EFI_FILE_DIRECTORY);
  // One rooted and one relative path, each in a different case from the stored name.
  EXPECT_EQ(ReadFile(Mounted.Root, u"\\efi\\boot\\bootaa64.efi"), Expected["EFI/BOOT/BOOTAA64.EFI"]);
  EXPECT_EQ(ReadFile(Mounted.Root, u"LONG DIRECTORY NAME\\INNER FILE.TXT"), Expected["Long Directory Name/inner file.txt"]);
  EFI_FILE_PROTOCOL *Docs;
  ASSERT_EQ(OpenFile(Mounted.Root, u"docs", kRead, &Docs), EFI_SUCCESS);
  std::vector<ENTRY> Listing = ListDirectory(Docs);
  // Subdirectories in FAT start with the two dot entries, which the root directory lacks. The
  // checks below index the listing, so a wrong size has to stop the test here.
  ASSERT_EQ(Listing.size(), 3u);  // ".", ".." and the file
  EXPECT_EQ(Listing[0].Name, u".");
  EXPECT_EQ(Listing[1].Name, u"..");
  EXPECT_TRUE(Listing[2].Attribute & EFI_FILE_HIDDEN);
  Docs->Close(Docs);
}

// The number of clusters decides the FAT type, so sizes must suit FatBits: FAT32 needs at least
// 65525 clusters. With 4096-byte sectors that is about 256 MiB at the least, and 600 MiB gives up
// to 153600 clusters. At 512 bytes, 64 MiB is already 131072 sectors.
const VOLUME_CASE kReadCases[] = {
  {"Fat12", 12, TABLE::None, 512, 4 << 20},      {"Fat16", 16, TABLE::None, 512, 32 << 20},
  {"Fat32", 32, TABLE::None, 512, 64 << 20},     {"Fat12Mbr", 12, TABLE::Mbr, 512, 4 << 20},
  {"Fat16Mbr", 16, TABLE::Mbr, 512, 32 << 20},   {"Fat32Mbr", 32, TABLE::Mbr, 512, 64 << 20},
  {"Fat12Gpt", 12, TABLE::Gpt, 512, 4 << 20},    {"Fat16Gpt", 16, TABLE::Gpt, 512, 32 << 20},
  {"Fat32Gpt", 32, TABLE::Gpt, 512, 64 << 20},   {"Fat16Block4K", 16, TABLE::None, 4096, 64 << 20},
  {"Fat32Block4K", 32, TABLE::None, 4096, 600 << 20},
};
INSTANTIATE_TEST_SUITE_P(Volumes, ToolVolumeRead, ::testing::ValuesIn(kReadCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Names outside the European alphabets that mtools wrote are found in another case, and
// writing them in that case changes the file mtools knows instead of making a second one.
TEST(ToolVolumeNames, CaseFoldAgreesWithMtools) {
  if (!HaveFatTools()) {
    GTEST_SKIP() << "dosfstools or mtools missing";
  }
  setenv("LC_ALL", "C.UTF-8", 1);  // mtools reads and writes names in the locale's character set
  SCRATCH_FOLDER Scratch;
  TOOL_VOLUME Volume = MakeToolVolume(Scratch, {"Names", 16, TABLE::None, 512, 16 << 20});
  const std::pair<std::string, std::u16string> Names[] = {
    {"Ștefan.txt", u"ștefan.txt"}, {"Ơn.txt", u"ơn.txt"}, {"Ǎx.txt", u"ǎx.txt"},
    {"Ạy.txt", u"ạy.txt"},         {"Աz.txt", u"աz.txt"},
  };
  std::string HostFile = Scratch.Path("file");
  std::map<std::string, std::string> Model;
  for (const auto &[Name, Folded] : Names) {
    WriteHostFile(HostFile, "by mtools");
    ASSERT_EQ(Mtools("mcopy", Volume.Image, Quote(HostFile) + " " + Quote("::/" + Name)), 0) << Name;
    // The key keeps mtools' spelling while the data is what the driver will write. If the driver
    // made a second file instead, the tree would show an extra name and the first would still hold
    // "by mtools".
    Model[Name] = "by us now";
  }
  {
    // The inner scope ends the mount before fsck.fat and mtools look at the image.
    MOUNTED Mounted(Volume.Image);
    ASSERT_EQ(Mounted.MountStatus, EFI_SUCCESS);
    for (const auto &[Name, Folded] : Names) {
      EXPECT_EQ(ReadFile(Mounted.Root, Folded), "by mtools") << Name;
      EXPECT_EQ(WriteFile(Mounted.Root, Folded, "by us now"), EFI_SUCCESS) << Name;
    }
  }
  EXPECT_EQ(FsckProblems(Volume.Image), "");
  EXPECT_EQ(MtoolsTree(Volume.Image, 0, Scratch), Model);
}

// ---- Writing, checked by the tools -----------------------------------------------------

// The model of what the volume should hold, kept beside the real volume.
using TREE = std::map<std::string, std::string>;

// Holds a real volume and the model beside it. A test changes both in step and then calls Check,
// which compares them and leaves a fresh mount behind.
class ToolVolumeWrite : public ::testing::TestWithParam<VOLUME_CASE> {
 protected:
  void SetUp() override {
    if (!HaveFatTools() || (GetParam().Table != TABLE::None && !HaveTool("sfdisk"))) {
      // Skipping in SetUp also keeps the test body from running. A fatal failure inside Remount
      // does the same during SetUp.
      GTEST_SKIP() << "dosfstools, mtools or sfdisk missing";
    }
    Volume = MakeToolVolume(Scratch, GetParam(), "WRITES");
    Remount();
  }

  void Remount() {
    // The old mount has to go first: the assignment below builds the new MOUNTED before it
    // releases the old one, so two mounts would otherwise have the image open at once.
    Mounted.reset();
    Mounted = std::make_unique<MOUNTED>(Volume.Image, Volume.Partition, DiskOptions(GetParam()));
    ASSERT_EQ(Mounted->MountStatus, EFI_SUCCESS);
    // Root changes with each mount. Close open files before Remount or Check, and don't keep an
    // older Root across them.
    Root = Mounted->Root;
  }

  // After a scenario: fsck.fat finds nothing, mtools reads the model, and so do we.
  void Check(const char *Scenario) {
    SCOPED_TRACE(Scenario);
    // The tools open the image file directly, so the driver must let go of it first.
    Mounted->Unmount();
    // Inside a partition fsck.fat needs the volume's length as well as its offset; 0 stands for a
    // volume that fills the image.
    EXPECT_EQ(FsckProblems(Volume.Image, Volume.Offset, Volume.Partition ? GetParam().VolumeBytes : 0), "");
    EXPECT_EQ(MtoolsTree(Volume.Image, Volume.Offset, Scratch), Model);
    // Reading through a new mount shows what reached the image, not what the previous mount held
    // in memory.
    Remount();
    EXPECT_EQ(ReadTree(Root), Model);
  }

  UINT64 FreeSpace() {
    // The info structure ends in a label of variable length, so it is fetched as bytes. The number
    // is copied out before the buffer goes away.
    std::vector<UINT8> Bytes = GetInfoBytes(Root, gEfiFileSystemInfoGuid);
    return reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Bytes.data())->FreeSpace;
  }

  UINT32 ClusterSize() {
    std::vector<UINT8> Bytes = GetInfoBytes(Root, gEfiFileSystemInfoGuid);
    // The protocol's BlockSize is the unit in which files grow, which on FAT is the cluster, not
    // the sector size of the disk.
    return reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Bytes.data())->BlockSize;
  }

  // Members are destroyed in reverse order, so Mounted is gone before the folder that holds its
  // image.
  SCRATCH_FOLDER Scratch;
  TOOL_VOLUME Volume;
  std::unique_ptr<MOUNTED> Mounted;
  // Borrowed from Mounted and replaced by Remount.
  EFI_FILE_PROTOCOL *Root = nullptr;
  TREE Model;
};

// The scenarios build on one another in one volume and one model: renames and deletes use files
// made by earlier steps, so reordering or removing a step affects those after it.
TEST_P(ToolVolumeWrite, EveryScenarioLeavesACleanVolumeThatMtoolsReads) {
  const UINT32 Cluster = ClusterSize();
  // Create: files around the sector and cluster sizes, long and short names, directories.
  for (UINTN Size : {0u, 1u, 511u, 512u, 513u, Cluster - 1, Cluster, Cluster + 1, 100000u}) {
    // With 512-byte clusters the list holds 511, 512 and 513 twice. The name and the pattern's
    // seed depend only on the size, so the second write repeats the first and the model keeps one
    // entry.
    std::string Name = "size " + std::to_string(Size) + ".bin";
    Model[Name] = Pattern(Size, static_cast<UINT32>(Size));
    ASSERT_EQ(WriteFile(Root, EfiPath(Name), Model[Name]), EFI_SUCCESS) << Name;
  }
  ASSERT_EQ(MakeDirectory(Root, u"Dir One"), EFI_SUCCESS);
  ASSERT_EQ(MakeDirectory(Root, u"Dir One\\Nested Deeper"), EFI_SUCCESS);
  ASSERT_EQ(MakeDirectory(Root, u"second"), EFI_SUCCESS);
  Model["Dir One/"] = Model["Dir One/Nested Deeper/"] = Model["second/"] = "";
  Model["Dir One/Nested Deeper/leaf.txt"] = "leaf\n";
  ASSERT_EQ(WriteFile(Root, u"\\Dir One\\Nested Deeper\\leaf.txt", "leaf\n"), EFI_SUCCESS);
  Model["UPPER.TXT"] = "U";
  Model["lower.txt"] = "l";
  ASSERT_EQ(WriteFile(Root, u"UPPER.TXT", "U"), EFI_SUCCESS);
  ASSERT_EQ(WriteFile(Root, u"lower.txt", "l"), EFI_SUCCESS);
  Check("create");

  // Grow: append across clusters, and write past the end (the gap reads as zeros).
  {
    EFI_FILE_PROTOCOL *File;
    ASSERT_EQ(OpenFile(Root, u"size 1.bin", kReadWrite, &File), EFI_SUCCESS);
    // This value is the protocol's request to move to the end of the file. The file holds one
    // byte, so the append starts at offset 1 and three clusters of data end up spread over four.
    ASSERT_EQ(File->SetPosition(File, MAX_UINT64), EFI_SUCCESS);
    std::string More = Pattern(3 * Cluster, 77);
    UINTN Size = More.size();
    ASSERT_EQ(File->Write(File, &Size, More.data()), EFI_SUCCESS);
    // Must come before the next SetPosition, which computes its target from the model's size.
    Model["size 1.bin"] += More;
    ASSERT_EQ(File->SetPosition(File, Model["size 1.bin"].size() + 5000), EFI_SUCCESS);
    // Write takes the size in and hands the count back in the same variable, so it is set anew.
    // Three leaves out the literal's terminating zero.
    Size = 3;
    ASSERT_EQ(File->Write(File, &Size, "end"), EFI_SUCCESS);
    Model["size 1.bin"] += std::string(5000, '\0') + "end";
    File->Close(File);
  }
  Check("grow");

  // Truncate and extend through SetInfo.
  {
    EFI_FILE_PROTOCOL *File;
    ASSERT_EQ(OpenFile(Root, u"size 100000.bin", kReadWrite, &File), EFI_SUCCESS);
    // The null second argument leaves the name alone; Rename below passes a new one there.
    ASSERT_EQ(EditInfo(File, nullptr, [](EFI_FILE_INFO &Info) { Info.FileSize = 1234; }), EFI_SUCCESS);
    Model["size 100000.bin"].resize(1234);
    File->Close(File);
    ASSERT_EQ(OpenFile(Root, u"size 513.bin", kReadWrite, &File), EFI_SUCCESS);
    // An empty file owns no clusters in FAT, so the whole chain has to be released, not cut down
    // to one cluster.
    ASSERT_EQ(EditInfo(File, nullptr, [](EFI_FILE_INFO &Info) { Info.FileSize = 0; }), EFI_SUCCESS);
    File->Close(File);
    Model["size 513.bin"].clear();
    ASSERT_EQ(OpenFile(Root, u"size 511.bin", kReadWrite, &File), EFI_SUCCESS);
    // The bytes from 511 to the end of the old cluster must read as zeros too, not just the
    // clusters that are added.
    ASSERT_EQ(EditInfo(File, nullptr, [&](EFI_FILE_INFO &Info) { Info.FileSize = 2 * Cluster + 3; }), EFI_SUCCESS);
    File->Close(File);
    Model["size 511.bin"].resize(2 * Cluster + 3, '\0');
  }
  Check("truncate");

  // Rename: in place (a longer name, a change of case), across directories by a rooted
  // and by a relative path, and a directory with its contents.
  auto Rename = [&](const std::u16string &From, const std::u16string &To) {
    EFI_FILE_PROTOCOL *File;
    ASSERT_EQ(OpenFile(Root, From, kReadWrite, &File), EFI_SUCCESS) << Utf16ToUtf8(From);
    // The callback changes no field, so the new name is the only difference handed to the driver.
    EXPECT_EQ(EditInfo(File, &To, [](EFI_FILE_INFO &) {}), EFI_SUCCESS) << Utf16ToUtf8(From) << " -> " << Utf16ToUtf8(To);
    File->Close(File);
  };
  // Gives new keys to paths that start with From. A directory is passed with its trailing slash,
  // so "Dir One/" also carries "Dir One/Nested Deeper/" to "second/Dir One Moved/Nested Deeper/".
  // A file's name must not be the start of another path, or that path would move as well.
  auto MoveModel = [&](const std::string &From, const std::string &To) {
    TREE Moved;
    for (auto &[Path, Data] : Model) {
      Moved[Path.rfind(From, 0) == 0 ? To + Path.substr(From.size()) : Path] = Data;
    }
    Model = Moved;
  };
  Rename(u"UPPER.TXT", u"upper but now a long name.txt");
  MoveModel("UPPER.TXT", "upper but now a long name.txt");
  // The new name matches the file itself when case is ignored, so the driver must not take it for
  // a name already in use.
  Rename(u"lower.txt", u"LOWER.txt");
  MoveModel("lower.txt", "LOWER.txt");
  Rename(u"size 0.bin", u"\\Dir One\\Nested Deeper\\moved.bin");
  MoveModel("size 0.bin", "Dir One/Nested Deeper/moved.bin");
  // The relative path starts from the directory that holds the file, so ".." leads from "Nested
  // Deeper" to "Dir One".
  Rename(u"Dir One\\Nested Deeper\\leaf.txt", u"..\\leaf at one.txt");
  MoveModel("Dir One/Nested Deeper/leaf.txt", "Dir One/leaf at one.txt");
  Rename(u"Dir One", u"\\second\\Dir One Moved");
  MoveModel("Dir One/", "second/Dir One Moved/");
  Check("rename");

  // Delete: files and an empty directory; a directory that is not empty stays.
  EXPECT_EQ(DeletePath(Root, u"size 512.bin"), EFI_SUCCESS);
  Model.erase("size 512.bin");
  EXPECT_EQ(DeletePath(Root, u"second\\Dir One Moved\\Nested Deeper\\moved.bin"), EFI_SUCCESS);
  Model.erase("second/Dir One Moved/Nested Deeper/moved.bin");
  // Empty by now: leaf.txt was renamed out of it and moved.bin has just been deleted.
  EXPECT_EQ(DeletePath(Root, u"second\\Dir One Moved\\Nested Deeper"), EFI_SUCCESS);
  Model.erase("second/Dir One Moved/Nested Deeper/");
  // "second" still holds "Dir One Moved". The refusal is a warning code, not an error, and the
  // model keeps the directory so that Check proves it survived.
  EXPECT_EQ(DeletePath(Root, u"second"), EFI_WARN_DELETE_FAILURE);
  Check("delete");

  // A directory that grows over several clusters, then has holes, then is refilled.
  ASSERT_EQ(MakeDirectory(Root, u"many"), EFI_SUCCESS);
  Model["many/"] = "";
  // These names have 28 to 30 characters. At 13 per long-name entry that takes three entries plus
  // the short one, so 300 files need 1200 entries of 32 bytes, or 38400 bytes of directory.
  for (int Index = 0; Index < 300; Index++) {
    std::string Name = "many/entry with a long name " + std::to_string(Index) + ".txt";
    Model[Name] = std::to_string(Index);
    ASSERT_EQ(WriteFile(Root, EfiPath(Name), Model[Name]), EFI_SUCCESS) << Name;
  }
  // Deleting the even numbers leaves 150 separate gaps of four entries each between files that
  // must stay readable.
  for (int Index = 0; Index < 300; Index += 2) {
    std::string Name = "many/entry with a long name " + std::to_string(Index) + ".txt";
    ASSERT_EQ(DeletePath(Root, EfiPath(Name)), EFI_SUCCESS) << Name;
    Model.erase(Name);
  }
  for (int Index = 0; Index < 100; Index++) {
    // Names this short and in upper case fit a single 8.3 entry, so they can go into the gaps.
    std::string Name = "many/F" + std::to_string(Index);
    Model[Name] = "short " + std::to_string(Index);
    ASSERT_EQ(WriteFile(Root, EfiPath(Name), Model[Name]), EFI_SUCCESS) << Name;
  }
  Check("many entries");

  // Label: set, then clear.
  ASSERT_EQ(SetLabel(Root, u"NEW LABEL"), EFI_SUCCESS);
  EXPECT_EQ(GetLabel(Root), u"NEW LABEL");
  Check("label");
  std::string Output;
  // mlabel reads the image itself, so the volume is unmounted around it and Root is renewed before
  // the next driver call.
  Mounted->Unmount();
  Mtools("mlabel", Volume.Image, "-s ::", &Output, Volume.Offset);
  EXPECT_NE(Output.find("NEW LABEL"), std::string::npos) << Output;
  Remount();
  ASSERT_EQ(SetLabel(Root, u""), EFI_SUCCESS);
  EXPECT_EQ(GetLabel(Root), u"");
  Check("label cleared");

  // Fill the volume: writes succeed until EFI_VOLUME_FULL, which writes nothing.
  UINT64 FreeBefore = FreeSpace();
  {
    EFI_FILE_PROTOCOL *File;
    ASSERT_EQ(OpenFile(Root, u"filler.bin", kCreate, &File), EFI_SUCCESS);
    // The odd 17 bytes make successive writes start at shifting offsets within a sector and a
    // cluster.
    std::string Chunk = Pattern(64 * 1024 + 17, 9);
    std::string Written;
    EFI_STATUS Status = EFI_SUCCESS;
    // The cap of 1 GiB, far above the volumes in kWriteCases, ends the loop if the driver never
    // reports a full volume; the status check after it then fails.
    while (Status == EFI_SUCCESS && Written.size() < (1ULL << 30)) {
      UINTN Size = Chunk.size();
      Status = File->Write(File, &Size, Chunk.data());
      if (Status == EFI_SUCCESS) {
        ASSERT_EQ(Size, Chunk.size());
        Written += Chunk;
      } else {
        EXPECT_EQ(Size, 0u);
      }
    }
    EXPECT_EQ(Status, EFI_VOLUME_FULL);
    // A refused chunk needs less than its size plus one cluster. With 2048-byte clusters, 65553
    // bytes take 33 clusters or 67584 bytes, below the bound of 67601.
    EXPECT_LT(FreeSpace(), Chunk.size() + Cluster);
    File->Close(File);
    // Only the successful chunks count, so Check also shows that the refused write left the file's
    // size and data alone.
    Model["filler.bin"] = Written;
    // The full volume still takes a file that fits.
    std::string Small = std::string(FreeSpace() > 0 ? 1 : 0, 'z');
    // One byte costs a whole cluster, so the extra file is tried only if some space is left.
    if (!Small.empty()) {
      ASSERT_EQ(WriteFile(Root, u"last.txt", Small), EFI_SUCCESS);
      Model["last.txt"] = Small;
    }
  }
  Check("full");
  EXPECT_EQ(DeletePath(Root, u"filler.bin"), EFI_SUCCESS);
  Model.erase("filler.bin");
  // last.txt was written after FreeBefore was measured and still exists, which accounts for one
  // cluster.
  EXPECT_GE(FreeSpace(), FreeBefore - Cluster);
  Check("after full");
}

// Each volume is filled completely and read back by both sides, so its size drives the running
// time. FAT32 still needs its 65525 clusters: 40 MiB is 81920 sectors of 512 bytes, enough with
// one sector per cluster.
const VOLUME_CASE kWriteCases[] = {
  {"Fat12", 12, TABLE::None, 512, 2 << 20},
  {"Fat16", 16, TABLE::None, 512, 16 << 20},
  {"Fat32", 32, TABLE::None, 512, 40 << 20},
  {"Fat32Gpt", 32, TABLE::Gpt, 512, 40 << 20},
  {"Fat16Block4K", 16, TABLE::None, 4096, 64 << 20},
};
INSTANTIATE_TEST_SUITE_P(Volumes, ToolVolumeWrite, ::testing::ValuesIn(kWriteCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// ---- Our own formatter ------------------------------------------------------------------

struct FORMAT_CASE {
  const char *Name;
  // 0 leaves the choice to FatFormat.
  UINT32 FatBits;
  UINT64 Bytes;
  UINT32 BlockSize;
};
void PrintTo(const FORMAT_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

class FormatCheck : public ::testing::TestWithParam<FORMAT_CASE> {};

// Formats through the driver's code, lets fsck.fat judge the result, then has mtools and the
// driver each add a file and checks that both are there.
TEST_P(FormatCheck, FormattedVolumeIsCleanAndUsableByMtools) {
  if (!HaveFatTools()) {
    GTEST_SKIP() << "dosfstools or mtools missing";
  }
  SCRATCH_FOLDER Scratch;
  std::string Image = Scratch.Path("format.img");
  MakeSparseFile(Image, GetParam().Bytes);
  STORAGE_DISK_OPTIONS Options;
  Options.BlockSize = GetParam().BlockSize;
  STORAGE_DISK *Disk;
  ASSERT_EQ(ImageDiskOpenFile(Image.c_str(), Options, &Disk), EFI_SUCCESS);
  FAT_FORMAT_OPTIONS Format;
  Format.FatBits = GetParam().FatBits;
  Format.Label = "FORMATTED";
  ASSERT_EQ(FatFormat(&Disk->BlockIo, &Disk->DiskIo.DiskIo, Format), EFI_SUCCESS);
  // Closed before the tools open the same image.
  ImageDiskClose(Disk);
  EXPECT_EQ(FsckProblems(Image), "");
  std::string Output;
  // A second run for its verbose text, which states the width of the FAT entries; -n keeps it from
  // changing the volume.
  RunCommand("fsck.fat -v -n " + Quote(Image), &Output);
  // With no width requested, 512 MiB and up is expected to become FAT32 and anything smaller
  // FAT16: 100 MiB gives 16, 600 MiB gives 32.
  UINT32 Bits = GetParam().FatBits != 0 ? GetParam().FatBits : GetParam().Bytes >= (512 << 20) ? 32 : 16;
  EXPECT_NE(Output.find(std::to_string(Bits) + " bit entries"), std::string::npos) << Output;
  std::string HostFile = Scratch.Path("hello");
  WriteHostFile(HostFile, Pattern(20000, 3));
  ASSERT_EQ(Mtools("mcopy", Image, Quote(HostFile) + " ::/hello.bin"), 0);
  {
    // The same Options as for formatting, so the block size matches; partition 0 because the
    // volume fills the image.
    MOUNTED Mounted(Image, 0, Options);
    ASSERT_EQ(Mounted.MountStatus, EFI_SUCCESS);
    EXPECT_EQ(GetLabel(Mounted.Root), u"FORMATTED");
    EXPECT_EQ(ReadFile(Mounted.Root, u"hello.bin"), Pattern(20000, 3));
    EXPECT_EQ(WriteFile(Mounted.Root, u"from us.txt", "ours"), EFI_SUCCESS);
  }
  EXPECT_EQ(FsckProblems(Image), "");
  SCRATCH_FOLDER Out;
  // The parentheses around the TREE are needed: the macro would otherwise split its argument at
  // the commas between the braces.
  EXPECT_EQ(MtoolsTree(Image, 0, Out), (TREE{{"hello.bin", Pattern(20000, 3)}, {"from us.txt", "ours"}}));
}

// The two Auto cases lie on either side of the 512 MiB limit. Others force clusters of more than
// one sector: 300 MiB is 76800 sectors of 4096 bytes, above FAT16's limit of 65524 clusters, and 3
// MiB is 6144 sectors, above FAT12's 4084.
const FORMAT_CASE kFormatCases[] = {
  {"Fat12", 12, 3 << 20, 512},       {"Fat16", 16, 20 << 20, 512},   {"Fat32", 32, 64 << 20, 512},
  {"Auto16", 0, 100 << 20, 512},     {"Auto32", 0, 600 << 20, 512},  {"Fat16Block4K", 16, 300 << 20, 4096},
  {"Fat32Block4K", 32, 600 << 20, 4096},
};
INSTANTIATE_TEST_SUITE_P(Formats, FormatCheck, ::testing::ValuesIn(kFormatCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
