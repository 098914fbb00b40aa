// The runtime-services table of the image, set once at start-up by the library constructor.
#pragma once

#include <Uefi.h>

extern EFI_RUNTIME_SERVICES *gRT;

// Keeps the system table's runtime services; asserted non-NULL.
EFI_STATUS EFIAPI UefiRuntimeServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
