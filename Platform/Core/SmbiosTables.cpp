// SMBIOS tables published from dump files.
#include "SmbiosTables.h"

#include <Guid/SmBios.h>
#include <IndustryStandard/SmBios.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "Memory.h"
#include "SystemTable.h"

namespace {

// Where a dump puts the structure table.
constexpr UINT64 kDumpTableOffset = 0x20;

// How far above the base the copies may go.
constexpr UINT64 kRegionSize = 64ull << 20;

UINT8 Sum(const UINT8 *Bytes, UINTN Length) {
  UINT8 Total = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    Total = static_cast<UINT8>(Total + Bytes[Index]);
  }
  return Total;
}

// Sets Bytes[At] so that Length bytes sum to 0, when they did in the file.
void KeepChecksum(UINT8 *Bytes, UINTN Length, UINTN At, bool WasRight) {
  if (WasRight) {
    Bytes[At] = 0;
    Bytes[At] = static_cast<UINT8>(0x100 - Sum(Bytes, Length));
  }
}

// The lowest free pages of the fixed region: the same addresses on every boot with the same
// files, since the rest of the platform allocates from the top of memory down.
bool AllocateAt(EFI_MEMORY_TYPE Type, UINTN Bytes, EFI_PHYSICAL_ADDRESS *Address) {
  const UINTN Pages = EFI_SIZE_TO_PAGES(Bytes == 0 ? 1 : Bytes);
  for (UINT64 At = kPlatformSmbiosBase; At + EFI_PAGES_TO_SIZE(Pages) <= kPlatformSmbiosBase + kRegionSize;
       At += EFI_PAGE_SIZE) {
    *Address = At;
    if (!EFI_ERROR(CoreAllocatePages(AllocateAddress, Type, Pages, Address))) {
      return true;
    }
  }
  return false;
}

// Gives every type 15 structure with access method 3 the log's address, walking the table as
// far as its structures are well formed.
void PointEventLogsAt(UINT8 *Table, UINTN Length, UINT32 LogAddress) {
  for (UINTN At = 0; At + 4 <= Length;) {
    const UINT8 Type = Table[At];
    const UINT8 FormattedLength = Table[At + 1];
    if (FormattedLength < 4 || At + FormattedLength > Length) {
      return;
    }
    if (Type == SMBIOS_TYPE_SYSTEM_EVENT_LOG && FormattedLength >= 0x14 && Table[At + 0x0A] == 3) {
      std::memcpy(Table + At + 0x10, &LogAddress, sizeof(LogAddress));
    }
    if (Type == SMBIOS_TYPE_END_OF_TABLE) {
      return;
    }
    UINTN Strings = At + FormattedLength;
    while (Strings + 1 < Length && (Table[Strings] != 0 || Table[Strings + 1] != 0)) {
      Strings++;
    }
    At = Strings + 2;
  }
}

}  // namespace

bool PlatformInstallSmbiosFile(const std::string &Path, std::string *Error) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    *Error = "cannot read " + Path;
    return false;
  }
  std::vector<UINT8> Dump((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  const bool Is64Bit = Dump.size() >= 5 && std::memcmp(Dump.data(), "_SM3_", 5) == 0;
  const UINTN EntryLength = Is64Bit ? sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT) : sizeof(SMBIOS_TABLE_ENTRY_POINT);
  if (Dump.size() < kDumpTableOffset) {
    *Error = Path + " is shorter than an entry point and its padding";
    return false;
  }
  UINT64 TableLength = 0;
  if (Is64Bit) {
    SMBIOS_TABLE_3_0_ENTRY_POINT Entry;
    std::memcpy(&Entry, Dump.data(), sizeof(Entry));
    TableLength = Entry.TableMaximumSize;
  } else {
    SMBIOS_TABLE_ENTRY_POINT Entry;
    std::memcpy(&Entry, Dump.data(), sizeof(Entry));
    TableLength = Entry.TableLength;
  }
  if (TableLength > Dump.size() - kDumpTableOffset) {
    TableLength = Dump.size() - kDumpTableOffset;  // a damaged length claims more than the file has
  }
  EFI_PHYSICAL_ADDRESS Copy = 0;
  if (!AllocateAt(EfiRuntimeServicesData, Dump.size(), &Copy)) {
    *Error = "no room for the SMBIOS table of " + Path;
    return false;
  }
  auto *Bytes = reinterpret_cast<UINT8 *>(Copy);
  std::memcpy(Bytes, Dump.data(), Dump.size());
  UINT8 *Table = Bytes + kDumpTableOffset;

  const UINTN LogOffset = kDumpTableOffset + TableLength;
  if (LogOffset < Dump.size()) {
    EFI_PHYSICAL_ADDRESS Log = 0;
    if (!AllocateAt(EfiReservedMemoryType, Dump.size() - LogOffset, &Log)) {
      *Error = "no room for the event log of " + Path;
      return false;
    }
    std::memcpy(reinterpret_cast<UINT8 *>(Log), Dump.data() + LogOffset, Dump.size() - LogOffset);
    PointEventLogsAt(Table, TableLength, static_cast<UINT32>(Log));
  }

  const bool EntryWasRight = Sum(Dump.data(), EntryLength) == 0;
  if (Is64Bit) {
    UINT64 Address;
    std::memcpy(&Address, Bytes + 16, sizeof(Address));
    if (Address == kDumpTableOffset) {
      Address = reinterpret_cast<UINTN>(Table);
      std::memcpy(Bytes + 16, &Address, sizeof(Address));
    }
    KeepChecksum(Bytes, EntryLength, 5, EntryWasRight);
  } else {
    const bool IntermediateWasRight = Sum(Dump.data() + 16, 15) == 0;
    UINT32 Address;
    std::memcpy(&Address, Bytes + 24, sizeof(Address));
    if (Address == kDumpTableOffset) {
      Address = static_cast<UINT32>(reinterpret_cast<UINTN>(Table));
      std::memcpy(Bytes + 24, &Address, sizeof(Address));
    }
    KeepChecksum(Bytes + 16, 15, 5, IntermediateWasRight);
    KeepChecksum(Bytes, EntryLength, 4, EntryWasRight);
  }
  CoreInstallConfigurationTable(Is64Bit ? &gEfiSmbios3TableGuid : &gEfiSmbiosTableGuid, Bytes);
  return true;
}
