// map -r of the real Shell over 200 disks (200 block devices, each with a FAT file system):
// the time of one rebuild of every default and consistent name, measured as a run with ten
// map -r less a run of the same Shell without them.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "HostTool.h"
#include "ShellRun.h"

namespace {

constexpr int kDisks = 200;
constexpr int kRebuilds = 10;

void MapResetOverTwoHundredDisks(benchmark::State &State) {
  SCRATCH_FOLDER Scratch("MapBench");
  SHELL_RUN Empty;
  for (int Index = 0; Index < kDisks; Index++) {
    const std::string Image = Scratch.Path("disk" + std::to_string(Index) + ".img");
    if (!MakeFatImage(Image, 12, 128)) {
      State.SkipWithError("mkfs.fat missing");
      return;
    }
    Empty.Disks.push_back(Image);
  }
  Empty.Keys = "exit{ENTER}";
  SHELL_RUN Rebuilds = Empty;
  Rebuilds.Keys.clear();
  for (int Index = 0; Index < kRebuilds; Index++) {
    Rebuilds.Keys += "map -r > nul{ENTER}";
  }
  Rebuilds.Keys += "exit{ENTER}";
  for (auto _ : State) {
    const double Base = WallSeconds([&] { RunShell(Scratch, Empty); });
    State.SetIterationTime((WallSeconds([&] { RunShell(Scratch, Rebuilds); }) - Base) / kRebuilds);
  }
}

}  // namespace

BENCHMARK(MapResetOverTwoHundredDisks)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
