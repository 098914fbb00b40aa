// The driver binding protocol (UEFI 2.10, 11.1): how ConnectController and
// DisconnectController test, start and stop a driver on a controller.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiDriverBindingProtocolGuid = {
  0x18A031AB, 0xB443, 0x4D1A, {0xA5, 0xC0, 0x0C, 0x09, 0x26, 0x1E, 0x9F, 0x71}};

struct EFI_DRIVER_BINDING_PROTOCOL;

// RemainingDevicePath: NULL asks for every child; an end node asks for none; anything else
// names the one child the caller wants.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_SUPPORTED)(EFI_DRIVER_BINDING_PROTOCOL *This,
                                                         EFI_HANDLE ControllerHandle,
                                                         EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_START)(EFI_DRIVER_BINDING_PROTOCOL *This,
                                                     EFI_HANDLE ControllerHandle,
                                                     EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
// NumberOfChildren zero stops the driver on the controller itself; otherwise only the
// children listed are destroyed.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_STOP)(EFI_DRIVER_BINDING_PROTOCOL *This,
                                                    EFI_HANDLE ControllerHandle, UINTN NumberOfChildren,
                                                    EFI_HANDLE *ChildHandleBuffer);

struct EFI_DRIVER_BINDING_PROTOCOL {
  EFI_DRIVER_BINDING_SUPPORTED Supported;
  EFI_DRIVER_BINDING_START Start;
  EFI_DRIVER_BINDING_STOP Stop;
  UINT32 Version;                 // higher versions are tried first
  EFI_HANDLE ImageHandle;         // the image that produced this instance
  EFI_HANDLE DriverBindingHandle; // the handle this instance is installed on
};
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, Stop) == 16);
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, Version) == 24);
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, ImageHandle) == 32);
static_assert(offsetof(EFI_DRIVER_BINDING_PROTOCOL, DriverBindingHandle) == 40);
static_assert(sizeof(EFI_DRIVER_BINDING_PROTOCOL) == 48);
