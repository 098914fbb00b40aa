// Norvik as the runner starts it from the platform's volume: the Shell's dh finds its handle
// with the four PCD protocols, and a damaged volume is refused before anything runs.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "HostTool.h"
#include "ShellRun.h"

namespace {

// Each test fills a SHELL_RUN with keystrokes and runner options, passes it to RunShell together
// with a fresh scratch folder, and judges the run by what comes back: the exit code, the Shell's
// transcript, the serial log and the runner's error text. A run that reaches the Shell is expected
// to end with 0, and one that the runner refuses with 125. Two of the tests load Norvik from the
// platform's volume through these shared options; the test of the damaged volume needs only the
// volume, because it is refused first.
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
  // Cutting the file in half keeps its beginning, so the volume still states its full length while
  // only half the bytes are there. That mismatch is the reason the runner must give.
  Volume.resize(Volume.size() / 2);
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the runner opens it.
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

// The earlier phase's data reaches Norvik through the HOB list: a sound database is taken
// without a word, a damaged one is reported and Norvik goes on with its own.
TEST(NorvikShell, EarlierPhasesDataIsHandedOverInHobs) {
  SCRATCH_FOLDER Scratch("NorvikShell");
  std::ofstream(Scratch.Path("pei.pcd")) << "database pei\ntoken gS.PcdEarly type=uint32 value=1\ndatabase dxe\n";
  ASSERT_EQ(RunTool(std::string(PCD_DB_GEN) + " " + Scratch.Path("pei.pcd") + " " + Scratch.Path("db.pei") + " " +
                    Scratch.Path("db.dxe")),
            0);
  std::ifstream In(Scratch.Path("db.pei"), std::ios::binary);
  std::string Damaged((std::istreambuf_iterator<char>(In)), {});
  // The first byte belongs to the signature GUID, so flipping one bit spoils the signature and
  // leaves the length and all other fields intact.
  Damaged[0] ^= 1;
  std::ofstream(Scratch.Path("bad.pei"), std::ios::binary) << Damaged;
  for (const bool Sound : {true, false}) {
    SHELL_RUN Run;
    Run.Keys = "dh -p Pcd{ENTER}exit{ENTER}";
    Run.RunnerOptions = kNorvikFromVolume;
    Run.RunnerOptions.insert(Run.RunnerOptions.end(), {"--pcd-pei", Scratch.Path(Sound ? "db.pei" : "bad.pei")});
    const SHELL_RESULT Result = RunShell(Scratch, Run);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
    EXPECT_NE(Result.Transcript.find(": Pcd Pcd GetPcdInfoProtocol GetPcdInfo \n"), std::string::npos);
    // Both messages are needed for a report: the reason for the refusal and the notice that there
    // is no PEI database. The last check of the loop also demands that a sound database causes no
    // Norvik message of another kind.
    const bool Reported = Result.Serial.find("Norvik - the PEI PCD database has no signature of version 7") !=
                            std::string::npos &&
                          Result.Serial.find("Norvik - no PEI database") != std::string::npos;
    EXPECT_EQ(Reported, !Sound) << Result.Serial;
    EXPECT_EQ(Result.Serial.find("Norvik -") == std::string::npos, Sound) << Result.Serial;
  }
  SHELL_RUN Run;
  // Nothing has written a file of this name. The run needs no keys, since it is refused before the
  // Shell could read them.
  Run.RunnerOptions = {"--pcd-pei", Scratch.Path("db.dxe") + ".missing"};
  const SHELL_RESULT Result = RunShell(Scratch, Run);
  EXPECT_EQ(Result.ExitCode, 125);
  EXPECT_NE(Result.Errors.find("no PCD database"), std::string::npos) << Result.Errors;
}

}  // namespace
