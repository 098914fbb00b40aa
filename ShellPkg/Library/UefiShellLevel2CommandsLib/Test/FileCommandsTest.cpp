// cp, mv, rm and mkdir as a user meets them: the real Shell, headless, on FAT12, FAT16 and
// FAT32 volumes made by mkfs.fat and filled by mtools.  After every scenario fsck.fat finds the
// volumes clean and mtools reads back exactly the files, contents and read-only marks the
// commands should have left; a failing command loses nothing the user had.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "HostTool.h"
#include "ShellRun.h"

namespace {

std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> Result;
  std::istringstream Stream(Text);
  for (std::string Line; std::getline(Stream, Line);) {
    if (!Line.empty() && Line.back() == '\r') {
      Line.pop_back();
    }
    Result.push_back(Line);
  }
  return Result;
}

std::string Replace(std::string Text, const std::string &From, const std::string &To) {
  for (size_t At = 0; (At = Text.find(From, At)) != std::string::npos; At += To.size()) {
    Text.replace(At, From.size(), To);
  }
  return Text;
}

// Kibibytes of a volume of each FAT width: big enough for mkfs.fat to make that width.
unsigned VolumeKib(int Bits) { return Bits == 12 ? 2048 : Bits == 16 ? 16384 : 36864; }

// What mtools reads of the whole volume, one line per entry in path order: "dir/" for a
// directory, "name=content" for a file (its size for a long one), " R" behind a read-only one.
std::string VolumeState(const std::string &Image) {
  std::string Bare;
  std::string Attributes;
  RunTool("mdir -/ -b -i " + Image + " ::/", &Bare);  // fails on an empty volume: nothing listed
  RunTool("mattrib -/ -i " + Image + " ::/", &Attributes);
  std::map<std::string, bool> ReadOnly;
  for (const std::string &Line : Lines(Attributes)) {
    const size_t Path = Line.find("::/");
    if (Path != std::string::npos) {
      ReadOnly[Line.substr(Path + 3)] = Line.substr(0, Path).find('R') != std::string::npos;
    }
  }
  std::vector<std::string> Entries;
  for (const std::string &Line : Lines(Bare)) {
    if (Line.rfind("::/", 0) != 0) {
      continue;
    }
    std::string Path = Line.substr(3);
    if (!Path.empty() && Path.back() == '/') {
      Entries.push_back(Path + (ReadOnly[Path.substr(0, Path.size() - 1)] ? " R" : ""));
      continue;
    }
    std::string Content;
    EXPECT_EQ(RunTool("mtype -i " + Image + " '::/" + Path + "'", &Content), 0) << Path;
    if (Content.size() > 64) {
      Content = "#" + std::to_string(Content.size());
    }
    Entries.push_back(Path + "=" + Content + (ReadOnly[Path] ? " R" : ""));
  }
  std::sort(Entries.begin(), Entries.end());
  std::string State;
  for (const std::string &Entry : Entries) {
    State += Entry + "\n";
  }
  return State;
}

struct FILE_SCENARIO {
  const char *Name;
  std::vector<std::vector<std::string>> Disks;  // per volume (fs0: first), the mtools commands that fill it ($I)
  std::string Keys;                             // typed at the prompt
  std::string Transcript;                       // the whole transcript
  std::vector<std::string> States;              // per volume, VolumeState afterwards
};

class FileCommandsTest : public testing::TestWithParam<std::tuple<FILE_SCENARIO, int>> {
 protected:
  SCRATCH_FOLDER Scratch{"FileCommands"};
};

TEST_P(FileCommandsTest, TranscriptAndVolumes) {
  const auto &[Scenario, Bits] = GetParam();
  if (RunTool("which mkfs.fat fsck.fat mdir mattrib mtype mcopy >/dev/null") != 0) {
    GTEST_SKIP() << "dosfstools and mtools are needed";
  }
  // $BIG: three fifths of the volume, more than the room left beside one such file.
  const std::string Big = std::to_string(VolumeKib(Bits) * 1024 / 5 * 3);
  SHELL_RUN Run;
  for (size_t Index = 0; Index < Scenario.Disks.size(); Index++) {
    const std::string Image = Scratch.Path("disk" + std::to_string(Index) + ".img");
    ASSERT_TRUE(MakeFatImage(Image, Bits, VolumeKib(Bits)));
    for (const std::string &Command : Scenario.Disks[Index]) {
      std::string Output;
      ASSERT_EQ(RunTool(Replace(Replace(Command, "$BIG", Big), "$I", Image), &Output), 0) << Command << "\n" << Output;
    }
    Run.Disks.push_back(Image);
  }
  Run.Keys = Scenario.Keys;
  const SHELL_RESULT Result = RunShell(Scratch, Run);
  EXPECT_EQ(Result.ExitCode, 111) << Result.Errors;  // the shell waits for the next line
  EXPECT_EQ(Result.Transcript, Scenario.Transcript + "FS0:\\> ") << Result.Serial;
  for (size_t Index = 0; Index < Scenario.Disks.size(); Index++) {
    const std::string Image = Scratch.Path("disk" + std::to_string(Index) + ".img");
    std::string Check;
    EXPECT_EQ(RunTool("fsck.fat -n " + Image, &Check), 0) << Check;
    EXPECT_EQ(VolumeState(Image), Replace(Index < Scenario.States.size() ? Scenario.States[Index] : "", "$BIG", Big))
        << "fs" << Index;
  }
}

// The keys of a command line typed at the prompt.
std::string Typed(const std::string &Line) { return Line + "{ENTER}"; }

const std::string kFs0 = Typed("fs0:");  // the first volume becomes the current drive

const FILE_SCENARIO mScenarios[] = {
  {"CopyToANewNameAndOverAnExistingFile",
   {{"printf hello | mcopy -i $I - ::/a.txt", "printf 'a longer old text' | mcopy -i $I - ::/b.txt", "printf keep | mcopy -i $I - ::/c.txt"}},
   kFs0 + Typed("cp a.txt new.txt") + Typed("cp a.txt b.txt") + "n" + Typed("cp a.txt b.txt") + "y" +
       Typed("cp -q a.txt c.txt"),
   R"(Shell> fs0:
FS0:\> cp a.txt new.txt
Copying FS0:\a.txt -> FS0:\new.txt
- [ok]
FS0:\> cp a.txt b.txt
Copying FS0:\a.txt -> FS0:\b.txt
Destination file already exists.  Overwrite? Yes, No, All, Cancel n
- [ok]
FS0:\> cp a.txt b.txt
Copying FS0:\a.txt -> FS0:\b.txt
Destination file already exists.  Overwrite? Yes, No, All, Cancel y
- [ok]
FS0:\> cp -q a.txt c.txt
- [ok]
)",
   {"a.txt=hello\nb.txt=hello\nc.txt=hello\nnew.txt=hello\n"}},
  // All at the top level stops the questions below it too; Cancel at the next source ends the
  // copy there.
  {"CopyTreesWithQuestions",
   {{"mmd -i $I ::/src ::/src/sub ::/dst ::/dst/src", "printf 1 | mcopy -i $I - ::/src/one.txt",
     "printf 2 | mcopy -i $I - ::/src/sub/two.txt", "printf old | mcopy -i $I - ::/dst/src/one.txt",
     "printf n | mcopy -i $I - ::/note.txt", "printf oldnote | mcopy -i $I - ::/dst/note.txt"}},
   kFs0 + Typed("cp src dst") + Typed("cp -r src dst") + "a" + Typed("cp -r note.txt src dst") + "c",
   R"(Shell> fs0:
FS0:\> cp src dst
cp: Copying a directory requires -r.
FS0:\> cp -r src dst
Copying FS0:\src -> FS0:\dst\src
Destination file already exists.  Overwrite? Yes, No, All, Cancel a
Copying FS0:\src\sub -> FS0:\dst\src\sub
Copying FS0:\src\sub\two.txt -> FS0:\dst\src\sub\two.txt
Copying FS0:\src\one.txt -> FS0:\dst\src\one.txt
- [ok]
FS0:\> cp -r note.txt src dst
Copying FS0:\note.txt -> FS0:\dst\note.txt
Destination file already exists.  Overwrite? Yes, No, All, Cancel c
)",
   {"dst/\ndst/note.txt=oldnote\ndst/src/\ndst/src/one.txt=1\ndst/src/sub/\ndst/src/sub/two.txt=2\nnote.txt=n\n"
    "src/\nsrc/one.txt=1\nsrc/sub/\nsrc/sub/two.txt=2\n"}},
  // All given inside a subdirectory holds for that subdirectory only: the parent's next file
  // is asked about again.
  {"CopyAllInsideASubdirectory",
   {{"mmd -i $I ::/src ::/src/sub ::/dst ::/dst/src ::/dst/src/sub", "printf 1 | mcopy -i $I - ::/src/a.txt",
     "printf 2 | mcopy -i $I - ::/src/sub/x.txt", "printf 3 | mcopy -i $I - ::/src/sub/y.txt",
     "printf 4 | mcopy -i $I - ::/src/z.txt", "printf old | mcopy -i $I - ::/dst/src/a.txt",
     "printf old | mcopy -i $I - ::/dst/src/sub/x.txt", "printf old | mcopy -i $I - ::/dst/src/sub/y.txt",
     "printf old | mcopy -i $I - ::/dst/src/z.txt"}},
   kFs0 + Typed("cp -r src dst") + "yyayn",
   R"(Shell> fs0:
FS0:\> cp -r src dst
Copying FS0:\src -> FS0:\dst\src
Destination file already exists.  Overwrite? Yes, No, All, Cancel y
Copying FS0:\src\sub -> FS0:\dst\src\sub
Destination file already exists.  Overwrite? Yes, No, All, Cancel y
Copying FS0:\src\sub\x.txt -> FS0:\dst\src\sub\x.txt
Destination file already exists.  Overwrite? Yes, No, All, Cancel a
Copying FS0:\src\sub\y.txt -> FS0:\dst\src\sub\y.txt
Copying FS0:\src\a.txt -> FS0:\dst\src\a.txt
Destination file already exists.  Overwrite? Yes, No, All, Cancel y
Copying FS0:\src\z.txt -> FS0:\dst\src\z.txt
Destination file already exists.  Overwrite? Yes, No, All, Cancel n
- [ok]
)",
   {"dst/\ndst/src/\ndst/src/a.txt=1\ndst/src/sub/\ndst/src/sub/x.txt=2\ndst/src/sub/y.txt=3\ndst/src/z.txt=old\n"
    "src/\nsrc/a.txt=1\nsrc/sub/\nsrc/sub/x.txt=2\nsrc/sub/y.txt=3\nsrc/z.txt=4\n"}},
  // A directory into itself, a file onto itself in another letter case or under another
  // mapping of its volume (the consistent name and the block device's name): refused, and
  // nothing is lost.
  {"CopyOntoItselfIsRefused",
   {{"mmd -i $I ::/dir", "printf a | mcopy -i $I - ::/dir/a.txt"}},
   kFs0 + Typed("cp -r dir dir") + Typed("cp dir\\a.txt dir\\A.TXT") + Typed("cp fs0:\\dir\\a.txt F0a65535a:\\dir\\a.txt") +
       Typed("cp fs0:\\dir\\a.txt blk0:\\dir") + Typed("cp -r fs0:\\dir blk0:\\"),
   R"(Shell> fs0:
FS0:\> cp -r dir dir
cp: The source and destination are the same.
FS0:\> cp dir\a.txt dir\A.TXT
cp: The source and destination are the same.
FS0:\> cp fs0:\dir\a.txt F0a65535a:\dir\a.txt
cp: The source and destination are the same.
FS0:\> cp fs0:\dir\a.txt blk0:\dir
cp: The source and destination are the same.
FS0:\> cp -r fs0:\dir blk0:\
cp: The destination is a parent of the source.
)",
   {"dir/\ndir/a.txt=a\n"}},
  // The volume has no room: the old destination stays whole, and a new one is not left behind.
  {"CopyOntoAFullVolumeKeepsTheOldFile",
   {{"printf old | mcopy -i $I - ::/old.txt", "head -c $BIG /dev/zero | mcopy -i $I - ::/big.bin"}},
   kFs0 + Typed("cp big.bin old.txt") + "y" + Typed("cp big.bin new.bin"),
   R"(Shell> fs0:
FS0:\> cp big.bin old.txt
Copying FS0:\big.bin -> FS0:\old.txt
Destination file already exists.  Overwrite? Yes, No, All, Cancel y
cp: Copy failure: insufficient capacity on destination media.
FS0:\> cp big.bin new.bin
Copying FS0:\big.bin -> FS0:\new.bin
cp: Copy failure: insufficient capacity on destination media.
)",
   {"big.bin=#$BIG\nold.txt=old\n"}},
  // Within the volume a rename, also under another name of the volume; to fs1: a copy and a
  // delete; into itself (in another letter case too) or onto itself under another name: refused.
  {"MoveWithinAndAcrossVolumes",
   {{"mmd -i $I ::/dir ::/tree ::/tree/sub", "printf a | mcopy -i $I - ::/a.txt", "printf b | mcopy -i $I - ::/b.txt",
     "printf t | mcopy -i $I - ::/tree/t.txt", "printf s | mcopy -i $I - ::/tree/sub/s.txt"},
    {}},
   kFs0 + Typed("mv a.txt dir") + Typed("mv fs0:\\b.txt blk0:\\c.txt") + Typed("mv fs0:\\c.txt F0a65535a:\\c.txt") +
       Typed("mv Tree tree\\sub\\deeper") + Typed("mv dir\\a.txt fs1:\\") + Typed("mv tree fs1:\\"),
   R"(Shell> fs0:
FS0:\> mv a.txt dir
Moving FS0:\a.txt -> FS0:\dir\a.txt
- [ok]
FS0:\> mv fs0:\b.txt blk0:\c.txt
Moving FS0:\b.txt -> blk0:\c.txt
- [ok]
FS0:\> mv fs0:\c.txt F0a65535a:\c.txt
Cannot move a directory into itself or its subdirectory.
FS0:\> mv Tree tree\sub\deeper
Cannot move a directory into itself or its subdirectory.
FS0:\> mv dir\a.txt fs1:\
Moving FS0:\dir\a.txt -> fs1:\a.txt
- [ok]
FS0:\> mv tree fs1:\
Moving FS0:\tree -> fs1:\tree
- [ok]
)",
   {"c.txt=b\ndir/\n", "a.txt=a\ntree/\ntree/sub/\ntree/sub/s.txt=s\ntree/t.txt=t\n"}},
  // Onto an existing file, once the user agrees; a read-only source is copied but not moved.
  {"MoveOntoAnExistingFile",
   {{"printf new | mcopy -i $I - ::/a.txt", "printf 'old text' | mcopy -i $I - ::/b.txt",
     "printf r | mcopy -i $I - ::/ro.txt", "mattrib -i $I +r ::/ro.txt"}},
   kFs0 + Typed("mv a.txt b.txt") + "y" + Typed("cp ro.txt copy.txt") + Typed("mv ro.txt moved.txt"),
   R"(Shell> fs0:
FS0:\> mv a.txt b.txt
Moving FS0:\a.txt -> FS0:\b.txt
Destination file already exists.  Overwrite? Yes, No, All, Cancel y
- [ok]
FS0:\> cp ro.txt copy.txt
Copying FS0:\ro.txt -> FS0:\copy.txt
- [ok]
FS0:\> mv ro.txt moved.txt
Cannot move to or from a read-only file or directory 'FS0:\ro.txt'
)",
   {"b.txt=new\ncopy.txt=r\nro.txt=r R\n"}},
  // A tree that cannot be deleted after its copy: both copies stay and the user is told.
  {"MoveAcrossVolumesReportsASourceThatStays",
   {{"mmd -i $I ::/tree", "printf r | mcopy -i $I - ::/tree/ro.txt", "mattrib -i $I +r ::/tree/ro.txt",
     "printf x | mcopy -i $I - ::/ro.txt", "mattrib -i $I +r ::/ro.txt"},
    {}},
   kFs0 + Typed("mv tree fs1:\\") + Typed("echo %lasterror%") + Typed("mv ro.txt fs1:\\"),
   R"(Shell> fs0:
FS0:\> mv tree fs1:\
Moving FS0:\tree -> fs1:\tree
rm: 'FS0:\tree\ro.txt' is read-only
mv: 'FS0:\tree' was copied but could not be deleted.
FS0:\> echo %lasterror%
0xF
FS0:\> mv ro.txt fs1:\
Cannot move to or from a read-only file or directory 'FS0:\ro.txt'
)",
   {"ro.txt=x R\ntree/\ntree/ro.txt=r R\n", "tree/\ntree/ro.txt=r\n"}},
  // The entries below a directory are the ones listed in it, whatever the current drive: a
  // tree of the same name on the current volume fs1: is not touched.
  {"RemoveATreeOfAnotherVolume",
   {{"mmd -i $I ::/tree", "printf 0 | mcopy -i $I - ::/tree/x.txt"},
    {"mmd -i $I ::/tree", "printf 1 | mcopy -i $I - ::/tree/x.txt"}},
   Typed("fs1:") + Typed("rm -q fs0:\\tree") + kFs0,
   R"(Shell> fs1:
FS1:\> rm -q fs0:\tree
FS1:\> fs0:
)",
   {"", "tree/\ntree/x.txt=1\n"}},
  // The subtree question: no keeps all; yes deletes up to the read-only entry, which stays with
  // the directories above it; a refused entry is the result even when later ones are deleted
  // (SHELL_ACCESS_DENIED, 0xF); the root, the current directory and its ancestors are refused.
  {"RemoveTreesWithReadOnlyEntries",
   {{"mmd -i $I ::/tree ::/tree/sub ::/keep ::/keep/inner", "printf a | mcopy -i $I - ::/tree/a.txt",
     "printf s | mcopy -i $I - ::/tree/sub/s.txt", "printf r | mcopy -i $I - ::/tree/sub/ro.txt",
     "mattrib -i $I +r ::/tree/sub/ro.txt", "printf e | mcopy -i $I - ::/gone.txt",
     "printf k | mcopy -i $I - ::/kept.txt", "mmd -i $I ::/empty", "printf r | mcopy -i $I - ::/ro.txt",
     "mattrib -i $I +r ::/ro.txt", "printf o | mcopy -i $I - ::/other.txt"}},
   kFs0 + Typed("rm tree") + "n" + Typed("rm tree") + "y" + "y" + Typed("rm kept.txt missing.txt") +
       Typed("rm -q gone.txt empty") + Typed("rm fs0:\\") + Typed("rm fs0:") + Typed("rm ro.txt other.txt") +
       Typed("echo %lasterror%") + Typed("cd keep\\inner") +
       Typed("rm F0a65535a:\\keep") + Typed("rm ..") + Typed("cd \\"),
   R"(Shell> fs0:
FS0:\> rm tree
Remove Subtree 'FS0:\tree' [y/n]?n
FS0:\> rm tree
Remove Subtree 'FS0:\tree' [y/n]?y
Remove Subtree 'FS0:\tree\sub' [y/n]?y
Deleting 'FS0:\tree\sub\s.txt'
Delete successful.
rm: 'FS0:\tree\sub\ro.txt' is read-only
FS0:\> rm kept.txt missing.txt
rm: File not found - 'missing.txt'
FS0:\> rm -q gone.txt empty
FS0:\> rm fs0:\
Delete error.  Invalid target 'fs0:\'
FS0:\> rm fs0:
Delete error.  Invalid target 'fs0:\'
FS0:\> rm ro.txt other.txt
rm: 'FS0:\ro.txt' is read-only
Deleting 'FS0:\other.txt'
Delete successful.
FS0:\> echo %lasterror%
0xF
FS0:\> cd keep\inner
FS0:\keep\inner\> rm F0a65535a:\keep
Delete error.  Invalid target 'FS0:\keep'
FS0:\keep\inner\> rm ..
Delete error.  Invalid target 'FS0:\keep'
FS0:\keep\inner\> cd \
)",
   {"keep/\nkeep/inner/\nkept.txt=k\nro.txt=r R\ntree/\ntree/a.txt=a\ntree/sub/\ntree/sub/ro.txt=r R\n"}},
  {"MakeNestedDirectories",
   {{"mmd -i $I ::/have", "printf f | mcopy -i $I - ::/file"}},
   kFs0 + Typed("mkdir a\\b\\c fs0:\\have\\x\\y") + Typed("mkdir have d") + Typed("mkdir file\\sub"),
   R"(Shell> fs0:
FS0:\> mkdir a\b\c fs0:\have\x\y
FS0:\> mkdir have d
Directory 'have' already exists.
FS0:\> mkdir file\sub
Directory 'file\sub' unable to create.
)",
   {"a/\na/b/\na/b/c/\nd/\nfile=f\nhave/\nhave/x/\nhave/x/y/\n"}},
};

std::string ParamName(const testing::TestParamInfo<std::tuple<FILE_SCENARIO, int>> &Info) {
  return std::string(std::get<0>(Info.param).Name) + "Fat" + std::to_string(std::get<1>(Info.param));
}

INSTANTIATE_TEST_SUITE_P(Shell, FileCommandsTest, testing::Combine(testing::ValuesIn(mScenarios), testing::Values(12, 16, 32)),
                         ParamName);

// What fsck.fat -n may find after a delete was cut short between two of its writes (the entry,
// the first FAT, the second, the free count): clusters no entry holds any more, FATs that
// differ while both are sound, and a stale free count, all mended without loss.
bool OnlyMendableFindings(const std::string &Report) {
  static const char *const kMendable[] = {"fsck.fat ", "Reclaimed ", "FATs differ but appear to be intact.",
                                          "  Using first FAT.", "Free cluster summary wrong", "  Auto-correcting.",
                                          "Leaving filesystem unchanged.", "/"};
  for (const std::string &Line : Lines(Report)) {
    if (!Line.empty() && std::none_of(std::begin(kMendable), std::end(kMendable),
                     [&](const char *Start) { return Line.rfind(Start, 0) == 0; })) {
      return false;
    }
  }
  return true;
}

// The power fails in the middle of rm -q of a tree (the run is killed at a write to the disk):
// whatever rm had written by then, no entry is left pointing at freed clusters, nothing is
// cross-linked, and a run to the end leaves the volume clean.
TEST(RmKilledMidway, LeavesNothingThatFsckCannotMendWithoutLoss) {
  SCRATCH_FOLDER Scratch("RmKilled");
  const std::string Image = Scratch.Path("tree.img");
  if (!MakeFatImage(Image, 32, VolumeKib(32))) {
    GTEST_SKIP() << "dosfstools and mtools are needed";
  }
  std::string Made = "mmd -i " + Image + " ::/tree";
  for (int Directory = 0; Directory < 4; Directory++) {
    Made += " && mmd -i " + Image + " ::/tree/d" + std::to_string(Directory);
    for (int File = 0; File < 12; File++) {
      Made += " && printf x | mcopy -i " + Image + " - ::/tree/d" + std::to_string(Directory) + "/f" +
              std::to_string(File);
    }
  }
  ASSERT_EQ(RunTool(Made), 0);
  for (const unsigned Writes : {0u, 1u, 2u, 3u, 5u, 17u, 60u, 150u, 1000000u}) {
    SCOPED_TRACE(Writes);
    const std::string Work = Scratch.Path("work.img");
    ASSERT_EQ(RunTool("cp " + Image + " " + Work), 0);
    SHELL_RUN Run;
    Run.Disks = {Work};
    Run.Keys = Typed("rm -q fs0:\\tree");
    Run.RunnerOptions = {"--kill-after-disk-writes", std::to_string(Writes)};
    Run.LeavesPool = true;  // killed: nothing is given back
    const SHELL_RESULT Result = RunShell(Scratch, Run);
    const bool Finished = Writes == 1000000u;
    EXPECT_EQ(Result.ExitCode, Finished ? 111 : 128 + 9) << Result.Transcript;  // 111: waits for a line
    std::string Check;
    const int Status = RunTool("fsck.fat -n " + Work + " 2>&1", &Check);
    EXPECT_TRUE(Finished ? Status == 0 : OnlyMendableFindings(Check)) << Check;
  }
}

}  // namespace
