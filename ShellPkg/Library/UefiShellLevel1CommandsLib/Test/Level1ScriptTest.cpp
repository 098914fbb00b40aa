// The script-control commands as a script meets them: each fixture is run by the real Shell
// as its start file, and the console transcript and the runner's exit status are compared.
// With echo on every line that runs is shown after the prompt, so the transcript is the path
// the script took.  "exit %lasterror%" hands lasterror out as the exit status (the runner
// shows a warning code n as 64 + n and an error code as n).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include <Uefi.h>

#include "Platform/TestSupport/ShellRun.h"

extern "C" const CHAR8 gEfiCallerBaseName[] = "UefiShellLevel1CommandsLibTest";

namespace {

struct SCRIPT_CASE {
  const char *Name;
  std::string Script;
  std::string Arguments;   // after the script's name
  int ExitCode;            // the runner's exit status
  std::string Transcript;  // the console output, "\r\n" read as "\n"
  std::string Inner = "";     // fs0:\\inner.nsh, for the script to call
  std::string Typed = "";     // when set, typed at the prompt instead of running Script
};

std::ostream &operator<<(std::ostream &Out, const SCRIPT_CASE &Case) { return Out << Case.Name; }

std::string WithoutCarriageReturns(const std::string &Text) {
  std::string Result;
  for (char Character : Text) {
    if (Character != '\r') {
      Result += Character;
    }
  }
  return Result;
}

class Level1ScriptTest : public testing::TestWithParam<SCRIPT_CASE> {
 protected:
  SCRATCH_FOLDER Scratch{"Level1Script"};
};

TEST_P(Level1ScriptTest, Runs) {
  const SCRIPT_CASE &Case = GetParam();
  std::filesystem::create_directories(Scratch.Path("volume"));
  std::ofstream(Scratch.Path("volume/inner.nsh"), std::ios::binary) << Case.Inner;
  SHELL_RUN Typed;
  Typed.Keys = Case.Typed;
  const SHELL_RESULT Result =
    Case.Typed.empty() ? RunShellScript(Scratch, Case.Script, Case.Arguments) : RunShell(Scratch, Typed);
  EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Result.Errors << Result.Serial;
  EXPECT_EQ(WithoutCarriageReturns(Result.Transcript), Case.Transcript) << Result.Serial;
}

const SCRIPT_CASE mCases[] = {
  // exit ends the shell with its code, from a script or typed; /b at the prompt ends it too.
  {"ExitCode", "exit 5\r\nnever\r\n", "", 69, "Shell> exit 5\n"},
  {"ExitHexCode", "exit 0x10\r\n", "", 80, "Shell> exit 0x10\n"},
  {"ExitWithoutCode", "exit\r\nnever\r\n", "", 0, "Shell> exit\n"},
  {"ExitTyped", "", "", 68, "Shell> exit 4\n", "", "exit 4{ENTER}"},
  {"ExitSlashBTyped", "", "", 66, "Shell> exit /b 2\n", "", "exit /b 2{ENTER}"},
  {"ExitBadCodeAsksNothing", "exit xyz\r\nexit %lasterror%\r\n", "", 66,
   "Shell> exit xyz\nexit: Invalid argument - 'xyz'\nShell> exit %lasterror%\n"},
  {"ExitUnknownFlag", "exit -x 3\r\nexit %lasterror%\r\n", "", 66,
   "Shell> exit -x 3\nexit: Unknown flag - '-x'\nShell> exit %lasterror%\n"},
  // exit /b ends only the script it runs in, with lasterror set; a full exit ends them all.
  {"ExitSlashBFromNestedScript", "fs0:\\inner.nsh\r\nexit %lasterror%\r\n", "", 71,
   "Shell> fs0:\\inner.nsh\nShell> exit /b 7\nShell> exit %lasterror%\n", "exit /b 7\r\nnever\r\n"},
  {"ExitFromNestedScriptEndsAll", "fs0:\\inner.nsh\r\nnever\r\n", "", 70,
   "Shell> fs0:\\inner.nsh\nShell> exit 6\n", "exit 6\r\nnever\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Level1, Level1ScriptTest, testing::ValuesIn(mCases),
                         [](const testing::TestParamInfo<SCRIPT_CASE> &Info) { return Info.param.Name; });

}  // namespace
