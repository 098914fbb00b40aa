// The image's handle, system table and boot-services table, set once at start-up by the
// library constructor and read everywhere else.
#pragma once

#include <Uefi.h>

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;

// Keeps the entry's image handle and system table; each of the three is asserted non-NULL.
EFI_STATUS EFIAPI UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
