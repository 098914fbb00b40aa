// Firmware images (firmware management), adapter information blocks, USB interfaces and the
// drivers a bus prefers for a controller.
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/AdapterInformation.h>
#include <Protocol/BusSpecificDriverOverride.h>
#include <Protocol/FirmwareManagement.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/UsbIo.h>

#include "HandleParsingStrings.h"
#include "ProtocolDump.h"

namespace {

// The fixed part of a descriptor of each version (version 0 is read as version 3).
constexpr UINTN mDescriptorBytes[] = {112, 88, 96, 112};

struct ATTRIBUTE_NAME {
  UINT64 Bit;
  const CHAR16 *Name;
};

// Each name starts with a space, so the names can be joined with nothing between them.
constexpr ATTRIBUTE_NAME mAttributeNames[] = {
  {IMAGE_ATTRIBUTE_IMAGE_UPDATABLE, u" IMAGE_ATTRIBUTE_IMAGE_UPDATABLE"},
  {IMAGE_ATTRIBUTE_RESET_REQUIRED, u" IMAGE_ATTRIBUTE_RESET_REQUIRED"},
  {IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED, u" IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED"},
  {IMAGE_ATTRIBUTE_IN_USE, u" IMAGE_ATTRIBUTE_IN_USE"},
  {IMAGE_ATTRIBUTE_UEFI_IMAGE, u" IMAGE_ATTRIBUTE_UEFI_IMAGE"},
};

// None stands for an image that supports no attributes. Otherwise the set bits are named between
// brackets: updatable and in use give ( IMAGE_ATTRIBUTE_IMAGE_UPDATABLE IMAGE_ATTRIBUTE_IN_USE ),
// and no known bit set gives ( ).
CHAR16 *AttributeText(const EFI_FIRMWARE_IMAGE_DESCRIPTOR &Descriptor) {
  if (Descriptor.AttributesSupported == 0) {
    return AppendDumpFormat(nullptr, u"None");
  }
  CHAR16 *Text = AppendDumpFormat(nullptr, u"(");
  for (const ATTRIBUTE_NAME &Row : mAttributeNames) {
    if (Text != nullptr && (Descriptor.AttributesSetting & Row.Bit) != 0) {
      Text = AppendDumpFormat(Text, u"%s", Row.Name);
    }
  }
  return AppendDumpFormat(Text, u" )");
}

// One descriptor, its fields as far as Version has them.
CHAR16 *AppendDescriptor(CHAR16 *Text, UINTN Index, const EFI_FIRMWARE_IMAGE_DESCRIPTOR &Descriptor,
                         UINT32 Version) {
  POOL_BUFFER<CHAR16> Attributes(AttributeText(Descriptor));
  if (Attributes.Get() == nullptr) {
    // The caller hands Text over and overwrites its own pointer with the result, so it is freed
    // here or it would leak.
    POOL_BUFFER<CHAR16> Drop(Text);
    return nullptr;
  }
  Text = AppendDumpString(Text, STR_FMP_IMAGE_DESCRIPTOR_INFO, UINT32(Index), UINT32(Descriptor.ImageIndex),
                          &Descriptor.ImageTypeId, Descriptor.ImageId, Descriptor.ImageIdName, Descriptor.Version,
                          Descriptor.VersionName, UINT64(Descriptor.Size), Descriptor.AttributesSupported,
                          Attributes.Get(), Descriptor.Compatibilities);
  // Later versions only add fields, so each step stops where Version ends: version 2 gets the
  // lowest supported version but not the last attempt. Version 0 must not come in here; the caller
  // turns it into 3.
  if (Version == 1 || Text == nullptr) {
    return Text;
  }
  Text = AppendDumpString(Text, STR_FMP_IMAGE_DESCRIPTOR_INFO_V2, Descriptor.LowestSupportedImageVersion);
  if (Version == 2 || Text == nullptr) {
    return Text;
  }
  return AppendDumpString(Text, STR_FMP_IMAGE_DESCRIPTOR_INFO_V3, Descriptor.LastAttemptVersion,
                          Descriptor.LastAttemptStatus, UINT32(Descriptor.HardwareInstance));
}

struct INFO_TYPE {
  const EFI_GUID *Type;
  const CHAR16 *Name;
  UINTN BlockSize;  // the block's fixed size
};

// BlockSize is the least that AppendInfoBlock may be given for the type. A new row needs its own
// branch there too.
constexpr INFO_TYPE mInfoTypes[] = {
  {&gEfiAdapterInfoMediaStateGuid, u"gEfiAdapterInfoMediaStateGuid", sizeof(EFI_ADAPTER_INFO_MEDIA_STATE)},
  {&gEfiAdapterInfoNetworkBootGuid, u"gEfiAdapterInfoNetworkBootGuid", sizeof(EFI_ADAPTER_INFO_NETWORK_BOOT)},
  {&gEfiAdapterInfoSanMacAddressGuid, u"gEfiAdapterInfoSanMacAddressGuid", sizeof(EFI_ADAPTER_INFO_SAN_MAC_ADDRESS)},
  {&gEfiAdapterInfoUndiIpv6SupportGuid, u"gEfiAdapterInfoUndiIpv6SupportGuid",
   sizeof(EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT)},
};

// Compares contents, not addresses, as the driver's array holds its own copies of the GUIDs. Null
// means a type outside the table.
const INFO_TYPE *KnownInfoType(const EFI_GUID *Type) {
  for (const INFO_TYPE &Row : mInfoTypes) {
    if (IsSameGuid(Row.Type, Type)) {
      return &Row;
    }
  }
  return nullptr;
}

// The text of one information block of a known type.
CHAR16 *AppendInfoBlock(CHAR16 *Text, const EFI_GUID *Type, const UINT8 *Block) {
  if (IsSameGuid(Type, &gEfiAdapterInfoMediaStateGuid)) {
    EFI_ADAPTER_INFO_MEDIA_STATE State;
    // Block is a plain byte pointer, so the status is copied out instead of read through a cast
    // that assumes alignment.
    CopyMem(&State, Block, sizeof(State));
    // Passed twice, cut to 32 bits and whole. On a 64-bit machine the cut drops the error bit at
    // the top, so 0x800000000000000C becomes 0xC.
    return AppendDumpString(Text, STR_ADAPTER_INFO_MEDIA_STATE, UINT32(State.MediaState), State.MediaState);
  }
  if (IsSameGuid(Type, &gEfiAdapterInfoNetworkBootGuid)) {
    return AppendDumpString(Text, STR_ADAPTER_INFO_NETWORK_BOOT, Block[0], Block[1], Block[2], Block[3], Block[4],
                            Block[5], Block[6], Block[7]);
  }
  if (IsSameGuid(Type, &gEfiAdapterInfoSanMacAddressGuid)) {
    return AppendDumpString(Text, STR_ADAPTER_INFO_SAN_MAC, Block[0], Block[1], Block[2], Block[3], Block[4],
                            Block[5]);
  }
  // No test guards this last case: whatever the branches above let through is shown as IPv6
  // support, so only types from mInfoTypes may come in.
  return AppendDumpString(Text, STR_ADAPTER_INFO_UNDI_IPV6, Block[0]);
}

}  // namespace

CHAR16 *DumpFirmwareManagement(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  auto *Fmp = static_cast<EFI_FIRMWARE_MANAGEMENT_PROTOCOL *>(
    GetDumpedInterface(TheHandle, &gEfiFirmwareManagementProtocolGuid));
  if (Fmp == nullptr) {
    return nullptr;
  }
  if (!Verbose) {
    return AppendDumpFormat(nullptr, u"FirmwareManagement");
  }
  // One byte is too small for any record, so a driver with images answers EFI_BUFFER_TOO_SMALL and
  // puts the needed size in Size. Any other answer, success included, ends the dump.
  UINTN Size = 1;
  UINT32 Version = 0;
  UINT8 Count = 0;
  UINTN DescriptorSize = 0;
  UINT32 PackageVersion = 0;
  CHAR16 *PackageName = nullptr;
  if (Fmp->GetImageInfo(Fmp, &Size, nullptr, &Version, &Count, &DescriptorSize, &PackageVersion, &PackageName) !=
      EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  POOL_BUFFER<UINT8> Info(AllocateZeroedBuffer(Size));
  if (Info.Get() == nullptr ||
      EFI_ERROR(Fmp->GetImageInfo(Fmp, &Size, reinterpret_cast<EFI_FIRMWARE_IMAGE_DESCRIPTOR *>(Info.Get()), &Version,
                                  &Count, &DescriptorSize, &PackageVersion, &PackageName))) {
    return nullptr;
  }
  // The package name is the caller's to free. It is taken over before the checks below, so a
  // refusal frees it too.
  POOL_BUFFER<CHAR16> PackageNameOwner(PackageName);
  // Records lie DescriptorSize apart (the UEFI rule), and all of them must lie in what the
  // driver filled: a count or a size beyond it is refused instead of read past.
  if (Version > EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION || DescriptorSize < mDescriptorBytes[Version] ||
      Count > Size / DescriptorSize) {
    // The order of the tests counts: DescriptorSize is known to be at least 88 before it divides,
    // so it is never zero there. Three records of 112 bytes in 300 bytes are refused, since 300 /
    // 112 is 2.
    return nullptr;
  }
  CHAR16 *Text = AppendDumpString(nullptr, STR_FMP_IMAGEID_INFO_MAIN, UINT64(Size), Version, UINT32(Count),
                                  UINT64(DescriptorSize), PackageVersion, PackageName);
  BOOLEAN AnyIndex = FALSE;
  for (UINTN Index = 0; Text != nullptr && Index < Count; Index++) {
    EFI_FIRMWARE_IMAGE_DESCRIPTOR Descriptor = {};
    // The stride is the driver's, the copy only what the version defines: with 128-byte records of
    // version 3, record 1 starts at 128 and its last 16 bytes are skipped.
    CopyMem(&Descriptor, Info.Get() + Index * DescriptorSize, mDescriptorBytes[Version]);
    AnyIndex = AnyIndex || Descriptor.ImageIndex != 0;
    Text = AppendDescriptor(Text, Index, Descriptor, Version == 0 ? 3 : Version);
  }
  // Each pair of ids is compared once. Count has 8 bits, so there are at most 255 * 254 / 2 =
  // 32385 pairs. When all image indexes are 0, no pair is compared.
  BOOLEAN Repeated = FALSE;
  for (UINTN First = 0; AnyIndex && First < Count; First++) {
    for (UINTN Second = First + 1; Second < Count; Second++) {
      UINT64 A;
      UINT64 B;
      CopyMem(&A, Info.Get() + First * DescriptorSize + offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageId), sizeof(A));
      CopyMem(&B, Info.Get() + Second * DescriptorSize + offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageId), sizeof(B));
      Repeated = Repeated || A == B;
    }
  }
  return Repeated && Text != nullptr ? AppendDumpString(Text, STR_FMP_IMAGEID_NON_UNIQUE) : Text;
}

CHAR16 *DumpAdapterInformation(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  auto *Adapter = static_cast<EFI_ADAPTER_INFORMATION_PROTOCOL *>(
    GetDumpedInterface(TheHandle, &gEfiAdapterInformationProtocolGuid));
  if (Adapter == nullptr) {
    return nullptr;
  }
  if (!Verbose) {
    return AppendDumpFormat(nullptr, u"AdapterInfo");
  }
  EFI_GUID *Types = nullptr;
  UINTN TypeCount = 0;
  EFI_STATUS Status = Adapter->GetSupportedTypes(Adapter, &Types, &TypeCount);
  if (EFI_ERROR(Status)) {
    return AppendDumpString(nullptr, STR_GET_SUPP_TYPES_FAILED, Status);
  }
  POOL_BUFFER<EFI_GUID> TypesOwner(Types);
  CHAR16 *Text = AppendDumpString(nullptr, STR_GET_SUPP_TYPES_INFO);
  for (UINTN Index = 0; Text != nullptr && Index < TypeCount; Index++) {
    Text = AppendDumpString(Text, STR_GUID_INFO, UINT32(Index + 1), &Types[Index]);
    const INFO_TYPE *Known = KnownInfoType(&Types[Index]);
    // The looked-up name is an allocated string, which Named frees at the end of the turn; a name
    // from the table is a constant and must not be freed. Hence the two variables.
    POOL_BUFFER<CHAR16> Named(Known == nullptr ? GetProtocolNameForGuid(&Types[Index], nullptr) : nullptr);
    const CHAR16 *Name = Known != nullptr ? Known->Name : Named.Get();
    Text = AppendDumpString(Text, STR_NAME_INFO, Name != nullptr ? Name : u"UnknownInfoType");
    if (Name == nullptr || Text == nullptr) {
      continue;  // an unknown type's block is not read
    }
    VOID *Block = nullptr;
    UINTN BlockSize = 0;
    Status = Adapter->GetInformation(Adapter, &Types[Index], &Block, &BlockSize);
    // Owned before the status is looked at, so the error path below frees it too.
    POOL_BUFFER<UINT8> BlockOwner(Block);
    // The block is the driver's: a known type is read only when it is whole.
    if (!EFI_ERROR(Status) && Known != nullptr && (Block == nullptr || BlockSize < Known->BlockSize)) {
      // A short block takes the same path as a failed call: five bytes of network boot data would
      // otherwise be read up to Block[7].
      Status = EFI_BAD_BUFFER_SIZE;
    }
    if (EFI_ERROR(Status)) {
      Text = AppendDumpString(Text, STR_GET_INFO_FAILED, Status);
      continue;
    }
    // A type with a name but no row has no known layout, so only its GUID is shown.
    Text = Known != nullptr ? AppendInfoBlock(Text, &Types[Index], BlockOwner.Get())
                            : AppendDumpString(Text, STR_UNKNOWN_INFO_TYPE, &Types[Index]);
  }
  return Text;
}

CHAR16 *DumpUsbIo(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  if (!Verbose) {
    return nullptr;
  }
  auto *Usb = static_cast<EFI_USB_IO_PROTOCOL *>(GetDumpedInterface(TheHandle, &gEfiUsbIoProtocolGuid));
  if (Usb == nullptr) {
    return nullptr;
  }
  EFI_USB_INTERFACE_DESCRIPTOR Interface = {};
  if (EFI_ERROR(Usb->UsbGetInterfaceDescriptor(Usb, &Interface))) {
    Interface = {};  // a failed read shows zeros
  }
  return AppendDumpString(nullptr, STR_USBIO_DUMP_MAIN, UINT32(Interface.InterfaceNumber),
                          UINT32(Interface.InterfaceClass), UINT32(Interface.InterfaceSubClass),
                          UINT32(Interface.InterfaceProtocol));
}

CHAR16 *DumpBusSpecificDriverOverride(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  if (!Verbose) {
    return nullptr;
  }
  auto *Override = static_cast<EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *>(
    GetDumpedInterface(TheHandle, &gEfiBusSpecificDriverOverrideProtocolGuid));
  if (Override == nullptr) {
    return nullptr;
  }
  CHAR16 *Text = nullptr;
  // Driver carries the position: null asks for the first driver, and the handle just returned asks
  // for the next. The loop ends at the first error, which is also how the end of the list shows.
  for (EFI_HANDLE Driver = nullptr; !EFI_ERROR(Override->GetDriver(Override, &Driver));) {
    auto *Image =
      static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(GetDumpedInterface(Driver, &gEfiLoadedImageProtocolGuid));
    if (Image == nullptr) {
      // A handle with no loaded image has no path to show; the list ends there and keeps the
      // entries before it.
      break;
    }
    POOL_BUFFER<CHAR16> Path(DevicePathToText(Image->FilePath, TRUE, TRUE));
    CHAR16 *Longer = AppendDumpString(Text, STR_BSDO_DUMP_ENTRY, UINT32(LookupHandleIndex(Driver)), Path.Get());
    if (Longer == nullptr) {
      return nullptr;
    }
    Text = Longer;
  }
  return Text;
}
