// The HII database and HII string protocols of the emulated platform (UEFI 2.10, 34.2 and
// 34.8): package lists in the binary format of 33.3, kept per HII handle, with the strings of
// every string package decoded for lookup by id and language.
//
// Not there yet: the configuration routing protocol (35.4) is installed beside them, because
// images look it up at start, but each of its members answers EFI_UNSUPPORTED until the forms
// work implements routing; there are no font, image or form packages and no form browser.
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

// Forgets every package list and notification.
void PlatformHiiReset();
