// The link image: the managed network service over every simple network adapter, with its
// VLANs.
//
// One LINK_DEVICE per adapter owns the adapter's simple network protocol.  Its untagged
// LINK_SERVICE lives on the adapter's handle; each VLAN is a LINK_SERVICE on a child handle
// (the adapter's path and a VLAN node) with a service binding of its own.  The users are
// LINK_INSTANCEs.  A received frame is demultiplexed to every configured user of its VLAN
// whose EtherType and cast match; each gets its own copy (a LINK_RX_WRAP) until it signals
// the recycle event.  Frames are read by a background timer and by Poll; token completions
// and cancellations dispatch the deferred calls before returning.
#include "NetStackLib.h"

#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/NetLinkDiagnostics.h>
#include <Protocol/VlanConfig.h>

namespace {

// Where the VLANs of each adapter are kept across a reset: "NetLinkVlans" and the twelve
// hexadecimal digits of the adapter's permanent address.
constexpr EFI_GUID kVlanVariableGuid = {0x8B0F4D62, 0x3A91, 0x4E07, {0xB5, 0x2C, 0x61, 0xD8, 0x0E, 0x73, 0xA4, 0x19}};
constexpr UINT32 kEthernetMtu = 1500;
constexpr UINT16 kMaxVlanId = 4094;
constexpr UINT8 kMaxPriority = 7;
// Also the length of the record arrays in SaveVlans and RestoreVlans, so VlanSet must refuse a
// 65th VLAN: 64 records of 4 bytes are 256 bytes.
constexpr UINTN kMaxVlans = 64;
constexpr UINTN kMaxGroups = 16;          // per user
constexpr UINTN kMaxPendingFrames = 64;   // received frames a user holds before it posts tokens
// Bounds the time one poll spends at TPL_CALLBACK. Frames left over wait in the adapter for the
// next poll; the timer alone takes at most 64 per 10 ms, 6400 a second.
constexpr UINTN kFramesPerPoll = 64;
constexpr UINT64 kPollPeriod = 100000;    // 10 ms, in 100 ns units
constexpr UINTN kTransmitTries = 1000;    // GetStatus rounds to get a sent buffer back

struct LINK_DEVICE;
struct LINK_SERVICE;

// This is the stored layout, 4 bytes per VLAN. Changing it makes RestoreVlans misread variables
// written earlier.
struct VLAN_RECORD {  // one VLAN in the variable
  UINT16 VlanId;
  UINT8 Priority;
  UINT8 Reserved;
};

// One user's private copy of a frame. RxData points into Frame, so a wrap cannot be moved, and
// Frame is the start of a tail whose length is given to NetNew. DeliverPending moves the wrap from
// Pending to Delivered, where it stays until RecycleNotify frees it.
struct LINK_RX_WRAP {
  LIST_LINK Link;          // in the user's Pending list, then the device's Delivered list
  LINK_DEVICE *Device;
  EFI_MANAGED_NETWORK_RECEIVE_DATA RxData;
  UINT32 Size;             // of Frame: the untagged media header and the data
  UINT8 Frame[1];
};

// The token belongs to the user and must stay valid until its event is signalled; the entry only
// points to it and is freed just before that signal.
struct TOKEN_ENTRY {
  LIST_LINK Link;  // in the user's RxTokens
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token;
};

// One child made by CreateChild. Mnp is embedded by value, as InstanceOf finds the instance by
// going back from its address.
struct LINK_INSTANCE {
  LIST_LINK Link;  // in the service's Instances
  LINK_SERVICE *Service;
  EFI_MANAGED_NETWORK_PROTOCOL Mnp;
  EFI_HANDLE Handle;
  BOOLEAN Configured;
  BOOLEAN Destroying;
  EFI_MANAGED_NETWORK_CONFIG_DATA Config;
  LIST_LINK RxTokens;  // TOKEN_ENTRY, oldest first
  LIST_LINK Pending;   // LINK_RX_WRAP received before a token came
  UINTN PendingCount;
  // Entries 0 to GroupCount - 1 are in use, without duplicates and in no fixed order. Groups are
  // present only while multicast receive is enabled, so ApplyFilters need not check that flag.
  EFI_MAC_ADDRESS Groups[kMaxGroups];
  UINTN GroupCount;
};

struct LINK_SERVICE {
  LIST_LINK Link;  // in the device's Vlans (the untagged service is in none)
  LINK_DEVICE *Device;
  EFI_SERVICE_BINDING_PROTOCOL ServiceBinding;
  EFI_HANDLE Handle;  // the adapter's handle, or the VLAN's child handle
  UINT16 VlanId;      // 0: untagged
  UINT8 Priority;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;  // the VLAN child's, from pool
  LIST_LINK Instances;
};

struct LINK_DEVICE {
  LIST_LINK Link;  // in mDevices
  EFI_HANDLE Controller;
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp;
  BOOLEAN StartedSnp;      // this driver brought the adapter up and takes it down
  BOOLEAN SoftwareFilter;  // the adapter has no receive filters: every frame arrives
  // The smaller of 1500 and the adapter's MaxPacketSize: 1504 gives 1500, 1400 gives 1400. A VLAN
  // user gets 4 bytes less.
  UINT32 Mtu;
  EFI_VLAN_CONFIG_PROTOCOL VlanConfig;
  NET_LINK_DIAGNOSTICS_PROTOCOL Diagnostics;
  LINK_SERVICE Untagged;
  LIST_LINK Vlans;      // LINK_SERVICE
  LIST_LINK Delivered;  // LINK_RX_WRAP held by users
  UINTN Outstanding;    // wraps made and not yet freed
  BOOLEAN DeferDispatch;
  BOOLEAN Polling;
  EFI_EVENT PollTimer;
  // Shared by every poll of the device. A full tagged frame is 14 + 4 + 1500 = 1518 bytes, inside
  // the 1564 here.
  UINT8 RxBuffer[kEthernetMtu + 64];
  // One frame at a time for all users; MnpTransmit builds and sends at TPL_CALLBACK so that no
  // other sender gets in between.
  UINT8 TxBuffer[kEthernetMtu + 64];
};

LIST_LINK mDevices = INITIALIZE_LIST_HEAD_VARIABLE(mDevices);
EFI_DRIVER_BINDING_PROTOCOL mBinding;

// ---- Lookups ---------------------------------------------------------------------------

LINK_INSTANCE *InstanceOf(EFI_MANAGED_NETWORK_PROTOCOL *This) {
  return BASE_CR(This, LINK_INSTANCE, Mnp);
}

LINK_SERVICE *ServiceOf(EFI_SERVICE_BINDING_PROTOCOL *This) {
  return BASE_CR(This, LINK_SERVICE, ServiceBinding);
}

// VLAN 0 stands for the untagged service, so callers that want a real VLAN must exclude 0 first.
// Null means the VLAN is not configured.
LINK_SERVICE *FindVlan(LINK_DEVICE *Device, UINT16 VlanId) {
  if (VlanId == 0) {
    return &Device->Untagged;
  }
  for (LINK_SERVICE *Service : NetList<LINK_SERVICE>(&Device->Vlans)) {
    if (Service->VlanId == VlanId) {
      return Service;
    }
  }
  return nullptr;
}

BOOLEAN SameMac(const VOID *A, const VOID *B) {
  return CompareMem(A, B, 6) == 0;
}

BOOLEAN IsBroadcast(const UINT8 *Mac) {
  for (UINTN Index = 0; Index < 6; Index++) {
    if (Mac[Index] != 0xFF) {
      return FALSE;
    }
  }
  return TRUE;
}

// The protocol functions call this after RestoreTPL: restoring lets the users' event notifies run,
// and what those queue is then dispatched before the function returns. With DeferDispatch set the
// queue is left for a later call.
VOID Dispatch(LINK_DEVICE *Device) {
  if (!Device->DeferDispatch) {
    NetDispatchCalls();
  }
}

// ---- Receive filters -------------------------------------------------------------------

// Sets the adapter's filters to the union of what the configured users want.  An adapter
// without filters takes everything, and the demultiplexer filters in software.
VOID ApplyFilters(LINK_DEVICE *Device) {
  EFI_SIMPLE_NETWORK_MODE *Mode = Device->Snp->Mode;
  if (Device->SoftwareFilter) {
    return;
  }
  UINT32 Wanted = 0;
  EFI_MAC_ADDRESS Groups[MAX_MCAST_FILTER_CNT];
  UINTN GroupCount = 0;
  BOOLEAN TooManyGroups = FALSE;
  auto AddUsers = [&](LINK_SERVICE *Service) {
    for (LINK_INSTANCE *Instance : NetList<LINK_INSTANCE>(&Service->Instances)) {
      if (!Instance->Configured) {
        continue;
      }
      const EFI_MANAGED_NETWORK_CONFIG_DATA &Config = Instance->Config;
      Wanted |= Config.EnableUnicastReceive ? EFI_SIMPLE_NETWORK_RECEIVE_UNICAST : 0;
      Wanted |= Config.EnableBroadcastReceive ? EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST : 0;
      Wanted |= Config.EnablePromiscuousReceive ? EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS : 0;
      for (UINTN Index = 0; Index < Instance->GroupCount; Index++) {
        BOOLEAN Known = FALSE;
        for (UINTN Other = 0; Other < GroupCount; Other++) {
          Known = Known || SameMac(&Groups[Other], &Instance->Groups[Index]);
        }
        if (Known) {
          continue;
        }
        // Running out of slots is not an error: all groups are then taken and the demultiplexer
        // drops the unwanted ones. An adapter with MaxMCastFilterCount 0 gets here at the first
        // group.
        if (GroupCount == MAX_MCAST_FILTER_CNT || GroupCount == Mode->MaxMCastFilterCount) {
          TooManyGroups = TRUE;
          continue;
        }
        CopyMem(&Groups[GroupCount++], &Instance->Groups[Index], sizeof(EFI_MAC_ADDRESS));
      }
    }
  };
  AddUsers(&Device->Untagged);
  for (LINK_SERVICE *Service : NetList<LINK_SERVICE>(&Device->Vlans)) {
    AddUsers(Service);
  }
  if (TooManyGroups) {
    Wanted |= EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST;
  } else if (GroupCount != 0) {
    Wanted |= EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST;
  }
  const UINT32 Supported = Mode->ReceiveFilterMask;
  if ((Wanted & ~Supported & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST) != 0) {
    Wanted |= EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST;  // no list: take every group
  }
  if ((Wanted & ~Supported) != 0) {
    Wanted |= EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS;  // the demultiplexer sorts it out
  }
  // Only bits from the adapter's mask may be passed, and each supported bit is either enabled or
  // disabled. Mask 0x1F with unicast and broadcast wanted (0x05) enables 0x05 and disables 0x1A.
  Wanted &= Supported;
  const BOOLEAN List = (Wanted & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST) != 0;
  const EFI_STATUS Status = Device->Snp->ReceiveFilters(Device->Snp, Wanted, Supported & ~Wanted, !List,
                                                        List ? GroupCount : 0, List ? Groups : nullptr);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_WARN, "NetLink: receive filters %r\n", Status));
  }
}

// ---- Receiving -------------------------------------------------------------------------

VOID FreeWrap(LINK_RX_WRAP *Wrap) {
  // The wrap must already be off its list. The event is closed first, since its context is the
  // wrap about to be freed.
  gBS->CloseEvent(Wrap->RxData.RecycleEvent);
  Wrap->Device->Outstanding--;
  NetFree(Wrap);
}

// Runs at TPL_NOTIFY, so a user signalling the event from a TPL_CALLBACK notify has the copy freed
// before SignalEvent returns. The user gets the event only on delivery, so the wrap is in
// Delivered here.
VOID EFIAPI RecycleNotify(EFI_EVENT Event, VOID *Context) {
  auto *Wrap = static_cast<LINK_RX_WRAP *>(Context);
  UnlinkListEntry(&Wrap->Link);
  FreeWrap(Wrap);
}

// Hands the oldest waiting frame to the oldest token while both are there.
VOID DeliverPending(LINK_INSTANCE *Instance) {
  // The lists are read anew each round, because a notify run by SignalEvent can post another
  // token. On return at least one of the two lists is empty.
  while (!IsListEmpty(&Instance->Pending) && !IsListEmpty(&Instance->RxTokens)) {
    auto *Wrap = BASE_CR(GetFirstNode(&Instance->Pending), LINK_RX_WRAP, Link);
    auto *Entry = BASE_CR(GetFirstNode(&Instance->RxTokens), TOKEN_ENTRY, Link);
    UnlinkListEntry(&Wrap->Link);
    Instance->PendingCount--;
    AppendListEntry(&Wrap->Device->Delivered, &Wrap->Link);
    UnlinkListEntry(&Entry->Link);
    // Saved since Entry is freed next. All of the token is filled in before the signal; after it
    // the token may be reused by its owner.
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token = Entry->Token;
    NetFree(Entry);
    Token->Status = EFI_SUCCESS;
    Token->Packet.RxData = &Wrap->RxData;
    gBS->SignalEvent(Token->Event);
  }
}

// A parsed frame that only points into RxBuffer, so it is valid until the next Receive. The VLAN
// tag is already taken out: Type is the inner EtherType and Data starts after the tag.
struct FRAME_VIEW {
  const UINT8 *Destination;
  const UINT8 *Source;
  UINT16 Type;
  UINT16 VlanId;
  const UINT8 *Data;
  UINT32 DataLength;
  BOOLEAN Broadcast;
  BOOLEAN Multicast;
  BOOLEAN ToUs;
};

// Gives one user its own copy through Pending, even when a token is waiting, so frames stay in
// order. Without memory or an event the frame is dropped for this user alone.
VOID DeliverCopy(LINK_INSTANCE *Instance, const FRAME_VIEW &View, BOOLEAN Promiscuous) {
  LINK_DEVICE *Device = Instance->Service->Device;
  const UINT32 Size = kEtherHeaderSize + View.DataLength;
  auto *Wrap = NetNew<LINK_RX_WRAP>(Size);
  if (Wrap == nullptr) {
    return;
  }
  // A failure here frees the wrap directly and not through FreeWrap, which would close an event
  // that was not created and lower a count not yet raised.
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecycleNotify, Wrap, &Wrap->RxData.RecycleEvent))) {
    NetFree(Wrap);
    return;
  }
  Wrap->Device = Device;
  Wrap->Size = Size;
  CopyMem(Wrap->Frame, View.Destination, 6);
  CopyMem(Wrap->Frame + 6, View.Source, 6);
  NetPut16(Wrap->Frame + 12, View.Type);
  CopyMem(Wrap->Frame + kEtherHeaderSize, View.Data, View.DataLength);
  EFI_MANAGED_NETWORK_RECEIVE_DATA &Rx = Wrap->RxData;
  Rx.PacketLength = Size;
  Rx.HeaderLength = kEtherHeaderSize;
  Rx.AddressLength = 6;
  Rx.DataLength = View.DataLength;
  Rx.BroadcastFlag = View.Broadcast;
  Rx.MulticastFlag = View.Multicast;
  Rx.PromiscuousFlag = Promiscuous;
  Rx.ProtocolType = View.Type;
  Rx.DestinationAddress = Wrap->Frame;
  Rx.SourceAddress = Wrap->Frame + 6;
  Rx.MediaHeader = Wrap->Frame;
  Rx.PacketData = Wrap->Frame + kEtherHeaderSize;
  Device->Outstanding++;
  // With 64 frames waiting the oldest is dropped for the new one, so a user that stops posting
  // tokens costs bounded memory and later sees the latest traffic.
  if (Instance->PendingCount == kMaxPendingFrames) {
    auto *Oldest = BASE_CR(GetFirstNode(&Instance->Pending), LINK_RX_WRAP, Link);
    UnlinkListEntry(&Oldest->Link);
    Instance->PendingCount--;
    FreeWrap(Oldest);
  }
  AppendListEntry(&Instance->Pending, &Wrap->Link);
  Instance->PendingCount++;
  DeliverPending(Instance);
}

BOOLEAN JoinedGroup(const LINK_INSTANCE *Instance, const UINT8 *Mac) {
  for (UINTN Index = 0; Index < Instance->GroupCount; Index++) {
    if (SameMac(&Instance->Groups[Index], Mac)) {
      return TRUE;
    }
  }
  return FALSE;
}

VOID Demultiplex(LINK_DEVICE *Device, const UINT8 *Frame, UINTN Size) {
  if (Size < kEtherHeaderSize) {
    return;
  }
  FRAME_VIEW View = {};
  View.Destination = Frame;
  View.Source = Frame + 6;
  View.Type = NetGet16(Frame + 12);
  UINTN Header = kEtherHeaderSize;
  if (View.Type == kEtherTypeVlan) {
    if (Size < kEtherHeaderSize + kVlanTagSize) {
      return;
    }
    // The top 4 bits are priority and drop flag. 0xA064 gives VLAN 0x064 = 100; a tag with VLAN 0,
    // which carries only a priority, goes to the untagged service.
    View.VlanId = NetGet16(Frame + 14) & 0x0FFF;
    View.Type = NetGet16(Frame + 16);
    Header += kVlanTagSize;
  }
  View.Data = Frame + Header;
  View.DataLength = static_cast<UINT32>(Size - Header);
  View.Broadcast = IsBroadcast(View.Destination);
  // Broadcast also has the group bit set, so it is taken out here; the two flags are never both
  // true.
  View.Multicast = !View.Broadcast && (View.Destination[0] & 1) != 0;
  View.ToUs = SameMac(View.Destination, &Device->Snp->Mode->CurrentAddress);
  LINK_SERVICE *Service = FindVlan(Device, View.VlanId);
  if (Service == nullptr) {
    return;
  }
  for (LINK_INSTANCE *Instance : NetList<LINK_INSTANCE>(&Service->Instances)) {
    const EFI_MANAGED_NETWORK_CONFIG_DATA &Config = Instance->Config;
    if (!Instance->Configured || (Config.ProtocolTypeFilter != 0 && Config.ProtocolTypeFilter != View.Type)) {
      continue;
    }
    BOOLEAN Wanted = FALSE;
    if (View.Broadcast) {
      Wanted = Config.EnableBroadcastReceive;
    } else if (View.Multicast) {
      Wanted = Config.EnableMulticastReceive && JoinedGroup(Instance, View.Destination);
    } else {
      // The address is checked again because a promiscuous user, or an adapter without filters,
      // lets in unicast frames for other stations.
      Wanted = Config.EnableUnicastReceive && View.ToUs;
    }
    if (Wanted || Config.EnablePromiscuousReceive) {
      // The promiscuous flag is set only if nothing but promiscuous mode let the frame in.
      DeliverCopy(Instance, View, !Wanted);
    }
  }
}

// Reads what the adapter has received and takes back sent buffers.
VOID PollDevice(LINK_DEVICE *Device) {
  // A nested call would overwrite RxBuffer while Demultiplex is still reading it, so it does
  // nothing. The outer call goes on reading.
  if (Device->Polling) {
    return;
  }
  Device->Polling = TRUE;
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = Device->Snp;
  for (UINTN Count = 0; Count < kFramesPerPoll; Count++) {
    UINTN Size = sizeof(Device->RxBuffer);
    const EFI_STATUS Status = Snp->Receive(Snp, nullptr, &Size, Device->RxBuffer, nullptr, nullptr, nullptr);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // Larger than any frame of this link: taken out of the queue and dropped.
      UINT8 Scratch[2048];
      Size = sizeof(Scratch);
      Snp->Receive(Snp, nullptr, &Size, Scratch, nullptr, nullptr, nullptr);
      continue;
    }
    if (EFI_ERROR(Status)) {
      break;
    }
    Demultiplex(Device, Device->RxBuffer, Size);
  }
  Device->Polling = FALSE;
}

VOID EFIAPI PollNotify(EFI_EVENT Event, VOID *Context) {
  auto *Device = static_cast<LINK_DEVICE *>(Context);
  PollDevice(Device);
  Dispatch(Device);
}

// ---- Sending ---------------------------------------------------------------------------

// Sends one frame from the transmit buffer and waits for the adapter to hand the buffer back.
EFI_STATUS SendFrame(LINK_DEVICE *Device, UINTN Size) {
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = Device->Snp;
  EFI_STATUS Status = EFI_NOT_READY;
  // EFI_NOT_READY means the adapter's transmit queue is full. GetStatus takes finished buffers out
  // of it and so makes room; any other result ends the loop.
  for (UINTN Try = 0; Try < kTransmitTries && Status == EFI_NOT_READY; Try++) {
    // Header size 0 tells the adapter that the buffer already starts with a complete Ethernet
    // header, so addresses and type are null.
    Status = Snp->Transmit(Snp, 0, Size, Device->TxBuffer, nullptr, nullptr, nullptr);
    if (Status == EFI_NOT_READY) {
      UINT32 Interrupts = 0;
      VOID *Sent = nullptr;
      Snp->GetStatus(Snp, &Interrupts, &Sent);
    }
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // TxBuffer must not be written while the adapter may still read it, hence the wait. The frame
  // has been accepted by now, so neither a GetStatus error nor running out of rounds is reported
  // as a failed send.
  for (UINTN Try = 0; Try < kTransmitTries; Try++) {
    UINT32 Interrupts = 0;
    VOID *Sent = nullptr;
    if (EFI_ERROR(Snp->GetStatus(Snp, &Interrupts, &Sent)) || Sent == Device->TxBuffer) {
      return EFI_SUCCESS;
    }
  }
  return EFI_SUCCESS;
}

// BuildFrame has no checks of its own and relies on these. HeaderLength is 0, with a destination
// given, or 14, with the header in the fragments.
EFI_STATUS CheckTransmitData(const LINK_INSTANCE *Instance, const EFI_MANAGED_NETWORK_TRANSMIT_DATA *TxData) {
  if (TxData->FragmentCount == 0 || (TxData->HeaderLength != 0 && TxData->HeaderLength != kEtherHeaderSize) ||
      (TxData->HeaderLength == 0 && TxData->DestinationAddress == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // 64 bits, so that the sum of many 32-bit lengths cannot wrap round to a matching value.
  UINT64 Total = 0;
  for (UINTN Index = 0; Index < TxData->FragmentCount; Index++) {
    const EFI_MANAGED_NETWORK_FRAGMENT_DATA &Fragment = TxData->FragmentTable[Index];
    if (Fragment.FragmentLength == 0 || Fragment.FragmentBuffer == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Total += Fragment.FragmentLength;
  }
  // The fragments must hold exactly header and data. With an MTU of 1500, a VLAN user may send
  // 1496 bytes: 14 + 4 + 1496 is the same 1514-byte frame as 14 + 1500 untagged.
  if (Total != static_cast<UINT64>(TxData->DataLength) + TxData->HeaderLength ||
      TxData->DataLength > Instance->Service->Device->Mtu - (Instance->Service->VlanId != 0 ? kVlanTagSize : 0)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// Builds the frame in the transmit buffer: the header (made here when HeaderLength is 0), the
// VLAN tag of the service after the addresses, then the data.  Returns its size.
UINTN BuildFrame(LINK_INSTANCE *Instance, const EFI_MANAGED_NETWORK_TRANSMIT_DATA *TxData) {
  LINK_SERVICE *Service = Instance->Service;
  UINT8 *Out = Service->Device->TxBuffer;
  UINT8 Header[kEtherHeaderSize];
  UINTN Skip = 0;  // bytes of the fragments that form the header
  if (TxData->HeaderLength == 0) {
    const EFI_MAC_ADDRESS *Source = TxData->SourceAddress;
    CopyMem(Header, TxData->DestinationAddress->Addr, 6);
    CopyMem(Header + 6, Source != nullptr ? Source->Addr : Service->Device->Snp->Mode->CurrentAddress.Addr, 6);
    NetPut16(Header + 12, TxData->ProtocolType);
  } else {
    // The header may be split over fragments: with 10 and 100 bytes, 10 come from the first and 4
    // from the second. The checked total ends the loop within the table.
    for (UINTN Index = 0; Skip < kEtherHeaderSize; Index++) {
      const EFI_MANAGED_NETWORK_FRAGMENT_DATA &Fragment = TxData->FragmentTable[Index];
      const UINTN Take = Fragment.FragmentLength < kEtherHeaderSize - Skip ? Fragment.FragmentLength
                                                                          : kEtherHeaderSize - Skip;
      CopyMem(Header + Skip, Fragment.FragmentBuffer, Take);
      Skip += Take;
    }
  }
  UINTN Size = 12;
  CopyMem(Out, Header, 12);
  if (Service->VlanId != 0) {
    NetPut16(Out + Size, kEtherTypeVlan);
    // Priority sits in the top 3 bits: priority 5 on VLAN 100 gives 0xA000 | 0x64 = 0xA064.
    NetPut16(Out + Size + 2, static_cast<UINT16>(Service->Priority << 13 | Service->VlanId));
    Size += kVlanTagSize;
  }
  CopyMem(Out + Size, Header + 12, 2);
  Size += 2;
  UINTN Offset = 0;  // in the whole of the fragments
  for (UINTN Index = 0; Index < TxData->FragmentCount; Index++) {
    const EFI_MANAGED_NETWORK_FRAGMENT_DATA &Fragment = TxData->FragmentTable[Index];
    const UINT8 *Bytes = static_cast<const UINT8 *>(Fragment.FragmentBuffer);
    // Header bytes in the fragments are skipped by counting over all of them. In the 10 and 100
    // byte example copying starts at byte 4 of the second fragment and adds 96 bytes.
    for (UINTN At = 0; At < Fragment.FragmentLength; At++, Offset++) {
      if (Offset >= TxData->HeaderLength) {
        Out[Size++] = Bytes[At];
      }
    }
  }
  return Size;
}

// ---- The managed network protocol ------------------------------------------------------

constexpr EFI_MANAGED_NETWORK_CONFIG_DATA kDefaultConfig = {
  10000000, 10000000, 0, TRUE, FALSE, TRUE, FALSE, TRUE, FALSE, FALSE};

// Fills both outputs even for an unconfigured user and reports that state in the return value, so
// EFI_NOT_STARTED comes with usable data.
EFI_STATUS EFIAPI MnpGetModeData(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                 EFI_SIMPLE_NETWORK_MODE *SnpModeData) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  LINK_INSTANCE *Instance = InstanceOf(This);
  LINK_DEVICE *Device = Instance->Service->Device;
  if (SnpModeData != nullptr) {
    CopyMem(SnpModeData, Device->Snp->Mode, sizeof(*SnpModeData));
    SnpModeData->MaxPacketSize = Device->Mtu - (Instance->Service->VlanId != 0 ? kVlanTagSize : 0);
  }
  if (MnpConfigData != nullptr) {
    CopyMem(MnpConfigData, Instance->Configured ? &Instance->Config : &kDefaultConfig, sizeof(*MnpConfigData));
  }
  return Instance->Configured ? EFI_SUCCESS : EFI_NOT_STARTED;
}

// Aborts the receive token Only, or every one when it is null. Found is only ever set to TRUE, so
// the caller has to start it at FALSE.
VOID CancelReceives(LINK_INSTANCE *Instance, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Only, BOOLEAN *Found) {
  for (TOKEN_ENTRY *Entry : NetList<TOKEN_ENTRY>(&Instance->RxTokens)) {
    if (Only != nullptr && Entry->Token != Only) {
      continue;
    }
    // The loop unlinks and frees the entry it stands on, which works only if NetList has already
    // taken the next link.
    UnlinkListEntry(&Entry->Link);
    EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token = Entry->Token;
    NetFree(Entry);
    Token->Status = EFI_ABORTED;
    Token->Packet.RxData = nullptr;
    gBS->SignalEvent(Token->Event);
    *Found = TRUE;
  }
}

// Back to unconfigured: tokens aborted, waiting frames and groups dropped.
VOID ResetInstance(LINK_INSTANCE *Instance) {
  // Frames already delivered are left alone: they are in the device's Delivered list and stay with
  // the user until it signals their recycle events. The caller must run ApplyFilters afterwards,
  // so the adapter stops taking what only this user wanted.
  BOOLEAN Found = FALSE;
  CancelReceives(Instance, nullptr, &Found);
  for (LINK_RX_WRAP *Wrap : NetList<LINK_RX_WRAP>(&Instance->Pending)) {
    UnlinkListEntry(&Wrap->Link);
    FreeWrap(Wrap);
  }
  Instance->PendingCount = 0;
  Instance->GroupCount = 0;
  Instance->Configured = FALSE;
}

EFI_STATUS EFIAPI MnpConfigure(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  LINK_INSTANCE *Instance = InstanceOf(This);
  LINK_DEVICE *Device = Instance->Service->Device;
  // Keeps the poll timer's notify from walking the instance lists while they change.
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  if (MnpConfigData == nullptr) {
    ResetInstance(Instance);
  } else {
    // A user may configure again without a reset; its tokens, waiting frames and groups are kept.
    // Only turning multicast off drops the groups.
    if (Instance->Configured && Instance->Config.EnableMulticastReceive && !MnpConfigData->EnableMulticastReceive) {
      Instance->GroupCount = 0;
    }
    CopyMem(&Instance->Config, MnpConfigData, sizeof(Instance->Config));
    Instance->Configured = TRUE;
  }
  ApplyFilters(Device);
  gBS->RestoreTPL(OldTpl);
  Dispatch(Device);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpMcastIpToMac(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN Ipv6Flag, EFI_IP_ADDRESS *IpAddress,
                                  EFI_MAC_ADDRESS *MacAddress) {
  if (This == nullptr || IpAddress == nullptr || MacAddress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!InstanceOf(This)->Configured) {
    return EFI_NOT_STARTED;
  }
  ZeroMem(MacAddress, sizeof(*MacAddress));
  UINT8 *Mac = MacAddress->Addr;
  if (Ipv6Flag) {
    const UINT8 *Ip = IpAddress->v6.Addr;
    // Only ff00::/8 is multicast. The last four address bytes go behind 33:33, so
    // ff02::1:ff00:1234 gives 33:33:FF:00:12:34.
    if (Ip[0] != 0xFF) {
      return EFI_INVALID_PARAMETER;
    }
    Mac[0] = 0x33;  // RFC 2464, 7
    Mac[1] = 0x33;
    CopyMem(Mac + 2, Ip + 12, 4);
    return EFI_SUCCESS;
  }
  const UINT8 *Ip = IpAddress->v4.Addr;
  if ((Ip[0] & 0xF0) != 0xE0) {
    return EFI_INVALID_PARAMETER;
  }
  Mac[0] = 0x01;  // RFC 1112, 6.4
  Mac[1] = 0x00;
  Mac[2] = 0x5E;
  Mac[3] = static_cast<UINT8>(Ip[1] & 0x7F);
  Mac[4] = Ip[2];
  Mac[5] = Ip[3];
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpGroups(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN JoinFlag, EFI_MAC_ADDRESS *MacAddress) {
  if (This == nullptr || (JoinFlag && MacAddress == nullptr) ||
      (MacAddress != nullptr && (MacAddress->Addr[0] & 1) == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  LINK_INSTANCE *Instance = InstanceOf(This);
  if (!Instance->Configured) {
    return EFI_NOT_STARTED;
  }
  if (!Instance->Config.EnableMulticastReceive) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Index = 0;
  while (MacAddress != nullptr && Index < Instance->GroupCount && !SameMac(&Instance->Groups[Index], MacAddress)) {
    Index++;
  }
  if (JoinFlag) {
    if (Index < Instance->GroupCount) {
      return EFI_ALREADY_STARTED;
    }
    if (Instance->GroupCount == kMaxGroups) {
      return EFI_OUT_OF_RESOURCES;
    }
    // SameMac compares 6 bytes, but ApplyFilters hands whole EFI_MAC_ADDRESS entries to the
    // adapter, so the rest is zeroed.
    ZeroMem(&Instance->Groups[Instance->GroupCount], sizeof(EFI_MAC_ADDRESS));
    CopyMem(&Instance->Groups[Instance->GroupCount++], MacAddress->Addr, 6);
  } else if (MacAddress == nullptr) {
    Instance->GroupCount = 0;
  } else {
    if (Index == Instance->GroupCount) {
      return EFI_NOT_FOUND;
    }
    // The last entry fills the hole: leaving A from A, B, C gives C, B.
    Instance->Groups[Index] = Instance->Groups[--Instance->GroupCount];
  }
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  ApplyFilters(Instance->Service->Device);
  gBS->RestoreTPL(OldTpl);
  return EFI_SUCCESS;
}

// Sends before it returns, so no transmit token is ever queued. A bad request fails through the
// return value; a failed send is reported in Token->Status, with EFI_SUCCESS returned.
EFI_STATUS EFIAPI MnpTransmit(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  if (This == nullptr || Token == nullptr || Token->Event == nullptr || Token->Packet.TxData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  LINK_INSTANCE *Instance = InstanceOf(This);
  if (!Instance->Configured) {
    return EFI_NOT_STARTED;
  }
  EFI_STATUS Status = CheckTransmitData(Instance, Token->Packet.TxData);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  LINK_DEVICE *Device = Instance->Service->Device;
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  Token->Status = SendFrame(Device, BuildFrame(Instance, Token->Packet.TxData));
  gBS->SignalEvent(Token->Event);
  gBS->RestoreTPL(OldTpl);
  Dispatch(Device);
  return EFI_SUCCESS;
}

// Queues a token. If a frame is waiting, the token is completed within this call, so the user's
// notify may run before Receive returns.
EFI_STATUS EFIAPI MnpReceive(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  if (This == nullptr || Token == nullptr || Token->Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  LINK_INSTANCE *Instance = InstanceOf(This);
  if (!Instance->Configured) {
    return EFI_NOT_STARTED;
  }
  for (TOKEN_ENTRY *Entry : NetList<TOKEN_ENTRY>(&Instance->RxTokens)) {
    if (Entry->Token == Token || Entry->Token->Event == Token->Event) {
      return EFI_ACCESS_DENIED;
    }
  }
  auto *Entry = NetNew<TOKEN_ENTRY>();
  if (Entry == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->Token = Token;
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  AppendListEntry(&Instance->RxTokens, &Entry->Link);
  DeliverPending(Instance);
  gBS->RestoreTPL(OldTpl);
  Dispatch(Instance->Service->Device);
  return EFI_SUCCESS;
}

// Null cancels all receive tokens and succeeds even with none. Transmit tokens are complete by the
// time Transmit returns, so one given here is EFI_NOT_FOUND.
EFI_STATUS EFIAPI MnpCancel(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  LINK_INSTANCE *Instance = InstanceOf(This);
  if (!Instance->Configured) {
    return EFI_NOT_STARTED;
  }
  BOOLEAN Found = FALSE;
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  CancelReceives(Instance, Token, &Found);
  gBS->RestoreTPL(OldTpl);
  Dispatch(Instance->Service->Device);
  return Token != nullptr && !Found ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpPoll(EFI_MANAGED_NETWORK_PROTOCOL *This) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  LINK_INSTANCE *Instance = InstanceOf(This);
  if (!Instance->Configured) {
    return EFI_NOT_STARTED;
  }
  LINK_DEVICE *Device = Instance->Service->Device;
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  PollDevice(Device);
  gBS->RestoreTPL(OldTpl);
  Dispatch(Device);
  return EFI_SUCCESS;
}

constexpr EFI_MANAGED_NETWORK_PROTOCOL kMnpTemplate = {MnpGetModeData, MnpConfigure, MnpMcastIpToMac, MnpGroups,
                                                       MnpTransmit,    MnpReceive,   MnpCancel,       MnpPoll};

// ---- The service binding ---------------------------------------------------------------

EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  LINK_SERVICE *Service = ServiceOf(This);
  LINK_DEVICE *Device = Service->Device;
  auto *Instance = NetNew<LINK_INSTANCE>();
  if (Instance == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Instance->Service = Service;
  Instance->Mnp = kMnpTemplate;
  InitListHead(&Instance->RxTokens);
  InitListHead(&Instance->Pending);
  EFI_STATUS Status = gBS->InstallProtocolInterface(ChildHandle, &gEfiManagedNetworkProtocolGuid,
                                                    EFI_NATIVE_INTERFACE, &Instance->Mnp);
  if (EFI_ERROR(Status)) {
    NetFree(Instance);
    return Status;
  }
  Instance->Handle = *ChildHandle;
  VOID *Interface = nullptr;
  // Records the child under the adapter, so that the firmware passes its handle to Stop in
  // ChildHandleBuffer.
  Status = gBS->OpenProtocol(Device->Controller, &gEfiSimpleNetworkProtocolGuid, &Interface, gImageHandle,
                             Instance->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(Status)) {
    gBS->UninstallProtocolInterface(Instance->Handle, &gEfiManagedNetworkProtocolGuid, &Instance->Mnp);
    NetFree(Instance);
    return Status;
  }
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  AppendListEntry(&Service->Instances, &Instance->Link);
  gBS->RestoreTPL(OldTpl);
  return EFI_SUCCESS;
}

LINK_INSTANCE *FindInstance(LINK_DEVICE *Device, EFI_HANDLE Handle, LINK_SERVICE **Owner) {
  auto Search = [&](LINK_SERVICE *Service) -> LINK_INSTANCE * {
    for (LINK_INSTANCE *Instance : NetList<LINK_INSTANCE>(&Service->Instances)) {
      if (Instance->Handle == Handle) {
        *Owner = Service;
        return Instance;
      }
    }
    return nullptr;
  };
  LINK_INSTANCE *Found = Search(&Device->Untagged);
  for (LINK_SERVICE *Service : NetList<LINK_SERVICE>(&Device->Vlans)) {
    Found = Found != nullptr ? Found : Search(Service);
  }
  return Found;
}

EFI_STATUS DestroyInstance(LINK_INSTANCE *Instance) {
  // The users' Stop runs inside the uninstall below and may destroy this same child. That nested
  // call reports success and leaves the freeing to the outer one; without this the instance would
  // be freed twice.
  if (Instance->Destroying) {
    return EFI_SUCCESS;
  }
  Instance->Destroying = TRUE;
  LINK_DEVICE *Device = Instance->Service->Device;
  gBS->CloseProtocol(Device->Controller, &gEfiSimpleNetworkProtocolGuid, gImageHandle, Instance->Handle);
  // Users above let go of the protocol here (their Stop runs).
  EFI_STATUS Status =
    gBS->UninstallProtocolInterface(Instance->Handle, &gEfiManagedNetworkProtocolGuid, &Instance->Mnp);
  // A user that does not let go keeps the instance alive: the child link is opened again and
  // Destroying cleared, so a later try can start over.
  if (EFI_ERROR(Status)) {
    VOID *Interface = nullptr;
    gBS->OpenProtocol(Device->Controller, &gEfiSimpleNetworkProtocolGuid, &Interface, gImageHandle,
                      Instance->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    Instance->Destroying = FALSE;
    return Status;
  }
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  // Users may still call through Mnp while they stop, so the instance is reset and freed only
  // after the uninstall.
  ResetInstance(Instance);
  UnlinkListEntry(&Instance->Link);
  ApplyFilters(Device);
  gBS->RestoreTPL(OldTpl);
  NetFree(Instance);
  Dispatch(Device);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  LINK_SERVICE *Service = ServiceOf(This);
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ChildHandle, &gEfiManagedNetworkProtocolGuid, &Interface))) {
    return EFI_UNSUPPORTED;
  }
  LINK_INSTANCE *Instance = InstanceOf(static_cast<EFI_MANAGED_NETWORK_PROTOCOL *>(Interface));
  // The child may belong to another VLAN of the same adapter, whose own binding has to destroy it.
  if (Instance->Service != Service) {
    return EFI_INVALID_PARAMETER;
  }
  return DestroyInstance(Instance);
}

// Destroys every user of the service; the first failure is returned.
EFI_STATUS DestroyInstances(LINK_SERVICE *Service) {
  EFI_STATUS Result = EFI_SUCCESS;
  for (LINK_INSTANCE *Instance : NetList<LINK_INSTANCE>(&Service->Instances)) {
    const EFI_STATUS Status = DestroyInstance(Instance);
    Result = EFI_ERROR(Result) ? Result : Status;
  }
  return Result;
}

// ---- VLANs -----------------------------------------------------------------------------

VOID VariableName(LINK_DEVICE *Device, CHAR16 *Name) {
  // For 52:54:00:12:34:56 the name is NetLinkVlans525400123456, 24 characters and a zero, which
  // fits the 32 that both callers provide. The permanent address is used, so a changed current
  // address does not lose the VLANs.
  static constexpr CHAR16 kPrefix[] = u"NetLinkVlans";
  static constexpr CHAR16 kDigits[] = u"0123456789ABCDEF";
  UINTN At = 0;
  for (; kPrefix[At] != 0; At++) {
    Name[At] = kPrefix[At];
  }
  const UINT8 *Mac = Device->Snp->Mode->PermanentAddress.Addr;
  for (UINTN Index = 0; Index < 6; Index++) {
    Name[At++] = kDigits[Mac[Index] >> 4];
    Name[At++] = kDigits[Mac[Index] & 0xF];
  }
  Name[At] = 0;
}

// Writes the whole list each time. A failure is only logged: the VLANs stay in use, but the
// variable may not match them after a reset.
VOID SaveVlans(LINK_DEVICE *Device) {
  VLAN_RECORD Records[kMaxVlans] = {};
  UINTN Count = 0;
  for (LINK_SERVICE *Service : NetList<LINK_SERVICE>(&Device->Vlans)) {
    Records[Count++] = {Service->VlanId, Service->Priority, 0};
  }
  CHAR16 Name[32];
  VariableName(Device, Name);
  const EFI_STATUS Status =
    gRT->SetVariable(Name, const_cast<EFI_GUID *>(&kVlanVariableGuid),
                     EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, Count * sizeof(VLAN_RECORD), Records);
  // Size 0 deletes the variable, and deleting one that does not exist gives EFI_NOT_FOUND, which
  // is expected when no VLAN is left.
  if (EFI_ERROR(Status) && !(Status == EFI_NOT_FOUND && Count == 0)) {
    DEBUG((DEBUG_WARN, "NetLink: VLANs not saved: %r\n", Status));
  }
}

// Size without the end node, so that another node can be put in its place. Bytes 2 and 3 of each
// node are its length, low byte first: 0x25 0x00 is 37.
UINTN DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINT8 *Start = reinterpret_cast<const UINT8 *>(Path);
  const UINT8 *Node = Start;
  while (Node[0] != END_DEVICE_PATH_TYPE) {
    Node += Node[2] | Node[3] << 8;
  }
  return static_cast<UINTN>(Node - Start);
}

EFI_STATUS CreateVlan(LINK_DEVICE *Device, UINT16 VlanId, UINT8 Priority) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(Device->Controller, &gEfiDevicePathProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Service = NetNew<LINK_SERVICE>();
  const UINTN ParentSize = DevicePathSize(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface));
  // Room for the parent nodes, the VLAN node and a 4-byte end node. The memory is zeroed, so the
  // high length bytes Node[3] and End[3] need no writing.
  auto *Path = static_cast<UINT8 *>(NetAllocateZero(ParentSize + sizeof(VLAN_DEVICE_PATH) + 4));
  if (Service == nullptr || Path == nullptr) {
    NetFree(Service);
    NetFree(Path);
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Path, Interface, ParentSize);
  UINT8 *Node = Path + ParentSize;
  Node[0] = MESSAGING_DEVICE_PATH;
  Node[1] = MSG_VLAN_DP;
  Node[2] = sizeof(VLAN_DEVICE_PATH);
  // Low byte first: VLAN 300 (0x012C) is stored as 2C 01.
  Node[4] = static_cast<UINT8>(VlanId);
  Node[5] = static_cast<UINT8>(VlanId >> 8);
  UINT8 *End = Node + sizeof(VLAN_DEVICE_PATH);
  End[0] = END_DEVICE_PATH_TYPE;
  End[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  End[2] = 4;
  Service->Device = Device;
  Service->ServiceBinding = {CreateChild, DestroyChild};
  Service->VlanId = VlanId;
  Service->Priority = Priority;
  Service->DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
  InitListHead(&Service->Instances);
  // Puts the new handle into Service->Handle. The path must stay allocated as long as it is
  // installed, so DestroyVlan frees it after uninstalling.
  Status = gBS->InstallMultipleProtocolInterfaces(&Service->Handle, &gEfiDevicePathProtocolGuid, Service->DevicePath,
                                                  &gEfiManagedNetworkServiceBindingProtocolGuid,
                                                  &Service->ServiceBinding, nullptr);
  if (!EFI_ERROR(Status)) {
    Status = gBS->OpenProtocol(Device->Controller, &gEfiSimpleNetworkProtocolGuid, &Interface, gImageHandle,
                               Service->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    if (EFI_ERROR(Status)) {
      gBS->UninstallMultipleProtocolInterfaces(Service->Handle, &gEfiDevicePathProtocolGuid, Service->DevicePath,
                                               &gEfiManagedNetworkServiceBindingProtocolGuid,
                                               &Service->ServiceBinding, nullptr);
    }
  }
  if (EFI_ERROR(Status)) {
    NetFree(Path);
    NetFree(Service);
    return Status;
  }
  AppendListEntry(&Device->Vlans, &Service->Link);
  return EFI_SUCCESS;
}

// Stops everything above the VLAN, then takes its handle away.
EFI_STATUS DestroyVlan(LINK_SERVICE *Service) {
  LINK_DEVICE *Device = Service->Device;
  // The result is not checked: a driver that would not stop makes DestroyInstances fail.
  gBS->DisconnectController(Service->Handle, nullptr, nullptr);
  EFI_STATUS Status = DestroyInstances(Service);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gBS->CloseProtocol(Device->Controller, &gEfiSimpleNetworkProtocolGuid, gImageHandle, Service->Handle);
  Status = gBS->UninstallMultipleProtocolInterfaces(Service->Handle, &gEfiDevicePathProtocolGuid,
                                                    Service->DevicePath, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                                    &Service->ServiceBinding, nullptr);
  if (EFI_ERROR(Status)) {
    VOID *Interface = nullptr;
    gBS->OpenProtocol(Device->Controller, &gEfiSimpleNetworkProtocolGuid, &Interface, gImageHandle,
                      Service->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return Status;
  }
  // Wraps still held by former users point to the device and not to the service, so it can be
  // freed under them.
  UnlinkListEntry(&Service->Link);
  NetFree(Service->DevicePath);
  NetFree(Service);
  return EFI_SUCCESS;
}

LINK_DEVICE *DeviceOfVlanConfig(EFI_VLAN_CONFIG_PROTOCOL *This) {
  return BASE_CR(This, LINK_DEVICE, VlanConfig);
}

// Creates a VLAN or changes the priority of an existing one. 0 is refused, as it means untagged,
// and 4095 is reserved by the standard.
EFI_STATUS EFIAPI VlanSet(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 VlanId, UINT8 Priority) {
  if (This == nullptr || VlanId == 0 || VlanId > kMaxVlanId || Priority > kMaxPriority) {
    return EFI_INVALID_PARAMETER;
  }
  LINK_DEVICE *Device = DeviceOfVlanConfig(This);
  LINK_SERVICE *Service = FindVlan(Device, VlanId);
  if (Service != nullptr) {
    Service->Priority = Priority;
  } else {
    UINTN Count = 0;
    for (LINK_SERVICE *Other : NetList<LINK_SERVICE>(&Device->Vlans)) {
      (void)Other;
      Count++;
    }
    if (Count == kMaxVlans) {
      return EFI_OUT_OF_RESOURCES;
    }
    EFI_STATUS Status = CreateVlan(Device, VlanId, Priority);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  SaveVlans(Device);
  return EFI_SUCCESS;
}

// A null VlanId and a pointer to 0 both ask for all VLANs. The array in Entries passes to the
// caller, who has to free it.
EFI_STATUS EFIAPI VlanFind(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 *VlanId, UINT16 *NumberOfVlan,
                           EFI_VLAN_FIND_DATA **Entries) {
  if (This == nullptr || NumberOfVlan == nullptr || Entries == nullptr ||
      (VlanId != nullptr && *VlanId > kMaxVlanId)) {
    return EFI_INVALID_PARAMETER;
  }
  LINK_DEVICE *Device = DeviceOfVlanConfig(This);
  const UINT16 Wanted = VlanId != nullptr ? *VlanId : 0;
  UINT16 Count = 0;
  for (LINK_SERVICE *Service : NetList<LINK_SERVICE>(&Device->Vlans)) {
    Count += Wanted == 0 || Service->VlanId == Wanted ? 1 : 0;
  }
  *NumberOfVlan = 0;
  *Entries = nullptr;
  if (Count == 0) {
    return EFI_NOT_FOUND;
  }
  auto *Found = static_cast<EFI_VLAN_FIND_DATA *>(NetAllocateZero(Count * sizeof(EFI_VLAN_FIND_DATA)));
  if (Found == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT16 At = 0;
  for (LINK_SERVICE *Service : NetList<LINK_SERVICE>(&Device->Vlans)) {
    if (Wanted == 0 || Service->VlanId == Wanted) {
      Found[At].VlanId = Service->VlanId;
      Found[At].Priority = Service->Priority;
      At++;
    }
  }
  *NumberOfVlan = Count;
  *Entries = Found;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VlanRemove(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 VlanId) {
  if (This == nullptr || VlanId > kMaxVlanId) {
    return EFI_INVALID_PARAMETER;
  }
  LINK_DEVICE *Device = DeviceOfVlanConfig(This);
  // FindVlan(0) would return the untagged service, which is part of the device and would be torn
  // down and freed by DestroyVlan.
  LINK_SERVICE *Service = VlanId == 0 ? nullptr : FindVlan(Device, VlanId);
  if (Service == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = DestroyVlan(Service);
  if (!EFI_ERROR(Status)) {
    SaveVlans(Device);
  }
  return Status;
}

// Called by Start when the device has no VLANs yet. A missing variable, or one larger than 64
// records, restores nothing.
VOID RestoreVlans(LINK_DEVICE *Device) {
  VLAN_RECORD Records[kMaxVlans];
  UINTN Size = sizeof(Records);
  CHAR16 Name[32];
  VariableName(Device, Name);
  if (EFI_ERROR(gRT->GetVariable(Name, const_cast<EFI_GUID *>(&kVlanVariableGuid), nullptr, &Size, Records))) {
    return;
  }
  // An incomplete record at the end is left out by the division: 10 bytes give 2 records.
  for (UINTN Index = 0; Index < Size / sizeof(VLAN_RECORD); Index++) {
    const VLAN_RECORD &Record = Records[Index];
    // Stored values get the same range checks as VlanSet's arguments, and a repeated id is taken
    // once. A VLAN that cannot be created is passed over, and its record stays until the next
    // SaveVlans.
    if (Record.VlanId != 0 && Record.VlanId <= kMaxVlanId && Record.Priority <= kMaxPriority &&
        FindVlan(Device, Record.VlanId) == nullptr) {
      CreateVlan(Device, Record.VlanId, Record.Priority);
    }
  }
}

// ---- Diagnostics -----------------------------------------------------------------------

UINTN EFIAPI OutstandingReceives(NET_LINK_DIAGNOSTICS_PROTOCOL *This) {
  return BASE_CR(This, LINK_DEVICE, Diagnostics)->Outstanding;
}

// Turning it off dispatches nothing by itself; queued calls wait for the next Dispatch.
VOID EFIAPI DeferDispatch(NET_LINK_DIAGNOSTICS_PROTOCOL *This, BOOLEAN Defer) {
  BASE_CR(This, LINK_DEVICE, Diagnostics)->DeferDispatch = Defer;
}

// ---- The driver binding ----------------------------------------------------------------

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  VOID *Interface = nullptr;
  // Opening BY_DRIVER is the test: it fails if another driver holds the adapter or this one has
  // already started on it. Supported must leave no trace, so the protocol is closed again.
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &gEfiSimpleNetworkProtocolGuid, &Interface,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gBS->CloseProtocol(Controller, &gEfiSimpleNetworkProtocolGuid, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

// Brings the adapter up to initialized; StartedSnp tells what Stop must undo.
EFI_STATUS StartAdapter(LINK_DEVICE *Device) {
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = Device->Snp;
  EFI_STATUS Status = EFI_SUCCESS;
  // A stopped adapter is started and initialized, a started one only initialized, an initialized
  // one left as it is. State is read again after Start, which moves it on.
  if (Snp->Mode->State == EfiSimpleNetworkStopped) {
    Status = Snp->Start(Snp);
    Device->StartedSnp = !EFI_ERROR(Status);
  }
  if (!EFI_ERROR(Status) && Snp->Mode->State == EfiSimpleNetworkStarted) {
    Status = Snp->Initialize(Snp, 0, 0);
    // If Start worked and Initialize failed, StartedSnp stays TRUE, so the error path in Start
    // still stops the adapter.
    Device->StartedSnp = Device->StartedSnp || !EFI_ERROR(Status);
  }
  return Status;
}

// The reverse order of StartAdapter; an adapter found initialized is left running for whoever did
// that.
VOID StopAdapter(LINK_DEVICE *Device) {
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = Device->Snp;
  if (Device->StartedSnp) {
    Snp->Shutdown(Snp);
    Snp->Stop(Snp);
  }
}

EFI_STATUS InstallDevice(LINK_DEVICE *Device) {
  return gBS->InstallMultipleProtocolInterfaces(
    &Device->Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, &Device->Untagged.ServiceBinding,
    &gEfiVlanConfigProtocolGuid, &Device->VlanConfig, &gNetLinkDiagnosticsProtocolGuid, &Device->Diagnostics,
    nullptr);
}

EFI_STATUS UninstallDevice(LINK_DEVICE *Device) {
  return gBS->UninstallMultipleProtocolInterfaces(
    Device->Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, &Device->Untagged.ServiceBinding,
    &gEfiVlanConfigProtocolGuid, &Device->VlanConfig, &gNetLinkDiagnosticsProtocolGuid, &Device->Diagnostics,
    nullptr);
}

// Expects that no user or VLAN is left, so only delivered frames can remain. The timer is closed
// first, so no poll touches the device again.
VOID FreeDevice(LINK_DEVICE *Device) {
  if (Device->PollTimer != nullptr) {
    gBS->CloseEvent(Device->PollTimer);
  }
  for (LINK_RX_WRAP *Wrap : NetList<LINK_RX_WRAP>(&Device->Delivered)) {
    UnlinkListEntry(&Wrap->Link);
    FreeWrap(Wrap);
  }
  NetFree(Device);
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                        EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &gEfiSimpleNetworkProtocolGuid, &Interface,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Device = NetNew<LINK_DEVICE>();
  if (Device == nullptr) {
    gBS->CloseProtocol(Controller, &gEfiSimpleNetworkProtocolGuid, This->DriverBindingHandle, Controller);
    return EFI_OUT_OF_RESOURCES;
  }
  Device->Controller = Controller;
  Device->Snp = static_cast<EFI_SIMPLE_NETWORK_PROTOCOL *>(Interface);
  Device->VlanConfig = {VlanSet, VlanFind, VlanRemove};
  Device->Diagnostics = {OutstandingReceives, DeferDispatch};
  // Links and lists are set before the first step that can fail, since FreeDevice walks Delivered
  // and the timer walks the rest.
  Device->Untagged.Device = Device;
  Device->Untagged.Handle = Controller;
  Device->Untagged.ServiceBinding = {CreateChild, DestroyChild};
  InitListHead(&Device->Untagged.Instances);
  InitListHead(&Device->Vlans);
  InitListHead(&Device->Delivered);
  Status = StartAdapter(Device);
  if (!EFI_ERROR(Status)) {
    const UINT32 MaxPacket = Device->Snp->Mode->MaxPacketSize;
    // Ethernet carries 1500 bytes whatever room an adapter reports for tags.
    Device->Mtu = MaxPacket < kEthernetMtu ? MaxPacket : kEthernetMtu;
    Device->SoftwareFilter = Device->Snp->Mode->ReceiveFilterMask == 0;
    Status = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PollNotify, Device, &Device->PollTimer);
  }
  if (!EFI_ERROR(Status)) {
    Status = gBS->SetTimer(Device->PollTimer, TimerPeriodic, kPollPeriod);
  }
  if (!EFI_ERROR(Status)) {
    Status = InstallDevice(Device);
  }
  if (EFI_ERROR(Status)) {
    StopAdapter(Device);
    FreeDevice(Device);
    gBS->CloseProtocol(Controller, &gEfiSimpleNetworkProtocolGuid, This->DriverBindingHandle, Controller);
    return Status;
  }
  AppendListEntry(&mDevices, &Device->Link);
  // No user is there yet, so this turns all supported filters off until one is configured.
  ApplyFilters(Device);
  RestoreVlans(Device);
  return EFI_SUCCESS;
}

LINK_DEVICE *FindDevice(EFI_HANDLE Controller) {
  for (LINK_DEVICE *Device : NetList<LINK_DEVICE>(&mDevices)) {
    if (Device->Controller == Controller) {
      return Device;
    }
  }
  return nullptr;
}

// The firmware first calls this with the child handles and, when they are gone, with none to take
// the adapter down.
EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                       EFI_HANDLE *ChildHandleBuffer) {
  LINK_DEVICE *Device = FindDevice(Controller);
  if (Device == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  if (NumberOfChildren != 0) {
    for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
      LINK_SERVICE *Owner = nullptr;
      // A child is either a user of some service or a VLAN's own handle. A handle that is neither
      // counts as success, as it may have gone with a VLAN earlier in the list.
      LINK_INSTANCE *Instance = FindInstance(Device, ChildHandleBuffer[Index], &Owner);
      EFI_STATUS Status = EFI_SUCCESS;
      if (Instance != nullptr) {
        Status = DestroyInstance(Instance);
      } else {
        for (LINK_SERVICE *Service : NetList<LINK_SERVICE>(&Device->Vlans)) {
          if (Service->Handle == ChildHandleBuffer[Index]) {
            Status = DestroyVlan(Service);
          }
        }
      }
      Result = EFI_ERROR(Result) ? Result : Status;
    }
    return Result;
  }
  // The device's memory holds the untagged service and the VLAN list, so it must outlive all their
  // users.
  if (!IsListEmpty(&Device->Untagged.Instances) || !IsListEmpty(&Device->Vlans)) {
    return EFI_DEVICE_ERROR;
  }
  Result = UninstallDevice(Device);
  if (EFI_ERROR(Result)) {
    return Result;
  }
  UnlinkListEntry(&Device->Link);
  StopAdapter(Device);
  FreeDevice(Device);
  gBS->CloseProtocol(Controller, &gEfiSimpleNetworkProtocolGuid, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = NetStackStart(ImageHandle, SystemTable, TRUE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Sets gRT, which SaveVlans and RestoreVlans use; Start can run once the binding is installed,
  // so this comes before.
  UefiRuntimeServicesTableLibConstructor(ImageHandle, SystemTable);
  return NetStackInstallBinding(&mBinding, Supported, Start, Stop);
}
