// Device path to text: one fixture per printer (both flags where they matter), separators
// and instances, the generic form, malformed nodes and exhausted pool.
#include "DevicePathTestSupport.h"

#include "Platform/Host/HostAssert.h"

namespace {

// Builds device paths byte by byte, converts them with DevicePathToText and compares the resulting
// text. Fixtures pairs node bytes with a flag class and the expected text, and Settings turns that
// class into concrete flag pairs for EveryPrinter. The row coverage test walks the same table
// against mNodeToTextTable, so a printer and its fixture have to be added together. The other
// tests build their own short, unterminated, badly sized, very long or pool-starved input. Every
// text the converter returns lives in pool memory and must be freed, here through TakeText,
// because the fixture's TearDown compares the outstanding allocations with those at the start.
constexpr EFI_GUID kGuid = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
// The first three GUID fields are integers, so in memory they are little-endian (78 56 34 12, BC
// 9A, F0 DE), while the text shows them as numbers. The last eight bytes appear in memory order.
const std::string kGuidText = "12345678-9ABC-DEF0-0123-456789ABCDEF";

// Each value except kAnyFlags pins one of the two flags and leaves the other free. A row that
// depends on DisplayOnly therefore also proves that its text does not depend on AllowShortcuts,
// and the other way round.
enum FLAGS { kAnyFlags, kFull, kDisplayOnly, kNoShortcuts, kShortcuts };

// Nodes may hold several nodes or instances, since EveryPrinter appends the end node itself. Each
// node must carry its true length: the coverage test steps by that field, and a zero there would
// keep it looping forever.
struct FIXTURE {
  Bytes Nodes;  // the path without its end node
  FLAGS Flags;  // which flag settings the text holds for
  std::string Text;
};

// These four wrappers let Node fill in the length from the body. A body that is too short
// therefore gives a node that is consistent but short, which is what the generic-form test needs,
// and not one whose length disagrees with its bytes.
Bytes Hw(UINT8 SubType, const Bytes &Body) { return Node(HARDWARE_DEVICE_PATH, SubType, Body); }
Bytes Acpi(UINT8 SubType, const Bytes &Body) { return Node(ACPI_DEVICE_PATH, SubType, Body); }
Bytes Msg(UINT8 SubType, const Bytes &Body) { return Node(MESSAGING_DEVICE_PATH, SubType, Body); }
Bytes Media(UINT8 SubType, const Bytes &Body) { return Node(MEDIA_DEVICE_PATH, SubType, Body); }

// The three strings are stored in the order HID, UID, CID, but the full text prints HID, CID, UID:
// "H", "U", "C" comes out as H,C,U. An empty string still contributes its terminator, without
// which the later strings would move up one place.
Bytes AcpiEx(UINT32 Hid, UINT32 Uid, UINT32 Cid, const std::string &HidStr, const std::string &UidStr,
             const std::string &CidStr) {
  return Acpi(ACPI_EXTENDED_DP, Cat({U32(Hid), U32(Uid), U32(Cid), Ascii(HidStr), {0}, Ascii(UidStr), {0},
                                     Ascii(CidStr), {0}}));
}
// The text prints Remote before Local although Local is stored first. Tail holds the gateway and
// subnet mask; when it is empty the node is 19 bytes long and the full text stops after the local
// address.
Bytes Ipv4(const Bytes &Local, const Bytes &Remote, UINT16 Protocol, UINT8 Static, const Bytes &Tail) {
  return Msg(MSG_IPv4_DP, Cat({Local, Remote, U16(0), U16(0), U16(Protocol), {Static}, Tail}));
}
// The addresses are fixed and must match kIpv6Local and kIpv6Remote. Tail is one prefix length
// byte followed by a 16-byte gateway, or empty, in which case the text ends after the local
// address.
Bytes Ipv6(UINT16 Protocol, UINT8 Origin, const Bytes &Tail) {
  return Msg(MSG_IPv6_DP, Cat({Hex("FE80 0000 0000 0000 0000 0000 0000 0001"), Hex("2001 0DB8 0000 0000 0000 0000 0000 0001"),
                               U16(0), U16(0), U16(Protocol), {Origin}, Tail}));
}
// The type is a parameter because hardware, messaging and media paths each have a vendor node with
// this layout. Without Data the node is 20 bytes: the 4-byte header and the GUID.
Bytes Vendor(UINT8 Type, UINT8 SubType, const EFI_GUID &Guid, const Bytes &Data = {}) {
  return Node(Type, SubType, Cat({GuidBytes(Guid), Data}));
}
// The leading 7 is printed last, after the topology. Topology 0x0302 has 2 in its low four bits,
// so the high byte counts and is printed plus one, 3 giving 0x4. In 0x0031 the low bits are 1,
// bits 4 and 5 select SATA and External, and the last topology field stays 0. 0x0081 matches no
// known form and is printed raw, followed by zeros.
Bytes Sas(UINT16 Topology) {
  return Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiSasDevicePathGuid,
                Cat({U32(7), U64(0x5000000000000001), U64(2), U16(Topology), U16(1)}));
}
// Here the address and LUN are byte arrays printed in memory order with all 16 digits, so the LUN
// reads 0x0000000000000002. In the vendor form they are little-endian numbers, and the same LUN
// reads 0x2.
Bytes SasEx(UINT16 Topology) {
  return Msg(MSG_SASEX_DP, Cat({Hex("5000000000000001"), Hex("0000000000000002"), U16(Topology), U16(1)}));
}
// Signature must be exactly 16 bytes, or the two type bytes after it land at the wrong offset. An
// MBR signature uses the first four and is padded with 12 zeros. The same value fills both the
// partition format and the signature type.
Bytes HardDrive(UINT8 SignatureType, const Bytes &Signature) {
  return Media(MEDIA_HARDDRIVE_DP, Cat({U32(1), U64(0x800), U64(0x100000), Signature, {SignatureType, SignatureType}}));
}
// Each address is split into a low and a high 32-bit half. The end has low half 0x1FFF and high
// half 1, so the text must show 0x100001FFF; a printer that dropped the high half would print
// 0x1FFF and fail.
Bytes RamDisk(const EFI_GUID &Type) {
  return Media(MEDIA_RAM_DISK_DP, Cat({U32(0x1000), U32(0), U32(0x1FFF), U32(1), GuidBytes(Type), U16(2)}));
}

// Addresses are expected with all eight groups of four digits, with no run of zeros shortened to
// "::".
const std::string kIpv6Remote = "2001:0DB8:0000:0000:0000:0000:0000:0001";
const std::string kIpv6Local = "FE80:0000:0000:0000:0000:0000:0000:0001";

// The table is built anew on every call and returned by value. Each type and subtype pair in
// mNodeToTextTable needs at least one row here, or the coverage test fails.
std::vector<FIXTURE> Fixtures() {
  // IPv4 addresses are stored in the order they are printed, so the gateway bytes C0A800FE in a
  // row below read 192.168.0.254.
  const Bytes Ip4Local = {192, 168, 0, 2};
  const Bytes Ip4Remote = {192, 168, 0, 1};
  // Rows list bytes in storage order and text in print order, and the two can differ: the PCI body
  // 02 1F is function then device, printed as Pci(0x1F,0x2). Padding matters as well. The MAC
  // field is 32 bytes, of which interface type 1 prints 6 and type 0x20 prints all, hence the 52
  // extra zeros. The Wi-Fi name has no terminator when it fills its 32 bytes, so the "tail" after
  // it must not appear.
  return {
    // Hardware.
    {Hw(HW_PCI_DP, Hex("02 1F")), kAnyFlags, "Pci(0x1F,0x2)"},
    {Hw(HW_PCCARD_DP, Hex("05")), kAnyFlags, "PcCard(0x5)"},
    {Hw(HW_MEMMAP_DP, Cat({U32(11), U64(0x10000000), U64(0x1FFFFFFF)})), kAnyFlags,
     "MemoryMapped(0xB,0x10000000,0x1FFFFFFF)"},
    {Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kGuid, Hex("AB CD")), kAnyFlags, "VenHw(" + kGuidText + ",ABCD)"},
    {Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kGuid), kAnyFlags, "VenHw(" + kGuidText + ")"},
    {Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, gEfiPcAnsiGuid), kShortcuts,
     "VenHw(E0C14753-F9BE-11D2-9A0C-0090273FC14D)"},
    {Hw(HW_CONTROLLER_DP, U32(3)), kAnyFlags, "Ctrl(0x3)"},
    {Hw(HW_BMC_DP, Cat({{1}, U64(0xFED40000)})), kAnyFlags, "BMC(0x1,0xFED40000)"},

    // ACPI.
    {Acpi(ACPI_DP, Cat({U32(EISA_PNP_ID(0x0A03)), U32(0)})), kAnyFlags, "PciRoot(0x0)"},
    {Acpi(ACPI_DP, Cat({U32(EISA_PNP_ID(0x0A08)), U32(1)})), kAnyFlags, "PcieRoot(0x1)"},
    {Acpi(ACPI_DP, Cat({U32(EISA_PNP_ID(0x0604)), U32(0)})), kAnyFlags, "Floppy(0x0)"},
    {Acpi(ACPI_DP, Cat({U32(EISA_PNP_ID(0x0301)), U32(0)})), kAnyFlags, "Keyboard(0x0)"},
    {Acpi(ACPI_DP, Cat({U32(EISA_PNP_ID(0x0501)), U32(2)})), kAnyFlags, "Serial(0x2)"},
    {Acpi(ACPI_DP, Cat({U32(EISA_PNP_ID(0x0401)), U32(0)})), kAnyFlags, "ParallelPort(0x0)"},
    {Acpi(ACPI_DP, Cat({U32(EISA_PNP_ID(0x0C0F)), U32(3)})), kAnyFlags, "Acpi(PNP0C0F,0x3)"},
    {Acpi(ACPI_DP, Cat({U32(0x12345678), U32(2)})), kAnyFlags, "Acpi(0x12345678,0x2)"},
    {AcpiEx(EISA_PNP_ID(0x0A03), 0, EISA_PNP_ID(0x0A08), "", "ab", ""), kAnyFlags, "AcpiExp(PNP0A03,PNP0A08,ab)"},
    {AcpiEx(EISA_PNP_ID(0x0A03), 1, 0, "H", "U", "C"), kNoShortcuts, "AcpiEx(PNP0A03,@@@0000,0x1,H,C,U)"},
    {AcpiEx(EISA_PNP_ID(0x0A03), 1, 0, "H", "U", "C"), kShortcuts, "AcpiEx(PNP0A03,0x1,C)"},
    {AcpiEx(0, 0, EISA_PNP_ID(0x0A08), "ACPI0004", "", ""), kShortcuts, "AcpiEx(ACPI0004,,PNP0A08)"},
    {Acpi(ACPI_ADR_DP, Cat({U32(0x80000100), U32(0x80000201)})), kAnyFlags, "AcpiAdr(0x80000100,0x80000201)"},
    {Acpi(ACPI_ADR_DP, U32(0x80010100)), kAnyFlags, "AcpiAdr(0x80010100)"},

    // Messaging.
    {Msg(MSG_ATAPI_DP, Cat({{1, 1}, U16(2)})), kFull, "Ata(Secondary,Slave,0x2)"},
    {Msg(MSG_ATAPI_DP, Cat({{0, 0}, U16(0)})), kFull, "Ata(Primary,Master,0x0)"},
    {Msg(MSG_ATAPI_DP, Cat({{1, 1}, U16(2)})), kDisplayOnly, "Ata(0x2)"},
    {Msg(MSG_SCSI_DP, Cat({U16(1), U16(2)})), kAnyFlags, "Scsi(0x1,0x2)"},
    {Msg(MSG_FIBRECHANNEL_DP, Cat({U32(0), U64(0x1122334455667788), U64(0x10)})), kAnyFlags,
     "Fibre(0x1122334455667788,0x10)"},
    {Msg(MSG_FIBRECHANNELEX_DP, Cat({U32(0), Hex("0102030405060708"), Hex("1112131415161718")})), kAnyFlags,
     "FibreEx(0x0102030405060708,0x1112131415161718)"},
    {SasEx(0x0302), kAnyFlags, "SasEx(0x5000000000000001,0x0000000000000002,0x1,SAS,Internal,Direct,0x4)"},
    {SasEx(0x0000), kAnyFlags, "SasEx(0x5000000000000001,0x0000000000000002,0x1,NoTopology,0,0,0)"},
    {SasEx(0x0071), kAnyFlags, "SasEx(0x5000000000000001,0x0000000000000002,0x1,SATA,External,Expanded,0)"},
    {SasEx(0x0003), kAnyFlags, "SasEx(0x5000000000000001,0x0000000000000002,0x1,0x3,0,0,0)"},
    {Msg(MSG_NVME_NAMESPACE_DP, Cat({U32(1), Hex("0102030405060708")})), kAnyFlags,
     "NVMe(0x1,08-07-06-05-04-03-02-01)"},
    {Msg(MSG_UFS_DP, Hex("01 02")), kAnyFlags, "UFS(0x1,0x2)"},
    {Msg(MSG_SD_DP, Hex("03")), kAnyFlags, "SD(0x3)"},
    {Msg(MSG_EMMC_DP, Hex("00")), kAnyFlags, "eMMC(0x0)"},
    {Msg(MSG_1394_DP, Cat({U32(0), U64(0xABCDEF)})), kAnyFlags, "I1394(0000000000ABCDEF)"},
    {Msg(MSG_USB_DP, Hex("01 00")), kAnyFlags, "USB(0x1,0x0)"},
    {Msg(MSG_USB_WWID_DP, Cat({U16(1), U16(0x0781), U16(0x5567), Utf16(u"A1")})), kAnyFlags,
     "UsbWwid(0x781,0x5567,0x1,\"A1\")"},
    {Msg(MSG_USB_WWID_DP, Cat({U16(1), U16(0x0781), U16(0x5567), Utf16(u"A"), U16(0)})), kAnyFlags,
     "UsbWwid(0x781,0x5567,0x1,\"A\")"},
    {Msg(MSG_DEVICE_LOGICAL_UNIT_DP, Hex("05")), kAnyFlags, "Unit(0x5)"},
    {Msg(MSG_USB_CLASS_DP, Cat({U16(0x0781), U16(0x5567), Hex("08 06 50")})), kAnyFlags,
     "UsbMassStorage(0x781,0x5567,0x6,0x50)"},
    {Msg(MSG_USB_CLASS_DP, Cat({U16(0xFFFF), U16(0xFFFF), Hex("03 01 01")})), kAnyFlags,
     "UsbHID(0xFFFF,0xFFFF,0x1,0x1)"},
    {Msg(MSG_USB_CLASS_DP, Cat({U16(0x0781), U16(0x5567), Hex("FE 01 00")})), kAnyFlags,
     "UsbDeviceFirmwareUpdate(0x781,0x5567,0x0)"},
    {Msg(MSG_USB_CLASS_DP, Cat({U16(0x0781), U16(0x5567), Hex("FE 03 02")})), kAnyFlags,
     "UsbTestAndMeasurement(0x781,0x5567,0x2)"},
    {Msg(MSG_USB_CLASS_DP, Cat({U16(0x0781), U16(0x5567), Hex("FE 04 00")})), kAnyFlags,
     "UsbClass(0x781,0x5567,0xFE,0x4,0x0)"},
    {Msg(MSG_USB_CLASS_DP, Cat({U16(1), U16(2), Hex("FF 00 00")})), kAnyFlags, "UsbClass(0x1,0x2,0xFF,0x0,0x0)"},
    {Msg(MSG_SATA_DP, Cat({U16(1), U16(0xFFFF), U16(0)})), kAnyFlags, "Sata(0x1,0xFFFF,0x0)"},
    {Msg(MSG_I2O_DP, U32(7)), kAnyFlags, "I2O(0x7)"},
    {Msg(MSG_MAC_ADDR_DP, Cat({Hex("00 11 22 33 44 5F"), Zeros(26), {1}})), kAnyFlags, "MAC(00112233445F,0x1)"},
    {Msg(MSG_MAC_ADDR_DP, Cat({Hex("00 11 22 33 44 5F"), Zeros(26), {0x20}})), kAnyFlags,
     "MAC(00112233445F" + std::string(52, '0') + ",0x20)"},
    {Ipv4(Ip4Local, Ip4Remote, 6, 1, Hex("C0A800FE FFFFFF00")), kFull,
     "IPv4(192.168.0.1,TCP,Static,192.168.0.2,192.168.0.254,255.255.255.0)"},
    {Ipv4(Ip4Local, Ip4Remote, 6, 1, Hex("C0A800FE FFFFFF00")), kDisplayOnly, "IPv4(192.168.0.1)"},
    {Ipv4({10, 0, 0, 2}, {10, 0, 0, 1}, 17, 0, {}), kFull, "IPv4(10.0.0.1,UDP,DHCP,10.0.0.2)"},
    {Ipv4({10, 0, 0, 2}, {10, 0, 0, 1}, 1, 0, {}), kFull, "IPv4(10.0.0.1,0x1,DHCP,10.0.0.2)"},
    {Ipv6(6, 1, Cat({{64}, Hex("FE80 0000 0000 0000 0000 0000 0000 00FF")})), kFull,
     "IPv6(" + kIpv6Remote + ",TCP,StatelessAutoConfigure," + kIpv6Local + ",0x40,FE80:0000:0000:0000:0000:0000:0000:00FF)"},
    {Ipv6(6, 1, Cat({{64}, Zeros(16)})), kDisplayOnly, "IPv6(" + kIpv6Remote + ")"},
    {Ipv6(17, 0, {}), kFull, "IPv6(" + kIpv6Remote + ",UDP,Static," + kIpv6Local + ")"},
    {Ipv6(2, 2, {}), kFull, "IPv6(" + kIpv6Remote + ",0x2,StatefulAutoConfigure," + kIpv6Local + ")"},
    {Msg(MSG_INFINIBAND_DP, Cat({U32(1), GuidBytes(kGuid), U64(2), U64(3), U64(4)})), kAnyFlags,
     "Infiniband(0x1," + kGuidText + ",0x2,0x3,0x4)"},
    {Msg(MSG_UART_DP, Cat({U32(0), U64(115200), Hex("08 01 01")})), kAnyFlags, "Uart(115200,8,N,1)"},
    {Msg(MSG_UART_DP, Cat({U32(0), U64(0), Hex("00 00 00")})), kAnyFlags, "Uart(DEFAULT,DEFAULT,D,D)"},
    {Msg(MSG_UART_DP, Cat({U32(0), U64(9600), Hex("07 05 02")})), kAnyFlags, "Uart(9600,7,S,1.5)"},
    {Msg(MSG_UART_DP, Cat({U32(0), U64(9600), Hex("07 06 04")})), kAnyFlags, "Uart(9600,7,x,x)"},
    {Msg(MSG_UART_DP, Cat({U32(0), U64(9600), Hex("07 03 03")})), kAnyFlags, "Uart(9600,7,O,2)"},
    {Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiPcAnsiGuid), kShortcuts, "VenPcAnsi()"},
    {Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiPcAnsiGuid), kNoShortcuts,
     "VenMsg(E0C14753-F9BE-11D2-9A0C-0090273FC14D)"},
    {Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiVT100Guid), kShortcuts, "VenVt100()"},
    {Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiVT100PlusGuid), kShortcuts, "VenVt100Plus()"},
    {Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiVTUTF8Guid), kShortcuts, "VenUtf8()"},
    {Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiDebugPortDevicePathGuid), kShortcuts, "DebugPort()"},
    {Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiUartDevicePathGuid, U32(0)), kShortcuts, "UartFlowCtrl(None)"},
    {Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiUartDevicePathGuid, U32(1)), kShortcuts,
     "UartFlowCtrl(Hardware)"},
    {Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiUartDevicePathGuid, U32(2)), kShortcuts,
     "UartFlowCtrl(XonXoff)"},
    {Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiUartDevicePathGuid, U32(2)), kNoShortcuts,
     "VenMsg(37499A9D-542F-4C89-A026-35DA142094E4,02000000)"},
    {Sas(0x0302), kShortcuts, "SAS(0x5000000000000001,0x2,0x1,SAS,Internal,Direct,0x4,0x7)"},
    {Sas(0x0000), kShortcuts, "SAS(0x5000000000000001,0x2,0x1,NoTopology,0,0,0,0x7)"},
    {Sas(0x0031), kShortcuts, "SAS(0x5000000000000001,0x2,0x1,SATA,External,Direct,0,0x7)"},
    {Sas(0x0081), kShortcuts, "SAS(0x5000000000000001,0x2,0x1,0x81,0,0,0,0x7)"},
    {Msg(MSG_ISCSI_DP, Cat({U16(0), U16(0x080A), Hex("0001000000000000"), U16(1), Ascii("iqn.x")})), kAnyFlags,
     "iSCSI(iqn.x,0x1,0x0001000000000000,CRC32C,CRC32C,None,TCP)"},
    {Msg(MSG_ISCSI_DP, Cat({U16(1), U16(0x1000), Zeros(8), U16(0), Ascii("t")})), kAnyFlags,
     "iSCSI(t,0x0,0x0000000000000000,None,None,CHAP_UNI,reserved)"},
    {Msg(MSG_ISCSI_DP, Cat({U16(0), U16(0), Zeros(8), U16(0), Ascii("t")})), kAnyFlags,
     "iSCSI(t,0x0,0x0000000000000000,None,None,CHAP_BI,TCP)"},
    {Msg(MSG_VLAN_DP, U16(100)), kAnyFlags, "Vlan(100)"},
    {Msg(MSG_DNS_DP, Cat({{0}, Hex("08080808"), Zeros(12), Hex("01010101"), Zeros(12)})), kAnyFlags,
     "Dns(8.8.8.8,1.1.1.1)"},
    {Msg(MSG_DNS_DP, Cat({{1}, Hex("2001 0DB8 0000 0000 0000 0000 0000 0001")})), kAnyFlags, "Dns(" + kIpv6Remote + ")"},
    {Msg(MSG_URI_DP, Ascii("http://a/b")), kAnyFlags, "Uri(http://a/b)"},
    {Msg(MSG_BLUETOOTH_DP, Hex("01 02 03 04 05 0A")), kAnyFlags, "Bluetooth(01020304050A)"},
    {Msg(MSG_WIFI_DP, Cat({Ascii("HomeNet"), Zeros(25)})), kAnyFlags, "Wi-Fi(HomeNet)"},
    {Msg(MSG_WIFI_DP, Cat({Ascii(std::string(32, 's')), Ascii("tail")})), kAnyFlags,
     "Wi-Fi(" + std::string(32, 's') + ")"},
    {Msg(MSG_BLUETOOTH_LE_DP, Hex("0A 0B 0C 0D 0E 0F 01")), kAnyFlags, "BluetoothLE(0A0B0C0D0E0F,0x01)"},

    // Media.
    {HardDrive(SIGNATURE_TYPE_MBR, Cat({U32(0x12345678), Zeros(12)})), kAnyFlags,
     "HD(1,MBR,0x12345678,0x800,0x100000)"},
    {HardDrive(SIGNATURE_TYPE_GUID, GuidBytes(kGuid)), kAnyFlags, "HD(1,GPT," + kGuidText + ",0x800,0x100000)"},
    {HardDrive(0, Zeros(16)), kAnyFlags, "HD(1,0,0,0x800,0x100000)"},
    {Media(MEDIA_CDROM_DP, Cat({U32(1), U64(0x10), U64(0x20)})), kFull, "CDROM(0x1,0x10,0x20)"},
    {Media(MEDIA_CDROM_DP, Cat({U32(1), U64(0x10), U64(0x20)})), kDisplayOnly, "CDROM(0x1)"},
    {Vendor(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, kGuid, Hex("01")), kAnyFlags, "VenMedia(" + kGuidText + ",01)"},
    {Media(MEDIA_PROTOCOL_DP, GuidBytes(kGuid)), kAnyFlags, "Media(" + kGuidText + ")"},
    {Media(MEDIA_FILEPATH_DP, Utf16(std::u16string(u"\\EFI\\BOOT") + u'\0')), kAnyFlags, "\\EFI\\BOOT"},
    {Media(MEDIA_PIWG_FW_VOL_DP, GuidBytes(kGuid)), kAnyFlags, "Fv(" + kGuidText + ")"},
    {Media(MEDIA_PIWG_FW_FILE_DP, GuidBytes(kGuid)), kAnyFlags, "FvFile(" + kGuidText + ")"},
    {Media(MEDIA_RELATIVE_OFFSET_RANGE_DP, Cat({U32(0), U64(0x100), U64(0x1FF)})), kAnyFlags, "Offset(0x100,0x1FF)"},
    {RamDisk(gEfiVirtualDiskGuid), kAnyFlags, "VirtualDisk(0x1000,0x100001FFF,2)"},
    {RamDisk(gEfiVirtualCdGuid), kAnyFlags, "VirtualCD(0x1000,0x100001FFF,2)"},
    {RamDisk(gEfiPersistentVirtualDiskGuid), kAnyFlags, "PersistentVirtualDisk(0x1000,0x100001FFF,2)"},
    {RamDisk(gEfiPersistentVirtualCdGuid), kAnyFlags, "PersistentVirtualCD(0x1000,0x100001FFF,2)"},
    {RamDisk(kGuid), kAnyFlags, "RamDisk(0x1000,0x100001FFF,2," + kGuidText + ")"},

    // BBS.
    {Node(BBS_DEVICE_PATH, BBS_BBS_DP, Cat({U16(2), U16(0x100), Ascii("Disk"), {0}})), kFull, "BBS(HD,Disk,0x100)"},
    {Node(BBS_DEVICE_PATH, BBS_BBS_DP, Cat({U16(2), U16(0x100), Ascii("Disk"), {0}})), kDisplayOnly, "BBS(HD,Disk)"},
    {Node(BBS_DEVICE_PATH, BBS_BBS_DP, Cat({U16(6), U16(0), Ascii("Net"), {0}})), kFull, "BBS(Network,Net,0x0)"},
    {Node(BBS_DEVICE_PATH, BBS_BBS_DP, Cat({U16(0x80), U16(1), Ascii("X"), {0}})), kFull, "BBS(0x80,X,0x1)"},

    // The generic form: no row for the pair (hexadecimal digits upper case, as everywhere).
    {Hw(9, Hex("AB CD")), kAnyFlags, "HardwarePath(9,ABCD)"},
    {Acpi(4, U32(1)), kAnyFlags, "AcpiPath(4,01000000)"},
    {Msg(32, {}), kAnyFlags, "Msg(32)"},
    {Media(10, Hex("01")), kAnyFlags, "MediaPath(10,01)"},
    {Node(BBS_DEVICE_PATH, 2, {}), kAnyFlags, "BbsPath(2)"},
    {Node(0x10, 2, Hex("FF")), kAnyFlags, "Path(16,2,FF)"},

    // Paths: "/" between nodes, "," between instances and nothing around it.
    {Cat({Acpi(ACPI_DP, Cat({U32(EISA_PNP_ID(0x0A03)), U32(0)})), Hw(HW_PCI_DP, Hex("02 1F")),
          Msg(MSG_SATA_DP, Cat({U16(0), U16(0xFFFF), U16(0)})),
          HardDrive(SIGNATURE_TYPE_MBR, Cat({U32(0xCAFE), Zeros(12)})),
          Media(MEDIA_FILEPATH_DP, Utf16(std::u16string(u"\\a.efi") + u'\0'))}),
     kAnyFlags, "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0x0000CAFE,0x800,0x100000)/\\a.efi"},
    {Cat({Hw(HW_PCI_DP, Hex("00 01")), EndInstance(), Hw(HW_PCI_DP, Hex("00 02")), Msg(MSG_USB_DP, Hex("01 00"))}),
     kAnyFlags, "Pci(0x1,0x0),Pci(0x2,0x0)/USB(0x1,0x0)"},
    // A printer that writes nothing leaves the separator in front of it.
    {Cat({Hw(HW_PCI_DP, Hex("00 01")), Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiUartDevicePathGuid, U32(3)),
          Hw(HW_PCI_DP, Hex("00 02"))}),
     kShortcuts, "Pci(0x1,0x0)//Pci(0x2,0x0)"},
  };
}

struct FLAG_SETTING {
  BOOLEAN DisplayOnly;
  BOOLEAN AllowShortcuts;
};

// A text that changes with a flag needs one row per value of that flag. The CD-ROM node, for
// example, has a kFull row with CDROM(0x1,0x10,0x20) and a kDisplayOnly row with CDROM(0x1), which
// together cover all four pairs.
std::vector<FLAG_SETTING> Settings(FLAGS Flags) {
  switch (Flags) {
    case kFull:
      return {{FALSE, FALSE}, {FALSE, TRUE}};
    case kDisplayOnly:
      return {{TRUE, FALSE}, {TRUE, TRUE}};
    case kNoShortcuts:
      return {{FALSE, FALSE}, {TRUE, FALSE}};
    case kShortcuts:
      return {{FALSE, TRUE}, {TRUE, TRUE}};
    // kAnyFlags arrives here. An enumerator added without its own case would also be run with all
    // four pairs.
    default:
      return {{FALSE, FALSE}, {FALSE, TRUE}, {TRUE, FALSE}, {TRUE, TRUE}};
  }
}

// Null becomes "<NULL>" so that a refused conversion can be told from an empty text, which a lone
// end node yields. The check must come before TakeText, which dereferences its argument.
std::string ToText(const Bytes &Data, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  CHAR16 *Text = DevicePathToText(AsPath(Data), DisplayOnly, AllowShortcuts);
  return Text == nullptr ? "<NULL>" : TakeText(Text);
}

// The path copied into a buffer exactly its size, so ASan sees any read past it.
std::string ToTextExact(const Bytes &Data, BOOLEAN DisplayOnly = FALSE, BOOLEAN AllowShortcuts = FALSE) {
  // A vector may own more memory than its size, so reading the path straight from Data could hide
  // a read past the end.
  std::unique_ptr<UINT8[]> Exact(new UINT8[Data.size()]);
  std::memcpy(Exact.get(), Data.data(), Data.size());
  CHAR16 *Text = DevicePathToText(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Exact.get()), DisplayOnly, AllowShortcuts);
  return Text == nullptr ? "<NULL>" : TakeText(Text);
}

using DevicePathToTextTest = DevicePathTest;

TEST_F(DevicePathToTextTest, EveryPrinter) {
  for (const FIXTURE &Fixture : Fixtures()) {
    for (const FLAG_SETTING &Setting : Settings(Fixture.Flags)) {
      // EXPECT_EQ does not stop the loops, so one run can report several failures; the trace tells
      // which fixture and flag pair each belongs to.
      SCOPED_TRACE(testing::Message() << Fixture.Text << " DisplayOnly " << int(Setting.DisplayOnly)
                                      << " AllowShortcuts " << int(Setting.AllowShortcuts));
      EXPECT_EQ(ToTextExact(Path({Fixture.Nodes}), Setting.DisplayOnly, Setting.AllowShortcuts), Fixture.Text);
    }
  }
}

// The table ends at the entry whose Function is null. For each row, every node of every fixture is
// searched for the same type and subtype, so a node inside a longer path counts as coverage too.
TEST_F(DevicePathToTextTest, EveryRowHasAFixtureAndAMinimumLength) {
  UINTN Rows = 0;
  for (const NODE_TO_TEXT_ENTRY *Each = mNodeToTextTable; Each->Function != nullptr; Each++, Rows++) {
    // MinLength counts the node header, so no row may ask for less than those four bytes.
    EXPECT_GE(Each->MinLength, sizeof(EFI_DEVICE_PATH_PROTOCOL));
    bool Covered = false;
    for (const FIXTURE &Fixture : Fixtures()) {
      // The step is the node's own little-endian length, and the bound keeps the header read
      // inside the vector. For Pci, end of instance, Pci, USB the offsets are 0, 6, 10 and 16, and
      // the walk stops at 22.
      for (size_t At = 0; At + 4 <= Fixture.Nodes.size(); At += Fixture.Nodes[At + 2] | (Fixture.Nodes[At + 3] << 8)) {
        Covered = Covered || (Fixture.Nodes[At] == Each->Type && Fixture.Nodes[At + 1] == Each->SubType);
      }
    }
    EXPECT_TRUE(Covered) << "no fixture for " << int(Each->Type) << "/" << int(Each->SubType);
  }
  // The exact count makes an added or removed printer fail here until this number is brought into
  // line.
  EXPECT_EQ(Rows, 49u);
}

// A null path gives null, but a path that is only an end node gives an empty string the caller
// must free. The last case puts a well-formed PCI node behind the end node to show that the walk
// does not reach it.
TEST_F(DevicePathToTextTest, NullAndEmptyPaths) {
  EXPECT_EQ(DevicePathToText(nullptr, FALSE, FALSE), nullptr);
  EXPECT_EQ(ToText(End(), FALSE, FALSE), "");
  EXPECT_EQ(ToText(Cat({End(), Hw(HW_PCI_DP, Hex("00 01"))}), FALSE, FALSE), "") << "nothing after the end node";
}

// A node too short for its printer must not be read past its end. It falls back to the generic
// form: the type's name, the subtype in decimal and the body in hexadecimal. A PCI node with the
// single body byte 02 thus prints as HardwarePath(1,02).
TEST_F(DevicePathToTextTest, ShortNodesPrintInTheGenericForm) {
  // Each is one byte shorter than the fields its printer reads.
  struct CASE {
    Bytes Node;
    std::string Text;
  };
  // The fixed IPv4 fields take 15 bytes (4+4+2+2+2+1), so 14 zero bytes fall back and print as 28
  // digits; IPv6 needs 39 and gets 38. The ACPI case starts with D041030A because
  // EISA_PNP_ID(0x0A03) is 0x0A0341D0, stored low byte first.
  const std::vector<CASE> Cases = {
    {Hw(HW_PCI_DP, Hex("02")), "HardwarePath(1,02)"},
    {Hw(HW_BMC_DP, Cat({{1}, Zeros(7)})), "HardwarePath(6,0100000000000000)"},
    {Acpi(ACPI_DP, Cat({U32(EISA_PNP_ID(0x0A03)), Hex("00 00 00")})), "AcpiPath(1,D041030A000000)"},
    {Acpi(ACPI_EXTENDED_DP, Cat({U32(1), U32(2), U32(3)})), "AcpiPath(2,010000000200000003000000)"},
    {Msg(MSG_IPv4_DP, Zeros(14)), "Msg(12," + std::string(28, '0') + ")"},
    {Msg(MSG_IPv6_DP, Zeros(38)), "Msg(13," + std::string(76, '0') + ")"},
    {Msg(MSG_MAC_ADDR_DP, Hex("00 11 22 33 44 55")), "Msg(11,001122334455)"},
    {Msg(MSG_WIFI_DP, Ascii("ssid")), "Msg(28,73736964)"},
    {Media(MEDIA_HARDDRIVE_DP, U32(1)), "MediaPath(1,01000000)"},
    {Media(MEDIA_RAM_DISK_DP, Zeros(33)), "MediaPath(9," + std::string(66, '0') + ")"},
    {Node(BBS_DEVICE_PATH, BBS_BBS_DP, U16(2)), "BbsPath(1,0200)"},
    // The vendor forms that need more than the GUID print in full when shorter.
    {Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiSasDevicePathGuid, U32(0)),
     "VenMsg(D487DDB4-008B-11D9-AFDC-001083FFCA4D,00000000)"},
    {Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, gEfiUartDevicePathGuid, Hex("02")),
     "VenMsg(37499A9D-542F-4C89-A026-35DA142094E4,02)"},
  };
  for (const CASE &Case : Cases) {
    // Shortcuts are allowed so that the SAS and UART vendor nodes would take their special forms
    // if they were long enough. With FALSE they print as VenMsg at any length, and the length
    // check would go untested.
    EXPECT_EQ(ToTextExact(Path({Case.Node}), FALSE, TRUE), Case.Text);
  }
}

// A string without a terminator must stop where its node stops, and must not run into the end node
// that follows.
TEST_F(DevicePathToTextTest, StringsEndAtTheNodeEnd) {
  struct CASE {
    Bytes Node;
    std::string Text;
  };
  // Unterminated "XYZ" is taken whole as the HID string, leaving CID and UID empty. "X", a
  // terminator and "Y" give HID and UID, printed as X,,Y because CID comes between them. The USB
  // serial node with one letter and a stray byte has length 13, and (13 - 10) / 2 leaves one
  // character; with the stray byte alone the length is 11 and the serial is empty.
  const std::vector<CASE> Cases = {
    {Media(MEDIA_FILEPATH_DP, Utf16(u"AB")), "AB"},
    {Media(MEDIA_FILEPATH_DP, Cat({Utf16(u"A"), {0x42}})), "AB"},  // odd length: the last byte alone
    {Media(MEDIA_FILEPATH_DP, {}), ""},
    {Node(BBS_DEVICE_PATH, BBS_BBS_DP, Cat({U16(2), U16(0), Ascii("Disk")})), "BBS(HD,Disk,0x0)"},
    {Acpi(ACPI_EXTENDED_DP, Cat({U32(EISA_PNP_ID(0x0A03)), U32(0), U32(0), Ascii("XYZ")})),
     "AcpiEx(PNP0A03,@@@0000,0x0,XYZ,,)"},
    {Acpi(ACPI_EXTENDED_DP, Cat({U32(EISA_PNP_ID(0x0A03)), U32(0), U32(0), Ascii("X"), {0}, Ascii("Y")})),
     "AcpiEx(PNP0A03,@@@0000,0x0,X,,Y)"},
    // The serial has (Length - 10) / 2 characters: the stray last byte of an odd node is none.
    {Msg(MSG_USB_WWID_DP, Cat({U16(0), U16(1), U16(2), Utf16(u"S"), {0x4E}})), "UsbWwid(0x1,0x2,0x0,\"S\")"},
    {Msg(MSG_USB_WWID_DP, Cat({U16(0), U16(1), U16(2), {0x4E}})), "UsbWwid(0x1,0x2,0x0,\"\")"},
    {Msg(MSG_USB_WWID_DP, Cat({U16(0), U16(1), U16(2), Utf16(u"A"), U16(0), Utf16(u"B")})), "UsbWwid(0x1,0x2,0x0,\"A\")"},
    {Msg(MSG_URI_DP, {}), "Uri()"},
    {Msg(MSG_ISCSI_DP, Cat({U16(0), U16(0), Zeros(8), U16(0)})), "iSCSI(,0x0,0x0000000000000000,None,None,CHAP_BI,TCP)"},
  };
  for (const CASE &Case : Cases) {
    // Both flags keep their default FALSE, which the expected texts rely on: the BBS status field
    // and the long AcpiEx form appear only then.
    EXPECT_EQ(ToTextExact(Path({Case.Node})), Case.Text);
  }
}

// A length below the 4-byte header cannot lead to a next node, and a length of 0 would never
// advance. The walk treats such a node as the end and keeps the text printed so far, so a bad
// first node gives an empty string, not null.
TEST_F(DevicePathToTextTest, NodesWithoutAHeaderEndTheWalk) {
  const Bytes Pci = Hw(HW_PCI_DP, Hex("00 01"));
  EXPECT_EQ(ToTextExact(Cat({Pci, Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {}, 0), End()})), "Pci(0x1,0x0)");
  EXPECT_EQ(ToTextExact(Cat({Pci, Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {}, 3), End()})), "Pci(0x1,0x0)");
  EXPECT_EQ(ToTextExact(Cat({Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {}, 0), End()})), "");
}

TEST_F(DevicePathToTextTest, TextPoolGrowsAndTerminates) {
  TEXT_POOL Pool = {};
  // Printing an empty string still has to allocate the buffer and write a terminator. Used stays 0
  // because it counts characters without the terminator.
  TextPoolAppendPrint(&Pool, u"%s", u"");
  ASSERT_NE(Pool.Str, nullptr);
  EXPECT_EQ(Pool.Used, 0u);
  EXPECT_EQ(Pool.Str[0], 0);
  for (int Index = 0; Index < 100; Index++) {
    TextPoolAppendPrint(&Pool, u"%d,", Index);
  }
  std::string Expected;
  for (int Index = 0; Index < 100; Index++) {
    Expected += std::to_string(Index) + ",";
  }
  EXPECT_EQ(Pool.Used, Expected.size());
  // Allocated is in bytes while Used is in characters. The loop writes 10 numbers of two
  // characters and 90 of three, commas included, so Used is 290 and at least 582 bytes are needed
  // with the terminator.
  EXPECT_GE(Pool.Allocated, (Pool.Used + 1) * sizeof(CHAR16));
  // TakeText also frees the pool's buffer, which this test owns because it called the append
  // function directly.
  EXPECT_EQ(TakeText(Pool.Str), Expected);
}

TEST_F(DevicePathToTextTest, LongNodesPrintInFull) {
  // The 4-byte header and 16-byte GUID bring this node to 0xFFFF bytes, the largest the 16-bit
  // length can hold. One more byte would wrap the field to 0 and end the walk at this node.
  const Bytes Data = Bytes(0xFFFF - 20, 0xA5);
  const std::string Text = ToTextExact(Path({Vendor(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, kGuid, Data)}));
  // The fixed part is 47 characters and each of the 65515 data bytes adds two digits, 131077 in
  // all. The check on the last characters then shows that the end of the data was reached.
  EXPECT_EQ(Text.size(), std::string("VenMedia(" + kGuidText + ",)").size() + 2 * Data.size());
  EXPECT_EQ(Text.substr(Text.size() - 5), "A5A5)");
}

// Each round lets one more allocation succeed than the round before, so every allocation of the
// conversion is the first to fail once. The loop ends with the first round in which nothing was
// refused.
TEST_F(DevicePathToTextTest, ExhaustedPoolGivesNullAndLeavesNothing) {
  const Bytes Data = Path({Acpi(ACPI_DP, Cat({U32(EISA_PNP_ID(0x0A03)), U32(0)})), Hw(HW_PCI_DP, Hex("02 1F")),
                           Media(MEDIA_FILEPATH_DP, Utf16(std::u16string(u"\\a.efi") + u'\0'))});
  // The reference text is made while the pool still works.
  const std::string Full = ToText(Data, FALSE, FALSE);
  bool Succeeded = false;
  for (int Calls = 0; !Succeeded; Calls++) {
    // This bound stops the test if the conversion never gets through, which would otherwise loop
    // without end.
    ASSERT_LT(Calls, 50);
    std::string Text;
    {
      ScopedAssertCapture Capture;  // a failed growth of the text is reported, then refused
      FailingPool Pool(Calls);
      Text = ToText(Data, FALSE, FALSE);
      // Failed reads a static counter that the next FailingPool resets, so the result is saved
      // here. With exactly enough calls the counter ends at 0, and only a refused call takes it
      // below.
      Succeeded = !FailingPool::Failed();
      for (const std::string &Expression : Capture.Expressions()) {
        // The expression is compared after macro expansion, so NULL appears as ((void *) 0). A
        // round that captured no assertion passes as well.
        EXPECT_EQ(Expression, "Str->Str != ((void *) 0)");
      }
    }
    // A refused allocation anywhere must give null, never a partial text. What had been allocated
    // up to then is checked by TearDown.
    EXPECT_EQ(Text, Succeeded ? Full : "<NULL>") << Calls;
  }
  // Even an empty path needs memory for its terminator, so with no allocation allowed it gives
  // null instead of "". This FailingPool lasts to the end of the test body and restores gBS before
  // TearDown runs.
  FailingPool Pool(0);
  EXPECT_EQ(DevicePathToText(AsPath(End()), FALSE, FALSE), nullptr);
}

}  // namespace
