// The HII database and HII string protocols of the emulated platform (UEFI 2.10, 34.2 and
// 34.8): package lists in the binary format of 33.3, kept per HII handle, with the strings of
// every string package decoded for lookup by id and language.
#pragma once

#include <Uefi.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiString.h>

// Empties the database and installs both protocols on a new handle (stored in *Handle when
// it is not NULL) through the boot services of the running platform.
EFI_STATUS PlatformInstallHii(EFI_HANDLE *Handle = nullptr);
EFI_STATUS PlatformUninstallHii(EFI_HANDLE Handle);

EFI_HII_DATABASE_PROTOCOL *PlatformHiiDatabase();
EFI_HII_STRING_PROTOCOL *PlatformHiiString();

// Forgets every package list and notification.
void PlatformHiiReset();
