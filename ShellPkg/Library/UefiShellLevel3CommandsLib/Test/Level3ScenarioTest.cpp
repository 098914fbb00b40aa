// The level-3 commands through the real Shell: the runner boots the platform headless, runs a
// script as the Shell's start file, and the console transcript is compared whole.
#include <gtest/gtest.h>

#include <string>

#include "ShellRun.h"

namespace {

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
