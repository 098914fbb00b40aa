// The loaded image protocol and the loaded image device path protocol (UEFI 2.10, 9.1 and 9.2),
// installed by the firmware on every image handle.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiLoadedImageProtocolGuid = {
  0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
// Carries the image's full device path (device and file) as an EFI_DEVICE_PATH_PROTOCOL.
inline constexpr EFI_GUID gEfiLoadedImageDevicePathProtocolGuid = {
  0xBC62157E, 0x3E33, 0x4FEC, {0x99, 0x20, 0x2D, 0x3B, 0x36, 0xD7, 0x50, 0xDF}};

#define EFI_LOADED_IMAGE_PROTOCOL_REVISION 0x1000

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;                    // EFI_LOADED_IMAGE_PROTOCOL_REVISION
  EFI_HANDLE ParentHandle;            // the image that loaded this one; NULL when the firmware did
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;            // the device the image was loaded from, or NULL
  EFI_DEVICE_PATH_PROTOCOL *FilePath; // the file part of the image's path, relative to DeviceHandle
  VOID *Reserved;
  UINT32 LoadOptionsSize;             // bytes at LoadOptions, set by whoever starts the image
  VOID *LoadOptions;
  VOID *ImageBase;                    // where the image is mapped, and how many bytes
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;      // EfiLoaderCode for applications, EfiBootServicesCode for drivers
  EFI_MEMORY_TYPE ImageDataType;
  EFI_IMAGE_UNLOAD Unload;            // set by a driver that can be unloaded; NULL otherwise
};
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ParentHandle) == 8);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, SystemTable) == 16);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 32);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 48);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 56);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 64);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 72);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 80);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageDataType) == 84);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 88);
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 96);
