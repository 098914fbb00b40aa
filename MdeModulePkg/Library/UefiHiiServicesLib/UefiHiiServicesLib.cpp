// The image's pointers to the firmware's HII protocols.
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>

EFI_HII_STRING_PROTOCOL *gHiiStringService = nullptr;
EFI_HII_DATABASE_PROTOCOL *gHiiDatabaseService = nullptr;
EFI_HII_CONFIG_ROUTING_PROTOCOL *gHiiConfigRoutingService = nullptr;
EFI_HII_FONT_PROTOCOL *gHiiFontService = nullptr;
EFI_HII_IMAGE_PROTOCOL *gHiiImageService = nullptr;

namespace {

// The interface of Protocol, or NULL with the failing status.
template <typename PROTOCOL>
EFI_STATUS Locate(const EFI_GUID *Protocol, PROTOCOL **Interface) {
  VOID *Found = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(Protocol, nullptr, &Found);
  *Interface = EFI_ERROR(Status) ? nullptr : static_cast<PROTOCOL *>(Found);
  return Status;
}

}  // namespace

EFI_STATUS EFIAPI UefiHiiServicesLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = Locate(&gEfiHiiStringProtocolGuid, &gHiiStringService);
  ASSERT_EFI_ERROR(Status);
  Status = Locate(&gEfiHiiDatabaseProtocolGuid, &gHiiDatabaseService);
  ASSERT_EFI_ERROR(Status);
  // Configuration routing serves forms, which firmware without a form browser lacks: an image
  // that needs it finds it NULL and reports EFI_UNSUPPORTED.
  Locate(&gEfiHiiConfigRoutingProtocolGuid, &gHiiConfigRoutingService);
  Locate(&gEfiHiiFontProtocolGuid, &gHiiFontService);
  Locate(&gEfiHiiImageProtocolGuid, &gHiiImageService);
  return EFI_SUCCESS;
}
