// The UEFI driver model of the emulated platform (UEFI 2.10, 7.3 and chapter 11):
// ConnectController and DisconnectController over the driver binding protocols.
#pragma once

#include <Uefi.h>

EFI_STATUS EFIAPI CoreConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                        EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive);
EFI_STATUS EFIAPI CoreDisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                           EFI_HANDLE ChildHandle);
