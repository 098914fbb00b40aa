// The print engine (8-bit and UTF-16 output) beside snprintf on the same texts, with a
// summary of the engine's time as a multiple of snprintf's at the end of the run.
#include <benchmark/benchmark.h>

#include <Library/PrintLib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Times one table of cases through three printers: each row of mCases carries a function for
// snprintf, for FormatAsciiStr and for FormatWideStr, and main registers a benchmark for each of
// them. The benchmark names, built as printer, slash, case name, are also the keys under which
// SummaryReporter stores its times, so registration and lookup must spell them alike. The summary
// can be printed only after the run, since ReportRuns fills the map while the library reports
// results.
extern "C" const CHAR8 gEfiCallerBaseName[] = "PrintBenchmark";

namespace {

// Counts characters, not bytes: the wide calls pass twice this, 512, which is the size in bytes of
// their 256-element CHAR16 buffer.
constexpr UINTN kBufferSize = 256;

// Keeps the compiler from folding a constant format into a copy.
template <typename T>
T *Opaque(T *Pointer) {
  // The compiler must assume the pointer was changed here, so it no longer knows which literal the
  // printer receives.
  benchmark::DoNotOptimize(Pointer);
  return Pointer;
}

// The function pointers take lambdas without captures only, so each case has its formats and
// arguments written inside its lambdas. Name becomes part of the key in the summary's map and has
// to be unique among the cases.
struct PRINT_CASE {
  const char *Name;
  int (*Snprintf)(char *Buffer);
  UINTN (*Ascii)(CHAR8 *Buffer);
  UINTN (*Wide)(CHAR16 *Buffer);
};

// Formats differ between the printers where the same letter takes another argument: %s gets 8-bit
// text in snprintf but UTF-16 text in the engine, for both of its outputs, and the engine reads
// 8-bit text with %a.
const PRINT_CASE mCases[] = {
    {"plain text",
     [](char *B) { return std::snprintf(B, kBufferSize, Opaque("Loading driver at the requested address")); },
     [](CHAR8 *B) { return FormatAsciiStr(B, kBufferSize, Opaque("Loading driver at the requested address")); },
     [](CHAR16 *B) { return FormatWideStr(B, 2 * kBufferSize, Opaque(u"Loading driver at the requested address")); }},
    {"%d",
     [](char *B) { return std::snprintf(B, kBufferSize, Opaque("Count %d, index %d"), 123456, -42); },
     [](CHAR8 *B) { return FormatAsciiStr(B, kBufferSize, Opaque("Count %d, index %d"), 123456, -42); },
     [](CHAR16 *B) { return FormatWideStr(B, 2 * kBufferSize, Opaque(u"Count %d, index %d"), 123456, -42); }},
    {"%x widths",
     [](char *B) { return std::snprintf(B, kBufferSize, Opaque("%08X %4X %-6X|%lX"), 0xBEEF, 0x1F, 0xA, 0x123456789ABCul); },
     [](CHAR8 *B) { return FormatAsciiStr(B, kBufferSize, Opaque("%08x %4x %-6X|%lx"), 0xBEEF, 0x1F, 0xA, 0x123456789ABCul); },
     [](CHAR16 *B) { return FormatWideStr(B, 2 * kBufferSize, Opaque(u"%08x %4x %-6X|%lx"), 0xBEEF, 0x1F, 0xA, 0x123456789ABCul); }},
    {"%s",
     [](char *B) { return std::snprintf(B, kBufferSize, Opaque("File: %s"), Opaque("\\EFI\\BOOT\\BOOTAA64.EFI")); },
     [](CHAR8 *B) { return FormatAsciiStr(B, kBufferSize, Opaque("File: %s"), Opaque(u"\\EFI\\BOOT\\BOOTAA64.EFI")); },
     [](CHAR16 *B) { return FormatWideStr(B, 2 * kBufferSize, Opaque(u"File: %s"), Opaque(u"\\EFI\\BOOT\\BOOTAA64.EFI")); }},
    {"%a",
     [](char *B) { return std::snprintf(B, kBufferSize, Opaque("[%s] %s"), Opaque("Shell"), Opaque("MdePkg/Library/BaseLib/String.c")); },
     [](CHAR8 *B) { return FormatAsciiStr(B, kBufferSize, Opaque("[%a] %a"), Opaque("Shell"), Opaque("MdePkg/Library/BaseLib/String.c")); },
     [](CHAR16 *B) { return FormatWideStr(B, 2 * kBufferSize, Opaque(u"[%a] %a"), Opaque("Shell"), Opaque("MdePkg/Library/BaseLib/String.c")); }},
    {"shell line",
     [](char *B) {
       // Gives "03/07/2024  09:05 <DIR>     1234567890  BOOTAA64.EFI": the ten digits are padded
       // to 14 columns, and <DIR> fills its five exactly.
       return std::snprintf(B, kBufferSize, Opaque("%02d/%02d/%04d  %02d:%02d %-5s %14ld  %s"), 3, 7, 2024, 9, 5,
                            Opaque("<DIR>"), 1234567890ul, Opaque("BOOTAA64.EFI"));
     },
     [](CHAR8 *B) {
       return FormatAsciiStr(B, kBufferSize, Opaque("%02d/%02d/%04d  %02d:%02d %-5s %14ld  %s"), 3, 7, 2024, 9, 5,
                             Opaque(u"<DIR>"), 1234567890ul, Opaque(u"BOOTAA64.EFI"));
     },
     [](CHAR16 *B) {
       return FormatWideStr(B, 2 * kBufferSize, Opaque(u"%02d/%02d/%04d  %02d:%02d %-5s %14ld  %s"), 3, 7, 2024, 9, 5,
                            Opaque(u"<DIR>"), 1234567890ul, Opaque(u"BOOTAA64.EFI"));
     }},
};

void BM_Snprintf(benchmark::State &State, const PRINT_CASE *Case) {
  char Buffer[kBufferSize];
  for (auto _ : State) {
    // The returned length is kept alive here and the buffer's contents by ClobberMemory, so
    // neither the call nor its writes can be dropped as unused.
    benchmark::DoNotOptimize(Case->Snprintf(Buffer));
    benchmark::ClobberMemory();
  }
}

void BM_FormatAsciiStr(benchmark::State &State, const PRINT_CASE *Case) {
  CHAR8 Buffer[kBufferSize];
  for (auto _ : State) {
    benchmark::DoNotOptimize(Case->Ascii(Buffer));
    benchmark::ClobberMemory();
  }
}

void BM_FormatWideStr(benchmark::State &State, const PRINT_CASE *Case) {
  CHAR16 Buffer[kBufferSize];
  for (auto _ : State) {
    benchmark::DoNotOptimize(Case->Wide(Buffer));
    benchmark::ClobberMemory();
  }
}

// Collects each case's time per iteration (the fastest repetition when the run has several:
// on a shared machine the others mostly measure the neighbours), so the summary can set the
// engine beside snprintf.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &Runs) override {
    for (const Run &R : Runs) {
      const bool Fastest = R.run_type == Run::RT_Aggregate && R.aggregate_name == "min";
      // A "min" aggregate overwrites whatever is stored, while a plain run is taken only if its
      // name has no entry yet. The second path serves a run with a single repetition, for which
      // the library computes no aggregates.
      if (Fastest || (R.run_type == Run::RT_Iteration && mNanoseconds.count(R.run_name.str()) == 0)) {
        // run_name lacks the aggregate's suffix, so both kinds of run share one key. Setting
        // repetitions or a minimum time on the benchmark itself, instead of by flag, would
        // lengthen this name and Time would no longer find it.
        mNanoseconds[R.run_name.str()] = R.GetAdjustedRealTime() * ToNanoseconds(R.time_unit);
      }
    }
    ConsoleReporter::ReportRuns(Runs);
  }

  void PrintSummary() const {
    std::printf("\n%-12s %12s %22s %22s\n", "case", "snprintf", "FormatAsciiStr", "FormatWideStr");
    for (const PRINT_CASE &Case : mCases) {
      const double Snprintf = Time("Snprintf", Case);
      const double Ascii = Time("FormatAsciiStr", Case);
      const double Wide = Time("FormatWideStr", Case);
      // A printer left out by a filter shows as 0.0 ns. Otherwise 150 ns against snprintf's 100 ns
      // prints as 1.50x.
      std::printf("%-12s %9.1f ns %9.1f ns (%5.2fx) %9.1f ns (%5.2fx)\n", Case.Name, Snprintf, Ascii,
                  Ascii / Snprintf, Wide, Wide / Snprintf);
    }
    std::printf("(engine time / snprintf time: below 1.00x the engine is faster)\n");
  }

 private:
  // Undoes the scaling of GetAdjustedRealTime, which is in the run's own unit: 2.5 in microseconds
  // becomes 2500.
  static double ToNanoseconds(benchmark::TimeUnit Unit) {
    switch (Unit) {
      case benchmark::kSecond: return 1e9;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kMicrosecond: return 1e3;
      default: return 1;
    }
  }
  double Time(const char *Printer, const PRINT_CASE &Case) const {
    auto Found = mNanoseconds.find(std::string(Printer) + "/" + Case.Name);
    return Found == mNanoseconds.end() ? 0 : Found->second;
  }

  std::map<std::string, double> mNanoseconds;
};

}  // namespace

// Repetitions in random order by default, so that a busy machine disturbs every printer alike;
// flags on the command line come later and win.
int main(int argc, char **argv) {
  // The program's name must stay first, because Initialize starts reading flags after it.
  std::vector<char *> Arguments = {argv[0]};
  // Writable arrays, since Initialize takes char pointers that are not const; they live until main
  // returns.
  char Repetitions[] = "--benchmark_repetitions=9";
  char Interleaving[] = "--benchmark_enable_random_interleaving=true";
  char AggregatesOnly[] = "--benchmark_report_aggregates_only=true";
  char MinimumTime[] = "--benchmark_min_time=0.1";
  Arguments.insert(Arguments.end(), {Repetitions, Interleaving, AggregatesOnly, MinimumTime});
  Arguments.insert(Arguments.end(), argv + 1, argv + argc);
  // Initialize removes the flags it recognises from the array and lowers Count to match.
  int Count = static_cast<int>(Arguments.size());

  // Registered below as "min", the very name ReportRuns looks for; renaming one without the other
  // would leave the summary without the fastest times.
  const auto Fastest = [](const std::vector<double> &Times) { return *std::min_element(Times.begin(), Times.end()); };
  for (const PRINT_CASE &Case : mCases) {
    // The address of Case stays valid during the later run because it refers to an element of the
    // static mCases, not to a copy made by the loop.
    benchmark::RegisterBenchmark((std::string("Snprintf/") + Case.Name).c_str(), BM_Snprintf, &Case)
        ->ComputeStatistics("min", Fastest);
    benchmark::RegisterBenchmark((std::string("FormatAsciiStr/") + Case.Name).c_str(), BM_FormatAsciiStr, &Case)
        ->ComputeStatistics("min", Fastest);
    benchmark::RegisterBenchmark((std::string("FormatWideStr/") + Case.Name).c_str(), BM_FormatWideStr, &Case)
        ->ComputeStatistics("min", Fastest);
  }
  benchmark::Initialize(&Count, Arguments.data());
  SummaryReporter Reporter;
  // Passing a reporter replaces the library's own display reporter; ReportRuns still hands the
  // results to the console base class, so the usual table appears before the summary.
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  Reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
