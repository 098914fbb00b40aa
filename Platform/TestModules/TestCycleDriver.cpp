// A driver whose open records make two controllers each other's child: at entry it puts two
// controllers into the handle database and opens each one's device path BY_DRIVER and
// BY_CHILD_CONTROLLER for the other.  No firmware should build this, but any driver can; the
// shell's tree walks must stop instead of recursing for ever.  Its driver binding supports
// nothing, so connect leaves it alone.
#include <Protocol/DriverBinding.h>

#include "TestProtocols.h"

namespace {

#pragma pack(push, 1)
struct CONTROLLER_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

constexpr CONTROLLER_PATH ControllerPath(UINT8 Index) {
  return {{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
           {0x7E57C0DE, 0x0D1A, 0x4C0B, {0x8A, 0x3B, 0x5D, 0x21, 0x9E, 0x60, 0xC0, Index}}},
          {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};
}

CONTROLLER_PATH mPaths[2] = {ControllerPath(1), ControllerPath(2)};
EFI_HANDLE mHandles[2];

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                        EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                       EFI_HANDLE *ChildHandleBuffer) {
  return EFI_DEVICE_ERROR;  // the cycle stays
}

EFI_DRIVER_BINDING_PROTOCOL mBinding = {Supported, Start, Stop, 0x10, nullptr, nullptr};

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;
  mBinding.ImageHandle = ImageHandle;
  mBinding.DriverBindingHandle = ImageHandle;
  EFI_STATUS Status = BootServices->InstallProtocolInterface(&mBinding.DriverBindingHandle,
                                                             &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                                             &mBinding);
  for (UINTN Index = 0; Index < 2 && !EFI_ERROR(Status); Index++) {
    Status = BootServices->InstallProtocolInterface(&mHandles[Index], &gEfiDevicePathProtocolGuid,
                                                    EFI_NATIVE_INTERFACE, &mPaths[Index]);
  }
  for (UINTN Index = 0; Index < 2 && !EFI_ERROR(Status); Index++) {
    VOID *Interface;
    Status = BootServices->OpenProtocol(mHandles[Index], &gEfiDevicePathProtocolGuid, &Interface, ImageHandle,
                                        mHandles[Index], EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (!EFI_ERROR(Status)) {
      Status = BootServices->OpenProtocol(mHandles[Index], &gEfiDevicePathProtocolGuid, &Interface, ImageHandle,
                                          mHandles[1 - Index], EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    }
  }
  return Status;
}
