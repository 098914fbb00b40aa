// Images of the emulated platform (UEFI 2.10, 7.4): LoadImage, StartImage, Exit and
// UnloadImage over host modules (.so files built by uefi_image(), entry `_ModuleEntryPoint`),
// with the loaded-image and loaded-image device-path protocols.  PE32+ files are recognised
// and their headers checked; the host cannot run them, so a sound one is refused with
// EFI_UNSUPPORTED and a damaged one with EFI_LOAD_ERROR.
//
// Each load maps its own copy of the module, so two loads of one file have separate globals.
// A host module says whether it is an application or a driver in a section named
// ".uefi_subsystem" holding the PE subsystem number as a UINT16 (10 application, 11
// boot-service driver, 12 runtime driver).  A shared library without one is none of ours and
// is refused with EFI_LOAD_ERROR before it is opened, so its constructors never run.  A module
// may carry its HII package list (header, packages, end package) in a section named ".hii",
// as a PE image carries its HII resource: the loader reads it from the file, without running
// the image, and installs it as the image's EFI_HII_PACKAGE_LIST_PROTOCOL (a damaged list is
// EFI_LOAD_ERROR).  uefi_string_package(... RESOURCE <GUID>) puts one there.
#pragma once

#include <Uefi.h>

#include <functional>
#include <string>

EFI_STATUS EFIAPI CoreLoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer, UINTN SourceSize,
                                EFI_HANDLE *ImageHandle);
EFI_STATUS EFIAPI CoreStartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
EFI_STATUS EFIAPI CoreExit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData);
EFI_STATUS EFIAPI CoreUnloadImage(EFI_HANDLE ImageHandle);

// The image of the platform itself: the parent of the images the platform loads and the
// agent of HandleProtocol's open records.  It carries a loaded image protocol and is made
// with the first handle of a boot, so it is always the first handle.
EFI_HANDLE PlatformFirmwareImageHandle();

// Loads a module from a host file, as the firmware's child, with a device path of one file
// path node holding HostPath.  EFI_NOT_FOUND when there is no such file; EFI_LOAD_ERROR when
// it is empty or no regular file (a directory).
EFI_STATUS PlatformLoadImageFile(const std::string &HostPath, EFI_HANDLE *ImageHandle);

// The loaded image whose module mapping contains CodeAddress; NULL for the platform itself
// (memory accounting names the allocating image with it).
EFI_HANDLE PlatformImageOwningAddress(const void *CodeAddress);

// Name (the module's file name without extension) and mapping of an image, also after it
// was unloaded; false for a handle that never was an image.
struct PLATFORM_IMAGE_DESCRIPTION {
  std::string Name;
  UINTN Base = 0;
  UINTN Size = 0;
};
bool PlatformDescribeImage(EFI_HANDLE Image, PLATFORM_IMAGE_DESCRIPTION *Description);

// A test hook modelling secure boot: called with the image's file bytes and device path
// during LoadImage; returning FALSE makes LoadImage end with EFI_SECURITY_VIOLATION (the
// image stays loaded and its handle is returned, as UEFI requires; StartImage refuses it).
// An empty function removes the hook; so does a reset of the platform.
using PLATFORM_IMAGE_POLICY =
  std::function<BOOLEAN(const void *Buffer, UINTN Size, const EFI_DEVICE_PATH_PROTOCOL *DevicePath)>;
void PlatformSetImagePolicy(PLATFORM_IMAGE_POLICY Policy);

// The name LoadImage gives an image loaded from Path: its last file path node's file name
// without directories and extension ("Image" when it has none).
std::string PlatformImageName(const EFI_DEVICE_PATH_PROTOCOL *Path);

// Internal: unmaps every image that is not running (PlatformResetHandleDatabase).
void PlatformReleaseImages();
