// A device driver for the handle-parsing tests that names itself only through the older
// component name protocol (ISO 639-2 codes): it drives the service protocol that
// TestHybridDriver puts on its controller (opened BY_DRIVER).
#include <Protocol/ComponentName.h>
#include <Protocol/DriverBinding.h>

#include "TestProtocols.h"

namespace {

// Keeps no table of its own: the BY_DRIVER record in the firmware's handle database is the only
// mark that a controller is driven. Supported makes that record and removes it again, Start makes
// it and leaves it, and Stop removes it. The name functions need no controller state and work from
// a constant.
EFI_BOOT_SERVICES *mBS;

// The controller is its own agent here, as CloseService must repeat exactly for the record to be
// found.
EFI_STATUS OpenService(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller) {
  VOID *Interface;
  return mBS->OpenProtocol(Controller, &gTestHybridServiceProtocolGuid, &Interface, This->DriverBindingHandle,
                           Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
}

EFI_STATUS CloseService(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller) {
  return mBS->CloseProtocol(Controller, &gTestHybridServiceProtocolGuid, This->DriverBindingHandle, Controller);
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  EFI_STATUS Status = OpenService(This, Controller);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Without this close, the open in Start would be refused because the probe's record would still
  // stand.
  CloseService(This, Controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                        EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  return OpenService(This, Controller);
}

// The child arguments are ignored because this driver makes no children. Closing here is what lets
// TestHybridDriver uninstall its service when its own Stop runs.
EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                       EFI_HANDLE *ChildHandleBuffer) {
  return CloseService(This, Controller);
}

// Below the hybrid driver's version, so that it binds after it.
EFI_DRIVER_BINDING_PROTOCOL mBinding = {Supported, Start, Stop, 0x08, nullptr, nullptr};

EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME_PROTOCOL *This, const CHAR8 *Language, CHAR16 **DriverName) {
  static CHAR16 Name[] = u"Test Legacy Name Driver";
  if (Language == nullptr || DriverName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Compares three characters and no terminator, so "engfra" is accepted too. A shorter string
  // such as "en" fails at its terminator, and the short circuit keeps later characters from being
  // read.
  if (Language[0] != 'e' || Language[1] != 'n' || Language[2] != 'g') {
    return EFI_UNSUPPORTED;
  }
  *DriverName = Name;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                    EFI_HANDLE ChildHandle, const CHAR8 *Language, CHAR16 **ControllerName) {
  return EFI_UNSUPPORTED;
}

// The older protocol lists three-letter codes, and this one has to match the check in
// GetDriverName.
EFI_COMPONENT_NAME_PROTOCOL mName = {GetDriverName, GetControllerName, "eng"};

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mBS = SystemTable->BootServices;
  mBinding.ImageHandle = ImageHandle;
  // Puts both protocols on the image's handle, so the name is found on the same handle as the
  // binding.
  mBinding.DriverBindingHandle = ImageHandle;
  return mBS->InstallMultipleProtocolInterfaces(&mBinding.DriverBindingHandle, &gEfiDriverBindingProtocolGuid,
                                                &mBinding, &gEfiComponentNameProtocolGuid, &mName, nullptr);
}
