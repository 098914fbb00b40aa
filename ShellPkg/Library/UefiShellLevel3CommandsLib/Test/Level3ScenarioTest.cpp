// The level-3 commands through the real Shell: the runner boots the platform headless, runs a
// script as the Shell's start file, and the console transcript is compared whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "Platform/TestSupport/HostTool.h"
#include "ShellRun.h"

namespace {

std::string Slurp(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

// UCS-2 text as the bytes a file holds.
std::string Ucs2(const std::u16string &Text) {
  std::string Bytes;
  for (char16_t Unit : Text) {
    Bytes += static_cast<char>(Unit & 0xFF);
    Bytes += static_cast<char>(Unit >> 8);
  }
  return Bytes;
}

// A folder volume (fs0:) with files put on it, and scripts run over it.
class Level3VolumeTest : public testing::Test {
 protected:
  void Put(const std::string &Name, const std::string &Bytes) {
    std::filesystem::create_directories(std::filesystem::path(Scratch.Path("volume/" + Name)).parent_path());
    std::ofstream(Scratch.Path("volume/" + Name), std::ios::binary) << Bytes;
  }
  // The file the script wrote, as the bytes it holds.
  std::string Got(const std::string &Name) { return Slurp(Scratch.Path("volume/" + Name)); }
  SHELL_RESULT Run(const std::string &Script) { return RunShellScript(Scratch, "@echo -off\r\nfs0:\r\n" + Script); }

  SCRATCH_FOLDER Scratch{"Level3Volume"};
};

struct SCRIPT_CASE {
  const char *Name;
  std::string Script;
  std::string Transcript;
};

class Level3ScriptTest : public testing::TestWithParam<SCRIPT_CASE> {
 protected:
  SCRATCH_FOLDER Scratch{"Level3Script"};
};

TEST_P(Level3ScriptTest, Transcript) {
  const SHELL_RESULT Result = RunShellScript(Scratch, GetParam().Script);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  EXPECT_EQ(Result.Transcript, GetParam().Transcript) << Result.Serial;
}

const SCRIPT_CASE mEchoCases[] = {
  // Echo is on when the shell starts: each script line is shown before it runs.
  {"EchoStartsOn", "echo\r\n", "Shell> echo\nEcho is on.\n"},
  {"EchoOffThenTell", "echo -off\r\necho\r\n", "Shell> echo -off\nEcho is off.\n"},
  // An @ line runs with echo off; only @echo -on and @echo -off change it for good.
  {"OnWinsOverOff", "@echo -off\r\necho -on -off\r\necho\r\n@echo\r\n", "Shell> echo\nEcho is on.\nEcho is off.\n"},
  // Arguments are joined by one blank; quotes keep their blanks, a caret takes the next
  // character as it is, and a number is no flag.
  {"Messages", "@echo -off\r\necho a   b\r\necho \"x  y\" z\r\necho a^|b ^\"q^\"\r\necho -5 10\r\n",
   "a b\nx  y z\na|b \"q\"\n-5 10\n"},
  // echo leaves lasterror as the command before it set it, even when it fails.
  {"UnknownFlagKeepsLastError", "@echo -off\r\nhelp nosuch\r\necho -x\r\necho %lasterror%\r\n",
   "No help could be found for command 'nosuch'.\necho: Unknown flag - '-x'\n0xE\n"},
};

INSTANTIATE_TEST_SUITE_P(Echo, Level3ScriptTest, testing::ValuesIn(mEchoCases),
                         [](const testing::TestParamInfo<SCRIPT_CASE> &Info) { return std::string(Info.param.Name); });

const std::string kVersion =
  "UEFI Interactive Shell v2.2\n"
  "Vorna\n"
  "UEFI v2.100 (Emulated Platform, 0x00010000)\n";

const SCRIPT_CASE mGeneralCases[] = {
  {"Ver", "@echo -off\r\nver\r\nver -terse\r\nver -s\r\nver -s -t\r\nver -_pa\r\nver x\r\n",
   kVersion + "UEFI Interactive Shell v2.2\n2.2\nver: Flags conflict with - '-t or -terse' and '-s'\n" + kVersion +
     "64\nver: Too many arguments\n"},
  // The colours as -sfo reports them (attribute, foreground, background) after each change;
  // the background is one digit up to 7, the foreground up to 15 in at most two characters.
  {"ClsColours",
   "@echo -off\r\ncls -sfo\r\ncls 1\r\ncls -sfo\r\ncls 0 0f\r\ncls -sfo\r\ncls 2 9\r\ncls -sfo\r\n"
   "cls 8\r\ncls 10\r\ncls 1 16\r\ncls 1 2 3\r\ncls -sfo x\r\necho %lasterror%\r\n",
   "ShellCommand,\"cls\"\nConOutAttribInfo,\"7\",\"7\",\"0\"\n"
   "ShellCommand,\"cls\"\nConOutAttribInfo,\"23\",\"7\",\"1\"\n"
   "ShellCommand,\"cls\"\nConOutAttribInfo,\"15\",\"15\",\"0\"\n"
   "ShellCommand,\"cls\"\nConOutAttribInfo,\"41\",\"9\",\"2\"\n"
   "cls: Invalid argument - '8'\ncls: Invalid argument - '10'\ncls: Invalid argument - '16'\n"
   "cls: Too many arguments\ncls: Too many arguments\n0x2\n"},
  {"AliasShowSetDelete",
   "@echo -off\r\nalias dir\r\nalias -v va ls\r\nalias va\r\nalias sd \"reset -s\"\r\nalias sd\r\n"
   "alias -d sd\r\nalias sd\r\nalias -d dir\r\nalias -d nosuch\r\nalias -d\r\nalias -d x y\r\n"
   "alias -v x\r\nalias a b c\r\necho %lasterror%\r\n",
   "         dir:ls\n*         va:ls\n          sd:reset -s\nalias: Invalid argument - 'sd'\n"
   "alias: Access denied.\nalias: 'nosuch' does not exist.\nalias: Too few arguments\nalias: Too many arguments\n"
   "alias: Too few arguments\nalias: Too many arguments\n0x2\n"},
};

INSTANTIATE_TEST_SUITE_P(General, Level3ScriptTest, testing::ValuesIn(mGeneralCases),
                         [](const testing::TestParamInfo<SCRIPT_CASE> &Info) { return std::string(Info.param.Name); });

// The alias list has every alias, a built-in one without a star; a volatile alias is gone
// after a reboot, a non-volatile one stays and runs.
TEST(Level3AliasTest, ListAndVolatileAcrossAReboot) {
  SCRATCH_FOLDER Scratch("Level3Alias");
  SHELL_RESULT Result = RunShellScript(Scratch, "@echo -off\r\nalias -v va ls\r\nalias nv \"echo hi\"\r\nalias\r\n");
  const std::string Listing = "\n" + Result.Transcript;
  for (const char *Line : {"\n         dir:ls\n", "\n         cat:type\n", "\n*         va:ls\n", "\n          nv:echo hi\n"}) {
    EXPECT_NE(Listing.find(Line), std::string::npos) << Line << " in " << Result.Transcript;
  }
  Result = RunShellScript(Scratch, "@echo -off\r\nalias va\r\nalias nv\r\nnv\r\nalias -d nv\r\n");
  EXPECT_EQ(Result.Transcript, "alias: Invalid argument - 'va'\n          nv:echo hi\nhi\n") << Result.Serial;
  Result = RunShellScript(Scratch, "@echo -off\r\nalias nv\r\n");
  EXPECT_EQ(Result.Transcript, "alias: Invalid argument - 'nv'\n") << Result.Serial;
}

// cls clears what the screen showed.
TEST(Level3ClsTest, ClearsTheScreen) {
  SCRATCH_FOLDER Scratch("Level3Cls");
  const SHELL_RESULT Result = RunShellScript(Scratch, "@echo -off\r\necho before\r\ncls 1\r\necho after\r\n");
  EXPECT_EQ(Result.Transcript, "before\nafter\n");
  EXPECT_EQ(Result.Screen.find("before"), std::string::npos) << Result.Screen;
  EXPECT_NE(Result.Screen.find("after"), std::string::npos) << Result.Screen;
}

// getmtc prints the next count each time: two in a row differ by one in their low half.
TEST(Level3GetMtcTest, CountsUp) {
  SCRATCH_FOLDER Scratch("Level3GetMtc");
  const SHELL_RESULT Result = RunShellScript(Scratch, "@echo -off\r\ngetmtc\r\ngetmtc\r\ngetmtc 1\r\n");
  ASSERT_EQ(Result.Transcript.size(), 17 * 2 + std::string("getmtc: Too many arguments\n").size()) << Result.Transcript;
  EXPECT_EQ(Result.Transcript.substr(34), "getmtc: Too many arguments\n");
  const uint64_t First = std::stoull(Result.Transcript.substr(0, 16), nullptr, 16);
  const uint64_t Second = std::stoull(Result.Transcript.substr(17, 16), nullptr, 16);
  EXPECT_EQ(static_cast<uint32_t>(Second - First), 1u) << Result.Transcript;
}

// pause answered by keys: q ends the script (lasterror stays for the caller), another key
// lets it go on; -q asks without the prompt.
TEST(Level3PauseTest, AnsweredByKeys) {
  SCRATCH_FOLDER Scratch("Level3Pause");
  std::filesystem::create_directories(Scratch.Path("volume"));
  std::ofstream(Scratch.Path("volume/p.nsh"), std::ios::binary)
    << "@echo -off\r\npause\r\necho one\r\npause -q\r\necho two\r\npause\r\necho three\r\n";
  SHELL_RUN Run;
  Run.Arguments = "Shell.efi -nostartup -noversion -nomap -exit fs0:\\p.nsh";
  Run.Disks = {Scratch.Path("volume")};
  Run.Keys = "x Q";
  const SHELL_RESULT Result = RunShell(Scratch, Run);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  EXPECT_EQ(Result.Transcript,
            "Enter 'q' to quit, any other key to continue:\nx\none\n \ntwo\n"
            "Enter 'q' to quit, any other key to continue:\nQ\n")
    << Result.Serial;

  SHELL_RUN Prompt;
  Prompt.Keys = "pause{ENTER}";
  const SHELL_RESULT AtPrompt = RunShell(Scratch, Prompt);
  EXPECT_EQ(AtPrompt.Transcript, "Shell> pause\nThe command 'pause' is not allowed outside of a script\nShell> ");
}

}  // namespace

namespace {

// type's output redirected into a file (UCS-2 with its mark, as the shell writes it), for
// every kind of text, against the exact characters expected.
TEST_F(Level3VolumeTest, TypePrintsEachKindOfText) {
  const std::string Long(4095, 'x');
  struct {
    const char *Line;
    std::string File;  // on the volume as in.bin
    std::u16string Printed;
  } Cases[] = {
    {"type in.bin", "A\nB", u"A\r\nB\r\n"},
    {"type in.bin", "A\r\nB\r", u"A\r\nB\r\r\n"},
    {"type in.bin", "", u"\r\n"},
    // Controls, DEL and bytes above 0x7E show as '.' in 8-bit text.
    {"type in.bin", std::string("\x00\x09\x7F\x80\xFF~ ", 7), u".....~ \r\n"},
    // The mark makes it UCS-2 and is not printed; C1 controls (0x9B is CSI) show as '.',
    // other characters above 0x7E as themselves.
    {"type in.bin", Ucs2(u"\xFEFF" u"hi\n\x9B\x85\x7F\xE9\x20AC\x01"), u"hi\r\n...\xE9\x20AC" u".\r\n"},
    {"type -a in.bin", Ucs2(u"\xFEFF" u"hi"), u"..h.i.\r\n"},
    // -u pairs the bytes of an 8-bit file; an odd last byte is dropped.
    {"type -u in.bin", "A\nB", u"\x0A41" u"\r\n"},
    {"cat -u in.bin", Ucs2(u"\xFEFF" u"ab"), u"ab\r\n"},
    // A carriage return that ends one read and the line feed that opens the next are one
    // line end, and a file of 4096 bytes ends after its second read.
    {"type in.bin", Long + "\r\ny", std::u16string(Long.begin(), Long.end()) + u"\r\ny\r\n"},
    {"type in.bin", Long + "\n", std::u16string(Long.begin(), Long.end()) + u"\r\n\r\n"},
  };
  for (const auto &Case : Cases) {
    Put("in.bin", Case.File);
    const SHELL_RESULT Result = Run(std::string(Case.Line) + " > out.txt\r\n");
    EXPECT_EQ(Result.Transcript, "") << Case.Line << Result.Serial;
    EXPECT_EQ(Got("out.txt"), Ucs2(u"\xFEFF" + Case.Printed)) << Case.Line << " of " << Case.File.substr(0, 20);
  }
}

// Every argument and every entry of a pattern is handled, a failed one reported; the result is
// the last failure.  An argument that cannot be opened ends the command.
TEST_F(Level3VolumeTest, TypeMessagesAndResults) {
  Put("a.txt", "aaa");
  Put("b.txt/x", "");
  Put("c.txt", "ccc");
  const SHELL_RESULT Result = Run(
    "type *.txt\r\necho %lasterror%\r\n"
    "type b.txt c.txt\r\necho %lasterror%\r\n"
    "type nofile a.txt\r\necho %lasterror%\r\n"
    "type -a -u a.txt\r\ntype\r\ntype -x a.txt\r\necho %lasterror%\r\n");
  EXPECT_EQ(Result.Transcript,
            "aaa\ntype: 'b.txt' is a directory\nccc\n0xE\n"
            "type: 'b.txt' is a directory\nccc\n0xE\n"
            "type: Cannot open file - 'nofile'\n0xE\n"
            "type: Invalid argument - '-a & -u'\ntype: Too few arguments\ntype: Unknown flag - '-x'\n0x2\n")
    << Result.Serial;
}

// type on the left of a pipe: the right side reads what it printed from the pipe's memory
// file, here an application that copies its standard input to its standard output.
TEST_F(Level3VolumeTest, TypeIntoAPipe) {
  std::filesystem::create_directories(Scratch.Path("volume"));
  std::filesystem::copy_file(std::string(TEST_MODULES) + "/TestShellApp.so", Scratch.Path("volume/app.efi"));
  Put("a.txt", "one\ntwo");
  Put("u.txt", Ucs2(u"\xFEFF" u"three\r\n"));
  const SHELL_RESULT Result = Run("type a.txt u.txt | app.efi copy > out.txt\r\ntype a.txt |a app.efi copy\r\n");
  EXPECT_EQ(Got("out.txt"), Ucs2(u"\xFEFF" u"one\r\ntwo\r\nthree\r\n\r\n")) << Result.Serial;
}

}  // namespace

namespace {

// A FAT volume made by mkfs.fat and filled by mtools, files dated 2001-02-03 04:05, scripts
// run on it as fs0:, and its entries' modification times read back by mdir; fsck.fat finds
// the volume clean after every run.
class Level3FatTest : public testing::Test {
 protected:
  void SetUp() override {
    if (RunTool("which mkfs.fat fsck.fat mcopy mmd mdir mattrib >/dev/null") != 0 || !MakeFatImage(Image, 12, 1024)) {
      GTEST_SKIP() << "mkfs.fat, fsck.fat and mtools are needed";
    }
  }
  void Put(const std::string &Name, const std::string &Bytes = "x") {
    const std::string Host = Scratch.Path("file");
    std::ofstream(Host, std::ios::binary) << Bytes;
    ASSERT_EQ(RunTool("touch -d '2001-02-03 04:05' " + Host + " && mcopy -m -o -i " + Image + " " + Host + " '::/" +
                      Name + "'"),
              0);
  }
  void Directory(const std::string &Name) { ASSERT_EQ(RunTool("mmd -i " + Image + " '::/" + Name + "'"), 0); }
  // "YYYY-MM-DD HH:MM" of an entry, as mdir shows it.
  std::string Modified(const std::string &Path) {
    const size_t Slash = Path.rfind('/');
    const std::string Folder = Slash == std::string::npos ? "" : Path.substr(0, Slash);
    const std::string Name = Path.substr(Slash + 1);
    std::string Listing;
    RunTool("mdir -a -i " + Image + " '::/" + Folder + "'", &Listing);
    std::istringstream Lines(Listing);
    for (std::string Line; std::getline(Lines, Line);) {
      // "NAME     EXT      SIZE YYYY-MM-DD  HH:MM  long name"
      if (Line.size() < 40 || Line[27] != '-') {
        continue;
      }
      std::string Short = Line.substr(0, 8);
      Short.erase(Short.find_last_not_of(' ') + 1);
      std::string Extension = Line.substr(9, 3);
      Extension.erase(Extension.find_last_not_of(' ') + 1);
      std::string Shown = Short + (Extension.empty() ? "" : "." + Extension);
      for (char &C : Shown) {
        C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
      }
      if (Shown == Name) {
        std::string Time = Line.substr(35, 5);
        std::replace(Time.begin(), Time.begin() + 2, ' ', '0');
        return Line.substr(23, 10) + " " + Time;
      }
    }
    return "<none>";
  }
  SHELL_RESULT Run(const std::string &Script) {
    Put("t.nsh", "@echo -off\r\nfs0:\r\n" + Script);
    SHELL_RUN Shell;
    Shell.Arguments = "Shell.efi -nostartup -noversion -nomap -exit fs0:\\t.nsh";
    Shell.Disks = {Image};
    const SHELL_RESULT Result = RunShell(Scratch, Shell);
    std::string Check;
    EXPECT_EQ(RunTool("fsck.fat -n " + Image, &Check), 0) << Check;
    return Result;
  }

  SCRATCH_FOLDER Scratch{"Level3Fat"};
  const std::string Image = Scratch.Path("fat.img");
};

constexpr const char *kOld = "2001-02-03 04:05";
// The headless runner's virtual clock starts at 2024-01-01 00:00:00.
constexpr const char *kNow = "2024-01-01 00:00";

// touch sets the time of what it names.  A read-only file, which the volume will not open
// for writing, named alone or among the matches of a pattern, is reported once by its full
// name and left as it is; the other names are touched and the status is kept.  An argument
// that names nothing ends the command (0xE) before the next one.
TEST_F(Level3FatTest, TouchSetsTimesAndRefusesReadOnlyFiles) {
  Directory("p");
  for (const char *Name : {"a.txt", "b.txt", "c.txt", "ro.txt", "p/x.txt", "p/ro.txt", "p/y.txt"}) {
    Put(Name);
  }
  ASSERT_EQ(RunTool("mattrib -i " + Image + " +r ::/ro.txt ::/p/ro.txt"), 0);
  const SHELL_RESULT Result = Run(
    "touch a.txt\r\necho %lasterror%\r\n"
    "touch p\\*.txt\r\necho %lasterror%\r\n"
    "touch ro.txt b.txt\r\necho %lasterror%\r\n"
    "touch nosuch c.txt\r\necho %lasterror%\r\n"
    "touch\r\n");
  EXPECT_EQ(Result.Transcript,
            "0x0\n"
            "touch: Cannot open file - 'FS0:\\p\\ro.txt'\n0x0\n"
            "touch: Cannot open file - 'FS0:\\ro.txt'\n0x0\n"
            "touch: Invalid argument - 'nosuch'\n0xE\n"
            "touch: Too few arguments\n")
    << Result.Serial;
  for (const char *Name : {"a.txt", "p/x.txt", "p/y.txt", "b.txt"}) {
    EXPECT_EQ(Modified(Name), kNow) << Name;
  }
  for (const char *Name : {"c.txt", "ro.txt", "p/ro.txt"}) {
    EXPECT_EQ(Modified(Name), kOld) << Name;
  }
}

// touch -r walks the whole tree, "." and ".." passed over, and goes on past a read-only
// entry, which it reports by its full name as a refusal, not a failure of the command.
// Without -r only the directory itself is touched.
TEST_F(Level3FatTest, TouchRecursesThroughTrees) {
  Directory("d");
  Directory("d/sub");
  Directory("e");
  for (const char *Name : {"d/x.txt", "d/ro.txt", "d/sub/y.txt", "e/z.txt", "top.txt"}) {
    Put(Name);
  }
  ASSERT_EQ(RunTool("mattrib -i " + Image + " +r ::/d/ro.txt"), 0);
  const SHELL_RESULT Result = Run("touch -r d\r\necho %lasterror%\r\ntouch e\r\necho %lasterror%\r\n");
  EXPECT_EQ(Result.Transcript, "touch: Cannot open file - 'FS0:\\d\\ro.txt'\n0x0\n0x0\n") << Result.Serial;
  for (const char *Name : {"d", "d/x.txt", "d/sub", "d/sub/y.txt", "e"}) {
    EXPECT_EQ(Modified(Name), kNow) << Name;
  }
  for (const char *Name : {"d/ro.txt", "e/z.txt", "top.txt"}) {
    EXPECT_EQ(Modified(Name), kOld) << Name;
  }
}

}  // namespace
