// The DHCP4 image on the in-process hub, with DHCP servers of the test's own.
#include "NetStackFixture.h"

#include <Protocol/Dhcp4.h>

#include <map>

namespace {

// Runs the DHCP4 client against servers simulated here. A frame sent on the hub reaches the
// responder set by Serve, which passes it to Reply for each SERVER and injects the offer or
// acknowledgement that comes back. The client reports its steps to CALLBACKS, which records them
// and can turn a server's offer down. Serve and Configure come before Start: without a
// configuration Start fails, and with a null event it returns only once the lease is bound or the
// attempt has failed.
constexpr MAC kNicMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x31};

// A DHCP server on the hub: offers Address from ServerIp and acknowledges requests for it.
struct SERVER {
  MAC Mac;
  // Sent as the server identifier, as the router and as the IP source, so one value shows up in
  // several fields of the lease.
  std::array<UINT8, 4> ServerIp;
  std::array<UINT8, 4> Address;
};

// The pieces one after the other.  (Built at its full size first: growing a short vector with
// insert draws a false array-bounds report from GCC 12 at -O3.)
BYTES Join(std::initializer_list<BYTES> Pieces) {
  size_t Size = 0;
  for (const BYTES &Piece : Pieces) {
    Size += Piece.size();
  }
  BYTES Bytes(Size);
  auto At = Bytes.begin();
  for (const BYTES &Piece : Pieces) {
    At = std::copy(Piece.begin(), Piece.end(), At);
  }
  return Bytes;
}

// Code, length, data: Option(3, {10, 0, 0, 1}) gives 3 4 10 0 0 1. The length is one byte, so Data
// may hold at most 255 bytes.
BYTES Option(UINT8 Code, const BYTES &Data) {
  return Join({{Code, static_cast<UINT8>(Data.size())}, Data});
}

// The root path a server sends: 48 bytes and no NUL at the end.
const BYTES kRootPath(48, 'r');

// The reply of Server to a client's BOOTP request, as a whole frame; empty for none.
BYTES Reply(const SERVER &Server, const BYTES &Frame) {
  // The least size is Ethernet 14, IP 20, UDP 8 and BOOTP 240 bytes, 282 in all, and it is tested
  // first so that the fixed offsets after it are in range. Offset 23 is the IP protocol (17 is
  // UDP) and 36 the UDP destination port (67 is the DHCP server's).
  if (Frame.size() < 14 + 20 + 8 + 240 || Get16(Frame, 12) != 0x0800 || Frame[23] != 17 || Get16(Frame, 36) != 67) {
    return {};
  }
  const size_t Bootp = 42;
  UINT8 Type = 0;
  // Options start behind the 236 fixed bytes and the 4-byte magic cookie. Code 255 ends them and
  // code 0 is padding without a length byte; the others advance by 2 plus their length, so 53 1 3
  // takes three bytes.
  for (size_t At = Bootp + 240; At + 1 < Frame.size() && Frame[At] != 255;) {
    if (Frame[At] == 0) {
      At++;
      continue;
    }
    if (Frame[At] == 53) {
      Type = Frame[At + 2];
    }
    At += 2 + Frame[At + 1];
  }
  // Only DISCOVER (1) and REQUEST (3) are answered; the empty result tells Serve to inject
  // nothing.
  if (Type != 1 && Type != 3) {
    return {};
  }
  BYTES Message(240, 0);
  // A BOOTP reply for hardware type 1, Ethernet, with 6-byte addresses.
  Message[0] = 2;
  Message[1] = 1;
  Message[2] = 6;
  // The client matches a reply to its own exchange by the transaction id, so it is copied from the
  // request.
  std::copy(Frame.begin() + Bootp + 4, Frame.begin() + Bootp + 8, Message.begin() + 4);    // xid
  std::copy(Server.Address.begin(), Server.Address.end(), Message.begin() + 16);          // yiaddr
  std::copy(Frame.begin() + Bootp + 28, Frame.begin() + Bootp + 44, Message.begin() + 28);  // chaddr
  const UINT8 Magic[4] = {99, 130, 83, 99};
  std::copy(Magic, Magic + 4, Message.begin() + 236);
  const BYTES ServerIp(Server.ServerIp.begin(), Server.ServerIp.end());
  // A DISCOVER gets an OFFER (2) and a REQUEST an ACK (5). The order matters: CALLBACKS finds the
  // server identifier by its place behind option 53. The lease test expects these seven options
  // and the lease time 0x0E10, 3600 s; a change here must be made there too.
  Message = Join({Message, Option(53, {static_cast<UINT8>(Type == 1 ? 2 : 5)}), Option(54, ServerIp),
                  Option(51, {0, 0, 0x0E, 0x10}), Option(1, {255, 255, 255, 0}), Option(3, ServerIp),
                  Option(6, {10, 0, 0, 53}), Option(17, kRootPath), BYTES{255}});
  const size_t UdpSize = Message.size() + 8;
  // Ports 67 to 68. A UDP checksum of 0 means none was computed, which IPv4 allows.
  const BYTES Udp =
    Join({{0, 67, 0, 68, static_cast<UINT8>(UdpSize >> 8), static_cast<UINT8>(UdpSize), 0, 0}, Message});
  const size_t Total = Udp.size() + 20;
  // The checksum at bytes 10 and 11 must be zero while the header is summed below.
  BYTES Ip = Join({{0x45, 0, static_cast<UINT8>(Total >> 8), static_cast<UINT8>(Total), 0, 0, 0, 0, 64, 17, 0, 0},
                   ServerIp, {255, 255, 255, 255}});
  UINT32 Sum = 0;
  for (size_t At = 0; At < 20; At += 2) {
    Sum += Get16(Ip, At);
  }
  // For kFirst the total is 352 bytes (0x0160) and the ten words add up to 0x29070, which folds to
  // 0x9072; its complement 0x6F8D is stored high byte first.
  Sum = (Sum & 0xFFFF) + (Sum >> 16);
  Ip[10] = static_cast<UINT8>(~Sum >> 8);
  Ip[11] = static_cast<UINT8>(~Sum);
  return EthernetFrame(kBroadcastMac, Server.Mac, 0x0800, Join({Ip, Udp}));
}

const SERVER kFirst = {{0x02, 0, 0, 0, 0, 0x01}, {10, 0, 0, 1}, {10, 0, 0, 100}};
const SERVER kSecond = {{0x02, 0, 0, 0, 0, 0x02}, {10, 0, 0, 2}, {10, 0, 0, 200}};

struct CALLBACKS {
  std::vector<EFI_DHCP4_EVENT> Events;
  std::array<UINT8, 4> Refused = {};  // offers from this server get EFI_NOT_READY

  static EFI_STATUS EFIAPI Callback(EFI_DHCP4_PROTOCOL *This, VOID *Context, EFI_DHCP4_STATE State,
                                    EFI_DHCP4_EVENT Event, EFI_DHCP4_PACKET *Packet, EFI_DHCP4_PACKET **NewPacket) {
    auto *Self = static_cast<CALLBACKS *>(Context);
    // Recorded before the refusal is decided, so a refused offer appears in Events as well.
    Self->Events.push_back(Event);
    if (Event == Dhcp4RcvdOffer && Packet != nullptr) {
      // The server identifier is the second option the servers here send.
      const UINT8 *Options = Packet->Dhcp4.Option;
      // Option 53 takes 3 bytes and the code and length of option 54 another 2, so the identifier
      // starts at byte 5. The servers here are 10.0.0.x, so the zero default of Refused turns none
      // of them down.
      if (std::memcmp(Options + 3 + 2, Self->Refused.data(), 4) == 0) {
        // For an offer this status makes the client go on collecting offers instead of selecting
        // one.
        return EFI_NOT_READY;
      }
    }
    return EFI_SUCCESS;
  }
};

class NetDhcp4Test : public NetStackTest {
 protected:
  void SetUp() override {
    NetStackTest::SetUp();
    LoadStack();
    NETWORK_INTERFACE_OPTIONS Options;
    Options.MacAddress = kNicMac;
    Options.Hub = "dhcp";
    Nic = Attach(Options);
    Connect(Nic);
    Dhcp = CreateChild<EFI_DHCP4_PROTOCOL>(Nic, gEfiDhcp4ServiceBindingProtocolGuid, gEfiDhcp4ProtocolGuid);
    ASSERT_NE(Dhcp, nullptr);
  }

  void Serve(std::vector<SERVER> Servers) {
    // Servers is captured by value because the responder runs long after Serve has returned.
    // Answers are injected in the vector's order, so the first server's offer is also the first on
    // the hub.
    NetworkHubSetResponder("dhcp", [Servers](const BYTES &Frame) {
      for (const SERVER &Server : Servers) {
        const BYTES Answer = Reply(Server, Frame);
        if (!Answer.empty()) {
          NetworkHubInject("dhcp", Answer);
        }
      }
    });
  }

  void Configure(UINT32 Tries = 0, UINT32 *Timeouts = nullptr) {
    // Option 55, the parameter request list, with length 3: subnet mask (1), router (3) and DNS
    // server (6).
    static UINT8 Request[] = {55, 3, 1, 3, 6};
    EFI_DHCP4_PACKET_OPTION *Options[] = {reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(Request)};
    EFI_DHCP4_CONFIG_DATA Config = {};
    Config.DiscoverTryCount = Tries;
    Config.DiscoverTimeout = Timeouts;
    Config.Dhcp4Callback = CALLBACKS::Callback;
    // The callbacks run during Start and later, so the context is the fixture's member and not a
    // local.
    Config.CallbackContext = &Callbacks;
    Config.OptionCount = 1;
    Config.OptionList = Options;
    ASSERT_EQ(Dhcp->Configure(Dhcp, &Config), EFI_SUCCESS);
  }

  std::vector<UINT64> DiscoverTimes() {
    std::vector<UINT64> Times;
    for (const NETWORK_RECORDED_FRAME &Frame : NetworkHubFrames("dhcp")) {
      // Takes every frame the adapter sent, whatever its kind, so these are DISCOVER times only in
      // a test without a server.
      if (Frame.From == Nic) {
        Times.push_back(Frame.Time);
      }
    }
    return Times;
  }

  EFI_HANDLE Nic = nullptr;
  EFI_DHCP4_PROTOCOL *Dhcp = nullptr;
  CALLBACKS Callbacks;
};

std::string Ip(const EFI_IPv4_ADDRESS &Address) {
  return std::to_string(Address.Addr[0]) + "." + std::to_string(Address.Addr[1]) + "." +
         std::to_string(Address.Addr[2]) + "." + std::to_string(Address.Addr[3]);
}

TEST_F(NetDhcp4Test, TheLeaseAndItsReplyPacket) {
  Serve({kFirst});
  Configure();
  // The null event makes Start block, so the lease can be read straight away without a Pass.
  ASSERT_EQ(Dhcp->Start(Dhcp, nullptr), EFI_SUCCESS);
  EFI_DHCP4_MODE_DATA Mode = {};
  ASSERT_EQ(Dhcp->GetModeData(Dhcp, &Mode), EFI_SUCCESS);
  EXPECT_EQ(Mode.State, Dhcp4Bound);
  EXPECT_EQ(Ip(Mode.ClientAddress), "10.0.0.100");
  EXPECT_EQ(Ip(Mode.SubnetMask), "255.255.255.0");
  EXPECT_EQ(Ip(Mode.RouterAddress), "10.0.0.1");
  EXPECT_EQ(Ip(Mode.ServerAddress), "10.0.0.1");
  EXPECT_EQ(Mode.LeaseTime, 3600u);
  EXPECT_EQ(std::memcmp(Mode.ClientMacAddress.Addr, kNicMac.data(), 6), 0);
  // One DISCOVER and one REQUEST, each answered once. The exact sequence is compared, so a resend
  // or a second offer would fail the test.
  EXPECT_EQ(Callbacks.Events, (std::vector<EFI_DHCP4_EVENT>{Dhcp4SendDiscover, Dhcp4RcvdOffer, Dhcp4SelectOffer,
                                                             Dhcp4SendRequest, Dhcp4RcvdAck, Dhcp4BoundCompleted}));

  ASSERT_NE(Mode.ReplyPacket, nullptr);
  UINT32 Count = 0;
  // Parse without a list only counts the options; the second call fills a list of that size. The
  // end marker is not counted.
  ASSERT_EQ(Dhcp->Parse(Dhcp, Mode.ReplyPacket, &Count, nullptr), EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(Count, 7u);
  std::vector<EFI_DHCP4_PACKET_OPTION *> Options(Count);
  ASSERT_EQ(Dhcp->Parse(Dhcp, Mode.ReplyPacket, &Count, Options.data()), EFI_SUCCESS);
  std::map<UINT8, BYTES> Found;
  for (EFI_DHCP4_PACKET_OPTION *Each : Options) {
    // The entries point at code, length and data, so the bytes are copied out by the option's own
    // length.
    Found[Each->OpCode] = BYTES(Each->Data, Each->Data + Each->Length);
  }
  EXPECT_EQ(Found[6], BYTES({10, 0, 0, 53}));
  EXPECT_EQ(Found[17], kRootPath) << "48 bytes, no NUL added";

  // The client sent what it was configured with: the parameter request list.
  const BYTES &Discover = NetworkHubFrames("dhcp")[0].Bytes;
  const BYTES RequestList = {55, 3, 1, 3, 6};
  // The search covers the whole frame because the place of the option within it is not fixed.
  EXPECT_NE(std::search(Discover.begin(), Discover.end(), RequestList.begin(), RequestList.end()), Discover.end());
}

TEST_F(NetDhcp4Test, ARefusedOfferLeavesTheClientWaitingForAnother) {
  Serve({kFirst, kSecond});
  // Set before Start, as the offers arrive while Start blocks. The first server's offer comes
  // first, so the lease below can only be the second's if the refusal worked.
  Callbacks.Refused = kFirst.ServerIp;
  Configure();
  ASSERT_EQ(Dhcp->Start(Dhcp, nullptr), EFI_SUCCESS);
  EFI_DHCP4_MODE_DATA Mode = {};
  ASSERT_EQ(Dhcp->GetModeData(Dhcp, &Mode), EFI_SUCCESS);
  EXPECT_EQ(Ip(Mode.ClientAddress), "10.0.0.200");
  EXPECT_EQ(Ip(Mode.ServerAddress), "10.0.0.2");
}

// No server: DISCOVER at 0, 1 and 3 s (the configured time-outs 1, 2 and 4 s), then EFI_TIMEOUT
// at 7 s, back in the initial state.
TEST_F(NetDhcp4Test, WithoutAServerStartTimesOut) {
  UINT32 Timeouts[] = {1, 2, 4};
  Configure(3, Timeouts);
  EFI_EVENT Done = NewEvent();
  const UINT64 Begin = PlatformNowIn100ns();
  // With an event Start returns at once and the test moves time itself.
  ASSERT_EQ(Dhcp->Start(Dhcp, Done), EFI_SUCCESS);
  EXPECT_EQ(Dhcp->Start(Dhcp, Done), EFI_ALREADY_STARTED);
  // 6.9 s is just short of the 1 + 2 + 4 = 7 s after which the client gives up; the next step
  // reaches 7.1 s.
  Pass(69000000);
  EXPECT_EQ(Bs->CheckEvent(Done), EFI_NOT_READY);
  Pass(2000000);
  EXPECT_EQ(Bs->CheckEvent(Done), EFI_SUCCESS);
  std::vector<UINT64> Times = DiscoverTimes();
  ASSERT_EQ(Times.size(), 3u);
  // The first DISCOVER leaves within Start, before any time has passed.
  EXPECT_EQ(Times[0] - Begin, 0u);
  EXPECT_EQ(Times[1] - Times[0], 10000000u);
  EXPECT_EQ(Times[2] - Times[1], 20000000u);
  EFI_DHCP4_MODE_DATA Mode = {};
  ASSERT_EQ(Dhcp->GetModeData(Dhcp, &Mode), EFI_SUCCESS);
  EXPECT_EQ(Mode.State, Dhcp4Init);
  EXPECT_EQ(Callbacks.Events.back(), Dhcp4Fail);
  // The configuration survives the time-out, so Start may be called again without a new Configure.
  EXPECT_EQ(Dhcp->Start(Dhcp, nullptr), EFI_TIMEOUT) << "blocking, the same";
}

TEST_F(NetDhcp4Test, StopThenASecondStart) {
  Serve({kFirst});
  EXPECT_EQ(Dhcp->Start(Dhcp, nullptr), EFI_NOT_STARTED) << "not configured";
  Configure();
  ASSERT_EQ(Dhcp->Start(Dhcp, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Dhcp->Start(Dhcp, nullptr), EFI_ALREADY_STARTED);
  ASSERT_EQ(Dhcp->Stop(Dhcp), EFI_SUCCESS);
  EFI_DHCP4_MODE_DATA Mode = {};
  ASSERT_EQ(Dhcp->GetModeData(Dhcp, &Mode), EFI_SUCCESS);
  EXPECT_EQ(Mode.State, Dhcp4Stopped);
  // Stop gives the lease up, and the reply packet goes with it.
  EXPECT_EQ(Mode.ReplyPacket, nullptr);
  // Stop also ends the configuration, so a new Configure has to come before the next Start.
  EXPECT_EQ(Dhcp->Start(Dhcp, nullptr), EFI_NOT_STARTED);
  Configure();
  ASSERT_EQ(Dhcp->Start(Dhcp, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Dhcp->GetModeData(Dhcp, &Mode), EFI_SUCCESS);
  EXPECT_EQ(Mode.State, Dhcp4Bound);
  // A null configuration resets even a bound client; the option count, 1 before, drops to 0.
  ASSERT_EQ(Dhcp->Configure(Dhcp, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Dhcp->GetModeData(Dhcp, &Mode), EFI_SUCCESS);
  EXPECT_EQ(Mode.State, Dhcp4Stopped);
  EXPECT_EQ(Mode.ConfigData.OptionCount, 0u);
}

// The image order: DHCP4 may come after the drivers that want it.  Its service binding then
// arrives on a link that is already running (a protocol notify sees it), and taking the link
// away while a client runs stops the client and frees everything.
class NetDhcp4LaterTest : public NetStackTest {};

TEST_F(NetDhcp4LaterTest, ArrivesOnARunningLinkAndGoesWithIt) {
  LoadStack({"NetDeferredCall", "NetLink", "NetArp"});
  NETWORK_INTERFACE_OPTIONS Options;
  Options.MacAddress = kNicMac;
  Options.Hub = "later";
  EFI_HANDLE Nic = Attach(Options);
  Connect(Nic);
  VOID *Interface = nullptr;
  // Checked before the image is loaded, so that the notify below can only come from its arrival.
  EXPECT_NE(Bs->HandleProtocol(Nic, const_cast<EFI_GUID *>(&gEfiDhcp4ServiceBindingProtocolGuid), &Interface),
            EFI_SUCCESS);
  EFI_EVENT Arrived = NewEvent();
  VOID *Registration = nullptr;
  ASSERT_EQ(Bs->RegisterProtocolNotify(const_cast<EFI_GUID *>(&gEfiDhcp4ServiceBindingProtocolGuid), Arrived,
                                       &Registration),
            EFI_SUCCESS);
  LoadStack({"NetDhcp4"});
  // Loading alone does not bind the driver to a controller that is already connected, so it is
  // connected a second time.
  Connect(Nic);
  EXPECT_EQ(Bs->CheckEvent(Arrived), EFI_SUCCESS);
  auto *Dhcp = CreateChild<EFI_DHCP4_PROTOCOL>(Nic, gEfiDhcp4ServiceBindingProtocolGuid, gEfiDhcp4ProtocolGuid);
  ASSERT_NE(Dhcp, nullptr);
  EFI_DHCP4_CONFIG_DATA Config = {};
  ASSERT_EQ(Dhcp->Configure(Dhcp, &Config), EFI_SUCCESS);
  // No responder is set on this hub, so the client is still looking for a server when the link
  // goes.
  ASSERT_EQ(Dhcp->Start(Dhcp, NewEvent()), EFI_SUCCESS);
  // Null driver and child handles disconnect all the drivers from the controller, so DHCP4 must
  // take down its child and its service binding while a Start is pending.
  ASSERT_EQ(Bs->DisconnectController(Nic, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_NE(Bs->HandleProtocol(Nic, const_cast<EFI_GUID *>(&gEfiDhcp4ServiceBindingProtocolGuid), &Interface),
            EFI_SUCCESS);
}

}  // namespace
