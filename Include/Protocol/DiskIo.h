// The disk I/O protocol (UEFI 2.10, 13.7): byte-addressed access to a block device, at any
// offset and of any size, on top of its block I/O protocol.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiDiskIoProtocolGuid = {
  0xCE345171, 0xBA0B, 0x11D2, {0x8E, 0x4F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

#define EFI_DISK_IO_PROTOCOL_REVISION 0x00010000

struct EFI_DISK_IO_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_DISK_READ)(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset,
                                          UINTN BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_DISK_WRITE)(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset,
                                           UINTN BufferSize, VOID *Buffer);

struct EFI_DISK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_DISK_READ ReadDisk;
  EFI_DISK_WRITE WriteDisk;
};
static_assert(offsetof(EFI_DISK_IO_PROTOCOL, ReadDisk) == 8);
static_assert(offsetof(EFI_DISK_IO_PROTOCOL, WriteDisk) == 16);
static_assert(sizeof(EFI_DISK_IO_PROTOCOL) == 24);
