// Loading and starting images (being filled in).
#include "Image.h"

EFI_STATUS EFIAPI CoreLoadImage(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *, VOID *, UINTN, EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI CoreStartImage(EFI_HANDLE, UINTN *, CHAR16 **) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CoreExit(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CoreUnloadImage(EFI_HANDLE) { return EFI_UNSUPPORTED; }
EFI_HANDLE PlatformImageOwningAddress(const void *) { return nullptr; }
void PlatformSetImagePolicy(PLATFORM_IMAGE_POLICY) {}
