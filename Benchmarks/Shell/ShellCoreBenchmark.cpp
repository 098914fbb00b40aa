// The console logger against the console it wraps (the same 100,000 lines each way, the
// logger's history kept in a ring), and LoadAllEnv over a store that holds 1,000 variables of
// other vendors beside 20 of the shell's.
#include <benchmark/benchmark.h>

#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <string>
#include <vector>

#include "ConsoleLogger.h"
#include "Platform/Console/Console.h"
#include "Platform/Core/SystemTable.h"
#include "Platform/Core/Utf8.h"
#include "ShellEnvVar.h"
#include "ShellGlobalState.h"

// Measures text output and the loading of shell variables on one platform that Boot sets up at its
// first call and all the benchmarks share. PrintLines sends identical text to whichever output
// protocol it is given, so the two line benchmarks differ only in passing the logger's protocol or
// the real console's. Each benchmark calls Boot before its timed loop, which keeps the setup out
// of the figures.
extern "C" const CHAR8 gEfiCallerBaseName[] = "ShellCoreBenchmark";

namespace {

constexpr EFI_GUID kMarkerGuid = {0x0E5B8C21, 0x4A7F, 0x4D13, {0x86, 0x2C, 0x5F, 0x1B, 0x97, 0xD0, 0x3A, 0x44}};
constexpr EFI_GUID kForeignGuid = {0x7C3A9E55, 0x21D8, 0x4B0F, {0xA4, 0x6E, 0x13, 0x58, 0xC2, 0x7D, 0x90, 0xB1}};
constexpr UINTN kLines = 100000;


// The platform with its headless console, the logger over it and a store of 1,020
// variables, once for the run.
CONSOLE_LOGGER_STATE *Boot() {
  static CONSOLE_LOGGER_STATE *Logger = [] {
    PLATFORM_CONFIG Config;
    Config.VariableStoreSize = 1024 * 1024;
    PlatformInit(Config);
    PlatformConsoleInit(PLATFORM_CONSOLE_CONFIG());
    EFI_SYSTEM_TABLE *St = PlatformSystemTable();
    EFI_HANDLE Image = nullptr;
    // With a null handle this creates a new one; the marker protocol has no interface and serves
    // only to obtain the image handle for the library constructors.
    St->BootServices->InstallProtocolInterface(&Image, &kMarkerGuid, EFI_NATIVE_INTERFACE, nullptr);
    UefiBootServicesTableLibConstructor(Image, St);
    // Has to come before the loop below, which reaches the variable store through gRT.
    UefiRuntimeServicesTableLibConstructor(Image, St);
    for (UINTN Index = 0; Index < 1000; Index++) {
      const std::u16string Name = Utf8ToUtf16("Vendor" + std::to_string(Index));
      const std::u16string Value = Utf8ToUtf16("value " + std::to_string(Index));
      // The size is in bytes and leaves out the terminator: "value 7" is stored as 14 bytes.
      gRT->SetVariable(Name.c_str(), &kForeignGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, Value.size() * 2, Value.data());
      // True for 0, 50 and so on up to 950, which makes the 20 shell variables.
      if (Index % 50 == 0) {
        (void)SetEnvInternal(Utf8ToUtf16("shell" + std::to_string(Index)).c_str(), Value.c_str(), TRUE);
      }
    }
    FreeEnvList(&gShellEnvList);
    CONSOLE_LOGGER_STATE *State = nullptr;
    (void)ConsoleLoggerInstall(3, &State);
    return State;
  }();
  return Logger;
}

void PrintLines(benchmark::State &State, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out) {
  std::vector<std::u16string> Lines;
  for (UINTN Index = 0; Index < 100; Index++) {
    Lines.push_back(Utf8ToUtf16("line " + std::to_string(Index) + " of a directory listing, about fifty wide\r\n"));
  }
  for (auto _ : State) {
    for (UINTN Line = 0; Line < kLines; Line++) {
      Out->OutputString(Out, Lines[Line % Lines.size()].c_str());
    }
  }
  // Three iterations count as 300,000 items, from which the library reports lines per second.
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * kLines));
}

void BM_LoggerLines(benchmark::State &State) { PrintLines(State, &Boot()->LoggerConOut); }
void BM_BypassedLines(benchmark::State &State) { PrintLines(State, Boot()->RealConOut); }

void BM_LoadAllEnvAmong1000Foreign(benchmark::State &State) {
  Boot();
  for (auto _ : State) {
    LIST_LINK List;
    // The list is a fresh local in each iteration and needs its head set up before LoadAllEnv can
    // add to it. Freeing it is part of the measured time.
    InitListHead(&List);
    benchmark::DoNotOptimize(LoadAllEnv(&List));
    FreeEnvList(&List);
  }
}

}  // namespace

BENCHMARK(BM_LoggerLines)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BypassedLines)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadAllEnvAmong1000Foreign)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
