// The dumps of display, PCI, USB, firmware-management and adapter-information instances:
// a real EDID (checked with edid-decode), configuration bytes captured from a real PCI
// function (lspci -x), and firmware-management drivers that report more than they filled.
#include <gmock/gmock.h>

#include <Protocol/AdapterInformation.h>
#include <Protocol/BusSpecificDriverOverride.h>
#include <Protocol/Edid.h>
#include <Protocol/FirmwareManagement.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Protocol/UsbIo.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "HandleParsingFixture.h"
#include "Platform/Core/Handle.h"
#include "Platform/Devices/Devices.h"

namespace {

using testing::HasSubstr;

class DeviceDumpTest : public HandleParsingTest {
 protected:
  std::string Dump(EFI_HANDLE Handle, const EFI_GUID &Protocol, BOOLEAN Verbose = TRUE) {
    return Narrow(Take(DumpProtocolInfo(Handle, &Protocol, Verbose)));
  }
};

std::vector<UINT8> ReadFixture(const char *Name) { return PlatformReadFile(std::string(FIXTURES) + "/" + Name); }

// ---- Graphics output and EDID ---------------------------------------------------------------

struct DISPLAY {
  EFI_GRAPHICS_OUTPUT_PROTOCOL Gop;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info;
};

EFI_STATUS EFIAPI GopQueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *, UINT32 Mode, UINTN *Size,
                               EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  const UINT32 Sizes[][2] = {{1024, 768}, {1920, 1080}, {0, 0}, {1280, 1024}};
  if (Mode >= 4 || Mode == 2) {
    return EFI_UNSUPPORTED;
  }
  *Size = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  gBS->AllocatePool(EfiBootServicesData, *Size, reinterpret_cast<VOID **>(Info));
  **Info = {0, Sizes[Mode][0], Sizes[Mode][1], PixelBlueGreenRedReserved8BitPerColor, {}, Sizes[Mode][0]};
  return EFI_SUCCESS;
}

TEST_F(DeviceDumpTest, GraphicsOutputModeAndResolutions) {
  DISPLAY Display = {};
  Display.Gop.QueryMode = GopQueryMode;
  Display.Gop.Mode = &Display.Mode;
  Display.Mode = {4, 1, &Display.Info, sizeof(Display.Info), 0x80000000, 1920 * 1080 * 4};
  Display.Info = {0, 1920, 1080, PixelBitMask, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 1920};
  EFI_HANDLE Handle = Install(gEfiGraphicsOutputProtocolGuid, &Display.Gop);
  EXPECT_EQ(Dump(Handle, gEfiGraphicsOutputProtocolGuid, FALSE), "GraphicsOutput");
  EXPECT_EQ(Dump(Handle, gEfiGraphicsOutputProtocolGuid),
            "  Max Mode..............: %H0x00000004%N\r\n"
            "  Current Mode..........: %H0x00000001%N\r\n"
            "  Frame Buffer Base.....: %H0x0000000080000000%N\r\n"
            "  Frame Buffer Size.....: %H0x00000000007E9000%N\r\n"
            "  Mode Info Size........: %H0x0000000000000024%N\r\n"
            "  Information\r\n"
            "    Version.............: %H0x00000000%N\r\n"
            "    HorizontalResolution: %H1920%N\r\n"
            "    VerticalResolution..: %H1080%N\r\n"
            "    Pixel Format........: %HPixelBitMask%N\r\n"
            "    Pixels / Scan Line..: %H1920%N\r\n"
            "    Pixel Info\r\n"
            "      RedMask...........: %H0x00FF0000%N\r\n"
            "      GreenMask.........: %H0x0000FF00%N\r\n"
            "      BlueMask..........: %H0x000000FF%N\r\n"
            "  Supported Resolution List"
            "\r\n    Resolution[%H0%N]:\r\n      Horizontal........: %H1024%N\r\n      Vertical..........: %H768%N"
            "\r\n    Resolution[%H1%N]:\r\n      Horizontal........: %H1920%N\r\n      Vertical..........: %H1080%N"
            "\r\n    Resolution[%H3%N]:\r\n      Horizontal........: %H1280%N\r\n      Vertical..........: %H1024%N");
  Display.Info.PixelFormat = 9;  // no name, no masks
  EXPECT_THAT(Dump(Handle, gEfiGraphicsOutputProtocolGuid),
              HasSubstr("Pixel Format........: %H<null string>%N\r\n    Pixels / Scan Line..: %H1920%N\r\n"
                        "    Pixel Info\r\n      RedMask...........: %H0x00000000%N"));
}

TEST_F(DeviceDumpTest, EdidSizeAndBytes) {
  std::vector<UINT8> Edid = ReadFixture("Display1080p.edid");
  ASSERT_EQ(Edid.size(), 128u);
  EFI_EDID_DISCOVERED_PROTOCOL Discovered = {UINT32(Edid.size()), Edid.data()};
  EFI_EDID_ACTIVE_PROTOCOL Active = {0, nullptr};
  EFI_HANDLE Handle = Install(gEfiEdidDiscoveredProtocolGuid, &Discovered);
  ASSERT_EQ(Bs->InstallProtocolInterface(&Handle, &gEfiEdidActiveProtocolGuid, EFI_NATIVE_INTERFACE, &Active),
            EFI_SUCCESS);
  EXPECT_EQ(Dump(Handle, gEfiEdidDiscoveredProtocolGuid, FALSE), "EDIDDiscovered");
  EXPECT_EQ(Dump(Handle, gEfiEdidActiveProtocolGuid, FALSE), "EDIDActive");
  const std::string Full = Dump(Handle, gEfiEdidDiscoveredProtocolGuid);
  EXPECT_THAT(Full, testing::StartsWith("  EDID Discovered Size : %H0x00000080%N\r\n  EDID Discovered Data :\r\n"
                                        "    00000000: 00 FF FF FF FF FF FF 00-"));
  EXPECT_THAT(Full, HasSubstr("    00000070: "));
  EXPECT_THAT(Full, testing::Not(HasSubstr("    00000080: ")));
  EXPECT_EQ(Dump(Handle, gEfiEdidActiveProtocolGuid), "  EDID Active Size : %H0x00000000%N\r\n");
}

// ---- PCI ------------------------------------------------------------------------------------

struct PCI_FUNCTION {
  EFI_PCI_IO_PROTOCOL Pci;
  std::vector<UINT8> Config;
};
PCI_FUNCTION *mFunction;

EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                          VOID *Buffer) {
  if (Width != EfiPciIoWidthUint8 || Offset + Count > mFunction->Config.size()) {
    return EFI_UNSUPPORTED;
  }
  std::memcpy(Buffer, mFunction->Config.data() + Offset, Count);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI PciLocation(EFI_PCI_IO_PROTOCOL *, UINTN *Segment, UINTN *Bus, UINTN *Device, UINTN *Function) {
  *Segment = 0;
  *Bus = 0;
  *Device = 2;
  *Function = 0;
  return EFI_SUCCESS;
}

TEST_F(DeviceDumpTest, PciFunctionFromCapturedConfigurationSpace) {
  PCI_FUNCTION Function = {};
  mFunction = &Function;
  Function.Config = PlatformReadLspci(std::string(FIXTURES) + "/VirtioBlock.lspci");
  ASSERT_EQ(Function.Config.size(), 64u);
  Function.Pci.Pci.Read = PciRead;
  Function.Pci.GetLocation = PciLocation;
  Function.Pci.RomImage = reinterpret_cast<VOID *>(0x1234567890ull);
  EFI_HANDLE Handle = Install(gEfiPciIoProtocolGuid, &Function.Pci);
  EXPECT_EQ(Dump(Handle, gEfiPciIoProtocolGuid, FALSE), "<null>");
  EXPECT_EQ(Dump(Handle, gEfiPciIoProtocolGuid),
            "  Segment #.....: 00\r\n  Bus #.........: 00\r\n  Device #......: 02\r\n  Function #....: 00\r\n"
            "  ROM Size......: 0\r\n  ROM Location..: 1234567890\r\n  Vendor ID.....: 1AF4\r\n"
            "  Device ID.....: 1042\r\n  Class Code....: 00 80 01\r\n  Configuration Header :"
            "\r\n       F41A4210060410000100800100000000"
            "\r\n       04000800400000000000000000000000"
            "\r\n       000000000000000000000000F41A4210"
            "\r\n       00000000400000000000000000000000");
}

struct ROOT_BRIDGE {
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL Bridge;
  UINT8 Resources[3 * sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) + 2];
};
ROOT_BRIDGE *mRootBridge;

EFI_STATUS EFIAPI BridgeAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, UINT64 *Supports, UINT64 *Attributes) {
  *Supports = 0x100000000ull | 0x3F;
  *Attributes = 0x1F;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI BridgeConfiguration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, VOID **Resources) {
  *Resources = mRootBridge->Resources;
  return EFI_SUCCESS;
}

TEST_F(DeviceDumpTest, RootBridgeResourcesFromQwordDescriptors) {
  ROOT_BRIDGE Root = {};
  mRootBridge = &Root;
  Root.Bridge.ParentHandle = reinterpret_cast<EFI_HANDLE>(0x7F00001000ull);
  Root.Bridge.SegmentNumber = 1;
  Root.Bridge.GetAttributes = BridgeAttributes;
  Root.Bridge.Configuration = BridgeConfiguration;
  const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Spaces[] = {
    {ACPI_ADDRESS_SPACE_DESCRIPTOR, 0x2B, ACPI_ADDRESS_SPACE_TYPE_MEM, 0, 0, 32, 0x10000000, 0x3EFEFFFF, 0, 0},
    {ACPI_ADDRESS_SPACE_DESCRIPTOR, 0x2B, ACPI_ADDRESS_SPACE_TYPE_IO, 0, 0, 0, 0x0000, 0xFFFF, 0, 0},
    {ACPI_ADDRESS_SPACE_DESCRIPTOR, 0x2B, ACPI_ADDRESS_SPACE_TYPE_BUS, 0, 0, 0, 0x00, 0xFF, 0, 0},
  };
  std::memcpy(Root.Resources, Spaces, sizeof(Spaces));
  Root.Resources[sizeof(Spaces)] = ACPI_END_TAG_DESCRIPTOR;
  EFI_HANDLE Handle = Install(gEfiPciRootBridgeIoProtocolGuid, &Root.Bridge);
  EXPECT_EQ(Dump(Handle, gEfiPciRootBridgeIoProtocolGuid, FALSE), "PciRootBridgeIo");
  EXPECT_EQ(Dump(Handle, gEfiPciRootBridgeIoProtocolGuid),
            "  ParentHandle..: %H7F00001000%N\r\n  Segment #.....: %H1%N\r\n  Attributes....: %H1F%N\r\n"
            "  Supports......: %H10000003F%N\r\n"
            "   Type  Flag  Base              Limit             Gran\r\n"
            "   ====  ====  ================  ================  ===="
            "\r\n   MEM : %H00    0000000010000000  000000003EFEFFFF  20%N"
            "\r\n   IO  : %H00    0000000000000000  000000000000FFFF  00%N"
            "\r\n   BUS : %H00    0000000000000000  00000000000000FF  00%N");
}

// ---- Firmware management -------------------------------------------------------------------

// What GetImageInfo reports; Filled bytes of Records are what it writes.
struct FMP_DEVICE {
  EFI_FIRMWARE_MANAGEMENT_PROTOCOL Fmp;
  UINT32 Version;
  UINT8 Count;
  UINTN DescriptorSize;
  std::vector<UINT8> Records;
};
FMP_DEVICE *mFmp;

EFI_STATUS EFIAPI GetImageInfo(EFI_FIRMWARE_MANAGEMENT_PROTOCOL *, UINTN *Size, EFI_FIRMWARE_IMAGE_DESCRIPTOR *Info,
                               UINT32 *Version, UINT8 *Count, UINTN *DescriptorSize, UINT32 *PackageVersion,
                               CHAR16 **PackageName) {
  if (*Size < mFmp->Records.size()) {
    *Size = mFmp->Records.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Info, mFmp->Records.data(), mFmp->Records.size());
  *Size = mFmp->Records.size();
  *Version = mFmp->Version;
  *Count = mFmp->Count;
  *DescriptorSize = mFmp->DescriptorSize;
  *PackageVersion = 0x00010002;
  static const CHAR16 Name[] = u"Board firmware 1.2";
  gBS->AllocatePool(EfiBootServicesData, sizeof(Name), reinterpret_cast<VOID **>(PackageName));
  std::memcpy(*PackageName, Name, sizeof(Name));
  return EFI_SUCCESS;
}

CHAR16 mSystemName[] = u"System Firmware";
CHAR16 mVersionName[] = u"2.10.1";

// Records of Stride bytes; the second repeats the first's ImageId when Repeat.
std::vector<UINT8> Descriptors(UINTN Stride, UINTN Count, bool Repeat) {
  std::vector<UINT8> Records(Stride * Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_FIRMWARE_IMAGE_DESCRIPTOR Record = {};
    Record.ImageIndex = UINT8(Index + 1);
    Record.ImageTypeId = {0x7B6A1E0C, 0x3A24, 0x4F7D, {0x9C, 0x3B, 0x51, 0x0A, 0x6F, 0x2E, 0x8D, UINT8(Index)}};
    Record.ImageId = Repeat ? 0x1000 : 0x1000 + Index;
    Record.ImageIdName = mSystemName;
    Record.Version = 0x0002000A;
    Record.VersionName = mVersionName;
    Record.Size = 0x400000;
    Record.AttributesSupported = 0x1F;
    Record.AttributesSetting = IMAGE_ATTRIBUTE_IMAGE_UPDATABLE | IMAGE_ATTRIBUTE_IN_USE;
    Record.LowestSupportedImageVersion = 0x00020000;
    Record.LastAttemptVersion = 0x00020009;
    Record.HardwareInstance = 0;
    std::memcpy(Records.data() + Index * Stride, &Record, std::min<UINTN>(Stride, sizeof(Record)));
  }
  return Records;
}

TEST_F(DeviceDumpTest, FirmwareManagementStepsByDescriptorSizeAndRefusesWhatWasNotFilled) {
  FMP_DEVICE Device = {};
  mFmp = &Device;
  Device.Fmp.GetImageInfo = GetImageInfo;
  EFI_HANDLE Handle = Install(gEfiFirmwareManagementProtocolGuid, &Device.Fmp);
  EXPECT_EQ(Dump(Handle, gEfiFirmwareManagementProtocolGuid, FALSE), "FirmwareManagement");

  // Version 3 records 128 bytes apart (a driver with fields of a later revision).
  Device = {Device.Fmp, 3, 2, 128, Descriptors(128, 2, true)};
  const std::string Full = Dump(Handle, gEfiFirmwareManagementProtocolGuid);
  EXPECT_THAT(Full, testing::StartsWith("  ImageInfoSize: %H0x0000000000000100%N\r\n  DescriptorVersion: %H3%N\r\n"
                                        "  DescriptorCount : %H2%N\r\n  DescriptorSize : %H0x80%N\r\n"
                                        "  PackageVersion : %H0x00010002%N\r\n"
                                        "  PackageVersionName : %HBoard firmware 1.2%N\r\n  ImageInfo[%H0%N]:\r\n"));
  EXPECT_THAT(Full, HasSubstr("  ImageInfo[%H1%N]:\r\n  =============\r\n    ImageIndex                  : %H2%N\r\n"
                              "    ImageTypeId                 : %H7B6A1E0C-3A24-4F7D-9C3B-510A6F2E8D01%N\r\n"
                              "    ImageId                     : %H0000000000001000%N\r\n"
                              "    ImageIdName                 : %HSystem Firmware%N\r\n"
                              "    Version                     : %H0x0002000A%N\r\n"
                              "    VersionName                 : %H2.10.1%N\r\n"
                              "    Size                        : %H0x0000000000400000%N\r\n"
                              "    AttributesSupported         : %H0x000000000000001F%N\r\n"
                              "    AttributesSetting           : %H( IMAGE_ATTRIBUTE_IMAGE_UPDATABLE "
                              "IMAGE_ATTRIBUTE_IN_USE )%N\r\n"
                              "    Compatibilities             : %H0x0000000000000000%N\r\n"
                              "    LowestSupportedImageVersion : %H0x00020000%N\r\n"
                              "    LastAttemptVersion          : %H0x00020009%N\r\n"
                              "    LastAttemptStatus           : %H0x00000000%N\r\n"
                              "    HardwareInstance            : %H0x00000000%N\r\n"));
  EXPECT_THAT(Full, testing::EndsWith("  The ImageId value for each Firmware Image is not unique.\r\n"));

  // Version 1 records stop at Compatibilities; unique ids add no warning.
  Device = {Device.Fmp, 1, 2, 88, Descriptors(88, 2, false)};
  const std::string First = Dump(Handle, gEfiFirmwareManagementProtocolGuid);
  EXPECT_THAT(First, testing::EndsWith("    Compatibilities             : %H0x0000000000000000%N\r\n"));
  EXPECT_THAT(First, testing::Not(HasSubstr("LowestSupportedImageVersion")));
  EXPECT_THAT(First, HasSubstr("    ImageId                     : %H0000000000001001%N\r\n"));

  const struct {
    const char *What;
    UINT32 Version;
    UINT8 Count;
    UINTN DescriptorSize;
    UINTN Filled;
  } Refused[] = {
    {"a version above 3", 4, 1, 112, 112},
    {"more descriptors than were filled", 3, 200, 112, 224},
    {"a descriptor size below its version's", 3, 2, 96, 224},
    {"a zero descriptor size", 2, 1, 0, 96},
  };
  for (const auto &Case : Refused) {
    Device = {Device.Fmp, Case.Version, Case.Count, Case.DescriptorSize, Descriptors(Case.Filled, 1, false)};
    EXPECT_EQ(Dump(Handle, gEfiFirmwareManagementProtocolGuid), "<null>") << Case.What;
  }
}

// ---- Adapter information, USB, bus-specific overrides ---------------------------------------

constexpr EFI_GUID kVendorInfo = {0x3C0D6A52, 0x11E8, 0x4A7F, {0x8B, 0x21, 0x6E, 0x0F, 0x4D, 0x92, 0xA1, 0x35}};

EFI_STATUS EFIAPI SupportedTypes(EFI_ADAPTER_INFORMATION_PROTOCOL *, EFI_GUID **Types, UINTN *Count) {
  const EFI_GUID List[] = {gEfiAdapterInfoMediaStateGuid, gEfiAdapterInfoNetworkBootGuid,
                           gEfiAdapterInfoSanMacAddressGuid, gEfiAdapterInfoUndiIpv6SupportGuid, kVendorInfo};
  gBS->AllocatePool(EfiBootServicesData, sizeof(List), reinterpret_cast<VOID **>(Types));
  std::memcpy(*Types, List, sizeof(List));
  *Count = ARRAY_SIZE(List);
  return EFI_SUCCESS;
}

UINTN mVendorBlockReads;
EFI_STATUS EFIAPI GetInformation(EFI_ADAPTER_INFORMATION_PROTOCOL *, const EFI_GUID *Type, VOID **Block,
                                 UINTN *Size) {
  std::vector<UINT8> Bytes;
  if (std::memcmp(Type, &gEfiAdapterInfoMediaStateGuid, sizeof(EFI_GUID)) == 0) {
    EFI_ADAPTER_INFO_MEDIA_STATE State = {EFI_NO_MEDIA};
    Bytes.assign(reinterpret_cast<UINT8 *>(&State), reinterpret_cast<UINT8 *>(&State) + sizeof(State));
  } else if (std::memcmp(Type, &gEfiAdapterInfoNetworkBootGuid, sizeof(EFI_GUID)) == 0) {
    Bytes = {1, 1, 0, 0, 1, 1, 0, 0};
  } else if (std::memcmp(Type, &gEfiAdapterInfoSanMacAddressGuid, sizeof(EFI_GUID)) == 0) {
    Bytes = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};  // shorter than the record: refused
  } else if (std::memcmp(Type, &gEfiAdapterInfoUndiIpv6SupportGuid, sizeof(EFI_GUID)) == 0) {
    return EFI_DEVICE_ERROR;
  } else {
    mVendorBlockReads++;
    Bytes = {1};
  }
  *Size = Bytes.size();
  gBS->AllocatePool(EfiBootServicesData, Bytes.size(), Block);
  std::memcpy(*Block, Bytes.data(), Bytes.size());
  return EFI_SUCCESS;
}

TEST_F(DeviceDumpTest, AdapterInformationBlocksByType) {
  EFI_ADAPTER_INFORMATION_PROTOCOL Adapter = {GetInformation, nullptr, SupportedTypes};
  EFI_HANDLE Handle = Install(gEfiAdapterInformationProtocolGuid, &Adapter);
  mVendorBlockReads = 0;
  EXPECT_EQ(Dump(Handle, gEfiAdapterInformationProtocolGuid),
            "  Supported Information Types: \r\n"
            "    Guid[%H1%N] : D7C74207-A831-4A26-B1F5-D193065CE8B6 - %BgEfiAdapterInfoMediaStateGuid%N\r\n"
            "    MediaState: %H0x0000000C - No Media%N\r\n"
            "    Guid[%H2%N] : 1FBD2960-4130-41E5-94AC-D2CF037FB37C - %BgEfiAdapterInfoNetworkBootGuid%N\r\n"
            "    iSsciIpv4BootCapablity : %H1%N\r\n    iScsiIpv6BootCapablity : %H1%N\r\n"
            "    FCoeBootCapablity      : %H0%N\r\n    OffloadCapability      : %H0%N\r\n"
            "    iScsiMpioCapability    : %H1%N\r\n    iScsiIpv4Boot          : %H1%N\r\n"
            "    iScsiIpv6Boot          : %H0%N\r\n    FCoeBoot               : %H0%N\r\n"
            "    Guid[%H3%N] : 114DA5EF-2CF1-4E12-9BBB-C470B55205D9 - %BgEfiAdapterInfoSanMacAddressGuid%N\r\n"
            "      Unable to get information - %HBad Buffer Size%N\r\n"
            "    Guid[%H4%N] : 4BD56BE3-4975-4D8A-A0AD-C491204B5D4D - %BgEfiAdapterInfoUndiIpv6SupportGuid%N\r\n"
            "      Unable to get information - %HDevice Error%N\r\n"
            "    Guid[%H5%N] : 3C0D6A52-11E8-4A7F-8B21-6E0F4D92A135 - %BUnknownInfoType%N\r\n");
  EXPECT_EQ(mVendorBlockReads, 0u) << "an unnamed type's block is not read";

  ASSERT_EQ(RegisterProtocolGuidName(&kVendorInfo, u"VendorLinkInfo"), EFI_SUCCESS);
  EXPECT_THAT(Dump(Handle, gEfiAdapterInformationProtocolGuid),
              testing::EndsWith(" - %BVendorLinkInfo%N\r\n    The 'InformationType' - "
                                "%H3C0D6A52-11E8-4A7F-8B21-6E0F4D92A135%N can't be recongnized\r\n"));
  EXPECT_EQ(mVendorBlockReads, 1u);
}

EFI_STATUS EFIAPI InterfaceDescriptor(EFI_USB_IO_PROTOCOL *, EFI_USB_INTERFACE_DESCRIPTOR *Descriptor) {
  *Descriptor = {9, 4, 1, 0, 2, 0x08, 0x06, 0x50, 0};  // a bulk-only mass-storage interface
  return EFI_SUCCESS;
}

TEST_F(DeviceDumpTest, UsbInterfaceNumbers) {
  EFI_USB_IO_PROTOCOL Usb = {};
  Usb.UsbGetInterfaceDescriptor = InterfaceDescriptor;
  EFI_HANDLE Handle = Install(gEfiUsbIoProtocolGuid, &Usb);
  EXPECT_EQ(Dump(Handle, gEfiUsbIoProtocolGuid, FALSE), "<null>");
  EXPECT_EQ(Dump(Handle, gEfiUsbIoProtocolGuid),
            "  Interface Number #.....: 01\r\n  Interface Class #......: 08\r\n"
            "  Interface Subclass #...: 06\r\n  Interface Protocol #...: 50");
}

std::vector<EFI_HANDLE> mOverrides;
EFI_STATUS EFIAPI GetDriver(EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL *, EFI_HANDLE *Driver) {
  auto It = *Driver == nullptr ? mOverrides.begin() : std::find(mOverrides.begin(), mOverrides.end(), *Driver) + 1;
  if (It >= mOverrides.end()) {
    return EFI_NOT_FOUND;
  }
  *Driver = *It;
  return EFI_SUCCESS;
}

TEST_F(DeviceDumpTest, BusSpecificOverridesByHandleNumberAndFile) {
  std::vector<UINT8> Paths[2] = {FilePathBytes(u"A.efi"), FilePathBytes(u"B.efi")};
  EFI_LOADED_IMAGE_PROTOCOL Images[2] = {};
  mOverrides.clear();
  for (UINTN Index = 0; Index < 2; Index++) {
    Images[Index].FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Paths[Index].data());
    mOverrides.push_back(Install(gEfiLoadedImageProtocolGuid, &Images[Index]));
  }
  EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL Override = {GetDriver};
  EFI_HANDLE Handle = Install(gEfiBusSpecificDriverOverrideProtocolGuid, &Override);
  char Expected[96];
  std::snprintf(Expected, sizeof(Expected), "     Drv[%02X] File:%%HA.efi%%N     Drv[%02X] File:%%HB.efi%%N",
                unsigned(LookupHandleIndex(mOverrides[0])), unsigned(LookupHandleIndex(mOverrides[1])));
  EXPECT_EQ(Dump(Handle, gEfiBusSpecificDriverOverrideProtocolGuid), Expected);
  mOverrides.clear();
  EXPECT_EQ(Dump(Handle, gEfiBusSpecificDriverOverrideProtocolGuid), "<null>") << "no driver";
}

// ---- The platform's devices ------------------------------------------------------------------

// Every protocol with a dump on every device of the platform, both forms (under ASan), and
// what each shows of the device it describes.
TEST_F(DeviceDumpTest, EveryDumpOverThePlatformDevices) {
  ASSERT_EQ(PlatformInstallDevices(), EFI_SUCCESS);
  std::multimap<std::string, std::string> Texts;  // protocol name -> verbose dump
  for (EFI_HANDLE Handle : PlatformHandles()) {
    EFI_GUID **Protocols;
    UINTN Count;
    ASSERT_EQ(Bs->ProtocolsPerHandle(Handle, &Protocols, &Count), EFI_SUCCESS);
    for (UINTN Index = 0; Index < Count; Index++) {
      const GUID_NAME_RECORD *Record = FindGuidNameRecord(Protocols[Index]);
      if (Record == nullptr || Record->DumpRoutine == nullptr) {
        continue;
      }
      (void)Dump(Handle, *Protocols[Index], FALSE);
      Texts.emplace(Narrow(Take(GetProtocolNameForGuid(Protocols[Index], nullptr))),
                    Dump(Handle, *Protocols[Index]));
    }
    Bs->FreePool(Protocols);
  }
  auto Joined = [&](const char *Name) {
    std::string All;
    for (auto [It, End] = Texts.equal_range(Name); It != End; ++It) {
      All += It->second + "\n";
    }
    return All;
  };
  EXPECT_THAT(Joined("PCIRootBridgeIO"), HasSubstr("\r\n   BUS : %H00    0000000000000080  00000000000000FF  00%N"));
  EXPECT_THAT(Joined("PCIRootBridgeIO"), HasSubstr("\r\n   MEM : %H06    0000008000000000  000000FFFFFFFFFF  40%N"));
  EXPECT_THAT(Joined("GraphicsOutput"), HasSubstr("  Frame Buffer Base.....: %H0x0000008000000000%N\r\n"));
  EXPECT_THAT(Joined("EDIDDiscovered"), HasSubstr("  EDID Discovered Size : %H0x00000080%N\r\n"));
  EXPECT_THAT(Joined("EDIDActive"), HasSubstr("    00000000: 00 FF FF FF FF FF FF 00-"));
  EXPECT_THAT(Joined("PCIIO"), HasSubstr("  Bus #.........: 80\r\n  Device #......: 01\r\n"));
  EXPECT_THAT(Joined("PCIIO"), HasSubstr("  Vendor ID.....: 1AF4\r\n  Device ID.....: 1042\r\n"));
  for (const char *Version : {"%H1%N", "%H2%N", "%H3%N"}) {
    EXPECT_THAT(Joined("FirmwareManagement"), HasSubstr(std::string("  DescriptorVersion: ") + Version));
  }
  EXPECT_THAT(Joined("FirmwareManagement"), testing::Not(HasSubstr("not unique")));
  EXPECT_THAT(Joined("DebugSupport"), HasSubstr("  Isa = AArch64"));
  EXPECT_THAT(Joined("AdapterInfo"), HasSubstr("    SanMacAddress: %H02-00-5E-10-00-02%N \r\n"));
  EXPECT_THAT(Joined("LoadedImage"), HasSubstr("  Name..........: %HPlatformDxe%N\r\n"));
  EXPECT_THAT(Joined("LoadedImage"), HasSubstr("  PdbFileName...: %HCodeViewImage.pdb%N\r\n"));
  EXPECT_THAT(Joined("SupportedEfiSpecVersion"), HasSubstr("0x0002000A"));
  EXPECT_THAT(Joined("BusSpecificDriverOverride"), testing::MatchesRegex("     Drv\\[[0-9A-F]+\\] File:%HFvFile\\(.*\\)%N\n"));
  EXPECT_THAT(Joined("BlockIO"), HasSubstr("  Fixed MId:%H1%N bsize %H200%N, lblock 1FFFF (67,108,864), raw ro !cached"));
  EXPECT_THAT(Joined("BlockIO"), HasSubstr("  Fixed MId:%H1%N bsize %H200%N, lblock FFFF (33,554,432), partition ro"));
  EXPECT_EQ(PlatformDeviceZeroSizeReads(), 2u) << "each verbose block I/O dump reads nothing first";
  EXPECT_EQ(Joined("PartitionInfo"), "  Partition Type       : GPT\r\n  EFI System Partition : Yes\n");
}

}  // namespace
