// The system table, the boot-services and runtime-services tables, the configuration table,
// ExitBootServices, and the platform's life cycle.
//
// The tables live in arena pages (runtime-services data for the system and runtime tables,
// boot-services data for the boot-services table), so their addresses are real addresses of
// the emulated machine that a memory dump can show.
#include "SystemTable.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ConfigTables.h"
#include "DriverModel.h"
#include "Event.h"
#include "FirmwareVolume.h"
#include "HandleInternal.h"
#include "Image.h"
#include "Memory.h"
#include "Misc.h"
#include "PlatformLib.h"
#include "Reset.h"
#include "Time.h"
#include "Variable.h"

namespace {

// Keeps the one set of firmware tables the platform has while it is up: mTables is non-null from
// BuildTables until PlatformShutdown, and the accessors answer from that. PlatformInit brings
// memory up first because the tables are carved from the arena, then fills them with the Core
// functions that drivers call through. Configuration tables are edited in a host-side copy,
// published as a new pool array, and announced through the event group of their GUID.
// ExitBootServices finally strips the boot-time pointers from the system table.
struct TABLES {
  EFI_SYSTEM_TABLE *System = nullptr;
  EFI_BOOT_SERVICES *Boot = nullptr;
  EFI_RUNTIME_SERVICES *Runtime = nullptr;
  // Master copy of the array in pool: lookups and edits start from here, so a write made straight
  // into the published array is not seen and is lost at the next install.
  std::vector<EFI_CONFIGURATION_TABLE> Configuration;
  // Set by CoreExitBootServices; false again once the next PlatformInit builds a new TABLES.
  bool AtRuntime = false;
};

PLATFORM_CONFIG mConfig;
TABLES *mTables = nullptr;

// These stubs give their slots in the runtime table a callable function: a caller gets
// EFI_UNSUPPORTED instead of jumping through a null pointer.
EFI_STATUS EFIAPI CoreSetVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CoreConvertPointer(UINTN, VOID **) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CoreUpdateCapsule(EFI_CAPSULE_HEADER **, UINTN, EFI_PHYSICAL_ADDRESS) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CoreQueryCapsuleCapabilities(EFI_CAPSULE_HEADER **, UINTN, UINT64 *, EFI_RESET_TYPE *) {
  return EFI_UNSUPPORTED;
}

// Leaves at least 64 bytes behind the table, which BuildTables uses for the vendor string. The
// table must be zeroed because PublishConfigurationTable frees any non-null ConfigurationTable, so
// that field has to start out null.
template <typename TABLE>
TABLE *AllocateTable(EFI_MEMORY_TYPE Type) {
  EFI_PHYSICAL_ADDRESS Address = 0;
  CoreAllocatePages(AllocateAnyPages, Type, EFI_SIZE_TO_PAGES(sizeof(TABLE) + 64), &Address);
  auto *Table = reinterpret_cast<TABLE *>(Address);
  std::memset(Table, 0, sizeof(TABLE));
  return Table;
}

void FillBootServices(EFI_BOOT_SERVICES *Bs) {
  Bs->Hdr = {EFI_BOOT_SERVICES_SIGNATURE, EFI_BOOT_SERVICES_REVISION, sizeof(EFI_BOOT_SERVICES), 0, 0};
  Bs->RaiseTPL = CoreRaiseTpl;
  Bs->RestoreTPL = CoreRestoreTpl;
  Bs->AllocatePages = CoreAllocatePages;
  Bs->FreePages = CoreFreePages;
  Bs->GetMemoryMap = CoreGetMemoryMap;
  Bs->AllocatePool = CoreAllocatePool;
  Bs->FreePool = CoreFreePool;
  Bs->CreateEvent = CoreCreateEvent;
  Bs->SetTimer = CoreSetTimer;
  Bs->WaitForEvent = CoreWaitForEvent;
  Bs->SignalEvent = CoreSignalEvent;
  Bs->CloseEvent = CoreCloseEvent;
  Bs->CheckEvent = CoreCheckEvent;
  Bs->InstallProtocolInterface = CoreInstallProtocolInterface;
  Bs->ReinstallProtocolInterface = CoreReinstallProtocolInterface;
  Bs->UninstallProtocolInterface = CoreUninstallProtocolInterface;
  Bs->HandleProtocol = CoreHandleProtocol;
  Bs->RegisterProtocolNotify = CoreRegisterProtocolNotify;
  Bs->LocateHandle = CoreLocateHandle;
  Bs->LocateDevicePath = CoreLocateDevicePath;
  Bs->InstallConfigurationTable = CoreInstallConfigurationTable;
  Bs->LoadImage = CoreLoadImage;
  Bs->StartImage = CoreStartImage;
  Bs->Exit = CoreExit;
  Bs->UnloadImage = CoreUnloadImage;
  Bs->ExitBootServices = CoreExitBootServices;
  Bs->GetNextMonotonicCount = CoreGetNextMonotonicCount;
  Bs->Stall = CoreStall;
  Bs->SetWatchdogTimer = CoreSetWatchdogTimer;
  Bs->ConnectController = CoreConnectController;
  Bs->DisconnectController = CoreDisconnectController;
  Bs->OpenProtocol = CoreOpenProtocol;
  Bs->CloseProtocol = CoreCloseProtocol;
  Bs->OpenProtocolInformation = CoreOpenProtocolInformation;
  Bs->ProtocolsPerHandle = CoreProtocolsPerHandle;
  Bs->LocateHandleBuffer = CoreLocateHandleBuffer;
  Bs->LocateProtocol = CoreLocateProtocol;
  Bs->InstallMultipleProtocolInterfaces = CoreInstallMultipleProtocolInterfaces;
  Bs->UninstallMultipleProtocolInterfaces = CoreUninstallMultipleProtocolInterfaces;
  Bs->CalculateCrc32 = CoreCalculateCrc32;
  Bs->CopyMem = CoreCopyMem;
  Bs->SetMem = CoreSetMem;
  Bs->CreateEventEx = CoreCreateEventEx;
}

void FillRuntimeServices(EFI_RUNTIME_SERVICES *Rt) {
  Rt->Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, EFI_RUNTIME_SERVICES_REVISION, sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  Rt->GetTime = CoreGetTime;
  Rt->SetTime = CoreSetTime;
  Rt->GetWakeupTime = CoreGetWakeupTime;
  Rt->SetWakeupTime = CoreSetWakeupTime;
  Rt->SetVirtualAddressMap = CoreSetVirtualAddressMap;
  Rt->ConvertPointer = CoreConvertPointer;
  Rt->GetVariable = CoreGetVariable;
  Rt->GetNextVariableName = CoreGetNextVariableName;
  Rt->SetVariable = CoreSetVariable;
  Rt->GetNextHighMonotonicCount = CoreGetNextHighMonotonicCount;
  Rt->ResetSystem = CoreResetSystem;
  Rt->UpdateCapsule = CoreUpdateCapsule;
  Rt->QueryCapsuleCapabilities = CoreQueryCapsuleCapabilities;
  Rt->QueryVariableInfo = CoreQueryVariableInfo;
}

void BuildTables() {
  mTables = new TABLES;
  // The vendor string sits in the system table's page, right after the table.
  auto *St = AllocateTable<EFI_SYSTEM_TABLE>(EfiRuntimeServicesData);
  auto *Vendor = reinterpret_cast<CHAR16 *>(St + 1);
  // 17 characters plus the terminator make 18 units, 36 bytes, which fits the 64 spare bytes; a
  // vendor string over 31 characters would need more than AllocateTable promises.
  const UINTN VendorUnits = std::char_traits<char16_t>::length(kPlatformFirmwareVendor) + 1;
  std::memcpy(Vendor, kPlatformFirmwareVendor, VendorUnits * sizeof(CHAR16));
  mTables->System = St;
  mTables->Boot = AllocateTable<EFI_BOOT_SERVICES>(EfiBootServicesData);
  mTables->Runtime = AllocateTable<EFI_RUNTIME_SERVICES>(EfiRuntimeServicesData);
  FillBootServices(mTables->Boot);
  FillRuntimeServices(mTables->Runtime);
  St->Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, EFI_SPECIFICATION_VERSION, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  St->FirmwareVendor = Vendor;
  St->FirmwareRevision = kPlatformFirmwareRevision;
  St->BootServices = mTables->Boot;
  St->RuntimeServices = mTables->Runtime;
  // Each CRC has to follow the last write to its own table. The system table's sum covers the
  // pointers to the other two, not their contents.
  PlatformUpdateTableCrc(&mTables->Boot->Hdr);
  PlatformUpdateTableCrc(&mTables->Runtime->Hdr);
  PlatformUpdateTableCrc(&St->Hdr);
}

// Copies the configuration table into fresh runtime pool and points the system table at it.
EFI_STATUS PublishConfigurationTable(const std::vector<EFI_CONFIGURATION_TABLE> &Entries) {
  EFI_SYSTEM_TABLE *St = mTables->System;
  VOID *Array = nullptr;
  if (!Entries.empty()) {
    EFI_STATUS Status = PlatformAllocatePoolFor(nullptr, EfiRuntimeServicesData,
                                                Entries.size() * sizeof(EFI_CONFIGURATION_TABLE), &Array);
    if (EFI_ERROR(Status)) {
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(Array, Entries.data(), Entries.size() * sizeof(EFI_CONFIGURATION_TABLE));
  }
  // The old array goes only after its replacement exists, so a failed allocation leaves the
  // published table as it was. Pointers a caller took from the old array are stale from here on.
  if (St->ConfigurationTable != nullptr) {
    CoreFreePool(St->ConfigurationTable);
  }
  mTables->Configuration = Entries;
  St->ConfigurationTable = static_cast<EFI_CONFIGURATION_TABLE *>(Array);
  St->NumberOfTableEntries = Entries.size();
  PlatformUpdateTableCrc(&St->Hdr);
  return EFI_SUCCESS;
}

}  // namespace

// Boots the platform afresh; a call while it is up shuts the earlier boot down first. Memory must
// precede BuildTables, which takes pages from the arena, and mTables must exist before
// configuration tables can be installed.
void PlatformInit(const PLATFORM_CONFIG &Config) {
  if (mTables != nullptr) {
    PlatformShutdown();
  }
  mConfig = Config;
  PlatformMemoryInit(Config.MemorySize);
  PlatformEventInit(Config.VirtualClock);
  PlatformSetRtc(PLATFORM_RTC());
  BuildTables();
  PlatformVariableInit(Config.VariableStorePath, Config.VariableStoreSize);
  PlatformSetDefaultVariables();
  PlatformInstallConfigTables();
}

void PlatformShutdown() {
  if (mTables == nullptr) {
    return;
  }
  PlatformResetHandleDatabase();
  PlatformFirmwareVolumesShutdown();
  PlatformConfigTablesShutdown();
  PlatformVariableShutdown();
  PlatformEventShutdown();
  // Frees just the host-side record; the tables it points to are arena pages, left to
  // PlatformMemoryShutdown.
  delete mTables;
  mTables = nullptr;
  PlatformMemoryShutdown();
  PlatformClearBadFrees();
}

bool PlatformIsUp() { return mTables != nullptr; }

const PLATFORM_CONFIG &PlatformConfig() { return mConfig; }

EFI_SYSTEM_TABLE *PlatformSystemTable() { return mTables != nullptr ? mTables->System : nullptr; }

EFI_BOOT_SERVICES *PlatformBootServices() { return mTables != nullptr ? mTables->Boot : nullptr; }

EFI_RUNTIME_SERVICES *PlatformRuntimeServices() { return mTables != nullptr ? mTables->Runtime : nullptr; }

void PlatformUpdateTableCrc(EFI_TABLE_HEADER *Header) {
  // The field lies inside the summed bytes, so it must be 0 first. The Hdr initialisers set
  // HeaderSize to the size of the whole table, so the sum reaches every slot.
  Header->CRC32 = 0;
  Header->CRC32 = PlatformCrc32(Header, Header->HeaderSize);
}

EFI_STATUS EFIAPI CoreInstallConfigurationTable(const EFI_GUID *Guid, VOID *Table) {
  PlatformSafePoint();
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Working on a copy keeps the current list intact if publishing fails. A null Table removes the
  // entry, a known GUID gets its pointer replaced in place, and a new GUID is appended, so a GUID
  // appears at most once.
  std::vector<EFI_CONFIGURATION_TABLE> Entries = mTables->Configuration;
  auto Found = std::find_if(Entries.begin(), Entries.end(), [Guid](const EFI_CONFIGURATION_TABLE &Each) {
    return PlatformSameGuid(&Each.VendorGuid, Guid);
  });
  if (Table == nullptr) {
    if (Found == Entries.end()) {
      return EFI_NOT_FOUND;
    }
    Entries.erase(Found);
  } else if (Found != Entries.end()) {
    Found->VendorTable = Table;
  } else {
    Entries.push_back({*Guid, Table});
  }
  EFI_STATUS Status = PublishConfigurationTable(Entries);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Whoever waits for this table hears of the change through the event group of its GUID.
  const EFI_GUID Group = *Guid;
  // The new array and CRC are in place by now, so a notification that looks up or installs a table
  // sees the finished change.
  PlatformSignalEventGroup(&Group);
  return EFI_SUCCESS;
}

VOID *PlatformFindConfigurationTable(const EFI_GUID *Guid) {
  if (mTables == nullptr) {
    return nullptr;
  }
  for (const EFI_CONFIGURATION_TABLE &Each : mTables->Configuration) {
    if (PlatformSameGuid(&Each.VendorGuid, Guid)) {
      return Each.VendorTable;
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI CoreExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey) {
  PlatformSafePoint();
  // A key from before the latest map change is refused with nothing torn down, so the caller can
  // fetch the map again and retry. The test follows the safe point because pollers run there and
  // may allocate, which changes the map.
  if (MapKey != PlatformMemoryMapKey()) {
    return EFI_INVALID_PARAMETER;
  }
  // Handlers run while the system table still holds its boot-services and console pointers and
  // PlatformAtRuntime is still false.
  PlatformSignalEventGroup(&gEfiEventExitBootServicesGuid);
  mTables->AtRuntime = true;
  // A timeout of 0 turns the watchdog off, so it cannot reset the platform after the hand-over.
  CoreSetWatchdogTimer(0, 0, 0, nullptr);
  EFI_SYSTEM_TABLE *St = mTables->System;
  St->ConsoleInHandle = nullptr;
  St->ConIn = nullptr;
  St->ConsoleOutHandle = nullptr;
  St->ConOut = nullptr;
  St->StandardErrorHandle = nullptr;
  St->StdErr = nullptr;
  St->BootServices = nullptr;
  PlatformUpdateTableCrc(&St->Hdr);
  return EFI_SUCCESS;
}

bool PlatformAtRuntime() { return mTables != nullptr && mTables->AtRuntime; }
