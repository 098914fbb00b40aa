// The ARP image (RFC 826) over the managed network service: one cache per adapter (or VLAN),
// shared by its users, each of which answers requests for its own station address.
//
// An ARP_DEVICE sits on every handle with the managed network service binding; it owns one
// managed network child that receives the ARP EtherType.  A request for an address not in
// the cache becomes an ARP_PENDING with the users' ARP_WAITERs; it is sent again every retry
// time-out and, after the retries, fails: the waiters' events are signalled with their
// hardware-address buffers left as they were.
#include "NetStackLib.h"

#include <Protocol/Arp.h>
#include <Protocol/ManagedNetwork.h>

namespace {

// What a user that configures 0 gets.
constexpr UINT32 kDefaultEntryTimeOut = 1200000000;  // 120 s, in 100 ns units
constexpr UINT32 kDefaultRetryCount = 3;
constexpr UINT32 kDefaultRetryTimeOut = 10000000;  // 1 s
constexpr UINT64 kAgingPeriod = 10000000;          // the cache ages once a second
// 8 bytes of fixed fields, then a hardware (6) and a protocol (4) address for both sender and
// target: 8 + 2 * 10 = 28.
constexpr UINT32 kArpPacketSize = 28;
constexpr UINT16 kOpRequest = 1;
constexpr UINT16 kOpReply = 2;

struct ARP_DEVICE;
struct ARP_INSTANCE;

// An entry made by ArpAdd with DenyFlag may carry only one of the two addresses; the other is then
// all zeros.
struct CACHE_ENTRY {
  LIST_LINK Link;  // in the device's Cache
  UINT8 Ip[4];
  UINT8 Mac[6];
  // ArpRequest answers EFI_ACCESS_DENIED for such an entry, and Learn does not overwrite it.
  BOOLEAN Deny;
  UINT64 Remaining;  // 100 ns units before it goes; 0: static
};

// One user's wait for an answer. The buffer has to stay valid until the event is signalled,
// because FinishPending writes to it. The event stays the user's: it is signalled here but not
// closed.
struct ARP_WAITER {
  LIST_LINK Link;  // in the pending request's Waiters
  ARP_INSTANCE *Instance;
  EFI_EVENT Event;
  UINT8 *HwAddress;  // the user's buffer
};

// ArpRequest looks for an existing request before it makes one, so a device has one per address
// and several users can wait on it. The retry settings are those of the user that asked first.
struct ARP_PENDING {
  LIST_LINK Link;  // in the device's Pending
  ARP_DEVICE *Device;
  UINT8 Ip[4];
  UINT32 RetriesLeft;
  UINT64 RetryTimeOut;
  EFI_EVENT RetryTimer;
  LIST_LINK Waiters;
};

struct ARP_INSTANCE {
  LIST_LINK Link;  // in the device's Instances
  ARP_DEVICE *Device;
  EFI_ARP_PROTOCOL Arp;
  EFI_HANDLE Handle;
  BOOLEAN Configured;
  // Set while DestroyInstance runs. Uninstalling the protocol can disconnect drivers that destroy
  // the same child again; that nested call then returns at once.
  BOOLEAN Destroying;
  UINT8 StationIp[4];
  UINT32 EntryTimeOut;
  UINT32 RetryCount;
  UINT32 RetryTimeOut;
};

// Everything the managed network service reads while a transmit is under way, kept in one
// allocation that lives until SentNotify or a refused Transmit frees it.
struct ARP_TX {
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token;
  EFI_MANAGED_NETWORK_TRANSMIT_DATA TxData;
  EFI_MAC_ADDRESS Destination;
  UINT8 Packet[kArpPacketSize];
};

// FreeDevice tests the handle, protocol and event fields to see how far StartDevice came, so they
// must be null until their step has succeeded.
struct ARP_DEVICE {
  LIST_LINK Link;  // in mDevices
  EFI_HANDLE Controller;  // carries the managed network service binding
  EFI_HANDLE MnpChild;
  EFI_SERVICE_BINDING_PROTOCOL *MnpService;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp;
  EFI_SERVICE_BINDING_PROTOCOL ServiceBinding;
  UINT8 Mac[6];
  BOOLEAN Destroying;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN RxToken;
  EFI_EVENT AgingTimer;
  LIST_LINK Instances;
  LIST_LINK Cache;
  LIST_LINK Pending;
};

LIST_LINK mDevices = INITIALIZE_LIST_HEAD_VARIABLE(mDevices);
EFI_DRIVER_BINDING_PROTOCOL mBinding;

ARP_INSTANCE *InstanceOf(EFI_ARP_PROTOCOL *This) {
  // Steps back from the embedded protocol to the record around it, so Arp has to stay a member by
  // value and This must be checked for null beforehand.
  return BASE_CR(This, ARP_INSTANCE, Arp);
}

BOOLEAN SameIp(const UINT8 *A, const UINT8 *B) {
  return CompareMem(A, B, 4) == 0;
}

CACHE_ENTRY *FindEntry(ARP_DEVICE *Device, const UINT8 *Ip, const UINT8 *Mac) {
  for (CACHE_ENTRY *Entry : NetList<CACHE_ENTRY>(&Device->Cache)) {
    // A null address leaves its criterion out. With both given, either match is enough, and the
    // first entry in list order wins.
    if ((Ip != nullptr && SameIp(Entry->Ip, Ip)) || (Mac != nullptr && CompareMem(Entry->Mac, Mac, 6) == 0)) {
      return Entry;
    }
  }
  return nullptr;
}

ARP_PENDING *FindPending(ARP_DEVICE *Device, const UINT8 *Ip) {
  for (ARP_PENDING *Pending : NetList<ARP_PENDING>(&Device->Pending)) {
    if (SameIp(Pending->Ip, Ip)) {
      return Pending;
    }
  }
  return nullptr;
}

// ---- Sending ---------------------------------------------------------------------------

VOID EFIAPI SentNotify(EFI_EVENT Event, VOID *Context) {
  // Runs when the transmit is complete, whatever its status: a lost packet is made up for by the
  // retry timer, not here.
  gBS->CloseEvent(Event);
  NetFree(Context);
}

VOID SendPacket(ARP_DEVICE *Device, UINT16 Operation, const UINT8 *SenderIp, const UINT8 *TargetMac,
                const UINT8 *TargetIp, const UINT8 *Destination) {
  // The record is allocated, not a local, because the transmit may complete after this function
  // has returned.
  auto *Tx = NetNew<ARP_TX>();
  if (Tx == nullptr) {
    return;
  }
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SentNotify, Tx, &Tx->Token.Event))) {
    NetFree(Tx);
    return;
  }
  UINT8 *P = Tx->Packet;
  // The fixed fields, in network byte order: hardware type, protocol type, the two address lengths
  // and the operation. The sender pair follows at offset 8 and the target pair at 18.
  NetPut16(P, 1);  // Ethernet
  NetPut16(P + 2, kEtherTypeIp4);
  P[4] = 6;
  P[5] = 4;
  NetPut16(P + 6, Operation);
  CopyMem(P + 8, Device->Mac, 6);
  CopyMem(P + 14, SenderIp, 4);
  CopyMem(P + 18, TargetMac, 6);
  CopyMem(P + 24, TargetIp, 4);
  // The frame's destination is separate from the target address inside the packet: a request is
  // broadcast while its target hardware address is zero.
  CopyMem(Tx->Destination.Addr, Destination, 6);
  Tx->TxData.DestinationAddress = &Tx->Destination;
  Tx->TxData.ProtocolType = kEtherTypeArp;
  Tx->TxData.DataLength = kArpPacketSize;
  Tx->TxData.FragmentCount = 1;
  Tx->TxData.FragmentTable[0] = {kArpPacketSize, Tx->Packet};
  Tx->Token.Packet.TxData = &Tx->TxData;
  if (EFI_ERROR(Device->Mnp->Transmit(Device->Mnp, &Tx->Token))) {
    // A refused token is not signalled, so SentNotify will not run and the record is released
    // here.
    gBS->CloseEvent(Tx->Token.Event);
    NetFree(Tx);
  }
}

// The station address a request goes out with: the first configured user's.
const UINT8 *AnyStation(ARP_DEVICE *Device) {
  for (ARP_INSTANCE *Instance : NetList<ARP_INSTANCE>(&Device->Instances)) {
    if (Instance->Configured) {
      return Instance->StationIp;
    }
  }
  // Without a configured user there is no sender address to put in a request; RetryNotify then
  // gives the request up.
  return nullptr;
}

// The target hardware address is what is being asked for, so it goes out as zeros, and the frame
// is broadcast to reach whichever station owns the address.
VOID SendRequest(ARP_PENDING *Pending, const UINT8 *StationIp) {
  static constexpr UINT8 kZeroMac[6] = {};
  static constexpr UINT8 kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  SendPacket(Pending->Device, kOpRequest, StationIp, kZeroMac, Pending->Ip, kBroadcast);
}

// ---- Pending requests ------------------------------------------------------------------

// Signals the waiters (with the address when Mac is given) and frees the request.
VOID FinishPending(ARP_PENDING *Pending, const UINT8 *Mac) {
  // The loop frees the record it stands on, so it needs a NetList that allows the current element
  // to be removed.
  for (ARP_WAITER *Waiter : NetList<ARP_WAITER>(&Pending->Waiters)) {
    UnlinkListEntry(&Waiter->Link);
    if (Mac != nullptr) {
      // The address is written before the event is signalled, so the user's notification already
      // finds it in the buffer.
      CopyMem(Waiter->HwAddress, Mac, 6);
    }
    gBS->SignalEvent(Waiter->Event);
    NetFree(Waiter);
  }
  UnlinkListEntry(&Pending->Link);
  // Closing the timer also cancels it, so RetryNotify cannot run for the freed request. Callers
  // must not use Pending after this function.
  gBS->CloseEvent(Pending->RetryTimer);
  NetFree(Pending);
}

VOID EFIAPI RetryNotify(EFI_EVENT Event, VOID *Context) {
  auto *Pending = static_cast<ARP_PENDING *>(Context);
  const UINT8 *Station = AnyStation(Pending->Device);
  // ArpRequest has already sent once, so the defaults give four packets, at 0, 1, 2 and 3 seconds,
  // and failure at 4 seconds, when RetriesLeft is found to be 0.
  if (Pending->RetriesLeft == 0 || Station == nullptr) {
    FinishPending(Pending, nullptr);
    return;
  }
  Pending->RetriesLeft--;
  SendRequest(Pending, Station);
  // The timer is a one-shot and has to be set again after each retry.
  gBS->SetTimer(Pending->RetryTimer, TimerRelative, Pending->RetryTimeOut);
}

// ---- Receiving -------------------------------------------------------------------------

VOID Learn(ARP_DEVICE *Device, const UINT8 *Ip, const UINT8 *Mac, ARP_INSTANCE *Owner, BOOLEAN Create) {
  CACHE_ENTRY *Entry = FindEntry(Device, Ip, nullptr);
  if (Entry == nullptr && Create) {
    Entry = NetNew<CACHE_ENTRY>();
    if (Entry == nullptr) {
      return;
    }
    CopyMem(Entry->Ip, Ip, 4);
    AppendListEntry(&Device->Cache, &Entry->Link);
    Entry->Remaining = Owner->EntryTimeOut;
  }
  if (Entry == nullptr || Entry->Deny) {
    return;
  }
  CopyMem(Entry->Mac, Mac, 6);
  // A static entry takes the new hardware address but stays static; a dynamic one starts its
  // lifetime over.
  if (Entry->Remaining != 0) {
    Entry->Remaining = Owner->EntryTimeOut;
  }
}

// Checks the packet, picks the user it concerns, learns the sender, completes a request that
// waited for that sender and, if a user was asked, replies. Learning does not depend on the
// operation, so requests teach the cache as well as replies do.
VOID HandlePacket(ARP_DEVICE *Device, const UINT8 *P, UINT32 Length) {
  // The length is tested first because the other tests, and all reads below, assume 28 bytes.
  // Longer packets are fine: Ethernet padding follows the ARP data.
  if (Length < kArpPacketSize || NetGet16(P) != 1 || NetGet16(P + 2) != kEtherTypeIp4 || P[4] != 6 || P[5] != 4) {
    return;
  }
  const UINT16 Operation = NetGet16(P + 6);
  const UINT8 *SenderMac = P + 8;
  const UINT8 *SenderIp = P + 14;
  const UINT8 *TargetIp = P + 24;
  ARP_INSTANCE *Target = nullptr;
  ARP_INSTANCE *Any = nullptr;
  for (ARP_INSTANCE *Instance : NetList<ARP_INSTANCE>(&Device->Instances)) {
    if (Instance->Configured) {
      // Any becomes the first configured user, Target the first whose station address is being
      // asked for. Target may stay null while Any is set.
      Any = Any != nullptr ? Any : Instance;
      Target = Target == nullptr && SameIp(Instance->StationIp, TargetIp) ? Instance : Target;
    }
  }
  if (Any == nullptr) {
    return;
  }
  // A packet meant for another station only refreshes an entry that exists; it does not fill the
  // cache with strangers. A packet for one of the users may create the entry.
  Learn(Device, SenderIp, SenderMac, Target != nullptr ? Target : Any, Target != nullptr);
  ARP_PENDING *Pending = FindPending(Device, SenderIp);
  if (Pending != nullptr) {
    // The sender was asked for, so its entry is created even when the packet names none of the
    // users as target.
    Learn(Device, SenderIp, SenderMac, Any, TRUE);
    FinishPending(Pending, SenderMac);
  }
  if (Target != nullptr && Operation == kOpRequest) {
    // The reply goes straight to the asking station instead of being broadcast, with the requested
    // station address as sender.
    SendPacket(Device, kOpReply, Target->StationIp, SenderMac, SenderIp, SenderMac);
  }
}

VOID EFIAPI ReceivedNotify(EFI_EVENT Event, VOID *Context) {
  auto *Device = static_cast<ARP_DEVICE *>(Context);
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN &Token = Device->RxToken;
  // FreeDevice resets the managed network child, which aborts this token. Queuing it again would
  // keep the receive going on a device about to be freed.
  if (Token.Status == EFI_ABORTED || Device->Destroying) {
    return;
  }
  EFI_MANAGED_NETWORK_RECEIVE_DATA *Rx = Token.Packet.RxData;
  if (!EFI_ERROR(Token.Status) && Rx != nullptr) {
    HandlePacket(Device, static_cast<const UINT8 *>(Rx->PacketData), Rx->DataLength);
    // The packet is parsed in place, so its buffer is given back only after HandlePacket has
    // finished with it.
    gBS->SignalEvent(Rx->RecycleEvent);
  }
  // The same token is queued again for the next packet, also after a receive error other than an
  // abort; otherwise reception would stop.
  Device->Mnp->Receive(Device->Mnp, &Token);
}

VOID EFIAPI AgingNotify(EFI_EVENT Event, VOID *Context) {
  auto *Device = static_cast<ARP_DEVICE *>(Context);
  for (CACHE_ENTRY *Entry : NetList<CACHE_ENTRY>(&Device->Cache)) {
    if (Entry->Remaining == 0) {
      continue;
    }
    // The comparison includes equality because subtracting down to 0 would turn the entry static.
    // An entry of 25000000 (2.5 s) falls to 15000000, then 5000000, and goes on the third tick.
    if (Entry->Remaining <= kAgingPeriod) {
      UnlinkListEntry(&Entry->Link);
      NetFree(Entry);
    } else {
      Entry->Remaining -= kAgingPeriod;
    }
  }
}

// ---- The ARP protocol ------------------------------------------------------------------

// Ends the user's waits (signalled, buffers untouched) for Ip (any when NULL) and Event (any
// when NULL); TRUE when there was one.
BOOLEAN CancelWaits(ARP_INSTANCE *Instance, const UINT8 *Ip, EFI_EVENT Event) {
  BOOLEAN Found = FALSE;
  for (ARP_PENDING *Pending : NetList<ARP_PENDING>(&Instance->Device->Pending)) {
    if (Ip != nullptr && !SameIp(Pending->Ip, Ip)) {
      continue;
    }
    for (ARP_WAITER *Waiter : NetList<ARP_WAITER>(&Pending->Waiters)) {
      // Users share a request, so only this user's waiters are taken out and the others go on
      // waiting.
      if (Waiter->Instance == Instance && (Event == nullptr || Waiter->Event == Event)) {
        UnlinkListEntry(&Waiter->Link);
        gBS->SignalEvent(Waiter->Event);
        NetFree(Waiter);
        Found = TRUE;
      }
    }
    // With nobody left waiting, the request is ended, which also stops its retries.
    if (IsListEmpty(&Pending->Waiters)) {
      FinishPending(Pending, nullptr);
    }
  }
  return Found;
}

EFI_STATUS EFIAPI ArpConfigure(EFI_ARP_PROTOCOL *This, EFI_ARP_CONFIG_DATA *ConfigData) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ARP_INSTANCE *Instance = InstanceOf(This);
  // The timer and receive notifications run at TPL_CALLBACK. Raising to that level keeps them from
  // changing the lists or the settings in the middle of the operation; the other protocol
  // functions do the same.
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  EFI_STATUS Status = EFI_SUCCESS;
  if (ConfigData == nullptr) {
    // A null configuration resets the user: its waits end, but the cache stays because other users
    // share it.
    CancelWaits(Instance, nullptr, nullptr);
    Instance->Configured = FALSE;
  } else if (ConfigData->SwAddressType != kEtherTypeIp4 || ConfigData->SwAddressLength != 4 ||
             ConfigData->StationAddress == nullptr) {
    Status = EFI_INVALID_PARAMETER;
  } else if (Instance->Configured && !SameIp(Instance->StationIp, static_cast<UINT8 *>(ConfigData->StationAddress))) {
    // A configured user cannot change its station address without a reset first. Repeating the
    // same address is allowed and updates the time-outs.
    Status = EFI_ACCESS_DENIED;
  } else {
    CopyMem(Instance->StationIp, ConfigData->StationAddress, 4);
    Instance->EntryTimeOut = ConfigData->EntryTimeOut != 0 ? ConfigData->EntryTimeOut : kDefaultEntryTimeOut;
    Instance->RetryCount = ConfigData->RetryCount != 0 ? ConfigData->RetryCount : kDefaultRetryCount;
    Instance->RetryTimeOut = ConfigData->RetryTimeOut != 0 ? ConfigData->RetryTimeOut : kDefaultRetryTimeOut;
    Instance->Configured = TRUE;
  }
  gBS->RestoreTPL(OldTpl);
  return Status;
}

EFI_STATUS EFIAPI ArpAdd(EFI_ARP_PROTOCOL *This, BOOLEAN DenyFlag, VOID *TargetSwAddress, VOID *TargetHwAddress,
                         UINT32 TimeoutValue, BOOLEAN Overwrite) {
  // A deny entry needs at least one address; an ordinary entry needs both.
  if (This == nullptr || (TargetSwAddress == nullptr && TargetHwAddress == nullptr) ||
      (!DenyFlag && (TargetSwAddress == nullptr || TargetHwAddress == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }
  ARP_INSTANCE *Instance = InstanceOf(This);
  if (!Instance->Configured) {
    return EFI_NOT_STARTED;
  }
  ARP_DEVICE *Device = Instance->Device;
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  // An entry that shares either address counts as existing, so without Overwrite a known hardware
  // address is refused even under a new IP address.
  CACHE_ENTRY *Entry = FindEntry(Device, static_cast<UINT8 *>(TargetSwAddress), static_cast<UINT8 *>(TargetHwAddress));
  EFI_STATUS Status = EFI_SUCCESS;
  if (Entry != nullptr && !Overwrite) {
    Status = EFI_ACCESS_DENIED;
  } else {
    if (Entry == nullptr) {
      Entry = NetNew<CACHE_ENTRY>();
      if (Entry != nullptr) {
        AppendListEntry(&Device->Cache, &Entry->Link);
      }
    }
    if (Entry == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      // A reused entry is cleared first, so that an address not given this time does not survive
      // from its former contents.
      ZeroMem(Entry->Ip, 4);
      ZeroMem(Entry->Mac, 6);
      if (TargetSwAddress != nullptr) {
        CopyMem(Entry->Ip, TargetSwAddress, 4);
      }
      if (TargetHwAddress != nullptr) {
        CopyMem(Entry->Mac, TargetHwAddress, 6);
      }
      Entry->Deny = DenyFlag;
      // A time-out of 0 makes the entry static: AgingNotify passes over it and ArpFlush leaves it
      // in place.
      Entry->Remaining = TimeoutValue;
      // The new entry may be the answer users are waiting for. Such a request is completed at once
      // instead of waiting for the wire.
      ARP_PENDING *Pending = DenyFlag || TargetSwAddress == nullptr ? nullptr : FindPending(Device, Entry->Ip);
      if (Pending != nullptr) {
        FinishPending(Pending, Entry->Mac);
      }
    }
  }
  gBS->RestoreTPL(OldTpl);
  return Status;
}

BOOLEAN Matches(const CACHE_ENTRY *Entry, BOOLEAN BySwAddress, const VOID *Address) {
  // A null address matches every entry; ArpFind, ArpDelete and ArpFlush use this to mean the whole
  // cache.
  return Address == nullptr || CompareMem(BySwAddress ? Entry->Ip : Entry->Mac, Address, BySwAddress ? 4 : 6) == 0;
}

EFI_STATUS EFIAPI ArpFind(EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress, VOID *AddressBuffer, UINT32 *EntryLength,
                          UINT32 *EntryCount, EFI_ARP_FIND_DATA **Entries, BOOLEAN Refresh) {
  if (This == nullptr || (Entries != nullptr && (EntryLength == nullptr || EntryCount == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }
  ARP_INSTANCE *Instance = InstanceOf(This);
  if (!Instance->Configured) {
    return EFI_NOT_STARTED;
  }
  // An entry in the result is the fixed header followed directly by the 4-byte and the 6-byte
  // address; this is also the step from one entry to the next.
  constexpr UINT32 kEntrySize = sizeof(EFI_ARP_FIND_DATA) + 4 + 6;
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  UINT32 Count = 0;
  // The first pass counts so that the result can be one allocation; the second fills it. Both run
  // at the raised TPL, so the count still holds when the entries are written.
  for (CACHE_ENTRY *Entry : NetList<CACHE_ENTRY>(&Instance->Device->Cache)) {
    Count += Matches(Entry, BySwAddress, AddressBuffer) ? 1 : 0;
  }
  EFI_STATUS Status = Count == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
  // Length and count are reported even when nothing matches or Entries is null, so a caller can
  // ask for the number alone.
  if (EntryLength != nullptr) {
    *EntryLength = kEntrySize;
  }
  if (EntryCount != nullptr) {
    *EntryCount = Count;
  }
  if (Count != 0 && Entries != nullptr) {
    auto *Bytes = static_cast<UINT8 *>(NetAllocateZero(Count * kEntrySize));
    *Entries = reinterpret_cast<EFI_ARP_FIND_DATA *>(Bytes);
    Status = Bytes == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
    for (CACHE_ENTRY *Entry : NetList<CACHE_ENTRY>(&Instance->Device->Cache)) {
      if (Bytes == nullptr || !Matches(Entry, BySwAddress, AddressBuffer)) {
        continue;
      }
      auto *Data = reinterpret_cast<EFI_ARP_FIND_DATA *>(Bytes);
      Data->Size = kEntrySize;
      Data->DenyFlag = Entry->Deny;
      Data->StaticFlag = Entry->Remaining == 0;
      Data->HwAddressType = 1;
      Data->SwAddressType = kEtherTypeIp4;
      Data->HwAddressLength = 6;
      Data->SwAddressLength = 4;
      CopyMem(Bytes + sizeof(EFI_ARP_FIND_DATA), Entry->Ip, 4);
      CopyMem(Bytes + sizeof(EFI_ARP_FIND_DATA) + 4, Entry->Mac, 6);
      // Refresh restarts the lifetime with the calling user's time-out. Static entries are left
      // alone, as a nonzero value would make them expire.
      if (Refresh && Entry->Remaining != 0) {
        Entry->Remaining = Instance->EntryTimeOut;
      }
      Bytes += kEntrySize;
    }
  }
  gBS->RestoreTPL(OldTpl);
  return Status;
}

// Removes the matching entries (only dynamic ones when DynamicOnly).
EFI_STATUS RemoveEntries(ARP_INSTANCE *Instance, BOOLEAN BySwAddress, const VOID *Address, BOOLEAN DynamicOnly) {
  if (!Instance->Configured) {
    return EFI_NOT_STARTED;
  }
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  BOOLEAN Found = FALSE;
  // The cache belongs to the device, so this also removes entries that other users added or rely
  // on.
  for (CACHE_ENTRY *Entry : NetList<CACHE_ENTRY>(&Instance->Device->Cache)) {
    if (Matches(Entry, BySwAddress, Address) && (!DynamicOnly || Entry->Remaining != 0)) {
      UnlinkListEntry(&Entry->Link);
      NetFree(Entry);
      Found = TRUE;
    }
  }
  gBS->RestoreTPL(OldTpl);
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI ArpDelete(EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress, VOID *AddressBuffer) {
  // Static entries go too, and a null AddressBuffer empties the cache.
  return This == nullptr ? EFI_INVALID_PARAMETER : RemoveEntries(InstanceOf(This), BySwAddress, AddressBuffer, FALSE);
}

EFI_STATUS EFIAPI ArpFlush(EFI_ARP_PROTOCOL *This) {
  return This == nullptr ? EFI_INVALID_PARAMETER : RemoveEntries(InstanceOf(This), TRUE, nullptr, TRUE);
}

// Resolves an address from fixed rules or the cache when it can, and otherwise starts or joins a
// request on the wire. ResolvedEvent is not signalled for an immediate answer; the caller has to
// go by the status, where EFI_NOT_READY means the answer is still to come.
EFI_STATUS EFIAPI ArpRequest(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress, EFI_EVENT ResolvedEvent,
                             VOID *TargetHwAddress) {
  if (This == nullptr || TargetHwAddress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ARP_INSTANCE *Instance = InstanceOf(This);
  if (!Instance->Configured) {
    return EFI_NOT_STARTED;
  }
  auto *Mac = static_cast<UINT8 *>(TargetHwAddress);
  const auto *Ip = static_cast<const UINT8 *>(TargetSwAddress);
  if (Ip == nullptr || (Ip[0] == 0xFF && Ip[1] == 0xFF && Ip[2] == 0xFF && Ip[3] == 0xFF)) {
    SetMem(Mac, 6, 0xFF);
    return EFI_SUCCESS;
  }
  if ((Ip[0] & 0xF0) == 0xE0) {  // RFC 1112, 6.4
    const UINT8 Group[6] = {0x01, 0x00, 0x5E, static_cast<UINT8>(Ip[1] & 0x7F), Ip[2], Ip[3]};
    CopyMem(Mac, Group, 6);
    return EFI_SUCCESS;
  }
  ARP_DEVICE *Device = Instance->Device;
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  CACHE_ENTRY *Entry = FindEntry(Device, Ip, nullptr);
  // This status stays when a request is under way, whether new or joined.
  EFI_STATUS Status = EFI_NOT_READY;
  if (Entry != nullptr) {
    if (!Entry->Deny) {
      CopyMem(Mac, Entry->Mac, 6);
    }
    Status = Entry->Deny ? EFI_ACCESS_DENIED : EFI_SUCCESS;
  } else {
    ARP_PENDING *Pending = FindPending(Device, Ip);
    BOOLEAN New = FALSE;
    if (Pending == nullptr) {
      Pending = NetNew<ARP_PENDING>();
      if (Pending != nullptr &&
          EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RetryNotify, Pending,
                                     &Pending->RetryTimer))) {
        // Without its timer a request could not be retried or given up, so it is dropped before it
        // reaches the list.
        NetFree(Pending);
        Pending = nullptr;
      }
      if (Pending != nullptr) {
        Pending->Device = Device;
        CopyMem(Pending->Ip, Ip, 4);
        Pending->RetriesLeft = Instance->RetryCount;
        Pending->RetryTimeOut = Instance->RetryTimeOut;
        InitListHead(&Pending->Waiters);
        AppendListEntry(&Device->Pending, &Pending->Link);
        New = TRUE;
      }
    }
    // Without an event there is nobody to notify: the request still runs and its answer goes into
    // the cache, where a later call finds it.
    auto *Waiter = ResolvedEvent != nullptr && Pending != nullptr ? NetNew<ARP_WAITER>() : nullptr;
    if (Pending == nullptr || (ResolvedEvent != nullptr && Waiter == nullptr)) {
      Status = EFI_OUT_OF_RESOURCES;
    } else if (Waiter != nullptr) {
      Waiter->Instance = Instance;
      Waiter->Event = ResolvedEvent;
      Waiter->HwAddress = Mac;
      AppendListEntry(&Pending->Waiters, &Waiter->Link);
    }
    // Someone who joins a request sends nothing; the packet and timer of the first caller serve
    // both.
    if (New) {
      SendRequest(Pending, Instance->StationIp);
      gBS->SetTimer(Pending->RetryTimer, TimerRelative, Pending->RetryTimeOut);
    }
  }
  gBS->RestoreTPL(OldTpl);
  return Status;
}

EFI_STATUS EFIAPI ArpCancel(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress, EFI_EVENT ResolvedEvent) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ARP_INSTANCE *Instance = InstanceOf(This);
  if (!Instance->Configured) {
    return EFI_NOT_STARTED;
  }
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  // A null address or event matches all of this user's waits, so passing null for both cancels
  // everything it has outstanding.
  const BOOLEAN Found = CancelWaits(Instance, static_cast<const UINT8 *>(TargetSwAddress), ResolvedEvent);
  gBS->RestoreTPL(OldTpl);
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// The initialisers are positional and have to follow the member order of EFI_ARP_PROTOCOL.
// CreateChild copies this table into the new instance.
constexpr EFI_ARP_PROTOCOL kArpTemplate = {ArpConfigure, ArpAdd, ArpFind, ArpDelete, ArpFlush, ArpRequest, ArpCancel};

// ---- The service binding ---------------------------------------------------------------

ARP_DEVICE *DeviceOfService(EFI_SERVICE_BINDING_PROTOCOL *This) {
  return BASE_CR(This, ARP_DEVICE, ServiceBinding);
}

EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ARP_DEVICE *Device = DeviceOfService(This);
  auto *Instance = NetNew<ARP_INSTANCE>();
  if (Instance == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Instance->Device = Device;
  Instance->Arp = kArpTemplate;
  // ChildHandle is both input and output: if it holds null, the boot services create a new handle
  // and store it there.
  EFI_STATUS Status =
    gBS->InstallProtocolInterface(ChildHandle, &gEfiArpProtocolGuid, EFI_NATIVE_INTERFACE, &Instance->Arp);
  if (EFI_ERROR(Status)) {
    NetFree(Instance);
    return Status;
  }
  Instance->Handle = *ChildHandle;
  VOID *Interface = nullptr;
  // Opening as a child controller records the user as a child of the managed network handle. That
  // is how Stop can receive it in ChildHandleBuffer.
  Status = gBS->OpenProtocol(Device->MnpChild, &gEfiManagedNetworkProtocolGuid, &Interface, gImageHandle,
                             Instance->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(Status)) {
    gBS->UninstallProtocolInterface(Instance->Handle, &gEfiArpProtocolGuid, &Instance->Arp);
    NetFree(Instance);
    return Status;
  }
  // The instance joins the list only after both steps succeeded, so the failure paths have nothing
  // to unlink. It takes no part in ARP until ArpConfigure is called.
  AppendListEntry(&Device->Instances, &Instance->Link);
  return EFI_SUCCESS;
}

EFI_STATUS DestroyInstance(ARP_INSTANCE *Instance) {
  if (Instance->Destroying) {
    return EFI_SUCCESS;
  }
  Instance->Destroying = TRUE;
  ARP_DEVICE *Device = Instance->Device;
  // The parent link is closed before the protocol is removed. If the removal is refused, the link
  // is opened again and the child goes on as before.
  gBS->CloseProtocol(Device->MnpChild, &gEfiManagedNetworkProtocolGuid, gImageHandle, Instance->Handle);
  EFI_STATUS Status = gBS->UninstallProtocolInterface(Instance->Handle, &gEfiArpProtocolGuid, &Instance->Arp);
  if (EFI_ERROR(Status)) {
    VOID *Interface = nullptr;
    gBS->OpenProtocol(Device->MnpChild, &gEfiManagedNetworkProtocolGuid, &Interface, gImageHandle,
                      Instance->Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    Instance->Destroying = FALSE;
    return Status;
  }
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  // The waiters point to this instance, so they have to go before it is freed. Their events are
  // signalled with the buffers untouched.
  CancelWaits(Instance, nullptr, nullptr);
  UnlinkListEntry(&Instance->Link);
  gBS->RestoreTPL(OldTpl);
  NetFree(Instance);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ChildHandle, &gEfiArpProtocolGuid, &Interface))) {
    return EFI_UNSUPPORTED;
  }
  ARP_INSTANCE *Instance = InstanceOf(static_cast<EFI_ARP_PROTOCOL *>(Interface));
  // The handle does carry ARP, but it may have been created by another adapter's service.
  if (Instance->Device != DeviceOfService(This)) {
    return EFI_INVALID_PARAMETER;
  }
  return DestroyInstance(Instance);
}

// ---- The driver binding ----------------------------------------------------------------

ARP_DEVICE *FindDevice(EFI_HANDLE Handle) {
  for (ARP_DEVICE *Device : NetList<ARP_DEVICE>(&mDevices)) {
    // Both handles are accepted because Stop can be called for the managed network child as well
    // as for the controller.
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
  // A test open only checks that the protocol is there and leaves nothing to close.
  return gBS->OpenProtocol(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, nullptr,
                           This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

// Takes the device down: its managed network child goes, its records are freed.
VOID FreeDevice(ARP_DEVICE *Device) {
  // Set before anything else so that ReceivedNotify does not queue the receive token again during
  // the teardown.
  Device->Destroying = TRUE;
  if (Device->Mnp != nullptr) {
    Device->Mnp->Configure(Device->Mnp, nullptr);  // aborts the receive token
    gBS->CloseProtocol(Device->MnpChild, &gEfiManagedNetworkProtocolGuid, gImageHandle, Device->Controller);
  }
  if (Device->MnpChild != nullptr) {
    // The child is destroyed only after this driver's own open on it has been closed.
    Device->MnpService->DestroyChild(Device->MnpService, Device->MnpChild);
  }
  if (Device->RxToken.Event != nullptr) {
    gBS->CloseEvent(Device->RxToken.Event);
  }
  if (Device->AgingTimer != nullptr) {
    gBS->CloseEvent(Device->AgingTimer);
  }
  // The requests point to the device and have running timers, so they must end before the device
  // is freed. The users themselves have to be gone already; Stop sees to that.
  for (ARP_PENDING *Pending : NetList<ARP_PENDING>(&Device->Pending)) {
    FinishPending(Pending, nullptr);
  }
  for (CACHE_ENTRY *Entry : NetList<CACHE_ENTRY>(&Device->Cache)) {
    NetFree(Entry);
  }
  NetFree(Device);
}

// Brings the device up step by step and returns the first failure without undoing anything: Start
// then calls FreeDevice, which releases what had been acquired.
EFI_STATUS StartDevice(ARP_DEVICE *Device, EFI_DRIVER_BINDING_PROTOCOL *This) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Device->Controller, &gEfiManagedNetworkServiceBindingProtocolGuid,
                                        &Interface, This->DriverBindingHandle, Device->Controller,
                                        EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Device->MnpService = static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(Interface);
  Status = Device->MnpService->CreateChild(Device->MnpService, &Device->MnpChild);
  if (EFI_ERROR(Status)) {
    // Makes sure FreeDevice does not try to destroy a child that was not created.
    Device->MnpChild = nullptr;
    return Status;
  }
  Status = gBS->OpenProtocol(Device->MnpChild, &gEfiManagedNetworkProtocolGuid, &Interface,
                             This->DriverBindingHandle, Device->Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Stored only after the open succeeded, because FreeDevice takes a non-null Mnp as the sign that
  // there is something to reset and close.
  Device->Mnp = static_cast<EFI_MANAGED_NETWORK_PROTOCOL *>(Interface);
  EFI_MANAGED_NETWORK_CONFIG_DATA Config = {};
  // Only ARP frames are delivered. Broadcast is needed for the requests of other stations, unicast
  // for the replies to our own.
  Config.ProtocolTypeFilter = kEtherTypeArp;
  Config.EnableUnicastReceive = TRUE;
  Config.EnableBroadcastReceive = TRUE;
  Status = Device->Mnp->Configure(Device->Mnp, &Config);
  EFI_SIMPLE_NETWORK_MODE Mode;
  if (!EFI_ERROR(Status)) {
    Status = Device->Mnp->GetModeData(Device->Mnp, nullptr, &Mode);
  }
  if (!EFI_ERROR(Status)) {
    // The station's hardware address is read once, here, and used as the sender in the packets
    // SendPacket builds.
    CopyMem(Device->Mac, Mode.CurrentAddress.Addr, 6);
    Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ReceivedNotify, Device, &Device->RxToken.Event);
  }
  if (!EFI_ERROR(Status)) {
    Status = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, AgingNotify, Device, &Device->AgingTimer);
  }
  if (!EFI_ERROR(Status)) {
    Status = gBS->SetTimer(Device->AgingTimer, TimerPeriodic, kAgingPeriod);
  }
  if (!EFI_ERROR(Status)) {
    Status = Device->Mnp->Receive(Device->Mnp, &Device->RxToken);
  }
  if (!EFI_ERROR(Status)) {
    // The service is published last, so a user can create a child only when receiving and aging
    // are already running.
    Status = gBS->InstallProtocolInterface(&Device->Controller, &gEfiArpServiceBindingProtocolGuid,
                                           EFI_NATIVE_INTERFACE, &Device->ServiceBinding);
  }
  return Status;
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                        EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  auto *Device = NetNew<ARP_DEVICE>();
  if (Device == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Device->Controller = Controller;
  Device->ServiceBinding = {CreateChild, DestroyChild};
  InitListHead(&Device->Instances);
  InitListHead(&Device->Cache);
  InitListHead(&Device->Pending);
  const EFI_STATUS Status = StartDevice(Device, This);
  if (EFI_ERROR(Status)) {
    // The device is not in mDevices yet, so nothing has to be unlinked.
    FreeDevice(Device);
    return Status;
  }
  AppendListEntry(&mDevices, &Device->Link);
  return EFI_SUCCESS;
}

// Called for the managed network child when its service goes away (or for the controller):
// with children, destroys those users; without, takes the device down.
EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                       EFI_HANDLE *ChildHandleBuffer) {
  ARP_DEVICE *Device = FindDevice(Controller);
  if (Device == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  if (Device->Destroying) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (ARP_INSTANCE *Instance : NetList<ARP_INSTANCE>(&Device->Instances)) {
    // A call without children concerns the whole device, so all remaining users are destroyed
    // first.
    BOOLEAN Listed = NumberOfChildren == 0;
    for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
      Listed = Listed || ChildHandleBuffer[Index] == Instance->Handle;
    }
    if (Listed) {
      const EFI_STATUS Status = DestroyInstance(Instance);
      // The first error is kept while the loop goes on, so one user that cannot be destroyed does
      // not stop the others from being released.
      Result = EFI_ERROR(Result) ? Result : Status;
    }
  }
  if (NumberOfChildren != 0 || EFI_ERROR(Result)) {
    return Result;
  }
  // The service is withdrawn before the teardown so that no new child can appear. If that fails,
  // the device stays listed and working, without its former users.
  Result = gBS->UninstallProtocolInterface(Device->Controller, &gEfiArpServiceBindingProtocolGuid,
                                           &Device->ServiceBinding);
  if (EFI_ERROR(Result)) {
    return Result;
  }
  UnlinkListEntry(&Device->Link);
  FreeDevice(Device);
  return EFI_SUCCESS;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = NetStackStart(ImageHandle, SystemTable, TRUE);
  // The driver binding is installed only once the common start has succeeded.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return NetStackInstallBinding(&mBinding, Supported, Start, Stop);
}
