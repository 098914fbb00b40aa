// The runner as a person or a scenario test uses it: a headless run of an application, its
// exit status, resets, reboots with the variable store, and a fault.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/TestSupport/TmuxSession.h"
#include "Platform/TestSupport/ScratchFolder.h"

namespace {

using ::testing::HasSubstr;

struct RUN {
  int ExitCode;
  std::string Stderr;
  std::string Transcript;
};

class RunnerTest : public ::testing::Test {
 protected:
  static std::string Slurp(const std::string &Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
  }

  // Runs the runner headless with Options before --app, the test application and Arguments.
  RUN Run(const std::string &Options, const std::string &Arguments, const std::string &App = RUNNER_TEST_APP,
          const std::string &Environment = "") {
    const std::string Transcript = Directory + "/transcript.txt";
    const std::string Errors = Directory + "/stderr.txt";
    const std::string Command = Environment + " " + RUNNER + " --headless --transcript " + Transcript + " " +
                                Options + " --app " + App + " " + Arguments + " 2>" + Errors;
    const int Status = std::system(Command.c_str());
    return {WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, Slurp(Errors), Slurp(Transcript)};
  }

  SCRATCH_FOLDER Scratch{"RunnerTest"};
  const std::string &Directory = Scratch.Folder;
};

TEST_F(RunnerTest, TheDemoPrintsItsBannerAndEndsOnAKey) {
  const RUN Run = this->Run("--keys x --screen " + Directory + "/screen.txt", "hello \"big world\"", RUNNER_DEMO);
  EXPECT_EQ(Run.ExitCode, 0) << Run.Stderr;
  EXPECT_THAT(Run.Transcript, HasSubstr("Emulated platform demo\n"));
  EXPECT_THAT(Run.Transcript, HasSubstr("Arguments: hello \"big world\"\n"));
  EXPECT_THAT(Slurp(Directory + "/screen.txt"), HasSubstr("Goodbye."));
}

// A folder and an image are both volumes; an image named but missing is made as an empty FAT
// volume on the first run and kept for the next.
TEST_F(RunnerTest, DisksAreFoldersOrImagesAndAMissingImageIsMadeOnce) {
  const std::string Image = Directory + "/disk.img";
  const std::string Disks = "--disk " + Directory + " --disk " + Image;
  const RUN First = Run(Disks, "volumes");
  EXPECT_EQ(First.ExitCode, 0) << First.Stderr;
  EXPECT_EQ(First.Transcript, "volumes=2\n");
  ASSERT_TRUE(std::filesystem::exists(Image));
  const auto Made = std::filesystem::last_write_time(Image);
  EXPECT_EQ(Run(Disks, "volumes").Transcript, "volumes=2\n");
  EXPECT_EQ(std::filesystem::last_write_time(Image), Made);
}

// A disk's bus comes before its path; a CD image is never made, and a folder sits on no bus.
TEST_F(RunnerTest, DiskOptionsChooseTheBus) {
  const std::string Usb = "--disk usb:" + Directory + "/stick.img";
  const RUN Buses = Run(Usb + " --disk iscsi:" + Directory + "/lun.img --disk sata:" + Directory + "/d.img", "volumes");
  EXPECT_EQ(Buses.ExitCode, 0) << Buses.Stderr;
  EXPECT_EQ(Buses.Transcript, "volumes=3\n");
  const struct {
    std::string Disk;
    std::string Message;
  } Refused[] = {
    {"cdrom:" + Directory + "/none.iso", "none.iso: EFI_NOT_FOUND"},
    {"scsi:" + Directory + "/x.img", "x.img: no such bus (sata, usb, iscsi or cdrom)"},
    {"usb:" + Directory, "usb:" + Directory + ": a bus applies to disk images only"},
  };
  for (const auto &Case : Refused) {
    const RUN Failed = Run("--disk " + Case.Disk, "volumes");
    EXPECT_EQ(Failed.ExitCode, 125) << Case.Disk;
    EXPECT_THAT(Failed.Stderr, HasSubstr(Case.Message));
  }
  EXPECT_FALSE(std::filesystem::exists(Directory + "/none.iso"));
  EXPECT_FALSE(std::filesystem::exists(Directory + "/x.img"));
}

TEST_F(RunnerTest, TheSecurityPolicyRefusesTheImagesItNames) {
  const RUN Refused = Run("--deny-image RunnerTestApp", "status 0");
  EXPECT_NE(Refused.ExitCode, 0);
  EXPECT_THAT(Refused.Stderr, HasSubstr("EFI_SECURITY_VIOLATION"));
  EXPECT_EQ(Run("--deny-image Other", "status 0").ExitCode, 0);
}

TEST_F(RunnerTest, TheExitStatusReportsTheApplicationsStatus) {
  EXPECT_EQ(Run("", "status 0").ExitCode, 0);
  const RUN NotFound = Run("", "status 14");
  EXPECT_EQ(NotFound.ExitCode, 14);
  EXPECT_THAT(NotFound.Stderr, HasSubstr("returned EFI_NOT_FOUND (0x800000000000000e)"));
  EXPECT_EQ(Run("", "status 1000").ExitCode, 63);
}

TEST_F(RunnerTest, AResetEndsTheRunWithItsType) {
  const RUN Shutdown = Run("", "reset shutdown");
  EXPECT_EQ(Shutdown.ExitCode, 102);
  EXPECT_THAT(Shutdown.Stderr, HasSubstr("shutdown reset, status EFI_SUCCESS (0x0): requested"));
  EXPECT_EQ(Run("", "reset warm").ExitCode, 101);
  EXPECT_EQ(Run("", "reset cold").ExitCode, 100);
}

TEST_F(RunnerTest, RebootKeepsNonVolatileVariablesAcrossBootsAndRuns) {
  const std::string Vars = "--vars " + Directory + "/Variables.bin --reboot";
  const RUN First = Run(Vars, "count 3", RUNNER_TEST_APP);
  EXPECT_EQ(First.ExitCode, 0) << First.Stderr;
  EXPECT_EQ(First.Transcript, "count=1\ncount=2\ncount=3\n");  // every boot's text, in order
  EXPECT_THAT(First.Stderr, HasSubstr("cold reset"));
  const RUN Second = Run(Vars, "count 3", RUNNER_TEST_APP);
  EXPECT_EQ(Second.Transcript, "count=4\n");  // a new run starts the transcript anew
}

TEST_F(RunnerTest, KeysComeFromTheScriptAndAWaitWithNoneLeftEndsTheRun) {
  const RUN Typed = Run("--keys q", "key");
  EXPECT_EQ(Typed.ExitCode, 0);
  EXPECT_EQ(Typed.Transcript, "key=q\n");
  const RUN Late = Run("--keys '{WAIT 100000s}w'", "key");
  EXPECT_EQ(Late.ExitCode, 0) << Late.Stderr;
  EXPECT_EQ(Late.Transcript, "key=w\n");
  const RUN Starved = Run("", "key");
  EXPECT_EQ(Starved.ExitCode, 111);
  EXPECT_THAT(Starved.Stderr, HasSubstr("WaitForEvent can never return"));
}

TEST_F(RunnerTest, TheBootWatchdogResetsAnApplicationThatLeavesItRunning) {
  const RUN Watched = Run("", "hang");
  EXPECT_EQ(Watched.ExitCode, 110);
  EXPECT_THAT(Watched.Stderr, HasSubstr("watchdog timer expired"));
}

TEST_F(RunnerTest, AnUnmappedAccessEndsTheRunWithAnExceptionReport) {
  const std::string Log = Directory + "/serial.log";
  const RUN Fault = Run("--serial-log " + Log, "fault");
  EXPECT_EQ(Fault.ExitCode, 0xEC);
  EXPECT_THAT(Fault.Stderr, HasSubstr("Synchronous exception: access to unmapped memory"));
  EXPECT_THAT(Fault.Stderr, HasSubstr("0x00007efffffff000"));
  EXPECT_THAT(Slurp(Log), HasSubstr("Synchronous exception"));
}

// A driver that cannot be loaded (here a folder) is named and skipped; an application that
// cannot be loaded ends the run.
TEST_F(RunnerTest, ImagesThatCannotBeLoadedAreReported) {
  const RUN Skipped = Run("--driver " + Directory, "status 0");
  EXPECT_EQ(Skipped.ExitCode, 0) << Skipped.Stderr;
  EXPECT_THAT(Skipped.Stderr, HasSubstr("cannot load " + Directory + ": EFI_LOAD_ERROR"));
  const RUN Folder = Run("", "", Directory);
  EXPECT_EQ(Folder.ExitCode, 125);
  EXPECT_THAT(Folder.Stderr, HasSubstr("cannot load " + Directory + ": EFI_LOAD_ERROR"));
}

// The fault-injection options reach the application: a full store refuses its write, and
// pool runs out after the allocations allowed.
TEST_F(RunnerTest, FaultInjectionOptions) {
  const RUN Full = Run("--vars-full", "count 0");
  EXPECT_EQ(Full.ExitCode, 9) << Full.Stderr;  // EFI_OUT_OF_RESOURCES
  EXPECT_EQ(Run("", "count 0").ExitCode, 0);
  const std::string Disk = "--disk " + Directory + " ";
  EXPECT_EQ(Run(Disk + "--pool-fail-after 0", "volumes").ExitCode, 9);
  const RUN Allowed = Run(Disk + "--pool-fail-after 1", "volumes");
  EXPECT_EQ(Allowed.ExitCode, 0) << Allowed.Stderr;
  EXPECT_EQ(Allowed.Transcript, "volumes=1\n");
}

// On the terminal the run happens on the alternate screen; what the runner says meanwhile
// (an image it cannot load, the application's status) is shown once the screen is back.
TEST_F(RunnerTest, TerminalModeShowsItsMessagesAfterTheScreenIsRestored) {
  if (!TmuxSession::Available()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  TmuxSession Session("runner");
  const std::string Command = "ASAN_OPTIONS=detect_leaks=0 " + std::string(RUNNER) + " --driver " + Directory +
                              " --app " + RUNNER_TEST_APP + " status 14; echo exit=$?; sleep 60";
  ASSERT_EQ(Session.Start(Command, 200, 30), 0);
  ASSERT_TRUE(Session.WaitFor("exit=14")) << Session.Capture();
  const std::string Pane = Session.Capture();
  EXPECT_THAT(Pane, HasSubstr("Runner: cannot load " + Directory + ": EFI_LOAD_ERROR"));
  EXPECT_THAT(Pane, HasSubstr("returned EFI_NOT_FOUND (0x800000000000000e)"));
}

TEST_F(RunnerTest, BadCommandLinesAreRefused) {
  EXPECT_EQ(Run("--vars-size nonsense", "status 0").ExitCode, 125);
  EXPECT_EQ(Run("--pool-fail-after -5", "status 0").ExitCode, 125);
  const RUN KeysFolder = Run("--keys-file " + Directory, "key");
  EXPECT_EQ(KeysFolder.ExitCode, 125);
  EXPECT_THAT(KeysFolder.Stderr, HasSubstr("cannot read the key script"));
  // A folder is no store: it is neither taken nor moved.
  const RUN Folder = Run("--vars " + Directory, "status 0");
  EXPECT_EQ(Folder.ExitCode, 125);
  EXPECT_THAT(Folder.Stderr, HasSubstr("is not a regular file"));
  EXPECT_TRUE(std::filesystem::is_directory(Directory));
  EXPECT_FALSE(std::filesystem::exists(Directory + ".bad"));
  EXPECT_EQ(Run("", "", Directory + "/missing.so").ExitCode, 125);
}

}  // namespace
