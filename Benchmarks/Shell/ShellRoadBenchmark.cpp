// The Shell as a user starts it: the time from the runner's start to the prompt, and ls of
// a 10,000-entry FAT directory into nul against mdir of the same image, in turns.  Each run is a whole
// runner process; the ls figure is that run less a run of the same script without the ls.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "HostTool.h"
#include "PairStatistics.h"
#include "ShellRun.h"

namespace {

// From the runner's start until the Shell, started without a start file, has shown its
// prompt and read the line that ends it.
void TimeToPrompt(benchmark::State &State) {
  SCRATCH_FOLDER Scratch("ShellRoadBench");
  SHELL_RUN Run;
  Run.Arguments = "Shell.efi -nostartup -noversion -nomap";
  Run.Keys = "exit{ENTER}";
  for (auto _ : State) {
    State.SetIterationTime(WallSeconds([&] { RunShell(Scratch, Run); }));
  }
}

// A FAT32 image holding \big with Count empty files, made once.
std::string BigDirectoryImage(const SCRATCH_FOLDER &Scratch, int Count) {
  const std::string Image = Scratch.Path("big.img");
  const std::string Folder = Scratch.Path("big");
  std::filesystem::create_directories(Folder);
  for (int Index = 0; Index < Count; Index++) {
    std::ofstream(Folder + "/file" + std::to_string(Index) + ".txt");
  }
  if (!MakeFatImage(Image, 32, 65536) || RunTool("mcopy -s -i " + Image + " " + Folder + " ::/") != 0) {
    return "";
  }
  return Image;
}

void LsOfTenThousandEntries(benchmark::State &State) {
  static SCRATCH_FOLDER Scratch("ShellRoadBench");  // the image is made once for every repetition
  static const std::string Image = BigDirectoryImage(Scratch, 10000);
  if (Image.empty()) {
    State.SkipWithError("mkfs.fat or mtools missing");
    return;
  }
  SHELL_RUN Listing;
  Listing.Arguments = "Shell.efi -nostartup -noversion -nomap";
  Listing.Disks = {Image};
  Listing.Keys = "ls fs0:\\big > nul{ENTER}exit{ENTER}";
  SHELL_RUN Empty = Listing;
  Empty.Keys = "exit{ENTER}";
  for (auto _ : State) {
    const double Base = WallSeconds([&] { RunShell(Scratch, Empty); });
    const double Ls = WallSeconds([&] { RunShell(Scratch, Listing); }) - Base;
    const double Mdir = WallSeconds([&] { RunTool("mdir -i " + Image + " ::/big >/dev/null"); });
    RecordPair(State, Ls, Mdir);
  }
}

}  // namespace

BENCHMARK(TimeToPrompt)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(LsOfTenThousandEntries)->Apply(Spread<5>);
BENCHMARK_MAIN();
