// Connecting and disconnecting controllers (being filled in).
#include "DriverModel.h"

EFI_STATUS EFIAPI CoreConnectController(EFI_HANDLE, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI CoreDisconnectController(EFI_HANDLE, EFI_HANDLE, EFI_HANDLE) { return EFI_UNSUPPORTED; }
