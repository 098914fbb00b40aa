// The level-3 commands through the real Shell: the runner boots the platform headless, runs a
// script as the Shell's start file, and the console transcript is compared whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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
