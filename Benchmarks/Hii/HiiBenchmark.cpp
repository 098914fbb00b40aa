// The cost of one HII string as the shell fetches it for every line it prints: the language
// list, PlatformLang, the language choice, the size probe and the copy (HiiFetchString), beside
// the string protocol's two GetString calls alone.
#include <benchmark/benchmark.h>

#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include "HiiBenchmarkStrings.h"
#include "Platform/Core/SystemTable.h"
#include "Platform/Hii/Hii.h"

extern "C" const CHAR8 gEfiCallerBaseName[] = "HiiBenchmark";

namespace {

constexpr EFI_GUID kListGuid = {0x25F200AA, 0xD3CB, 0x470A, {0xBF, 0x51, 0xE7, 0xD1, 0x62, 0xD2, 0x2E, 0x6F}};

// The platform with the HII services and the package registered, once for the run.
EFI_HII_HANDLE Boot() {
  static EFI_HII_HANDLE Handle = [] {
    PlatformInit();
    PlatformInstallHii();
    const EFI_HANDLE Image = reinterpret_cast<EFI_HANDLE>(0x1);
    UefiBootServicesTableLibConstructor(Image, PlatformSystemTable());
    UefiRuntimeServicesTableLibConstructor(Image, PlatformSystemTable());
    UefiHiiServicesLibConstructor(Image, PlatformSystemTable());
    return HiiRegisterPackageList(&kListGuid, Image, HiiBenchmarkStrings, static_cast<VOID *>(nullptr));
  }();
  return Handle;
}

void FetchString(benchmark::State &State, EFI_STRING_ID Id, const CHAR8 *Language) {
  const EFI_HII_HANDLE Handle = Boot();
  for (auto _ : State) {
    CHAR16 *String = HiiFetchString(Handle, Id, Language);
    benchmark::DoNotOptimize(String);
    FreeBuffer(String);
  }
}

void BM_HiiFetchString_PlatformLang(benchmark::State &State) { FetchString(State, STR_GEN_TOO_MANY, nullptr); }
void BM_HiiFetchString_Requested(benchmark::State &State) { FetchString(State, STR_LS_LINE, "fr-FR"); }
void BM_HiiFetchString_ManualPage(benchmark::State &State) { FetchString(State, STR_LS_HELP, nullptr); }

void BM_GetStringOnly(benchmark::State &State) {
  const EFI_HII_HANDLE Handle = Boot();
  CHAR16 Buffer[64];
  for (auto _ : State) {
    UINTN Size = 0;
    gHiiStringService->GetString(gHiiStringService, "en-US", Handle, STR_GEN_TOO_MANY, Buffer, &Size, nullptr);
    gHiiStringService->GetString(gHiiStringService, "en-US", Handle, STR_GEN_TOO_MANY, Buffer, &Size, nullptr);
    benchmark::DoNotOptimize(Buffer);
  }
}

}  // namespace

BENCHMARK(BM_HiiFetchString_PlatformLang);
BENCHMARK(BM_HiiFetchString_Requested);
BENCHMARK(BM_HiiFetchString_ManualPage);
BENCHMARK(BM_GetStringOnly);
BENCHMARK_MAIN();
