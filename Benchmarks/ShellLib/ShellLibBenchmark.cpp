// Lines printed through PrintWithColourCodes (HII-style messages with colour escapes, to the
// command's standard output and from there to the console) against the same visible text
// written with the base library's ConsolePrint, which does no colour work.
#include <benchmark/benchmark.h>

#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

#include <cstring>

#include "Platform/Console/Console.h"
#include "Platform/Core/SystemTable.h"

extern "C" const CHAR8 gEfiCallerBaseName[] = "ShellLibBenchmark";

namespace {

constexpr EFI_GUID kMarkerGuid = {0x3F0A7B12, 0x6C5D, 0x4E81, {0x9B, 0x2A, 0x71, 0x0D, 0xE4, 0x58, 0x36, 0xC9}};
constexpr UINTN kLines = 10000;

// The shell's standard output when nothing is redirected: the console.
EFI_STATUS EFIAPI WriteToConsole(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer) {
  CHAR16 Chunk[257];
  const auto *Text = static_cast<const CHAR16 *>(Buffer);
  for (UINTN Done = 0, Units = *BufferSize / sizeof(CHAR16); Done < Units;) {
    const UINTN Count = Units - Done < 256 ? Units - Done : 256;
    std::memcpy(Chunk, Text + Done, Count * sizeof(CHAR16));
    Chunk[Count] = 0;
    RETURN_IF_ERROR(gST->ConOut->OutputString(gST->ConOut, Chunk));
    Done += Count;
  }
  return EFI_SUCCESS;
}

EFI_SHELL_PROTOCOL mShell = {};
EFI_SHELL_PARAMETERS_PROTOCOL mParameters = {};

void Boot() {
  static const bool Booted = [] {
    PlatformInit();
    PlatformConsoleInit(PLATFORM_CONSOLE_CONFIG());
    EFI_SYSTEM_TABLE *St = PlatformSystemTable();
    EFI_HANDLE Image = nullptr;
    St->BootServices->InstallProtocolInterface(&Image, &kMarkerGuid, EFI_NATIVE_INTERFACE, nullptr);
    UefiBootServicesTableLibConstructor(Image, St);
    mShell.WriteFile = WriteToConsole;
    mParameters.StdOut = &mParameters;  // any handle: the writer above ignores it
    gShellProtocol = &mShell;
    gShellParameters = &mParameters;
    return true;
  }();
  (void)Booted;
}

void BM_PrintWithColourCodes(benchmark::State &State) {
  Boot();
  for (auto _ : State) {
    for (UINTN Line = 0; Line < kLines; Line++) {
      PrintFormatAt(-1, -1, u"%H%s%N: line %d of %Bcoloured%N text\r\n", u"cmd", static_cast<int>(Line));
    }
  }
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * kLines));
}

void BM_ConsolePrintWithoutColour(benchmark::State &State) {
  Boot();
  for (auto _ : State) {
    for (UINTN Line = 0; Line < kLines; Line++) {
      ConsolePrint(u"%s: line %d of coloured text\r\n", u"cmd", static_cast<int>(Line));
    }
  }
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * kLines));
}

}  // namespace

BENCHMARK(BM_PrintWithColourCodes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ConsolePrintWithoutColour)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
