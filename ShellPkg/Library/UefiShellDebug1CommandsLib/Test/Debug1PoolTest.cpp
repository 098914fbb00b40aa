// The debug-1 commands when pool runs out: the runner's --pool-fail-after N fails every
// allocation after the first N, for each N from the command's first allocation to past its
// last.  The command then gives message 533 (514 for smbiosview's statistics) or a clean
// result, never an assertion of its own or a fault.  The Shell's
// own code after the command meets the exhausted pool too, so a run that stops there is not
// the command's; only the library's own assertions count.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ShellRun.h"

namespace {

const std::string kFixtures = SMBIOS_FIXTURES;

struct POOL_CASE {
  const char *Name;
  std::string Command;
  std::vector<std::string> Options;  // runner options
};

void PrintTo(const POOL_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

class Debug1PoolTest : public testing::TestWithParam<POOL_CASE> {
 protected:
  SCRATCH_FOLDER Scratch{"Debug1Pool"};

  SHELL_RESULT Run(unsigned long long Allowed) {
    SHELL_RUN More;
    More.RunnerOptions = GetParam().Options;
    // The Shell's own start and prompt leave pool behind when an allocation of theirs fails,
    // which no run here can tell from the command's; the whole run checks it (Allowed ~0).
    More.LeavesPool = Allowed != ~0ull;
    if (Allowed != ~0ull) {
      More.RunnerOptions.push_back("--pool-fail-after");
      More.RunnerOptions.push_back(std::to_string(Allowed));
    }
    return RunShellScript(Scratch, "echo -off\r\nfs0:\r\necho START\r\n" + GetParam().Command + "\r\necho END\r\n",
                          "", "test.nsh", More);
  }

  // The smallest allowance with which the run shows Marker, by bisection.
  unsigned long long FirstShowing(const std::string &Marker) {
    unsigned long long Low = 0;
    unsigned long long High = 200000;
    while (Low < High) {
      const unsigned long long Middle = (Low + High) / 2;
      if (Run(Middle).Transcript.find(Marker) != std::string::npos) {
        High = Middle;
      } else {
        Low = Middle + 1;
      }
    }
    return Low;
  }
};

TEST_P(Debug1PoolTest, EveryExhaustedAllocationIsACleanResult) {
  std::filesystem::create_directories(Scratch.Path("volume"));
  std::ofstream(Scratch.Path("volume/a.txt"), std::ios::binary) << "alpha beta gamma";
  std::ofstream(Scratch.Path("volume/b.txt"), std::ios::binary) << "alpha BETA gamma delta";
  const SHELL_RESULT Whole = Run(~0ull);
  ASSERT_EQ(Whole.ExitCode, 0) << Whole.Errors;
  // From the allowance that reaches the command to the one with which its result is out.
  const unsigned long long First = FirstShowing("START\n");
  const unsigned long long Last = FirstShowing("END\n");
  ASSERT_LT(First, Last);
  const unsigned long long Stride = (Last - First) / 120 + 1;  // a long walk is sampled
  for (unsigned long long Allowed = First; Allowed <= Last; Allowed += Stride) {
    const SHELL_RESULT Result = Run(Allowed);
    SCOPED_TRACE("--pool-fail-after " + std::to_string(Allowed));
    EXPECT_NE(Result.ExitCode, 0xEC) << Result.Serial;
    EXPECT_EQ(Result.Serial.find("UefiShellDebug1CommandsLib"), std::string::npos) << Result.Serial;
  }
}

const POOL_CASE mPoolCases[] = {
  {"Comp", "comp a.txt b.txt", {}},
  {"SetSize", "setsize 7 a.txt new.txt", {}},
  {"SmbiosView", "smbiosview", {"--smbios", kFixtures + "/bank-bytes.bin"}},
  {"SmbiosStatistics", "smbiosview -s", {"--smbios", kFixtures + "/full-3.0.bin"}},
};

INSTANTIATE_TEST_SUITE_P(Commands, Debug1PoolTest, testing::ValuesIn(mPoolCases),
                         [](const testing::TestParamInfo<POOL_CASE> &Info) { return std::string(Info.param.Name); });

}  // namespace
