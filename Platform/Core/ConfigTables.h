// Configuration tables that the platform publishes at boot (PI 1.7): the HOB list handed over
// by the earlier boot phase and the DXE services table.
#pragma once

#include <Uefi.h>

#include <string>
#include <vector>

// Installs the HOB list and the DXE services table.
void PlatformInstallConfigTables();
void PlatformConfigTablesShutdown();

// Adds a GUID extension HOB (Name, Data) to the HOB list before images run (for example a
// database that an earlier phase hands to a driver).  FALSE when the list is full.
bool PlatformAddGuidHob(const EFI_GUID *Name, const void *Data, UINTN Size);

// The earlier phase's PCD data (a database, then its SKU delta records, as PcdDbGen writes it)
// handed over as it would be: the first PEI_PCD_DATABASE_HOB_GUID HOB holds the database as it
// lay in memory (its Length bytes, then ZeroDataSize zeros), the second the whole data.  FALSE
// with the reason when the data is no database or does not fit in a HOB.
bool PlatformAddPcdDatabaseHobs(const std::vector<UINT8> &Data, std::string *Error);
