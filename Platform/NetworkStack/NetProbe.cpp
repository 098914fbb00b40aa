// A test application over the network stack images, for the test bed's network (Linux at
// 10.77.0.1, a DHCP server there): on the first adapter with the managed network service it
// prints what the adapter and the link report, resolves 10.77.0.1 from the station address
// 10.77.0.2 through ARP, and takes a lease through DHCP4.  Each result is one line:
//
//   adapter: max packet 1522, media present supported 0, receive filters 0x0
//   link: max packet 1500
//   arp: 10.77.0.1 is at 5a:0b:...
//   dhcp: Success, address 10.77.0.123, mask 255.255.255.0, router 10.77.0.1
#include "NetStackLib.h"

#include <Library/PrintLib.h>
#include <Protocol/Arp.h>
#include <Protocol/Dhcp4.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/SimpleTextOut.h>

namespace {

constexpr UINT8 kStation[4] = {10, 77, 0, 2};
constexpr UINT8 kPeer[4] = {10, 77, 0, 1};
constexpr UINT64 kArpWait = 50000000;  // 5 s, in 100 ns units
constexpr UINT64 kPollStep = 100000;   // 10 ms

VOID Say(const CHAR16 *Format, ...) {
  CHAR16 Line[160];
  VA_LIST Marker;
  VA_START(Marker, Format);
  FormatWideStrVa(Line, sizeof(Line), Format, Marker);
  VA_END(Marker);
  gST->ConOut->OutputString(gST->ConOut, Line);
}

// A child of the service binding Guid on Controller and its protocol ChildGuid.
VOID *NewChild(EFI_HANDLE Controller, const EFI_GUID *Guid, const EFI_GUID *ChildGuid, EFI_HANDLE *Child) {
  VOID *Interface = nullptr;
  *Child = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Controller, Guid, &Interface))) {
    return nullptr;
  }
  auto *Service = static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(Interface);
  if (EFI_ERROR(Service->CreateChild(Service, Child)) || EFI_ERROR(gBS->HandleProtocol(*Child, ChildGuid, &Interface))) {
    return nullptr;
  }
  return Interface;
}

VOID DropChild(EFI_HANDLE Controller, const EFI_GUID *Guid, EFI_HANDLE Child) {
  VOID *Interface = nullptr;
  if (Child != nullptr && !EFI_ERROR(gBS->HandleProtocol(Controller, Guid, &Interface))) {
    auto *Service = static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(Interface);
    Service->DestroyChild(Service, Child);
  }
}

VOID ProbeLink(EFI_HANDLE Nic) {
  VOID *Interface = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(Nic, &gEfiSimpleNetworkProtocolGuid, &Interface))) {
    const EFI_SIMPLE_NETWORK_MODE *Mode = static_cast<EFI_SIMPLE_NETWORK_PROTOCOL *>(Interface)->Mode;
    Say(u"adapter: max packet %u, media present supported %u, receive filters 0x%x\r\n", Mode->MaxPacketSize,
        Mode->MediaPresentSupported, Mode->ReceiveFilterMask);
  }
  EFI_HANDLE Child = nullptr;
  auto *Mnp = static_cast<EFI_MANAGED_NETWORK_PROTOCOL *>(
    NewChild(Nic, &gEfiManagedNetworkServiceBindingProtocolGuid, &gEfiManagedNetworkProtocolGuid, &Child));
  EFI_SIMPLE_NETWORK_MODE Mode;
  if (Mnp != nullptr) {
    Mnp->GetModeData(Mnp, nullptr, &Mode);
    Say(u"link: max packet %u\r\n", Mode.MaxPacketSize);
  }
  DropChild(Nic, &gEfiManagedNetworkServiceBindingProtocolGuid, Child);
}

VOID ProbeArp(EFI_HANDLE Nic) {
  EFI_HANDLE Child = nullptr;
  auto *Arp = static_cast<EFI_ARP_PROTOCOL *>(NewChild(Nic, &gEfiArpServiceBindingProtocolGuid, &gEfiArpProtocolGuid,
                                                       &Child));
  EFI_ARP_CONFIG_DATA Config = {kEtherTypeIp4, 4, const_cast<UINT8 *>(kStation), 0, 0, 0};
  EFI_EVENT Resolved = nullptr;
  UINT8 Mac[6] = {};
  EFI_STATUS Status = Arp == nullptr ? EFI_NOT_FOUND : Arp->Configure(Arp, &Config);
  if (!EFI_ERROR(Status)) {
    Status = gBS->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &Resolved);
  }
  if (!EFI_ERROR(Status)) {
    Status = Arp->Request(Arp, const_cast<UINT8 *>(kPeer), Resolved, Mac);
  }
  // Polled, not waited for: some firmware refuses to wait on an event without a type.
  for (UINT64 Waited = 0; Status == EFI_NOT_READY && Waited < kArpWait; Waited += kPollStep) {
    if (gBS->CheckEvent(Resolved) == EFI_SUCCESS) {
      const UINT8 Zero[6] = {};
      Status = CompareMem(Mac, Zero, 6) == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
    } else {
      gBS->Stall(static_cast<UINTN>(kPollStep / 10));
    }
  }
  if (!EFI_ERROR(Status)) {
    Say(u"arp: %u.%u.%u.%u is at %02x:%02x:%02x:%02x:%02x:%02x\r\n", kPeer[0], kPeer[1], kPeer[2], kPeer[3], Mac[0],
        Mac[1], Mac[2], Mac[3], Mac[4], Mac[5]);
  } else {
    Say(u"arp: %r\r\n", Status == EFI_NOT_READY ? EFI_TIMEOUT : Status);
  }
  if (Resolved != nullptr) {
    gBS->CloseEvent(Resolved);
  }
  DropChild(Nic, &gEfiArpServiceBindingProtocolGuid, Child);
}

VOID ProbeDhcp(EFI_HANDLE Nic) {
  EFI_HANDLE Child = nullptr;
  auto *Dhcp = static_cast<EFI_DHCP4_PROTOCOL *>(
    NewChild(Nic, &gEfiDhcp4ServiceBindingProtocolGuid, &gEfiDhcp4ProtocolGuid, &Child));
  UINT8 RequestList[] = {55, 3, 1, 3, 6};
  EFI_DHCP4_PACKET_OPTION *Options[] = {reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(RequestList)};
  EFI_DHCP4_CONFIG_DATA Config = {};
  Config.OptionCount = 1;
  Config.OptionList = Options;
  EFI_STATUS Status = Dhcp == nullptr ? EFI_NOT_FOUND : Dhcp->Configure(Dhcp, &Config);
  if (!EFI_ERROR(Status)) {
    Status = Dhcp->Start(Dhcp, nullptr);
  }
  EFI_DHCP4_MODE_DATA Mode = {};
  if (!EFI_ERROR(Status)) {
    Dhcp->GetModeData(Dhcp, &Mode);
    const UINT8 *A = Mode.ClientAddress.Addr, *M = Mode.SubnetMask.Addr, *R = Mode.RouterAddress.Addr;
    Say(u"dhcp: %r, address %u.%u.%u.%u, mask %u.%u.%u.%u, router %u.%u.%u.%u\r\n", Status, A[0], A[1], A[2], A[3],
        M[0], M[1], M[2], M[3], R[0], R[1], R[2], R[3]);
    Dhcp->Stop(Dhcp);
  } else {
    Say(u"dhcp: %r\r\n", Status);
  }
  DropChild(Nic, &gEfiDhcp4ServiceBindingProtocolGuid, Child);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = NetStackStart(ImageHandle, SystemTable, FALSE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  Status = gBS->LocateHandleBuffer(ByProtocol, &gEfiManagedNetworkServiceBindingProtocolGuid, nullptr, &Count,
                                   &Handles);
  if (EFI_ERROR(Status)) {
    Say(u"no network: %r\r\n", Status);
    return Status;
  }
  ProbeLink(Handles[0]);
  ProbeArp(Handles[0]);
  ProbeDhcp(Handles[0]);
  gBS->FreePool(Handles);
  return EFI_SUCCESS;
}
