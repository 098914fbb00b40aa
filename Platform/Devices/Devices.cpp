// The devices of Devices.h.  Every record lives in one static DEVICES, filled afresh by each
// PlatformInstallDevices (a reboot forgets the handles, not the storage).
#include "Devices.h"

#include <Protocol/AdapterInformation.h>
#include <Protocol/BlockIo.h>
#include <Protocol/BusSpecificDriverOverride.h>
#include <Protocol/DebugSupport.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverSupportedEfiVersion.h>
#include <Protocol/Edid.h>
#include <Protocol/FirmwareManagement.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/PartitionInfo.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Platform/Core/Handle.h"
#include "Platform/Core/Image.h"
#include "Platform/Core/PlatformLib.h"
#include "Platform/Core/SystemTable.h"

namespace {

// Each PCI path here opens with the same root bridge node, UID included, which is what places the
// devices below that bridge.
constexpr UINT32 kRootBridgeUid = 1;
// In bytes; the captured configuration is brought to exactly this size.
constexpr UINTN kConfigurationSpace = 256;

// A device path built node by node, ended when taken.
class PATH {
 public:
  // Copies the bytes, so the callers' nodes may be locals. Returns the builder so that calls can
  // be chained from the root towards the device.
  PATH &Add(const void *Node, UINTN Size) {
    const auto *Bytes = static_cast<const UINT8 *>(Node);
    mBytes.insert(mBytes.end(), Bytes, Bytes + Size);
    return *this;
  }
  PATH &RootBridge() {
    // The length is stored as low and high byte; the nodes built here are all shorter than 256
    // bytes, so the high byte is 0.
    ACPI_HID_DEVICE_PATH Node = {{ACPI_DEVICE_PATH, ACPI_DP, {sizeof(Node), 0}}, EISA_PNP_ID(0x0A03), kRootBridgeUid};
    return Add(&Node, sizeof(Node));
  }
  PATH &Pci(UINT8 Device, UINT8 Function) {
    // The node stores function before device, the reverse of the parameters: Pci(1, 0) ends in the
    // bytes 00 01.
    PCI_DEVICE_PATH Node = {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(Node), 0}}, Function, Device};
    return Add(&Node, sizeof(Node));
  }
  PATH &Vendor(const EFI_GUID &Guid) {
    VENDOR_DEVICE_PATH Node = {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(Node), 0}}, Guid};
    return Add(&Node, sizeof(Node));
  }
  PATH &GptPartition(UINT32 Number, UINT64 Start, UINT64 Size, const EFI_GUID &Unique) {
    // Start and Size count blocks, not bytes. The signature is left empty here and then filled
    // with the raw bytes of the partition's GUID, as the signature type announces.
    HARDDRIVE_DEVICE_PATH Node = {{MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, {sizeof(Node), 0}}, Number, Start, Size, {},
                                  MBR_TYPE_EFI_PARTITION_TABLE_HEADER, SIGNATURE_TYPE_GUID};
    std::memcpy(Node.Signature, &Unique, sizeof(Unique));
    return Add(&Node, sizeof(Node));
  }
  PATH &Piwg(UINT8 SubType, const EFI_GUID &Guid) {
    // Volume and file nodes share this layout, a header and a GUID, so the subtype alone tells
    // them apart.
    MEDIA_FW_VOL_DEVICE_PATH Node = {{MEDIA_DEVICE_PATH, SubType, {sizeof(Node), 0}}, Guid};
    return Add(&Node, sizeof(Node));
  }
  // Appends the end node and moves the buffer out, so it has to be the last call on a builder.
  std::vector<UINT8> Take() {
    const UINT8 End[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0};
    Add(End, sizeof(End));
    return std::move(mBytes);
  }

 private:
  std::vector<UINT8> mBytes;
};

constexpr EFI_GUID kHostBridgeGuid = {0x4C1E5B37, 0x0F2A, 0x4E61, {0x9D, 0x0B, 0x7A, 0x33, 0x58, 0x21, 0x6C, 0x01}};
// Indexed by descriptor version minus one.
constexpr EFI_GUID kFirmwareGuids[3] = {
  {0x4C1E5B37, 0x0F2A, 0x4E61, {0x9D, 0x0B, 0x7A, 0x33, 0x58, 0x21, 0x6C, 0x11}},
  {0x4C1E5B37, 0x0F2A, 0x4E61, {0x9D, 0x0B, 0x7A, 0x33, 0x58, 0x21, 0x6C, 0x12}},
  {0x4C1E5B37, 0x0F2A, 0x4E61, {0x9D, 0x0B, 0x7A, 0x33, 0x58, 0x21, 0x6C, 0x13}},
};
constexpr EFI_GUID kDebugAgentGuid = {0x4C1E5B37, 0x0F2A, 0x4E61, {0x9D, 0x0B, 0x7A, 0x33, 0x58, 0x21, 0x6C, 0x21}};
constexpr EFI_GUID kAdapterGuid = {0x4C1E5B37, 0x0F2A, 0x4E61, {0x9D, 0x0B, 0x7A, 0x33, 0x58, 0x21, 0x6C, 0x31}};
constexpr EFI_GUID kVolumeGuid = {0x4C1E5B37, 0x0F2A, 0x4E61, {0x9D, 0x0B, 0x7A, 0x33, 0x58, 0x21, 0x6C, 0x41}};
constexpr EFI_GUID kPartitionGuid = {0x4C1E5B37, 0x0F2A, 0x4E61, {0x9D, 0x0B, 0x7A, 0x33, 0x58, 0x21, 0x6C, 0x51}};
// The GPT partition type of an EFI system partition (UEFI 2.10, 5.3.3).
constexpr EFI_GUID kEfiSystemPartitionType = {0xC12A7328, 0xF81F, 0x11D2, {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};
constexpr EFI_GUID kDriverFileGuid = {0x4C1E5B37, 0x0F2A, 0x4E61, {0x9D, 0x0B, 0x7A, 0x33, 0x58, 0x21, 0x6C, 0x42}};
// The image types of the firmware images (their vendor's GUIDs).
constexpr EFI_GUID kSystemFirmwareType = {0x3A1F0A7C, 0x5E2B, 0x4B8D, {0xA6, 0x14, 0x2D, 0x70, 0xC9, 0x58, 0x0E, 0x01}};
constexpr EFI_GUID kControllerFirmwareType = {
  0x3A1F0A7C, 0x5E2B, 0x4B8D, {0xA6, 0x14, 0x2D, 0x70, 0xC9, 0x58, 0x0E, 0x02}};

struct FIRMWARE {
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL Protocol;  // first: the record is found from This
  UINT32 Version;
  std::vector<UINT8> Records;                 // Count records DescriptorSize bytes apart
  UINT8 Count;
  // The distance between records, larger than the part that is filled; readers have to step by it
  // and not by the size of their own structure.
  UINTN DescriptorSize;
};

// The interfaces installed on handles are addresses inside this record, so it has to stay in place
// for as long as a boot uses them.
struct DEVICES {
  // Handles hold pointers to the inner buffers. When the outer vector grows it moves the inner
  // vectors, whose buffers keep their addresses, so earlier paths stay valid.
  std::vector<std::vector<UINT8>> Paths;

  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL RootBridge;
  // Address space descriptors closed by an end tag; RootBridgeConfiguration hands out this very
  // buffer.
  std::vector<UINT8> Resources;

  EFI_GRAPHICS_OUTPUT_PROTOCOL Gop;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE GopMode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION GopInfo;
  std::vector<UINT8> Edid;
  EFI_EDID_DISCOVERED_PROTOCOL EdidDiscovered;
  EFI_EDID_ACTIVE_PROTOCOL EdidActive;

  EFI_PCI_IO_PROTOCOL PciIo;
  std::vector<UINT8> Configuration;

  FIRMWARE Firmware[3];
  // "System Firmware" and its terminator take exactly 16 characters; a longer name needs a larger
  // array, since it is copied in with memcpy.
  CHAR16 SystemName[16];
  CHAR16 ControllerName[20];
  CHAR16 VersionName[8];

  EFI_DEBUG_SUPPORT_PROTOCOL Debug;
  EFI_ADAPTER_INFORMATION_PROTOCOL Adapter;

  EFI_FIRMWARE_VOLUME2_PROTOCOL Volume;
  EFI_LOADED_IMAGE_PROTOCOL Image;
  std::vector<UINT8> ImageBytes;
  EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL SupportedVersion;
  // NULL until the driver image is installed, which GetDriver answers as having no driver.
  EFI_HANDLE ImageHandle;
  EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL Override;

  EFI_BLOCK_IO_PROTOCOL DiskIo;
  EFI_BLOCK_IO_MEDIA DiskMedia;
  EFI_BLOCK_IO_PROTOCOL PartitionIo;
  EFI_BLOCK_IO_MEDIA PartitionMedia;
  EFI_PARTITION_INFO_PROTOCOL PartitionInfo;
  // Counts the disk's and the partition's empty reads together.
  UINT64 ZeroSizeReads;
};

DEVICES &Devices() {
  static DEVICES Instance;
  return Instance;
}

EFI_BOOT_SERVICES *Bs() { return PlatformBootServices(); }

// The block controller's disk and its first partition read as zeros; a read of nothing (as
// a caller makes to let the driver notice a media change) is counted.
EFI_STATUS EFIAPI BlockRead(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  // This->Media tells the disk from the partition, so one function serves both.
  const EFI_BLOCK_IO_MEDIA *Media = This->Media;
  // Checked before the empty read, so an empty read with a stale media ID reports the change and
  // is not counted.
  if (MediaId != Media->MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  // Comes before the checks of Buffer and Lba, so an empty read may pass a null buffer and any
  // block number.
  if (BufferSize == 0) {
    Devices().ZeroSizeReads++;
    return EFI_SUCCESS;
  }
  if (Buffer == nullptr || Lba > Media->LastBlock) {
    return EFI_INVALID_PARAMETER;
  }
  // Dividing and subtracting avoids the overflow that Lba plus a block count could have; Lba is
  // known to be at most LastBlock here. On the disk, with LastBlock 0x1FFFF, a read at 0x1FFFF may
  // take 512 bytes, and 1024 are refused.
  if (BufferSize % Media->BlockSize != 0 || BufferSize / Media->BlockSize > Media->LastBlock - Lba + 1) {
    return EFI_BAD_BUFFER_SIZE;
  }
  std::memset(Buffer, 0, BufferSize);
  return EFI_SUCCESS;
}
// Agrees with ReadOnly in the media record.
EFI_STATUS EFIAPI BlockWrite(EFI_BLOCK_IO_PROTOCOL *, UINT32, EFI_LBA, UINTN, VOID *) { return EFI_WRITE_PROTECTED; }
EFI_STATUS EFIAPI BlockReset(EFI_BLOCK_IO_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI BlockFlush(EFI_BLOCK_IO_PROTOCOL *) { return EFI_SUCCESS; }

// Resets the media record and ties the protocol to it. Io keeps the address of Media, so both have
// to live equally long.
void FillBlockIo(EFI_BLOCK_IO_PROTOCOL *Io, EFI_BLOCK_IO_MEDIA *Media, EFI_LBA LastBlock, BOOLEAN Partition) {
  *Media = {};
  Media->MediaId = 1;
  Media->MediaPresent = TRUE;
  Media->LogicalPartition = Partition;
  Media->ReadOnly = TRUE;
  Media->BlockSize = 512;
  // The index of the last block, not the number of blocks; callers pass the count minus one.
  Media->LastBlock = LastBlock;
  *Io = {EFI_BLOCK_IO_PROTOCOL_REVISION, Media, BlockReset, BlockRead, BlockWrite, BlockFlush};
}

// A new pool copy of Size bytes, as drivers hand out information the caller frees.
EFI_STATUS PoolCopy(const void *Data, UINTN Size, VOID **Copy) {
  // Boot services pool, so the receiver can release the copy with FreePool. On failure the status
  // is passed on and nothing is copied.
  EFI_STATUS Status = Bs()->AllocatePool(EfiBootServicesData, Size, Copy);
  if (!EFI_ERROR(Status)) {
    std::memcpy(*Copy, Data, Size);
  }
  return Status;
}

// ---- PCI ------------------------------------------------------------------------------------

EFI_STATUS EFIAPI RootBridgeAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, UINT64 *Supports, UINT64 *Attributes) {
  // ISA I/O, VGA I/O and memory, ISA and VGA palette decoding; memory write-combining.
  constexpr UINT64 Decodes = 0x0001 | 0x0002 | 0x0004 | 0x0008 | 0x0010 | 0x0020 | 0x0080;
  // Either output may be null. Decodes comes to 0xBF; Supports adds 0x20000, so write-combining is
  // offered but not reported as enabled.
  if (Supports != nullptr) {
    *Supports = Decodes | 0x20000ull;
  }
  if (Attributes != nullptr) {
    *Attributes = Decodes;
  }
  return EFI_SUCCESS;
}

// The caller gets the shared buffer and not a pool copy, so it must not free it. The address holds
// until the next PlatformInstallDevices.
EFI_STATUS EFIAPI RootBridgeConfiguration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, VOID **Resources) {
  if (Resources == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Resources = Devices().Resources.data();
  return EFI_SUCCESS;
}

void AddWindow(std::vector<UINT8> *Resources, UINT8 Type, UINT8 Flags, UINT64 Granularity, UINT64 Min, UINT64 Max) {
  // 0x2B is the length after the descriptor's first three bytes: 46 - 3 = 43. Max is inclusive,
  // hence the + 1: buses 0x80 to 0xFF give a length of 0x80. The translation offset is 0.
  EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Space = {ACPI_ADDRESS_SPACE_DESCRIPTOR, 0x2B, Type, 0, Flags, Granularity, Min,
                                             Max, 0, Max - Min + 1};
  const auto *Bytes = reinterpret_cast<const UINT8 *>(&Space);
  Resources->insert(Resources->end(), Bytes, Bytes + sizeof(Space));
}

EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                          VOID *Buffer) {
  const std::vector<UINT8> &Space = Devices().Configuration;
  // Offset is compared first, so Space.size() - Offset cannot wrap. With 256 bytes, 4 bytes at
  // 0xFC are read and 5 are refused. Byte-wide access is the one width offered, and every refusal
  // gives the same status.
  if (Width != EfiPciIoWidthUint8 || Buffer == nullptr || Offset > Space.size() || Count > Space.size() - Offset) {
    return EFI_UNSUPPORTED;
  }
  std::memcpy(Buffer, Space.data() + Offset, Count);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PciLocation(EFI_PCI_IO_PROTOCOL *, UINTN *Segment, UINTN *Bus, UINTN *Device, UINTN *Function) {
  // All four outputs are required. Device 1 and function 0 must agree with the Pci(1, 0) node in
  // the controller's device path.
  if (Segment == nullptr || Bus == nullptr || Device == nullptr || Function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Segment = 0;
  *Bus = 0x80;  // the root bridge's first bus
  *Device = 1;
  *Function = 0;
  return EFI_SUCCESS;
}

// The bus prefers the firmware volume's driver for the block controller.
EFI_STATUS EFIAPI GetDriver(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *, EFI_HANDLE *Driver) {
  if (Driver == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The protocol is an enumeration: NULL asks for the first driver, and a returned handle asks for
  // the one after it. With one driver, NULL yields ImageHandle, ImageHandle yields EFI_NOT_FOUND,
  // and another handle is invalid. With no image installed, NULL equals ImageHandle and gives
  // EFI_NOT_FOUND as well.
  if (*Driver != nullptr || Devices().ImageHandle == nullptr) {
    return *Driver == Devices().ImageHandle ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
  }
  *Driver = Devices().ImageHandle;
  return EFI_SUCCESS;
}

// ---- Display --------------------------------------------------------------------------------

constexpr UINT32 kGopModes[][2] = {{1024, 768}, {1280, 1024}, {1920, 1080}};

// Mode is used as an index unchecked, so callers test it first. The scan line length equals the
// width: rows have no padding.
EFI_GRAPHICS_OUTPUT_MODE_INFORMATION GopModeInfo(UINT32 Mode) {
  return {0, kGopModes[Mode][0], kGopModes[Mode][1], PixelBlueGreenRedReserved8BitPerColor, {}, kGopModes[Mode][0]};
}

EFI_STATUS EFIAPI GopQueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *, UINT32 Mode, UINTN *Size,
                               EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  if (Mode >= ARRAY_SIZE(kGopModes) || Size == nullptr || Info == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Record = GopModeInfo(Mode);
  *Size = sizeof(Record);
  // The caller owns this copy and frees it; the shared GopInfo is not exposed here.
  return PoolCopy(&Record, sizeof(Record), reinterpret_cast<VOID **>(Info));
}

EFI_STATUS EFIAPI GopSetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 Mode) {
  if (Mode >= ARRAY_SIZE(kGopModes)) {
    return EFI_UNSUPPORTED;
  }
  // Updates the shared mode record in place, so a caller that holds This->Mode sees the new mode
  // without asking again.
  This->Mode->Mode = Mode;
  *This->Mode->Info = GopModeInfo(Mode);
  // Four bytes per pixel; the cast makes the product UINTN wide. Mode 0 gives 1024 * 768 * 4 =
  // 3145728 bytes.
  This->Mode->FrameBufferSize = UINTN(kGopModes[Mode][0]) * kGopModes[Mode][1] * 4;
  return EFI_SUCCESS;
}

// ---- Firmware images ------------------------------------------------------------------------

EFI_STATUS EFIAPI GetImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *This, UINTN *Size, EFI_FIRMWARE_IMAGE_DESCRIPTOR *Info,
                               UINT32 *Version, UINT8 *Count, UINTN *DescriptorSize, UINT32 *PackageVersion,
                               CHAR16 **PackageName) {
  // Works because Protocol is the first member of FIRMWARE; moving it would break this cast.
  const FIRMWARE *Firmware = reinterpret_cast<FIRMWARE *>(This);
  if (Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Tested before the other pointers, so a caller may pass a size of 0 and nulls to learn the size
  // it needs. For version 1 that is 2 * (88 + 8) = 192 bytes.
  if (*Size < Firmware->Records.size()) {
    *Size = Firmware->Records.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Info == nullptr || Version == nullptr || Count == nullptr || DescriptorSize == nullptr ||
      PackageVersion == nullptr || PackageName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Info, Firmware->Records.data(), Firmware->Records.size());
  *Size = Firmware->Records.size();
  *Version = Firmware->Version;
  *Count = Firmware->Count;
  *DescriptorSize = Firmware->DescriptorSize;
  *PackageVersion = 0x00020001;
  static const CHAR16 Package[] = u"Platform firmware 2.1";
  // The name is a pool copy, terminator included, which the caller frees.
  return PoolCopy(Package, sizeof(Package), reinterpret_cast<VOID **>(PackageName));
}

// Descriptors of one version: the system firmware and a controller's, 8 bytes further apart
// than the record (a driver built with a later revision of the record).
void FillFirmware(FIRMWARE *Firmware, UINT32 Version) {
  DEVICES &D = Devices();
  // Bytes of the descriptor that exist in versions 1 to 3; entry 0 is a placeholder that lets
  // Version be the index.
  constexpr UINTN Sizes[] = {0, 88, 96, 112};
  // GetImageInfo is the one operation provided; the other entries are null and must not be called.
  Firmware->Protocol = {GetImageInfo, nullptr, nullptr, nullptr, nullptr, nullptr};
  Firmware->Version = Version;
  Firmware->Count = 2;
  Firmware->DescriptorSize = Sizes[Version] + 8;
  // Zeroing the buffer also defines the 8 extra bytes behind each record. Version 3 has a distance
  // of 120 and 240 bytes in all.
  Firmware->Records.assign(Firmware->Count * Firmware->DescriptorSize, 0);
  for (UINTN Index = 0; Index < Firmware->Count; Index++) {
    EFI_FIRMWARE_IMAGE_DESCRIPTOR Record = {};
    Record.ImageIndex = UINT8(Index + 1);
    Record.ImageTypeId = Index == 0 ? kSystemFirmwareType : kControllerFirmwareType;
    Record.ImageId = 0x5359534649524D00ull + Index;  // "SYSFIRM" and a number
    // The record stores pointers into DEVICES, not text, so a copy that a caller receives is good
    // until the next PlatformInstallDevices.
    Record.ImageIdName = Index == 0 ? D.SystemName : D.ControllerName;
    Record.Version = Index == 0 ? 0x00020001 : 0x00000105;
    Record.VersionName = D.VersionName;
    Record.Size = Index == 0 ? 0x800000 : 0x20000;
    Record.AttributesSupported = IMAGE_ATTRIBUTE_IMAGE_UPDATABLE | IMAGE_ATTRIBUTE_RESET_REQUIRED |
                                 IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED | IMAGE_ATTRIBUTE_IN_USE;
    Record.AttributesSetting = Record.AttributesSupported;
    Record.LowestSupportedImageVersion = 0x00020000;
    Record.LastAttemptVersion = 0x00020001;
    // Steps by the record distance but copies just the bytes this version has, leaving out later
    // fields. In version 2 the second record starts at 96 + 8 = 104.
    std::memcpy(Firmware->Records.data() + Index * Firmware->DescriptorSize, &Record, Sizes[Version]);
  }
}

// ---- Debug agent, adapter, firmware volume --------------------------------------------------

EFI_STATUS EFIAPI SupportedTypes(EFI_ADAPTER_INFORMATION_PROTOCOL *, EFI_GUID **Types, UINTN *Count) {
  const EFI_GUID List[] = {gEfiAdapterInfoMediaStateGuid, gEfiAdapterInfoNetworkBootGuid,
                           gEfiAdapterInfoSanMacAddressGuid, gEfiAdapterInfoUndiIpv6SupportGuid};
  if (Types == nullptr || Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = ARRAY_SIZE(List);
  // The list is a local array, so the caller gets a pool copy to free.
  return PoolCopy(List, sizeof(List), reinterpret_cast<VOID **>(Types));
}

EFI_STATUS EFIAPI GetInformation(EFI_ADAPTER_INFORMATION_PROTOCOL *, const EFI_GUID *Type, VOID **Block,
                                 UINTN *Size) {
  if (Type == nullptr || Block == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_ADAPTER_INFO_MEDIA_STATE Media = {EFI_SUCCESS};
  const EFI_ADAPTER_INFO_NETWORK_BOOT Boot = {TRUE, TRUE, FALSE, FALSE, TRUE, TRUE, FALSE, FALSE};
  const EFI_ADAPTER_INFO_SAN_MAC_ADDRESS San = {{{0x02, 0x00, 0x5E, 0x10, 0x00, 0x02}}};
  const EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT Undi = {TRUE};
  // The rows point at the locals above; that holds because PoolCopy copies the chosen block before
  // the function returns.
  const struct {
    const EFI_GUID *Type;
    const void *Block;
    UINTN Size;
  } Blocks[] = {{&gEfiAdapterInfoMediaStateGuid, &Media, sizeof(Media)},
                {&gEfiAdapterInfoNetworkBootGuid, &Boot, sizeof(Boot)},
                {&gEfiAdapterInfoSanMacAddressGuid, &San, sizeof(San)},
                {&gEfiAdapterInfoUndiIpv6SupportGuid, &Undi, sizeof(Undi)}};
  for (const auto &Row : Blocks) {
    if (PlatformSameGuid(Row.Type, Type)) {
      *Size = Row.Size;
      return PoolCopy(Row.Block, Row.Size, Block);
    }
  }
  // A type that SupportedTypes does not list. The two lists are kept by hand and have to match.
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *Name, EFI_SECTION_TYPE Type,
                              UINTN Instance, VOID **Buffer, UINTN *Size, UINT32 *Authentication) {
  static const CHAR16 UiName[] = u"PlatformDxe";
  if (Name == nullptr || Buffer == nullptr || Size == nullptr || Authentication == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The volume holds one file with one section: the user interface name of the driver that the
  // loaded image names.
  if (!PlatformSameGuid(Name, &kDriverFileGuid)) {
    return EFI_NOT_FOUND;
  }
  if (Type != EFI_SECTION_USER_INTERFACE || Instance != 0) {
    return EFI_NOT_FOUND;
  }
  *Authentication = 0;
  // *Buffer is an input too: a caller sets it to NULL to ask for allocation.
  if (*Buffer != nullptr) {
    return EFI_UNSUPPORTED;  // only the form that allocates is offered
  }
  *Size = sizeof(UiName);
  return PoolCopy(UiName, sizeof(UiName), Buffer);
}

// Installs the device path and, unless Protocol is null, one interface on the same handle. When
// *Handle is NULL the first install creates the handle and the second one adds to it.
EFI_STATUS InstallOn(EFI_HANDLE *Handle, std::vector<UINT8> Path, const EFI_GUID *Protocol, VOID *Interface) {
  DEVICES &D = Devices();
  // Stored before installing, because the handle database is given the address of the bytes and
  // not a copy.
  D.Paths.push_back(std::move(Path));
  EFI_STATUS Status = CoreInstallProtocolInterface(Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                                   D.Paths.back().data());
  if (EFI_ERROR(Status) || Protocol == nullptr) {
    return Status;
  }
  return CoreInstallProtocolInterface(Handle, Protocol, EFI_NATIVE_INTERFACE, Interface);
}

// Adds an interface to an existing handle. Handle is passed by value, so with NULL a new handle
// would be created and its value lost to the caller.
EFI_STATUS Also(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface) {
  return CoreInstallProtocolInterface(&Handle, Protocol, EFI_NATIVE_INTERFACE, Interface);
}

}  // namespace

std::vector<UINT8> PlatformReadFile(const std::string &Path) {
  std::ifstream File(Path, std::ios::binary);
  // The stream buffer iterator reads raw bytes and skips no white space. A file that cannot be
  // opened gives an empty vector.
  return std::vector<UINT8>(std::istreambuf_iterator<char>(File), {});
}

// Collects the bytes of a hex dump in the order of its lines; the offsets at the line starts are
// not used to place them.
std::vector<UINT8> PlatformReadLspci(const std::string &Path) {
  const std::vector<UINT8> Text = PlatformReadFile(Path);
  std::istringstream Lines(std::string(Text.begin(), Text.end()));
  std::vector<UINT8> Bytes;
  for (std::string Line; std::getline(Lines, Line);) {
    // A line such as "00: f4 1a" passes. A title such as "00:01.0 ..." has a colon at index 2 but
    // no space after it. A three-digit offset such as "100: " is skipped too, as its colon is at
    // index 3.
    if (Line.size() < 4 || Line[2] != ':' || Line[3] != ' ') {
      continue;  // the device's title line
    }
    // Starts after the colon, so the offset is not taken for data.
    std::istringstream Values(Line.substr(3));
    // Stops at the first token that is not a hex number.
    for (unsigned Value; Values >> std::hex >> Value;) {
      Bytes.push_back(UINT8(Value));
    }
  }
  return Bytes;
}

// Builds the devices from the root bridge down. After the first failure the records are still
// filled, but the installs that follow are skipped and that error is returned; interfaces already
// installed are not removed.
EFI_STATUS PlatformInstallDevices() {
  DEVICES &D = Devices();
  // Clears everything, so protocol members not set below are null. It also frees the earlier paths
  // and buffers, so no handle that still points to them may be in use.
  D = DEVICES();
  // The root bridge, below a host bridge.
  EFI_HANDLE HostBridge = nullptr;
  // The host bridge has a device path and no other protocol; its handle serves as the root
  // bridge's parent.
  EFI_STATUS Status = InstallOn(&HostBridge, PATH().Vendor(kHostBridgeGuid).Take(), nullptr, nullptr);
  AddWindow(&D.Resources, ACPI_ADDRESS_SPACE_TYPE_BUS, 0, 0, 0x80, 0xFF);
  AddWindow(&D.Resources, ACPI_ADDRESS_SPACE_TYPE_IO, 0, 0, 0x8000, 0xFFFF);
  // The granularity is the address width, 32 bits here and 64 in the next window. This one is 512
  // MiB long, the next 512 GiB.
  AddWindow(&D.Resources, ACPI_ADDRESS_SPACE_TYPE_MEM, 0, 32, 0x40000000, 0x5FFFFFFF);
  AddWindow(&D.Resources, ACPI_ADDRESS_SPACE_TYPE_MEM, 0x06, 64, 0x8000000000ull, 0xFFFFFFFFFFull);  // prefetchable
  // The end tag tells a reader where the list stops, as RootBridgeConfiguration returns no length.
  D.Resources.insert(D.Resources.end(), {ACPI_END_TAG_DESCRIPTOR, 0});
  D.RootBridge.ParentHandle = HostBridge;
  D.RootBridge.GetAttributes = RootBridgeAttributes;
  D.RootBridge.Configuration = RootBridgeConfiguration;
  EFI_HANDLE Root = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = InstallOn(&Root, PATH().RootBridge().Take(), &gEfiPciRootBridgeIoProtocolGuid, &D.RootBridge);
  }

  // The display controller.
  D.Edid = PlatformReadFile(PLATFORM_DEVICE_FIXTURES "/Display1080p.edid");
  // Points into D.Edid, which must not be resized after this. A missing file gives size 0.
  D.EdidDiscovered = {UINT32(D.Edid.size()), D.Edid.data()};
  D.EdidActive = D.EdidDiscovered;
  // Mode 2 is 1920 by 1080; the mode number and frame buffer size in the next record have to agree
  // with it.
  D.GopInfo = GopModeInfo(2);
  // The frame buffer address is the start of the prefetchable window above.
  D.GopMode = {ARRAY_SIZE(kGopModes), 2, &D.GopInfo, sizeof(D.GopInfo), 0x8000000000ull, 1920 * 1080 * 4};
  D.Gop = {GopQueryMode, GopSetMode, nullptr, &D.GopMode};
  EFI_HANDLE Display = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = InstallOn(&Display, PATH().RootBridge().Pci(0, 0).Take(), &gEfiGraphicsOutputProtocolGuid, &D.Gop);
  }
  if (!EFI_ERROR(Status)) {
    Status = Also(Display, &gEfiEdidDiscoveredProtocolGuid, &D.EdidDiscovered);
  }
  if (!EFI_ERROR(Status)) {
    Status = Also(Display, &gEfiEdidActiveProtocolGuid, &D.EdidActive);
  }

  // The block controller, as captured.
  D.Configuration = PlatformReadLspci(PLATFORM_DEVICE_FIXTURES "/VirtioBlock.lspci");
  // Fills a short or missing capture with zeros and cuts a longer one, so the bounds in PciRead
  // rest on 256 bytes.
  D.Configuration.resize(kConfigurationSpace, 0);
  D.PciIo.Pci.Read = PciRead;
  D.PciIo.GetLocation = PciLocation;
  EFI_HANDLE Block = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = InstallOn(&Block, PATH().RootBridge().Pci(1, 0).Take(), &gEfiPciIoProtocolGuid, &D.PciIo);
  }

  // Firmware images of the three descriptor versions.
  std::memcpy(D.SystemName, u"System Firmware", sizeof(u"System Firmware"));
  std::memcpy(D.ControllerName, u"Storage Controller", sizeof(u"Storage Controller"));
  std::memcpy(D.VersionName, u"2.1", sizeof(u"2.1"));
  // One handle for each descriptor version, so a reader meets record distances of 96, 104 and 120
  // bytes.
  for (UINT32 Version = 1; Version <= 3 && !EFI_ERROR(Status); Version++) {
    FillFirmware(&D.Firmware[Version - 1], Version);
    EFI_HANDLE Handle = nullptr;
    Status = InstallOn(&Handle, PATH().Vendor(kFirmwareGuids[Version - 1]).Take(), &gEfiFirmwareManagementProtocolGuid,
                       &D.Firmware[Version - 1].Protocol);
  }

  // Only the instruction set is filled in; the operations stay null.
  D.Debug.Isa = IsaAArch64;
  D.Adapter = {GetInformation, nullptr, SupportedTypes};
  EFI_HANDLE Debug = nullptr;
  EFI_HANDLE Adapter = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = InstallOn(&Debug, PATH().Vendor(kDebugAgentGuid).Take(), &gEfiDebugSupportProtocolGuid, &D.Debug);
  }
  if (!EFI_ERROR(Status)) {
    Status = InstallOn(&Adapter, PATH().Vendor(kAdapterGuid).Take(), &gEfiAdapterInformationProtocolGuid, &D.Adapter);
  }

  // A driver image from a firmware volume.
  D.Volume.ReadSection = ReadSection;
  EFI_HANDLE Volume = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = InstallOn(&Volume, PATH().Piwg(MEDIA_PIWG_FW_VOL_DP, kVolumeGuid).Take(),
                       &gEfiFirmwareVolume2ProtocolGuid, &D.Volume);
  }
  // The file node alone: a loaded image's FilePath is relative to its DeviceHandle, here the
  // volume. The full path, volume and file, is built further down for the loaded image device path
  // protocol.
  D.Paths.push_back(PATH().Piwg(MEDIA_PIWG_FW_FILE_DP, kDriverFileGuid).Take());
  D.ImageBytes = PlatformReadFile(PLATFORM_AARCH64_IMAGE);
  D.Image.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  D.Image.ParentHandle = PlatformFirmwareImageHandle();
  D.Image.SystemTable = PlatformSystemTable();
  D.Image.DeviceHandle = Volume;
  // Has to run before the next push_back, after which back() is the full path.
  D.Image.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(D.Paths.back().data());
  // An image file that could not be read leaves a null base and size 0.
  D.Image.ImageBase = D.ImageBytes.empty() ? nullptr : D.ImageBytes.data();
  D.Image.ImageSize = D.ImageBytes.size();
  D.Image.ImageCodeType = EfiBootServicesCode;
  D.Image.ImageDataType = EfiBootServicesData;
  D.SupportedVersion = {sizeof(D.SupportedVersion), 0x0002000A};
  D.Paths.push_back(PATH().Piwg(MEDIA_PIWG_FW_VOL_DP, kVolumeGuid).Piwg(MEDIA_PIWG_FW_FILE_DP, kDriverFileGuid).Take());
  EFI_HANDLE Image = nullptr;
  if (!EFI_ERROR(Status)) {
    // Installed directly and not through InstallOn, as this handle gets a loaded image device path
    // in place of a device path of its own.
    Status = CoreInstallProtocolInterface(&Image, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &D.Image);
  }
  if (!EFI_ERROR(Status)) {
    // back() is still the full path because nothing was added to Paths since.
    Status = Also(Image, &gEfiLoadedImageDevicePathProtocolGuid, D.Paths.back().data());
  }
  if (!EFI_ERROR(Status)) {
    Status = Also(Image, &gEfiDriverSupportedEfiVersionProtocolGuid, &D.SupportedVersion);
  }
  // After a failure Image can be NULL, and GetDriver then finds no driver.
  D.ImageHandle = Image;
  D.Override.GetDriver = GetDriver;
  if (!EFI_ERROR(Status)) {
    Status = Also(Block, &gEfiBusSpecificDriverOverrideProtocolGuid, &D.Override);
  }

  // The controller's disk (64 MiB) and its first partition, an EFI system partition of GPT.
  constexpr EFI_LBA kDiskBlocks = 0x20000;
  // In blocks of 512 bytes: the partition starts at 1 MiB and is 32 MiB long. Its last disk block
  // is 0x107FF, within the disk's 0x1FFFF.
  constexpr UINT64 kPartitionStart = 0x800;
  constexpr UINT64 kPartitionBlocks = 0x10000;
  D.ZeroSizeReads = 0;
  FillBlockIo(&D.DiskIo, &D.DiskMedia, kDiskBlocks - 1, FALSE);
  // The partition's blocks are numbered from 0, whatever its start on the disk.
  FillBlockIo(&D.PartitionIo, &D.PartitionMedia, kPartitionBlocks - 1, TRUE);
  D.PartitionInfo = {EFI_PARTITION_INFO_PROTOCOL_REVISION, PARTITION_TYPE_GPT, 1, {}, {}};
  std::memcpy(D.PartitionInfo.Info, &kEfiSystemPartitionType, sizeof(EFI_GUID));  // the GPT entry's type GUID
  // The type GUID fills the first 16 bytes of the entry. The unique GUID is the same one the
  // partition's device path carries as its signature.
  std::memcpy(D.PartitionInfo.Info + 16, &kPartitionGuid, sizeof(EFI_GUID));       // and its unique GUID
  if (!EFI_ERROR(Status)) {
    // The disk shares the controller's handle, next to PciIo and the driver override.
    Status = Also(Block, &gEfiBlockIoProtocolGuid, &D.DiskIo);
  }
  EFI_HANDLE Partition = nullptr;
  if (!EFI_ERROR(Status)) {
    // The path repeats the controller's nodes and adds the partition node, which makes the
    // partition a child of the controller's disk.
    Status = InstallOn(&Partition,
                       PATH().RootBridge().Pci(1, 0).GptPartition(1, kPartitionStart, kPartitionBlocks, kPartitionGuid).Take(),
                       &gEfiBlockIoProtocolGuid, &D.PartitionIo);
  }
  if (!EFI_ERROR(Status)) {
    Status = Also(Partition, &gEfiPartitionInfoProtocolGuid, &D.PartitionInfo);
  }
  return Status;
}

// The count since the last PlatformInstallDevices, which sets it to zero.
UINT64 PlatformDeviceZeroSizeReads() { return Devices().ZeroSizeReads; }
