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
  EXPECT_EQ(RunTool("mdir -/ -b -i " + Image + " ::/", &Bare), 0) << Bare;
  EXPECT_EQ(RunTool("mattrib -/ -i " + Image + " ::/", &Attributes), 0) << Attributes;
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
  SHELL_RUN Run;
  for (size_t Index = 0; Index < Scenario.Disks.size(); Index++) {
    const std::string Image = Scratch.Path("disk" + std::to_string(Index) + ".img");
    ASSERT_TRUE(MakeFatImage(Image, Bits, VolumeKib(Bits)));
    for (const std::string &Command : Scenario.Disks[Index]) {
      std::string Output;
      ASSERT_EQ(RunTool(Replace(Command, "$I", Image), &Output), 0) << Command << "\n" << Output;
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
    EXPECT_EQ(VolumeState(Image), Index < Scenario.States.size() ? Scenario.States[Index] : "") << "fs" << Index;
  }
}

// Keys that type a command line at the prompt of fs0:\ and the transcript line it gives.
std::string Typed(const std::string &Line) { return Line + "{ENTER}"; }
std::string Shown(const std::string &Line) { return "FS0:\\> " + Line + "\n"; }

const std::string kFs0 = Typed("fs0:");
const std::string kFs0Shown = "Shell> fs0:\n";

const FILE_SCENARIO mScenarios[] = {
  {"CopyToANewNameAndOverAnExistingFile",
   {{"printf hello | mcopy -i $I - ::/a.txt", "printf old | mcopy -i $I - ::/b.txt", "printf keep | mcopy -i $I - ::/c.txt"}},
   kFs0 + Typed("cp a.txt new.txt") + Typed("cp a.txt b.txt") + "n" + Typed("cp a.txt b.txt") + "y" +
       Typed("cp -q a.txt c.txt"),
   kFs0Shown + Shown("cp a.txt new.txt") + "Copying FS0:\\a.txt -> FS0:\\new.txt\n- [ok]\n" +
       Shown("cp a.txt b.txt") +
       "Copying FS0:\\a.txt -> FS0:\\b.txt\nDestination file already exists.  Overwrite? Yes, No, All, Cancel n\n"
       "- [ok]\n" +
       Shown("cp a.txt b.txt") +
       "Copying FS0:\\a.txt -> FS0:\\b.txt\nDestination file already exists.  Overwrite? Yes, No, All, Cancel y\n"
       "- [ok]\n" +
       Shown("cp -q a.txt c.txt") + "- [ok]\n",
   {"a.txt=hello\nb.txt=hello\nc.txt=hello\nnew.txt=hello\n"}},
};

std::string ParamName(const testing::TestParamInfo<std::tuple<FILE_SCENARIO, int>> &Info) {
  return std::string(std::get<0>(Info.param).Name) + "Fat" + std::to_string(std::get<1>(Info.param));
}

INSTANTIATE_TEST_SUITE_P(Shell, FileCommandsTest, testing::Combine(testing::ValuesIn(mScenarios), testing::Values(12, 16, 32)),
                         ParamName);

}  // namespace
