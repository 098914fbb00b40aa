// The firmware volume 2 protocol (PI 1.8, volume 3, 3.4.1): files and their sections in a
// firmware volume.  Only ReadSection is used here; the other members keep their places.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiFirmwareVolume2ProtocolGuid = {
  0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};

typedef UINT8 EFI_SECTION_TYPE;
#define EFI_SECTION_USER_INTERFACE 0x15  // the file's name as UTF-16 text

struct EFI_FIRMWARE_VOLUME2_PROTOCOL;

// *Buffer NULL: the firmware allocates it (pool, freed by the caller).
typedef EFI_STATUS(EFIAPI *EFI_FV_READ_SECTION)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                                EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                                UINTN *BufferSize, UINT32 *AuthenticationStatus);

struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  VOID *GetVolumeAttributes;
  VOID *SetVolumeAttributes;
  VOID *ReadFile;
  EFI_FV_READ_SECTION ReadSection;
  VOID *WriteFile;
  VOID *GetNextFile;
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  VOID *GetInfo;
  VOID *SetInfo;
};
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 24);
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ParentHandle) == 56);
static_assert(sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL) == 80);
