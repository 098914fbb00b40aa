// The HII database, HII string and configuration routing protocols of the emulated platform
// (UEFI 2.10, 34.2, 34.8 and 35.4): package lists in the binary format of 33.3, kept per HII
// handle, with the strings of every string package decoded for lookup by id and language, and
// configuration strings routed to the drivers' configuration access protocols.  There are no
// font or image packages.
#pragma once

#include <Uefi.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>

// Empties the database and installs the three protocols on a new handle (stored in *Handle
// when it is not NULL) through the boot services of the running platform.
EFI_STATUS PlatformInstallHii(EFI_HANDLE *Handle = nullptr);
EFI_STATUS PlatformUninstallHii(EFI_HANDLE Handle);

EFI_HII_DATABASE_PROTOCOL *PlatformHiiDatabase();
EFI_HII_STRING_PROTOCOL *PlatformHiiString();
EFI_HII_CONFIG_ROUTING_PROTOCOL *PlatformHiiConfigRouting();

// The size of the device path (end node included) at Path that lies inside Size bytes; 0 when
// it does not.
UINTN HiiDevicePathSizeWithin(const UINT8 *Path, UINTN Size);

// Forgets every package list and notification.
void PlatformHiiReset();
