// A run of ".." in every kind of path the Shell takes, through the real image on a FAT volume:
// from fs0:\x\y\z, "..\.." is fs0:\x and "..\..\.." the root, and a ".." above the root stays
// there.  Each row runs its lines from fs0:\x\y\z; the volume's files are read back with
// mtools and fsck.fat finds it clean.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "Platform/TestSupport/HostTool.h"
#include "ShellRun.h"

namespace {

struct PARENT_PATH_CASE {
  const char *Name;
  std::string Lines;       // run from fs0:\x\y\z with echo off
  std::string Transcript;  // what they show, listing dates as "@"
  // Files of the volume afterwards (mtools names) and their contents; "-" for none.
  std::vector<std::pair<std::string, std::string>> Files;
};

void PrintTo(const PARENT_PATH_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

class ParentPathTest : public testing::TestWithParam<PARENT_PATH_CASE> {
 protected:
  void SetUp() override {
    if (RunTool("which mkfs.fat fsck.fat mmd mcopy mtype >/dev/null") != 0 || !MakeFatImage(Image, 12, 2048)) {
      GTEST_SKIP() << "mkfs.fat, fsck.fat and mtools are needed";
    }
    const std::string Commands[] = {
         "mmd -i $I ::/x ::/x/y ::/x/y/z", "printf top | mcopy -i $I - ::/top.txt",
          "printf mid | mcopy -i $I - ::/x/mid.txt", "printf 'echo script %%1\\r\\n' | mcopy -i $I - ::/s.nsh",
          "mcopy -i $I " + std::string(TEST_SHELL_APP) + " ::/app.efi"};
    for (const std::string &Command : Commands) {
      ASSERT_EQ(RunTool(std::regex_replace(Command, std::regex("\\$I"), Image)), 0) << Command;
    }
  }
  // The file's bytes, "-" when there is none.
  std::string Contents(const std::string &Name) {
    std::string Bytes;
    return RunTool("mtype -i " + Image + " '" + Name + "' 2>/dev/null", &Bytes) == 0 ? Bytes : "-";
  }

  SCRATCH_FOLDER Scratch{"ParentPath"};
  const std::string Image = Scratch.Path("fs0.img");
};

TEST_P(ParentPathTest, ClimbsFromTheCurrentDirectory) {
  const PARENT_PATH_CASE &Case = GetParam();
  std::string Script = "@echo -off\r\nfs0:\r\ncd x\\y\\z\r\n";
  for (char C : Case.Lines) {
    Script += C == '\n' ? std::string("\r\n") : std::string(1, C);
  }
  std::ofstream(Scratch.Path("t.nsh"), std::ios::binary) << Script;
  ASSERT_EQ(RunTool("mcopy -i " + Image + " " + Scratch.Path("t.nsh") + " ::/t.nsh"), 0);
  SHELL_RUN Run;
  Run.Arguments = "Shell.efi -nostartup -noversion -nomap -exit fs0:\\t.nsh";
  Run.Disks = {Image};
  const SHELL_RESULT Result = RunShell(Scratch, Run);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  EXPECT_EQ(std::regex_replace(Result.Transcript, std::regex("\\d\\d/\\d\\d/\\d{4}  \\d\\d:\\d\\d"), "@"),
            Case.Transcript)
    << Result.Serial;
  for (const auto &[Name, Bytes] : Case.Files) {
    EXPECT_EQ(Contents(Name), Bytes) << Name;
  }
  std::string Check;
  EXPECT_EQ(RunTool("fsck.fat -n " + Image, &Check), 0) << Check;
}

const PARENT_PATH_CASE mParentPathCases[] = {
  {"Cd", "cd ..\\..\ncd\ncd y\\z\ncd ..\\..\\..\ncd\ncd x\\y\\z\ncd ..\\..\\..\\..\ncd\ncd x\\y\\z\ncd fs0:..\\..\ncd\n",
   "FS0:\\x\nFS0:\nFS0:\nFS0:\\x\n", {}},
  {"Type", "type ..\\..\\mid.txt\ntype ..\\..\\..\\top.txt\ntype ..\\..\\..\\..\\top.txt\n", "mid\ntop\ntop\n", {}},
  {"Ls", "ls ..\\..\\mid.txt\nls ..\\..\\..\\top.txt\n",
   "Directory of: FS0:\\x\\\n@                   3  mid.txt\n          1 File(s)           3 bytes\n"
   "          0 Dir(s)\n"
   "Directory of: FS0:\\\n@                   3  top.txt\n          1 File(s)           3 bytes\n"
   "          0 Dir(s)\n",
   {}},
  {"CpToANameAndIntoADirectory", "cp ..\\..\\..\\top.txt ..\\..\\copied.txt\ncp ..\\..\\mid.txt ..\\..\\..\n",
   "- [ok]\n- [ok]\n", {{"::/x/copied.txt", "top"}, {"::/mid.txt", "mid"}, {"::/x/y/copied.txt", "-"}}},
  {"Mv", "mv ..\\..\\mid.txt ..\\..\\..\\moved.txt\n", "Moving FS0:\\x\\mid.txt -> FS0:\\moved.txt\n- [ok]\n",
   {{"::/moved.txt", "mid"}, {"::/x/mid.txt", "-"}}},
  {"MkdirAndRm", "mkdir ..\\..\\made ..\\..\\..\\gone\nrm ..\\..\\..\\gone\n",
   "Deleting 'FS0:\\gone'\nDelete successful.\n", {{"::/x/made", ""}, {"::/gone", "-"}}},
  {"AttribAndTouch", "attrib +r ..\\..\\mid.txt\nattrib ..\\..\\mid.txt\ntouch ..\\..\\mid.txt\nattrib -r ..\\..\\mid.txt\n"
   "touch ..\\..\\..\\top.txt\n",
   "Attrib:  A  R mid.txt\ntouch: Cannot open file - 'FS0:\\x\\mid.txt'\n", {}},
  {"RedirectionScriptAndImage", "echo hi > ..\\..\\out.txt\ntype ..\\..\\out.txt\n..\\..\\..\\s.nsh one\n"
   "..\\..\\..\\app.efi args\n",
   "hi\n\nscript one\n[0]=FS0:\\x\\y\\z\\..\\..\\..\\app.efi\n[1]=args\n", {}},
  // load finds the image and refuses it as no driver.
  {"Load", "load ..\\..\\..\\app.efi\n", "Image 'FS0:\\app.efi' is not a driver.\n", {}},
};

INSTANTIATE_TEST_SUITE_P(Shell, ParentPathTest, testing::ValuesIn(mParentPathCases),
                         [](const testing::TestParamInfo<PARENT_PATH_CASE> &Info) { return Info.param.Name; });

}  // namespace
