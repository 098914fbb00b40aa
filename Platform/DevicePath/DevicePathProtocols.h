// The device-path protocols of the emulated platform (UEFI 2.10, 10.5 and 10.6): the utilities
// and the text conversions, served by the base library's device-path routines.  What they
// return is pool memory of the running platform, freed by the caller with FreePool.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DevicePathUtilities.h>

EFI_DEVICE_PATH_UTILITIES_PROTOCOL *PlatformDevicePathUtilities();
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *PlatformDevicePathToText();
EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *PlatformDevicePathFromText();

// Installs the protocols on a new handle (or on *Handle when it is not NULL; Handle may be
// NULL) through the boot services of the running platform.  Call it after every PlatformInit:
// the library routines behind the protocols take their pool from that boot.
EFI_STATUS PlatformInstallDevicePathProtocols(EFI_HANDLE *Handle);
EFI_STATUS PlatformUninstallDevicePathProtocols(EFI_HANDLE Handle);
