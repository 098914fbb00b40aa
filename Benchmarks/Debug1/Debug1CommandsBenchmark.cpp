// smbiosview of 4,000 structures into nul against `dmidecode --from-dump` into /dev/null;
// smbiosview -s at 1,000 and 8,000 structures (the walk is linear: eight times the table, at
// most ten times the time); comp of two 256 MiB files on FAT32, equal and differing in the
// last byte, against cmp of the same files on the host.  A Shell figure is a runner run of the
// command less a run of the same start file without it, so the boot and the Shell's start are
// left out.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "HostTool.h"
#include "ShellRun.h"

namespace {

// A 3.0 table of Count structures, made by the fixture generator.
std::string Table(const SCRATCH_FOLDER &Scratch, int Count) {
  RunTool("python3 " + std::string(SMBIOS_GENERATOR) + " " + Scratch.Folder + " many " + std::to_string(Count));
  return Scratch.Path("many-" + std::to_string(Count) + ".bin");
}

// Seconds of Script's command in the Shell, the start of an empty script taken off.
double ShellSeconds(const SCRATCH_FOLDER &Scratch, const std::string &Script, const SHELL_RUN &More) {
  const double Base = WallSeconds([&] { RunShellScript(Scratch, "echo -off\r\n", "", "test.nsh", More); });
  return WallSeconds([&] { RunShellScript(Scratch, "echo -off\r\n" + Script, "", "test.nsh", More); }) - Base;
}

// Repeats keep a short command well above the noise of a runner's start.
void SmbiosView(benchmark::State &State, int Count, const std::string &Flags, int Repeats) {
  SCRATCH_FOLDER Scratch("SmbiosBench");
  SHELL_RUN More;
  More.RunnerOptions = {"--smbios", Table(Scratch, Count)};
  std::string Script;
  for (int Index = 0; Index < Repeats; Index++) {
    Script += "smbiosview " + Flags + " > nul\r\n";
  }
  for (auto _ : State) {
    State.SetIterationTime(ShellSeconds(Scratch, Script, More) / Repeats);
  }
  State.counters["structures"] = Count;
}

void Dmidecode(benchmark::State &State, int Count) {
  SCRATCH_FOLDER Scratch("DmidecodeBench");
  const std::string Dump = Table(Scratch, Count);
  for (auto _ : State) {
    State.SetIterationTime(WallSeconds([&] { RunTool("dmidecode --from-dump " + Dump + " > /dev/null"); }));
  }
  State.counters["structures"] = Count;
}

// Two 256 MiB files on a FAT32 image, the second differing in its last byte when Differ; the
// same two files on the host.
struct LARGE_PAIR {
  SCRATCH_FOLDER Scratch{"CompBench"};
  std::string Image = Scratch.Path("fat32.img");
  explicit LARGE_PAIR(bool Differ) {
    const std::string One = Scratch.Path("one.bin");
    const std::string Two = Scratch.Path("two.bin");
    RunTool("head -c 268435456 /dev/zero | tr '\\0' 'a' > " + One + " && cp " + One + " " + Two);
    if (Differ) {
      RunTool("printf b | dd of=" + Two + " bs=1 seek=268435455 conv=notrunc 2>/dev/null");
    }
    MakeFatImage(Image, 32, 600 * 1024);
    RunTool("mcopy -i " + Image + " " + One + " ::one.bin && mcopy -i " + Image + " " + Two + " ::two.bin");
  }
};

// Seconds of comp in the Shell started from a script on the image itself, the start of an
// empty script taken off.
double CompSeconds(const LARGE_PAIR &Pair) {
  const auto RunScript = [&](const std::string &Name, const std::string &Script) {
    std::ofstream(Pair.Scratch.Path(Name), std::ios::binary) << Script;
    RunTool("mcopy -o -i " + Pair.Image + " " + Pair.Scratch.Path(Name) + " ::" + Name);
    SHELL_RUN Run;
    Run.Arguments = "Shell.efi -nostartup -noversion -nomap -exit fs0:\\" + Name;
    Run.Disks = {Pair.Image};
    return WallSeconds([&] { RunShell(Pair.Scratch, Run); });
  };
  (void)RunScript("base.nsh", "echo -off\r\n");  // the image's first mapping is no part of a figure
  const double Base = RunScript("base.nsh", "echo -off\r\n");
  return RunScript("comp.nsh", "echo -off\r\nfs0:\r\ncomp one.bin two.bin > nul\r\n") - Base;
}

void CompOnFat(benchmark::State &State, bool Differ) {
  LARGE_PAIR Pair(Differ);
  for (auto _ : State) {
    State.SetIterationTime(CompSeconds(Pair));
  }
}

void CmpOnHost(benchmark::State &State, bool Differ) {
  LARGE_PAIR Pair(Differ);
  for (auto _ : State) {
    State.SetIterationTime(WallSeconds([&] {
      RunTool("cmp " + Pair.Scratch.Path("one.bin") + " " + Pair.Scratch.Path("two.bin") + " > /dev/null");
    }));
  }
}

}  // namespace

BENCHMARK_CAPTURE(SmbiosView, all_4000, 4000, "", 8)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Dmidecode, all_4000, 4000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SmbiosView, statistics_1000, 1000, "-s", 64)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SmbiosView, statistics_8000, 8000, "-s", 8)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CompOnFat, equal_256MiB, false)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CmpOnHost, equal_256MiB, false)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CompOnFat, last_byte_256MiB, true)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CmpOnHost, last_byte_256MiB, true)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
