// A device driver for the platform tests: drives every handle with the test child protocol
// (opened BY_DRIVER), keeps a pool block per device while it runs, and can be unloaded: its
// Unload disconnects it from its devices and takes its driver binding away.
#include <Protocol/DriverBinding.h>
#include <Protocol/LoadedImage.h>

#include "TestProtocols.h"

namespace {

// Binds to controllers that carry the test child protocol and tracks them in a fixed table.
// Supported probes by opening and closing, Start opens for good and fills a slot, and Stop
// reverses that. A null Controller marks a free slot, so one lookup serves both searches. Unload
// relies on Stop: it disconnects each tracked controller and then withdraws the binding.
EFI_BOOT_SERVICES *mBS;
EFI_HANDLE mImageHandle;

// A ninth device is turned away by Start with EFI_OUT_OF_RESOURCES.
constexpr UINTN kMaxDevices = 8;

struct DEVICE {
  EFI_HANDLE Controller;
  VOID *State;  // pool, for as long as the driver runs the device
};

DEVICE mDevices[kMaxDevices];

// Passing null returns the first free slot, or null when the table is full.
DEVICE *FindDevice(EFI_HANDLE Controller) {
  for (DEVICE &Device : mDevices) {
    if (Device.Controller == Controller) {
      return &Device;
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  VOID *Interface;
  EFI_STATUS Status = mBS->OpenProtocol(Controller, &gTestChildProtocolGuid, &Interface, This->DriverBindingHandle,
                                        Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The probe must give up its BY_DRIVER open, or Start could not open the protocol for the same
  // controller.
  mBS->CloseProtocol(Controller, &gTestChildProtocolGuid, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                        EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  VOID *Interface;
  EFI_STATUS Status = mBS->OpenProtocol(Controller, &gTestChildProtocolGuid, &Interface, This->DriverBindingHandle,
                                        Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  DEVICE *Device = FindDevice(nullptr);
  // The slot is tested first because the allocation writes into it. If either fails, the open is
  // undone and Controller is still null, so the slot stays free.
  if (Device == nullptr || EFI_ERROR(mBS->AllocatePool(EfiBootServicesData, 64, &Device->State))) {
    mBS->CloseProtocol(Controller, &gTestChildProtocolGuid, This->DriverBindingHandle, Controller);
    return EFI_OUT_OF_RESOURCES;
  }
  Device->Controller = Controller;
  TestLogCall(mBS, TestDeviceDriver, TestCallStart, Controller, 0, nullptr);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                       EFI_HANDLE *ChildHandleBuffer) {
  // Logged ahead of the checks, so refused stops appear in the log too.
  TestLogCall(mBS, TestDeviceDriver, TestCallStop, Controller, NumberOfChildren, nullptr);
  DEVICE *Device = FindDevice(Controller);
  // A refusal leaves the open, the pool block and the slot untouched, and the device goes on
  // running.
  if (Device == nullptr || TestStopRefused(mBS, TestDeviceDriver)) {
    return EFI_DEVICE_ERROR;
  }
  mBS->CloseProtocol(Controller, &gTestChildProtocolGuid, This->DriverBindingHandle, Controller);
  mBS->FreePool(Device->State);
  Device->State = nullptr;
  Device->Controller = nullptr;
  return EFI_SUCCESS;
}

EFI_DRIVER_BINDING_PROTOCOL mBinding = {Supported, Start, Stop, 0x20, nullptr, nullptr};

EFI_STATUS EFIAPI Unload(EFI_HANDLE ImageHandle) {
  for (DEVICE &Device : mDevices) {
    if (Device.Controller != nullptr) {
      // Disconnecting calls Stop, which clears the current slot. A failure ends the unload with
      // the binding still installed, so the driver keeps serving the remaining devices.
      EFI_STATUS Status = mBS->DisconnectController(Device.Controller, mImageHandle, nullptr);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }
  return mBS->UninstallProtocolInterface(mImageHandle, &gEfiDriverBindingProtocolGuid, &mBinding);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mBS = SystemTable->BootServices;
  mImageHandle = ImageHandle;
  EFI_LOADED_IMAGE_PROTOCOL *Image;
  EFI_STATUS Status = mBS->OpenProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Image),
                                        ImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Image->Unload = Unload;
  mBinding.ImageHandle = ImageHandle;
  // Binding and image share one handle, which is why Unload can pass mImageHandle both to
  // disconnect and to uninstall.
  mBinding.DriverBindingHandle = ImageHandle;
  return mBS->InstallProtocolInterface(&mBinding.DriverBindingHandle, &gEfiDriverBindingProtocolGuid,
                                       EFI_NATIVE_INTERFACE, &mBinding);
}
