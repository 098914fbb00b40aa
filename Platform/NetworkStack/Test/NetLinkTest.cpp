// The link image on the in-process hub: demultiplexing, headers, tokens and their deferred
// calls, multicast filters with and without the adapter's, and VLANs.
#include "NetStackFixture.h"

#include <Protocol/DeferredCall.h>
#include <Protocol/DevicePath.h>
#include <Protocol/VlanConfig.h>

namespace {

// Drives the link image through its managed network protocol while frames are injected into an
// in-process hub, and reads back both what the users received and what the hub saw. A test
// attaches an adapter first, because users are children of the service on the adapter's handle or
// on a VLAN's handle. RECEIVER then does the receiving: its notify stores a frame and posts the
// same token again, so a test starts it, puts frames on the wire and compares the collected data.
// Receivers are locals of the test body and unconfigure themselves before the fixture's tear-down
// counts unrecycled buffers.
constexpr MAC kNicMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x11};
constexpr MAC kPeerMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
constexpr MAC kGroupMac = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
constexpr MAC kOtherGroupMac = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFC};

// Unicast and broadcast are on in every configuration made here, and fields not named stay zero. A
// Type of 0 means no type filter: the tests that pass 0 still receive 0x0800 frames.
EFI_MANAGED_NETWORK_CONFIG_DATA Config(UINT16 Type, bool Multicast = false, bool Promiscuous = false) {
  EFI_MANAGED_NETWORK_CONFIG_DATA Data = {};
  Data.ProtocolTypeFilter = Type;
  Data.EnableUnicastReceive = TRUE;
  Data.EnableBroadcastReceive = TRUE;
  Data.EnableMulticastReceive = Multicast;
  Data.EnablePromiscuousReceive = Promiscuous;
  return Data;
}

// One user of the link that keeps receiving: each frame's data is copied out and its buffer
// recycled (unless Hold), then the token is posted again.
struct RECEIVER {
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = nullptr;
  EFI_BOOT_SERVICES *Bs = nullptr;
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token = {};
  std::vector<BYTES> Frames;
  std::vector<bool> Promiscuous;
  // Recycle events of frames the test keeps; until they are signalled the link counts those
  // buffers as outstanding.
  std::vector<EFI_EVENT> Held;
  bool Hold = false;

  static VOID EFIAPI Notify(EFI_EVENT Event, VOID *Context) {
    auto *Self = static_cast<RECEIVER *>(Context);
    EFI_MANAGED_NETWORK_RECEIVE_DATA *Rx = Self->Token.Packet.RxData;
    // A token that was cancelled or aborted by unconfiguring ends here and is not posted again.
    // The chain then stays stopped until the test calls Receive itself.
    if (Self->Token.Status != EFI_SUCCESS || Rx == nullptr) {
      return;
    }
    const auto *Data = static_cast<const UINT8 *>(Rx->PacketData);
    // PacketData starts after the media header, so a 60-byte frame with its 14-byte header is
    // stored as 46 bytes. The copy must come before the recycle event, after which the buffer
    // belongs to the link again.
    Self->Frames.emplace_back(Data, Data + Rx->DataLength);
    Self->Promiscuous.push_back(Rx->PromiscuousFlag);
    if (Self->Hold) {
      Self->Held.push_back(Rx->RecycleEvent);
    } else {
      Self->Bs->SignalEvent(Rx->RecycleEvent);
    }
    // Posting comes last because it hands Token back to the link, and a frame already waiting can
    // complete it at once with new RxData.
    Self->Mnp->Receive(Self->Mnp, &Self->Token);
  }

  void Start(EFI_BOOT_SERVICES *Boot, EFI_MANAGED_NETWORK_PROTOCOL *Protocol,
             const EFI_MANAGED_NETWORK_CONFIG_DATA &Data) {
    Bs = Boot;
    Mnp = Protocol;
    // The event's context is this object and the link holds the address of Token, so a RECEIVER
    // must stay where it is once started.
    ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, this, &Token.Event), EFI_SUCCESS);
    EFI_MANAGED_NETWORK_CONFIG_DATA Copy = Data;
    ASSERT_EQ(Mnp->Configure(Mnp, &Copy), EFI_SUCCESS);
    ASSERT_EQ(Mnp->Receive(Mnp, &Token), EFI_SUCCESS);
  }

  // The token lives here: the user is unconfigured (the token aborted) before it goes.
  ~RECEIVER() {
    // A receiver that was never started has nothing to undo. Otherwise held buffers go back first,
    // then unconfiguring aborts the posted token, and the event is closed last because that abort
    // still signals it.
    if (Mnp != nullptr) {
      Release();
      Mnp->Configure(Mnp, nullptr);
      Bs->CloseEvent(Token.Event);
    }
  }

  void Release() {
    for (EFI_EVENT Recycle : Held) {
      Bs->SignalEvent(Recycle);
    }
    // Emptying the list keeps the destructor's own Release from signalling the same recycle events
    // twice.
    Held.clear();
  }
};

class NetLinkTest : public NetStackTest {
 protected:
  void SetUp() override {
    NetStackTest::SetUp();
    LoadStack({"NetDeferredCall", "NetLink"});
  }

  EFI_HANDLE AttachNic(bool Bare = false) {
    NETWORK_INTERFACE_OPTIONS Options;
    Options.MacAddress = kNicMac;
    // The same hub name is used by Wire and by the checks of sent frames; an adapter on another
    // hub would see none of the injected traffic.
    Options.Hub = "link";
    Options.BareAdapter = Bare;
    EFI_HANDLE Nic = Attach(Options);
    Connect(Nic);
    return Nic;
  }

  // Service is the adapter's handle or a VLAN's handle. The user comes back unconfigured, so a
  // test has to configure it or start a RECEIVER on it.
  EFI_MANAGED_NETWORK_PROTOCOL *NewUser(EFI_HANDLE Service, EFI_HANDLE *Child = nullptr) {
    return CreateChild<EFI_MANAGED_NETWORK_PROTOCOL>(Service, gEfiManagedNetworkServiceBindingProtocolGuid,
                                                     gEfiManagedNetworkProtocolGuid, Child);
  }

  void Wire(const BYTES &Frame) {
    NetworkHubInject("link", Frame);
    Pass(200000);  // 20 ms: the background poll runs
  }
};

// An IPv6 router solicitation and an MLD report as Linux sends them when a TAP comes up.
const BYTES kRouterSolicitation =
  EthernetFrame({0x33, 0x33, 0, 0, 0, 0x02}, kPeerMac, 0x86DD, BYTES(56, 0x3A));
// Only the headers matter in these two frames: a 33:33 group destination and type 0x86DD. The
// payloads are filler.
const BYTES kMldReport = EthernetFrame({0x33, 0x33, 0, 0, 0, 0x16}, kPeerMac, 0x86DD, BYTES(76, 0));

TEST_F(NetLinkTest, EveryMatchingUserGetsTheFrameAndNoneGetsIpv6) {
  EFI_HANDLE Nic = AttachNic();
  RECEIVER First, Second, Arp;
  First.Start(Bs, NewUser(Nic), Config(0x0800));
  Second.Start(Bs, NewUser(Nic), Config(0x0800));
  Arp.Start(Bs, NewUser(Nic), Config(0x0806));

  // Two users share the type 0x0800, and each must get its own delivery of this one frame.
  Wire(EthernetFrame(kNicMac, kPeerMac, 0x0800, BYTES(46, 0xA5)));
  Wire(kRouterSolicitation);
  Wire(kMldReport);
  Wire(EthernetFrame({0x02, 0, 0, 0, 0, 0x55}, kPeerMac, 0x0800, BYTES(46, 1)));  // to another station
  // Broadcast passes the address check for all three users, so the type alone keeps this frame
  // from First and Second.
  Wire(EthernetFrame(kBroadcastMac, kPeerMac, 0x0806, BYTES(46, 2)));

  ASSERT_EQ(First.Frames.size(), 1u);
  EXPECT_EQ(First.Frames[0], BYTES(46, 0xA5));
  // Comparing the whole lists also proves that Second received exactly one frame.
  EXPECT_EQ(Second.Frames, First.Frames);
  ASSERT_EQ(Arp.Frames.size(), 1u);
  EXPECT_EQ(Arp.Frames[0], BYTES(46, 2));
  EXPECT_EQ(Outstanding(Nic), 0u) << "every buffer recycled";
}

TEST_F(NetLinkTest, BuffersCountUntilRecycledAndWaitForTokens) {
  EFI_HANDLE Nic = AttachNic();
  RECEIVER User;
  User.Hold = true;
  User.Start(Bs, NewUser(Nic), Config(0));
  Wire(EthernetFrame(kNicMac, kPeerMac, 0x0800, BYTES(46, 1)));
  Wire(EthernetFrame(kNicMac, kPeerMac, 0x0800, BYTES(46, 2)));
  // Holding a buffer does not hold back the token: Notify posts it again either way, so the second
  // frame arrives while the first is still out.
  EXPECT_EQ(User.Frames.size(), 2u);
  EXPECT_EQ(Outstanding(Nic), 2u);
  User.Release();
  EXPECT_EQ(Outstanding(Nic), 0u);

  // A frame that arrives while no token is posted waits for the next one.
  ASSERT_EQ(User.Mnp->Cancel(User.Mnp, &User.Token), EFI_SUCCESS);
  User.Hold = false;
  Wire(EthernetFrame(kNicMac, kPeerMac, 0x0800, BYTES(46, 3)));
  // A queued frame counts as outstanding even though no user has seen it yet.
  EXPECT_EQ(Outstanding(Nic), 1u);
  // Receive completes from the queue before it returns: the third frame is there with no time
  // passed. Notify recycles it, since Hold is now off, and posts the token again.
  ASSERT_EQ(User.Mnp->Receive(User.Mnp, &User.Token), EFI_SUCCESS);
  ASSERT_EQ(User.Frames.size(), 3u);
  EXPECT_EQ(User.Frames[2], BYTES(46, 3));
  EXPECT_EQ(Outstanding(Nic), 0u);
}

TEST_F(NetLinkTest, TransmitBuildsOrKeepsTheMediaHeader) {
  EFI_HANDLE Nic = AttachNic();
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = NewUser(Nic);
  EFI_MANAGED_NETWORK_CONFIG_DATA Data = Config(0x0800);
  ASSERT_EQ(Mnp->Configure(Mnp, &Data), EFI_SUCCESS);
  UINT8 Head[4] = {1, 2, 3, 4}, Tail[2] = {5, 6};
  EFI_MAC_ADDRESS Destination = {};
  std::memcpy(Destination.Addr, kPeerMac.data(), 6);
  // FragmentTable is declared with a single entry. More lies directly behind it and provides the
  // storage for the second one, which the link reaches as entry 1.
  struct {
    EFI_MANAGED_NETWORK_TRANSMIT_DATA Data;
    EFI_MANAGED_NETWORK_FRAGMENT_DATA More;
  } Tx = {};
  Tx.Data.DestinationAddress = &Destination;
  Tx.Data.ProtocolType = 0x0800;
  // With HeaderLength 0 the fragments hold payload only, so DataLength must equal their sum, 4 + 2
  // = 6. No source address is given, and the link fills in the adapter's own.
  Tx.Data.DataLength = 6;
  Tx.Data.FragmentCount = 2;
  Tx.Data.FragmentTable[0] = {4, Head};
  Tx.More = {2, Tail};
  // The status starts as not ready so that the success seen below can only come from the completed
  // transmit.
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token = {NewEvent(), EFI_NOT_READY, {}};
  Token.Packet.TxData = &Tx.Data;
  ASSERT_EQ(Mnp->Transmit(Mnp, &Token), EFI_SUCCESS);
  EXPECT_EQ(Token.Status, EFI_SUCCESS);
  // The event has no notify, which lets CheckEvent poll it; a successful check also clears the
  // signal.
  EXPECT_EQ(Bs->CheckEvent(Token.Event), EFI_SUCCESS);
  ASSERT_EQ(NetworkHubFrames("link").size(), 1u);
  EXPECT_EQ(NetworkHubFrames("link")[0].Bytes, EthernetFrame(kPeerMac, kNicMac, 0x0800, {1, 2, 3, 4, 5, 6}));

  // The caller's own header, split across fragments.
  const BYTES Own = EthernetFrame(kBroadcastMac, kPeerMac, 0x0806, {9, 9});
  // The cut at byte 10 falls inside the source address. First holds 10 header bytes and Rest holds
  // the other 4 plus the 2 data bytes.
  BYTES First(Own.begin(), Own.begin() + 10), Rest(Own.begin() + 10, Own.end());
  // A nonzero HeaderLength says that the fragments begin with the header. The destination and type
  // left in Tx from the first transmit are then ignored, as the comparison with Own shows.
  Tx.Data.HeaderLength = 14;
  Tx.Data.DataLength = 2;
  Tx.Data.FragmentTable[0] = {10, First.data()};
  Tx.More = {static_cast<UINT32>(Rest.size()), Rest.data()};
  ASSERT_EQ(Mnp->Transmit(Mnp, &Token), EFI_SUCCESS);
  EXPECT_EQ(NetworkHubFrames("link").back().Bytes, Own);

  // Lengths that do not add up, a missing destination, an unconfigured user.
  Tx.Data.DataLength = 3;
  // 14 + 3 = 17 bytes are announced but the fragments hold 10 + 6 = 16.
  EXPECT_EQ(Mnp->Transmit(Mnp, &Token), EFI_INVALID_PARAMETER);
  Tx.Data = {};
  Tx.Data.FragmentCount = 1;
  Tx.Data.DataLength = 4;
  Tx.Data.FragmentTable[0] = {4, Head};
  // The lengths agree here, 4 and 4, so the missing destination is what gets refused.
  EXPECT_EQ(Mnp->Transmit(Mnp, &Token), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Mnp->Configure(Mnp, nullptr), EFI_SUCCESS);
  // Tx still lacks a destination, so this also shows that the configured state is checked before
  // the parameters.
  EXPECT_EQ(Mnp->Transmit(Mnp, &Token), EFI_NOT_STARTED);
}

// The notify of a token queues a deferred call, as the drivers above do.
struct DEFERRED_PROBE {
  DEFERRED_CALL_PROTOCOL *Calls = nullptr;
  // Counts deferred calls that were dispatched, not notifies; between the two a call sits in the
  // queue.
  int Ran = 0;
  static VOID EFIAPI Run(VOID *Context) { static_cast<DEFERRED_PROBE *>(Context)->Ran++; }
  static VOID EFIAPI Notify(EFI_EVENT Event, VOID *Context) {
    auto *Self = static_cast<DEFERRED_PROBE *>(Context);
    Self->Calls->QueueCall(Self->Calls, TPL_CALLBACK, Run, Self);
  }
};

TEST_F(NetLinkTest, CancelCompletesAndDispatchesBeforeItReturns) {
  EFI_HANDLE Nic = AttachNic();
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = NewUser(Nic);
  EFI_MANAGED_NETWORK_CONFIG_DATA Data = Config(0x0800);
  ASSERT_EQ(Mnp->Configure(Mnp, &Data), EFI_SUCCESS);
  DEFERRED_PROBE Probe;
  VOID *Interface = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(const_cast<EFI_GUID *>(&gDeferredCallProtocolGuid), nullptr, &Interface), EFI_SUCCESS);
  Probe.Calls = static_cast<DEFERRED_CALL_PROTOCOL *>(Interface);
  // The notify runs at TPL_NOTIFY and queues its call for TPL_CALLBACK. Token starts as success,
  // so the aborted status below has to come from Cancel.
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token = {NewEvent(DEFERRED_PROBE::Notify, &Probe, TPL_NOTIFY), EFI_SUCCESS, {}};
  ASSERT_EQ(Mnp->Receive(Mnp, &Token), EFI_SUCCESS);
  // A token that is still pending cannot be posted a second time.
  EXPECT_EQ(Mnp->Receive(Mnp, &Token), EFI_ACCESS_DENIED);
  ASSERT_EQ(Mnp->Cancel(Mnp, &Token), EFI_SUCCESS);
  EXPECT_EQ(Token.Status, EFI_ABORTED);
  // The test has dispatched nothing itself, so the link must have run the queued call inside
  // Cancel.
  EXPECT_EQ(Probe.Ran, 1);
  EXPECT_EQ(Mnp->Cancel(Mnp, &Token), EFI_NOT_FOUND);

  // With the test switch the calls stay queued until someone dispatches.
  auto *Diagnostics = Protocol<NET_LINK_DIAGNOSTICS_PROTOCOL>(Nic, gNetLinkDiagnosticsProtocolGuid);
  Diagnostics->DeferDispatch(Diagnostics, TRUE);
  ASSERT_EQ(Mnp->Receive(Mnp, &Token), EFI_SUCCESS);
  // A null token cancels whatever the user has pending.
  ASSERT_EQ(Mnp->Cancel(Mnp, nullptr), EFI_SUCCESS);
  // The notify has run and queued its call, but the count stays at 1 until DispatchCalls below
  // raises it to 2.
  EXPECT_EQ(Probe.Ran, 1);
  EXPECT_EQ(Probe.Calls->DispatchCalls(Probe.Calls), EFI_SUCCESS);
  EXPECT_EQ(Probe.Ran, 2);
  Diagnostics->DeferDispatch(Diagnostics, FALSE);
}

// Groups reach only the users that joined them, whether the adapter filters (its multicast
// list follows the joins) or takes every frame and the link filters in software.
TEST_F(NetLinkTest, MulticastReachesOnlyJoinedUsers) {
  for (bool Bare : {false, true}) {
    SCOPED_TRACE(Bare ? "adapter without filters" : "adapter with filters");
    EFI_HANDLE Nic = AttachNic(Bare);
    {
      // The inner scope makes both receivers unconfigure before the adapter is detached, and the
      // detach frees the address and hub for the next round.
      RECEIVER Joined, Other;
      Joined.Start(Bs, NewUser(Nic), Config(0x0800, true));
      // Other is configured exactly like Joined, so membership in the group is the one difference
      // between them.
      Other.Start(Bs, NewUser(Nic), Config(0x0800, true));
      EFI_MAC_ADDRESS Group = {};
      std::memcpy(Group.Addr, kGroupMac.data(), 6);
      ASSERT_EQ(Joined.Mnp->Groups(Joined.Mnp, TRUE, &Group), EFI_SUCCESS);
      EXPECT_EQ(Joined.Mnp->Groups(Joined.Mnp, TRUE, &Group), EFI_ALREADY_STARTED);
      auto *Snp = Protocol<EFI_SIMPLE_NETWORK_PROTOCOL>(Nic, gEfiSimpleNetworkProtocolGuid);
      if (!Bare) {
        // The adapter's own list is checked only where it filters; without filters the deliveries
        // below are the evidence.
        ASSERT_EQ(Snp->Mode->MCastFilterCount, 1u);
        EXPECT_EQ(std::memcmp(Snp->Mode->MCastFilter[0].Addr, kGroupMac.data(), 6), 0);
      }
      Wire(EthernetFrame(kGroupMac, kPeerMac, 0x0800, BYTES(46, 7)));
      // This group differs from the joined one in its last byte only, 0xFC against 0xFB.
      Wire(EthernetFrame(kOtherGroupMac, kPeerMac, 0x0800, BYTES(46, 8)));
      ASSERT_EQ(Joined.Frames.size(), 1u);
      EXPECT_EQ(Joined.Frames[0], BYTES(46, 7));
      EXPECT_TRUE(Other.Frames.empty());

      ASSERT_EQ(Joined.Mnp->Groups(Joined.Mnp, FALSE, &Group), EFI_SUCCESS);
      EXPECT_EQ(Joined.Mnp->Groups(Joined.Mnp, FALSE, &Group), EFI_NOT_FOUND);
      EXPECT_EQ(Snp->Mode->MCastFilterCount, 0u);
      Wire(EthernetFrame(kGroupMac, kPeerMac, 0x0800, BYTES(46, 9)));
      EXPECT_EQ(Joined.Frames.size(), 1u);
      // The zero address has the group bit, the lowest bit of the first byte, clear, so it cannot
      // be joined.
      EFI_MAC_ADDRESS Unicast = {};
      EXPECT_EQ(Joined.Mnp->Groups(Joined.Mnp, TRUE, &Unicast), EFI_INVALID_PARAMETER);
    }
    ASSERT_EQ(NetworkDetachInterface(Nic), EFI_SUCCESS);
  }
}

TEST_F(NetLinkTest, AdapterWithoutFiltersGivesEthernetItsMtuAndPromiscuousUsersAll) {
  EFI_HANDLE Nic = AttachNic(true);
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = NewUser(Nic);
  EFI_SIMPLE_NETWORK_MODE Mode = {};
  EFI_MANAGED_NETWORK_CONFIG_DATA Data = {};
  // An unconfigured user gets EFI_NOT_STARTED, yet the adapter's mode is filled in all the same.
  EXPECT_EQ(Mnp->GetModeData(Mnp, &Data, &Mode), EFI_NOT_STARTED);
  EXPECT_EQ(Mode.MaxPacketSize, 1500u) << "the adapter reports 1522";
  RECEIVER Sniffer;
  Sniffer.Start(Bs, Mnp, Config(0, false, true));
  Wire(EthernetFrame({0x02, 0, 0, 0, 0, 0x55}, kPeerMac, 0x0800, BYTES(46, 1)));
  Wire(EthernetFrame(kNicMac, kPeerMac, 0x0800, BYTES(46, 2)));
  ASSERT_EQ(Sniffer.Frames.size(), 2u);
  EXPECT_TRUE(Sniffer.Promiscuous[0]) << "not for this station";
  EXPECT_FALSE(Sniffer.Promiscuous[1]);
}

class VlanTest : public NetLinkTest {
 protected:
  EFI_VLAN_CONFIG_PROTOCOL *Vlans(EFI_HANDLE Nic) {
    return Protocol<EFI_VLAN_CONFIG_PROTOCOL>(Nic, gEfiVlanConfigProtocolGuid);
  }

  // The handle whose device path ends in the VLAN node of Id, or NULL.
  EFI_HANDLE VlanHandle(UINT16 Id) {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    EFI_HANDLE Found = nullptr;
    // The adapter and its VLANs all carry this service, so the device path has to tell them apart.
    if (Bs->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gEfiManagedNetworkServiceBindingProtocolGuid),
                               nullptr, &Count, &Handles) != EFI_SUCCESS) {
      return nullptr;
    }
    for (UINTN Index = 0; Index < Count; Index++) {
      VOID *Path = nullptr;
      if (Bs->HandleProtocol(Handles[Index], const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid), &Path) != 0) {
        continue;
      }
      const auto *Node = static_cast<const UINT8 *>(Path);
      const UINT8 *Last = nullptr;
      // Bytes 2 and 3 of a node are its length, low byte first. Stepping by it until the end node
      // leaves Last on the final real node, or null for an empty path.
      while (Node[0] != END_DEVICE_PATH_TYPE) {
        Last = Node;
        Node += Node[2] | Node[3] << 8;
      }
      // A VLAN node is 6 bytes long: a 4-byte header and the ID, low byte first. ID 4094 is 0x0FFE
      // and is stored as FE 0F.
      if (Last != nullptr && Last[0] == MESSAGING_DEVICE_PATH && Last[1] == MSG_VLAN_DP && Last[2] == 6 &&
          (Last[4] | Last[5] << 8) == Id) {
        Found = Handles[Index];
      }
    }
    Bs->FreePool(Handles);
    return Found;
  }

  // A null Id asks for every VLAN of the adapter. A failed lookup gives an empty list, and the
  // entries are pool that the caller must free.
  std::vector<std::pair<UINT16, UINT8>> Find(EFI_HANDLE Nic, UINT16 *Id = nullptr) {
    UINT16 Count = 0;
    EFI_VLAN_FIND_DATA *Entries = nullptr;
    std::vector<std::pair<UINT16, UINT8>> Found;
    if (Vlans(Nic)->Find(Vlans(Nic), Id, &Count, &Entries) == EFI_SUCCESS) {
      for (UINT16 Index = 0; Index < Count; Index++) {
        Found.emplace_back(Entries[Index].VlanId, Entries[Index].Priority);
      }
      Bs->FreePool(Entries);
    }
    return Found;
  }
};

TEST_F(VlanTest, SetFindAndRemoveMakeAndDestroyChildren) {
  EFI_HANDLE Nic = AttachNic();
  EFI_VLAN_CONFIG_PROTOCOL *Config = Vlans(Nic);
  // IDs run from 1 to 4094 and priorities from 0 to 7. The last case sets 100 again, which
  // replaces priority 3 with 5 instead of adding a second entry.
  struct {
    UINT16 Id;
    UINT8 Priority;
    EFI_STATUS Status;
  } const Cases[] = {{100, 3, EFI_SUCCESS}, {4094, 7, EFI_SUCCESS}, {4095, 0, EFI_INVALID_PARAMETER},
                     {0, 0, EFI_INVALID_PARAMETER}, {200, 8, EFI_INVALID_PARAMETER}, {100, 5, EFI_SUCCESS}};
  for (const auto &Case : Cases) {
    EXPECT_EQ(Config->Set(Config, Case.Id, Case.Priority), Case.Status) << Case.Id << "/" << int(Case.Priority);
  }
  EXPECT_EQ(Find(Nic), (std::vector<std::pair<UINT16, UINT8>>{{100, 5}, {4094, 7}}));
  UINT16 Id = 4094;
  EXPECT_EQ(Find(Nic, &Id), (std::vector<std::pair<UINT16, UINT8>>{{4094, 7}}));
  EXPECT_NE(VlanHandle(100), nullptr);
  EXPECT_NE(VlanHandle(4094), nullptr);

  // Whatever runs on the VLAN goes with it.
  EFI_HANDLE User = nullptr;
  ASSERT_NE(NewUser(VlanHandle(100), &User), nullptr);
  ASSERT_EQ(Config->Remove(Config, 100), EFI_SUCCESS);
  EXPECT_EQ(VlanHandle(100), nullptr);
  VOID *Gone = nullptr;
  // Removing the VLAN must take the user's protocol with it; which error the lookup then gives is
  // left open.
  EXPECT_NE(Bs->HandleProtocol(User, const_cast<EFI_GUID *>(&gEfiManagedNetworkProtocolGuid), &Gone), EFI_SUCCESS);
  EXPECT_EQ(Config->Remove(Config, 100), EFI_NOT_FOUND);
  EXPECT_EQ(Find(Nic), (std::vector<std::pair<UINT16, UINT8>>{{4094, 7}}));

  // The VLANs outlive the driver: a new start finds them in the variable.
  ASSERT_EQ(Bs->DisconnectController(Nic, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(VlanHandle(4094), nullptr);
  Connect(Nic);
  EXPECT_NE(VlanHandle(4094), nullptr);
  // Find looks the protocol up anew, which matters after a disconnect: Config was obtained from
  // the earlier start of the driver.
  EXPECT_EQ(Find(Nic), (std::vector<std::pair<UINT16, UINT8>>{{4094, 7}}));
}

TEST_F(VlanTest, TagsGoOnAndComeOffWithThePriority) {
  EFI_HANDLE Nic = AttachNic();
  // The VLAN must be set before a user can be made on it, because Set creates the handle that
  // VlanHandle finds.
  ASSERT_EQ(Vlans(Nic)->Set(Vlans(Nic), 100, 5), EFI_SUCCESS);
  RECEIVER Tagged, Untagged;
  Tagged.Start(Bs, NewUser(VlanHandle(100)), Config(0x0800));
  Untagged.Start(Bs, NewUser(Nic), Config(0x0800));

  EFI_MAC_ADDRESS Destination = {};
  std::memcpy(Destination.Addr, kPeerMac.data(), 6);
  UINT8 Payload[3] = {7, 8, 9};
  EFI_MANAGED_NETWORK_TRANSMIT_DATA Tx = {};
  Tx.DestinationAddress = &Destination;
  Tx.ProtocolType = 0x0800;
  Tx.DataLength = 3;
  Tx.FragmentCount = 1;
  Tx.FragmentTable[0] = {3, Payload};
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token = {NewEvent(), EFI_NOT_READY, {}};
  Token.Packet.TxData = &Tx;
  ASSERT_EQ(Tagged.Mnp->Transmit(Tagged.Mnp, &Token), EFI_SUCCESS);
  const BYTES &Sent = NetworkHubFrames("link").back().Bytes;
  // The tag goes between the source address and the type: 0x8100 at 12, priority and ID at 14, the
  // original type at 16 and data from 18. For priority 5 and VLAN 100 the second field is 40960 +
  // 100 = 0xA064.
  EXPECT_EQ(Get16(Sent, 12), 0x8100);
  EXPECT_EQ(Get16(Sent, 14), 5 << 13 | 100) << "priority 5, VLAN 100";
  EXPECT_EQ(Get16(Sent, 16), 0x0800);
  EXPECT_EQ(BYTES(Sent.begin() + 18, Sent.end()), BYTES({7, 8, 9}));

  BYTES Frame = EthernetFrame(kNicMac, kPeerMac, 0x8100, {0x00, 100, 0x08, 0x00});
  // Header and tag take 18 bytes, so filling up to 64 leaves 46 bytes of 0x42 as the data the user
  // should see.
  Frame.resize(64, 0x42);
  Wire(Frame);
  Wire(EthernetFrame(kNicMac, kPeerMac, 0x8100, {0x00, 101, 0x08, 0x00, 1, 2}));  // no such VLAN
  ASSERT_EQ(Tagged.Frames.size(), 1u);
  EXPECT_EQ(Tagged.Frames[0], BYTES(46, 0x42)) << "tag taken off";
  // Neither tagged frame may reach the user on the adapter itself, not even the one whose VLAN
  // does not exist.
  EXPECT_TRUE(Untagged.Frames.empty());
  EFI_SIMPLE_NETWORK_MODE Mode = {};
  Tagged.Mnp->GetModeData(Tagged.Mnp, nullptr, &Mode);
  EXPECT_EQ(Mode.MaxPacketSize, 1496u) << "the tag takes four bytes of the adapter's 1500";
}

}  // namespace
