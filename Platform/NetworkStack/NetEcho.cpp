// A test module over the link image: on every managed network service (each adapter and each
// VLAN) it answers ARP requests for any IPv4 address with the adapter's address, and ICMP echo
// requests (RFC 792) sent to that address with echo replies.  So a Linux peer can ping any
// address on the link and the firmware's link layer carries both ways.
#include "NetStackLib.h"

#include <Protocol/ManagedNetwork.h>

namespace {

constexpr UINT32 kLargestFrame = 1514;

// Transmit is given pointers into this block, so it lives inside the device. An answer function
// writes Packet first, then Send fills in the rest.
struct ECHO_TX {
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token;
  EFI_MANAGED_NETWORK_TRANSMIT_DATA TxData;
  EFI_MAC_ADDRESS Destination;
  UINT8 Packet[kLargestFrame];
};

struct ECHO_DEVICE {
  LIST_LINK Link;  // in mDevices
  EFI_HANDLE Controller;
  EFI_SERVICE_BINDING_PROTOCOL *MnpService;
  EFI_HANDLE MnpChild;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN RxToken;
  UINT8 Mac[6];
  // Set first in FreeDevice; from then on ReceivedNotify posts no further receive.
  BOOLEAN Stopping;
  ECHO_TX Tx;  // one reply at a time: the link sends before Transmit returns
};

LIST_LINK mDevices = INITIALIZE_LIST_HEAD_VARIABLE(mDevices);
EFI_DRIVER_BINDING_PROTOCOL mBinding;

// Sends the first Length bytes of Tx.Packet, already filled by the caller without an Ethernet
// header; the link builds that from the address and type given here. A failed send is dropped.
VOID Send(ECHO_DEVICE *Device, const UINT8 *Destination, UINT16 Type, UINT32 Length) {
  ECHO_TX &Tx = Device->Tx;
  CopyMem(Tx.Destination.Addr, Destination, 6);
  Tx.TxData.DestinationAddress = &Tx.Destination;
  Tx.TxData.ProtocolType = Type;
  Tx.TxData.DataLength = Length;
  Tx.TxData.FragmentCount = 1;
  Tx.TxData.FragmentTable[0] = {Length, Tx.Packet};
  Tx.Token.Packet.TxData = &Tx.TxData;
  Device->Mnp->Transmit(Device->Mnp, &Tx.Token);
}

VOID AnswerArp(ECHO_DEVICE *Device, const UINT8 *P, UINT32 Length) {
  // 28 bytes is a whole ARP packet for 6-byte and 4-byte addresses. Only hardware type 1
  // (Ethernet), protocol IPv4 and operation 1 (request) pass, so a reply is never answered.
  if (Length < 28 || NetGet16(P) != 1 || NetGet16(P + 2) != kEtherTypeIp4 || NetGet16(P + 6) != 1) {
    return;
  }
  UINT8 *R = Device->Tx.Packet;
  // Types and address lengths stay as they came; operation 2 turns the copy into a reply.
  CopyMem(R, P, 6);
  NetPut16(R + 6, 2);
  CopyMem(R + 8, Device->Mac, 6);
  CopyMem(R + 14, P + 24, 4);  // the address asked for is ours
  CopyMem(R + 18, P + 8, 10);  // the asker's addresses
  Send(Device, P + 8, kEtherTypeArp, 28);
}

VOID AnswerEcho(ECHO_DEVICE *Device, const UINT8 *Source, const UINT8 *Ip, UINT32 Length) {
  // The low nibble counts 4-byte words: 0x45 gives 20, 0x46 gives 24 with options.
  const UINT32 HeaderLength = (Ip[0] & 0x0F) * 4u;
  // The total length must fit in what arrived and cover the 8-byte ICMP header, so
  // Ip[HeaderLength] at the end of the chain is inside the packet. 0x3FFF tests the more-fragments
  // bit and the offset: 0x4000 (don't fragment) passes, 0x2000 is dropped.
  if (Length < 20 || (Ip[0] >> 4) != 4 || Ip[9] != 1 || HeaderLength < 20 || NetGet16(Ip + 2) > Length ||
      NetGet16(Ip + 2) < HeaderLength + 8 || (NetGet16(Ip + 6) & 0x3FFF) != 0 || Ip[HeaderLength] != 8) {
    return;
  }
  // Length can include Ethernet padding, so the reply is sized by the IP header: 28 bytes of IP
  // may arrive as 46.
  const UINT32 Total = NetGet16(Ip + 2);
  UINT8 *R = Device->Tx.Packet;
  // Copying the whole packet returns identifier, sequence number and payload unchanged.
  CopyMem(R, Ip, Total);
  CopyMem(R + 12, Ip + 16, 4);
  CopyMem(R + 16, Ip + 12, 4);
  R[8] = 64;
  // The field counts as zero while the header is summed, and the new TTL must be in place first.
  NetPut16(R + 10, 0);
  NetPut16(R + 10, NetChecksumFinish(NetChecksumAdd(0, R, HeaderLength)));
  UINT8 *Icmp = R + HeaderLength;
  Icmp[0] = 0;  // echo reply
  NetPut16(Icmp + 2, 0);
  NetPut16(Icmp + 2, NetChecksumFinish(NetChecksumAdd(0, Icmp, Total - HeaderLength)));
  Send(Device, Source, kEtherTypeIp4, Total);
}

// Answers the frame and posts the same token again. It runs at TPL_CALLBACK, so two runs cannot
// overlap in the single Tx.
VOID EFIAPI ReceivedNotify(EFI_EVENT Event, VOID *Context) {
  auto *Device = static_cast<ECHO_DEVICE *>(Context);
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN &Token = Device->RxToken;
  if (Token.Status == EFI_ABORTED || Device->Stopping) {
    return;
  }
  EFI_MANAGED_NETWORK_RECEIVE_DATA *Rx = Token.Packet.RxData;
  if (!EFI_ERROR(Token.Status) && Rx != nullptr) {
    const auto *Data = static_cast<const UINT8 *>(Rx->PacketData);
    if (Rx->ProtocolType == kEtherTypeArp) {
      AnswerArp(Device, Data, Rx->DataLength);
    } else if (Rx->ProtocolType == kEtherTypeIp4 && !Rx->BroadcastFlag && !Rx->MulticastFlag) {
      AnswerEcho(Device, static_cast<const UINT8 *>(Rx->SourceAddress), Data, Rx->DataLength);
    }
    // Data and SourceAddress point into the link's copy, which this signal frees, so the reply has
    // to be out before it.
    gBS->SignalEvent(Rx->RecycleEvent);
  }
  Device->Mnp->Receive(Device->Mnp, &Token);
}

// Matches the child too, because Stop is called with the child's handle when the link uninstalls
// its protocol.
ECHO_DEVICE *FindDevice(EFI_HANDLE Handle) {
  for (ECHO_DEVICE *Device : NetList<ECHO_DEVICE>(&mDevices)) {
    if (Device->Controller == Handle || Device->MnpChild == Handle) {
      return Device;
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  if (FindDevice(Controller) != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  return gBS->OpenProtocol(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, nullptr,
                           This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

VOID FreeDevice(ECHO_DEVICE *Device) {
  Device->Stopping = TRUE;
  if (Device->Mnp != nullptr) {
    // This aborts RxToken while its event still exists; Stopping is already set, so the notify
    // does not post it again.
    Device->Mnp->Configure(Device->Mnp, nullptr);
    gBS->CloseProtocol(Device->MnpChild, &gEfiManagedNetworkProtocolGuid, gImageHandle, Device->Controller);
  }
  if (Device->MnpChild != nullptr) {
    Device->MnpService->DestroyChild(Device->MnpService, Device->MnpChild);
  }
  if (Device->RxToken.Event != nullptr) {
    gBS->CloseEvent(Device->RxToken.Event);
  }
  if (Device->Tx.Token.Event != nullptr) {
    gBS->CloseEvent(Device->Tx.Token.Event);
  }
  NetFree(Device);
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                        EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  auto *Device = NetNew<ECHO_DEVICE>();
  if (Device == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Device->Controller = Controller;
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, &Interface,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (!EFI_ERROR(Status)) {
    Device->MnpService = static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(Interface);
    Status = Device->MnpService->CreateChild(Device->MnpService, &Device->MnpChild);
    if (EFI_ERROR(Status)) {
      // Keeps FreeDevice from destroying a child that was not made.
      Device->MnpChild = nullptr;
    }
  }
  if (!EFI_ERROR(Status)) {
    Status = gBS->OpenProtocol(Device->MnpChild, &gEfiManagedNetworkProtocolGuid, &Interface,
                               This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  }
  EFI_MANAGED_NETWORK_CONFIG_DATA Config = {};
  Config.EnableUnicastReceive = TRUE;
  Config.EnableBroadcastReceive = TRUE;
  EFI_SIMPLE_NETWORK_MODE Mode;
  if (!EFI_ERROR(Status)) {
    Device->Mnp = static_cast<EFI_MANAGED_NETWORK_PROTOCOL *>(Interface);
    Status = Device->Mnp->Configure(Device->Mnp, &Config);
  }
  if (!EFI_ERROR(Status)) {
    // The mode data must be read after Configure, since the link returns EFI_NOT_STARTED before
    // that.
    Status = Device->Mnp->GetModeData(Device->Mnp, nullptr, &Mode);
  }
  if (!EFI_ERROR(Status)) {
    CopyMem(Device->Mac, Mode.CurrentAddress.Addr, 6);
    Status = gBS->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &Device->Tx.Token.Event);
  }
  if (!EFI_ERROR(Status)) {
    Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ReceivedNotify, Device, &Device->RxToken.Event);
  }
  if (!EFI_ERROR(Status)) {
    // Posted last: a waiting frame can complete the token at once, and ReceivedNotify needs the
    // MAC address and both events.
    Status = Device->Mnp->Receive(Device->Mnp, &Device->RxToken);
  }
  if (EFI_ERROR(Status)) {
    FreeDevice(Device);
    return Status;
  }
  AppendListEntry(&mDevices, &Device->Link);
  return EFI_SUCCESS;
}

// Called for the managed network child when the link takes it away.
EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                       EFI_HANDLE *ChildHandleBuffer) {
  ECHO_DEVICE *Device = FindDevice(Controller);
  if (Device == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  if (!Device->Stopping) {
    UnlinkListEntry(&Device->Link);
    FreeDevice(Device);
  }
  return EFI_SUCCESS;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = NetStackStart(ImageHandle, SystemTable, TRUE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return NetStackInstallBinding(&mBinding, Supported, Start, Stop);
}
