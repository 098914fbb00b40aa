// The system table (being filled in).
#include "SystemTable.h"

namespace {
PLATFORM_CONFIG mConfig;
}

void PlatformInit(const PLATFORM_CONFIG &Config) { mConfig = Config; }
void PlatformShutdown() {}
bool PlatformIsUp() { return false; }
const PLATFORM_CONFIG &PlatformConfig() { return mConfig; }
EFI_SYSTEM_TABLE *PlatformSystemTable() { return nullptr; }
EFI_BOOT_SERVICES *PlatformBootServices() { return nullptr; }
EFI_RUNTIME_SERVICES *PlatformRuntimeServices() { return nullptr; }
void PlatformUpdateTableCrc(EFI_TABLE_HEADER *) {}
EFI_STATUS EFIAPI CoreInstallConfigurationTable(const EFI_GUID *, VOID *) { return EFI_UNSUPPORTED; }
VOID *PlatformFindConfigurationTable(const EFI_GUID *) { return nullptr; }
EFI_STATUS EFIAPI CoreExitBootServices(EFI_HANDLE, UINTN) { return EFI_UNSUPPORTED; }
bool PlatformAtRuntime() { return false; }
