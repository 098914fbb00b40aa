// The handle and protocol database (being filled in).
#include "Handle.h"

EFI_STATUS EFIAPI CoreInstallProtocolInterface(EFI_HANDLE *, const EFI_GUID *, EFI_INTERFACE_TYPE, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI CoreReinstallProtocolInterface(EFI_HANDLE, const EFI_GUID *, VOID *, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI CoreUninstallProtocolInterface(EFI_HANDLE, const EFI_GUID *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CoreHandleProtocol(EFI_HANDLE, const EFI_GUID *, VOID **) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CoreRegisterProtocolNotify(const EFI_GUID *, EFI_EVENT, VOID **) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CoreLocateHandle(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID *, VOID *, UINTN *, EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI CoreLocateDevicePath(const EFI_GUID *, EFI_DEVICE_PATH_PROTOCOL **, EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI CoreOpenProtocol(EFI_HANDLE, const EFI_GUID *, VOID **, EFI_HANDLE, EFI_HANDLE, UINT32) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI CoreCloseProtocol(EFI_HANDLE, const EFI_GUID *, EFI_HANDLE, EFI_HANDLE) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CoreOpenProtocolInformation(EFI_HANDLE, const EFI_GUID *, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **,
                                              UINTN *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI CoreProtocolsPerHandle(EFI_HANDLE, EFI_GUID ***, UINTN *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CoreLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID *, VOID *, UINTN *, EFI_HANDLE **) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI CoreLocateProtocol(const EFI_GUID *, VOID *, VOID **) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CoreInstallMultipleProtocolInterfaces(EFI_HANDLE *, ...) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CoreUninstallMultipleProtocolInterfaces(EFI_HANDLE, ...) { return EFI_UNSUPPORTED; }
BOOLEAN PlatformIsValidHandle(EFI_HANDLE) { return FALSE; }
void PlatformResetHandleDatabase() {}
