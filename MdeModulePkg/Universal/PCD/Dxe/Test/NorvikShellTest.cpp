// Norvik as the runner starts it from the platform's volume: the Shell's dh finds its handle
// with the four PCD protocols, and a damaged volume is refused before anything runs.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "ShellRun.h"

namespace {

const std::vector<std::string> kNorvikFromVolume = {"--fv", PLATFORM_VOLUME, "--driver",
                                                     "fv:80CF7257-87AB-47F9-A3FE-D50B76D89541"};

TEST(NorvikShell, DhListsNorviksHandleWithItsFourProtocols) {
  SCRATCH_FOLDER Scratch("NorvikShell");
  SHELL_RUN Run;
  Run.Keys = "dh -p Pcd{ENTER}dh -p GetPcdInfo{ENTER}exit{ENTER}";
  Run.RunnerOptions = kNorvikFromVolume;
  const SHELL_RESULT Result = RunShell(Scratch, Run);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  EXPECT_NE(Result.Transcript.find("Shell> dh -p Pcd\nHandle dump by protocol 'Pcd'\n"), std::string::npos)
    << Result.Transcript;
  EXPECT_NE(Result.Transcript.find(": Pcd Pcd GetPcdInfoProtocol GetPcdInfo \n"), std::string::npos)
    << Result.Transcript;
  EXPECT_EQ(Result.Serial.find("Norvik -"), std::string::npos) << "no complaint:\n" << Result.Serial;
}

TEST(NorvikShell, DamagedVolumeIsRefusedWithItsReason) {
  SCRATCH_FOLDER Scratch("NorvikShell");
  std::ifstream In(PLATFORM_VOLUME, std::ios::binary);
  std::string Volume((std::istreambuf_iterator<char>(In)), {});
  Volume.resize(Volume.size() / 2);
  std::ofstream(Scratch.Path("cut.fv"), std::ios::binary) << Volume;
  SHELL_RUN Run;
  Run.Keys = "exit{ENTER}";
  Run.RunnerOptions = {"--fv", Scratch.Path("cut.fv")};
  const SHELL_RESULT Result = RunShell(Scratch, Run);
  EXPECT_EQ(Result.ExitCode, 125);
  EXPECT_NE(Result.Errors.find("Runner: the firmware volume " + Scratch.Path("cut.fv") +
                               " is refused: the volume's length runs past the end of the file"),
            std::string::npos)
    << Result.Errors;
}

}  // namespace
