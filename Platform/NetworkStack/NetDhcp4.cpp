// The DHCP4 image: an RFC 2131 client over the managed network service.  It frames IPv4 and
// UDP itself (a client without an address has no IP layer to use) on a managed network child
// of its own that takes broadcasts.
//
// A DHCP_DEVICE sits on every handle with the managed network service binding and holds an
// unconfigured managed network child of its own: when the link takes that child away, the
// device goes too.  Each DHCP_INSTANCE runs one client: Start sends DISCOVER, takes the first
// offer that its callback accepts, sends REQUEST and ends bound on ACK; each message is sent
// again, with the time-outs of its try, until the tries run out (EFI_TIMEOUT).
#include "NetStackLib.h"

#include <Protocol/Dhcp4.h>
#include <Protocol/ManagedNetwork.h>

namespace {

constexpr UINT16 kClientPort = 68;
constexpr UINT16 kServerPort = 67;
constexpr UINT32 kMagic = 0x63825363;
constexpr UINT32 kIpHeaderSize = 20;
constexpr UINT32 kUdpHeaderSize = 8;
// EFI_DHCP4_HEADER is 236 bytes, so the options begin at offset 240 of a BOOTP message.
constexpr UINT32 kBootpSize = sizeof(EFI_DHCP4_HEADER) + 4;  // the header and the magic cookie
constexpr UINT32 kMaxMessage = 576;  // what every client must accept (RFC 2131, 2)
// Also the length of the table below and the modulus in TimeoutOf, so the two must change
// together.
constexpr UINT32 kDefaultTries = 4;
// The default back-off: 4, 8, 16 and 32 s (RFC 2131, 4.1, without the random part).
constexpr UINT32 kDefaultTimeouts[kDefaultTries] = {4, 8, 16, 32};
// One second in the 100 ns units that SetTimer takes.
constexpr UINT64 kSecond = 10000000;

// Message types (option 53).
constexpr UINT8 kDiscover = 1;
constexpr UINT8 kOffer = 2;
constexpr UINT8 kRequest = 3;
constexpr UINT8 kAck = 5;
constexpr UINT8 kNak = 6;

constexpr UINT8 kOptionPad = 0;
constexpr UINT8 kOptionMask = 1;
constexpr UINT8 kOptionRouter = 3;
constexpr UINT8 kOptionRequestedIp = 50;
constexpr UINT8 kOptionLease = 51;
constexpr UINT8 kOptionType = 53;
constexpr UINT8 kOptionServerId = 54;
constexpr UINT8 kOptionClientId = 61;
constexpr UINT8 kOptionEnd = 255;

struct DHCP_DEVICE;

// CreateChild makes an instance and DestroyInstance frees it. The timer and receive notifications
// run at TPL_CALLBACK and change it there, so code below that level must raise the TPL before it
// changes fields they use.
struct DHCP_INSTANCE {
  LIST_LINK Link;  // in the device's Instances
  DHCP_DEVICE *Device;
  EFI_DHCP4_PROTOCOL Dhcp;
  EFI_HANDLE Handle;
  // Set while the protocol is being uninstalled, so that a nested destroy request returns at once;
  // cleared again if the uninstall fails.
  BOOLEAN Destroying;
  // Configure moves Stopped to Init; Start then goes through Selecting and Requesting to Bound. An
  // abort by the callback or a time-out leads back to Init, StopClient to Stopped.
  EFI_DHCP4_STATE State;
  BOOLEAN Configured;
  // The configuration, copied: its time-out tables and options point into Copy (pool).
  EFI_DHCP4_CONFIG_DATA Config;
  VOID *Copy;
  // The running client.
  EFI_HANDLE MnpChild;
  // NULL while the link is closed; ReceivedNotify and Dhcp4Start test it for that.
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp;
  // A single token, queued again after a frame has been handled. Its event lives as long as the
  // instance, not as long as the link.
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN RxToken;
  EFI_EVENT RetryTimer;
  EFI_EVENT CompletionEvent;
  UINT8 Mac[6];
  // Kept from DISCOVER through REQUEST, since replies are matched on it; BeginDiscover draws a new
  // one.
  UINT32 Xid;
  UINT32 Try;         // of the message being sent, from 0
  BOOLEAN Running;    // Start has not completed yet
  // EFI_NOT_READY until Finish stores the outcome, which a Start without an event returns to its
  // caller.
  EFI_STATUS Result;  // of the last Start
  // Taken from option 54 of the accepted offer. REQUEST repeats it, and an ACK or NAK naming
  // another server is dropped.
  UINT8 ServerId[4];
  UINT8 OfferedIp[4];
  // The lease.
  EFI_IPv4_ADDRESS ClientAddress;
  EFI_IPv4_ADDRESS ServerAddress;
  EFI_IPv4_ADDRESS RouterAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 LeaseTime;
  // Owned by the instance. Dhcp4GetModeData hands out this same pointer, which stays valid until
  // the lease is cleared or replaced.
  EFI_DHCP4_PACKET *ReplyPacket;  // pool
};

struct DHCP_DEVICE {
  LIST_LINK Link;  // in mDevices
  EFI_HANDLE Controller;
  EFI_SERVICE_BINDING_PROTOCOL *MnpService;
  // Opened BY_DRIVER in Start, which is what makes the firmware call Stop when the child is taken
  // away.
  EFI_HANDLE Anchor;  // a managed network child that ties the device to the link
  BOOLEAN Destroying;
  EFI_SERVICE_BINDING_PROTOCOL ServiceBinding;
  LIST_LINK Instances;
};

LIST_LINK mDevices = INITIALIZE_LIST_HEAD_VARIABLE(mDevices);
EFI_DRIVER_BINDING_PROTOCOL mBinding;

DHCP_INSTANCE *InstanceOf(EFI_DHCP4_PROTOCOL *This) {
  return BASE_CR(This, DHCP_INSTANCE, Dhcp);
}

// ---- Options ---------------------------------------------------------------------------

// Walks the options of a message (Size bytes after the magic cookie); Visit(Code, Length,
// Data) for each.  FALSE when an option runs past the end.
template <typename VISIT> BOOLEAN WalkOptions(const UINT8 *Options, UINTN Size, VISIT Visit) {
  UINTN At = 0;
  while (At < Size) {
    const UINT8 Code = Options[At];
    if (Code == kOptionPad) {
      At++;
      continue;
    }
    if (Code == kOptionEnd) {
      return TRUE;
    }
    // The first test keeps the second from reading a length byte that lies past the end.
    if (At + 2 > Size || At + 2 + Options[At + 1] > Size) {
      return FALSE;
    }
    Visit(Code, Options[At + 1], Options + At + 2);
    At += 2 + Options[At + 1];
  }
  return TRUE;
}

// Gives the data of the first occurrence that has at least MinLength bytes; shorter ones are
// passed over. The pointer goes into the message itself and lasts no longer than it. The result of
// the walk is not looked at, so HandleReply checks the whole list beforehand.
const UINT8 *FindOption(const UINT8 *Options, UINTN Size, UINT8 Wanted, UINT8 MinLength) {
  const UINT8 *Found = nullptr;
  WalkOptions(Options, Size, [&](UINT8 Code, UINT8 Length, const UINT8 *Data) {
    if (Code == Wanted && Length >= MinLength && Found == nullptr) {
      Found = Data;
    }
  });
  return Found;
}

// ---- Sending ---------------------------------------------------------------------------

struct DHCP_TX {
  // The token, its data and the frame share one allocation because the network service uses them
  // until it signals the event; SentNotify then frees them together.
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token;
  EFI_MANAGED_NETWORK_TRANSMIT_DATA TxData;
  EFI_MAC_ADDRESS Destination;
  // 1088 bytes from the IP header on; the options start at 20 + 8 + 240 = 268.
  UINT8 Packet[kMaxMessage + 512];
};

// Owns the DHCP_TX after a successful Transmit. The send status is not examined: a lost message is
// made good by the retry timer.
VOID EFIAPI SentNotify(EFI_EVENT Event, VOID *Context) {
  gBS->CloseEvent(Event);
  NetFree(Context);
}

// Returns the first byte after the option, 2 + Length further on. It does no bounds check, so the
// caller must have made sure of the room.
UINT8 *PutOption(UINT8 *At, UINT8 Code, UINT8 Length, const VOID *Data) {
  At[0] = Code;
  At[1] = Length;
  CopyMem(At + 2, Data, Length);
  return At + 2 + Length;
}

// Broadcasts a DISCOVER or a REQUEST from 0.0.0.0:68 to 255.255.255.255:67.
VOID SendMessage(DHCP_INSTANCE *Instance, UINT8 Type) {
  auto *Tx = NetNew<DHCP_TX>();
  if (Tx == nullptr) {
    // A message that cannot be built is dropped silently; Transmit arms the retry timer all the
    // same, so the next try takes its place.
    return;
  }
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SentNotify, Tx, &Tx->Token.Event))) {
    NetFree(Tx);
    return;
  }
  UINT8 *Ip = Tx->Packet;
  UINT8 *Udp = Ip + kIpHeaderSize;
  UINT8 *Bootp = Udp + kUdpHeaderSize;
  Bootp[0] = 1;  // BOOTREQUEST
  Bootp[1] = 1;  // Ethernet
  Bootp[2] = 6;
  // The fixed BOOTP offsets: transaction id at 4, flags at 10, client hardware address at 28. The
  // fields not written here have to be zero in the new block.
  NetPut32(Bootp + 4, Instance->Xid);
  NetPut16(Bootp + 10, 0x8000);  // broadcast: the client cannot take unicast yet
  CopyMem(Bootp + 28, Instance->Mac, 6);
  NetPut32(Bootp + sizeof(EFI_DHCP4_HEADER), kMagic);
  UINT8 *At = Bootp + kBootpSize;
  At = PutOption(At, kOptionType, 1, &Type);
  // Hardware type 1 (Ethernet) followed by the six address bytes, the usual form of a client
  // identifier.
  UINT8 ClientId[7] = {1};
  CopyMem(ClientId + 1, Instance->Mac, 6);
  At = PutOption(At, kOptionClientId, sizeof(ClientId), ClientId);
  if (Type == kRequest) {
    // A REQUEST names the accepted offer by address and server, so that the other servers know
    // theirs was declined.
    At = PutOption(At, kOptionRequestedIp, 4, Instance->OfferedIp);
    At = PutOption(At, kOptionServerId, 4, Instance->ServerId);
  } else if (CompareMem(&Instance->Config.ClientAddress, "\0\0\0\0", 4) != 0) {
    // In a DISCOVER the configured address is just a wish; the server may offer another one.
    At = PutOption(At, kOptionRequestedIp, 4, &Instance->Config.ClientAddress);
  }
  for (UINT32 Index = 0; Index < Instance->Config.OptionCount; Index++) {
    const EFI_DHCP4_PACKET_OPTION *Option = Instance->Config.OptionList[Index];
    // Keeps a byte free for the end mark. An option that does not fit is left out, while a shorter
    // one after it can still go in.
    if (At + 2 + Option->Length < Tx->Packet + sizeof(Tx->Packet) - 1) {
      At = PutOption(At, Option->OpCode, Option->Length, Option->Data);
    }
  }
  *At++ = kOptionEnd;
  while (At < Bootp + 300) {  // the smallest BOOTP message (RFC 1542, 3.3)
    *At++ = kOptionPad;
  }
  // Taken after the padding, which counts as data: a message padded to 300 bytes gives a UDP
  // length of 308 and a total length of 328.
  const UINT16 UdpLength = static_cast<UINT16>(At - Udp);
  const UINT16 TotalLength = static_cast<UINT16>(At - Ip);
  // Version 4 and a header of five 32-bit words, that is 20 bytes without options.
  Ip[0] = 0x45;
  NetPut16(Ip + 2, TotalLength);
  Ip[8] = 64;  // time to live
  Ip[9] = 17;  // UDP
  SetMem(Ip + 16, 4, 0xFF);
  // Has to follow all other header fields, with the checksum field itself still zero, because the
  // sum covers the whole header.
  NetPut16(Ip + 10, NetChecksumFinish(NetChecksumAdd(0, Ip, kIpHeaderSize)));
  NetPut16(Udp, kClientPort);
  NetPut16(Udp + 2, kServerPort);
  NetPut16(Udp + 4, UdpLength);
  // The pseudo header (RFC 768): addresses, protocol and length.
  UINT32 Sum = NetChecksumAdd(0, Ip + 12, 8) + 17 + UdpLength;
  UINT16 Checksum = NetChecksumFinish(NetChecksumAdd(Sum, Udp, UdpLength));
  // In UDP a zero checksum means that none was computed, so a computed zero goes out as 0xFFFF,
  // which is equal to it in one's complement arithmetic.
  NetPut16(Udp + 6, Checksum == 0 ? 0xFFFF : Checksum);
  SetMem(Tx->Destination.Addr, 6, 0xFF);
  // With a destination address given and the header length left at zero, the managed network
  // service builds the Ethernet header itself, so the frame starts at the IP header.
  Tx->TxData.DestinationAddress = &Tx->Destination;
  Tx->TxData.ProtocolType = kEtherTypeIp4;
  Tx->TxData.DataLength = TotalLength;
  Tx->TxData.FragmentCount = 1;
  Tx->TxData.FragmentTable[0] = {TotalLength, Tx->Packet};
  Tx->Token.Packet.TxData = &Tx->TxData;
  // A refused token is not signalled, so SentNotify will not run and the block is freed here.
  // After success Tx belongs to SentNotify and must not be touched.
  if (EFI_ERROR(Instance->Mnp->Transmit(Instance->Mnp, &Tx->Token))) {
    gBS->CloseEvent(Tx->Token.Event);
    NetFree(Tx);
  }
}

// ---- The client's steps -----------------------------------------------------------------

EFI_STATUS Callback(DHCP_INSTANCE *Instance, EFI_DHCP4_EVENT Event, EFI_DHCP4_PACKET *Packet) {
  const EFI_DHCP4_CONFIG_DATA &Config = Instance->Config;
  // Without a callback each step counts as agreed to, so the first usable offer is taken.
  if (Config.Dhcp4Callback == nullptr) {
    return EFI_SUCCESS;
  }
  // The callback is told the state at the time of the call, so callers set State before they come
  // here. The last argument is NULL: the callback cannot supply a packet of its own.
  return Config.Dhcp4Callback(&Instance->Dhcp, Config.CallbackContext, Instance->State, Event, Packet, nullptr);
}

// In seconds. Try stays below TriesOf and Configure refuses a table with a zero count, so the
// index stays inside the table. Without a table the defaults repeat: six tries wait 4, 8, 16, 32,
// 4 and 8 s. A zero entry becomes 1 s so that the messages do not follow each other at once.
UINT32 TimeoutOf(const DHCP_INSTANCE *Instance, BOOLEAN Requesting) {
  const UINT32 *Table = Requesting ? Instance->Config.RequestTimeout : Instance->Config.DiscoverTimeout;
  const UINT32 Value = Table != nullptr ? Table[Instance->Try] : kDefaultTimeouts[Instance->Try % kDefaultTries];
  return Value != 0 ? Value : 1;
}

// A count may be configured without a table; a zero count means the default of 4.
UINT32 TriesOf(const DHCP_INSTANCE *Instance, BOOLEAN Requesting) {
  const UINT32 Count = Requesting ? Instance->Config.RequestTryCount : Instance->Config.DiscoverTryCount;
  return Count != 0 ? Count : kDefaultTries;
}

// Ends Start with Result: the completion event is signalled.
VOID Finish(DHCP_INSTANCE *Instance, EFI_STATUS Result) {
  gBS->SetTimer(Instance->RetryTimer, TimerCancel, 0);
  // Cleared before the event is signalled, so that whoever reacts to the event finds the exchange
  // over. For the same reason callers set the final State before calling Finish.
  Instance->Running = FALSE;
  Instance->Result = Result;
  if (Instance->CompletionEvent != nullptr) {
    gBS->SignalEvent(Instance->CompletionEvent);
  }
}

// Sends the message of the current state and arms the retry timer.
VOID Transmit(DHCP_INSTANCE *Instance) {
  // State alone decides which message goes out, so a change of state, with Try reset to 0, must
  // come before the call.
  const BOOLEAN Requesting = Instance->State == Dhcp4Requesting;
  // Asked before each repeat as well as before the first send, so the callback can end the
  // exchange at any try.
  if (EFI_ERROR(Callback(Instance, Requesting ? Dhcp4SendRequest : Dhcp4SendDiscover, nullptr))) {
    Instance->State = Dhcp4Init;
    Finish(Instance, EFI_ABORTED);
    return;
  }
  SendMessage(Instance, Requesting ? kRequest : kDiscover);
  // Setting the timer again replaces the previous time-out, so moving on to REQUEST needs no
  // cancel. Try 1 with the default table gives 8 * 10000000 units.
  gBS->SetTimer(Instance->RetryTimer, TimerRelative, TimeoutOf(Instance, Requesting) * kSecond);
}

VOID BeginDiscover(DHCP_INSTANCE *Instance) {
  UINT64 Count = 0;
  gBS->GetNextMonotonicCount(&Count);
  // A new id makes late replies to an earlier exchange fail the check in HandleReply. Mixing in
  // the last four address bytes keeps machines with equal counters apart.
  Instance->Xid = static_cast<UINT32>(Count) ^ NetGet32(Instance->Mac + 2);
  Instance->State = Dhcp4Selecting;
  Instance->Try = 0;
  Transmit(Instance);
}

VOID EFIAPI RetryNotify(EFI_EVENT Event, VOID *Context) {
  auto *Instance = static_cast<DHCP_INSTANCE *>(Context);
  const BOOLEAN Requesting = Instance->State == Dhcp4Requesting;
  // The notification may already be queued when Finish cancels the timer; the test keeps it from
  // sending after the end.
  if (!Instance->Running) {
    return;
  }
  // Counts the try that just timed out. With 4 tries, Try values 1, 2 and 3 send again and 4 gives
  // up, after 4 + 8 + 16 + 32 = 60 s with the default table.
  if (++Instance->Try < TriesOf(Instance, Requesting)) {
    Transmit(Instance);
    return;
  }
  // An unanswered REQUEST ends here as well; it does not fall back to DISCOVER. The callback is
  // told of the failure, but its answer changes nothing.
  Instance->State = Dhcp4Init;
  Callback(Instance, Dhcp4Fail, nullptr);
  Finish(Instance, EFI_TIMEOUT);
}

// A received message as an EFI_DHCP4_PACKET in pool.
EFI_DHCP4_PACKET *PacketOf(const UINT8 *Bootp, UINT32 Length) {
  // The 8 bytes are the Size and Length fields in front of the message. A copy is needed because
  // the receive buffer goes back to the network service once the frame has been handled. NULL when
  // memory runs out.
  auto *Packet = static_cast<EFI_DHCP4_PACKET *>(NetAllocateZero(8 + Length));
  if (Packet != nullptr) {
    Packet->Size = Length;
    Packet->Length = Length;
    CopyMem(&Packet->Dhcp4, Bootp, Length);
  }
  return Packet;
}

// Becomes the owner of Packet. The message must have passed the checks of HandleReply, since the
// subtraction below needs Length to be at least kBootpSize.
VOID TakeLease(DHCP_INSTANCE *Instance, const UINT8 *Bootp, UINT32 Length, EFI_DHCP4_PACKET *Packet) {
  const UINT8 *Options = Bootp + kBootpSize;
  const UINTN Size = Length - kBootpSize;
  // Offset 16 is the address assigned to the client.
  CopyMem(&Instance->ClientAddress, Bootp + 16, 4);
  CopyMem(&Instance->ServerAddress, Instance->ServerId, 4);
  const UINT8 *Mask = FindOption(Options, Size, kOptionMask, 4);
  const UINT8 *Router = FindOption(Options, Size, kOptionRouter, 4);
  const UINT8 *Lease = FindOption(Options, Size, kOptionLease, 4);
  // Cleared first so that a mask or router of an earlier lease does not survive an ACK without
  // these options.
  ZeroMem(&Instance->SubnetMask, 4);
  ZeroMem(&Instance->RouterAddress, 4);
  if (Mask != nullptr) {
    CopyMem(&Instance->SubnetMask, Mask, 4);
  }
  if (Router != nullptr) {
    // The option may list several routers; the first one is kept.
    CopyMem(&Instance->RouterAddress, Router, 4);
  }
  // An ACK without a lease time is taken as a lease without end, which DHCP writes as all ones.
  Instance->LeaseTime = Lease != nullptr ? NetGet32(Lease) : 0xFFFFFFFF;
  NetFree(Instance->ReplyPacket);
  Instance->ReplyPacket = Packet;
}

// One BOOTP reply for this client (Length bytes from the BOOTP header on).
VOID HandleReply(DHCP_INSTANCE *Instance, const UINT8 *Bootp, UINT32 Length) {
  // The length test comes first because the others read at fixed offsets. A first byte of 2 marks
  // a reply. The walk with an empty visitor comes last and rejects a message with a broken option
  // list before anything in it is used.
  if (Length < kBootpSize || Bootp[0] != 2 || NetGet32(Bootp + 4) != Instance->Xid ||
      CompareMem(Bootp + 28, Instance->Mac, 6) != 0 || NetGet32(Bootp + sizeof(EFI_DHCP4_HEADER)) != kMagic ||
      !WalkOptions(Bootp + kBootpSize, Length - kBootpSize, [](UINT8, UINT8, const UINT8 *) {})) {
    return;
  }
  const UINT8 *Options = Bootp + kBootpSize;
  const UINTN Size = Length - kBootpSize;
  const UINT8 *Type = FindOption(Options, Size, kOptionType, 1);
  const UINT8 *Server = FindOption(Options, Size, kOptionServerId, 4);
  if (Type == nullptr) {
    return;
  }
  // An offer without a server identifier is passed over, as the REQUEST could not name its server.
  if (Instance->State == Dhcp4Selecting && *Type == kOffer && Server != nullptr) {
    EFI_DHCP4_PACKET *Offer = PacketOf(Bootp, Length);
    // Out of memory, the offer is treated as lost: the retry timer is still running and another
    // DISCOVER will follow.
    if (Offer == nullptr) {
      return;
    }
    EFI_STATUS Status = Callback(Instance, Dhcp4RcvdOffer, Offer);
    if (Status == EFI_SUCCESS) {
      Status = Callback(Instance, Dhcp4SelectOffer, Offer);
    }
    // Server points into Bootp and not into this copy, so it is still valid when it is stored
    // below.
    NetFree(Offer);
    // Must come before the general error test, because EFI_NOT_READY is an error code too and
    // would end the exchange.
    if (Status == EFI_NOT_READY) {
      return;  // not this one: the client waits for another
    }
    if (EFI_ERROR(Status)) {
      Instance->State = Dhcp4Init;
      Finish(Instance, EFI_ABORTED);
      return;
    }
    CopyMem(Instance->OfferedIp, Bootp + 16, 4);
    CopyMem(Instance->ServerId, Server, 4);
    // The transaction id stays the same, while the tries start again at 0 with the REQUEST table.
    Instance->State = Dhcp4Requesting;
    Instance->Try = 0;
    Transmit(Instance);
    return;
  }
  // ACK and NAK count just while a REQUEST is open. A reply without a server identifier is let
  // through; one from another server is not.
  if (Instance->State != Dhcp4Requesting || (Server != nullptr && CompareMem(Server, Instance->ServerId, 4) != 0)) {
    return;
  }
  if (*Type == kNak) {
    EFI_DHCP4_PACKET *Nak = PacketOf(Bootp, Length);
    Callback(Instance, Dhcp4RcvdNak, Nak);
    NetFree(Nak);
    // After a NAK the whole exchange starts over under a new id, and Start stays running. The
    // answer of the callback is ignored.
    BeginDiscover(Instance);
    return;
  }
  if (*Type != kAck) {
    return;
  }
  EFI_DHCP4_PACKET *Ack = PacketOf(Bootp, Length);
  // Without memory the ACK is dropped; the REQUEST is sent again and can bring another one.
  if (Ack == nullptr) {
    return;
  }
  if (EFI_ERROR(Callback(Instance, Dhcp4RcvdAck, Ack))) {
    NetFree(Ack);
    Instance->State = Dhcp4Init;
    Finish(Instance, EFI_ABORTED);
    return;
  }
  // Ack now belongs to the instance and must not be freed here.
  TakeLease(Instance, Bootp, Length, Ack);
  // Set before the callback and the completion event, so that both see a bound client with its
  // lease already filled in.
  Instance->State = Dhcp4Bound;
  Callback(Instance, Dhcp4BoundCompleted, Instance->ReplyPacket);
  Finish(Instance, EFI_SUCCESS);
}

// An IPv4 frame: UDP to port 68 goes on as a BOOTP reply.
VOID HandleFrame(DHCP_INSTANCE *Instance, const UINT8 *Ip, UINT32 Length) {
  // 28 bytes are the least for both headers; 17 is UDP.
  if (Length < kIpHeaderSize + kUdpHeaderSize || (Ip[0] >> 4) != 4 || Ip[9] != 17) {
    return;
  }
  // The low four bits count 32-bit words: 0x45 gives 20 bytes, 0x46 gives 24 with one word of
  // options.
  const UINT32 HeaderLength = (Ip[0] & 0x0F) * 4u;
  const UINT32 Total = NetGet16(Ip + 2);
  // Length may exceed Total, since short Ethernet frames are padded; from here on Total is the
  // limit. The mask 0x3FFF covers the more-fragments bit and the offset but not the don't-fragment
  // bit.
  if (HeaderLength < kIpHeaderSize || Total > Length || Total < HeaderLength + kUdpHeaderSize ||
      (NetGet16(Ip + 6) & 0x3FFF) != 0) {  // fragments are not for a client without an address
    return;
  }
  const UINT8 *Udp = Ip + HeaderLength;
  const UINT32 UdpLength = NetGet16(Udp + 4);
  if (NetGet16(Udp + 2) != kClientPort || UdpLength < kUdpHeaderSize || UdpLength > Total - HeaderLength) {
    return;
  }
  HandleReply(Instance, Udp + kUdpHeaderSize, UdpLength - kUdpHeaderSize);
}

VOID EFIAPI ReceivedNotify(EFI_EVENT Event, VOID *Context) {
  auto *Instance = static_cast<DHCP_INSTANCE *>(Context);
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN &Token = Instance->RxToken;
  // Closing the link aborts the queued receive and signals this event; returning here keeps the
  // token from being queued again.
  if (Token.Status == EFI_ABORTED || Instance->Mnp == nullptr) {
    return;
  }
  EFI_MANAGED_NETWORK_RECEIVE_DATA *Rx = Token.Packet.RxData;
  if (!EFI_ERROR(Token.Status) && Rx != nullptr) {
    // Outside an exchange frames are read from the link and given back unseen.
    if (Instance->Running) {
      HandleFrame(Instance, static_cast<const UINT8 *>(Rx->PacketData), Rx->DataLength);
    }
    // Gives the buffer back to the network service, so nothing may point into the frame after
    // this.
    gBS->SignalEvent(Rx->RecycleEvent);
  }
  // The token is queued again after a failed receive as well; otherwise no later frame would be
  // reported.
  Instance->Mnp->Receive(Instance->Mnp, &Token);
}

// ---- The instance's managed network child ---------------------------------------------

VOID CloseLink(DHCP_INSTANCE *Instance) {
  DHCP_DEVICE *Device = Instance->Device;
  if (Instance->Mnp != nullptr) {
    EFI_MANAGED_NETWORK_PROTOCOL *Mnp = Instance->Mnp;
    // Cleared before Configure, which aborts the receive: ReceivedNotify then finds no link to
    // queue on.
    Instance->Mnp = nullptr;
    Mnp->Configure(Mnp, nullptr);
    gBS->CloseProtocol(Instance->MnpChild, &gEfiManagedNetworkProtocolGuid, gImageHandle, Device->Controller);
  }
  // Separate from the block above because OpenLink can fail between creating the child and opening
  // its protocol.
  if (Instance->MnpChild != nullptr) {
    EFI_HANDLE Child = Instance->MnpChild;
    Instance->MnpChild = nullptr;
    Device->MnpService->DestroyChild(Device->MnpService, Child);
  }
}

EFI_STATUS OpenLink(DHCP_INSTANCE *Instance) {
  DHCP_DEVICE *Device = Instance->Device;
  EFI_STATUS Status = Device->MnpService->CreateChild(Device->MnpService, &Instance->MnpChild);
  if (EFI_ERROR(Status)) {
    Instance->MnpChild = nullptr;
    return Status;
  }
  VOID *Interface = nullptr;
  // BY_DRIVER ties this child to the driver binding, so the link taking it away leads to Stop with
  // the child's handle.
  Status = gBS->OpenProtocol(Instance->MnpChild, &gEfiManagedNetworkProtocolGuid, &Interface, gImageHandle,
                             Device->Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    CloseLink(Instance);
    return Status;
  }
  Instance->Mnp = static_cast<EFI_MANAGED_NETWORK_PROTOCOL *>(Interface);
  EFI_MANAGED_NETWORK_CONFIG_DATA Config = {};
  // Just IPv4 frames are delivered. Broadcast is needed because the messages ask the server to
  // answer that way.
  Config.ProtocolTypeFilter = kEtherTypeIp4;
  Config.EnableUnicastReceive = TRUE;
  Config.EnableBroadcastReceive = TRUE;
  EFI_SIMPLE_NETWORK_MODE Mode;
  Status = Instance->Mnp->Configure(Instance->Mnp, &Config);
  if (!EFI_ERROR(Status)) {
    Status = Instance->Mnp->GetModeData(Instance->Mnp, nullptr, &Mode);
  }
  if (!EFI_ERROR(Status)) {
    // The address goes into each message and into the check of each reply, so it has to be known
    // before the first DISCOVER.
    CopyMem(Instance->Mac, Mode.CurrentAddress.Addr, 6);
    // Queued before anything is sent, so a quick reply finds a token waiting.
    Status = Instance->Mnp->Receive(Instance->Mnp, &Instance->RxToken);
  }
  if (EFI_ERROR(Status)) {
    CloseLink(Instance);
  }
  return Status;
}

// ---- The DHCP4 protocol ----------------------------------------------------------------

VOID ClearLease(DHCP_INSTANCE *Instance) {
  ZeroMem(&Instance->ClientAddress, 4);
  ZeroMem(&Instance->ServerAddress, 4);
  ZeroMem(&Instance->RouterAddress, 4);
  ZeroMem(&Instance->SubnetMask, 4);
  Instance->LeaseTime = 0;
  NetFree(Instance->ReplyPacket);
  // Dhcp4GetModeData reports this pointer and TakeLease frees it, so it must not keep the old
  // value.
  Instance->ReplyPacket = nullptr;
}

// Ends a running exchange first, so that a waiting Start gets EFI_ABORTED, then drops the link and
// the lease. The configuration stays in memory, but from Stopped a new Configure is needed before
// Start.
VOID StopClient(DHCP_INSTANCE *Instance) {
  if (Instance->Running) {
    Finish(Instance, EFI_ABORTED);
  }
  gBS->SetTimer(Instance->RetryTimer, TimerCancel, 0);
  CloseLink(Instance);
  ClearLease(Instance);
  Instance->State = Dhcp4Stopped;
}

VOID FreeConfig(DHCP_INSTANCE *Instance) {
  NetFree(Instance->Copy);
  Instance->Copy = nullptr;
  // The table and option pointers led into the freed block, so the whole structure is cleared with
  // it.
  ZeroMem(&Instance->Config, sizeof(Instance->Config));
  Instance->Configured = FALSE;
}

// Allowed in any state; what has not been set reads as zero. The copied configuration still points
// to the instance's own tables, which last until the next Configure or the end of the instance.
EFI_STATUS EFIAPI Dhcp4GetModeData(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_MODE_DATA *Dhcp4ModeData) {
  if (This == nullptr || Dhcp4ModeData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  DHCP_INSTANCE *Instance = InstanceOf(This);
  ZeroMem(Dhcp4ModeData, sizeof(*Dhcp4ModeData));
  Dhcp4ModeData->State = Instance->State;
  CopyMem(&Dhcp4ModeData->ConfigData, &Instance->Config, sizeof(Instance->Config));
  CopyMem(&Dhcp4ModeData->ClientAddress, &Instance->ClientAddress, 4);
  CopyMem(Dhcp4ModeData->ClientMacAddress.Addr, Instance->Mac, 6);
  CopyMem(&Dhcp4ModeData->ServerAddress, &Instance->ServerAddress, 4);
  CopyMem(&Dhcp4ModeData->RouterAddress, &Instance->RouterAddress, 4);
  CopyMem(&Dhcp4ModeData->SubnetMask, &Instance->SubnetMask, 4);
  Dhcp4ModeData->LeaseTime = Instance->LeaseTime;
  Dhcp4ModeData->ReplyPacket = Instance->ReplyPacket;
  return EFI_SUCCESS;
}

// Copies the caller's configuration with its tables and options into one pool block.
EFI_STATUS CopyConfig(DHCP_INSTANCE *Instance, const EFI_DHCP4_CONFIG_DATA *Data) {
  // With 8-byte pointers, four DISCOVER time-outs, no REQUEST table and one option of 3 data bytes
  // take 16 + 0 + 8 + 5 = 29 bytes.
  UINTN Size = (Data->DiscoverTimeout != nullptr ? Data->DiscoverTryCount : 0) * 4 +
               (Data->RequestTimeout != nullptr ? Data->RequestTryCount : 0) * 4 +
               Data->OptionCount * sizeof(EFI_DHCP4_PACKET_OPTION *);
  for (UINT32 Index = 0; Index < Data->OptionCount; Index++) {
    Size += 2 + Data->OptionList[Index]->Length;
  }
  auto *Block = static_cast<UINT8 *>(NetAllocateZero(Size + 8));
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Done after the allocation has succeeded, so running out of memory leaves the old configuration
  // in force.
  FreeConfig(Instance);
  Instance->Copy = Block;
  CopyMem(&Instance->Config, Data, sizeof(*Data));
  // Copies Bytes to the front of the unused part of the block and moves Block past them.
  // Instance->Copy keeps the start, which is what must be freed.
  auto Take = [&Block](const VOID *From, UINTN Bytes) {
    UINT8 *Here = Block;
    CopyMem(Here, From, Bytes);
    Block += Bytes;
    return Here;
  };
  // The order of the parts keeps them aligned: pointers first, then the 32-bit tables, then the
  // options, which may start at any byte.
  auto **List = reinterpret_cast<EFI_DHCP4_PACKET_OPTION **>(Block);
  Block += Data->OptionCount * sizeof(EFI_DHCP4_PACKET_OPTION *);
  if (Data->DiscoverTimeout != nullptr) {
    Instance->Config.DiscoverTimeout =
      reinterpret_cast<UINT32 *>(Take(Data->DiscoverTimeout, Data->DiscoverTryCount * 4));
  }
  if (Data->RequestTimeout != nullptr) {
    Instance->Config.RequestTimeout = reinterpret_cast<UINT32 *>(Take(Data->RequestTimeout, Data->RequestTryCount * 4));
  }
  for (UINT32 Index = 0; Index < Data->OptionCount; Index++) {
    List[Index] = reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(
      Take(Data->OptionList[Index], 2 + Data->OptionList[Index]->Length));
  }
  Instance->Config.OptionList = Data->OptionCount != 0 ? List : nullptr;
  Instance->Configured = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Dhcp4Configure(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_CONFIG_DATA *Dhcp4CfgData) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  DHCP_INSTANCE *Instance = InstanceOf(This);
  const EFI_DHCP4_STATE State = Instance->State;
  // During an exchange the configuration is in use and cannot be replaced. In the bound state it
  // can, and the lease stays.
  if (State != Dhcp4Stopped && State != Dhcp4Init && State != Dhcp4Bound) {
    return EFI_ACCESS_DENIED;
  }
  // NULL resets the instance: the client stops and the configuration is freed.
  if (Dhcp4CfgData == nullptr) {
    StopClient(Instance);
    FreeConfig(Instance);
    return EFI_SUCCESS;
  }
  const EFI_DHCP4_CONFIG_DATA &Data = *Dhcp4CfgData;
  // A table with a zero count is refused because TriesOf would turn the zero into 4 and TimeoutOf
  // would read past the table.
  if ((Data.OptionCount != 0 && Data.OptionList == nullptr) ||
      (Data.DiscoverTimeout != nullptr && Data.DiscoverTryCount == 0) ||
      (Data.RequestTimeout != nullptr && Data.RequestTryCount == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINT32 Index = 0; Index < Data.OptionCount; Index++) {
    if (Data.OptionList[Index] == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // Keeps the timer and receive notifications out while the old block is freed and the pointers
  // are replaced.
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  const EFI_STATUS Status = CopyConfig(Instance, &Data);
  if (!EFI_ERROR(Status) && Instance->State == Dhcp4Stopped) {
    Instance->State = Dhcp4Init;
  }
  gBS->RestoreTPL(OldTpl);
  return Status;
}

EFI_STATUS EFIAPI Dhcp4Start(EFI_DHCP4_PROTOCOL *This, EFI_EVENT CompletionEvent) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  DHCP_INSTANCE *Instance = InstanceOf(This);
  if (Instance->State == Dhcp4Stopped) {
    return EFI_NOT_STARTED;
  }
  // Covers a bound client too: it has to be released or stopped before it can start again.
  if (Instance->State != Dhcp4Init || Instance->Running) {
    return EFI_ALREADY_STARTED;
  }
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  // The link stays open after a time-out, an abort by the callback or a release, and is used again
  // here.
  EFI_STATUS Status = Instance->Mnp != nullptr ? EFI_SUCCESS : OpenLink(Instance);
  if (!EFI_ERROR(Status)) {
    Instance->CompletionEvent = CompletionEvent;
    Instance->Running = TRUE;
    Instance->Result = EFI_NOT_READY;
    // May finish at once if the callback refuses the first DISCOVER. Status is still success then:
    // the event is signalled, or the wait below is skipped and Result gives EFI_ABORTED.
    BeginDiscover(Instance);
  }
  gBS->RestoreTPL(OldTpl);
  // After RestoreTPL, because a dispatch runs just the calls queued at or above the level it is
  // made from.
  NetDispatchCalls();
  if (EFI_ERROR(Status) || CompletionEvent != nullptr) {
    return Status;
  }
  // Without an event the caller waits here; the link's timer and Poll bring the replies.
  while (Instance->Running) {
    // Running changes in notifications at TPL_CALLBACK, so this wait needs a caller below that
    // level. The link may be closed in the meantime, hence the test.
    if (Instance->Mnp != nullptr) {
      Instance->Mnp->Poll(Instance->Mnp);
    }
    gBS->Stall(10000);
  }
  return Instance->Result;
}

EFI_STATUS EFIAPI Dhcp4RenewRebind(EFI_DHCP4_PROTOCOL *This, BOOLEAN RebindRequest, EFI_EVENT CompletionEvent) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_DHCP4_STATE State = InstanceOf(This)->State;
  // The state is judged first: a stopped client gives EFI_NOT_STARTED, one without a lease
  // EFI_ACCESS_DENIED, and a bound one learns that renewal is not supported.
  return State == Dhcp4Stopped ? EFI_NOT_STARTED : State != Dhcp4Bound ? EFI_ACCESS_DENIED : EFI_UNSUPPORTED;
}

// Gives the lease up locally: back to the initial state.
EFI_STATUS EFIAPI Dhcp4Release(EFI_DHCP4_PROTOCOL *This) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  DHCP_INSTANCE *Instance = InstanceOf(This);
  if (Instance->State != Dhcp4Bound && Instance->State != Dhcp4Init) {
    return EFI_ACCESS_DENIED;
  }
  // The link and the configuration are kept, so Start can follow without another Configure. In the
  // initial state there is nothing to clear and the call succeeds all the same.
  ClearLease(Instance);
  Instance->State = Dhcp4Init;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Dhcp4Stop(EFI_DHCP4_PROTOCOL *This) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  DHCP_INSTANCE *Instance = InstanceOf(This);
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  // Accepted in any state: it aborts a running exchange and does no harm to a stopped client.
  StopClient(Instance);
  gBS->RestoreTPL(OldTpl);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Dhcp4Build(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *SeedPacket, UINT32 DeleteCount,
                             UINT8 *DeleteList, UINT32 AppendCount, EFI_DHCP4_PACKET_OPTION *AppendList[],
                             EFI_DHCP4_PACKET **NewPacket) {
  return This == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Dhcp4TransmitReceive(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *Token) {
  return This == nullptr || Token == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Dhcp4Parse(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *Packet, UINT32 *OptionCount,
                             EFI_DHCP4_PACKET_OPTION *PacketOptionList[]) {
  // The length must cover the header and the cookie before the size of the options is worked out
  // below; otherwise the subtraction would wrap.
  if (This == nullptr || Packet == nullptr || OptionCount == nullptr ||
      (*OptionCount != 0 && PacketOptionList == nullptr) || Packet->Size < Packet->Length ||
      Packet->Length < kBootpSize || NetGet32(reinterpret_cast<const UINT8 *>(&Packet->Dhcp4.Magik)) != kMagic) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *Options = Packet->Dhcp4.Option;
  const UINTN Size = Packet->Length - kBootpSize;
  UINT32 Count = 0;
  const UINT32 Room = *OptionCount;
  if (!WalkOptions(Options, Size, [&](UINT8, UINT8, const UINT8 *Data) {
        if (Count < Room) {
          // Steps back over the code and length bytes to the start of the option. The entries
          // point into Packet, so the caller must keep it as long as the list.
          PacketOptionList[Count] = reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(const_cast<UINT8 *>(Data) - 2);
        }
        // Counts past the room as well, so the caller learns the size it needs: three options with
        // room for two store two pointers, set the count to 3 and return EFI_BUFFER_TOO_SMALL.
        Count++;
      })) {
    // The caller's count is left as it was, though some entries of the list may already be filled.
    return EFI_INVALID_PARAMETER;
  }
  *OptionCount = Count;
  return Count > Room ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

// Copied into each instance, because InstanceOf finds the instance from the address of its own
// copy.
constexpr EFI_DHCP4_PROTOCOL kDhcpTemplate = {Dhcp4GetModeData, Dhcp4Configure, Dhcp4Start,
                                              Dhcp4RenewRebind, Dhcp4Release,   Dhcp4Stop,
                                              Dhcp4Build,       Dhcp4TransmitReceive, Dhcp4Parse};

// ---- The service binding ---------------------------------------------------------------

DHCP_DEVICE *DeviceOfService(EFI_SERVICE_BINDING_PROTOCOL *This) {
  return BASE_CR(This, DHCP_DEVICE, ServiceBinding);
}

EFI_STATUS EFIAPI CreateChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Instance = NetNew<DHCP_INSTANCE>();
  if (Instance == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Instance->Device = DeviceOfService(This);
  Instance->Dhcp = kDhcpTemplate;
  Instance->State = Dhcp4Stopped;
  // Both events exist before the protocol is installed, since a client may use the instance from
  // that moment on.
  EFI_STATUS Status = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RetryNotify, Instance,
                                       &Instance->RetryTimer);
  if (!EFI_ERROR(Status)) {
    Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ReceivedNotify, Instance, &Instance->RxToken.Event);
  }
  if (!EFI_ERROR(Status)) {
    // With a NULL handle in *ChildHandle the firmware makes a new one; otherwise the protocol is
    // added to the given handle.
    Status = gBS->InstallProtocolInterface(ChildHandle, &gEfiDhcp4ProtocolGuid, EFI_NATIVE_INTERFACE, &Instance->Dhcp);
  }
  if (EFI_ERROR(Status)) {
    // Tells how far the steps above got; it depends on the event fields starting as NULL.
    if (Instance->RetryTimer != nullptr) {
      gBS->CloseEvent(Instance->RetryTimer);
    }
    if (Instance->RxToken.Event != nullptr) {
      gBS->CloseEvent(Instance->RxToken.Event);
    }
    NetFree(Instance);
    return Status;
  }
  Instance->Handle = *ChildHandle;
  AppendListEntry(&Instance->Device->Instances, &Instance->Link);
  return EFI_SUCCESS;
}

EFI_STATUS DestroyInstance(DHCP_INSTANCE *Instance) {
  // Uninstalling can disconnect drivers that use the protocol, and these may ask to destroy the
  // same child again.
  if (Instance->Destroying) {
    return EFI_SUCCESS;
  }
  Instance->Destroying = TRUE;
  // Comes first because it can fail while the protocol is still in use; nothing has been torn down
  // by then and the instance stays usable.
  EFI_STATUS Status = gBS->UninstallProtocolInterface(Instance->Handle, &gEfiDhcp4ProtocolGuid, &Instance->Dhcp);
  if (EFI_ERROR(Status)) {
    Instance->Destroying = FALSE;
    return Status;
  }
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
  StopClient(Instance);
  FreeConfig(Instance);
  UnlinkListEntry(&Instance->Link);
  gBS->RestoreTPL(OldTpl);
  // The events are closed after StopClient, which still cancels the timer and closes the link that
  // holds the receive token.
  gBS->CloseEvent(Instance->RetryTimer);
  gBS->CloseEvent(Instance->RxToken.Event);
  NetFree(Instance);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DestroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle) {
  if (This == nullptr || ChildHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ChildHandle, &gEfiDhcp4ProtocolGuid, &Interface))) {
    return EFI_UNSUPPORTED;
  }
  DHCP_INSTANCE *Instance = InstanceOf(static_cast<EFI_DHCP4_PROTOCOL *>(Interface));
  // A child of another device is refused, even though it carries the same protocol.
  if (Instance->Device != DeviceOfService(This)) {
    return EFI_INVALID_PARAMETER;
  }
  return DestroyInstance(Instance);
}

// ---- The driver binding ----------------------------------------------------------------

// The device on Handle, or the device whose anchor or an instance's link child is Handle
// (*Instance set for the latter).
DHCP_DEVICE *FindDevice(EFI_HANDLE Handle, DHCP_INSTANCE **Instance) {
  *Instance = nullptr;
  for (DHCP_DEVICE *Device : NetList<DHCP_DEVICE>(&mDevices)) {
    if (Device->Controller == Handle || Device->Anchor == Handle) {
      return Device;
    }
    for (DHCP_INSTANCE *Each : NetList<DHCP_INSTANCE>(&Device->Instances)) {
      // A closed link leaves MnpChild NULL, so an instance is found this way just while its link
      // is open.
      if (Each->MnpChild == Handle) {
        *Instance = Each;
        return Device;
      }
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  DHCP_INSTANCE *Instance = nullptr;
  // Also catches the managed network children the driver made itself, so that it does not bind to
  // its own handles.
  if (FindDevice(Controller, &Instance) != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  return gBS->OpenProtocol(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, nullptr,
                           This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

// Serves a failed Start as well as Stop, so the anchor may be missing. The device must not be in
// mDevices any more when it is freed here.
VOID FreeDevice(DHCP_DEVICE *Device) {
  Device->Destroying = TRUE;
  if (Device->Anchor != nullptr) {
    gBS->CloseProtocol(Device->Anchor, &gEfiManagedNetworkProtocolGuid, gImageHandle, Device->Controller);
    Device->MnpService->DestroyChild(Device->MnpService, Device->Anchor);
  }
  NetFree(Device);
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                        EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  auto *Device = NetNew<DHCP_DEVICE>();
  if (Device == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Device->Controller = Controller;
  Device->ServiceBinding = {CreateChild, DestroyChild};
  InitListHead(&Device->Instances);
  VOID *Interface = nullptr;
  // GET_PROTOCOL does not claim the controller; the anchor opened below is what ties the device to
  // the link.
  EFI_STATUS Status = gBS->OpenProtocol(Controller, &gEfiManagedNetworkServiceBindingProtocolGuid, &Interface,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (!EFI_ERROR(Status)) {
    Device->MnpService = static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(Interface);
    Status = Device->MnpService->CreateChild(Device->MnpService, &Device->Anchor);
    if (EFI_ERROR(Status)) {
      // Keeps FreeDevice from destroying a child that was not made.
      Device->Anchor = nullptr;
    }
  }
  if (!EFI_ERROR(Status)) {
    Status = gBS->OpenProtocol(Device->Anchor, &gEfiManagedNetworkProtocolGuid, &Interface,
                               This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  }
  if (!EFI_ERROR(Status)) {
    // The handle is already set, so the service binding is added to the controller itself and no
    // new handle is made.
    Status = gBS->InstallProtocolInterface(&Device->Controller, &gEfiDhcp4ServiceBindingProtocolGuid,
                                           EFI_NATIVE_INTERFACE, &Device->ServiceBinding);
  }
  if (EFI_ERROR(Status)) {
    FreeDevice(Device);
    return Status;
  }
  // Listed last, so FindDevice does not meet a device that may still be undone.
  AppendListEntry(&mDevices, &Device->Link);
  return EFI_SUCCESS;
}

// Called for the anchor or an instance's link child when the link takes it away (or for the
// controller): an instance's child stops that client; otherwise the device goes with its
// instances.
EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                       EFI_HANDLE *ChildHandleBuffer) {
  DHCP_INSTANCE *Instance = nullptr;
  DHCP_DEVICE *Device = FindDevice(Controller, &Instance);
  if (Device == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  if (Instance != nullptr) {
    // The instance itself survives: its owner still holds the protocol and can configure and start
    // it again.
    if (Instance->Mnp != nullptr || Instance->MnpChild != nullptr) {
      const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_CALLBACK);
      StopClient(Instance);
      gBS->RestoreTPL(OldTpl);
    }
    return EFI_SUCCESS;
  }
  if (Device->Destroying) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  // Goes on after a failure and keeps the first error. The loop needs NetList to allow the current
  // entry to be unlinked and freed.
  for (DHCP_INSTANCE *Each : NetList<DHCP_INSTANCE>(&Device->Instances)) {
    const EFI_STATUS Status = DestroyInstance(Each);
    Result = EFI_ERROR(Result) ? Result : Status;
  }
  // The device stays installed and listed with the instances that are left, so a later Stop can
  // try again.
  if (EFI_ERROR(Result)) {
    return Result;
  }
  Result = gBS->UninstallProtocolInterface(Device->Controller, &gEfiDhcp4ServiceBindingProtocolGuid,
                                           &Device->ServiceBinding);
  if (EFI_ERROR(Result)) {
    return Result;
  }
  // Unlinked before the anchor is destroyed, so a search during that time does not return a device
  // about to be freed.
  UnlinkListEntry(&Device->Link);
  FreeDevice(Device);
  return EFI_SUCCESS;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = NetStackStart(ImageHandle, SystemTable, TRUE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // No device is made here: Start makes one when the firmware connects a controller that Supported
  // accepts.
  return NetStackInstallBinding(&mBinding, Supported, Start, Stop);
}
