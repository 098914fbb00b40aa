// The image's own copies of the entry's handle and tables.
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Keeps the constructor's handle and system table, and the boot services pointer from that table,
// in globals that are null until it runs.
EFI_HANDLE gImageHandle = nullptr;
EFI_SYSTEM_TABLE *gST = nullptr;
EFI_BOOT_SERVICES *gBS = nullptr;

EFI_STATUS EFIAPI UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  ASSERT_EXPANDED(gImageHandle != NULL_POINTER);
  gST = SystemTable;
  ASSERT_EXPANDED(gST != NULL_POINTER);
  // A null table gives a null gBS.
  gBS = SystemTable != nullptr ? SystemTable->BootServices : nullptr;
  ASSERT_EXPANDED(gBS != NULL_POINTER);
  return EFI_SUCCESS;
}
