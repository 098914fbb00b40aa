// Firmware volumes of the emulated platform (PI 1.8, volume 3): a PI firmware volume with an
// FFS2 file system, read from a file and served as EFI_FIRMWARE_VOLUME2_PROTOCOL on a handle
// whose device path is Fv(volume name).  Images load from it by the path
// Fv(volume)/FvFile(file), as on real firmware: LoadImage reads the file's PE32 section.
#pragma once

#include <Uefi.h>

#include <string>
#include <vector>

// Checks the volume (header, checksum, block map, every file's header, size, state and
// checksums, every section's header and length) and installs it.  A damaged volume is
// refused with EFI_VOLUME_CORRUPTED and the reason in *Error.
EFI_STATUS PlatformInstallFirmwareVolume(const std::vector<UINT8> &Bytes, std::string *Error, EFI_HANDLE *Handle);

// Loads the image of file File from the first installed volume that holds it, by its device
// path Fv(volume)/FvFile(File).  EFI_NOT_FOUND when no volume has it.
EFI_STATUS PlatformLoadVolumeImage(const EFI_GUID &File, EFI_HANDLE *ImageHandle);

// For LoadImage: when *FilePath leads to a firmware volume followed by a firmware-file node,
// reads that file's PE32 section through the volume's protocol (any FV2, not only ours).
// On success *FilePath is the file node, *Device the volume and *Name the file's
// user-interface name ("" without one).  EFI_NOT_FOUND when the path names no such file.
EFI_STATUS PlatformReadVolumeImage(EFI_DEVICE_PATH_PROTOCOL **FilePath, EFI_HANDLE *Device,
                                   std::vector<UINT8> *Contents, std::string *Name);

// Forgets the volumes (PlatformShutdown).
void PlatformFirmwareVolumesShutdown();
