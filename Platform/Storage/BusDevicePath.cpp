// The device paths of disks on the platform's buses, shaped as firmware builds them for real
// controllers, so that what reads them (mapping names, boot options) meets real paths.
#include "ImageDisk.h"

#include <cstring>

namespace {

// Zeroes the whole node first, so that a field the caller leaves unset is 0 and not stack garbage
// in the finished path.
template <typename NODE> NODE MakeNode(UINT8 Type, UINT8 SubType) {
  NODE Node;
  std::memset(&Node, 0, sizeof(Node));
  Node.Header.Type = Type;
  Node.Header.SubType = SubType;
  // The length is little-endian and covers header and body: a 10-byte SATA node gets 0x0A, 0x00.
  Node.Header.Length[0] = static_cast<UINT8>(sizeof(NODE));
  Node.Header.Length[1] = static_cast<UINT8>(sizeof(NODE) >> 8);
  return Node;
}

// Copies sizeof(NODE) bytes, so it suits fixed-size nodes only; the iSCSI node with its trailing
// name is appended directly.
template <typename NODE> void Append(std::vector<UINT8> &Path, const NODE &Node) {
  DevicePathAppendNode(Path, &Node, sizeof(Node));
}

void AppendPci(std::vector<UINT8> &Path, UINT8 Device, UINT8 Function) {
  auto Pci = MakeNode<PCI_DEVICE_PATH>(HARDWARE_DEVICE_PATH, HW_PCI_DP);
  Pci.Device = Device;
  Pci.Function = Function;
  Append(Path, Pci);
}

// Serves both the sata and cdrom rows, so equal ports on those two buses give identical paths.
void AppendSata(std::vector<UINT8> &Path, UINT16 Port) {
  AppendPci(Path, 0x1F, 0x2);
  auto Sata = MakeNode<SATA_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_SATA_DP);
  Sata.HBAPortNumber = Port;
  Sata.PortMultiplierPortNumber = 0xFFFF;  // on the HBA port itself
  Sata.Lun = 0;
  Append(Path, Sata);
}

void AppendUsb(std::vector<UINT8> &Path, UINT16 Port) {
  AppendPci(Path, 0x14, 0x0);
  auto Usb = MakeNode<USB_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_USB_DP);
  // The node holds one byte here, so paths stay distinct for ports 0 to 255 only.
  Usb.ParentPortNumber = static_cast<UINT8>(Port);
  Usb.InterfaceNumber = 0;
  Append(Path, Usb);
}

// The network controller, the IPv4 connection to the target portal and the target's LUN.
void AppendIscsi(std::vector<UINT8> &Path, UINT16 Port) {
  static constexpr char kTargetName[] = "iqn.2026-12.org.example:disks";
  AppendPci(Path, 0x19, 0x0);
  auto Mac = MakeNode<MAC_ADDR_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP);
  const UINT8 Address[6] = {0x02, 0x00, 0x00, 0x00, 0x19, 0x00};
  // Fills the first six bytes of the larger address field; the rest stay zero from MakeNode.
  std::memcpy(Mac.MacAddress.Addr, Address, sizeof(Address));
  Mac.IfType = 1;  // Ethernet
  Append(Path, Mac);
  auto Ip = MakeNode<IPv4_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_IPv4_DP);
  Ip.LocalIpAddress = {{192, 168, 0, 2}};
  Ip.RemoteIpAddress = {{192, 168, 0, 1}};
  Ip.LocalPort = 0;
  Ip.RemotePort = 3260;
  Ip.Protocol = 6;  // TCP
  Ip.StaticIpAddress = TRUE;
  Ip.SubnetMask = {{255, 255, 255, 0}};
  Append(Path, Ip);
  struct ISCSI_NODE {
    ISCSI_DEVICE_PATH Header;
    char TargetName[sizeof(kTargetName) - 1];  // not terminated
  };
  // The name must follow the fixed part without padding, as the node is copied out as raw bytes.
  static_assert(sizeof(ISCSI_NODE) == sizeof(ISCSI_DEVICE_PATH) + sizeof(kTargetName) - 1);
  ISCSI_NODE Iscsi;
  Iscsi.Header = MakeNode<ISCSI_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_ISCSI_DP);
  // MakeNode counted only the 18 fixed bytes; with the 29-character name the node is 47. The high
  // length byte stays 0, which holds while the total is below 256.
  Iscsi.Header.Header.Length[0] = static_cast<UINT8>(sizeof(ISCSI_NODE));
  Iscsi.Header.NetworkProtocol = 0;  // TCP
  Iscsi.Header.LoginOption = ISCSI_LOGIN_OPTION_AUTHMETHOD_NON;
  // The LUN as it goes on the wire: peripheral addressing, the number in the second byte.
  UINT8 Lun[8] = {0, static_cast<UINT8>(Port), 0, 0, 0, 0, 0, 0};
  // Copied as bytes to keep the wire order: port 3 is stored as 00 03 00 and so on, whatever the
  // host's byte order.
  std::memcpy(&Iscsi.Header.Lun, Lun, sizeof(Lun));
  Iscsi.Header.TargetPortalGroupTag = 1;
  std::memcpy(Iscsi.TargetName, kTargetName, sizeof(Iscsi.TargetName));
  DevicePathAppendNode(Path, &Iscsi, sizeof(Iscsi));
}

struct BUS_ROW {
  const char *Name;
  STORAGE_BUS Bus;
  void (*AppendController)(std::vector<UINT8> &Path, UINT16 Port);
};

// Name lookup and path building both read this table, so a new bus needs one row here.
constexpr BUS_ROW kBuses[] = {
  {"sata", STORAGE_BUS::Sata, AppendSata},
  {"usb", STORAGE_BUS::Usb, AppendUsb},
  {"cdrom", STORAGE_BUS::Cdrom, AppendSata},
  {"iscsi", STORAGE_BUS::Iscsi, AppendIscsi},
};

}  // namespace

// The match is exact and case-sensitive; on false, *Bus is left untouched.
bool StorageBusFromName(const char *Name, STORAGE_BUS *Bus) {
  for (const BUS_ROW &Row : kBuses) {
    if (std::strcmp(Row.Name, Name) == 0) {
      *Bus = Row.Bus;
      return true;
    }
  }
  return false;
}

std::vector<UINT8> StorageBusDevicePath(STORAGE_BUS Bus, UINT16 Port) {
  std::vector<UINT8> Path;
  auto Root = MakeNode<ACPI_HID_DEVICE_PATH>(ACPI_DEVICE_PATH, ACPI_DP);
  Root.HID = EISA_PNP_ID(0x0A03);  // PciRoot(0x0)
  Root.UID = 0;
  Append(Path, Root);
  // The loop does not stop at a match, so a bus listed twice would get two controllers; one
  // without a row gets the root alone.
  for (const BUS_ROW &Row : kBuses) {
    if (Row.Bus == Bus) {
      Row.AppendController(Path, Port);
    }
  }
  return Path;
}
