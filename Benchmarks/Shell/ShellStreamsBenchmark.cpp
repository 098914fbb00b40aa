// A pipe between two commands: one writes N bytes of text into the shell's memory file in
// lines of 80 characters (as type prints a file), the next reads it back in 4 KiB pieces and
// writes them into a second memory file, or into a file of a FAT volume made by mkfs.fat
// (cat > g).  Beside it, Linux `cat f | cat > g` over the same number of bytes.  Sizes from
// 1 MiB to 10 MiB show the growth.
#include <benchmark/benchmark.h>

#include <Library/UefiBootServicesTableLib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FileHandleWrappers.h"
#include "Platform/Core/SystemTable.h"
#include "Platform/Storage/Storage.h"

extern "C" const CHAR8 gEfiCallerBaseName[] = "ShellStreamsBenchmark";

namespace {

constexpr EFI_GUID kMarkerGuid = {0x3F6A1D20, 0x8B4C, 0x4E71, {0x9A, 0x05, 0x6C, 0x2E, 0xD4, 0x17, 0xB8, 0x93}};

void Boot() {
  static const bool Booted = [] {
    PlatformInit();
    EFI_SYSTEM_TABLE *St = PlatformSystemTable();
    EFI_HANDLE Image = nullptr;
    St->BootServices->InstallProtocolInterface(&Image, &kMarkerGuid, EFI_NATIVE_INTERFACE, nullptr);
    UefiBootServicesTableLibConstructor(Image, St);
    return true;
  }();
  (void)Booted;
}

// The root of a 64 MiB FAT volume made by mkfs.fat, attached once; NULL without mkfs.fat.
EFI_FILE_PROTOCOL *FatRoot() {
  static EFI_FILE_PROTOCOL *Root = [] {
    Boot();
    const std::string Image = "/tmp/streams-bench-fat.img";
    std::remove(Image.c_str());
    EFI_FILE_PROTOCOL *Opened = nullptr;
    if (std::system(("mkfs.fat -C " + Image + " 65536 >/dev/null 2>&1").c_str()) != 0) {
      return Opened;
    }
    StorageInstallDrivers();
    EFI_HANDLE Disk = StorageAttachDiskImage(Image.c_str());
    std::remove(Image.c_str());  // the open image stays readable
    gBS->ConnectController(Disk, nullptr, nullptr, TRUE);
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
    if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles)) ||
        EFI_ERROR(gBS->HandleProtocol(Handles[0], &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID **>(&Fs))) ||
        EFI_ERROR(Fs->OpenVolume(Fs, &Opened))) {
      Opened = nullptr;
    }
    return Opened;
  }();
  return Root;
}

void BM_MemoryFilePipe(benchmark::State &State) {
  Boot();
  const UINTN Bytes = static_cast<UINTN>(State.range(0));
  const BOOLEAN Unicode = State.range(1) != 0;
  const bool IntoFat = State.range(2) != 0;
  if (IntoFat && FatRoot() == nullptr) {
    State.SkipWithError("no FAT volume (mkfs.fat missing)");
    return;
  }
  std::u16string Line(78, u'x');
  Line += u"\r\n";
  std::vector<UINT8> Piece(4096);
  for (auto _ : State) {
    EFI_FILE_PROTOCOL *Pipe = NewMemoryFile(Unicode);
    EFI_FILE_PROTOCOL *Target = nullptr;
    if (IntoFat) {
      EFI_FILE_PROTOCOL *Root = FatRoot();
      Root->Open(Root, &Target, u"g.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
    } else {
      Target = NewMemoryFile(Unicode);
    }
    // 8-bit files keep one byte per character written: write twice the characters.
    const UINTN Characters = Unicode ? Bytes / 2 : Bytes;
    for (UINTN Done = 0; Done < Characters; Done += Line.size()) {
      UINTN Size = Line.size() * 2;
      Pipe->Write(Pipe, &Size, Line.data());
    }
    Pipe->SetPosition(Pipe, 0);
    for (;;) {
      UINTN Size = Piece.size();
      Pipe->Read(Pipe, &Size, Piece.data());
      if (Size == 0) {
        break;
      }
      Target->Write(Target, &Size, Piece.data());
    }
    benchmark::DoNotOptimize(Target);
    Pipe->Close(Pipe);
    if (IntoFat) {
      Target->Delete(Target);
    } else {
      Target->Close(Target);
    }
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Bytes));
}

void BM_LinuxCatPipe(benchmark::State &State) {
  const UINTN Bytes = static_cast<UINTN>(State.range(0));
  const std::string Folder = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
  const std::string Source = Folder + "/streams-bench-f";
  const std::string Target = Folder + "/streams-bench-g";
  {
    std::string Line(78, 'x');
    Line += "\r\n";
    FILE *File = std::fopen(Source.c_str(), "wb");
    for (UINTN Done = 0; Done < Bytes; Done += Line.size()) {
      std::fwrite(Line.data(), 1, Line.size(), File);
    }
    std::fclose(File);
  }
  const std::string Command = "cat " + Source + " | cat > " + Target;
  for (auto _ : State) {
    const auto Start = std::chrono::steady_clock::now();
    if (std::system(Command.c_str()) != 0) {
      State.SkipWithError("cat failed");
      break;
    }
    State.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Bytes));
  std::remove(Source.c_str());
  std::remove(Target.c_str());
}

constexpr int64_t kMiB = 1024 * 1024;

}  // namespace

BENCHMARK(BM_MemoryFilePipe)
    ->ArgsProduct({{kMiB, 4 * kMiB, 10 * kMiB}, {1, 0}, {0, 1}})
    ->ArgNames({"bytes", "ucs2", "fat"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinuxCatPipe)->Arg(kMiB)->Arg(4 * kMiB)->Arg(10 * kMiB)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
