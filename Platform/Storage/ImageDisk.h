// A disk over an image file (or, for tests and fuzzing, over a caller's memory): Block I/O
// with the UEFI error rules, Disk I/O on top, and a device path that looks like a disk on one
// of the platform's buses (STORAGE_BUS).
#pragma once

#include "DiskIoLayer.h"
#include "Storage.h"
#include "UsbDevice.h"

#include <Protocol/DevicePath.h>

#include <string>
#include <vector>

#define STORAGE_DISK_SIGNATURE SIGNATURE_32('S', 'D', 'S', 'K')

struct STORAGE_DISK {
  UINT32 Signature;                 // STORAGE_DISK_SIGNATURE
  EFI_BLOCK_IO_PROTOCOL BlockIo;    // installed on Handle
  EFI_BLOCK_IO_MEDIA Media;         // BlockIo.Media points here
  DISK_IO_LAYER DiskIo;             // installed on Handle
  std::vector<UINT8> DevicePath;    // installed on Handle; ends with an end node
  EFI_HANDLE Handle;                // NULL until installed
  std::string Path;                 // the image file; empty for a memory disk
  int Fd;                           // the open image file, -1 for a memory disk
  UINT8 *Memory;                    // a memory disk's bytes (the caller's), else NULL
  UINT8 *Mapped;                    // the image file mapped shared (NULL when it could not be)
  UINT64 Size;                      // bytes of the disk
  STORAGE_BUS Bus;
  UINT16 Port;                      // the disk's port on Bus
  UINT64 FailReadsFrom;             // fault injection (STORAGE_DISK_OPTIONS)
  UINT64 FailWritesFrom;
  STORAGE_USB_DEVICE Usb;           // installed on Handle when Bus is Usb (StorageAttachDiskImage)
};

// Opens Path as a disk (see StorageAttachDiskImage for the statuses).  Not installed.
EFI_STATUS ImageDiskOpenFile(const char *Path, const STORAGE_DISK_OPTIONS &Options, STORAGE_DISK **Disk);
// A disk over Size bytes at Memory, which stays the caller's and must outlive the disk.
EFI_STATUS ImageDiskOpenMemory(void *Memory, UINT64 Size, const STORAGE_DISK_OPTIONS &Options,
                               STORAGE_DISK **Disk);
void ImageDiskClose(STORAGE_DISK *Disk);

// The disk whose BlockIo this is, or NULL when it is not one of ours.
STORAGE_DISK *ImageDiskFromBlockIo(EFI_BLOCK_IO_PROTOCOL *BlockIo);

// The device path of a disk at Port on Bus (BusDevicePath.cpp), ending with an end node.
std::vector<UINT8> StorageBusDevicePath(STORAGE_BUS Bus, UINT16 Port);

// Bytes in a device path up to and including its end node.
UINTN DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL *Path);
// Appends one node (Length bytes at Node) before the end node of Path (a byte vector that
// ends with an end node, or is empty).
void DevicePathAppendNode(std::vector<UINT8> &Path, const void *Node, UINTN Length);
