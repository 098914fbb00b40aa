// set through the real Shell: listing, showing, creating, changing and deleting variables, the
// argument errors, and non-volatile values kept across a reboot of the runner.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "ShellRun.h"

namespace {

// A script's transcript: each line as the script runner shows it, then its output.
std::string Shown(const std::string &Line, const std::string &Output = "") { return "Shell> " + Line + "\n" + Output; }

std::string Script(std::initializer_list<const char *> Lines) {
  std::string Text;
  for (const char *Line : Lines) {
    Text += std::string(Line) + "\r\n";
  }
  return Text;
}

TEST(SetTest, ShowsCreatesChangesAndDeletes) {
  SCRATCH_FOLDER Scratch("SetTest");
  const SHELL_RESULT Result = RunShellScript(Scratch, Script({
                                                          "set foo bar",
                                                          "set foo",
                                                          "set longername x y",
                                                          "set foo baz",
                                                          "set foo",
                                                          "set -d foo",
                                                          "set foo",
                                                      }));
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  EXPECT_EQ(Result.Transcript, Shown("set foo bar") + Shown("set foo", "     foo = bar\n") +
                                   Shown("set longername x y", "set: Too many arguments.\n") + Shown("set foo baz") +
                                   Shown("set foo", "     foo = baz\n") + Shown("set -d foo") +
                                   Shown("set foo", "set: Environment Variable 'foo' not defined.\n"));
}

TEST(SetTest, ListsEveryVariableWithItsNamePaddedToEightColumns) {
  SCRATCH_FOLDER Scratch("SetTest");
  const SHELL_RESULT Result = RunShellScript(Scratch, Script({"set averyverylongname 1", "set ab 2", "set"}));
  EXPECT_NE(Result.Transcript.find("\naveryverylongname = 1\n"), std::string::npos) << Result.Transcript;
  EXPECT_NE(Result.Transcript.find("\n      ab = 2\n"), std::string::npos) << Result.Transcript;
  EXPECT_NE(Result.Transcript.find("\n    path = "), std::string::npos) << Result.Transcript;
  EXPECT_NE(Result.Transcript.find("\nuefishellversion = 2.2\n"), std::string::npos) << Result.Transcript;
}

// set leaves lasterror alone, so its statuses never reach a script: only the messages show,
// and lasterror, which only a command that sets it defines, is still undefined after them all.
TEST(SetTest, ArgumentErrorsAndRefusalsAreReported) {
  const std::pair<const char *, const char *> Cases[] = {
      {"set cwd x", "set: Unable to set cwd\n"},  // the shell's own variable
      {"set -d", "set: Missing argument for flag - '-d'\n"},
      {"set -d foo bar", "set: Too many arguments.\n"},
      {"set -d nothere", "set: Environment Variable 'nothere' could not be deleted.\n"},
      {"set -q", "set: Unknown flag - '-q'\n"},
      {"set nothere", "set: Environment Variable 'nothere' not defined.\n"},
  };
  std::string Lines;
  std::string Expected;
  for (const auto &[Line, Message] : Cases) {
    Lines += std::string(Line) + "\r\n";
    Expected += Shown(Line, Message);
  }
  SCRATCH_FOLDER Scratch("SetTest");
  EXPECT_EQ(RunShellScript(Scratch, Lines + "set lasterror\r\n").Transcript,
            Expected + Shown("set lasterror", "set: Environment Variable 'lasterror' not defined.\n"));
}

// Two runs share one scratch folder's variable store: the second is the machine after a reboot.
TEST(SetTest, NonVolatileValuesOutliveARebootVolatileOnesDoNot) {
  SCRATCH_FOLDER Scratch("SetTest");
  const SHELL_RESULT First =
      RunShellScript(Scratch, Script({"set kept 1", "set -v lost 2", "set -v changed 3", "set changed 4"}));
  ASSERT_EQ(First.ExitCode, 0) << First.Errors;
  const SHELL_RESULT Second = RunShellScript(Scratch, Script({"set kept", "set lost", "set changed", "set -d kept"}));
  EXPECT_EQ(Second.Transcript, Shown("set kept", "    kept = 1\n") +
                                   Shown("set lost", "set: Environment Variable 'lost' not defined.\n") +
                                   Shown("set changed", " changed = 4\n") + Shown("set -d kept"));
  const SHELL_RESULT Third = RunShellScript(Scratch, Script({"set kept"}));
  EXPECT_EQ(Third.Transcript, Shown("set kept", "set: Environment Variable 'kept' not defined.\n"));
}

}  // namespace
