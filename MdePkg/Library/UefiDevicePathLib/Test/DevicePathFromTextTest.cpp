// Text to device path: one fixture per keyword, read here and printed back through
// DevicePathToText; path syntax and instances; the argument conventions; random nodes of every
// kind through text and back; nodes too long for their 16-bit Length; malformed text; pool
// exhaustion.
#include "DevicePathTestSupport.h"

#include "Platform/Host/HostAssert.h"

#include <Library/PcdLib.h>

#include <random>

namespace {

// Checks the conversion of device path text into binary nodes, mostly by comparing whole byte
// strings. Small builders assemble the expected nodes, FromText and ToText wrap the two
// converters, and tables of cases pair text with bytes. Fixtures covers the keyword table in both
// directions, while NODE_MAKER draws random nodes restricted to values that survive printing and
// reading back. The remaining tests pin down separators, argument parsing, forms that lose data,
// the 16-bit Length limit, malformed text and failing allocations.
constexpr EFI_GUID kGuid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
// Must stay the text form of kGuid, because rows put this string in the text and kGuid in the
// expected bytes.
const std::string kGuidText = "12345678-9ABC-DEF0-0123-456789ABCDEF";

// Meant for ASCII. Where char is signed, a byte such as 0xE9 would widen to 0xFFE9, so
// ArgumentConventions widens its text through unsigned char instead.
std::u16string Wide(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

// Body is what follows the four-byte node header, here and in the builders below.
Bytes Hw(UINT8 SubType, const Bytes &Body) { return Node(HARDWARE_DEVICE_PATH, SubType, Body); }
Bytes Acpi(UINT8 SubType, const Bytes &Body) { return Node(ACPI_DEVICE_PATH, SubType, Body); }
Bytes Msg(UINT8 SubType, const Bytes &Body) { return Node(MESSAGING_DEVICE_PATH, SubType, Body); }
Bytes Media(UINT8 SubType, const Bytes &Body) { return Node(MEDIA_DEVICE_PATH, SubType, Body); }
Bytes Vendor(UINT8 Type, UINT8 SubType, const EFI_GUID &Guid, const Bytes &Data = {}) {
  return Node(Type, SubType, Cat({GuidBytes(Guid), Data}));
}
// The terminator is part of the node and is added here by hand. UsbWwid rows call Utf16 without
// one because that node stores its serial number unterminated.
Bytes FilePath(const std::u16string &Name) { return Media(MEDIA_FILEPATH_DP, Utf16(Name + u'\0')); }
// The node stores the function before the device, the reverse of the text: Pci(0x1F,0x2) has the
// body 02 1F.
Bytes Pci(UINT8 Device, UINT8 Function) { return Hw(HW_PCI_DP, {Function, Device}); }

// The bytes of the path that Text converts to (empty for NULL); the path is freed.
Bytes FromText(const std::u16string &Text) {
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = TextToDevicePath(Text.c_str());
  // Even an empty path holds a four-byte end node, so an empty result can only mean that the
  // conversion returned NULL, never that the text described no nodes.
  if (DevicePath == nullptr) {
    return {};
  }
  const UINTN Size = DevicePathSizeChecked(DevicePath);
  EXPECT_NE(Size, 0u) << "the path is not well formed";
  Bytes Out = PathBytes(DevicePath, Size);
  FreeBuffer(DevicePath);
  return Out;
}
Bytes FromText(const std::string &Text) { return FromText(Wide(Text)); }

std::string ToText(const Bytes &Data, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  CHAR16 *Text = DevicePathToText(AsPath(Data), DisplayOnly, AllowShortcuts);
  // The marker turns a failed print into an ordinary mismatch in the caller's comparison.
  return Text == nullptr ? "<NULL>" : TakeText(Text);
}

using DevicePathFromTextTest = DevicePathTest;

// ---- Every keyword ---------------------------------------------------------------------------

struct FIXTURE {
  // Each row drives up to three checks in EveryKeywordBothWays: Text reads into Node, Node prints
  // as Printed, and Printed reads back into Node unless the row is marked Lossy.
  std::string Text;     // read by TextToDevicePath
  Bytes Node;           // the one node it gives
  std::string Printed;  // the full text of that node ("": Text itself)
  bool Shortcuts;       // printed with AllowShortcuts
  bool Lossy;           // Printed reads back into other bytes
};

// For text that is already in the printer's own form, so it must come back character for character
// with shortcuts allowed.
FIXTURE Same(const std::string &Text, const Bytes &Node) { return {Text, Node, "", true, false}; }
// For text the reader accepts but the printer writes differently, such as decimal numbers,
// lower-case digits or a generic keyword that has a more specific one.
FIXTURE Prints(const std::string &Text, const Bytes &Node, const std::string &Printed, bool Lossy = false) {
  return {Text, Node, Printed, true, Lossy};
}

Bytes AcpiHid(UINT32 Hid, UINT32 Uid) { return Acpi(ACPI_DP, Cat({U32(Hid), U32(Uid)})); }
// Vendor 1 and product 2 are fixed, which is why the texts of the rows that use this begin with
// 0x1,0x2.
Bytes UsbClass(UINT8 Class, UINT8 SubClass, UINT8 Protocol) {
  return Msg(MSG_USB_CLASS_DP, Cat({U16(1), U16(2), {Class, SubClass, Protocol}}));
}
Bytes RamDisk(const EFI_GUID &Type) {
  // The U32 pairs are the low and high halves of 64-bit addresses: 0x1FFF and 1 make the end
  // address 0x100001FFF seen in the texts. The high half shows that the address is not cut to 32
  // bits.
  return Media(MEDIA_RAM_DISK_DP, Cat({U32(0x1000), U32(0), U32(0x1FFF), U32(1), GuidBytes(Type), U16(2)}));
}

// A keyword added to mNodeFromTextTable needs a row here, or EveryKeywordHasAFixture fails. Some
// keywords have several rows, to cover both named and numeric arguments or both the full and the
// short printed form.
std::vector<FIXTURE> Fixtures() {
  const Bytes Ip6Remote = Hex("2001 0DB8 0000 0000 0000 0000 0000 0001");
  const Bytes Ip6Local = Hex("FE80 0000 0000 0000 0000 0000 0000 0001");
  // The printer writes eight full groups in upper case, so rows whose text uses the "::"
  // abbreviation have to state their printed form separately.
  const std::string Ip6RemoteText = "2001:0DB8:0000:0000:0000:0000:0000:0001";
  const std::string Ip6LocalText = "FE80:0000:0000:0000:0000:0000:0000:0001";
  // Arguments often come in another order than the node's fields. IPv4 text leads with the remote
  // address while the node leads with the local one; UsbWwid text gives the interface number third
  // while the node stores it first. In the SAS rows the topology word 0x0272 has low digit 2,
  // meaning that a bay byte is present; digit 7 sets SATA, External and Expanded; and high byte 2
  // prints as bay 0x3, one more than stored. The word 0x0061 has low digit 1, so its bay prints as
  // 0.
  return {
    Same("Path(6,1,ABCD)", Node(6, 1, Hex("AB CD"))),
    Prints("HardwarePath(9,abcd)", Hw(9, Hex("AB CD")), "HardwarePath(9,ABCD)"),
    Same("Pci(0x1F,0x2)", Pci(0x1F, 2)),
    Same("PcCard(0x5)", Hw(HW_PCCARD_DP, {5})),
    Same("MemoryMapped(0xB,0x10000000,0x1FFFFFFF)", Hw(HW_MEMMAP_DP, Cat({U32(11), U64(0x10000000), U64(0x1FFFFFFF)}))),
    Same("VenHw(" + kGuidText + ",ABCD)", Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kGuid, Hex("AB CD"))),
    Same("Ctrl(0x3)", Hw(HW_CONTROLLER_DP, U32(3))),
    Same("BMC(0x1,0xFED40000)", Hw(HW_BMC_DP, Cat({{1}, U64(0xFED40000)}))),
    Same("AcpiPath(4,0102)", Acpi(4, Hex("01 02"))),
    Same("Acpi(PNP0C0F,0x3)", AcpiHid(EISA_PNP_ID(0x0C0F), 3)),
    // A HID that is no PNP id prints as a number, which reads back as letters.
    Prints("Acpi(HWP0002,0x0)", AcpiHid(0x000222F0, 0), "Acpi(0x000222F0,0x0)", true),
    Same("PciRoot(0x0)", AcpiHid(EISA_PNP_ID(0x0A03), 0)),
    Same("PcieRoot(0x1)", AcpiHid(EISA_PNP_ID(0x0A08), 1)),
    Same("Floppy(0x0)", AcpiHid(EISA_PNP_ID(0x0604), 0)),
    Same("Keyboard(0x0)", AcpiHid(EISA_PNP_ID(0x0301), 0)),
    Same("Serial(0x2)", AcpiHid(EISA_PNP_ID(0x0501), 2)),
    Same("ParallelPort(0x0)", AcpiHid(EISA_PNP_ID(0x0401), 0)),
    {"AcpiEx(PNP0A03,PNP0A08,0x5,HIDS,CIDS,UIDS)",
     Acpi(ACPI_EXTENDED_DP, Cat({U32(EISA_PNP_ID(0x0A03)), U32(5), U32(EISA_PNP_ID(0x0A08)), Ascii("HIDS"), {0},
                                 Ascii("UIDS"), {0}, Ascii("CIDS"), {0}})),
     "", false, false},
    // The short form keeps three fields of six.
    Prints("AcpiEx(PNP0A03,PNP0A08,0x5,HIDS,CIDS,UIDS)",
           Acpi(ACPI_EXTENDED_DP, Cat({U32(EISA_PNP_ID(0x0A03)), U32(5), U32(EISA_PNP_ID(0x0A08)), Ascii("HIDS"), {0},
                                       Ascii("UIDS"), {0}, Ascii("CIDS"), {0}})),
           "AcpiEx(PNP0A03,0x5,PNP0A08)", true),
    Same("AcpiExp(PNP0A03,PNP0A08,UID7)",
         Acpi(ACPI_EXTENDED_DP, Cat({U32(EISA_PNP_ID(0x0A03)), U32(0), U32(EISA_PNP_ID(0x0A08)), {0}, Ascii("UID7"),
                                     {0}, {0}}))),
    Same("AcpiAdr(0x80010100,0x80010200)", Acpi(ACPI_ADR_DP, Cat({U32(0x80010100), U32(0x80010200)}))),
    Prints("AcpiAdr(1,2,,3)", Acpi(ACPI_ADR_DP, Cat({U32(1), U32(2)})), "AcpiAdr(0x1,0x2)"),
    Same("Msg(7,0102)", Msg(7, Hex("01 02"))),
    Same("Ata(Secondary,Slave,0x3)", Msg(MSG_ATAPI_DP, Cat({{1, 1}, U16(3)}))),
    Prints("Ata(0,1,2)", Msg(MSG_ATAPI_DP, Cat({{0, 1}, U16(2)})), "Ata(Primary,Slave,0x2)"),
    Same("Scsi(0x1,0x2)", Msg(MSG_SCSI_DP, Cat({U16(1), U16(2)}))),
    Same("Fibre(0x1122334455667788,0x10)", Msg(MSG_FIBRECHANNEL_DP, Cat({U32(0), U64(0x1122334455667788), U64(0x10)}))),
    Same("FibreEx(0x0102030405060708,0x0000000000000001)",
         Msg(MSG_FIBRECHANNELEX_DP, Cat({U32(0), Hex("0102030405060708"), Hex("0000000000000001")}))),
    Same("I1394(0123456789ABCDEF)", Msg(MSG_1394_DP, Cat({U32(0), U64(0x0123456789ABCDEF)}))),
    Same("USB(0x3,0x0)", Msg(MSG_USB_DP, {3, 0})),
    Same("I2O(0x7)", Msg(MSG_I2O_DP, U32(7))),
    Same("Infiniband(0x1," + kGuidText + ",0x2,0x3,0x4)",
         Msg(MSG_INFINIBAND_DP, Cat({U32(1), GuidBytes(kGuid), U64(2), U64(3), U64(4)}))),
    {"VenMsg(" + kGuidText + ",AB)", Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, kGuid, {0xAB}), "", false, false},
    Same("VenPcAnsi()", Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiPcAnsiGuid)),
    Same("VenVt100()", Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiVT100Guid)),
    Same("VenVt100Plus()", Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiVT100PlusGuid)),
    Same("VenUtf8()", Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiVTUTF8Guid)),
    Same("UartFlowCtrl(XonXoff)", Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiUartDevicePathGuid, U32(2))),
    Same("UartFlowCtrl(Hardware)", Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiUartDevicePathGuid, U32(1))),
    Prints("UartFlowCtrl(3)", Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiUartDevicePathGuid, U32(0)),
           "UartFlowCtrl(None)"),
    Same("SAS(0x5000000000000001,0x2,0x1,SATA,External,Expanded,0x3,0x7)",
         Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiSasDevicePathGuid,
                Cat({U32(7), U64(0x5000000000000001), U64(2), U16(0x0272), U16(1)}))),
    Same("SAS(0x5000000000000001,0x2,0x1,NoTopology,0,0,0,0x7)",
         Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiSasDevicePathGuid,
                Cat({U32(7), U64(0x5000000000000001), U64(2), U16(0), U16(1)}))),
    Same("SasEx(0x5000000000000001,0x0000000000000002,0x1,SAS,Internal,Direct,0x4)",
         Msg(MSG_SASEX_DP, Cat({Hex("5000000000000001"), Hex("0000000000000002"), U16(0x0302), U16(1)}))),
    Prints("SasEx(1,2,3,SAS,3,1,0)", Msg(MSG_SASEX_DP, Cat({U64(1ull << 56), U64(2ull << 56), U16(0x0061), U16(3)})),
           "SasEx(0x0000000000000001,0x0000000000000002,0x3,SAS,External,Expanded,0)"),
    Prints("SasEx(1,2,3,0x83,,,)", Msg(MSG_SASEX_DP, Cat({U64(1ull << 56), U64(2ull << 56), U16(0x0083), U16(3)})),
           "SasEx(0x0000000000000001,0x0000000000000002,0x3,0x83,0,0,0)"),
    Same("NVMe(0x1,08-07-06-05-04-03-02-01)", Msg(MSG_NVME_NAMESPACE_DP, Cat({U32(1), Hex("0102030405060708")}))),
    Same("UFS(0x1,0x2)", Msg(MSG_UFS_DP, {1, 2})),
    Same("SD(0x1)", Msg(MSG_SD_DP, {1})),
    Same("eMMC(0x2)", Msg(MSG_EMMC_DP, {2})),
    Same("DebugPort()", Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiDebugPortDevicePathGuid, {0})),
    Same("MAC(00112233445F,0x1)", Msg(MSG_MAC_ADDR_DP, Cat({Hex("00 11 22 33 44 5F"), Zeros(26), {1}}))),
    Same("MAC(" + std::string(62, '0') + "AB,0x20)", Msg(MSG_MAC_ADDR_DP, Cat({Zeros(31), {0xAB}, {0x20}}))),
    Same("IPv4(192.168.0.1,TCP,Static,192.168.0.2,192.168.0.254,255.255.255.0)",
         Msg(MSG_IPv4_DP, Cat({{192, 168, 0, 2}, {192, 168, 0, 1}, U16(0), U16(0), U16(6), {1}, {192, 168, 0, 254},
                               {255, 255, 255, 0}}))),
    // Gateway and mask only as a pair.
    Prints("IPv4(10.0.0.1,UDP,DHCP,10.0.0.2,10.0.0.254)",
           Msg(MSG_IPv4_DP, Cat({{10, 0, 0, 2}, {10, 0, 0, 1}, U16(0), U16(0), U16(17), {0}, Zeros(8)})),
           "IPv4(10.0.0.1,UDP,DHCP,10.0.0.2,0.0.0.0,0.0.0.0)"),
    Prints("IPv6(2001:db8::1,UDP,StatelessAutoConfigure,fe80::1,64,fe80::ff)",
           Msg(MSG_IPv6_DP, Cat({Ip6Local, Ip6Remote, U16(0), U16(0), U16(17), {1}, {64},
                                 Hex("FE80 0000 0000 0000 0000 0000 0000 00FF")})),
           "IPv6(" + Ip6RemoteText + ",UDP,StatelessAutoConfigure," + Ip6LocalText +
             ",0x40,FE80:0000:0000:0000:0000:0000:0000:00FF)"),
    Prints("IPv6(2001:db8::1,0x2,Stateful,fe80::1)",
           Msg(MSG_IPv6_DP, Cat({Ip6Local, Ip6Remote, U16(0), U16(0), U16(2), {2}, {0}, Zeros(16)})),
           "IPv6(" + Ip6RemoteText + ",0x2,StatefulAutoConfigure," + Ip6LocalText + ",0x0,0000:0000:0000:0000:0000:0000:0000:0000)"),
    Prints("Uart(DEFAULT,DEFAULT,N,1)", Msg(MSG_UART_DP, Cat({U32(0), U64(115200), {8, 1, 1}})), "Uart(115200,8,N,1)"),
    Same("Uart(9600,7,S,1.5)", Msg(MSG_UART_DP, Cat({U32(0), U64(9600), {7, 5, 2}}))),
    Prints("Uart(9600,7,4,2)", Msg(MSG_UART_DP, Cat({U32(0), U64(9600), {7, 4, 3}})), "Uart(9600,7,M,2)"),
    Same("UsbClass(0xFFFF,0xFFFF,0xFF,0xFF,0xFF)", Msg(MSG_USB_CLASS_DP, Cat({U16(0xFFFF), U16(0xFFFF), {0xFF, 0xFF, 0xFF}}))),
    Prints("UsbClass(1,2,8,6,0x50)", UsbClass(8, 6, 0x50), "UsbMassStorage(0x1,0x2,0x6,0x50)"),
    Same("UsbAudio(0x1,0x2,0x3,0x4)", UsbClass(1, 3, 4)),
    Same("UsbCDCControl(0x1,0x2,0x3,0x4)", UsbClass(2, 3, 4)),
    Same("UsbHID(0x1,0x2,0x3,0x4)", UsbClass(3, 3, 4)),
    Same("UsbImage(0x1,0x2,0x3,0x4)", UsbClass(6, 3, 4)),
    Same("UsbPrinter(0x1,0x2,0x3,0x4)", UsbClass(7, 3, 4)),
    Same("UsbMassStorage(0x1,0x2,0x3,0x4)", UsbClass(8, 3, 4)),
    Same("UsbHub(0x1,0x2,0x3,0x4)", UsbClass(9, 3, 4)),
    Same("UsbCDCData(0x1,0x2,0x3,0x4)", UsbClass(10, 3, 4)),
    Same("UsbSmartCard(0x1,0x2,0x3,0x4)", UsbClass(11, 3, 4)),
    Same("UsbVideo(0x1,0x2,0x3,0x4)", UsbClass(14, 3, 4)),
    Same("UsbDiagnostic(0x1,0x2,0x3,0x4)", UsbClass(220, 3, 4)),
    Same("UsbWireless(0x1,0x2,0x3,0x4)", UsbClass(224, 3, 4)),
    Same("UsbDeviceFirmwareUpdate(0x1,0x2,0x4)", UsbClass(254, 1, 4)),
    Same("UsbIrdaBridge(0x1,0x2,0x4)", UsbClass(254, 2, 4)),
    Same("UsbTestAndMeasurement(0x1,0x2,0x4)", UsbClass(254, 3, 4)),
    Same("UsbWwid(0x781,0x5567,0x1,\"SN1\")", Msg(MSG_USB_WWID_DP, Cat({U16(1), U16(0x781), U16(0x5567), Utf16(u"SN1")}))),
    Prints("UsbWwid(1,2,3,\")", Msg(MSG_USB_WWID_DP, Cat({U16(3), U16(1), U16(2), Utf16(u"\"")})),
           "UsbWwid(0x1,0x2,0x3,\"\"\")"),
    Same("Unit(0x5)", Msg(MSG_DEVICE_LOGICAL_UNIT_DP, {5})),
    Same("iSCSI(iqn.x,0x1,0x0000000000000002,CRC32C,None,CHAP_UNI,TCP)",
         Msg(MSG_ISCSI_DP, Cat({U16(0), U16(0x1002), Hex("0000000000000002"), U16(1), Ascii("iqn.x"), {0}}))),
    Prints("iSCSI(t,0,0x0100000000000000,None,CRC32C,None,UDP)",
           Msg(MSG_ISCSI_DP, Cat({U16(1), U16(0x0808), Hex("0100000000000000"), U16(0), Ascii("t"), {0}})),
           "iSCSI(t,0x0,0x0100000000000000,None,CRC32C,None,reserved)"),
    Same("Vlan(100)", Msg(MSG_VLAN_DP, U16(100))),
    Same("Dns(192.168.0.1,10.0.0.1)",
         Msg(MSG_DNS_DP, Cat({{0}, {192, 168, 0, 1}, Zeros(12), {10, 0, 0, 1}, Zeros(12)}))),
    Prints("Dns(2001:db8::1)", Msg(MSG_DNS_DP, Cat({{1}, Ip6Remote})), "Dns(" + Ip6RemoteText + ")"),
    Same("Uri(http://host/boot.efi)", Msg(MSG_URI_DP, Ascii("http://host/boot.efi"))),
    Same("Bluetooth(001122334455)", Msg(MSG_BLUETOOTH_DP, Hex("00 11 22 33 44 55"))),
    Same("Wi-Fi(HomeNet)", Msg(MSG_WIFI_DP, Cat({Ascii("HomeNet"), Zeros(25)}))),
    Prints("Wi-Fi(" + std::string(40, 'w') + ")", Msg(MSG_WIFI_DP, Ascii(std::string(32, 'w'))),
           "Wi-Fi(" + std::string(32, 'w') + ")"),
    Same("BluetoothLE(001122334455,0x01)", Msg(MSG_BLUETOOTH_LE_DP, Hex("00 11 22 33 44 55 01"))),
    Same("MediaPath(10,AB)", Media(10, {0xAB})),
    Same("HD(1,GPT," + kGuidText + ",0x800,0x100000)",
         Media(MEDIA_HARDDRIVE_DP, Cat({U32(1), U64(0x800), U64(0x100000), GuidBytes(kGuid), {2, 2}}))),
    Same("HD(2,MBR,0x12345678,0x3F,0x1000)",
         Media(MEDIA_HARDDRIVE_DP, Cat({U32(2), U64(0x3F), U64(0x1000), U32(0x12345678), Zeros(12), {1, 1}}))),
    Same("HD(3,0,0,0x1,0x2)", Media(MEDIA_HARDDRIVE_DP, Cat({U32(3), U64(1), U64(2), Zeros(16), {0, 0}}))),
    Same("CDROM(0x1,0x10,0x20)", Media(MEDIA_CDROM_DP, Cat({U32(1), U64(0x10), U64(0x20)}))),
    Same("VenMedia(" + kGuidText + ")", Vendor(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, kGuid)),
    Same("Media(" + kGuidText + ")", Media(MEDIA_PROTOCOL_DP, GuidBytes(kGuid))),
    Same("Fv(" + kGuidText + ")", Media(MEDIA_PIWG_FW_VOL_DP, GuidBytes(kGuid))),
    Same("FvFile(" + kGuidText + ")", Media(MEDIA_PIWG_FW_FILE_DP, GuidBytes(kGuid))),
    Same("Offset(0x100,0x1FF)", Media(MEDIA_RELATIVE_OFFSET_RANGE_DP, Cat({U32(0), U64(0x100), U64(0x1FF)}))),
    Same("RamDisk(0x1000,0x100001FFF,2," + kGuidText + ")", RamDisk(kGuid)),
    Same("VirtualDisk(0x1000,0x100001FFF,2)", RamDisk(gEfiVirtualDiskGuid)),
    Same("VirtualCD(0x1000,0x100001FFF,2)", RamDisk(gEfiVirtualCdGuid)),
    Same("PersistentVirtualDisk(0x1000,0x100001FFF,2)", RamDisk(gEfiPersistentVirtualDiskGuid)),
    Same("PersistentVirtualCD(0x1000,0x100001FFF,2)", RamDisk(gEfiPersistentVirtualCdGuid)),
    Same("BbsPath(2,01)", Node(BBS_DEVICE_PATH, 2, {1})),
    Same("BBS(HD,Disk0,0x5)", Node(BBS_DEVICE_PATH, BBS_BBS_DP, Cat({U16(2), U16(5), Ascii("Disk0"), {0}}))),
    Prints("BBS(0x80,,1)", Node(BBS_DEVICE_PATH, BBS_BBS_DP, Cat({U16(0x80), U16(1), {0}})), "BBS(0x80,,0x1)"),
    Same("Sata(0x1,0xFFFF,0x0)", Msg(MSG_SATA_DP, Cat({U16(1), U16(0xFFFF), U16(0)}))),
    // No keyword: a file path.
    Same("\\EFI\\BOOT\\BOOTAA64.EFI", FilePath(u"\\EFI\\BOOT\\BOOTAA64.EFI")),
  };
}

TEST_F(DevicePathFromTextTest, EveryKeywordBothWays) {
  for (const FIXTURE &Fixture : Fixtures()) {
    SCOPED_TRACE(Fixture.Text);
    // Path closes the node with an end node, so the comparison also proves that the text gave
    // exactly one node and nothing after it.
    EXPECT_EQ(FromText(Fixture.Text), Path({Fixture.Node}));
    const std::string &Printed = Fixture.Printed.empty() ? Fixture.Text : Fixture.Printed;
    EXPECT_EQ(ToText(Path({Fixture.Node}), FALSE, Fixture.Shortcuts), Printed);
    // The printed form is read again even when it equals Text. For the other rows this is the only
    // proof that what the printer writes is text the reader understands.
    if (!Fixture.Lossy) {
      EXPECT_EQ(FromText(Printed), Path({Fixture.Node})) << Printed;
    }
  }
}

// Walks the converter's own keyword table, so a keyword that was added without a fixture is caught
// by name.
TEST_F(DevicePathFromTextTest, EveryKeywordHasAFixture) {
  const std::vector<FIXTURE> All = Fixtures();
  UINTN Rows = 0;
  for (const NODE_FROM_TEXT_ENTRY *Entry = mNodeFromTextTable; Entry->Keyword != nullptr; Entry++, Rows++) {
    // The parenthesis makes the match exact: without it, the AcpiEx rows would also count as cover
    // for the keyword Acpi. Comparing from position 0 likewise keeps AcpiPath from covering Path.
    const std::string Prefix = TakeText(CloneWideString(Entry->Keyword)) + "(";
    bool Covered = false;
    for (const FIXTURE &Fixture : All) {
      Covered = Covered || Fixture.Text.compare(0, Prefix.size(), Prefix) == 0;
    }
    EXPECT_TRUE(Covered) << "no fixture for " << Prefix;
  }
  // A fixed count also catches a row lost from the table, which the loop above cannot notice.
  // Change it together with the table.
  EXPECT_EQ(Rows, 86u);
  // After the loop, Rows is the index of the closing row, which must have neither a keyword nor a
  // function.
  EXPECT_EQ(mNodeFromTextTable[Rows].Function, nullptr);
}

// The node conversion gives the node alone.
TEST_F(DevicePathFromTextTest, SingleNodes) {
  struct CASE {
    std::u16string Text;
    Bytes Node;
  };
  // Empty text differs between the two converters: here it gives a file path node with an empty
  // name, while TextToDevicePath turns it into a bare end node.
  const std::vector<CASE> Cases = {
    {u"Pci(0x1F,0x2)", Pci(0x1F, 2)},
    {u"USB(1,0)/Pci(2,3)", Msg(MSG_USB_DP, {1, 0})},  // one node's text: the rest is not read
    {u"a.efi", FilePath(u"a.efi")},
    {u"", FilePath(u"")},
  };
  for (const CASE &Case : Cases) {
    EFI_DEVICE_PATH_PROTOCOL *Node = TextToDeviceNode(Case.Text.c_str());
    ASSERT_NE(Node, nullptr);
    // The node is measured by its own Length, since TextToDeviceNode does not promise an end node
    // behind it.
    EXPECT_EQ(PathBytes(Node, DevicePathNodeSize(Node)), Case.Node);
    FreeBuffer(Node);
  }
  EXPECT_EQ(TextToDeviceNode(nullptr), nullptr);
  EXPECT_EQ(TextToDeviceNode(u"Dns()"), nullptr) << "a parser's NULL";
}

// ---- Path syntax -----------------------------------------------------------------------------

TEST_F(DevicePathFromTextTest, NodesInstancesAndSeparators) {
  const Bytes Root = AcpiHid(EISA_PNP_ID(0x0A03), 0);
  struct CASE {
    std::string Text;
    Bytes Path;
  };
  // A "/" only separates nodes, while a "," after a node also closes the instance, even at the end
  // of the text. A run of separators counts once, judged by the first: in ")/," the "/" has
  // already ended the node, so no instance end appears. Text without a known keyword directly
  // before "(" becomes a file name, parentheses included. A node whose parentheses never close is
  // dropped, and the nodes before it stay.
  const std::vector<CASE> Cases = {
    {"", End()},
    {"PciRoot(0x0)/Pci(0x1F,0x2)", Path({Root, Pci(0x1F, 2)})},
    {"/PciRoot(0x0)/Pci(0x1F,0x2)", Path({Root, Pci(0x1F, 2)})},
    {"Pci(0x0,0x1),Pci(0x0,0x2)", Path({Pci(0, 1), EndInstance(), Pci(0, 2)})},
    {"Pci(0x0,0x1),/Pci(0x0,0x2)", Path({Pci(0, 1), EndInstance(), Pci(0, 2)})},
    {"Pci(0x0,0x1)/,Pci(0x0,0x2)", Path({Pci(0, 1), Pci(0, 2)})},  // the "," after "/" is skipped
    {"Pci(0x0,0x1),", Path({Pci(0, 1), EndInstance()})},
    {"Pci(0x0,0x1),,,Pci(0x0,0x2)", Path({Pci(0, 1), EndInstance(), Pci(0, 2)})},
    {"//,,()", End()},
    {"\\EFI\\BOOT\\BOOTAA64.EFI", Path({FilePath(u"\\EFI\\BOOT\\BOOTAA64.EFI")})},
    {"PciRoot(0x0)/a.efi", Path({Root, FilePath(u"a.efi")})},
    {"Pci(1,2)trailing", Path({Pci(1, 2)})},           // text after ")" is not read
    {"pci(1,2)", Path({FilePath(u"pci(1,2)")})},       // keywords are case-sensitive
    {"Pci (1,2)", Path({FilePath(u"Pci (1,2)")})},     // "(" must follow the keyword
    {"Unknown(1,2)", Path({FilePath(u"Unknown(1,2)")})},
    {"Pci(0x1F,0x2", End()},                            // ends inside parentheses
    {"PciRoot(0x0)/Pci(0x1F,0x2", Path({Root})},
    {"Pci(1,(2)", End()},
    {"Pci(1,2))/Pci(3,4)", Path({Pci(1, 2), Pci(3, 4)})},  // a stray ")" opens nothing
    {"Pci((1),2)", Path({Pci(0, 0)})},  // arguments end at the first ")": "(1"
    {"VenHw(" + kGuidText + ",00)/Uri(http://a/b,c)/Pci(1,0)",
     Path({Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kGuid, {0}), Msg(MSG_URI_DP, Ascii("http://a/b")), Pci(1, 0)})},
  };
  for (const CASE &Case : Cases) {
    EXPECT_EQ(FromText(Case.Text), Case.Path) << Case.Text;
  }
}

// An end-of-path node from "Path" makes no path malformed: a 4-byte one ends the join, a longer
// one cannot be joined and is left out.
TEST_F(DevicePathFromTextTest, EndNodesFromText) {
  // 127 and 255 are 0x7F and 0xFF, the type and subtype of the end of the whole path.
  // AddNodeToDevicePath measures such a node as an empty path, so the node leaves no trace and
  // Pci(3,4) still follows.
  EXPECT_EQ(FromText("Pci(1,2)/Path(127,255)/Pci(3,4)"), Path({Pci(1, 2), Pci(3, 4)}));
  // The extra byte makes Length 5. DevicePathIsWellFormed wants exactly 4 for an end node, so the
  // join returns NULL, and the path built so far must survive that.
  EXPECT_EQ(FromText("Pci(1,2)/Path(127,255,00)/Pci(3,4)"), Path({Pci(1, 2), Pci(3, 4)}));
  // Subtype 1 ends an instance. The walk does not stop there, so the node is kept like any other.
  EXPECT_EQ(FromText("Pci(1,2)/Path(127,1)/Pci(3,4)"), Path({Pci(1, 2), EndInstance(), Pci(3, 4)}));
}

// ---- Argument conventions --------------------------------------------------------------------

TEST_F(DevicePathFromTextTest, ArgumentConventions) {
  struct CASE {
    std::string Text;
    Bytes Node;
  };
  // Numbers are read as 64-bit values that saturate, then cut to the field. 0x123456789 fits in 64
  // bits and leaves 0x23456789 in a 32-bit field, while the long row of nines saturates and leaves
  // 0xFFFFFFFF. EISA letters count from A = 1 in five bits each: "PN" gives 16 << 10 plus 14 << 5,
  // which is 0x41C0. NVMe text runs from the last byte to the first, so 1-2-3 ends the node with
  // 03 02 01 after five zero bytes.
  const std::vector<CASE> Cases = {
    // Numbers: hexadecimal after "0x" (past blanks and zeros), else decimal; cut to the field.
    {"Ctrl(  0x1F)", Hw(HW_CONTROLLER_DP, U32(0x1F))},
    {"Ctrl(000x1F)", Hw(HW_CONTROLLER_DP, U32(0x1F))},
    {"Ctrl(0X1f)", Hw(HW_CONTROLLER_DP, U32(0x1F))},
    {"Ctrl(31)", Hw(HW_CONTROLLER_DP, U32(31))},
    {"Ctrl(x1F)", Hw(HW_CONTROLLER_DP, U32(0))},
    {"Ctrl(12ab)", Hw(HW_CONTROLLER_DP, U32(12))},
    {"Ctrl(-5)", Hw(HW_CONTROLLER_DP, U32(0))},
    {"Ctrl(0x123456789)", Hw(HW_CONTROLLER_DP, U32(0x23456789))},
    {"Ctrl(99999999999999999999999)", Hw(HW_CONTROLLER_DP, U32(0xFFFFFFFF))},
    {"Fibre(0x1FFFFFFFFFFFFFFFFF,18446744073709551616)",
     Msg(MSG_FIBRECHANNEL_DP, Cat({U32(0), U64(~0ull), U64(~0ull)}))},
    {"Pci(0x123,0x145)", Pci(0x23, 0x45)},
    // H64 is hexadecimal without a prefix.
    {"BMC(1,10)", Hw(HW_BMC_DP, Cat({{1}, U64(0x10)}))},
    // Missing arguments are empty: zero; extra ones are not read.
    {"Pci()", Pci(0, 0)},
    {"Pci(5)", Pci(5, 0)},
    {"Pci(1,2,3,4)", Pci(1, 2)},
    {"MemoryMapped(,,7)", Hw(HW_MEMMAP_DP, Cat({U32(0), U64(0), U64(7)}))},
    // GUIDs and hex data that do not parse leave zeros.
    {"Media(12345678-9ABC-DEF0-0123-456789ABCDEG)", Media(MEDIA_PROTOCOL_DP, Zeros(16))},
    {"Media(1234)", Media(MEDIA_PROTOCOL_DP, Zeros(16))},
    {"Media(" + kGuidText + "trailing)", Media(MEDIA_PROTOCOL_DP, GuidBytes(kGuid))},
    {"VenHw(" + kGuidText + ",ABC)", Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kGuid, Zeros(2))},
    {"VenHw(" + kGuidText + ",ABXD)", Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kGuid, Zeros(2))},
    {"VenHw(,AB)", Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {}, {0xAB})},
    {"Path(1,9,ABC)", Hw(9, {0xAB})},  // an odd last digit is ignored
    {"Bluetooth(0011223344)", Msg(MSG_BLUETOOTH_DP, Zeros(6))},
    {"Bluetooth(00112233445566)", Msg(MSG_BLUETOOTH_DP, Hex("00 11 22 33 44 55"))},
    {"MAC(0011,0)", Msg(MSG_MAC_ADDR_DP, Zeros(33))},
    // EISA ids: five bits per letter, so case does not count; short text gives what it has.
    {"Acpi(pnp0a03,0)", AcpiHid(EISA_PNP_ID(0x0A03), 0)},
    {"Acpi(PN,0)", AcpiHid(0x41C0, 0)},
    {"Acpi(,0)", AcpiHid(0, 0)},
    // Addresses that do not parse leave zeros.
    {"IPv4(1.2.3,TCP,Static,1.2.3.256)", Msg(MSG_IPv4_DP, Cat({Zeros(12), U16(6), {1}, Zeros(8)}))},
    {"IPv6(::1::,TCP,Static)", Msg(MSG_IPv6_DP, Cat({Zeros(36), U16(6), Zeros(18)}))},
    {"Dns(1.2.3.4,bad)", Msg(MSG_DNS_DP, Cat({{0}, {1, 2, 3, 4}, Zeros(12), Zeros(16)}))},
    {"Dns(fe80::1,1.2.3.4)", Msg(MSG_DNS_DP, Cat({{1}, Hex("FE80 0000 0000 0000 0000 0000 0000 0001"), Zeros(16)}))},
    // An empty DNS argument is a zero slot: the servers after it keep their places.
    {"Dns(,1.2.3.4)", Msg(MSG_DNS_DP, Cat({{0}, Zeros(16), {1, 2, 3, 4}, Zeros(12)}))},
    {"Dns(1.2.3.4,,5.6.7.8)", Msg(MSG_DNS_DP, Cat({{0}, {1, 2, 3, 4}, Zeros(12), Zeros(16), {5, 6, 7, 8}, Zeros(12)}))},
    {"Dns(,::1)", Msg(MSG_DNS_DP, Cat({{1}, Zeros(16), Zeros(15), {1}}))},
    {"Dns(1.2.3.4,)", Msg(MSG_DNS_DP, Cat({{0}, {1, 2, 3, 4}, Zeros(12), Zeros(16)}))},
    // Keyword choices are exact; anything else reads as a number.
    {"Ata(secondary,slave,0)", Msg(MSG_ATAPI_DP, Cat({{0, 0}, U16(0)}))},
    {"Ata(2,3,0)", Msg(MSG_ATAPI_DP, Cat({{2, 3}, U16(0)}))},
    {"Uart(DEFAULT,DEFAULT,Q,3)", Msg(MSG_UART_DP, Cat({U32(0), U64(115200), {8, 0, 3}}))},
    {"Uart(,,,)", Msg(MSG_UART_DP, Cat({U32(0), U64(0), {0, 0, 0}}))},
    {"Uart(1,2,Even,D)", Msg(MSG_UART_DP, Cat({U32(0), U64(1), {2, 2, 0}}))},
    {"BBS(Network,,)", Node(BBS_DEVICE_PATH, BBS_BBS_DP, Cat({U16(6), U16(0), {0}}))},
    {"HD(1,3,x,0,0)", Media(MEDIA_HARDDRIVE_DP, Cat({U32(1), Zeros(32), {0, 3}}))},
    {"NVMe(1,1-2-3)", Msg(MSG_NVME_NAMESPACE_DP, Cat({U32(1), Zeros(5), {3, 2, 1}}))},
    {"NVMe(1,0x1FF-ZZ)", Msg(MSG_NVME_NAMESPACE_DP, Cat({U32(1), Zeros(6), {0, 0xFF}}))},
    {"UsbWwid(1,2,3,\"\")", Msg(MSG_USB_WWID_DP, Cat({U16(3), U16(1), U16(2)}))},
    {"UsbWwid(1,2,3,ab)", Msg(MSG_USB_WWID_DP, Cat({U16(3), U16(1), U16(2), Utf16(u"ab")}))},
    {"AcpiAdr()", Acpi(ACPI_ADR_DP, U32(0))},
    {"Uri()", Msg(MSG_URI_DP, {})},
    {"Wi-Fi()", Msg(MSG_WIFI_DP, Zeros(32))},
    {"Wi-Fi(\xE9t\xE9)", Msg(MSG_WIFI_DP, Cat({{0xE9, 't', 0xE9}, Zeros(29)}))},
  };
  for (const CASE &Case : Cases) {
    std::u16string Text;
    for (unsigned char C : Case.Text) {
      // C is unsigned, so the 0xE9 of the Wi-Fi row becomes U+00E9, which still fits the one-byte
      // SSID field.
      Text.push_back(C);  // 8-bit characters stay 8-bit
    }
    EXPECT_EQ(FromText(Text), Path({Case.Node})) << Case.Text;
  }
}

// A character with no 8-bit form in the SSID refuses the node; text elsewhere keeps low bytes.
TEST_F(DevicePathFromTextTest, WideCharacters) {
  // U+00E9 fits in eight bits and U+4E2D does not. Only the Wi-Fi node is dropped; its neighbours
  // are still joined.
  EXPECT_EQ(FromText(u"Pci(1,2)/Wi-Fi(caf\u00E9\u4E2D)/Pci(3,4)"), Path({Pci(1, 2), Pci(3, 4)}));
  // The URI keeps just the low byte, so U+4E41 becomes 0x41. The file name in the next line is
  // stored in 16-bit units and stays whole.
  EXPECT_EQ(FromText(u"Uri(\u4E41)"), Path({Msg(MSG_URI_DP, {0x41})}));
  EXPECT_EQ(FromText(u"\u4E2D.efi"), Path({FilePath(u"\u4E2D.efi")}));
}

// ---- Random nodes through text and back ------------------------------------------------------

class NODE_MAKER {
 public:
  // Draws random nodes that print to text and read back to the same bytes. Where a field has
  // values that the text cannot carry, Make limits the draw, so a new kind or field needs the same
  // care. A given seed fixes the sequence of numbers, and each helper advances that shared
  // sequence.
  explicit NODE_MAKER(UINT64 Seed) : mRandom(Seed) {}

  // The result lies in 0 to Below - 1. Zero is special and gives the full 64-bit range, so a bound
  // that is computed must not come out as 0 by accident.
  UINT64 Number(UINT64 Below) { return Below == 0 ? mRandom() : mRandom() % Below; }
  UINT8 U8() { return UINT8(Number(256)); }
  Bytes Random(size_t Count) {
    Bytes Out;
    for (size_t Index = 0; Index < Count; Index++) {
      Out.push_back(U8());
    }
    return Out;
  }
  // Draws the full range and keeps the low bits, so the extreme values of the field can occur.
  Bytes R16() { return U16(UINT16(Number(0))); }
  Bytes R32() { return U32(UINT32(Number(0))); }
  Bytes R64() { return U64(Number(0)); }
  // Characters that no separator or parenthesis of the text syntax uses.
  std::string Word(size_t Longest, const std::string &Extra = "") {
    static const std::string kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::string Alphabet = kLetters + Extra;
    std::string Out;
    // Count is drawn once and runs down from 0 to Longest characters, so empty strings are among
    // the results.
    for (size_t Count = Number(Longest + 1); Count > 0; Count--) {
      Out.push_back(Alphabet[Number(Alphabet.size())]);
    }
    return Out;
  }
  // An EISA id: bit 15 is not part of the three letters.
  Bytes Eisa() { return U32(UINT32(Number(0)) & 0xFFFF7FFF); }
  // A topology word that prints in a form that reads back.
  UINT16 Topology() {
    // Three forms read back: zero for NoTopology; a word with bit 7 set, printed as a plain
    // number; and the named form built in the default case.
    switch (Number(3)) {
      case 0:
        return 0;
      case 1:
        return UINT16(0x80 | Number(0x10000));
      default: {
        // Low digit 1 has no bay, so the high byte must stay 0, as the text could not carry it.
        // Low digit 2 puts the bay in the high byte.
        const UINT16 Bay = Number(2) == 0 ? 0x1 : UINT16(0x2 | (Number(256) << 8));
        // The three bits select SATA, External and Expanded. A bay word of 0x0202 with 7 << 4
        // gives 0x0272, the value in the SAS fixture.
        return UINT16(Bay | (Number(8) << 4));
      }
    }
  }

  // One node of a random kind; Shortcuts is cleared for a kind whose short form is lossy.
  Bytes Make(bool *Shortcuts) {
    // Cases 0 to 54 and the default make up the 56 outcomes. A new case needs a larger bound here,
    // otherwise it is never drawn.
    switch (Number(56)) {
      case 0: return Pci(U8(), U8());
      case 1: return Hw(HW_PCCARD_DP, {U8()});
      case 2: return Hw(HW_MEMMAP_DP, Cat({R32(), R64(), R64()}));
      case 3: return Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, Guid(), Random(Number(9)));
      case 4: return Hw(HW_CONTROLLER_DP, R32());
      case 5: return Hw(HW_BMC_DP, Cat({{U8()}, R64()}));
      // The HID is always a PNP id, because another one prints as a number that reads back as
      // letters, as the HWP0002 fixture shows.
      case 6: return Acpi(ACPI_DP, Cat({U32(EISA_PNP_ID(UINT32(Number(0x10000)))), R32()}));
      case 7: {
        // With all three strings and the UID empty this prints as AcpiExp.
        *Shortcuts = false;
        // The expanded form leaves the UID zero and the HID and CID strings empty. The body holds
        // the strings in the order HID, UID, CID, so the middle Word is the UID string that
        // AcpiExp prints.
        const bool Expanded = Number(2) == 0;
        return Acpi(ACPI_EXTENDED_DP, Cat({Eisa(), Expanded ? U32(0) : R32(), Eisa(), Ascii(Expanded ? "" : Word(5)), {0},
                                           Ascii(Word(5)), {0}, Ascii(Expanded ? "" : Word(5)), {0}}));
      }
      case 8: {
        Bytes Body;
        // At least one address is needed: AcpiAdr with no argument reads back as a single zero
        // address, not as an empty body.
        for (UINT64 Count = 1 + Number(4); Count > 0; Count--) {
          Body = Cat({Body, R32()});
        }
        return Acpi(ACPI_ADR_DP, Body);
      }
      case 9: return Msg(MSG_ATAPI_DP, Cat({{UINT8(Number(2)), UINT8(Number(2))}, R16()}));
      case 10: return Msg(MSG_SCSI_DP, Cat({R16(), R16()}));
      // The leading four bytes have no argument in the text and read back as zero. The same holds
      // for the other kinds that start with U32(0).
      case 11: return Msg(MSG_FIBRECHANNEL_DP, Cat({U32(0), R64(), R64()}));
      case 12: return Msg(MSG_FIBRECHANNELEX_DP, Cat({U32(0), Random(16)}));
      case 13: return Msg(MSG_SASEX_DP, Cat({Random(16), U16(Topology()), R16()}));
      case 14: return Msg(MSG_NVME_NAMESPACE_DP, Cat({R32(), Random(8)}));
      case 15: return Msg(MSG_UFS_DP, Random(2));
      case 16: return Msg(MSG_SD_DP, Random(1));
      case 17: return Msg(MSG_EMMC_DP, Random(1));
      case 18: return Msg(MSG_1394_DP, Cat({U32(0), R64()}));
      case 19: return Msg(MSG_USB_DP, Random(2));
      case 20: return Msg(MSG_USB_WWID_DP, Cat({R16(), R16(), R16(), Utf16(Wide(Word(8)))}));
      case 21: return Msg(MSG_DEVICE_LOGICAL_UNIT_DP, Random(1));
      // Half of the draws use class 254, whose subclasses 1 to 3 have keywords of their own. A
      // random class byte would reach it once in 256 draws.
      case 22: return Msg(MSG_USB_CLASS_DP, Cat({R16(), R16(), {Number(2) == 0 ? UINT8(254) : U8(), U8(), U8()}}));
      case 23: return Msg(MSG_SATA_DP, Cat({R16(), R16(), R16()}));
      case 24: return Msg(MSG_I2O_DP, R32());
      case 25: {
        // Half of the draws pick type 0 or 1, which a random byte would seldom give.
        const UINT8 IfType = UINT8(Number(2) == 0 ? Number(2) : U8());
        // For types 0 and 1 the text carries six address bytes, so the other 26 must be zero to
        // come back equal. For other types all 32 are printed.
        return Msg(MSG_MAC_ADDR_DP, Cat({IfType <= 1 ? Cat({Random(6), Zeros(26)}) : Random(32), {IfType}}));
      }
      case 26:
        // Both ports are zero because the text has no place for them; see LossyForms.
        return Msg(MSG_IPv4_DP, Cat({Random(8), U16(0), U16(0), R16(), {UINT8(Number(2))}, Random(8)}));
      case 27:
        return Msg(MSG_IPv6_DP, Cat({Random(32), U16(0), U16(0), R16(), {UINT8(Number(3)), U8()}, Random(16)}));
      case 28: return Msg(MSG_INFINIBAND_DP, Cat({R32(), Random(16), R64(), R64(), R64()}));
      case 29:
        // Baud rate and data bits start at 1. A zero prints as DEFAULT and would read back as
        // 115200 or 8. Parity stays within 0 to 5 and stop bits within 0 to 3.
        return Msg(MSG_UART_DP, Cat({U32(0), U64(1 + Number(1ull << 62)), {UINT8(1 + Number(255)), UINT8(Number(6)),
                                                                            UINT8(Number(4))}}));
      case 30: return Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, Guid(), Random(Number(9)));
      case 31: {
        static const EFI_GUID *const kTerminals[] = {&gEfiPcAnsiGuid, &gEfiVT100Guid, &gEfiVT100PlusGuid,
                                                     &gEfiVTUTF8Guid};
        return Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, *kTerminals[Number(4)]);
      }
      // Only 0 to 2 are drawn; a higher flow control number does not read back, as UartFlowCtrl(3)
      // becomes 0 in the fixtures.
      case 32: return Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiUartDevicePathGuid, U32(UINT32(Number(3))));
      case 33:
        return Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiSasDevicePathGuid,
                      Cat({R32(), R64(), R64(), U16(Topology()), R16()}));
      case 34: return Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiDebugPortDevicePathGuid, {0});
      case 35: {
        static const UINT16 kAuthentication[] = {0, ISCSI_LOGIN_OPTION_AUTHMETHOD_NON, ISCSI_LOGIN_OPTION_CHAP_UNI};
        // Bit 1 is the header digest and bit 3 the data digest, joined with one of three
        // authentication values. Header CRC32C with CHAP_UNI gives the 0x1002 of the iSCSI
        // fixture.
        const UINT16 Options = UINT16((Number(2) << 1) | (Number(2) << 3) | kAuthentication[Number(3)]);
        return Msg(MSG_ISCSI_DP, Cat({U16(UINT16(Number(2))), U16(Options), Random(8), R16(), Ascii(Word(12, ".-:")), {0}}));
      }
      case 36: return Msg(MSG_VLAN_DP, R16());
      case 37: {
        const bool IsIPv6 = Number(2) == 0;
        Bytes Body = {UINT8(IsIPv6)};
        for (UINT64 Count = 1 + Number(3); Count > 0; Count--) {
          // An IPv4 address fills 4 of the 16 bytes of its slot. The other 12 are never printed,
          // so they must be zero.
          Body = Cat({Body, IsIPv6 ? Random(16) : Cat({Random(4), Zeros(12)})});
        }
        return Msg(MSG_DNS_DP, Body);
      }
      // The extra characters leave out the comma and the parentheses, which would cut the URI
      // short when it is read.
      case 38: return Msg(MSG_URI_DP, Ascii(Word(20, ":/.?=&%")));
      case 39: return Msg(MSG_BLUETOOTH_DP, Random(6));
      case 40: {
        const std::string Ssid = Word(32);
        // The field has a fixed 32 bytes. Zeros fill what the name leaves, and a name of 32
        // characters has no terminator.
        return Msg(MSG_WIFI_DP, Cat({Ascii(Ssid), Zeros(32 - Ssid.size())}));
      }
      case 41: return Msg(MSG_BLUETOOTH_LE_DP, Random(7));
      case 42: {
        // One value sets both the partition table format and the signature type, since the text
        // names them with a single word.
        const UINT8 Kind = UINT8(Number(3));
        // An MBR signature prints as four bytes, a GPT one as a full GUID and an unnamed kind as
        // 0, so the bytes that are not printed must be zero.
        const Bytes Signature = Kind == 1 ? Cat({R32(), Zeros(12)}) : Kind == 2 ? Random(16) : Zeros(16);
        // Partition numbers stay below 2^31. They print signed, and a negative number reads back
        // as 0.
        return Media(MEDIA_HARDDRIVE_DP, Cat({U32(UINT32(Number(1ull << 31))), R64(), R64(), Signature, {Kind, Kind}}));
      }
      case 43: return Media(MEDIA_CDROM_DP, Cat({R32(), R64(), R64()}));
      case 44: return Vendor(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, Guid(), Random(Number(9)));
      // The leading backslash keeps the name from being empty, which would print as nothing and
      // lose the node. Without parentheses in the alphabet, the name cannot be taken for a
      // keyword.
      case 45: return FilePath(Wide("\\" + Word(12, "\\._-")));
      case 46: return Media(MEDIA_PROTOCOL_DP, Random(16));
      case 47: return Media(MEDIA_PIWG_FW_VOL_DP, Random(16));
      case 48: return Media(MEDIA_PIWG_FW_FILE_DP, Random(16));
      case 49: return Media(MEDIA_RELATIVE_OFFSET_RANGE_DP, Cat({U32(0), R64(), R64()}));
      case 50: {
        static const EFI_GUID *const kTypes[] = {&gEfiVirtualDiskGuid, &gEfiVirtualCdGuid,
                                                 &gEfiPersistentVirtualDiskGuid, &gEfiPersistentVirtualCdGuid};
        // Half of the draws take one of the four types that have a keyword of their own; a random
        // GUID gives the general RamDisk form.
        const EFI_GUID Type = Number(2) == 0 ? *kTypes[Number(4)] : Guid();
        return Media(MEDIA_RAM_DISK_DP, Cat({R64(), R64(), GuidBytes(Type), R16()}));
      }
      case 51:
        return Node(BBS_DEVICE_PATH, BBS_BBS_DP, Cat({R16(), R16(), Ascii(Word(10, " .-")), {0}}));
      case 52: return Generic();
      case 53: return Short();
      case 54: return Msg(MSG_USB_CLASS_DP, Cat({R16(), R16(), {U8(), U8(), U8()}}));
      // The type runs from 6 to 0x7E, above the named types and just below 0x7F, the end type,
      // which would change the structure of the path.
      default: return Node(UINT8(6 + Number(0x79)), U8(), Random(Number(9)));  // no type name: "Path("
    }
  }

 private:
  EFI_GUID Guid() {
    EFI_GUID Guid;
    const Bytes Raw = Random(sizeof(Guid));
    std::memcpy(&Guid, Raw.data(), sizeof(Guid));
    return Guid;
  }
  // A node of a known type whose subtype has no printer.
  Bytes Generic() {
    // Subtypes listed here must stay without a printer. When one gains a printer, remove it, since
    // the random body would no longer suit its text form.
    static const std::vector<std::pair<UINT8, std::vector<UINT8>>> kFree = {
      {HARDWARE_DEVICE_PATH, {0, 7, 8, 0x80}}, {ACPI_DEVICE_PATH, {0, 4, 0xFF}}, {MESSAGING_DEVICE_PATH, {0, 7, 8, 0x20}},
      {MEDIA_DEVICE_PATH, {0, 10, 0x40}},      {BBS_DEVICE_PATH, {0, 2, 0x99}},
    };
    const auto &Type = kFree[Number(kFree.size())];
    return Node(Type.first, Type.second[Number(Type.second.size())], Random(Number(9)));
  }
  // A node shorter than the fixed part its printer reads: printed in the generic form.
  Bytes Short() {
    std::vector<const NODE_TO_TEXT_ENTRY *> Rows;
    for (const NODE_TO_TEXT_ENTRY *Each = mNodeToTextTable; Each->Function != nullptr; Each++) {
      // A MinLength equal to the header must be skipped: no shorter node exists, and the bound
      // below would be Number(0), which means unbounded. End nodes are left out because they would
      // alter the path's structure.
      if (Each->MinLength > sizeof(EFI_DEVICE_PATH_PROTOCOL) && Each->Type != END_DEVICE_PATH_TYPE) {
        Rows.push_back(Each);
      }
    }
    const NODE_TO_TEXT_ENTRY *Row = Rows[Number(Rows.size())];
    // The body is at least one byte too short. For a MinLength of 6 the draw gives 0 or 1 bytes, a
    // Length of 4 or 5.
    return Node(Row->Type, Row->SubType, Random(Number(Row->MinLength - sizeof(EFI_DEVICE_PATH_PROTOCOL))));
  }

  std::mt19937_64 mRandom;
};

TEST_F(DevicePathFromTextTest, RandomNodesOfEveryKindRoundTrip) {
  // The seed is a constant, so a run can be repeated; the failing text is part of the message
  // below.
  NODE_MAKER Maker(20261221);
  for (int Round = 0; Round < 3000; Round++) {
    // Make only ever clears this flag, so one node without a faithful short form switches off the
    // short form for the whole path of this round.
    bool Shortcuts = true;
    Bytes Nodes;
    for (UINT64 Count = 1 + Maker.Number(5); Count > 0; Count--) {
      Nodes = Cat({Nodes, Maker.Make(&Shortcuts)});
      // An instance end goes only between two nodes, never after the last.
      if (Count > 1 && Maker.Number(4) == 0) {
        Nodes = Cat({Nodes, EndInstance()});
      }
    }
    const Bytes Data = Path({Nodes});
    for (BOOLEAN AllowShortcuts : {FALSE, TRUE}) {
      if (AllowShortcuts && !Shortcuts) {
        continue;
      }
      const std::string Text = ToText(Data, FALSE, AllowShortcuts);
      // Stops at the first mismatch rather than reporting up to thousands of rounds that share one
      // cause.
      ASSERT_EQ(FromText(Text), Data) << Text;
    }
  }
}

// Some of the forms that print but read back into other bytes (the converter lists them all).
TEST_F(DevicePathFromTextTest, LossyForms) {
  struct CASE {
    Bytes Node;
    Bytes ReadBack;
  };
  const Bytes Remote = {10, 0, 0, 1};
  // The expected bytes record what is lost, so a change in printer or reader that alters a loss
  // shows up here. The short IPv4 body of 15 bytes returns with 23, its gateway and mask added as
  // zeros. In the IPv6 row, 36 zeros cover both addresses and both ports. Partition 0x80000000
  // prints as a negative number, which reads as 0 just as Ctrl(-5) does.
  const std::vector<CASE> Cases = {
    // The short IPv4 and IPv6 nodes come back long; ports are never printed.
    {Msg(MSG_IPv4_DP, Cat({Zeros(4), Remote, U16(0), U16(0), U16(6), {0}})),
     Msg(MSG_IPv4_DP, Cat({Zeros(4), Remote, U16(0), U16(0), U16(6), {0}, Zeros(8)}))},
    {Msg(MSG_IPv4_DP, Cat({Zeros(4), Remote, U16(80), U16(8080), U16(6), {0}, Zeros(8)})),
     Msg(MSG_IPv4_DP, Cat({Zeros(4), Remote, U16(0), U16(0), U16(6), {0}, Zeros(8)}))},
    {Msg(MSG_IPv6_DP, Cat({Zeros(32), U16(0), U16(0), U16(6), {0}})), Msg(MSG_IPv6_DP, Cat({Zeros(36), U16(6), Zeros(18)}))},
    // DEFAULT baud rate and data bits read back as 115200 and 8.
    {Msg(MSG_UART_DP, Cat({U32(0), U64(0), {0, 1, 1}})), Msg(MSG_UART_DP, Cat({U32(0), U64(115200), {8, 1, 1}}))},
    // Numbers printed signed.
    {Media(MEDIA_HARDDRIVE_DP, Cat({U32(0x80000000), U64(1), U64(2), Zeros(16), {0, 0}})),
     Media(MEDIA_HARDDRIVE_DP, Cat({U32(0), U64(1), U64(2), Zeros(16), {0, 0}}))},
    // The iSCSI name gains its terminator.
    {Msg(MSG_ISCSI_DP, Cat({U16(0), U16(0), Zeros(8), U16(0), Ascii("t")})),
     Msg(MSG_ISCSI_DP, Cat({U16(0), U16(0), Zeros(8), U16(0), Ascii("t"), {0}}))},
    // A file name with a separator in it splits.
    {FilePath(u"a,b"), Cat({FilePath(u"a"), EndInstance(), FilePath(u"b")})},
  };
  for (const CASE &Case : Cases) {
    // Shortcuts are off, so what is lost here is lost even in the fullest text.
    const std::string Text = ToText(Path({Case.Node}), FALSE, FALSE);
    EXPECT_EQ(FromText(Text), Path({Case.ReadBack})) << Text;
  }
}

// ---- Node lengths from text ------------------------------------------------------------------

// Each kind whose Length the text decides: the longest text that fits 0xFFFF bytes is built in
// full; one more character is refused, and so is the whole path rather than coming back short.
TEST_F(DevicePathFromTextTest, NodesLongerThanTheirLengthFieldAreRefused) {
  struct CASE {
    const char *Kind;
    // A plain function pointer, so the lambdas below cannot capture; the GUID text they use is a
    // global.
    std::string (*Text)(size_t Count);  // the node text for Count units of its variable part
    size_t Fits;                        // the largest Count whose node fits
    size_t FixedLength;                 // the node's Length for Count 0
    size_t UnitLength;                  // bytes per unit
  };
  // Fits is the largest Count with FixedLength + Count * UnitLength at most 65535. A file name of
  // 32764 characters gives 6 + 65528 = 65534 bytes, and one more would give 65536. For Dns, 5 +
  // 4095 * 16 is 65525 and one more server gives 65541. FixedLength includes the terminators: for
  // AcpiEx it is 4 for the header, 12 for three numbers, 4 for "H" and "U" with their zeros, and 1
  // for the zero after the variable string.
  const std::vector<CASE> Cases = {
    {"file path", [](size_t N) { return std::string(N, 'f'); }, 32764, 6, 2},
    {"Path", [](size_t N) { return "Path(1,9," + std::string(2 * N, 'A') + ")"; }, 65531, 4, 1},
    {"HardwarePath", [](size_t N) { return "HardwarePath(9," + std::string(2 * N, 'A') + ")"; }, 65531, 4, 1},
    {"AcpiPath", [](size_t N) { return "AcpiPath(9," + std::string(2 * N, 'A') + ")"; }, 65531, 4, 1},
    {"Msg", [](size_t N) { return "Msg(9," + std::string(2 * N, 'A') + ")"; }, 65531, 4, 1},
    {"MediaPath", [](size_t N) { return "MediaPath(99," + std::string(2 * N, 'A') + ")"; }, 65531, 4, 1},
    {"BbsPath", [](size_t N) { return "BbsPath(9," + std::string(2 * N, 'A') + ")"; }, 65531, 4, 1},
    {"VenHw", [](size_t N) { return "VenHw(" + kGuidText + "," + std::string(2 * N, 'A') + ")"; }, 65515, 20, 1},
    {"VenMsg", [](size_t N) { return "VenMsg(" + kGuidText + "," + std::string(2 * N, 'A') + ")"; }, 65515, 20, 1},
    {"VenMedia", [](size_t N) { return "VenMedia(" + kGuidText + "," + std::string(2 * N, 'A') + ")"; }, 65515, 20, 1},
    {"AcpiEx", [](size_t N) { return "AcpiEx(PNP0A03,PNP0A08,0,H," + std::string(N, 'c') + ",U)"; }, 65514, 21, 1},
    {"AcpiExp", [](size_t N) { return "AcpiExp(PNP0A03,PNP0A08," + std::string(N, 'u') + ")"; }, 65516, 19, 1},
    {"AcpiAdr", [](size_t N) {
       // The text starts with one address, so the loop begins at 1 and N counts addresses, not
       // commas. The Dns row works the same way.
       std::string Text = "AcpiAdr(1";
       for (size_t Index = 1; Index < N; Index++) {
         Text += ",1";
       }
       return Text + ")";
     }, 16382, 4, 4},
    {"UsbWwid", [](size_t N) { return "UsbWwid(1,2,3," + std::string(N, 's') + ")"; }, 32762, 10, 2},
    {"iSCSI", [](size_t N) { return "iSCSI(" + std::string(N, 'n') + ",1,0,None,None,None,TCP)"; }, 65516, 19, 1},
    {"Dns", [](size_t N) {
       std::string Text = "Dns(1.2.3.4";
       for (size_t Index = 1; Index < N; Index++) {
         Text += ",1.2.3.4";
       }
       return Text + ")";
     }, 4095, 5, 16},
    {"BBS", [](size_t N) { return "BBS(HD," + std::string(N, 'd') + ",0)"; }, 65526, 9, 1},
  };
  const Bytes Before = Pci(2, 1);
  const Bytes After = Pci(4, 3);
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Kind);
    const size_t Longest = Case.FixedLength + Case.Fits * Case.UnitLength;
    ASSERT_LE(Longest, 0xFFFFu);
    // Together with the line above this proves that the row really sits on the limit, so a wrong
    // Fits fails here instead of weakening the checks below.
    ASSERT_GT(Longest + Case.UnitLength, 0xFFFFu);

    const Bytes Fits = FromText("Pci(2,1)/" + Case.Text(Case.Fits) + "/Pci(4,3)");
    // Neighbours on both sides show that the long node neither displaces nor swallows anything.
    // The 4 is the end node.
    ASSERT_EQ(Fits.size(), Before.size() + Longest + After.size() + 4);
    EXPECT_EQ(Bytes(Fits.begin(), Fits.begin() + 6), Before);
    // The tested node starts after the 6-byte Pci node, and its Length is stored low byte first at
    // offsets 2 and 3.
    EXPECT_EQ(Fits[6 + 2] | (Fits[6 + 3] << 8), int(Longest));
    // The last ten bytes are the 6-byte Pci node and the 4-byte end node.
    EXPECT_EQ(Bytes(Fits.end() - 10, Fits.end()), Cat({After, End()}));

    // These sizes would wrap if they were cut to 16 bits. For Path, Fits + 1 makes 65536 bytes,
    // which would become 0, and twice Fits makes 131066, which would pass for 65530.
    for (size_t Over : {Case.Fits + 1, Case.Fits + 2, 2 * Case.Fits}) {
      EXPECT_EQ(TextToDevicePath(Wide("Pci(2,1)/" + Case.Text(Over) + "/Pci(4,3)").c_str()), nullptr) << Over;
      EXPECT_EQ(TextToDeviceNode(Wide(Case.Text(Over)).c_str()), nullptr) << Over;
    }
  }
}

// The URI is the one kind that is cut to fit instead.
TEST_F(DevicePathFromTextTest, LongUrisAreCut) {
  const Bytes Uri = FromText("Uri(" + std::string(70000, 'u') + ")");
  // 65535 less the 4-byte header leaves 65531 of the 70000 characters.
  EXPECT_EQ(Uri, Path({Msg(MSG_URI_DP, Ascii(std::string(0xFFFF - 4, 'u')))}));
}

// ---- Malformed text --------------------------------------------------------------------------

TEST_F(DevicePathFromTextTest, MalformedTextIsAnsweredWithoutAssertions) {
  const std::vector<std::string> Texts = {
    "(((((", ")))))", "Pci(", "Pci)", "Pci(1,2))(", "(Pci(1,2)", "Pci(,,,,,,,,,,,,,)", "SAS()", "SasEx()",
    "iSCSI()", "AcpiEx()", "AcpiExp()", "UsbWwid()", "UsbWwid(,,,\")", "Dns()", "Dns(,)", "IPv4()", "IPv6()",
    "IPv6(:::::::::,,,,,)", "NVMe(,---------------)", "HD(,GPT,)", "HD(,MBR,)", "Uart(,,,)", "RamDisk()",
    "Acpi(P)", "Acpi(PN)", "AcpiEx(P,N,,,,)", "Path()", "Path(,,A)", "VenHw()", "VenHw(,A)", "MAC(,)", "BBS()",
    "Ctrl(0x)", "Ctrl(0xZZ)", "Ctrl(  )", "Ctrl(\t0x5)", "Pci(99999999999999999999999999999999999999,0xFFFFFFFFFFFFFFFFFFFFF)",
    "Wi-Fi(" + std::string(33, 'x') + ")", std::string(1000, '/') + "Pci(1,2)", std::string(500, '(') + "x",
    "Pci(1,2)/" + std::string(500, '(') + std::string(500, ')') + "/Pci(3,4)",
  };
  // Assertions are collected instead of ending the test, so the check at the end can show that
  // none was raised by these texts or by the NULL calls.
  ScopedAssertCapture Capture;
  for (const std::string &Text : Texts) {
    SCOPED_TRACE(Text);
    EFI_DEVICE_PATH_PROTOCOL *DevicePath = TextToDevicePath(Wide(Text).c_str());
    // Bad text costs the node it belongs to, not the path: in the worst case a bare end node comes
    // back.
    ASSERT_NE(DevicePath, nullptr);
    EXPECT_NE(DevicePathSizeChecked(DevicePath), 0u);
    FreeBuffer(DevicePath);
    EFI_DEVICE_PATH_PROTOCOL *Node = TextToDeviceNode(Wide(Text).c_str());
    // A single node may well be NULL, as with Dns(), because here there is no path left to return
    // without it.
    if (Node != nullptr) {
      FreeBuffer(Node);
    }
  }
  EXPECT_EQ(TextToDevicePath(nullptr), nullptr);
  EXPECT_TRUE(Capture.Expressions().empty()) << Capture.Text();
}

// Text of the longest length the string routines take converts; one character more is refused
// by status, never by an assertion.
TEST_F(DevicePathFromTextTest, TextLongerThanTheStringMaximumIsRefused) {
  std::u16string Longest(PcdGet32(PcdMaximumUnicodeStringLength), u'/');
  // "Pci(1,2)" is 8 characters long and replaces the last 8 slashes, so the total length stays at
  // the maximum and the node is lost if the end of the text is not reached.
  Longest.replace(Longest.size() - 8, 8, u"Pci(1,2)");
  EXPECT_EQ(FromText(Longest), Path({Pci(1, 2)}));

  ScopedAssertCapture Capture;
  // The added slash would be a harmless separator in shorter text, so the length alone causes the
  // refusal.
  const std::u16string TooLong = Longest + u"/";
  EXPECT_EQ(TextToDevicePath(TooLong.c_str()), nullptr);
  EXPECT_EQ(TextToDeviceNode(TooLong.c_str()), nullptr);
  EXPECT_TRUE(Capture.Expressions().empty()) << Capture.Text();
}

// ---- Exhausted pool --------------------------------------------------------------------------

// Wherever the pool runs dry the conversion gives NULL or a well-formed path that lacks only
// what could not be built, and leaves nothing allocated.
TEST_F(DevicePathFromTextTest, ExhaustedPool) {
  // The text has four nodes in two instances, among them a plain file name, so allocations fail in
  // the middle of different kinds of work.
  const std::u16string Text = u"PciRoot(0x0)/Pci(0x1F,0x2),a.efi/USB(1,0)";
  const Bytes Full = FromText(Text);
  bool Succeeded = false;
  // Calls grows by one per round, moving the point of failure on, until a round in which no
  // allocation failed.
  for (int Calls = 0; !Succeeded; Calls++) {
    // Stops the loop if conversion keeps failing, so the test cannot run for ever.
    ASSERT_LT(Calls, 100);
    // Declared outside the inner block because the result is inspected and freed after the failing
    // pool and the assertion capture have ended.
    EFI_DEVICE_PATH_PROTOCOL *DevicePath;
    {
      ScopedAssertCapture Capture;  // only the first end node is asserted
      FailingPool Pool(Calls);
      DevicePath = TextToDevicePath(Text.c_str());
      // Read while Pool still exists, directly after the conversion it describes.
      Succeeded = !FailingPool::Failed();
      for (const std::string &Expression : Capture.Expressions()) {
        EXPECT_EQ(Expression, "DevicePath != NULL");
      }
    }
    if (DevicePath != nullptr) {
      const Bytes Got = PathBytes(DevicePath, DevicePathSizeChecked(DevicePath));
      // A malformed path would measure 0 bytes, so 4, the size of a lone end node, is the least a
      // valid result can have.
      EXPECT_GE(Got.size(), 4u) << Calls;
      // The round without failures must give the complete path. An earlier one may lack nodes but
      // must never be longer than the complete path.
      EXPECT_TRUE(Succeeded ? Got == Full : Got.size() <= Full.size()) << Calls;
      FreeBuffer(DevicePath);
    }
  }
}

}  // namespace
