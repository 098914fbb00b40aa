// The HOB list and the DXE services table, published as configuration tables at boot.
//
// The HOB list is what an earlier boot phase would hand over: the hand-off information table,
// a resource descriptor for system memory (the arena), any GUID extension HOBs the platform
// adds, and the end-of-list HOB, in boot-services data pages.  The DXE services table answers
// the memory-space queries from the platform's address map; the services that change the
// address space or dispatch firmware volumes are not offered here.
#include "ConfigTables.h"

#include <Guid/DxeServices.h>
#include <Guid/HobList.h>
#include <Guid/PcdDatabase.h>
#include <Pi/PiDxeCis.h>
#include <Pi/PiHob.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Memory.h"
#include "SystemTable.h"

namespace {

// Builds a HOB list and a DXE services table in emulated memory and publishes each under its GUID.
// PlatformInstallConfigTables has to run first, because it creates the mTables record that the
// builders share. GUID HOBs added later collect in that record, and each addition rebuilds the
// whole list in fresh pages and installs it again. The services table is filled once per install;
// its memory-space queries work out the address map on each call, while its other services just
// return a fixed status.
constexpr UINT64 kUartBase = 0x1C090000;
constexpr UINT64 kUartSize = 0x1000;
constexpr UINT64 kAddressSpaceEnd = 1ULL << 48;
constexpr UINT64 kMemoryCapabilities = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB |
                                       EFI_MEMORY_WP | EFI_MEMORY_RP | EFI_MEMORY_XP;

// State kept between rebuilds; a HobList of 0 means that no list has been built yet, so there are
// no pages to free.
struct CONFIG_TABLES {
  EFI_PHYSICAL_ADDRESS HobList = 0;
  UINTN HobPages = 0;
  EFI_PHYSICAL_ADDRESS DxeServices = 0;
  std::vector<UINT8> GuidHobs;  // GUID extension HOBs, ready to copy
};

CONFIG_TABLES *mTables = nullptr;

// Appends the object's raw bytes, so HOB must be a plain structure. A reader steps from HOB to HOB
// by the length in the header, so that length must match the bytes appended, including any data
// the caller adds after the structure.
template <typename HOB>
void PutHob(std::vector<UINT8> &List, const HOB &Hob) {
  const auto *Bytes = reinterpret_cast<const UINT8 *>(&Hob);
  List.insert(List.end(), Bytes, Bytes + sizeof(Hob));
}

// Builds the list into fresh pages and (re)installs it.
void BuildHobList() {
  const UINT64 MemoryBottom = kPlatformMemoryBase;
  const UINT64 MemoryTop = kPlatformMemoryBase + PlatformConfig().MemorySize;
  std::vector<UINT8> List;
  // Zeroed because the end-of-list and free-memory fields depend on the page address; they are
  // filled in after the copy.
  EFI_HOB_HANDOFF_INFO_TABLE Handoff{};
  Handoff.Header = {EFI_HOB_TYPE_HANDOFF, sizeof(Handoff), 0};
  Handoff.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Handoff.BootMode = BOOT_WITH_FULL_CONFIGURATION;
  Handoff.EfiMemoryTop = MemoryTop;
  Handoff.EfiMemoryBottom = MemoryBottom;
  PutHob(List, Handoff);
  EFI_HOB_RESOURCE_DESCRIPTOR Memory{};
  Memory.Header = {EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(Memory), 0};
  Memory.ResourceType = EFI_RESOURCE_SYSTEM_MEMORY;
  Memory.ResourceAttribute = EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED |
                             EFI_RESOURCE_ATTRIBUTE_TESTED | EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE |
                             EFI_RESOURCE_ATTRIBUTE_WRITE_COMBINEABLE |
                             EFI_RESOURCE_ATTRIBUTE_WRITE_THROUGH_CACHEABLE |
                             EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE;
  Memory.PhysicalStart = MemoryBottom;
  Memory.ResourceLength = MemoryTop - MemoryBottom;
  PutHob(List, Memory);
  List.insert(List.end(), mTables->GuidHobs.begin(), mTables->GuidHobs.end());
  // Taken before the end HOB is appended, so it is the offset of that HOB. Without GUID HOBs it is
  // 56 + 48 = 104, and the list is 112 bytes long.
  const UINTN EndOffset = List.size();
  PutHob(List, EFI_HOB_GENERIC_HEADER{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0});

  const UINTN Pages = EFI_SIZE_TO_PAGES(List.size());
  EFI_PHYSICAL_ADDRESS Address = 0;
  // On failure an earlier list stays installed and recorded.
  if (EFI_ERROR(CoreAllocatePages(AllocateAnyPages, EfiBootServicesData, Pages, &Address))) {
    return;
  }
  auto *Written = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Address);
  std::memcpy(Written, List.data(), List.size());
  // These go into the copy in the pages, not into List. For a 112-byte list in one page, free
  // memory runs from Address + 112 to Address + 4096.
  Written->EfiEndOfHobList = Address + EndOffset;
  Written->EfiFreeMemoryBottom = Address + List.size();
  Written->EfiFreeMemoryTop = Address + EFI_PAGES_TO_SIZE(Pages);
  CoreInstallConfigurationTable(&gEfiHobListGuid, Written);
  // The old pages are freed only after the new list is installed, so the published pointer does
  // not refer to freed memory in between. The saved page count is needed because the new list may
  // be larger.
  if (mTables->HobList != 0) {
    CoreFreePages(mTables->HobList, mTables->HobPages);
  }
  mTables->HobList = Address;
  mTables->HobPages = Pages;
}

// The address map as the memory-space services see it, in address order.
std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> MemorySpaceMap() {
  // The five regions below adjoin, each starting where the previous one ends, so together they
  // cover 0 up to 2^48 without gaps. This needs the memory base to lie at or above 0x1C091000, the
  // end of the UART, and MemoryTop not to pass 2^48.
  const UINT64 MemoryTop = kPlatformMemoryBase + PlatformConfig().MemorySize;
  return {
    {0, kUartBase, 0, 0, EfiGcdMemoryTypeNonExistent, nullptr, nullptr},
    {kUartBase, kUartSize, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME,
     EfiGcdMemoryTypeMemoryMappedIo, nullptr, nullptr},
    {kUartBase + kUartSize, kPlatformMemoryBase - kUartBase - kUartSize, 0, 0, EfiGcdMemoryTypeNonExistent, nullptr,
     nullptr},
    {kPlatformMemoryBase, MemoryTop - kPlatformMemoryBase, kMemoryCapabilities, EFI_MEMORY_WB,
     EfiGcdMemoryTypeSystemMemory, nullptr, nullptr},
    {MemoryTop, kAddressSpaceEnd - MemoryTop, 0, 0, EfiGcdMemoryTypeNonExistent, nullptr, nullptr},
  };
}

EFI_STATUS EFIAPI DxeGetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS BaseAddress,
                                              EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor) {
  if (Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const EFI_GCD_MEMORY_SPACE_DESCRIPTOR &Each : MemorySpaceMap()) {
    // The first comparison keeps the subtraction from wrapping, and subtracting avoids computing
    // an end address. For 0x1C090800 the offset is 0x800, below 0x1000, so the UART region
    // matches.
    if (BaseAddress >= Each.BaseAddress && BaseAddress - Each.BaseAddress < Each.Length) {
      *Descriptor = Each;
      return EFI_SUCCESS;
    }
  }
  // Reached for addresses at or above 2^48, beyond the last region.
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI DxeGetMemorySpaceMap(UINTN *NumberOfDescriptors, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **MemorySpaceMap) {
  if (NumberOfDescriptors == nullptr || MemorySpaceMap == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The :: is required, since the parameter of the same name hides the function.
  const std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> Map = ::MemorySpaceMap();
  VOID *Buffer = nullptr;
  const UINTN Size = Map.size() * sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR);
  // The return address has to be taken in this function itself; in a helper it would point back
  // here instead of to the caller of the service. The buffer is left to the caller, and no pointer
  // to it is kept.
  EFI_STATUS Status = PlatformAllocatePoolFor(__builtin_return_address(0), EfiBootServicesData, Size, &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  std::memcpy(Buffer, Map.data(), Size);
  *NumberOfDescriptors = Map.size();
  *MemorySpaceMap = static_cast<EFI_GCD_MEMORY_SPACE_DESCRIPTOR *>(Buffer);
  return EFI_SUCCESS;
}

// Shared by the four table entries that take an address and a length: free and remove, for memory
// space and for I/O space.
EFI_STATUS EFIAPI DxeUnsupported2(EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DxeUnsupported3(EFI_PHYSICAL_ADDRESS, UINT64, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DxeAddMemorySpace(EFI_GCD_MEMORY_TYPE, EFI_PHYSICAL_ADDRESS, UINT64, UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DxeAllocateMemorySpace(EFI_GCD_ALLOCATE_TYPE, EFI_GCD_MEMORY_TYPE, UINTN, UINT64,
                                         EFI_PHYSICAL_ADDRESS *, EFI_HANDLE, EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DxeAddIoSpace(EFI_GCD_IO_TYPE, EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DxeAllocateIoSpace(EFI_GCD_ALLOCATE_TYPE, EFI_GCD_IO_TYPE, UINTN, UINT64, EFI_PHYSICAL_ADDRESS *,
                                     EFI_HANDLE, EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DxeGetIoSpaceDescriptor(EFI_PHYSICAL_ADDRESS, EFI_GCD_IO_SPACE_DESCRIPTOR *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DxeGetIoSpaceMap(UINTN *, EFI_GCD_IO_SPACE_DESCRIPTOR **) { return EFI_UNSUPPORTED; }
// Every driver this platform has is already dispatched.
EFI_STATUS EFIAPI DxeDispatch() { return EFI_NOT_FOUND; }
// Serves both Schedule and Trust, whose signatures are the same.
EFI_STATUS EFIAPI DxeScheduleOrTrust(EFI_HANDLE, const EFI_GUID *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI DxeProcessFirmwareVolume(const VOID *, UINTN, EFI_HANDLE *) { return EFI_UNSUPPORTED; }

void InstallDxeServices() {
  // One page holds the whole table; when it cannot be allocated, no services table is installed.
  if (EFI_ERROR(CoreAllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &mTables->DxeServices))) {
    return;
  }
  auto *Table = reinterpret_cast<DXE_SERVICES *>(mTables->DxeServices);
  // Clears the page's old contents, so a field not assigned below reads as zero.
  std::memset(Table, 0, sizeof(*Table));
  Table->Hdr = {DXE_SERVICES_SIGNATURE, DXE_SERVICES_REVISION, sizeof(DXE_SERVICES), 0, 0};
  Table->AddMemorySpace = DxeAddMemorySpace;
  Table->AllocateMemorySpace = DxeAllocateMemorySpace;
  Table->FreeMemorySpace = DxeUnsupported2;
  Table->RemoveMemorySpace = DxeUnsupported2;
  Table->GetMemorySpaceDescriptor = DxeGetMemorySpaceDescriptor;
  Table->SetMemorySpaceAttributes = DxeUnsupported3;
  Table->GetMemorySpaceMap = DxeGetMemorySpaceMap;
  Table->AddIoSpace = DxeAddIoSpace;
  Table->AllocateIoSpace = DxeAllocateIoSpace;
  Table->FreeIoSpace = DxeUnsupported2;
  Table->RemoveIoSpace = DxeUnsupported2;
  Table->GetIoSpaceDescriptor = DxeGetIoSpaceDescriptor;
  Table->GetIoSpaceMap = DxeGetIoSpaceMap;
  Table->Dispatch = DxeDispatch;
  Table->Schedule = DxeScheduleOrTrust;
  Table->Trust = DxeScheduleOrTrust;
  Table->ProcessFirmwareVolume = DxeProcessFirmwareVolume;
  Table->SetMemorySpaceCapabilities = DxeUnsupported3;
  // Has to follow the last assignment, because the checksum covers the table's fields; a later
  // change to one needs a new checksum.
  PlatformUpdateTableCrc(&Table->Hdr);
  CoreInstallConfigurationTable(&gEfiDxeServicesTableGuid, Table);
}

}  // namespace

void PlatformInstallConfigTables() {
  // Drops the record of an earlier install, so a repeated install starts without the GUID HOBs
  // added before it.
  PlatformConfigTablesShutdown();
  mTables = new CONFIG_TABLES;
  BuildHobList();
  InstallDxeServices();
}

// Afterwards PlatformAddGuidHob returns false until the next install. Calling it again does
// nothing, as deleting a null pointer has no effect.
void PlatformConfigTablesShutdown() {
  delete mTables;
  mTables = nullptr;
}

bool PlatformAddGuidHob(const EFI_GUID *Name, const void *Data, UINTN Size) {
  // HOBs are padded to 8 bytes so that the next one starts aligned: 10 data bytes after the
  // 24-byte header make 34, rounded up to 40. The length field has 16 bits, so the largest rounded
  // length is 65528, which leaves 65504 bytes for data.
  const UINTN Length = ALIGN_VALUE(sizeof(EFI_HOB_GUID_TYPE) + Size, UINTN(8));
  if (mTables == nullptr || Length > MAX_UINT16) {
    return false;
  }
  EFI_HOB_GUID_TYPE Header{{EFI_HOB_TYPE_GUID_EXTENSION, UINT16(Length), 0}, *Name};
  PutHob(mTables->GuidHobs, Header);
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  mTables->GuidHobs.insert(mTables->GuidHobs.end(), Bytes, Bytes + Size);
  // Adds the zero padding, 40 - 24 - 10 = 6 bytes in that example, so the stored bytes match the
  // length in the header.
  mTables->GuidHobs.resize(mTables->GuidHobs.size() + (Length - sizeof(Header) - Size), 0);
  // Frees the previous list's pages, so pointers into the old list must not be kept across this
  // call.
  BuildHobList();
  return true;
}

bool PlatformAddPcdDatabaseHobs(const std::vector<UINT8> &Data, std::string *Error) {
  // Guards the header copy below. Error is written without a null check, so the caller must supply
  // it.
  if (Data.size() < sizeof(PCD_DATABASE_HEADER)) {
    *Error = "no PCD database";
    return false;
  }
  PCD_DATABASE_HEADER Header;
  // Copied out because a byte vector does not promise the header's alignment.
  std::memcpy(&Header, Data.data(), sizeof(Header));
  // Length is capped at the data present, which keeps the end iterator inside Data.
  std::vector<UINT8> InMemory(Data.begin(), Data.begin() + std::min<UINTN>(Header.Length, Data.size()));
  // With Length 1000 and ZeroDataSize 200 the result is 1000 bytes of data and 200 zeros. The cap
  // bounds the allocation, and a size that reaches it is refused below as too large for a HOB.
  InMemory.resize(InMemory.size() + std::min<UINTN>(Header.ZeroDataSize, MAX_UINT16), 0);
  // The order matters, because both HOBs carry the same GUID and are told apart by position. When
  // the first is refused, the second is not tried.
  if (!PlatformAddGuidHob(&gPeiPcdDatabaseHobGuid, InMemory.data(), InMemory.size()) ||
      !PlatformAddGuidHob(&gPeiPcdDatabaseHobGuid, Data.data(), Data.size())) {
    *Error = "the PCD data does not fit in a HOB";
    return false;
  }
  return true;
}
