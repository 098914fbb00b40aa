// The firmware management protocol (UEFI 2.10, 23.1): the firmware images of a device and
// their versions.  Only GetImageInfo is used here; the other members keep their places.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiFirmwareManagementProtocolGuid = {
  0x86C77A67, 0x0B97, 0x4633, {0xA1, 0x87, 0x49, 0x10, 0x4D, 0x06, 0x85, 0xC7}};

#define EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION 3

#define IMAGE_ATTRIBUTE_IMAGE_UPDATABLE         0x0000000000000001ull
#define IMAGE_ATTRIBUTE_RESET_REQUIRED          0x0000000000000002ull
#define IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED 0x0000000000000004ull
#define IMAGE_ATTRIBUTE_IN_USE                  0x0000000000000008ull
#define IMAGE_ATTRIBUTE_UEFI_IMAGE              0x0000000000000010ull

// Version 3; version 1 ends after Compatibilities, version 2 after
// LowestSupportedImageVersion.  Records lie DescriptorSize bytes apart.
struct EFI_FIRMWARE_IMAGE_DESCRIPTOR {
  UINT8 ImageIndex;
  EFI_GUID ImageTypeId;
  UINT64 ImageId;
  CHAR16 *ImageIdName;
  UINT32 Version;
  CHAR16 *VersionName;
  UINTN Size;
  UINT64 AttributesSupported;
  UINT64 AttributesSetting;
  UINT64 Compatibilities;
  UINT32 LowestSupportedImageVersion;  // version 2
  UINT32 LastAttemptVersion;           // version 3
  UINT32 LastAttemptStatus;
  UINT64 HardwareInstance;
};
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageTypeId) == 4);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageId) == 24);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LowestSupportedImageVersion) == 88);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LastAttemptVersion) == 92);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, HardwareInstance) == 104);
static_assert(sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR) == 112);

struct EFI_FIRMWARE_MANAGEMENT_PROTOCOL;

// *PackageVersionName is new pool, freed by the caller.
typedef EFI_STATUS(EFIAPI *EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE_INFO)(
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINTN *ImageInfoSize, EFI_FIRMWARE_IMAGE_DESCRIPTOR *ImageInfo,
  UINT32 *DescriptorVersion, UINT8 *DescriptorCount, UINTN *DescriptorSize, UINT32 *PackageVersion,
  CHAR16 **PackageVersionName);

struct EFI_FIRMWARE_MANAGEMENT_PROTOCOL {
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GET_IMAGE_INFO GetImageInfo;
  VOID *GetImage;
  VOID *SetImage;
  VOID *CheckImage;
  VOID *GetPackageInfo;
  VOID *SetPackageInfo;
};
static_assert(sizeof(EFI_FIRMWARE_MANAGEMENT_PROTOCOL) == 48);
