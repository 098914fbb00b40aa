// A file system over a host folder (UEFI 2.10, 13.4 and 13.5): the simple file system
// protocol and file protocol revision 1, with names looked up without regard to case and
// kept with their case, and nothing reachable outside the folder.
#pragma once

#include <Uefi.h>
#include <Protocol/SimpleFileSystem.h>

#include <string>

struct HOSTFS_CONFIG {
  std::string Folder;          // the host folder that is the volume's root; it must exist
  UINTN Index = 0;             // picks the vendor GUID of the volume's device path (0-255)
  bool ReadOnly = false;       // a write-protected volume
  std::u16string VolumeLabel;  // kept for the run; SetInfo may change it
};

// A volume that is not installed on any handle (tests); NULL when the folder is missing.
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *HostFsCreateVolume(const HOSTFS_CONFIG &Config);
// Closes every file still open on the volume (their handles become invalid) and frees it.
void HostFsDestroyVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume);
// The volume's device path: a vendor hardware node with a GUID per Index, then the end.
EFI_DEVICE_PATH_PROTOCOL *HostFsDevicePath(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume);
// The GUID of that node for an Index.
EFI_GUID HostFsVendorGuid(UINTN Index);
// File handles of the volume that are open now.
UINTN HostFsOpenFileCount(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume);

// Creates the volume and installs its simple file system and device path protocols on a
// new handle through the boot services of the running platform.
EFI_STATUS PlatformMountHostFolder(const HOSTFS_CONFIG &Config, EFI_HANDLE *Handle);
// Uninstalls the protocols from the handle and destroys the volume.
EFI_STATUS PlatformUnmountHostFolder(EFI_HANDLE Handle);
