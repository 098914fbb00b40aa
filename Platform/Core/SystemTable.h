// The system table of the emulated platform with its boot-services and runtime-services
// tables (UEFI 2.10, chapter 4), and the platform's life cycle: PlatformInit builds the
// tables, the memory arena, the clock and the variable store; PlatformShutdown takes them
// down again, so a test can boot the platform twice in one process.
#pragma once

#include <Uefi.h>

#include <string>

struct PLATFORM_CONFIG {
  // Virtual clock: time moves only when the platform waits (Stall, an idle WaitForEvent),
  // so timer behaviour is the same on every run.  Otherwise the host's monotonic clock.
  bool VirtualClock = true;
  // File holding the non-volatile variables; empty keeps them in memory for this run only.
  std::string VariableStorePath;
  // Bytes each variable store (non-volatile, volatile) may hold, records and names included.
  UINTN VariableStoreSize = 128 * 1024;
  // Size of the memory arena that pages and pool come from.
  UINTN MemorySize = 256 * 1024 * 1024;
};

// The firmware's identity in the system table.
inline constexpr const CHAR16 *kPlatformFirmwareVendor = u"Emulated Platform";
inline constexpr UINT32 kPlatformFirmwareRevision = 0x00010000;

void PlatformInit(const PLATFORM_CONFIG &Config = PLATFORM_CONFIG());
void PlatformShutdown();
bool PlatformIsUp();
const PLATFORM_CONFIG &PlatformConfig();

// NULL while the platform is down.
EFI_SYSTEM_TABLE *PlatformSystemTable();
EFI_BOOT_SERVICES *PlatformBootServices();
EFI_RUNTIME_SERVICES *PlatformRuntimeServices();

// Recomputes Header->CRC32 over Header->HeaderSize bytes with the field zero.  Call it after
// changing any field of a table (for example gST->ConOut).
void PlatformUpdateTableCrc(EFI_TABLE_HEADER *Header);

EFI_STATUS EFIAPI CoreInstallConfigurationTable(const EFI_GUID *Guid, VOID *Table);
// The table installed under Guid, or NULL.
VOID *PlatformFindConfigurationTable(const EFI_GUID *Guid);
EFI_STATUS EFIAPI CoreExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey);
// TRUE once ExitBootServices has succeeded (variables without runtime access disappear).
bool PlatformAtRuntime();
