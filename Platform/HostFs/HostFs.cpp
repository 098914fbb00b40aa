// Volumes of the host-folder file system: creation over a folder, OpenVolume, the device
// path, and the installation through the boot services.
#include "HostFsInternal.h"

#include <stdlib.h>
#include <string.h>

#include <unordered_map>

#include "Platform/Core/SystemTable.h"

namespace {

// Keyed by protocol address, so a pointer from a caller can be checked without reading through it.
// The map is never destroyed, so it still works while the process exits.
std::unordered_map<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *, HOSTFS_VOLUME *> &LiveVolumes() {
  static auto &Volumes = *new std::unordered_map<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *, HOSTFS_VOLUME *>;
  return Volumes;
}

// Hands out a new root handle per call: empty path, a directory, not writable, no descriptor (-1).
EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  HOSTFS_VOLUME *Volume = HostFsVolumeFromProtocol(This);
  if (Volume == nullptr || Root == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The folder can vanish on the host after the volume was made, so each open checks it again.
  struct stat Info;
  if (stat(Volume->Root.c_str(), &Info) != 0 || !S_ISDIR(Info.st_mode)) {
    return EFI_NO_MEDIA;
  }
  *Root = HostFsNewFile(*Volume, std::string(), true, false, -1)->Protocol;
  return EFI_SUCCESS;
}

}  // namespace

HOSTFS_VOLUME *HostFsVolumeFromProtocol(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Protocol) {
  auto Found = LiveVolumes().find(Protocol);
  return Found != LiveVolumes().end() ? Found->second : nullptr;
}

// Only the last byte differs between volumes: Index 3 ends in 0x03. The cast keeps the low 8 bits,
// so 256 would give the GUID of 0.
EFI_GUID HostFsVendorGuid(UINTN Index) {
  return EFI_GUID{0x5C1F3B6A, 0x8E21, 0x4D0B, {0xA7, 0x3C, 0x1E, 0x94, 0x62, 0xF0, 0x48, static_cast<UINT8>(Index)}};
}

EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *HostFsCreateVolume(const HOSTFS_CONFIG &Config) {
  char *Real = realpath(Config.Folder.c_str(), nullptr);
  if (Real == nullptr) {
    return nullptr;
  }
  HOSTFS_VOLUME *Volume = new HOSTFS_VOLUME;
  Volume->Root = Real;
  // realpath allocates the string with malloc, so it is copied into Root and released with free.
  free(Real);
  struct stat Info;
  if (stat(Volume->Root.c_str(), &Info) != 0 || !S_ISDIR(Info.st_mode)) {
    delete Volume;
    return nullptr;
  }
  Volume->Protocol = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL{EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, OpenVolume};
  Volume->ReadOnly = Config.ReadOnly;
  Volume->Label = Config.VolumeLabel;
  Volume->DevicePath = PlatformVendorDevicePath(HostFsVendorGuid(Config.Index));
  // The protocol is a member of the volume, so the pointer handed out lives exactly as long as the
  // volume does.
  LiveVolumes()[&Volume->Protocol] = Volume;
  return &Volume->Protocol;
}

void HostFsDestroyVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Protocol) {
  HOSTFS_VOLUME *Volume = HostFsVolumeFromProtocol(Protocol);
  if (Volume == nullptr) {
    return;
  }
  // HostFsFreeFile removes the file from this set, which would invalidate a running iterator;
  // taking the first element anew each time avoids that.
  while (!Volume->Files.empty()) {
    HostFsFreeFile(*Volume->Files.begin());
  }
  LiveVolumes().erase(Protocol);
  delete Volume;
}

EFI_DEVICE_PATH_PROTOCOL *HostFsDevicePath(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Protocol) {
  HOSTFS_VOLUME *Volume = HostFsVolumeFromProtocol(Protocol);
  return Volume == nullptr ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(&Volume->DevicePath);
}

UINTN HostFsOpenFileCount(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Protocol) {
  HOSTFS_VOLUME *Volume = HostFsVolumeFromProtocol(Protocol);
  return Volume == nullptr ? 0 : Volume->Files.size();
}

EFI_STATUS PlatformMountHostFolder(const HOSTFS_CONFIG &Config, EFI_HANDLE *Handle) {
  EFI_BOOT_SERVICES *BootServices = PlatformBootServices();
  if (BootServices == nullptr || Handle == nullptr) {
    return EFI_NOT_READY;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Protocol = HostFsCreateVolume(Config);
  if (Protocol == nullptr) {
    return EFI_NOT_FOUND;
  }
  HOSTFS_VOLUME *Volume = HostFsVolumeFromProtocol(Protocol);
  // A null handle asks the boot services to create a new one.
  EFI_HANDLE NewHandle = nullptr;
  EFI_STATUS Status = BootServices->InstallMultipleProtocolInterfaces(
    &NewHandle, &gEfiDevicePathProtocolGuid, &Volume->DevicePath, &gEfiSimpleFileSystemProtocolGuid, Protocol,
    static_cast<VOID *>(nullptr));
  if (EFI_ERROR(Status)) {
    HostFsDestroyVolume(Protocol);
    return Status;
  }
  Volume->Handle = NewHandle;
  *Handle = NewHandle;
  return EFI_SUCCESS;
}

EFI_STATUS PlatformUnmountHostFolder(EFI_HANDLE Handle) {
  for (auto &[Protocol, Volume] : LiveVolumes()) {
    // A null Handle matches nothing, so volumes never installed on a handle cannot be picked by
    // it.
    if (Volume->Handle != Handle || Handle == nullptr) {
      continue;
    }
    EFI_BOOT_SERVICES *BootServices = PlatformBootServices();
    if (BootServices == nullptr) {
      return EFI_NOT_READY;
    }
    EFI_STATUS Status = BootServices->UninstallMultipleProtocolInterfaces(
      Handle, &gEfiDevicePathProtocolGuid, &Volume->DevicePath, &gEfiSimpleFileSystemProtocolGuid, Protocol,
      static_cast<VOID *>(nullptr));
    // The protocols may still be in use, so the volume stays alive and listed.
    if (EFI_ERROR(Status)) {
      return Status;
    }
    HostFsDestroyVolume(Protocol);
    // The destroy call erased the map entry under this loop, so the loop must not go on.
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}
