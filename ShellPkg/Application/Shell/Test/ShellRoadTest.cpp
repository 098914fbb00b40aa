// The Shell's main road as a user walks it: scripts and typed lines through the real image,
// headless, each row a start file or key script and what the console shows.  Every run must
// also give back all the pool it took (the runner names what an application left behind).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Platform/TestSupport/HostTool.h"
#include "ShellRun.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string NotRecognized(const std::string &Name) {
  return "'" + Name + "' is not recognized as an internal or external command, operable program, or script file.\n";
}

struct SCRIPT_CASE {
  const char *Name;
  std::string Script;     // fs0:\test.nsh, run with -exit; echo is off unless the script turns it on
  std::string Arguments;  // after the script's name
  int ExitCode;
  std::string Transcript;
};

class ShellRoadScriptTest : public testing::TestWithParam<SCRIPT_CASE> {};

TEST_P(ShellRoadScriptTest, Transcript) {
  const SCRIPT_CASE &Case = GetParam();
  SCRATCH_FOLDER Scratch("ShellRoad");
  const SHELL_RESULT Result = RunShellScript(Scratch, "@echo -off\r\n" + Case.Script, Case.Arguments);
  EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Result.Errors;
  EXPECT_EQ(Result.Transcript, Case.Transcript) << Result.Serial;
  EXPECT_THAT(Result.Errors, Not(HasSubstr("behind"))) << "pool left by the Shell";
}

const SCRIPT_CASE mScriptCases[] = {
  // %name% takes a variable's value once; ^ keeps a % as text; a value holding %b% is not
  // expanded again.
  {"VariablesExpandOnce", "set a hello\r\nset b ^%a^%\r\necho %a% world\r\necho ^%a^%\r\necho %b%\r\n", "", 0,
   "hello world\n%a%\n%a%\n"},
  // A user alias runs its command; dir and cat are built-in aliases of ls and type.
  {"AliasesRunTheirCommands", "alias say echo\r\nsay hi\r\necho one > fs0:\\f.txt\r\ncat fs0:\\f.txt\r\n", "", 0,
   "hi\none\n\n"},  // type ends with a line break of its own
  // > and >> write a file, >v a variable; quoted and escaped bars are no pipe.
  {"RedirectionAndPipes",
   "echo first > fs0:\\o.txt\r\necho second >> fs0:\\o.txt\r\ntype fs0:\\o.txt\r\necho \"a|b\"\r\necho x^|y\r\n"
   "echo kept >v v1\r\necho %v1%\r\n",
   "", 0, "first\nsecond\n\na|b\nx|y\nkept\n"},
  // %0 is the script, %1... its arguments; shift moves them down.
  {"PositionalArgumentsAndShift", "echo %0 %1 %2\r\nshift\r\necho %1 %2\r\n", "one two three", 0,
   "fs0:\\test.nsh one two\ntwo three\n"},
  // exit N ends the script and the Shell with N; the runner hands a warning code on as 64 + N.
  {"ExitWithAStatus", "echo before\r\nexit 3\r\necho after\r\n", "", 67, "before\n"},
  {"UnknownCommandGoesOn", "nosuch\r\necho next\r\n", "", 0, NotRecognized("nosuch") + "next\n"},
};

INSTANTIATE_TEST_SUITE_P(Shell, ShellRoadScriptTest, testing::ValuesIn(mScriptCases),
                         [](const testing::TestParamInfo<SCRIPT_CASE> &Info) { return std::string(Info.param.Name); });

// Keys arrive while a command or a script runs: Ctrl-C breaks the stall and ends the script
// after that line; Ctrl-S holds the output until a key, which is not typed at the prompt.
TEST(ShellRoadKeysTest, CtrlCBreaksALongCommandAndEndsTheScript) {
  SCRATCH_FOLDER Scratch("ShellRoad");
  std::filesystem::create_directories(Scratch.Path("volume"));
  std::ofstream(Scratch.Path("volume/long.nsh"), std::ios::binary)
    << "@echo -off\r\necho start\r\nstall 100000000\r\necho not reached\r\n";
  SHELL_RUN Run;
  Run.Arguments = "Shell.efi -nostartup -noversion -nomap";
  Run.Disks = {Scratch.Path("volume")};
  Run.Keys = "fs0:\\long.nsh{ENTER}{WAIT 300ms}{CTRL-C}{WAIT 100ms}exit{ENTER}";
  const SHELL_RESULT Result = RunShell(Scratch, Run);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  EXPECT_EQ(Result.Transcript,
            "Shell> fs0:\\long.nsh\nstart\nScript Error Status: Aborted (line number 3)\nShell> exit\n")
    << Result.Serial;
  EXPECT_THAT(Result.Errors, Not(HasSubstr("behind")));
}

TEST(ShellRoadKeysTest, CtrlSHoldsTheOutputAndItsReleaseKeyIsNotTyped) {
  SCRATCH_FOLDER Scratch("ShellRoad");
  std::filesystem::create_directories(Scratch.Path("volume"));
  std::ofstream(Scratch.Path("volume/count.nsh"), std::ios::binary)
    << "@echo -off\r\nfor %a run (1 3)\r\necho %a\r\nstall 100000\r\nendfor\r\n";
  SHELL_RUN Run;
  Run.Arguments = "Shell.efi -nostartup -noversion -nomap";
  Run.Disks = {Scratch.Path("volume")};
  Run.Keys = "fs0:\\count.nsh{ENTER}{WAIT 50ms}{CTRL-S}{WAIT 300ms}x{WAIT 500ms}exit{ENTER}";
  const SHELL_RESULT Result = RunShell(Scratch, Run);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  EXPECT_EQ(Result.Transcript, "Shell> fs0:\\count.nsh\n1\n2\n3\nShell> exit\n") << Result.Serial;
}

// A Shell started from the Shell, twice: each child runs with globals of its own, sees the
// parent's variables, ends with its exit code as lasterror, and the parent's protocols,
// aliases and variables are back when it returns.
TEST(ShellRoadNestedTest, AShellStartedTwiceFromTheShell) {
  SCRATCH_FOLDER Scratch("ShellRoad");
  std::filesystem::create_directories(Scratch.Path("volume"));
  std::filesystem::copy_file(SHELL_IMAGE, Scratch.Path("volume/Shell.efi"));
  std::ofstream(Scratch.Path("volume/inner.nsh"), std::ios::binary)
    << "@echo -off\r\necho inner sees %x%\r\nexit 5\r\n";
  const std::string Child = "fs0:\\Shell.efi -nostartup -noversion -nomap -exit fs0:\\inner.nsh\r\n";
  const SHELL_RESULT Result = RunShellScript(
    Scratch, "@echo -off\r\nset x parent\r\nalias pa echo\r\n" + Child + "echo back %x% %lasterror%\r\n" + Child +
               "pa alias kept\r\n");
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  EXPECT_EQ(Result.Transcript, "inner sees parent\nback parent 0x5\ninner sees parent\nalias kept\n")
    << Result.Serial;
  EXPECT_THAT(Result.Errors, Not(HasSubstr("behind")));
}

// help finds a built-in's page, a .man file beside a tool and the page an image carries in
// its HII package list, without starting the image.
TEST(ShellRoadHelpTest, BuiltInManFileAndImagePackage) {
  SCRATCH_FOLDER Scratch("ShellRoad");
  std::filesystem::create_directories(Scratch.Path("volume"));
  std::ofstream(Scratch.Path("volume/tool.man"), std::ios::binary)
    << ".TH tool 0 \"Does a thing.\"\r\n.SH NAME\r\ntool - does a thing.\r\n.SH SYNOPSIS\r\ntool [-x]\r\n";
  std::filesystem::copy_file(TEST_SHELL_APP, Scratch.Path("volume/TestShellApp.efi"));
  const SHELL_RESULT Result =
    RunShellScript(Scratch, "@echo -off\r\nhelp echo -section NAME\r\nhelp fs0:\\tool -section NAME\r\n"
                            "help fs0:\\TestShellApp.efi -section NAME\r\n");
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  EXPECT_THAT(Result.Transcript, HasSubstr("tool - does a thing."));
  EXPECT_THAT(Result.Transcript, HasSubstr("TestShellApp - answers the shell's tests."));
  EXPECT_THAT(Result.Transcript, HasSubstr("Controls script file command echoing")) << Result.Transcript;
  EXPECT_THAT(Result.Errors, Not(HasSubstr("behind")));
}

// The brief list of help holds one line per registered command: its name in 14 columns, "- "
// and its NAME text on one line of at most 63 characters, so that an 80-column screen shows
// it unbroken (cls and touch keep the longer texts they have always had).
TEST(ShellRoadHelpTest, EveryCommandsNameFitsOneLineOfTheList) {
  SCRATCH_FOLDER Scratch("ShellRoad");
  const SHELL_RESULT Result = RunShellScript(Scratch, "@echo -off\r\nhelp\r\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Errors;
  std::istringstream Lines(Result.Transcript);
  size_t Commands = 0;
  for (std::string Line; std::getline(Lines, Line) && !Line.empty(); Commands++) {
    ASSERT_GE(Line.size(), 16u) << Line;
    const std::string Name = Line.substr(0, Line.find(' '));
    EXPECT_EQ(Line.substr(14, 2), "- ") << Line;
    EXPECT_EQ(Line.find_first_not_of(' ', Name.size()), 14u) << Line;
    if (Name != "cls" && Name != "touch") {
      EXPECT_LE(Line.size() - 16, 63u) << Line;
    }
  }
  EXPECT_GE(Commands, 40u) << Result.Transcript;
  EXPECT_EQ(Result.Transcript.substr(Result.Transcript.find("\n\n") + 2, 11), "Help usage:") << Result.Transcript;
}

// ls lists what mtools wrote: the same names, sizes and dates as mdir -a of the image.
TEST(ShellRoadLsTest, LsAgreesWithMdir) {
  if (RunTool("which mkfs.fat mcopy mdir >/dev/null") != 0) {
    GTEST_SKIP() << "mkfs.fat and mtools are needed";
  }
  SCRATCH_FOLDER Scratch("ShellRoad");
  const std::string Image = Scratch.Path("disk.img");
  ASSERT_TRUE(MakeFatImage(Image, 16, 32768));
  std::ofstream(Scratch.Path("small.txt")) << "12345";
  std::ofstream(Scratch.Path("longer name.dat")) << std::string(70000, 'x');
  ASSERT_EQ(RunTool("touch -d '2021-03-04 05:06' " + Scratch.Path("small.txt") + " && mcopy -m -i " + Image + " " +
                    Scratch.Path("small.txt") + " '" + Scratch.Path("longer name.dat") + "' ::/ && mmd -i " + Image +
                    " ::/sub"),
            0);
  std::ofstream(Scratch.Path("test.nsh"), std::ios::binary) << "@echo -off\r\nls fs0:\\\r\n";
  ASSERT_EQ(RunTool("mcopy -i " + Image + " " + Scratch.Path("test.nsh") + " ::/"), 0);
  SHELL_RUN Run;
  Run.Arguments = "Shell.efi -nostartup -noversion -nomap -exit fs0:\\test.nsh";
  Run.Disks = {Image};
  const SHELL_RESULT Result = RunShell(Scratch, Run);
  ASSERT_EQ(Result.ExitCode, 0) << Result.Errors;
  std::string Mdir;
  ASSERT_EQ(RunTool("mdir -a -i " + Image + " ::/", &Mdir), 0);
  EXPECT_THAT(Mdir, HasSubstr("2021-03-04   5:06"));
  EXPECT_THAT(Result.Transcript, HasSubstr("03/04/2021  05:06                   5  small.txt"));
  EXPECT_THAT(Mdir, HasSubstr("70000"));
  EXPECT_THAT(Result.Transcript, HasSubstr("70,000  longer name.dat"));
  EXPECT_THAT(Result.Transcript, HasSubstr("<DIR>         2,048  sub"));
  EXPECT_THAT(Result.Transcript, HasSubstr("3 File(s)"));
}

}  // namespace
