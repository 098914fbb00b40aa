// Reading settings through Norvik against reading them as variables, per call:
//   Get32:       Get32 over 10,000 UINT32 tokens, round robin;
//   Get32Ex:     Get32Ex over 1,000 ex tokens in 20 spaces (and over 10,000, for the ex-map scan);
//   GetVariable: the platform's GetVariable of a 4-byte variable, over 10,000 of them;
//   walks:       GetNextToken over the 10,000 tokens against GetNextVariableName over 10,000 variables.
// Usage: PcdBenchmark [--benchmark options]; the databases are generated in a scratch folder.
#include <benchmark/benchmark.h>

#include <Protocol/Pcd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "NorvikRun.h"
#include "Platform/Core/SystemTable.h"
#include "Platform/Host/HostAssert.h"

namespace {

// Compares per-call and whole-walk costs on one platform that holds both the tokens and the
// variables. Its constructor writes a text description, has databases generated from it, starts
// Norvik on them and then stores the variables. The benchmarks obtain it through Platform, which
// reuses the current one as long as the number of ex tokens stays the same. The ex lookups repeat
// the arithmetic that numbered the tokens, so the two places must change together.
constexpr UINTN kTokens = 10000;
constexpr UINTN kSpaces = 20;
constexpr EFI_GUID kVendor = {0x6C1D2B3A, 0x5E4F, 0x4A7B, {0x9C, 0x8D, 0x0E, 0x1F, 0x2A, 0x3B, 0x4C, 0x5D}};

// Must agree with the GUID text that the constructor writes for the same space: space 19 is
// 5A000013 in both.
EFI_GUID SpaceGuid(UINTN Space) { return {0x5A000000u + UINT32(Space), 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0}}; }

// A platform with Norvik over kTokens plain UINT32 tokens and ExTokens ex tokens spread over
// kSpaces spaces, and kTokens 4-byte variables.
struct PLATFORM {
  explicit PLATFORM(UINTN ExTokens) {
    PLATFORM_CONFIG Config;
    // 4 MiB, which leaves about 419 bytes for each of the 10,000 variables with its name and
    // bookkeeping.
    Config.VariableStoreSize = 4 << 20;
    PlatformInit(Config);
    std::string Source;
    for (UINTN Space = 0; Space < kSpaces; Space++) {
      char Line[96];
      std::snprintf(Line, sizeof(Line), "guid gSpace%zu 5A%06zX-0000-4000-8000-000000000000\n", size_t(Space),
                    size_t(Space));
      Source += Line;
    }
    Source += "database dxe\n";
    for (UINTN Token = 0; Token < kTokens; Token++) {
      Source += "token gSpace0.Pcd" + std::to_string(Token) + " type=uint32 value=" + std::to_string(Token) + "\n";
    }
    for (UINTN Token = 0; Token < ExTokens; Token++) {
      // Deals the tokens out over the spaces in turn, with numbers starting at 1 in each. Token 47
      // goes to space 7 as number 3, and token 999 to space 19 as number 50.
      Source += "token gSpace" + std::to_string(Token % kSpaces) + ".PcdEx" + std::to_string(Token) +
                " type=uint32 ex=" + std::to_string(Token / kSpaces + 1) + " value=" + std::to_string(Token) + "\n";
    }
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the generator reads it.
    std::ofstream(Scratch.Path("bench.pcd")) << Source;
    std::vector<UINT8> Pei;
    std::vector<UINT8> Dxe;
    std::string Problem;
    // The second call runs only if the first succeeded, as it needs the databases the first one
    // fills in. Either failure ends the program, since nothing could be measured.
    if (!GeneratePcdDatabases(Scratch, Scratch.Path("bench.pcd"), &Pei, &Dxe, &Problem) ||
        EFI_ERROR(StartNorvik(Scratch, Pei, Dxe, true, &Problem))) {
      std::fprintf(stderr, "PcdBenchmark: Norvik did not start: %s\n", Problem.c_str());
      std::exit(1);
    }
    PlatformBootServices()->LocateProtocol(&gPcdProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Pcd));
    for (UINTN Index = 0; Index < kTokens; Index++) {
      const std::u16string Name = Utf16Name(Index);
      const UINT32 Value = UINT32(Index);
      PlatformRuntimeServices()->SetVariable(Name.c_str(), &kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Value),
                                            &Value);
      // Kept so that GetVariable does not time the building of names.
      Names.push_back(Name);
    }
  }
  // The body runs before the members are destroyed, so the platform goes down while the scratch
  // folder still exists.
  ~PLATFORM() { PlatformShutdown(); }
  static std::u16string Utf16Name(UINTN Index) {
    const std::string Text = "Setting" + std::to_string(Index);
    return std::u16string(Text.begin(), Text.end());
  }

  SCRATCH_FOLDER Scratch{"PcdBenchmark"};
  DYNAMIC_PCD_PROTOCOL *Pcd = nullptr;
  std::vector<std::u16string> Names;
};

// The old platform is deleted before the new one is made, so two never exist at once. A rebuild
// invalidates references from earlier calls, which is why each benchmark asks again. Get32Ex with
// 10,000 causes one rebuild, and the next benchmark that wants 1,000 causes another.
PLATFORM &Platform(UINTN ExTokens) {
  static PLATFORM *Current = nullptr;
  static UINTN CurrentEx = 0;
  if (Current == nullptr || CurrentEx != ExTokens) {
    delete Current;
    Current = new PLATFORM(ExTokens);
    CurrentEx = ExTokens;
  }
  return *Current;
}

void Get32(benchmark::State &State) {
  PLATFORM &P = Platform(1000);
  UINTN Token = 0;
  UINT64 Sum = 0;
  for (auto _ : State) {
    // Token runs from 0 to 9,999 while the numbers asked for run from 1 to 10,000, as zero is no
    // valid token number.
    Sum += P.Pcd->Get32(Token + 1);
    Token = Token + 1 == kTokens ? 0 : Token + 1;
  }
  benchmark::DoNotOptimize(Sum);
}
BENCHMARK(Get32);

void Get32Ex(benchmark::State &State) {
  const UINTN ExTokens = UINTN(State.range(0));
  PLATFORM &P = Platform(ExTokens);
  std::vector<EFI_GUID> Spaces;
  for (UINTN Space = 0; Space < kSpaces; Space++) {
    Spaces.push_back(SpaceGuid(Space));
  }
  UINTN Token = 0;
  UINT64 Sum = 0;
  for (auto _ : State) {
    Sum += P.Pcd->Get32Ex(&Spaces[Token % kSpaces], Token / kSpaces + 1);
    // Wraps at ExTokens, past which no ex token was generated.
    Token = Token + 1 == ExTokens ? 0 : Token + 1;
  }
  benchmark::DoNotOptimize(Sum);
}
BENCHMARK(Get32Ex)->Arg(1000)->Arg(10000);

void GetVariable(benchmark::State &State) {
  PLATFORM &P = Platform(1000);
  EFI_RUNTIME_SERVICES *Rt = PlatformRuntimeServices();
  UINTN Index = 0;
  UINT64 Sum = 0;
  for (auto _ : State) {
    UINT32 Value = 0;
    // Reset on each pass because the call writes the size of the data back into it.
    UINTN Size = sizeof(Value);
    Rt->GetVariable(P.Names[Index].c_str(), &kVendor, nullptr, &Size, &Value);
    Sum += Value;
    Index = Index + 1 == kTokens ? 0 : Index + 1;
  }
  benchmark::DoNotOptimize(Sum);
}
BENCHMARK(GetVariable);

void GetNextTokenWalk(benchmark::State &State) {
  PLATFORM &P = Platform(1000);
  for (auto _ : State) {
    // Zero starts the walk, and each call replaces it with the next number until the status is no
    // longer success. One iteration is a whole walk, not a single call.
    UINTN Token = 0;
    UINTN Count = 0;
    while (P.Pcd->GetNextToken(nullptr, &Token) == EFI_SUCCESS) {
      Count++;
    }
    benchmark::DoNotOptimize(Count);
  }
}
BENCHMARK(GetNextTokenWalk)->Unit(benchmark::kMicrosecond);

void GetNextVariableNameWalk(benchmark::State &State) {
  // The reference is not needed; the call makes sure the variables exist.
  Platform(1000);
  EFI_RUNTIME_SERVICES *Rt = PlatformRuntimeServices();
  for (auto _ : State) {
    // An empty name starts the enumeration. Name and Guid then carry the position from call to
    // call, so they are cleared only once per walk.
    CHAR16 Name[64] = {};
    EFI_GUID Guid = {};
    UINTN Count = 0;
    for (;;) {
      // Given anew each time, since the call returns the length of the found name here and the
      // next name may be longer. "Setting9999" takes 12 of the 64 characters with its terminator.
      UINTN Size = sizeof(Name);
      if (Rt->GetNextVariableName(&Size, Name, &Guid) != EFI_SUCCESS) {
        break;
      }
      Count++;
    }
    benchmark::DoNotOptimize(Count);
  }
}
BENCHMARK(GetNextVariableNameWalk)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
