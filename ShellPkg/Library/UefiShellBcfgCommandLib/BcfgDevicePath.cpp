// The device paths bcfg stores: a file's, through the shell, and a handle's, a controller's
// own path for a boot option or the path a driver image was loaded from for a driver option.
#include "Bcfg.h"

#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ScopeGuard.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>

namespace {

// Managed by a driver, with parents or with children: a controller, which a boot option can
// start.  A handle with none of these and no device path is taken for a driver image.
BOOLEAN IsController(EFI_HANDLE Handle) {
  UINTN Count = 0;
  if (!EFI_ERROR(FindHandlesByRelationship(nullptr, Handle, REL_DRIVER_BINDING_HANDLE | REL_DEVICE_DRIVER, &Count,
                                           nullptr)) ||
      !EFI_ERROR(FindHandlesByRelationship(nullptr, Handle, REL_PARENT_HANDLE, &Count, nullptr))) {
    return TRUE;
  }
  return !EFI_ERROR(FindChildControllers(Handle, &Count, nullptr)) && Count != 0;
}

// The path of the device a driver image came from, joined with the image's file path; NULL
// when the handle carries no loaded image, when neither path names anything (an option of an
// empty path could load nothing) or the pool is exhausted.
EFI_DEVICE_PATH_PROTOCOL *ImageDevicePath(EFI_HANDLE Handle) {
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&LoadedImage)))) {
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Device =
    LoadedImage->DeviceHandle != nullptr ? GetHandleDevicePath(LoadedImage->DeviceHandle) : nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Path = JoinDevicePaths(Device, LoadedImage->FilePath);
  if (Path != nullptr && IsDevicePathEnd(Path)) {
    FreeBuffer(Path);
    return nullptr;
  }
  return Path;
}

SHELL_STATUS BootDevicePathOfHandle(EFI_HANDLE Handle, UINTN HandleNumber, BOOLEAN Modify,
                                    EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  const BOOLEAN Controller = IsController(Handle);
  const EFI_DEVICE_PATH_PROTOCOL *Own = GetHandleDevicePath(Handle);
  if (Modify && !Controller && Own == nullptr) {
    PrintBcfgMessage(STR_GEN_PARAM_INV, u"Handle should point to controller.");
    return SHELL_NOT_FOUND;
  }
  if (Own == nullptr || (!Modify && !Controller)) {
    PrintBcfgMessage(STR_BCFG_HANDLE_NO_PATH, static_cast<UINT32>(HandleNumber));
    return Modify ? SHELL_NOT_FOUND : SHELL_INVALID_PARAMETER;
  }
  *DevicePath = CloneDevicePath(Own);
  return *DevicePath == nullptr ? SHELL_OUT_OF_RESOURCES : SHELL_SUCCESS;
}

SHELL_STATUS DriverDevicePathOfHandle(EFI_HANDLE Handle, BOOLEAN Modify, EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  if (IsController(Handle) || GetHandleDevicePath(Handle) != nullptr) {
    PrintBcfgMessage(STR_GEN_PARAM_INV, Modify ? u"Handle should point to driver image." : u"Handle Number");
    return Modify ? SHELL_NOT_FOUND : SHELL_INVALID_PARAMETER;
  }
  *DevicePath = ImageDevicePath(Handle);
  if (*DevicePath != nullptr) {
    return SHELL_SUCCESS;
  }
  if (Modify) {
    return SHELL_NOT_FOUND;
  }
  PrintBcfgMessage(STR_GEN_PARAM_INV, u"Handle Number");
  return SHELL_INVALID_PARAMETER;
}

// The rest of Path from its first hard-drive media node on; NULL when it has none.
EFI_DEVICE_PATH_PROTOCOL *FromHardDriveNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = AdvanceDevicePathNode(Node)) {
    if (DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_HARDDRIVE_DP) {
      return CloneDevicePath(Node);
    }
  }
  return nullptr;
}

}  // namespace

SHELL_STATUS DevicePathOfFile(const CHAR16 *FileName, BOOLEAN FromHardDrive, EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  EFI_SHELL_FILE_INFO *List = nullptr;
  SCOPE_GUARD FreeList([&] {
    if (List != nullptr) {
      (void)FreeFileInfoList(&List);
    }
  });
  if (EFI_ERROR(OpenFilesByWildcard(FileName, EFI_FILE_MODE_READ, &List)) || List == nullptr ||
      IsListEmpty(&List->Link)) {
    PrintBcfgMessage(STR_GEN_FILE_OPEN_FAIL, FileName);
    return SHELL_INVALID_PARAMETER;
  }
  LIST_LINK *First = GetFirstNode(&List->Link);
  if (!IsListHead(&List->Link, GetNodeAfter(&List->Link, First))) {
    PrintBcfgMessage(STR_BCFG_FILE_MULTIPLE, FileName);
    return SHELL_INVALID_PARAMETER;
  }
  const EFI_SHELL_FILE_INFO *File = reinterpret_cast<const EFI_SHELL_FILE_INFO *>(First);
  if (EFI_ERROR(File->Status) || File->Handle == nullptr) {
    PrintBcfgMessage(STR_BCFG_FILE_NOT_OPEN, FileName);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_DEVICE_PATH_PROTOCOL *Whole =
    gShellProtocol != nullptr ? gShellProtocol->GetDevicePathFromFilePath(File->FullName) : nullptr;
  if (Whole == nullptr) {
    PrintBcfgMessage(STR_BCFG_FILE_NO_PATH, File->FullName);
    return SHELL_UNSUPPORTED;
  }
  if (!FromHardDrive) {
    *DevicePath = Whole;
    return SHELL_SUCCESS;
  }
  *DevicePath = FromHardDriveNode(Whole);
  FreeBuffer(Whole);
  if (*DevicePath == nullptr) {
    // A file on no hard-drive partition has no short form to store: said, not left silent.
    PrintBcfgMessage(STR_BCFG_FILE_NO_PATH, File->FullName);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS DevicePathOfHandle(BCFG_TARGET Target, UINTN HandleNumber, BOOLEAN Modify,
                                EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  const EFI_HANDLE Handle = LookupHandleByIndex(HandleNumber);
  if (Handle == nullptr) {
    PrintBcfgMessage(STR_GEN_PARAM_INV, u"Handle Number");
    return Modify ? SHELL_NOT_FOUND : SHELL_INVALID_PARAMETER;
  }
  if (Target == BcfgTargetBootOrder) {
    return BootDevicePathOfHandle(Handle, HandleNumber, Modify, DevicePath);
  }
  return DriverDevicePathOfHandle(Handle, Modify, DevicePath);
}
