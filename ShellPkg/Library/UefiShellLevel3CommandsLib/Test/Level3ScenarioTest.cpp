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
// run on it as fs0:, and its entries' modification times read back by mdir.
class Level3FatTest : public testing::Test {
 protected:
  void SetUp() override {
    if (RunTool("which mkfs.fat mcopy mmd mdir mattrib >/dev/null") != 0 || !MakeFatImage(Image, 12, 1024)) {
      GTEST_SKIP() << "mkfs.fat and mtools are needed";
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
    return RunShell(Scratch, Shell);
  }

  SCRATCH_FOLDER Scratch{"Level3Fat"};
  const std::string Image = Scratch.Path("fat.img");
};

constexpr const char *kOld = "2001-02-03 04:05";
// The headless runner's virtual clock starts at 2024-01-01 00:00:00.
constexpr const char *kNow = "2024-01-01 00:00";

// touch sets the time of what it names.  A read-only file cannot be opened for writing: one
// named alone ends the command as an argument that names nothing does, before the next
// argument; one among the matches of a pattern is reported and the others are touched.
// Either way the command fails (0xE).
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
            "touch: Cannot open file - 'ro.txt'\n0xE\n"
            "touch: Invalid argument - 'ro.txt'\n0xE\n"
            "touch: Invalid argument - 'nosuch'\n0xE\n"
            "touch: Too few arguments\n")
    << Result.Serial;
  for (const char *Name : {"a.txt", "p/x.txt", "p/y.txt"}) {
    EXPECT_EQ(Modified(Name), kNow) << Name;
  }
  for (const char *Name : {"b.txt", "c.txt", "ro.txt", "p/ro.txt"}) {
    EXPECT_EQ(Modified(Name), kOld) << Name;
  }
}

// touch -r walks the whole tree, "." and ".." passed over, and goes on past a read-only
// entry, which it reports by its full name; the command then fails with SHELL_ACCESS_DENIED
// (0xF).  Without -r only the directory itself is touched.
TEST_F(Level3FatTest, TouchRecursesThroughTrees) {
  Directory("d");
  Directory("d/sub");
  Directory("e");
  for (const char *Name : {"d/x.txt", "d/ro.txt", "d/sub/y.txt", "e/z.txt", "top.txt"}) {
    Put(Name);
  }
  ASSERT_EQ(RunTool("mattrib -i " + Image + " +r ::/d/ro.txt"), 0);
  const SHELL_RESULT Result = Run("touch -r d\r\necho %lasterror%\r\ntouch e\r\necho %lasterror%\r\n");
  EXPECT_EQ(Result.Transcript, "touch: Cannot open file - 'FS0:\\d\\ro.txt'\n0xF\n0x0\n") << Result.Serial;
  for (const char *Name : {"d", "d/x.txt", "d/sub", "d/sub/y.txt", "e"}) {
    EXPECT_EQ(Modified(Name), kNow) << Name;
  }
  for (const char *Name : {"d/ro.txt", "e/z.txt", "top.txt"}) {
    EXPECT_EQ(Modified(Name), kOld) << Name;
  }
}

}  // namespace
