// Loaded images and device paths: the image's name from its firmware-volume file, its record,
// and the text of a device path protocol instance.
#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>

#include "HandleParsingStrings.h"
#include "ProtocolDump.h"

namespace {

// The short form of a path: its last characters, so that the distinguishing end shows.
constexpr UINTN kShortPathLength = 30;

// Names by memory type; 14 has none.
const CHAR16 *const mMemoryTypeNames[] = {
  u"EfiReservedMemoryType", u"EfiLoaderCode", u"EfiLoaderData", u"EfiBootServicesCode",
  u"EfiBootServicesData", u"EfiRuntimeServicesCode", u"EfiRuntimeServicesData", u"EfiConventionalMemory",
  u"EfiUnusableMemory", u"EfiACPIReclaimMemory", u"EfiACPIMemoryNVS", u"EfiMemoryMappedIO",
  u"EfiMemoryMappedIOPortSpace", u"EfiPalCode", nullptr, u"EfiMaxMemoryType",
};

// The user-interface section of the firmware-volume file the image came from; NULL when the
// image was not loaded from a firmware volume or the section cannot be read.
CHAR16 *FirmwareVolumeName(const EFI_LOADED_IMAGE_PROTOCOL *Image) {
  const EFI_GUID *File = Image->FilePath == nullptr ? nullptr : GetFvFileNodeGuid(Image->FilePath);
  if (File == nullptr) {
    return nullptr;
  }
  auto *Volume = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(
    GetDumpedInterface(Image->DeviceHandle, &gEfiFirmwareVolume2ProtocolGuid));
  if (Volume == nullptr) {
    return nullptr;
  }
  VOID *Section = nullptr;
  UINTN Size = 0;
  UINT32 Authentication;
  if (EFI_ERROR(Volume->ReadSection(Volume, File, EFI_SECTION_USER_INTERFACE, 0, &Section, &Size, &Authentication)) ||
      Section == nullptr) {
    return nullptr;
  }
  // The section is the volume's data: only a terminated text within its size is a name.
  POOL_BUFFER<CHAR16> Text(Section);
  const UINTN Units = Size / sizeof(CHAR16);
  if (Units == 0 || StrnLenS(Text.Get(), Units) == Units) {
    return nullptr;
  }
  return Text.Release();
}

}  // namespace

CHAR16 *MemoryTypeName(UINT32 MemoryType) {
  if (MemoryType >= ARRAY_SIZE(mMemoryTypeNames) || mMemoryTypeNames[MemoryType] == nullptr) {
    return nullptr;
  }
  const CHAR16 *Name = mMemoryTypeNames[MemoryType];
  return static_cast<CHAR16 *>(AllocateBufferCopy(StrSize(Name), Name));
}

CHAR16 *DumpDevicePathText(EFI_HANDLE TheHandle, BOOLEAN Verbose, const EFI_GUID *Protocol) {
  auto *Path = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(GetDumpedInterface(TheHandle, Protocol));
  if (Path == nullptr) {
    return nullptr;
  }
  POOL_BUFFER<CHAR16> Text(DevicePathToText(Path, TRUE, TRUE));
  gBS->CloseProtocol(TheHandle, Protocol, gImageHandle, nullptr);
  if (Text.Get() == nullptr) {
    return nullptr;
  }
  if (Verbose) {
    return AppendDumpFormat(nullptr, u"  %s", Text.Get());
  }
  const UINTN Length = StrLen(Text.Get());
  if (Length <= kShortPathLength) {
    return Text.Release();
  }
  return AppendDumpFormat(nullptr, u"..%s", Text.Get() + Length - (kShortPathLength - 2));
}

CHAR16 *DumpDevicePathProtocol(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  return DumpDevicePathText(TheHandle, Verbose, &gEfiDevicePathProtocolGuid);
}

CHAR16 *DumpLoadedImageDevicePath(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  return DumpDevicePathText(TheHandle, Verbose, &gEfiLoadedImageDevicePathProtocolGuid);
}

CHAR16 *DumpLoadedImage(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  auto *Image = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(GetDumpedInterface(TheHandle, &gEfiLoadedImageProtocolGuid));
  if (Image == nullptr) {
    return nullptr;
  }
  POOL_BUFFER<CHAR16> Name(FirmwareVolumeName(Image));
  POOL_BUFFER<CHAR16> Path(DevicePathToText(Image->FilePath, TRUE, TRUE));
  if (!Verbose) {
    return Name.Get() != nullptr ? Name.Release() : Path.Release();
  }
  CHAR16 *Text = nullptr;
  if (Name.Get() != nullptr) {
    Text = AppendDumpString(nullptr, STR_LI_DUMP_NAME, Name.Get());
    if (Text == nullptr) {
      return nullptr;
    }
  }
  POOL_BUFFER<CHAR16> CodeType(MemoryTypeName(Image->ImageCodeType));
  POOL_BUFFER<CHAR16> DataType(MemoryTypeName(Image->ImageDataType));
  // The image's headers are read only within its size (a damaged header gives no name).
  const CHAR8 *Pdb =
    Image->ImageBase == nullptr ? nullptr : PeCoffFindCodeViewName(Image->ImageBase, UINTN(Image->ImageSize));
  // Addresses print in full (%lx): a 32-bit %x would cut every one above 4 GiB.
  return AppendDumpString(Text, STR_LI_DUMP_MAIN, Image->Revision, UINTN(Image->ParentHandle),
                          UINTN(Image->SystemTable), UINTN(Image->DeviceHandle), Path.Get(), Pdb,
                          Image->LoadOptionsSize, UINTN(Image->LoadOptions), UINTN(Image->ImageBase),
                          Image->ImageSize, CodeType.Get(), DataType.Get(), reinterpret_cast<UINTN>(Image->Unload));
}
