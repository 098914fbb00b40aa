// dh, devtree and drivers of the real Shell over controller trees of about 300 and 1,000
// handles (TestTreeDriver: a root and two children per group, held by one driver).  Each run
// is a whole runner process that runs the command Repeats times into nul; a command's figure
// is that run less a run of the same start file without the command, divided by Repeats, so
// the boot and the Shell's start are left out.
#include <benchmark/benchmark.h>

#include <string>

#include "ShellRun.h"

namespace {

SHELL_RUN TreeOf(int Handles) {
  SHELL_RUN Run;
  Run.RunnerOptions = {"--driver", std::string(TEST_MODULES) + "/TestTreeDriver" + std::to_string(Handles) + ".so"};
  return Run;
}

void Command(benchmark::State &State, const std::string &Name, int Handles, int Repeats) {
  SCRATCH_FOLDER Scratch("Driver1Bench");
  const SHELL_RUN Tree = TreeOf(Handles);
  std::string Script = "echo -off\r\n";
  for (int Index = 0; Index < Repeats; Index++) {
    Script += Name + " > nul\r\n";
  }
  double Total = 0;
  for (auto _ : State) {
    const double Base = WallSeconds([&] { RunShellScript(Scratch, "echo -off\r\n", "", "test.nsh", Tree); });
    const double Run =
        (WallSeconds([&] { RunShellScript(Scratch, Script, "", "test.nsh", Tree); }) - Base) / Repeats;
    Total += Run;
    State.SetIterationTime(Run);
  }
  State.counters["handles"] = Handles;
  State.counters["seconds"] = Total / double(State.iterations());
}

}  // namespace

// Repeats keep the fast commands well above the noise of a runner's start.
BENCHMARK_CAPTURE(Command, dh_300, "dh", 300, 40)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Command, dh_1000, "dh", 1000, 20)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Command, devtree_300, "devtree", 300, 2)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Command, devtree_1000, "devtree", 1000, 1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Command, drivers_300, "drivers", 300, 10)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Command, drivers_1000, "drivers", 1000, 4)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
