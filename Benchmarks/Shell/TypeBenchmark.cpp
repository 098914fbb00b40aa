// type through the real Shell: the runner boots the platform headless and runs a script on a
// FAT volume made by mkfs.fat that types an 8-bit file of N bytes (lines of 80 characters)
// into a file (type f > g, UCS-2 as the shell writes text), into a pipe whose right side
// copies it into a file (type f | app copy > g), or into a pipe alone (type f | echo > nul,
// whose right side reads nothing).  The time of the same run without the type
// line is taken off, so what is left is the command's own.  Linux `cat f | cat > g` over the
// same bytes is ShellStreamsBenchmark's BM_LinuxCatPipe.  Sizes from 1 MiB to 10 MiB show
// the growth.  type of 10 MiB into nul runs in turns with cat of the same file into /dev/null.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "HostTool.h"
#include "PairStatistics.h"
#include "ShellRun.h"

namespace {

constexpr int64_t kMiB = 1024 * 1024;

void WriteLines(const std::string &Path, int64_t Bytes) {
  std::string Line(78, 'x');
  Line += "\r\n";
  std::ofstream Out(Path, std::ios::binary);
  for (int64_t Done = 0; Done < Bytes; Done += static_cast<int64_t>(Line.size())) {
    Out << Line;
  }
}

// One FAT volume for every run: the source file of the size asked for, the copying
// application and the scripts.
class VOLUME {
 public:
  VOLUME() : Ready(MakeFatImage(Image, 16, 96 * 1024)) {
    Ready = Ready && Copy(std::string(TEST_MODULES) + "/TestShellApp.so", "app.efi");
  }
  bool Prepare(int64_t Bytes) {
    if (!Ready) {
      return false;
    }
    if (Bytes != Size) {
      WriteLines(Scratch.Path("f.txt"), Bytes);
      Size = Copy(Scratch.Path("f.txt"), "f.txt") ? Bytes : -1;
    }
    return Size == Bytes;
  }
  // Seconds of one run of the script (after fs0: is made current).
  double Run(const std::string &Lines) {
    std::ofstream(Scratch.Path("t.nsh"), std::ios::binary) << "@echo -off\r\nfs0:\r\n" << Lines;
    Copy(Scratch.Path("t.nsh"), "t.nsh");
    SHELL_RUN Shell;
    Shell.Arguments = "Shell.efi -nostartup -noversion -nomap -exit fs0:\\t.nsh";
    Shell.Disks = {Image};
    const auto Start = std::chrono::steady_clock::now();
    RunShell(Scratch, Shell);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  }
  // The run without the command: the fastest of three.
  double Baseline() {
    if (Base < 0) {
      Base = std::min({Run(""), Run(""), Run("")});
    }
    return Base;
  }
  // Seconds of cat of the same bytes into /dev/null.
  double Cat() {
    const auto Start = std::chrono::steady_clock::now();
    RunTool("cat " + Scratch.Path("f.txt") + " >/dev/null");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  }
  bool OutputHas(int64_t Characters) {
    std::string Count;
    RunTool("mtype -i " + Image + " ::/g.txt | wc -c", &Count);
    return std::atoll(Count.c_str()) >= Characters * 2;
  }

 private:
  bool Copy(const std::string &From, const std::string &To) {
    return RunTool("mcopy -o -i " + Image + " '" + From + "' ::/" + To) == 0;
  }

  SCRATCH_FOLDER Scratch{"TypeBench"};
  const std::string Image = Scratch.Path("fat.img");
  bool Ready;
  int64_t Size = -1;
  double Base = -1;
};

VOLUME &Volume() {
  static VOLUME Shared;
  return Shared;
}

void BM_ShellType(benchmark::State &State) {
  const int64_t Bytes = State.range(0);
  static const char *const kLines[] = {"type f.txt > g.txt\r\n", "type f.txt | app.efi copy > g.txt\r\n",
                                       "type f.txt | echo > nul\r\n"};
  const int64_t Kind = State.range(1);
  if (!Volume().Prepare(Bytes)) {
    State.SkipWithError("no FAT volume (mkfs.fat or mtools missing)");
    return;
  }
  const double Base = Volume().Baseline();
  for (auto _ : State) {
    State.SetIterationTime(std::max(Volume().Run(kLines[Kind]) - Base, 1e-6));
  }
  if (Kind != 2 && !Volume().OutputHas(Bytes)) {
    State.SkipWithError("g.txt is not the typed file");
  }
  State.counters["baseline_ms"] = Base * 1000;
  State.SetBytesProcessed(State.iterations() * Bytes);
}

// type f.txt > nul and cat f.txt > /dev/null in turns.
void BM_TypeToNulAgainstCat(benchmark::State &State) {
  const int64_t Bytes = State.range(0);
  if (!Volume().Prepare(Bytes)) {
    State.SkipWithError("no FAT volume (mkfs.fat or mtools missing)");
    return;
  }
  const double Base = Volume().Baseline();
  for (auto _ : State) {
    const double Shell = std::max(Volume().Run("type f.txt > nul\r\n") - Base, 1e-6);
    RecordPair(State, Shell, Volume().Cat());
  }
  State.counters["baseline_ms"] = Base * 1000;
}

}  // namespace

BENCHMARK(BM_TypeToNulAgainstCat)->Arg(10 * kMiB)->ArgName("bytes")->Apply(Spread<5>);
BENCHMARK(BM_ShellType)
    ->ArgsProduct({{kMiB, 4 * kMiB, 10 * kMiB}, {0, 1, 2}})
    ->ArgNames({"bytes", "into"})  // 0 a file, 1 a pipe copied into a file, 2 a pipe alone
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
