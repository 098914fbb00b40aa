// The routing's conversions between a buffer store and its configuration text, for Brevo's
// 3576-byte store and a 64 KiB one, beside xxd -p and xxd -r -p of 64 MiB (bytes per second);
// and SendForm of a 1,000-question form up to the display engine's first FormDisplay call,
// beside a 10-question one.
#include <benchmark/benchmark.h>

#include <Protocol/FormDisplay.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Core/SystemTable.h"
#include "Platform/FormBrowser/FormBrowser.h"
#include "Platform/Hii/Hii.h"
#include "Platform/TestSupport/HostTool.h"
#include "Platform/TestSupport/ScratchFolder.h"

// Times the HII text conversions, xxd on the host, and the opening of a form, all in one process
// whose platform is booted once and kept. The routing benchmarks convert an in-memory block, while
// the xxd ones work on files made once in a shared scratch folder. The form benchmark registers a
// package list put together byte by byte, then calls SendForm with its own display engine
// installed. That engine reports back through two globals, a call count and a time stamp, so the
// count has to be cleared before every SendForm.
extern "C" const CHAR8 gEfiCallerBaseName[] = "FormsBenchmark";

namespace {

// Ends without an ampersand because Request appends "&OFFSET=" straight after it.
const std::u16string kHeader = u"GUID=c7372264d4352d47836512e0ccf27a22&NAME=0042006d006d0044006100740061&PATH=7fff0400";

// Google Benchmark enters a function several times while it settles the iteration count; the
// static initialiser runs the set-up at the first entry only.
void Boot() {
  static const bool Booted = [] {
    PlatformInit();
    PlatformInstallHii();
    PlatformInstallFormBrowser();
    return true;
  }();
  (void)Booted;
}

// Asks for one block that starts at offset 0 and covers the whole store. The width is written in
// hex without a prefix, so 3576 becomes "df8" and 65536 becomes "10000"; the digits are ASCII, so
// each char widens to one UTF-16 unit.
std::u16string Request(size_t Size) {
  char Width[16];
  std::snprintf(Width, sizeof(Width), "%zx", Size);
  std::u16string Text = kHeader + u"&OFFSET=0&WIDTH=";
  Text.append(Width, Width + std::strlen(Width));
  return Text;
}

void BM_BlockToConfig(benchmark::State &State) {
  Boot();
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = PlatformHiiConfigRouting();
  std::vector<UINT8> Block(static_cast<size_t>(State.range(0)), 0x5A);
  const std::u16string Text = Request(Block.size());
  for (auto _ : State) {
    EFI_STRING Config = nullptr;
    EFI_STRING Progress = nullptr;
    Routing->BlockToConfig(Routing, Text.c_str(), Block.data(), Block.size(), &Config, &Progress);
    benchmark::DoNotOptimize(Config);
    // Each call hands back a new string that the caller owns, so the release belongs to the loop
    // and its cost is part of the figure.
    PlatformBootServices()->FreePool(Config);
  }
  // The rate counts bytes of the store, not of the longer text, which keeps it comparable with the
  // xxd figures.
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * State.range(0));
}

void BM_ConfigToBlock(benchmark::State &State) {
  Boot();
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = PlatformHiiConfigRouting();
  std::vector<UINT8> Block(static_cast<size_t>(State.range(0)), 0x5A);
  const std::u16string Text = Request(Block.size());
  EFI_STRING Config = nullptr;
  EFI_STRING Progress = nullptr;
  // The text is made once, ahead of the loop, so only the way back is timed. It describes the same
  // Block it is later written to, so the contents stay the same from pass to pass.
  Routing->BlockToConfig(Routing, Text.c_str(), Block.data(), Block.size(), &Config, &Progress);
  for (auto _ : State) {
    // The size is an in-out parameter that the call overwrites, so it is set again on every pass.
    UINTN Size = Block.size();
    Routing->ConfigToBlock(Routing, Config, Block.data(), &Size, &Progress);
    benchmark::DoNotOptimize(Block.data());
  }
  PlatformBootServices()->FreePool(Config);
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * State.range(0));
}

constexpr int64_t kXxdBytes = 64 * 1024 * 1024;

// Both directions share the folder and the two files, which are made in the static initialiser and
// so stay outside the timing. Scratch has to be declared before Made, whose lambda uses it. Both
// directions also count the binary bytes, not the hex digits.
void Xxd(benchmark::State &State, bool Revert) {
  static SCRATCH_FOLDER Scratch("FormsBenchmark");
  static const bool Made = [] {
    RunTool("head -c " + std::to_string(kXxdBytes) + " /dev/urandom > " + Scratch.Path("block.bin"));
    RunTool("xxd -p " + Scratch.Path("block.bin") + " > " + Scratch.Path("block.hex"));
    return true;
  }();
  (void)Made;
  const std::string Command = Revert ? "xxd -r -p " + Scratch.Path("block.hex") + " > /dev/null"
                                     : "xxd -p " + Scratch.Path("block.bin") + " > /dev/null";
  for (auto _ : State) {
    RunTool(Command);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * kXxdBytes);
}
void BM_XxdPlain64MiB(benchmark::State &State) { Xxd(State, false); }
void BM_XxdRevert64MiB(benchmark::State &State) { Xxd(State, true); }

// A display engine that notes the time of its first call and leaves the form.
std::chrono::steady_clock::time_point mShown;
UINTN mCalls;
EFI_STATUS EFIAPI FormDisplay(FORM_VIEW_DATA *FormData, FORM_VIEW_RESULT *UserInput) {
  // Only the first call after a reset takes the time; later calls during the same SendForm leave
  // mShown alone.
  if (mCalls++ == 0) {
    mShown = std::chrono::steady_clock::now();
  }
  UserInput->Action = VIEW_ACTION_FORM_EXIT;
  return EFI_SUCCESS;
}
VOID EFIAPI LeaveFormDisplay() {}
// Answers at once, so a run never waits for a user when the browser asks about changes.
UINT32 EFIAPI AskSaveChanges() { return VIEW_ACTION_DISCARD; }
FORM_DISPLAY_PROTOCOL mEngine = {FormDisplay, LeaveFormDisplay, AskSaveChanges};

// A package list of one form of Questions numeric questions in a buffer store.
EFI_HII_HANDLE RegisterForm(UINTN Questions) {
  // The first three bytes are room for the package length, which is known only when all records
  // are in.
  std::vector<UINT8> Package = {0, 0, 0, EFI_HII_PACKAGE_FORMS};
  const UINT8 FormSet[] = {0x0E, 0x97, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 2, 0, 3, 0, 0};
  Package.insert(Package.end(), FormSet, FormSet + sizeof(FormSet));
  // Two bytes per question: 1,000 questions give 2000, or 0x07D0, stored below as D0 07. The
  // 16-bit size wraps to 0 at 32,768 questions.
  const UINT16 StoreSize = static_cast<UINT16>(2 * Questions);
  const UINT8 Store[] = {0x24, 0x18, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 1, 0,
                         static_cast<UINT8>(StoreSize), static_cast<UINT8>(StoreSize >> 8), 'S', 0};
  Package.insert(Package.end(), Store, Store + sizeof(Store));
  const UINT8 Form[] = {0x01, 0x86, 0x01, 0x00, 0x02, 0x00};
  Package.insert(Package.end(), Form, Form + sizeof(Form));
  for (UINTN Index = 0; Index < Questions; Index++) {
    // Ids start at 1 because zero is not a valid question id. Question 1,000 gets offset 1998, the
    // last two bytes of the 2000-byte store.
    const UINT16 Id = static_cast<UINT16>(Index + 1);
    const UINT16 Offset = static_cast<UINT16>(2 * Index);
    const UINT8 Numeric[] = {0x07, 0x14, 2, 0, 3, 0, static_cast<UINT8>(Id), static_cast<UINT8>(Id >> 8), 1, 0,
                             static_cast<UINT8>(Offset), static_cast<UINT8>(Offset >> 8), 0, 0x01, 0, 0, 0xFF, 0xFF,
                             1, 0};
    Package.insert(Package.end(), Numeric, Numeric + sizeof(Numeric));
  }
  const UINT8 Ends[] = {0x29, 0x02, 0x29, 0x02};
  Package.insert(Package.end(), Ends, Ends + sizeof(Ends));
  const UINT32 Length = static_cast<UINT32>(Package.size());
  // Copies the low three bytes of the length and leaves the package type in the fourth byte
  // intact; this relies on a little-endian host. Ten questions make 261 bytes, written as 05 01
  // 00.
  std::memcpy(Package.data(), &Length, 3);
  // The 16 bytes of the list's GUID all take the low byte of the count, 0x0A for 10 and 0xE8 for
  // 1,000, so the two forms are registered under different GUIDs.
  std::vector<UINT8> List(16, static_cast<UINT8>(Questions));
  // 20 is the list header, the GUID and this length field, and the last 4 is the end package; ten
  // questions give 20 + 261 + 4 = 285.
  const UINT32 Total = static_cast<UINT32>(20 + Package.size() + 4);
  List.insert(List.end(), reinterpret_cast<const UINT8 *>(&Total), reinterpret_cast<const UINT8 *>(&Total) + 4);
  List.insert(List.end(), Package.begin(), Package.end());
  const UINT8 End[] = {4, 0, 0, EFI_HII_PACKAGE_END};
  List.insert(List.end(), End, End + 4);
  EFI_HII_DATABASE_PROTOCOL *Db = PlatformHiiDatabase();
  EFI_HII_HANDLE Handle = nullptr;
  Db->NewPackageList(Db, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data()), nullptr, &Handle);
  return Handle;
}

void BM_SendFormToFirstDisplay(benchmark::State &State) {
  Boot();
  // Installed once for the process, on a new handle, since a null handle asks for one to be made.
  static const bool Installed = [] {
    EFI_HANDLE Handle = nullptr;
    PlatformBootServices()->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(&gFormDisplayProtocolGuid),
                                                     EFI_NATIVE_INTERFACE, &mEngine);
    return true;
  }();
  (void)Installed;
  EFI_HII_HANDLE Handle = RegisterForm(static_cast<UINTN>(State.range(0)));
  EFI_FORM_BROWSER2_PROTOCOL *Browser = PlatformFormBrowser2();
  for (auto _ : State) {
    mCalls = 0;
    const auto Start = std::chrono::steady_clock::now();
    // The count is checked as well as the status: without a display call, mShown would still hold
    // the time of an earlier pass.
    if (Browser->SendForm(Browser, &Handle, 1, nullptr, 0, nullptr, nullptr) != EFI_SUCCESS || mCalls == 0) {
      State.SkipWithError("SendForm failed");
      break;
    }
    // The interval ends at the first display call, so the work of closing the form afterwards is
    // not counted.
    State.SetIterationTime(std::chrono::duration<double>(mShown - Start).count());
  }
}

}  // namespace

BENCHMARK(BM_BlockToConfig)->Arg(3576)->Arg(65536);
BENCHMARK(BM_ConfigToBlock)->Arg(3576)->Arg(65536);
// The work is done in child processes, whose CPU time is not this process's, so the wall clock is
// used.
BENCHMARK(BM_XxdPlain64MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_XxdRevert64MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SendFormToFirstDisplay)->Arg(10)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
