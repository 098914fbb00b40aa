// libFuzzer target: SMBIOS structure tables as a firmware may have written them.  The input's
// first byte picks the version, the next 256 bytes are an event log area (which the memory map
// of this host layer holds), the rest is the table.  Every structure the bounded walk finds is
// copied into a buffer exactly its size and interpreted, so that any read past it is a finding;
// type 15 structures with memory access get the log area's address.
#include <Library/BaseLib.h>
#include <Library/PrintLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "MdePkg/Library/UefiDevicePathLib/Test/Fuzz/FuzzHostLayer.h"
#include "SmbiosView.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

extern "C" const CHAR8 gEfiCallerBaseName[] = "SmbiosFuzz";
EFI_HII_HANDLE gDebug1CommandsHiiHandle = nullptr;

namespace {

constexpr size_t kLogSize = 256;
// A page below 4 GiB, where a 32-bit access method address can reach it.
constexpr UINTN kLogPage = 0x3F000000;
UINT8 *mLog = nullptr;

// The output is formatted, so that every string handed to it is read as the console would.
EFI_STATUS Format(const CHAR16 *Text, VA_LIST Marker) {
  static CHAR16 Buffer[4096];
  (void)FormatWideStrVa(Buffer, sizeof(Buffer), Text, Marker);
  return EFI_SUCCESS;
}

// One descriptor of conventional memory somewhere else and one of reserved memory: the log.
EFI_STATUS EFIAPI FuzzGetMemoryMap(UINTN *Size, EFI_MEMORY_DESCRIPTOR *Map, UINTN *Key, UINTN *DescriptorSize,
                                   UINT32 *Version) {
  *DescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR);
  *Version = 1;
  *Key = 1;
  if (*Size < 2 * sizeof(EFI_MEMORY_DESCRIPTOR) || Map == nullptr) {
    *Size = 2 * sizeof(EFI_MEMORY_DESCRIPTOR);
    return EFI_BUFFER_TOO_SMALL;
  }
  *Size = 2 * sizeof(EFI_MEMORY_DESCRIPTOR);
  Map[0] = {EfiConventionalMemory, 0x100000, 0, 16, 0};
  Map[1] = {EfiReservedMemoryType, reinterpret_cast<UINTN>(mLog), 0, 1, 0};
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS PrintFormatAt(INT32 Column, INT32 Row, const CHAR16 *Text, ...) {
  VA_LIST Marker;
  VA_START(Marker, Text);
  const EFI_STATUS Status = Format(Text, Marker);
  VA_END(Marker);
  return Status;
}

// The library's strings are not in this build: a message prints nothing.
const CHAR16 *Debug1String(EFI_STRING_ID Id) { return nullptr; }

EFI_STATUS PrintHexDump(UINTN Indent, UINTN Offset, UINTN DataSize, const VOID *UserData) {
  volatile UINT8 Sum = 0;
  for (UINTN Index = 0; Index < DataSize; Index++) {
    Sum = Sum + static_cast<const UINT8 *>(UserData)[Index];
  }
  return EFI_SUCCESS;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzUseHostPool();
  static EFI_BOOT_SERVICES Services = *gBS;
  Services.GetMemoryMap = FuzzGetMemoryMap;
  gBS = &Services;
  if (Size < 1 + kLogSize) {
    return 0;
  }
  // A whole page, as the map describes it; the log's own bytes come first.
  if (mLog == nullptr) {
    void *Page = mmap(reinterpret_cast<void *>(kLogPage), 4096, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (Page != reinterpret_cast<void *>(kLogPage)) {
      std::abort();
    }
    mLog = static_cast<UINT8 *>(Page);
  }
  std::memset(mLog, 0xFF, 4096);
  std::memcpy(mLog, Data + 1, kLogSize);
  const SMBIOS_VERSION Version = {UINT8(2 + (Data[0] >> 6)), UINT8(Data[0] & 0x0F)};
  const UINT8 *Table = Data + 1 + kLogSize;
  const UINTN Length = Size - 1 - kLogSize;
  for (UINTN Offset = 0, Structure; (Structure = SmbiosStructureSize(Table, Length, Offset)) != 0;
       Offset += Structure) {
    UINT8 *Copy = static_cast<UINT8 *>(std::malloc(Structure));
    std::memcpy(Copy, Table + Offset, Structure);
    if (Copy[0] == 15 && Copy[1] >= 0x14 && Copy[10] == 3) {
      const UINT32 Address = static_cast<UINT32>(reinterpret_cast<UINTN>(mLog));
      std::memcpy(Copy + 0x10, &Address, sizeof(Address));
    }
    PrintSmbiosStructure(Copy, Structure, Version);
    std::free(Copy);
  }
  return 0;
}
