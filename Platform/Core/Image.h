// Images of the emulated platform (UEFI 2.10, 7.4): LoadImage, StartImage, Exit and
// UnloadImage over host modules (.so files built by uefi_image(), entry `_ModuleEntryPoint`),
// with the loaded-image and loaded-image device-path protocols.  PE32+ files are recognised
// and their headers checked; one for another machine is refused with EFI_UNSUPPORTED.
#pragma once

#include <Uefi.h>

#include <functional>

EFI_STATUS EFIAPI CoreLoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer, UINTN SourceSize,
                                EFI_HANDLE *ImageHandle);
EFI_STATUS EFIAPI CoreStartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
EFI_STATUS EFIAPI CoreExit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData);
EFI_STATUS EFIAPI CoreUnloadImage(EFI_HANDLE ImageHandle);

// The loaded image whose module mapping contains CodeAddress; NULL for the platform itself
// (memory accounting names the allocating image with it).
EFI_HANDLE PlatformImageOwningAddress(const void *CodeAddress);

// A test hook modelling secure boot: called with the image's file bytes and device path
// during LoadImage; returning FALSE makes LoadImage end with EFI_SECURITY_VIOLATION (the
// image stays loaded and its handle is returned, as UEFI requires).  An empty function
// removes the hook.
using PLATFORM_IMAGE_POLICY =
  std::function<BOOLEAN(const void *Buffer, UINTN Size, const EFI_DEVICE_PATH_PROTOCOL *DevicePath)>;
void PlatformSetImagePolicy(PLATFORM_IMAGE_POLICY Policy);
