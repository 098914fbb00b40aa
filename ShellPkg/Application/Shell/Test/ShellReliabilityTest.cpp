// Hostile input through the real Shell: lines and scripts that recurse, text beyond the
// string routines' limit, and a full variable store.  Each ends with a message and a status,
// never with an assertion, an exception or a hang.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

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
