// The device path protocol: packed nodes, each with a 4-byte header (UEFI 2.10, chapter 10).
#pragma once

#include <Uefi/UefiBaseType.h>

inline constexpr EFI_GUID gEfiDevicePathProtocolGuid = {
  0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// Read and written byte by byte: nodes are packed and may sit at any alignment.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];  // of the whole node, header included, little-endian
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

#define HARDWARE_DEVICE_PATH  0x01
#define ACPI_DEVICE_PATH      0x02
#define MESSAGING_DEVICE_PATH 0x03
#define MEDIA_DEVICE_PATH     0x04
#define BBS_DEVICE_PATH       0x05
#define END_DEVICE_PATH_TYPE  0x7F

#define END_ENTIRE_DEVICE_PATH_SUBTYPE   0xFF
#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01
#define END_DEVICE_PATH_LENGTH           (sizeof(EFI_DEVICE_PATH_PROTOCOL))
