// reset through the real Shell: each kind of reset reaches the runner's exit status (100 + the
// reset type) with its reason text, the argument errors leave the script running, and -fwui
// sets OsIndications only on firmware that supports booting to its user interface.
#include <gtest/gtest.h>

#include <string>

#include "Platform/Core/SystemTable.h"
#include "Platform/TestSupport/HostTool.h"
#include "ShellRun.h"

namespace {

struct RESET_CASE {
  const char *Line;
  int ExitCode;            // 0: no reset, the script ran to its end
  const char *Report;      // what the runner says of the reset (empty: none)
  const char *Transcript;  // after the line as the script runner shows it
};

// lasterror is shown after the line; a reset never gets there.
const RESET_CASE mResetCases[] = {
    {"reset", 100, "Runner: cold reset, status EFI_SUCCESS (0x0)\n", ""},
    // The reason is only a description when its terminator came with it.
    {"reset -w \"disk replaced\"", 101, "Runner: warm reset, status EFI_SUCCESS (0x0): disk replaced\n", ""},
    {"reset -c why", 100, "Runner: cold reset, status EFI_SUCCESS (0x0): why\n", ""},
    {"reset -s bye", 102, "Runner: shutdown reset, status EFI_SUCCESS (0x0): bye\n", "Reset with bye (8 bytes)"},
    {"reset -s", 102, "Runner: shutdown reset, status EFI_SUCCESS (0x0)\n", "Reset with  (0 bytes)"},
    {"reset -w -s", 0, "", "reset: Too many arguments.\nShell> set lasterror\nlasterror = 0x2\n"},
    {"reset -s -c", 0, "", "reset: Too many arguments.\nShell> set lasterror\nlasterror = 0x2\n"},
    {"reset extra", 0, "", "reset: Too many arguments.\nShell> set lasterror\nlasterror = 0x2\n"},
    {"reset -x", 0, "", "reset: Unknown flag - '-x'\nShell> set lasterror\nlasterror = 0x2\n"},
    // This firmware does not tell what it supports: refused without a reset (SHELL_UNSUPPORTED).
    {"reset -fwui", 0, "",
     "reset: The firmware cannot boot to its user interface.\nShell> set lasterror\nlasterror = 0x3\n"},
};

TEST(ResetTest, EachKindReachesTheRunnerAndErrorsDoNot) {
  for (const RESET_CASE &Case : mResetCases) {
    SCRATCH_FOLDER Scratch("ResetTest");
    const SHELL_RESULT Result = RunShellScript(Scratch, std::string(Case.Line) + "\r\nset lasterror\r\n");
    EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Case.Line;
    EXPECT_EQ(Result.Errors, Case.Report) << Case.Line;
    EXPECT_EQ(Result.Transcript, "Shell> " + std::string(Case.Line) + "\n" + Case.Transcript) << Case.Line;
  }
}

// A script typed at the prompt, from a FAT image, holds its file open when it resets or waits
// for a key that never comes: the run still ends with the reset's status or with 111.
TEST(ResetTest, InsideARunningScriptOnAnImage) {
  SCRATCH_FOLDER Scratch("ResetScript");
  const std::string Image = Scratch.Path("fs0.img");
  if (RunTool("which mcopy >/dev/null") != 0 || !MakeFatImage(Image, 12, 1024)) {
    GTEST_SKIP() << "mkfs.fat and mtools are needed";
  }
  ASSERT_EQ(RunTool("printf 'reset -w\\r\\n' | mcopy -i " + Image + " - ::/r.nsh && printf 'pause\\r\\n' | mcopy -i " +
                    Image + " - ::/p.nsh"),
            0);
  const struct {
    const char *Script;
    int ExitCode;
    const char *Report;
  } Cases[] = {
    {"r.nsh", 101, "Runner: warm reset, status EFI_SUCCESS (0x0)\n"},
    {"p.nsh", 111, "Runner: stopped: WaitForEvent can never return: no timer is armed and no input can arrive\n"},
  };
  for (const auto &Case : Cases) {
    SHELL_RUN Run;
    Run.Disks = {Image};
    Run.Keys = std::string("fs0:{ENTER}") + Case.Script + "{ENTER}";
    const SHELL_RESULT Result = RunShell(Scratch, Run);
    EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Case.Script;
    EXPECT_EQ(Result.Errors, Case.Report) << Case.Script;
  }
}

constexpr UINT64 kBootToFirmwareUi = 1;

class ResetFirmwareUiTest : public testing::Test {
 protected:
  // Runs Function with the runtime services over the runs' variable store.
  template <typename FUNCTION>
  void WithStore(FUNCTION Function) {
    PLATFORM_CONFIG Config;
    Config.VariableStorePath = ShellVariableStore(Scratch);
    PlatformInit(Config);
    Function(PlatformSystemTable()->RuntimeServices);
    PlatformShutdown();
  }
  void Plant(EFI_RUNTIME_SERVICES *Rt, const char16_t *Name, UINT64 Value) {
    ASSERT_EQ(Rt->SetVariable(const_cast<char16_t *>(Name), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid),
                              EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                              sizeof(Value), &Value),
              EFI_SUCCESS);
  }
  // OsIndications after the run; the status of reading it.
  EFI_STATUS ReadIndications(UINT64 *Value, UINT32 *Attributes) {
    EFI_STATUS Status = EFI_DEVICE_ERROR;
    WithStore([&](EFI_RUNTIME_SERVICES *Rt) {
      UINTN Size = sizeof(*Value);
      Status = Rt->GetVariable(const_cast<char16_t *>(u"OsIndications"),
                               const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), Attributes, &Size, Value);
    });
    return Status;
  }

  SCRATCH_FOLDER Scratch{"ResetTest"};
};

TEST_F(ResetFirmwareUiTest, SupportedSetsTheBitAndKeepsTheOthers) {
  WithStore([&](EFI_RUNTIME_SERVICES *Rt) {
    Plant(Rt, u"OsIndicationsSupported", kBootToFirmwareUi | 0x4);
    Plant(Rt, u"OsIndications", 0x4);
  });
  const SHELL_RESULT Result = RunShellScript(Scratch, "reset -fwui -w\r\n");
  EXPECT_EQ(Result.ExitCode, 101) << Result.Errors;
  UINT64 Value = 0;
  UINT32 Attributes = 0;
  ASSERT_EQ(ReadIndications(&Value, &Attributes), EFI_SUCCESS);
  EXPECT_EQ(Value, kBootToFirmwareUi | 0x4);
  EXPECT_EQ(Attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS);
}

TEST_F(ResetFirmwareUiTest, SupportedWithoutIndicationsWritesTheBitAlone) {
  WithStore([&](EFI_RUNTIME_SERVICES *Rt) { Plant(Rt, u"OsIndicationsSupported", kBootToFirmwareUi); });
  EXPECT_EQ(RunShellScript(Scratch, "reset -fwui\r\n").ExitCode, 100);
  UINT64 Value = 0;
  ASSERT_EQ(ReadIndications(&Value, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Value, kBootToFirmwareUi);
}

// Not supported: the user is told, and the cold reset still follows with nothing written.
TEST_F(ResetFirmwareUiTest, UnsupportedSaysSoAndResetsPlainly) {
  WithStore([&](EFI_RUNTIME_SERVICES *Rt) { Plant(Rt, u"OsIndicationsSupported", 0x4); });
  const SHELL_RESULT Result = RunShellScript(Scratch, "reset -fwui\r\n");
  EXPECT_EQ(Result.ExitCode, 100);
  EXPECT_EQ(Result.Transcript, "Shell> reset -fwui\nreset: The firmware cannot boot to its user interface.\n");
  UINT64 Value = 0;
  EXPECT_EQ(ReadIndications(&Value, nullptr), EFI_NOT_FOUND);
}

}  // namespace
