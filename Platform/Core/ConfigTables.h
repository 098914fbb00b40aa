// Configuration tables that the platform publishes at boot (PI 1.7): the HOB list handed over
// by the earlier boot phase and the DXE services table.
#pragma once

#include <Uefi.h>

// Installs the HOB list and the DXE services table.
void PlatformInstallConfigTables();
void PlatformConfigTablesShutdown();

// Adds a GUID extension HOB (Name, Data) to the HOB list before images run (for example a
// database that an earlier phase hands to a driver).  FALSE when the list is full.
bool PlatformAddGuidHob(const EFI_GUID *Name, const void *Data, UINTN Size);
