// Throughput of the memory routines against the C library at 16 bytes to 1 MiB, each
// routine next to its counterpart, with a table of the ratios at the end (above 1: ours
// is faster).
#include <benchmark/benchmark.h>

#include <Library/BaseMemoryLib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// Registers its benchmarks at run time, one for every routine and size, from a single table of
// pairs. All bodies go through one timing template and share three buffers that live until the
// process ends. A console reporter stores each rate under the benchmark's name while the runs go
// by, and main then looks the names up again to print the ratios. The names built for the lookup
// must therefore match those the library forms at registration.
extern "C" const CHAR8 gEfiCallerBaseName[] = "MemoryBenchmark";

namespace {

constexpr size_t kLargest = 1 << 20;

// Called through pointers so that the compiler cannot expand or drop them.
void *(*volatile mLibcMemcpy)(void *, const void *, size_t) = std::memcpy;
void *(*volatile mLibcMemset)(void *, int, size_t) = std::memset;
int (*volatile mLibcMemcmp)(const void *, const void *, size_t) = std::memcmp;

// Copies and fills write Target; the compares read Source and Twin, which stay equal.
struct Buffers {
  Buffers() {
    Target = Allocate();
    Source = Allocate();
    Twin = Allocate();
  }
  static UINT8 *Allocate() {
    // aligned_alloc wants a size that is a multiple of the alignment, which 1 MiB is of 64. Every
    // buffer starts on such a boundary, so both rivals of a pair see the same alignment.
    UINT8 *Buffer = static_cast<UINT8 *>(std::aligned_alloc(64, kLargest));
    // Touches every page before any timing and gives Source and Twin the same contents.
    std::memset(Buffer, 0x5A, kLargest);
    return Buffer;
  }
  UINT8 *Target;
  UINT8 *Source;
  UINT8 *Twin;
};

Buffers &Memory() {
  static Buffers Instance;
  return Instance;
}

template <typename Body>
void Run(benchmark::State &State, Body Call, bool Compare = false) {
  const size_t Size = static_cast<size_t>(State.range(0));
  // Compares must not use Target: after a fill it holds 0xA5 or 0, and a compare with Source would
  // stop at the first byte.
  UINT8 *First = Compare ? Memory().Twin : Memory().Target;
  UINT8 *Second = Memory().Source;
  for (auto _ : State) {
    Call(First, Second, Size);
    // Makes the compiler assume the written memory is read, so the stores cannot be dropped.
    benchmark::ClobberMemory();
  }
  // This produces the bytes_per_second counter that RatioReporter collects.
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Size));
}

void CopyMemBench(benchmark::State &S) { Run(S, [](UINT8 *D, UINT8 *Src, size_t N) { CopyMem(D, Src, N); }); }
void MemcpyBench(benchmark::State &S) { Run(S, [](UINT8 *D, UINT8 *Src, size_t N) { mLibcMemcpy(D, Src, N); }); }
// SetMem takes the length before the value, the reverse of memset.
void SetMemBench(benchmark::State &S) { Run(S, [](UINT8 *D, UINT8 *, size_t N) { SetMem(D, N, 0xA5); }); }
void MemsetBench(benchmark::State &S) { Run(S, [](UINT8 *D, UINT8 *, size_t N) { mLibcMemset(D, 0xA5, N); }); }
void ZeroMemBench(benchmark::State &S) { Run(S, [](UINT8 *D, UINT8 *, size_t N) { ZeroMem(D, N); }); }
void MemsetZeroBench(benchmark::State &S) { Run(S, [](UINT8 *D, UINT8 *, size_t N) { mLibcMemset(D, 0, N); }); }
// Equal buffers: the whole length is compared.
void CompareMemBench(benchmark::State &S) {
  // The result is otherwise unused, and a compare without a user could be removed.
  Run(S, [](UINT8 *A, UINT8 *B, size_t N) { benchmark::DoNotOptimize(CompareMem(A, B, N)); }, true);
}
void MemcmpBench(benchmark::State &S) {
  Run(S, [](UINT8 *A, UINT8 *B, size_t N) { benchmark::DoNotOptimize(mLibcMemcmp(A, B, N)); }, true);
}

struct Pair {
  const char *Ours;
  void (*OursBody)(benchmark::State &);
  const char *Theirs;
  void (*TheirsBody)(benchmark::State &);
};

const Pair mPairs[] = {
    {"CopyMem", CopyMemBench, "memcpy", MemcpyBench},
    {"SetMem", SetMemBench, "memset", MemsetBench},
    {"ZeroMem", ZeroMemBench, "memset0", MemsetZeroBench},
    {"CompareMem", CompareMemBench, "memcmp", MemcmpBench},
};

// Collects bytes per second of every run for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Run here is the reporter's own nested type, not the template above. The base class is called
  // first so the usual console lines still appear.
  void ReportRuns(const std::vector<Run> &Runs) override {
    ConsoleReporter::ReportRuns(Runs);
    for (const Run &R : Runs) {
      // Leaves out aggregates such as means, and runs without a rate. If a benchmark is repeated,
      // the last repetition stays in the map.
      if (R.run_type == Run::RT_Iteration && R.counters.count("bytes_per_second") != 0) {
        mRates[R.benchmark_name()] = R.counters.at("bytes_per_second");
      }
    }
  }
  // Gives 0 for a benchmark that did not run, for instance one excluded by a filter option.
  double Rate(const std::string &Name) const {
    auto Found = mRates.find(Name);
    return Found == mRates.end() ? 0 : Found->second;
  }

 private:
  std::map<std::string, double> mRates;
};

}  // namespace

int main(int argc, char **argv) {
  std::vector<int64_t> Sizes;
  // Steps from 2^4 to 2^20 by factors of four, nine sizes, the last being exactly the buffer size.
  for (int64_t Size = 16; Size <= static_cast<int64_t>(kLargest); Size *= 4) {
    Sizes.push_back(Size);
  }
  for (const Pair &P : mPairs) {
    for (int64_t Size : Sizes) {
      // The two rivals are registered one after the other at each size, so they are neighbours in
      // the output.
      benchmark::RegisterBenchmark(P.Ours, P.OursBody)->Arg(Size);
      benchmark::RegisterBenchmark(P.Theirs, P.TheirsBody)->Arg(Size);
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);

  std::printf("\nThroughput ratio, ours / C library:\n%-12s", "size");
  for (const Pair &P : mPairs) {
    std::printf("%20s", (std::string(P.Ours) + "/" + P.Theirs).c_str());
  }
  std::printf("\n");
  for (int64_t Size : Sizes) {
    std::printf("%-12lld", static_cast<long long>(Size));
    for (const Pair &P : mPairs) {
      // Rebuilds the name that Arg gives, such as "CopyMem/16".
      const std::string Arg = "/" + std::to_string(Size);
      const double Theirs = Reporter.Rate(P.Theirs + Arg);
      // A missing counterpart prints 0.00 instead of dividing by zero; 20 GB/s against 10 GB/s
      // prints 2.00.
      std::printf("%20.2f", Theirs == 0 ? 0 : Reporter.Rate(P.Ours + Arg) / Theirs);
    }
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
