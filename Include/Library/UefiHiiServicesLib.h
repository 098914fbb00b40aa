// The firmware's HII protocols, located once at start-up by the library constructor and used
// by every HII routine of the image.
#pragma once

#include <Uefi.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiFont.h>
#include <Protocol/HiiImage.h>
#include <Protocol/HiiString.h>

extern EFI_HII_STRING_PROTOCOL *gHiiStringService;
extern EFI_HII_DATABASE_PROTOCOL *gHiiDatabaseService;
extern EFI_HII_CONFIG_ROUTING_PROTOCOL *gHiiConfigRoutingService;
// Optional: NULL when the firmware has none.
extern EFI_HII_FONT_PROTOCOL *gHiiFontService;
extern EFI_HII_IMAGE_PROTOCOL *gHiiImageService;

// Locates the string, database and configuration-routing protocols (each asserted), then the
// font and image protocols (not checked).  Runs after the boot-services table constructor.
EFI_STATUS EFIAPI UefiHiiServicesLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
