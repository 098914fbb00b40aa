// The variable store at 32,000 variables (about 2.4 MB of records):
//   boot:  PlatformInit with the store file (read, every record checked and indexed, the
//          store written back) and PlatformShutdown;
//   walk:  GetNextVariableName from the first name to the last, with a GetVariable of each.
// Usage: VariableBenchmark [--benchmark options]; the store is made in a scratch folder.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "Platform/Core/PlatformLib.h"
#include "Platform/Core/SystemTable.h"
#include "Platform/Core/Variable.h"
#include "Platform/TestSupport/ScratchFolder.h"

namespace {

constexpr int kVariables = 32000;
constexpr EFI_GUID kVendor = {0x6C1D2B3A, 0x5E4F, 0x4A7B, {0x9C, 0x8D, 0x0E, 0x1F, 0x2A, 0x3B, 0x4C, 0x5D}};

void Append(std::string &Out, const void *Data, size_t Size) { Out.append(static_cast<const char *>(Data), Size); }

// A sound store file of kVariables variables "Bench00000" .. with 16 bytes of data each.
std::string MakeStore() {
  std::string Records;
  for (int Index = 0; Index < kVariables; Index++) {
    char Name[16];
    std::snprintf(Name, sizeof(Name), "Bench%05d", Index);
    const std::u16string Wide(Name, Name + std::strlen(Name) + 1);
    const std::string Data(16, char('a' + Index % 26));
    PLATFORM_VARIABLE_RECORD Record{EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                                    UINT32(Wide.size() * sizeof(char16_t)), UINT32(Data.size()), 0, kVendor};
    Append(Records, &Record, sizeof(Record));
    Append(Records, Wide.data(), Record.NameSize);
    Records += Data;
  }
  PLATFORM_VARIABLE_STORE_HEADER Header{};
  std::memcpy(Header.Magic, kPlatformVariableStoreMagic, sizeof(Header.Magic));
  Header.Version = kPlatformVariableStoreVersion;
  Header.HeaderSize = sizeof(Header);
  Header.RecordsSize = UINT32(Records.size());
  Header.RecordsCrc = PlatformCrc32(Records.data(), Records.size());
  Header.HeaderCrc = PlatformCrc32(&Header, sizeof(Header));
  std::string File;
  Append(File, &Header, sizeof(Header));
  return File + Records;
}

struct STORE {
  STORE() {
    Config.VariableStorePath = Folder.Path("Variables.bin");
    Config.VariableStoreSize = 4 << 20;
    const std::string File = MakeStore();
    std::ofstream(Config.VariableStorePath, std::ios::binary).write(File.data(), std::streamsize(File.size()));
  }
  SCRATCH_FOLDER Folder{"VariableBenchmark"};
  PLATFORM_CONFIG Config;
};

STORE &Scratch() {
  static STORE Instance;
  return Instance;
}

void BootWithStore(benchmark::State &State) {
  for (auto _ : State) {
    PlatformInit(Scratch().Config);
    PlatformShutdown();
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * kVariables);
}

void WalkNames(benchmark::State &State) {
  PlatformInit(Scratch().Config);
  EFI_RUNTIME_SERVICES *Rt = PlatformRuntimeServices();
  int Seen = 0;
  for (auto _ : State) {
    CHAR16 Name[64] = {0};
    EFI_GUID Guid = {};
    Seen = 0;
    for (;;) {
      UINTN Size = sizeof(Name);
      if (Rt->GetNextVariableName(&Size, Name, &Guid) != EFI_SUCCESS) {
        break;
      }
      UINT8 Data[64];
      UINTN DataSize = sizeof(Data);
      benchmark::DoNotOptimize(Rt->GetVariable(Name, &Guid, nullptr, &DataSize, Data));
      Seen++;
    }
  }
  PlatformShutdown();
  if (Seen < kVariables) {
    State.SkipWithError("the walk did not see every variable");
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * Seen);
}

BENCHMARK(BootWithStore)->Unit(benchmark::kMillisecond);
BENCHMARK(WalkNames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
