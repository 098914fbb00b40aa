// The file commands of the real Shell, run headless by the runner (boot included), against
// mtools doing the same on the same FAT32 image: cp of one 256 MiB file within the volume
// against mcopy, rm -q of a tree of 10,000 entries against mdeltree, and ls -r of that tree
// against mdir -/.  Making the images is not timed; beside the wall time, child_cpu_ms is the
// processor time of the processes run, which other work on the machine disturbs least.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "HostTool.h"
#include "PairStatistics.h"
#include "ShellRun.h"

namespace {

constexpr unsigned kCopyBytes = 256u << 20;
constexpr int kTreeDirectories = 100;
constexpr int kFilesPerDirectory = 99;  // with the directories: 10,000 entries

SCRATCH_FOLDER &Scratch() {
  static SCRATCH_FOLDER Folder("FileCommandsBenchmark");
  return Folder;
}

// A FAT32 image holding the 256 MiB file big.bin, made once.
const std::string &CopyImage() {
  static const std::string Image = [] {
    const std::string Path = Scratch().Path("copy.img");
    MakeFatImage(Path, 32, 640 << 10);
    RunTool("head -c " + std::to_string(kCopyBytes) + " /dev/urandom | mcopy -i " + Path + " - ::/big.bin");
    return Path;
  }();
  return Image;
}

// A FAT32 image holding tree\dNN\fNN: 100 directories of 99 files each, made once.
const std::string &TreeImage() {
  static const std::string Image = [] {
    const std::string Path = Scratch().Path("tree.img");
    MakeFatImage(Path, 32, 64 << 10);
    const std::string Host = Scratch().Path("tree");
    for (int Directory = 0; Directory < kTreeDirectories; Directory++) {
      const std::string Folder = Host + "/d" + std::to_string(Directory);
      std::filesystem::create_directories(Folder);
      for (int File = 0; File < kFilesPerDirectory; File++) {
        std::ofstream(Folder + "/f" + std::to_string(File)) << File;
      }
    }
    RunTool("mcopy -s -i " + Path + " " + Host + " ::/");
    return Path;
  }();
  return Image;
}

// User and system time of the finished child processes so far, in milliseconds: the measure
// that other work on the machine disturbs least.
double ChildCpuMilliseconds() {
  rusage Usage = {};
  getrusage(RUSAGE_CHILDREN, &Usage);
  return (Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) * 1e3 + (Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e3;
}

// Reports the children's processor time per iteration since Start as "child_cpu_ms".
void ReportChildCpu(benchmark::State &State, double Start) {
  State.counters["child_cpu_ms"] = benchmark::Counter((ChildCpuMilliseconds() - Start) / State.iterations());
}

// A fresh copy of Image to work on, on the disk already: the runner's variable store syncs
// its file, which would otherwise wait for the copy's writeback inside the timed run.
std::string WorkCopy(const std::string &Image) {
  const std::string Work = Scratch().Path("work.img");
  std::filesystem::copy_file(Image, Work, std::filesystem::copy_options::overwrite_existing);
  sync();
  return Work;
}

// Line at the Shell's prompt and Command of mtools (given the image by -i), in turns, each on
// a fresh copy of Image; Done is a text the transcript must hold once the command succeeded.
void RunPair(benchmark::State &State, const std::string &Image, const std::string &Line, const std::string &Done,
             const std::string &Command) {
  const double Start = ChildCpuMilliseconds();
  for (auto _ : State) {
    SHELL_RUN Run;
    Run.Disks = {WorkCopy(Image)};
    Run.Keys = Line + "{ENTER}";
    SHELL_RESULT Result;
    const double Shell = WallSeconds([&] { Result = RunShell(Scratch(), Run); });
    if (Result.ExitCode != 111 || Result.Transcript.find(Done) == std::string::npos) {  // 111: waits for a line
      State.SkipWithError(("the command failed: " + Result.Transcript).c_str());
      break;
    }
    const std::string Work = WorkCopy(Image);
    int Status = 0;
    const double Peer = WallSeconds([&] { Status = RunTool(Command + " -i " + Work + " >/dev/null 2>&1"); });
    if (Status != 0) {
      State.SkipWithError(("failed: " + Command).c_str());
      break;
    }
    RecordPair(State, Shell, Peer);
  }
  ReportChildCpu(State, Start);
}

void BM_Cp256MiBAgainstMcopy(benchmark::State &State) {
  RunPair(State, CopyImage(), "cp -q fs0:\\big.bin fs0:\\copy.bin", "- [ok]", "mcopy ::/big.bin ::/copy.bin");
}
void BM_RmTree10000AgainstMdeltree(benchmark::State &State) {
  RunPair(State, TreeImage(), "rm -q fs0:\\tree", "rm -q fs0:\\tree\nShell> ", "mdeltree ::/tree");
}
void BM_LsTree10000AgainstMdir(benchmark::State &State) {
  RunPair(State, TreeImage(), "ls -r fs0:\\tree", "Directory of: fs0:\\tree\\d99\\", "mdir -/ ::/tree");
}

}  // namespace

BENCHMARK(BM_Cp256MiBAgainstMcopy)->Apply(Spread<5>);
BENCHMARK(BM_RmTree10000AgainstMdeltree)->Apply(Spread<5>);
BENCHMARK(BM_LsTree10000AgainstMdir)->Apply(Spread<5>);
BENCHMARK_MAIN();
