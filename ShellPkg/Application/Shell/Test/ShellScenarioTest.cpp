// The Shell image as a user meets it: the runner boots the platform headless, starts the
// Shell with its arguments (and a ShellOpt variable planted in the store), types the key
// script, and the transcript is compared whole.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <string>

#include <Guid/ShellVariableGuid.h>

#include "Platform/Core/SystemTable.h"
#include "ShellRun.h"

namespace {

std::string NotRecognized(const std::string &Name) {
  return "'" + Name + "' is not recognized as an internal or external command, operable program, or script file.\n";
}

const std::string kBanner =
  "UEFI Interactive Shell v2.2\n"
  "Vorna\n"
  "UEFI v2.100 (Emulated Platform, 0x00010000)\n";

// The start-up mapping table without -nomap: none without a volume, the folder volume's with one.
const std::string kNoMappings = "Mapping table\nmap: No mapping found.\n";
const std::string kFolderMapping =
  "Mapping table\n      FS0: Alias(s):F0:\n          VenHw(5C1F3B6A-8E21-4D0B-A73C-1E9462F04800)\n";

std::string Countdown(int From, int To) {
  std::string Text;
  for (int Seconds = From; Seconds >= To; Seconds--) {
    Text += "Press ESC in " + std::to_string(Seconds) + " seconds to skip startup.nsh or any other key to continue.";
  }
  return Text + "\n";
}

struct SCENARIO {
  const char *Name;
  std::u16string ShellOpt;  // stored non-volatile before the run; empty: none
  std::string Arguments;    // the Shell's load options, its own name first as a loader gives it
  std::string Keys;
  int ExitCode;
  std::string Transcript;
  std::string Startup = "";  // a volume (fs0:) holding startup.nsh with this text; empty: no volume
};

class ShellScenarioTest : public testing::TestWithParam<SCENARIO> {
 protected:
  // ShellOpt as the shell's own "set -v" would store it: without a terminator.
  void PlantShellOpt(const std::u16string &Value) {
    PLATFORM_CONFIG Config;
    Config.VariableStorePath = ShellVariableStore(Scratch);
    PlatformInit(Config);
    EFI_RUNTIME_SERVICES *Rt = PlatformSystemTable()->RuntimeServices;
    ASSERT_EQ(Rt->SetVariable(const_cast<CHAR16 *>(u"ShellOpt"), &SHELL_VARIABLE_VENDOR_GUID,
                              EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                              Value.size() * sizeof(CHAR16), const_cast<char16_t *>(Value.data())),
              EFI_SUCCESS);
    PlatformShutdown();
  }

  SCRATCH_FOLDER Scratch{"ShellScenario"};
};

TEST_P(ShellScenarioTest, Transcript) {
  const SCENARIO &Scenario = GetParam();
  if (!Scenario.ShellOpt.empty()) {
    PlantShellOpt(Scenario.ShellOpt);
  }
  SHELL_RUN Run;
  if (!Scenario.Startup.empty()) {
    std::filesystem::create_directory(Scratch.Path("volume"));
    std::ofstream(Scratch.Path("volume/startup.nsh"), std::ios::binary) << Scenario.Startup;
    Run.Disks = {Scratch.Path("volume")};
  }
  Run.Arguments = Scenario.Arguments;
  Run.Keys = Scenario.Keys;
  const SHELL_RESULT Result = RunShell(Scratch, Run);
  EXPECT_EQ(Result.ExitCode, Scenario.ExitCode) << Result.Errors;
  EXPECT_EQ(Result.Transcript, Scenario.Transcript) << Result.Serial;
}

const SCENARIO mScenarios[] = {
  {"BannerAndCountdown", u"", "Shell.efi -exit -delay 2", "", 0, kBanner + kNoMappings + Countdown(2, 1)},
  {"NoVersionNoStartup", u"", "Shell.efi -NoVersion -NOSTARTUP -exit", "", 0, kNoMappings},
  {"UnknownOptionEndsTheShell", u"", "Shell.efi -nomap -foo -exit", "", 2,
   "The argument '-foo' is incorrect.\n"},
  // A key ends the countdown; -delay takes ":n" and a hexadecimal number that is no decimal one.
  {"KeyEndsTheCountdown", u"", "Shell.efi -noversion -delay :1F -exit", "{ESC}", 0, kNoMappings + Countdown(31, 31)},
  {"DelayWithoutNumberIsTheStartFile", u"", "Shell.efi -noversion -exit -delay test.nsh 3", "", 0,
   kNoMappings + NotRecognized("test.nsh")},
  {"DelayLastKeepsFive", u"", "Shell.efi -noversion -exit -delay", "", 0, kNoMappings + Countdown(5, 1)},
  {"NoInterruptRunsStartupAtOnce", u"", "Shell.efi -noversion -nointerrupt -exit -delay 3", "", 0, kNoMappings + "\n"},
  // Without console input the countdown reads no key and no prompt follows.
  {"NoConsoleInNeverPrompts", u"", "Shell.efi -noversion -noconsolein -delay 1", "{ESC}", 0, kNoMappings + Countdown(1, 1)},
  // The prompt reads each line through the line editor and runs it; an empty line runs nothing.
  // The run ends (111) when the shell waits for a key that the script no longer has.
  {"PromptRunsEachLine", u"", "Shell.efi -nostartup -noversion", "hello{ENTER}{ENTER}", 111,
   kNoMappings + "Shell> hello\n" + NotRecognized("hello") + "Shell> \nShell> "},
  // startup.nsh on fs0: runs after the countdown, unless Esc skips it; as the start file with
  // -exit it runs and the shell ends.
  {"StartupScriptRuns", u"", "Shell.efi -noversion -delay 1", "", 111,
   kFolderMapping + Countdown(1, 1) + "Shell> hello\n" + NotRecognized("hello") + "Shell> ", "hello\r\n"},
  {"EscSkipsStartupScript", u"", "Shell.efi -noversion -delay 3", "{ESC}", 111, kFolderMapping + Countdown(3, 3) + "Shell> ",
   "hello\r\n"},
  {"StartFileWithExit", u"", "Shell.efi -noversion -exit fs0:\\startup.nsh", "", 0,
   kFolderMapping + "Shell> hello\n" + NotRecognized("hello"), "hello\r\n"},
  {"ShellOptAlone", u"-nostartup -noversion -exit", "", "", 0, kNoMappings},
  {"ShellOptWithLoadOptions", u"-noversion -nostartup", "Shell.efi -exit", "", 0, kNoMappings},
  // A stored option that cannot be split is shown and left out; the shell starts.
  {"ShellOptUnbalancedQuote", u"\"-nomap", "Shell.efi -noversion -nostartup -exit", "", 0,
   "The argument '\"-nomap' is incorrect.\n" + kNoMappings},
};

INSTANTIATE_TEST_SUITE_P(Shell, ShellScenarioTest, testing::ValuesIn(mScenarios),
                         [](const testing::TestParamInfo<SCENARIO> &Info) { return std::string(Info.param.Name); });

}  // namespace
