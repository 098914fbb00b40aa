// The partition information protocol (UEFI 2.10, 13.18): the partition record a partition
// driver found for a logical block device.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiPartitionInfoProtocolGuid = {
  0x8CF2F62C, 0xBC9B, 0x4821, {0x80, 0x8D, 0xEC, 0x9E, 0xC4, 0x21, 0xA1, 0xA0}};

#define EFI_PARTITION_INFO_PROTOCOL_REVISION 0x0001000
#define PARTITION_TYPE_OTHER 0x00
#define PARTITION_TYPE_MBR   0x01
#define PARTITION_TYPE_GPT   0x02

#pragma pack(push, 1)
struct EFI_PARTITION_INFO_PROTOCOL {
  UINT32 Revision;
  UINT32 Type;        // PARTITION_TYPE_*
  UINT8 System;       // 1: an EFI system partition
  UINT8 Reserved[7];
  UINT8 Info[128];    // the MBR partition record (16 bytes) or the GPT partition entry (128)
};
#pragma pack(pop)
static_assert(offsetof(EFI_PARTITION_INFO_PROTOCOL, System) == 8);
static_assert(sizeof(EFI_PARTITION_INFO_PROTOCOL) == 144);
