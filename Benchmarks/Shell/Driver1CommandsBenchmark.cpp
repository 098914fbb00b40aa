// dh, devtree, devices and drivers of the real Shell over controller trees of about 300, 1,000
// and 3,000 handles (TestTreeDriver: a root and two children per group, held by one driver).  Each run
// is a whole runner process that runs the command Repeats times into nul; a command's figure
// is that run less a run of the same start file without the command, divided by Repeats, so
// the boot and the Shell's start are left out.
#include <benchmark/benchmark.h>

#include <string>

#include "PairStatistics.h"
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
  State.counters["seconds_per_handle"] = Total / double(State.iterations()) / Handles;
}

// Repeats keep the fast commands well above the noise of a runner's start; seconds_per_handle
// shows how the time grows with the tree.
void Register(const char *Name, int Handles, int Repeats) {
  benchmark::RegisterBenchmark((std::string(Name) + "_" + std::to_string(Handles)).c_str(),
                               [=](benchmark::State &State) { Command(State, Name, Handles, Repeats); })
    ->Apply(Spread<3>);
}

const int mRegistered = [] {
  for (const char *Name : {"dh", "devtree", "devices", "drivers"}) {
    for (const auto &[Handles, Repeats] : {std::pair{300, 40}, {1000, 12}, {3000, 4}}) {
      Register(Name, Handles, Repeats);
    }
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
