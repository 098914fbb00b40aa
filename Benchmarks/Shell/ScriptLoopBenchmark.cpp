// Script lines per second of the real Shell, run headless by the runner (boot included):
// for %a run (1 100000) with echo %a > nul in its body, against dash running the same counting
// loop with its output to /dev/null (in turns); and goto through a script of 5,000 lines.  Each pass of
// the loop runs three lines (for, echo, endfor) in both shells.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "HostTool.h"
#include "PairStatistics.h"
#include "ShellRun.h"

namespace {

constexpr int kPasses = 100000;
constexpr int kLinesPerPass = 3;
constexpr int kFillerLines = 5000;
constexpr int kGotoPasses = 200;

SCRATCH_FOLDER &Scratch() {
  static SCRATCH_FOLDER Folder("ScriptLoopBenchmark");
  return Folder;
}

// Runs Script as the Shell's start file, which prints only "done" at its end.
void RunScript(benchmark::State &State, const std::string &Script, double Lines) {
  for (auto _ : State) {
    const SHELL_RESULT Result = RunShellScript(Scratch(), Script);
    if (Result.ExitCode != 0 || Result.Transcript.rfind("done", 0) != 0 || Result.Transcript.size() > 6) {
      State.SkipWithError(("the script failed: " + Result.Transcript.substr(0, 200)).c_str());
      break;
    }
  }
  State.counters["lines/s"] = benchmark::Counter(Lines, benchmark::Counter::kIsIterationInvariantRate);
}

// The Shell's for/run loop and dash's while loop in turns.
void BM_ForRunEchoToNulAgainstDash(benchmark::State &State) {
  if (RunTool("command -v dash >/dev/null 2>&1") != 0) {
    State.SkipWithError("dash is not installed");
    return;
  }
  const std::string Loop =
    "@echo -off\r\nfor %a run (1 " + std::to_string(kPasses) + ")\r\n  echo %a > nul\r\nendfor\r\necho done\r\n";
  const std::string Script = Scratch().Path("loop.sh");
  std::ofstream(Script) << "i=0\nwhile [ $i -lt " << kPasses << " ]; do\n  echo $i > /dev/null\n  i=$((i + 1))\ndone\n";
  for (auto _ : State) {
    SHELL_RESULT Result;
    const double Shell = WallSeconds([&] { Result = RunShellScript(Scratch(), Loop); });
    if (Result.ExitCode != 0 || Result.Transcript.rfind("done", 0) != 0) {
      State.SkipWithError(("the script failed: " + Result.Transcript.substr(0, 200)).c_str());
      break;
    }
    int Status = 0;
    const double Dash = WallSeconds([&] { Status = RunTool("dash " + Script); });
    if (Status != 0) {
      State.SkipWithError("dash failed");
      break;
    }
    RecordPair(State, Shell, Dash);
  }
  State.counters["lines/s"] = benchmark::Counter(double(kPasses) * kLinesPerPass, benchmark::Counter::kIsIterationInvariantRate);
}

// Each pass jumps over the 5,000 lines to the label before endfor, and endfor searches back
// over them to its for: 10,000 lines searched per pass.
void BM_ShellGotoOver5000Lines(benchmark::State &State) {
  std::string Script = "@echo -off\r\nfor %a run (1 " + std::to_string(kGotoPasses) + ")\r\n  goto next\r\n";
  for (int Line = 0; Line < kFillerLines; Line++) {
    Script += "  echo never " + std::to_string(Line) + "\r\n";
  }
  Script += "  :next\r\nendfor\r\necho done\r\n";
  RunScript(State, Script, double(kGotoPasses) * 2 * kFillerLines);
}

}  // namespace

BENCHMARK(BM_ForRunEchoToNulAgainstDash)->Apply(Spread<3>);
BENCHMARK(BM_ShellGotoOver5000Lines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
