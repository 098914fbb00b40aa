// The Shell under pool exhaustion: one script of each kind runs as the start file with -exit
// while the runner lets only the first N pool allocations succeed, for every N from 0 until
// the script completes.  A shortage must never stop the firmware, leak or pass unseen: each
// run either shows the script's own complete result, or a message with an error status; and
// the volume stays clean (fsck.fat -n) with its untouched file byte for byte as it was.
//
// Each script is split into slices (N modulo the slice count), each a test of its own, so that
// CTest runs them side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "HostTool.h"
#include "ShellRun.h"

namespace {

struct SWEEP_SCRIPT {
  const char *Name;
  const char *Text;
};

// Files on a FAT16 volume; expansion, aliases, loops, labels and a pipe; device paths as text.
const SWEEP_SCRIPT mScripts[] = {
  {"Files",
   "fs0:\r\necho -off\r\ncp keep.txt a.txt\r\nmv a.txt b.txt\r\necho done\r\n"},
  {"Script",
   "echo -off\r\nset q abc\r\nalias ee echo\r\nfor %a in x y\r\n  ee %q%%a\r\nendfor\r\ngoto skip\r\n"
   "echo never\r\n:skip\r\nif %q% == abc then\r\n  echo yes\r\nendif\r\necho one | echo two\r\necho done\r\n"},
  {"Devices", "echo -off\r\nmap fs0\r\ndh -p SimpleFileSystem\r\necho done\r\n"},
};

void PrintTo(const SWEEP_SCRIPT &Script, std::ostream *Out) { *Out << Script.Name; }

constexpr int kSlices = 4;
const std::string kUntouched = "keep me\r\n";  // fs0:\keep.txt, which the scripts only read

enum class OUTCOME { Complete, Message, AssertionStop, Exception, Leak, Silent, VolumeDamaged, FileChanged };

const char *const kOutcomeNames[] = {"complete",  "message with an error status", "assertion stop", "exception",
                                     "leak",      "silent",                        "volume damaged", "file changed"};

struct RUN {
  SHELL_RESULT Result;
  std::string Fsck;     // what fsck.fat -n said when it found a fault
  std::string Keep;     // fs0:\keep.txt after the run
};

class POOL_SWEEP {
 public:
  explicit POOL_SWEEP(const SWEEP_SCRIPT &Script) : Script(Script), Base(Scratch.Path("base.img")) {}

  bool MakeVolume() {
    const std::string File = Scratch.Path(std::string(Script.Name) + ".nsh");
    std::ofstream(File, std::ios::binary) << Script.Text;
    std::ofstream(Scratch.Path("keep.txt"), std::ios::binary) << kUntouched;
    return MakeFatImage(Base, 16, 16384) && RunTool("mcopy -i " + Base + " " + File + " ::") == 0 &&
           RunTool("mcopy -i " + Base + " " + Scratch.Path("keep.txt") + " ::keep.txt") == 0;
  }

  // One run with the pool limited to Allowed allocations (none: no limit).
  RUN Run(const std::string &Allowed) const {
    SCRATCH_FOLDER Folder("PoolSweepRun");
    const std::string Image = Folder.Path("disk.img");
    std::filesystem::copy_file(Base, Image);
    SHELL_RUN Shell;
    Shell.Arguments = std::string("Shell.efi -nostartup -noversion -nomap -exit fs0:\\") + Script.Name + ".nsh";
    Shell.Disks = {Image};
    Shell.LeavesPool = true;  // counted below as the run's outcome
    if (!Allowed.empty()) {
      Shell.RunnerOptions = {"--pool-fail-after", Allowed};
    }
    RUN Run;
    Run.Result = RunShell(Folder, Shell);
    if (RunTool("fsck.fat -n " + Image, &Run.Fsck) == 0) {
      Run.Fsck.clear();
    }
    RunTool("mtype -i " + Image + " ::keep.txt", &Run.Keep);
    return Run;
  }

  // A line that the complete run does not show is a message (such as "Script Error Status:
  // Out of Resources (line number 3)"); a run that ended otherwise must show one.
  OUTCOME Classify(const RUN &Run) const {
    const SHELL_RESULT &Result = Run.Result;
    if (Result.ExitCode == 0xAE || Result.Serial.find("ASSERT") != std::string::npos) {
      return OUTCOME::AssertionStop;
    }
    if (Result.ExitCode == 0xEC) {
      return OUTCOME::Exception;
    }
    if (Result.Errors.find(" left ") != std::string::npos || Result.Errors.find("LeakSanitizer") != std::string::npos) {
      return OUTCOME::Leak;
    }
    if (!Run.Fsck.empty()) {
      return OUTCOME::VolumeDamaged;
    }
    if (Run.Keep != kUntouched) {
      return OUTCOME::FileChanged;
    }
    if (Result.ExitCode == Complete.Result.ExitCode && Result.Transcript == Complete.Result.Transcript) {
      return OUTCOME::Complete;
    }
    std::istringstream Lines(Result.Transcript);
    for (std::string Line; std::getline(Lines, Line);) {
      if (!Line.empty() && CompleteLines.count(Line) == 0) {
        return Result.ExitCode != 111 ? OUTCOME::Message : OUTCOME::Silent;
      }
    }
    return OUTCOME::Silent;
  }

  SCRATCH_FOLDER Scratch{"PoolSweep"};
  const SWEEP_SCRIPT &Script;
  const std::string Base;
  RUN Complete;
  std::map<std::string, int> CompleteLines;
};

class PoolSweepTest : public testing::TestWithParam<std::tuple<SWEEP_SCRIPT, int>> {};

TEST_P(PoolSweepTest, EveryShortageEndsCleanly) {
  if (RunTool("which mkfs.fat fsck.fat mcopy mtype >/dev/null") != 0) {
    GTEST_SKIP() << "dosfstools or mtools missing";
  }
  const auto &[Script, Slice] = GetParam();
  POOL_SWEEP Sweep(Script);
  ASSERT_TRUE(Sweep.MakeVolume());
  Sweep.Complete = Sweep.Run("");
  ASSERT_EQ(Sweep.Complete.Result.ExitCode, 0) << Sweep.Complete.Result.Errors;
  ASSERT_NE(Sweep.Complete.Result.Transcript.find("done"), std::string::npos) << Sweep.Complete.Result.Transcript;
  std::istringstream Lines(Sweep.Complete.Result.Transcript);
  for (std::string Line; std::getline(Lines, Line);) {
    Sweep.CompleteLines[Line]++;
  }
  std::map<OUTCOME, int> Counts;
  for (int Allowed = Slice;; Allowed += kSlices) {
    const RUN Run = Sweep.Run(std::to_string(Allowed));
    const OUTCOME Outcome = Sweep.Classify(Run);
    Counts[Outcome]++;
    if (Outcome != OUTCOME::Complete && Outcome != OUTCOME::Message) {
      ADD_FAILURE() << "--pool-fail-after " << Allowed << ": " << kOutcomeNames[int(Outcome)] << " (exit "
                    << Run.Result.ExitCode << ")\n"
                    << Run.Result.Transcript << Run.Result.Errors.substr(0, 2000) << Run.Fsck
                    << Run.Result.Serial.substr(0, 2000);
    }
    if (Outcome == OUTCOME::Complete) {
      break;
    }
  }
  std::string Summary;
  for (const auto &[Outcome, Count] : Counts) {
    Summary += std::string(Summary.empty() ? "" : ", ") + std::to_string(Count) + " " + kOutcomeNames[int(Outcome)];
  }
  RecordProperty("Outcomes", Summary);
  std::printf("%s slice %d: %s\n", Script.Name, Slice, Summary.c_str());
}

INSTANTIATE_TEST_SUITE_P(Shell, PoolSweepTest, testing::Combine(testing::ValuesIn(mScripts), testing::Range(0, kSlices)),
                         [](const testing::TestParamInfo<std::tuple<SWEEP_SCRIPT, int>> &Info) {
                           return std::string(std::get<0>(Info.param).Name) + "Slice" +
                                  std::to_string(std::get<1>(Info.param));
                         });

}  // namespace
