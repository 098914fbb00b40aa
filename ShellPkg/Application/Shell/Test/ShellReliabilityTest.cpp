// Hostile input through the real Shell: lines and scripts that recurse, text beyond the
// string routines' limit, and a full variable store.  Each ends with a message and a status,
// never with an assertion, an exception or a hang.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "HostTool.h"
#include "ShellRun.h"

namespace {

struct HOSTILE_RUN {
  const char *Name;
  std::vector<std::pair<std::string, std::string>> Files;  // on fs0: beside the start file t.nsh
  std::string Script;                                      // t.nsh, run with -exit
  int ExitCode;
  std::string Transcript;
  std::vector<std::string> RunnerOptions = {};
};

std::string Repeat(const std::string &Text, size_t Count) {
  std::string Result;
  for (size_t Index = 0; Index < Count; Index++) {
    Result += Text;
  }
  return Result;
}

const std::string kSeven = Repeat("x", 7000);

const std::string kNested = "Script Error Status: Out of Resources (line number 1)\n";

const HOSTILE_RUN mRuns[] = {
  // The alias's own pipe stage is not expanded again: pp there is no command.
  {"AliasNamingItselfInAPipe",
   {},
   "@echo -off\r\nalias pp \"echo x | pp\"\r\npp\r\necho %lasterror%\r\n",
   0,
   "'pp' is not recognized as an internal or external command, operable program, or script file.\n0xE\n"},
  // Another alias in a stage is still expanded.
  {"AliasInAStage", {}, "@echo -off\r\nalias say echo\r\necho x | say y\r\n", 0, "y\n"},
  // A script that runs itself ends at the nesting bound, the innermost with the message; each
  // caller goes on with its next line.
  {"ScriptRunningItself", {}, "@echo -off\r\nt.nsh\r\n", 0, kNested},
  {"ScriptsRunningEachOther",
   {{"u.nsh", "t.nsh\r\n"}},
   "@echo -off\r\nu.nsh\r\n",
   0,
   kNested},
  {"ScriptRunningItselfFromALoop",
   {},
   "@echo -off\r\nfor %a in 1\r\n  t.nsh\r\nendfor\r\n",
   0,
   kNested},
  // Text beyond the string routines' limit is refused before it reaches them; text below it
  // runs.  A script line over 7999 characters is refused where it stands (a cut command could
  // name another target), however long it is.
  {"ExpansionBeyondTheStringLimit",
   {},
   "@echo -off\r\nset q " + kSeven + "\r\necho " + Repeat("%q%", 150) + "\r\necho never\r\n",
   4,
   "Script Error Status: Bad Buffer Size (line number 3)\n"},
  // 504,000 characters reach echo, which prints what its 16000-byte print buffer holds.
  {"ExpansionBelowTheStringLimit",
   {},
   "@echo -off\r\nset q " + kSeven + "\r\necho " + Repeat("%q%", 72) + "\r\necho after\r\n",
   0,
   Repeat("x", 7999) + "after\n"},
  {"LineOf7999Characters", {}, "@echo -off\r\necho " + Repeat("y", 7994) + "\r\n", 0, Repeat("y", 7994) + "\n"},
  {"LineOf8000Characters",
   {},
   "@echo -off\r\necho " + Repeat("y", 7995) + "\r\necho never\r\n",
   4,
   "Script Error Status: Bad Buffer Size (line number 2)\n"},
  // A full store refuses only what it would have to keep: the Shell starts, a volatile
  // variable is set, a non-volatile one refused with the command's message.
  {"FullVariableStore",
   {},
   "@echo -off\r\nset -v v 1\r\necho %v%\r\nset n 2\r\n",
   0,
   "1\nset: Unable to set n\n",
   {"--vars-full"}},
  {"LineOfAMebibyte",
   {},
   "@echo -off\r\necho " + Repeat("y", 1 << 20) + "\r\necho never\r\n",
   4,
   "Script Error Status: Bad Buffer Size (line number 2)\n"},
};

class ShellReliabilityTest : public testing::TestWithParam<HOSTILE_RUN> {
 protected:
  SCRATCH_FOLDER Scratch{"ShellReliability"};
};

TEST_P(ShellReliabilityTest, EndsWithAStatus) {
  const HOSTILE_RUN &Run = GetParam();
  std::filesystem::create_directories(Scratch.Path("volume"));
  for (const auto &[Name, Text] : Run.Files) {
    std::ofstream(Scratch.Path("volume/" + Name), std::ios::binary) << Text;
  }
  SHELL_RUN More;
  More.RunnerOptions = Run.RunnerOptions;
  const SHELL_RESULT Result = RunShellScript(Scratch, Run.Script, "", "t.nsh", More);
  EXPECT_EQ(Result.ExitCode, Run.ExitCode) << Result.Errors;
  EXPECT_EQ(Result.Transcript, Run.Transcript) << Result.Serial;
  EXPECT_EQ(Result.Serial.find("ASSERT"), std::string::npos) << Result.Serial;
}

INSTANTIATE_TEST_SUITE_P(Shell, ShellReliabilityTest, testing::ValuesIn(mRuns),
                         [](const testing::TestParamInfo<HOSTILE_RUN> &Info) { return std::string(Info.param.Name); });

}  // namespace

namespace {

// Damaged FAT16 volumes, made by mkfs.fat and mtools and then changed byte by byte as a
// failing stick or a careless tool would leave them.
class DAMAGED_VOLUME {
 public:
  explicit DAMAGED_VOLUME(const std::string &Image) : Image(Image) {}

  bool Make(const std::vector<std::string> &Commands) {
    if (!MakeFatImage(Image, 16, 16384)) {
      return false;
    }
    for (const std::string &Command : Commands) {
      if (RunTool(Command + " -i " + Image + " >/dev/null 2>&1") != 0 && Command.rfind("mmd", 0) == 0) {
        return false;
      }
    }
    return Load();
  }

  // The directory entry Name (8.3, "SUB        ") in the directory at Cluster (0: the root).
  size_t EntryOffset(uint16_t Cluster, const char *Name) const {
    const size_t Start = Cluster == 0 ? RootOffset() : ClusterOffset(Cluster);
    const size_t Length = Cluster == 0 ? Word(17) * 32 : ClusterBytes();
    for (size_t At = Start; At + 32 <= Start + Length; At += 32) {
      if (Bytes.compare(At, 11, Name) == 0) {
        return At;
      }
    }
    return 0;
  }
  uint16_t FirstCluster(size_t Entry) const { return Word(Entry + 26); }
  void SetFirstCluster(size_t Entry, uint16_t Cluster) {
    Bytes[Entry + 26] = char(Cluster & 0xFF);
    Bytes[Entry + 27] = char(Cluster >> 8);
  }
  // Clusters the volume has: a first cluster at or past this lies beyond its end.
  uint16_t ClusterLimit() const {
    const size_t Sectors = Word(19) != 0 ? Word(19) : Long(32);
    return uint16_t((Sectors * Word(11) - DataOffset()) / ClusterBytes() + 2);
  }
  bool Save() const {
    std::ofstream Out(Image, std::ios::binary | std::ios::trunc);
    Out << Bytes;
    return bool(Out);
  }

 private:
  bool Load() {
    std::ifstream In(Image, std::ios::binary);
    Bytes.assign(std::istreambuf_iterator<char>(In), {});
    return Bytes.size() > 512;
  }
  size_t Word(size_t At) const { return uint8_t(Bytes[At]) | uint8_t(Bytes[At + 1]) << 8; }
  size_t Long(size_t At) const { return Word(At) | Word(At + 2) << 16; }
  size_t ClusterBytes() const { return Word(11) * uint8_t(Bytes[13]); }
  size_t RootOffset() const { return (Word(14) + uint8_t(Bytes[16]) * Word(22)) * Word(11); }
  size_t DataOffset() const { return RootOffset() + Word(17) * 32; }
  size_t ClusterOffset(uint16_t Cluster) const { return DataOffset() + (Cluster - 2) * ClusterBytes(); }

  std::string Image;
  std::string Bytes;
};

class DamagedVolumeTest : public testing::Test {
 protected:
  void SetUp() override {
    if (RunTool("which mkfs.fat mmd mcopy >/dev/null") != 0) {
      GTEST_SKIP() << "mkfs.fat and mtools are needed";
    }
  }

  // d1 holds a.txt and sub, whose first cluster is d1's own: d1\sub is d1 again, for ever.
  void MakeLoop() {
    std::ofstream(Scratch.Path("a.txt"), std::ios::binary) << "a\r\n";
    ASSERT_TRUE(Volume.Make({"mmd ::d1", "mmd ::d1/sub", "mcopy " + Scratch.Path("a.txt") + " ::d1/a.txt"}));
    const size_t D1 = Volume.EntryOffset(0, "D1         ");
    ASSERT_NE(D1, 0u);
    const size_t Sub = Volume.EntryOffset(Volume.FirstCluster(D1), "SUB        ");
    ASSERT_NE(Sub, 0u);
    Volume.SetFirstCluster(Sub, Volume.FirstCluster(D1));
    ASSERT_TRUE(Volume.Save());
  }

  SHELL_RESULT Run(const std::string &Script) {
    SHELL_RUN Shell;
    Shell.Arguments = "Shell.efi -nostartup -noversion -nomap -exit fs0:\\t.nsh";
    std::ofstream(Scratch.Path("t.nsh"), std::ios::binary) << Script;
    RunTool("mcopy -o -i " + Image + " " + Scratch.Path("t.nsh") + " ::t.nsh");
    Shell.Disks = {Image};
    Shell.DamagedDisks = true;
    return RunShell(Scratch, Shell);
  }

  SCRATCH_FOLDER Scratch{"DamagedVolume"};
  const std::string Image = Scratch.Path("disk.img");
  DAMAGED_VOLUME Volume{Image};
};

// Every walk of a tree that holds itself stops at the depth bound with a message and a
// status, instead of going round for ever.
TEST_F(DamagedVolumeTest, WalksOfATreeThatHoldsItselfEnd) {
  const struct {
    const char *Command;
    const char *Name;  // as the message names the command
  } Walks[] = {{"ls -r d1", "ls"}, {"mkdir copy\r\ncp -r d1 copy", "cp"}, {"touch -r d1", "touch"}, {"rm -q d1", "rm"}};
  for (const auto &Walk : Walks) {
    ASSERT_NO_FATAL_FAILURE(MakeLoop());
    const SHELL_RESULT Result = Run(std::string("@echo -off\r\nfs0:\r\n") + Walk.Command + "\r\necho %lasterror%\r\n");
    EXPECT_EQ(Result.ExitCode, 0) << Walk.Command << "\n" << Result.Errors;
    const std::string Message = std::string(Walk.Name) + ": 'FS0:\\d1" + Repeat("\\sub", 64);
    EXPECT_NE(Result.Transcript.find(Message), std::string::npos) << Walk.Command << "\n" << Result.Transcript.substr(0, 3000);
    EXPECT_NE(Result.Transcript.find("' lies more than 64 directories deep: the walk stops there.\n"), std::string::npos)
      << Walk.Command;
    EXPECT_EQ(Result.Serial.find("ASSERT"), std::string::npos) << Result.Serial;
  }
}

// A file whose first cluster lies past the end of the volume cannot be read: type says so,
// leaves nothing behind (the run checks the pool) and the next line runs.
TEST_F(DamagedVolumeTest, AFileBeyondTheVolumeIsReportedAndFreed) {
  std::ofstream(Scratch.Path("bad.txt"), std::ios::binary) << "bad\r\n";
  ASSERT_TRUE(Volume.Make({"mcopy " + Scratch.Path("bad.txt") + " ::BAD.TXT"}));
  const size_t Bad = Volume.EntryOffset(0, "BAD     TXT");
  ASSERT_NE(Bad, 0u);
  Volume.SetFirstCluster(Bad, uint16_t(Volume.ClusterLimit() + 10));
  ASSERT_TRUE(Volume.Save());
  const SHELL_RESULT Result = Run("@echo -off\r\ntype fs0:\\BAD.TXT\r\necho next\r\n");
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  EXPECT_NE(Result.Transcript.find("next\n"), std::string::npos) << Result.Transcript;
  EXPECT_NE(Result.Transcript.find("type: "), std::string::npos) << Result.Transcript;
}

}  // namespace

namespace {

// Ctrl-C while rm -q or cp -r works through a large tree: the walk stops between entries with
// SHELL_ABORTED (0x15), part of the tree still there, and cp claims no "[ok]".  The key comes
// 20 ms into the command on the real clock; the tree takes far longer than that.
TEST(ShellBreakTest, CtrlCStopsRmAndCpOfALargeTree) {
  for (const char *Command : {"rm -q d", "cp -r d copy"}) {
    SCRATCH_FOLDER Scratch("ShellBreak");
    std::filesystem::create_directories(Scratch.Path("volume/d/e"));
    std::filesystem::create_directories(Scratch.Path("volume/copy"));
    for (int Index = 0; Index < 1000; Index++) {
      std::ofstream(Scratch.Path("volume/d/f" + std::to_string(Index) + ".txt")) << "x\r\n";
      std::ofstream(Scratch.Path("volume/d/e/g" + std::to_string(Index) + ".txt")) << "y\r\n";
    }
    SHELL_RUN Run;
    Run.Disks = {Scratch.Path("volume")};
    Run.RunnerOptions = {"--clock", "real"};
    Run.Keys = std::string("fs0:{ENTER}") + Command + "{ENTER}{WAIT 20ms}{CTRL-C}echo %lasterror%{ENTER}exit{ENTER}";
    const SHELL_RESULT Result = RunShell(Scratch, Run);
    EXPECT_EQ(Result.ExitCode, 0) << Command << "\n" << Result.Errors;
    EXPECT_NE(Result.Transcript.find("FS0:\\> echo %lasterror%\n0x15\n"), std::string::npos) << Command << "\n"
                                                                                           << Result.Transcript;
    EXPECT_EQ(Result.Transcript.find("[ok]"), std::string::npos) << Command << "\n" << Result.Transcript;
    EXPECT_TRUE(std::filesystem::exists(Scratch.Path("volume/d/e"))) << Command;
  }
}

}  // namespace
