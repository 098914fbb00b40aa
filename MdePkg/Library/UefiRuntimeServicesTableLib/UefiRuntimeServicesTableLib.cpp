// The image's own copy of the runtime-services table.
#include <Library/DebugLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

EFI_RUNTIME_SERVICES *gRT = nullptr;

EFI_STATUS EFIAPI UefiRuntimeServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gRT = SystemTable != nullptr ? SystemTable->RuntimeServices : nullptr;
  ASSERT_EXPANDED(gRT != NULL_POINTER);
  return EFI_SUCCESS;
}
