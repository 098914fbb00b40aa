// The device path protocol: packed nodes, each with a 4-byte header (UEFI 2.10, chapter 10).
#pragma once

#include <Uefi/UefiBaseType.h>

inline constexpr EFI_GUID gEfiDevicePathProtocolGuid = {
  0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// Read and written byte by byte: nodes are packed and may sit at any alignment.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];  // of the whole node, header included, little-endian
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

#define HARDWARE_DEVICE_PATH  0x01
#define ACPI_DEVICE_PATH      0x02
#define MESSAGING_DEVICE_PATH 0x03
#define MEDIA_DEVICE_PATH     0x04
#define BBS_DEVICE_PATH       0x05
#define END_DEVICE_PATH_TYPE  0x7F

#define END_ENTIRE_DEVICE_PATH_SUBTYPE   0xFF
#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01
#define END_DEVICE_PATH_LENGTH           (sizeof(EFI_DEVICE_PATH_PROTOCOL))

// ---- Well-known vendor GUIDs (UEFI 2.10, 10.3.5 and 10.3.6) ----------------------------------
// Messaging vendor nodes naming a terminal type.
inline constexpr EFI_GUID gEfiPcAnsiGuid = {
  0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID gEfiVT100Guid = {
  0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID gEfiVT100PlusGuid = {
  0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43}};
inline constexpr EFI_GUID gEfiVTUTF8Guid = {
  0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}};
// Messaging vendor nodes with a fixed layout of their own.
inline constexpr EFI_GUID gEfiUartDevicePathGuid = {
  0x37499A9D, 0x542F, 0x4C89, {0xA0, 0x26, 0x35, 0xDA, 0x14, 0x20, 0x94, 0xE4}};
inline constexpr EFI_GUID gEfiSasDevicePathGuid = {
  0xD487DDB4, 0x008B, 0x11D9, {0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D}};
inline constexpr EFI_GUID gEfiDebugPortDevicePathGuid = {
  0xEBA4E8D2, 0x3858, 0x41EC, {0xA2, 0x81, 0x26, 0x47, 0xBA, 0x96, 0x60, 0xD0}};
// RAM disk types (10.3.6.9).
inline constexpr EFI_GUID gEfiVirtualDiskGuid = {
  0x77AB535A, 0x45FC, 0x624B, {0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E}};
inline constexpr EFI_GUID gEfiVirtualCdGuid = {
  0x3D5ABD30, 0x4175, 0x87CE, {0x6D, 0x64, 0xD2, 0xAD, 0xE5, 0x23, 0xC4, 0xBB}};
inline constexpr EFI_GUID gEfiPersistentVirtualDiskGuid = {
  0x5CEA02C9, 0x4D07, 0x69D3, {0x26, 0x9F, 0x44, 0x96, 0xFB, 0xE0, 0x96, 0xF9}};
inline constexpr EFI_GUID gEfiPersistentVirtualCdGuid = {
  0x08018188, 0x42CD, 0xBB48, {0x10, 0x0F, 0x53, 0x87, 0xD5, 0x3D, 0xED, 0x3D}};

// ---- Nodes (UEFI 2.10, 10.3) ---------------------------------------------------------------
// Packed as they sit in a path; the multi-byte fields are little-endian and may be unaligned.
// Each node's size is its fixed part; nodes marked "+" carry variable data behind it.
#pragma pack(push, 1)

// -- Hardware (type 1) --
#define HW_PCI_DP        0x01
#define HW_PCCARD_DP     0x02
#define HW_MEMMAP_DP     0x03
#define HW_VENDOR_DP     0x04
#define HW_CONTROLLER_DP 0x05
#define HW_BMC_DP        0x06

struct PCI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
};
static_assert(sizeof(PCI_DEVICE_PATH) == 6);

struct PCCARD_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 FunctionNumber;
};
static_assert(sizeof(PCCARD_DEVICE_PATH) == 5);

struct MEMMAP_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 MemoryType;         // an EFI_MEMORY_TYPE
  UINT64 StartingAddress;
  UINT64 EndingAddress;      // last byte, inclusive
};
static_assert(sizeof(MEMMAP_DEVICE_PATH) == 24);

struct VENDOR_DEVICE_PATH {  // hardware, messaging or media vendor node; + vendor data
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20);

struct CONTROLLER_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ControllerNumber;
};
static_assert(sizeof(CONTROLLER_DEVICE_PATH) == 8);

#define BMC_INTERFACE_TYPE_UNKNOWN 0x00
#define BMC_INTERFACE_TYPE_KCS     0x01
#define BMC_INTERFACE_TYPE_SMIC    0x02
#define BMC_INTERFACE_TYPE_BT      0x03
struct BMC_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 InterfaceType;
  UINT64 BaseAddress;        // at offset 5: never aligned
};
static_assert(sizeof(BMC_DEVICE_PATH) == 13);
static_assert(offsetof(BMC_DEVICE_PATH, BaseAddress) == 5);

// -- ACPI (type 2) --
#define ACPI_DP          0x01
#define ACPI_EXTENDED_DP 0x02
#define ACPI_ADR_DP      0x03

#define PNP_EISA_ID_CONST      0x41D0  // "PNP" compressed: five bits per letter
#define EISA_PNP_ID(PnpId)     ((UINT32)(((PnpId) << 16) | PNP_EISA_ID_CONST))
#define EISA_ID_TO_NUM(EisaId) ((EisaId) >> 16)
#define PNP_EISA_ID_MASK       0xFFFF

struct ACPI_HID_DEVICE_PATH {  // PciRoot(UID) is HID EISA_PNP_ID(0x0A03)
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
};
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12);

// + three NUL-terminated ASCII strings: HIDSTR, UIDSTR, CIDSTR (each at least its NUL).
struct ACPI_EXTENDED_HID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
  UINT32 CID;
};
static_assert(sizeof(ACPI_EXTENDED_HID_DEVICE_PATH) == 16);
#define ACPI_EXTENDED_HID_MIN_LENGTH (sizeof(ACPI_EXTENDED_HID_DEVICE_PATH) + 3)

// + further 32-bit _ADR values, one per display output of the same device.
struct ACPI_ADR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ADR;
};
static_assert(sizeof(ACPI_ADR_DEVICE_PATH) == 8);

// -- Messaging (type 3) --
#define MSG_ATAPI_DP               0x01
#define MSG_SCSI_DP                0x02
#define MSG_FIBRECHANNEL_DP        0x03
#define MSG_1394_DP                0x04
#define MSG_USB_DP                 0x05
#define MSG_I2O_DP                 0x06
#define MSG_INFINIBAND_DP          0x09
#define MSG_VENDOR_DP              0x0A
#define MSG_MAC_ADDR_DP            0x0B
#define MSG_IPv4_DP                0x0C
#define MSG_IPv6_DP                0x0D
#define MSG_UART_DP                0x0E
#define MSG_USB_CLASS_DP           0x0F
#define MSG_USB_WWID_DP            0x10
#define MSG_DEVICE_LOGICAL_UNIT_DP 0x11
#define MSG_SATA_DP                0x12
#define MSG_ISCSI_DP               0x13
#define MSG_VLAN_DP                0x14
#define MSG_FIBRECHANNELEX_DP      0x15
#define MSG_SASEX_DP               0x16
#define MSG_NVME_NAMESPACE_DP      0x17
#define MSG_URI_DP                 0x18
#define MSG_UFS_DP                 0x19
#define MSG_SD_DP                  0x1A
#define MSG_BLUETOOTH_DP           0x1B
#define MSG_WIFI_DP                0x1C
#define MSG_EMMC_DP                0x1D
#define MSG_BLUETOOTH_LE_DP        0x1E
#define MSG_DNS_DP                 0x1F

struct ATAPI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 PrimarySecondary;    // 0 primary, 1 secondary channel
  UINT8 SlaveMaster;         // 0 master, 1 slave
  UINT16 Lun;
};
static_assert(sizeof(ATAPI_DEVICE_PATH) == 8);

struct SCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 Pun;                // target id
  UINT16 Lun;
};
static_assert(sizeof(SCSI_DEVICE_PATH) == 8);

struct FIBRECHANNEL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 WWN;                // world-wide name
  UINT64 Lun;
};
static_assert(sizeof(FIBRECHANNEL_DEVICE_PATH) == 24);

struct FIBRECHANNELEX_DEVICE_PATH {  // both fields are big-endian byte strings
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT8 WWN[8];
  UINT8 Lun[8];
};
static_assert(sizeof(FIBRECHANNELEX_DEVICE_PATH) == 24);

struct F1394_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 Guid;               // the 1394 GUID, a 64-bit number
};
static_assert(sizeof(F1394_DEVICE_PATH) == 16);

struct USB_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
};
static_assert(sizeof(USB_DEVICE_PATH) == 6);

struct I2O_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Tid;
};
static_assert(sizeof(I2O_DEVICE_PATH) == 8);

#define INFINIBAND_RESOURCE_FLAG_IOC_SERVICE     0x01
#define INFINIBAND_RESOURCE_FLAG_EXTENDED_BOOT   0x02
#define INFINIBAND_RESOURCE_FLAG_CONSOLE         0x04
#define INFINIBAND_RESOURCE_FLAG_STORAGE         0x08
#define INFINIBAND_RESOURCE_FLAG_NETWORK         0x10
struct INFINIBAND_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ResourceFlags;
  UINT8 PortGid[16];
  UINT64 ServiceId;          // IOC GUID or service id
  UINT64 TargetPortId;
  UINT64 DeviceId;
};
static_assert(sizeof(INFINIBAND_DEVICE_PATH) == 48);
static_assert(offsetof(INFINIBAND_DEVICE_PATH, ServiceId) == 24);

struct MAC_ADDR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_MAC_ADDRESS MacAddress;  // padded with zeros to 32 bytes
  UINT8 IfType;                // RFC 1700 hardware type; 0 and 1 mean a 6-byte address
};
static_assert(sizeof(MAC_ADDR_DEVICE_PATH) == 37);

struct IPv4_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv4_ADDRESS LocalIpAddress;
  EFI_IPv4_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;            // IP protocol number: 6 TCP, 17 UDP
  BOOLEAN StaticIpAddress;    // TRUE static, FALSE from DHCP
  EFI_IPv4_ADDRESS GatewayIpAddress;  // these two only in the 27-byte form (UEFI 2.3 and later)
  EFI_IPv4_ADDRESS SubnetMask;
};
static_assert(sizeof(IPv4_DEVICE_PATH) == 27);
static_assert(offsetof(IPv4_DEVICE_PATH, GatewayIpAddress) == 19);
#define IPv4_DEVICE_PATH_SHORT_LENGTH offsetof(IPv4_DEVICE_PATH, GatewayIpAddress)

struct IPv6_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv6_ADDRESS LocalIpAddress;
  EFI_IPv6_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  UINT8 IpAddressOrigin;      // 0 static, 1 stateless auto-configuration, 2 stateful
  UINT8 PrefixLength;         // these two only in the 60-byte form
  EFI_IPv6_ADDRESS GatewayIpAddress;
};
static_assert(sizeof(IPv6_DEVICE_PATH) == 60);
static_assert(offsetof(IPv6_DEVICE_PATH, Protocol) == 40);
static_assert(offsetof(IPv6_DEVICE_PATH, GatewayIpAddress) == 44);
#define IPv6_DEVICE_PATH_SHORT_LENGTH offsetof(IPv6_DEVICE_PATH, PrefixLength)

struct VLAN_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VlanId;
};
static_assert(sizeof(VLAN_DEVICE_PATH) == 6);

struct UART_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 BaudRate;            // 0: the device's default
  UINT8 DataBits;             // 0: default
  UINT8 Parity;               // 0 default, 1 none, 2 even, 3 odd, 4 mark, 5 space
  UINT8 StopBits;             // 0 default, 1 one, 2 one and a half, 3 two
};
static_assert(sizeof(UART_DEVICE_PATH) == 19);

struct USB_CLASS_DEVICE_PATH {  // 0xFFFF and 0xFF are wildcards
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VendorId;
  UINT16 ProductId;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
};
static_assert(sizeof(USB_CLASS_DEVICE_PATH) == 11);

#define USB_CLASS_AUDIO        1
#define USB_CLASS_CDCCONTROL   2
#define USB_CLASS_HID          3
#define USB_CLASS_IMAGE        6
#define USB_CLASS_PRINTER      7
#define USB_CLASS_MASS_STORAGE 8
#define USB_CLASS_HUB          9
#define USB_CLASS_CDCDATA      10
#define USB_CLASS_SMART_CARD   11
#define USB_CLASS_VIDEO        14
#define USB_CLASS_DIAGNOSTIC   220
#define USB_CLASS_WIRELESS     224
#define USB_CLASS_RESERVE      254  // application specific; subclasses below
#define USB_SUBCLASS_FW_UPDATE     1
#define USB_SUBCLASS_IRDA_BRIDGE   2
#define USB_SUBCLASS_TEST          3

// + the serial number: UTF-16 characters to the node's end, not necessarily terminated.
struct USB_WWID_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 InterfaceNumber;
  UINT16 VendorId;
  UINT16 ProductId;
};
static_assert(sizeof(USB_WWID_DEVICE_PATH) == 10);

struct DEVICE_LOGICAL_UNIT_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Lun;
};
static_assert(sizeof(DEVICE_LOGICAL_UNIT_DEVICE_PATH) == 5);

struct SATA_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 HBAPortNumber;
  UINT16 PortMultiplierPortNumber;  // 0xFFFF: attached to the HBA port directly
  UINT16 Lun;
};
static_assert(sizeof(SATA_DEVICE_PATH) == 10);

#define ISCSI_LOGIN_OPTION_NO_HEADER_DIGEST        0x0000
#define ISCSI_LOGIN_OPTION_HEADER_DIGEST_CRC32C    0x0002
#define ISCSI_LOGIN_OPTION_NO_DATA_DIGEST          0x0000
#define ISCSI_LOGIN_OPTION_DATA_DIGEST_CRC32C      0x0008
#define ISCSI_LOGIN_OPTION_AUTHMETHOD_CHAP         0x0000
#define ISCSI_LOGIN_OPTION_AUTHMETHOD_NON          0x0800
#define ISCSI_LOGIN_OPTION_CHAP_BI                 0x0000
#define ISCSI_LOGIN_OPTION_CHAP_UNI                0x1000
// + the target name: ASCII to the node's end, not terminated.
struct ISCSI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 NetworkProtocol;     // 0 TCP, others reserved
  UINT16 LoginOption;         // ISCSI_LOGIN_OPTION_* bits
  UINT64 Lun;                 // the 8-byte LUN as it goes on the wire (big-endian)
  UINT16 TargetPortalGroupTag;
};
static_assert(sizeof(ISCSI_DEVICE_PATH) == 18);

struct NVME_NAMESPACE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NamespaceId;
  UINT64 NamespaceUuid;       // IEEE EUI-64, byte 15 is the most significant
};
static_assert(sizeof(NVME_NAMESPACE_DEVICE_PATH) == 16);

// + the URI (RFC 3986): ASCII to the node's end, not terminated.
struct URI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
};
static_assert(sizeof(URI_DEVICE_PATH) == 4);

struct UFS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Pun;                  // target id
  UINT8 Lun;
};
static_assert(sizeof(UFS_DEVICE_PATH) == 6);

struct SD_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
};
static_assert(sizeof(SD_DEVICE_PATH) == 5);

struct EMMC_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
};
static_assert(sizeof(EMMC_DEVICE_PATH) == 5);

struct BLUETOOTH_ADDRESS {
  UINT8 Address[6];
};
struct BLUETOOTH_LE_ADDRESS {
  UINT8 Address[6];
  UINT8 Type;                 // 0 public, 1 random
};

struct BLUETOOTH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  BLUETOOTH_ADDRESS BD_ADDR;
};
static_assert(sizeof(BLUETOOTH_DEVICE_PATH) == 10);

struct WIFI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SSId[32];             // ASCII, terminated only when shorter than 32
};
static_assert(sizeof(WIFI_DEVICE_PATH) == 36);

struct BLUETOOTH_LE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  BLUETOOTH_LE_ADDRESS Address;
};
static_assert(sizeof(BLUETOOTH_LE_DEVICE_PATH) == 11);

// + 16-byte EFI_IP_ADDRESS slots, one per DNS server.
struct DNS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 IsIPv6;               // 0 IPv4 (first 4 bytes of each slot), 1 IPv6
};
static_assert(sizeof(DNS_DEVICE_PATH) == 5);

// Messaging vendor nodes with a well-known GUID (Header, Guid as VENDOR_DEVICE_PATH).
#define UART_FLOW_CONTROL_HARDWARE 0x00000001
#define UART_FLOW_CONTROL_XON_XOFF 0x00000002
struct UART_FLOW_CONTROL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;              // gEfiUartDevicePathGuid
  UINT32 FlowControlMap;      // UART_FLOW_CONTROL_* bits
};
static_assert(sizeof(UART_FLOW_CONTROL_DEVICE_PATH) == 24);

// The SAS device-topology word (also in the SAS Ex node):
//   bits 0-3 information present: 0 none, 1 SAS or SATA, 2 with the drive bay in bits 8-15
//   bit 4 SATA (else SAS), bit 5 external (else internal), bits 6-7 0 direct, 1 expanded
struct SAS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;              // gEfiSasDevicePathGuid
  UINT32 Reserved;
  UINT64 SasAddress;
  UINT64 Lun;
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};
static_assert(sizeof(SAS_DEVICE_PATH) == 44);
static_assert(offsetof(SAS_DEVICE_PATH, DeviceTopology) == 40);

struct SASEX_DEVICE_PATH {  // address and LUN are big-endian byte strings
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SasAddress[8];
  UINT8 Lun[8];
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};
static_assert(sizeof(SASEX_DEVICE_PATH) == 24);

// -- Media (type 4) --
#define MEDIA_HARDDRIVE_DP              0x01
#define MEDIA_CDROM_DP                  0x02
#define MEDIA_VENDOR_DP                 0x03
#define MEDIA_FILEPATH_DP               0x04
#define MEDIA_PROTOCOL_DP               0x05
#define MEDIA_PIWG_FW_FILE_DP           0x06
#define MEDIA_PIWG_FW_VOL_DP            0x07
#define MEDIA_RELATIVE_OFFSET_RANGE_DP  0x08
#define MEDIA_RAM_DISK_DP               0x09

#define MBR_TYPE_PCAT                        0x01
#define MBR_TYPE_EFI_PARTITION_TABLE_HEADER  0x02
#define NO_DISK_SIGNATURE   0x00
#define SIGNATURE_TYPE_MBR  0x01
#define SIGNATURE_TYPE_GUID 0x02
struct HARDDRIVE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 PartitionNumber;  // 1-based; MBR: 1-4 primary, 5 and up logical
  UINT64 PartitionStart;   // first block
  UINT64 PartitionSize;    // in blocks
  UINT8 Signature[16];     // MBR: the 32-bit disk signature; GPT: the partition's unique GUID
  UINT8 MBRType;           // MBR_TYPE_PCAT or MBR_TYPE_EFI_PARTITION_TABLE_HEADER
  UINT8 SignatureType;     // NO_DISK_SIGNATURE, SIGNATURE_TYPE_MBR or SIGNATURE_TYPE_GUID
};
static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42);
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, PartitionStart) == 8);
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, Signature) == 24);
static_assert(offsetof(HARDDRIVE_DEVICE_PATH, MBRType) == 40);

struct CDROM_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 BootEntry;        // El Torito boot catalogue entry; 0 the default
  UINT64 PartitionStart;   // first block of the El Torito image, in the medium's blocks
  UINT64 PartitionSize;
};
static_assert(sizeof(CDROM_DEVICE_PATH) == 24);

struct FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  CHAR16 PathName[1];  // NUL-terminated; the node's length covers it
};
#define SIZE_OF_FILEPATH_DEVICE_PATH offsetof(FILEPATH_DEVICE_PATH, PathName)

struct MEDIA_PROTOCOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Protocol;
};
static_assert(sizeof(MEDIA_PROTOCOL_DEVICE_PATH) == 20);

// PI firmware file and volume (PI 1.8, volume 3, 3.2; the UEFI PIWG node types).
struct MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvFileName;
};
static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20);

struct MEDIA_FW_VOL_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvName;
};
static_assert(sizeof(MEDIA_FW_VOL_DEVICE_PATH) == 20);

struct MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 StartingOffset;
  UINT64 EndingOffset;      // last byte, inclusive
};
static_assert(sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH) == 24);

struct MEDIA_RAM_DISK_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 StartingAddr[2];   // low word first
  UINT32 EndingAddr[2];     // last byte, inclusive
  EFI_GUID TypeGuid;        // gEfiVirtualDiskGuid, gEfiVirtualCdGuid, ...
  UINT16 Instance;
};
static_assert(sizeof(MEDIA_RAM_DISK_DEVICE_PATH) == 38);
static_assert(offsetof(MEDIA_RAM_DISK_DEVICE_PATH, TypeGuid) == 20);

// -- BBS: legacy BIOS boot devices (type 5) --
#define BBS_BBS_DP 0x01

#define BBS_TYPE_FLOPPY           0x01
#define BBS_TYPE_HARDDRIVE        0x02
#define BBS_TYPE_CDROM            0x03
#define BBS_TYPE_PCMCIA           0x04
#define BBS_TYPE_USB              0x05
#define BBS_TYPE_EMBEDDED_NETWORK 0x06
#define BBS_TYPE_BEV              0x80
#define BBS_TYPE_UNKNOWN          0xFF
// + the description: NUL-terminated ASCII.
struct BBS_BBS_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 DeviceType;
  UINT16 StatusFlag;
};
static_assert(sizeof(BBS_BBS_DEVICE_PATH) == 8);

#pragma pack(pop)
