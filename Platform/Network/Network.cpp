// Attaching and detaching emulated network interfaces: each one a handle with a device path,
// the simple network protocol and (optionally) the adapter information protocol.
#include "NetworkInterface.h"

#include <Protocol/DevicePath.h>

#include "Platform/Core/SystemTable.h"

#include <algorithm>
#include <cstring>

namespace {

// Interfaces in attach order.
std::vector<NETWORK_INTERFACE *> mInterfaces;

// Pci() device numbers handed to interfaces, below the platform's storage controllers (0x14
// and 0x1F).
constexpr UINT8 kFirstPciDevice = 0x02;
// Both ends are included, so at most 18 interfaces (0x02 to 0x13) can be attached at once.
constexpr UINT8 kLastPciDevice = 0x13;

// Node is taken by value, so the header is written into a private copy before its bytes are
// appended. Length counts the header too, low byte first: the 6-byte PCI node gets {6, 0}.
template <typename NODE> void AppendNode(std::vector<UINT8> &Path, UINT8 Type, UINT8 SubType, NODE Node) {
  Node.Header.Type = Type;
  Node.Header.SubType = SubType;
  Node.Header.Length[0] = static_cast<UINT8>(sizeof(NODE));
  Node.Header.Length[1] = static_cast<UINT8>(sizeof(NODE) >> 8);
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(&Node);
  Path.insert(Path.end(), Bytes, Bytes + sizeof(NODE));
}

// PciRoot(0x0)/Pci(Device,0x0)/MAC(address,0x1)
std::vector<UINT8> BuildDevicePath(UINT8 PciDevice, const EFI_SIMPLE_NETWORK_MODE &Mode) {
  std::vector<UINT8> Path;
  // Sized up front: one allocation (and no false overflow report from GCC 12 on a growing buffer).
  Path.reserve(sizeof(ACPI_HID_DEVICE_PATH) + sizeof(PCI_DEVICE_PATH) + sizeof(MAC_ADDR_DEVICE_PATH) +
               END_DEVICE_PATH_LENGTH);
  ACPI_HID_DEVICE_PATH Root;
  // Zeroing supplies the fields not set below, here the UID 0 of PciRoot(0x0) and later the PCI
  // function 0.
  std::memset(&Root, 0, sizeof(Root));
  Root.HID = EISA_PNP_ID(0x0A03);
  AppendNode(Path, ACPI_DEVICE_PATH, ACPI_DP, Root);
  PCI_DEVICE_PATH Pci;
  std::memset(&Pci, 0, sizeof(Pci));
  Pci.Device = PciDevice;
  AppendNode(Path, HARDWARE_DEVICE_PATH, HW_PCI_DP, Pci);
  MAC_ADDR_DEVICE_PATH Mac;
  std::memset(&Mac, 0, sizeof(Mac));
  // The permanent address keeps the path stable when StationAddress changes the current one. Mode
  // must therefore be filled in before the path is built.
  Mac.MacAddress = Mode.PermanentAddress;
  Mac.IfType = Mode.IfType;
  AppendNode(Path, MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, Mac);
  EFI_DEVICE_PATH_PROTOCOL End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE,
                                  {END_DEVICE_PATH_LENGTH, 0}};
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(&End);
  Path.insert(Path.end(), Bytes, Bytes + sizeof(End));
  return Path;
}

// The lowest device number no interface uses; 0 when all are taken.
UINT8 FreePciDevice() {
  for (UINT8 Device = kFirstPciDevice; Device <= kLastPciDevice; Device++) {
    // Numbers come back into use after a detach: with 0x02, 0x03 and 0x04 attached, removing 0x03
    // makes 0x03 the next one given out.
    if (std::none_of(mInterfaces.begin(), mInterfaces.end(),
                     [&](const NETWORK_INTERFACE *Nic) { return Nic->PciDevice == Device; })) {
      return Device;
    }
  }
  return 0;
}

// The protocol list for (un)installing: a NULL GUID ends it, which leaves the adapter
// information protocol out when the interface has none.
const EFI_GUID *AdapterInformationGuid(const NETWORK_INTERFACE *Nic) {
  return Nic->HasAdapterInformation ? &gEfiAdapterInformationProtocolGuid : nullptr;
}

// Publishes pointers into the record itself, so from here until Uninstall succeeds the record must
// not move and DevicePath must not be resized. Handle must be NULL on entry, which asks the
// firmware for a new handle.
EFI_STATUS Install(NETWORK_INTERFACE *Nic) {
  EFI_BOOT_SERVICES *BS = PlatformBootServices();
  // The event has to exist before the protocol is installed, because a driver may read
  // WaitForPacket as soon as it finds the protocol.
  EFI_STATUS Status = BS->CreateEvent(0, TPL_APPLICATION, nullptr, nullptr, &Nic->Snp.WaitForPacket);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = BS->InstallMultipleProtocolInterfaces(&Nic->Handle, &gEfiDevicePathProtocolGuid, Nic->DevicePath.data(),
                                                 &gEfiSimpleNetworkProtocolGuid, &Nic->Snp,
                                                 AdapterInformationGuid(Nic), &Nic->Aip, nullptr);
  if (EFI_ERROR(Status)) {
    BS->CloseEvent(Nic->Snp.WaitForPacket);
    Nic->Handle = nullptr;
  }
  return Status;
}

// Takes back what Install published. The list must name the same pointers, so
// HasAdapterInformation and DevicePath may not change in between.
EFI_STATUS Uninstall(NETWORK_INTERFACE *Nic) {
  EFI_BOOT_SERVICES *BS = PlatformBootServices();
  // Drivers that hold the protocols open would make the removal fail, so they are disconnected
  // first. The result is not checked here; the uninstall below decides.
  BS->DisconnectController(Nic->Handle, nullptr, nullptr);
  EFI_STATUS Status = BS->UninstallMultipleProtocolInterfaces(
    Nic->Handle, &gEfiDevicePathProtocolGuid, Nic->DevicePath.data(), &gEfiSimpleNetworkProtocolGuid, &Nic->Snp,
    AdapterInformationGuid(Nic), &Nic->Aip, nullptr);
  // The event stays open on failure, since the protocol that refers to it may still be in use.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BS->CloseEvent(Nic->Snp.WaitForPacket);
  return EFI_SUCCESS;
}

}  // namespace

NETWORK_INTERFACE *NetworkInterfaceOf(EFI_HANDLE Handle) {
  // A NULL handle never matches, not even a record whose own Handle is NULL.
  auto Found = std::find_if(mInterfaces.begin(), mInterfaces.end(),
                            [&](const NETWORK_INTERFACE *Nic) { return Handle != nullptr && Nic->Handle == Handle; });
  return Found == mInterfaces.end() ? nullptr : *Found;
}

EFI_HANDLE NetworkAttachInterface(const NETWORK_INTERFACE_OPTIONS &Options, EFI_STATUS *Status) {
  EFI_STATUS Ignored;
  // With this reference the code below can store its result whether or not the caller asked for
  // it.
  EFI_STATUS &Result = Status != nullptr ? *Status : Ignored;
  if (!PlatformIsUp()) {
    Result = EFI_NOT_READY;
    return nullptr;
  }
  const UINT8 PciDevice = FreePciDevice();
  if (PciDevice == 0) {
    Result = EFI_OUT_OF_RESOURCES;
    return nullptr;
  }
  // The empty parentheses zero every member without an initializer of its own, among them Handle,
  // which Install needs as NULL.
  auto *Nic = new NETWORK_INTERFACE();
  Nic->CablePresent = Options.MediaPresent;
  Nic->HasAdapterInformation = Options.AdapterInformation;
  Nic->PciDevice = PciDevice;
  SimpleNetworkInit(Nic, Options);
  AdapterInformationInit(Nic);
  Nic->DevicePath = BuildDevicePath(PciDevice, Nic->Mode);
  // The wire comes before the installation, so drivers never see an interface that is still
  // waiting for its wire. A failure here needs only the delete, while a failed Install must detach
  // the wire as well.
  Result = WireAttach(Nic, Options);
  if (EFI_ERROR(Result)) {
    delete Nic;
    return nullptr;
  }
  Result = Install(Nic);
  if (EFI_ERROR(Result)) {
    WireDetach(Nic);
    delete Nic;
    return nullptr;
  }
  // Listed only once everything has succeeded, so a failed attach uses up no device number. During
  // Install, NetworkInterfaceOf does not find the new record yet.
  mInterfaces.push_back(Nic);
  return Nic->Handle;
}

EFI_STATUS NetworkSetMediaPresent(EFI_HANDLE Interface, bool Present) {
  NETWORK_INTERFACE *Nic = NetworkInterfaceOf(Interface);
  if (Nic == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Nic->CablePresent = Present;
  return EFI_SUCCESS;
}

EFI_STATUS NetworkDetachInterface(EFI_HANDLE Interface) {
  NETWORK_INTERFACE *Nic = NetworkInterfaceOf(Interface);
  if (Nic == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // With the platform down the protocols are not uninstalled; only the wire and the record are
  // released.
  if (PlatformIsUp()) {
    EFI_STATUS Status = Uninstall(Nic);
    if (EFI_ERROR(Status)) {
      // The interface stays listed and on its wire, so the caller can try the detach again.
      return Status;
    }
  }
  // WireDetach still needs the record, so the delete comes last.
  WireDetach(Nic);
  mInterfaces.erase(std::find(mInterfaces.begin(), mInterfaces.end(), Nic));
  delete Nic;
  return EFI_SUCCESS;
}

void NetworkShutdown() {
  while (!mInterfaces.empty()) {
    NETWORK_INTERFACE *Nic = mInterfaces.back();
    // Each pass removes one entry, either in NetworkDetachInterface or by hand below, so the loop
    // ends even when an uninstall is refused.
    if (EFI_ERROR(NetworkDetachInterface(Nic->Handle))) {
      // The platform is going away regardless.
      WireDetach(Nic);
      mInterfaces.pop_back();
      delete Nic;
    }
  }
  // The hubs go only after every interface has left its wire.
  WireShutdown();
}
