// Storage of the emulated platform: disks over image files, the partition driver (MBR and
// GPT) and the FAT12/16/32 file system driver, as real firmware has them.
//
// Wiring (the runner does this once the platform is up):
//   StorageInstallDrivers();                         // partition and FAT driver bindings
//   EFI_HANDLE Disk = StorageAttachDiskImage("disk.img", {});
//   gBS->ConnectController(Disk, NULL, NULL, TRUE);  // partitions, then file systems
//   ...
//   StorageShutdown();                               // before PlatformShutdown
//
// A disk handle carries a device path that looks like real hardware (STORAGE_BUS), Block I/O
// and Disk I/O, and on the USB bus USB I/O.  The partition driver makes one child per
// partition (Block I/O with LogicalPartition set, Disk I/O, the disk's path with an HD() node);
// the FAT driver installs the simple file system protocol on every disk or partition that
// holds a FAT volume.
#pragma once

#include <Uefi.h>

#include <string>

// Where a disk sits, and so its device path (Port is the disk's number on that bus):
enum class STORAGE_BUS : UINT8 {
  Sata,   // a fixed disk: PciRoot(0x0)/Pci(0x1F,0x2)/Sata(Port,0xFFFF,0x0)
  Usb,    // a removable mass-storage device, PciRoot(0x0)/Pci(0x14,0x0)/USB(Port,0x0), whose
          // handle carries USB I/O too (interface class 8, subclass UsbSubClass)
  Cdrom,  // a CD drive on the SATA controller, Sata(Port,0xFFFF,0x0) as above, with 2048-byte
          // blocks, read-only and removable; the partition driver finds its El Torito boot
          // images (CDROM() nodes)
  Iscsi   // LUN Port of the iSCSI target behind the network controller:
          // PciRoot(0x0)/Pci(0x19,0x0)/MAC(020000001900,0x1)/IPv4(192.168.0.1:3260,TCP,Static,
          // 192.168.0.2)/iSCSI(iqn.2026-12.org.example:disks,0x1,Port,None,None,None,TCP)
};

struct STORAGE_DISK_OPTIONS {
  UINT32 BlockSize = 512;  // 512 or 4096 (a CD drive always has 2048); the image size must be a multiple of it
  bool ReadOnly = false;   // the media is write-protected (the image is opened read-only)
  STORAGE_BUS Bus = STORAGE_BUS::Sata;
  UINT8 UsbSubClass = 0x06;  // Usb: 2 a CD drive (MMC-5), 4 or 5 a floppy drive, 6 a disk (SCSI)
  UINT32 IoAlign = 0;      // buffer alignment the disk demands (0 or a power of two)
  // The disk's port on its bus; every disk attached needs its own port (Usb and Iscsi: at most 0xFF).
  UINT16 Port = 0;
  // Fault injection: reads (writes) that touch this block or any after it answer
  // EFI_DEVICE_ERROR, as a failing disk would; MAX_UINT64: none.
  UINT64 FailReadsFrom = MAX_UINT64;
  UINT64 FailWritesFrom = MAX_UINT64;
};

// "sata", "usb", "cdrom" or "iscsi"; false for any other name.
bool StorageBusFromName(const char *Name, STORAGE_BUS *Bus);

// Opens the image file and installs a disk over it on a new handle.  NULL on failure, with
// the reason in *Status when given (EFI_NOT_FOUND: no such file; EFI_BAD_BUFFER_SIZE: the
// size is not a multiple of the block size; EFI_INVALID_PARAMETER: bad options;
// EFI_ACCESS_DENIED: the file cannot be opened; EFI_ALREADY_STARTED: a disk with the same
// device path, that is the same bus and port, is attached).
EFI_HANDLE StorageAttachDiskImage(const char *Path, const STORAGE_DISK_OPTIONS &Options = {},
                                  EFI_STATUS *Status = nullptr);

// Fault injection: the power fails.  Once Writes more writes to image files have been made,
// the next one kills the process (SIGKILL) before it is made, so the images hold exactly what
// was written before it.  MAX_UINT64 lifts it.
void StorageKillAfterDiskWrites(UINT64 Writes);

// Disconnects everything above the disk, removes its protocols and closes the image.
EFI_STATUS StorageDetachDisk(EFI_HANDLE Disk);

// Installs the partition driver and the FAT driver (driver binding and component name 2 on a
// handle each); ConnectController then finds partitions and file systems.
EFI_STATUS StorageInstallDrivers();

// Detaches every disk and uninstalls the drivers.  Call it before PlatformShutdown.
void StorageShutdown();

// Creates the image of a FAT volume (FAT16 below 512 MiB, else FAT32; no partition table)
// when Path does not exist yet.  TRUE when the file exists or was made.
bool StorageCreateDefaultFatImage(const char *Path, UINT64 SizeBytes, const char *Label = "EMULATED");

// Writes an ISO image at IsoPath whose El Torito boot catalogue holds one bootable image: the
// file at BootImagePath (a FAT volume; a whole number of 512-byte sectors).  TRUE when made.
bool StorageCreateCdImage(const char *IsoPath, const char *BootImagePath);

// The clock that stamps the times of files written by the FAT driver.  The default reads the
// platform's GetTime while the platform is up, else the host's local time.  NULL restores it.
typedef EFI_STATUS (*STORAGE_CLOCK)(EFI_TIME *Time);
void StorageSetClock(STORAGE_CLOCK Clock);
