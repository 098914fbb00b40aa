// The ARP image on the in-process hub, with a peer that answers for 10.0.0.1.
#include "NetStackFixture.h"

#include <Protocol/Arp.h>

namespace {

// Drives the ARP protocol of one simulated adapter and checks both its results and the frames it
// puts on the hub. SetUp loads the images, attaches and connects the adapter, installs the peer's
// responder and creates the child; each test then configures that child before its first request
// for an address. Pass moves time on in 100 ns units, which lets replies arrive and retries fall
// due, and RequestTimes reads the hub's record to count and time the requests.
constexpr MAC kNicMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x21};
constexpr MAC kPeerMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr UINT8 kStation[4] = {10, 0, 0, 2};
constexpr UINT8 kPeerIp[4] = {10, 0, 0, 1};

// Builds the 28-byte body for Ethernet and IPv4: hardware type 1, protocol 0x0800, address lengths
// 6 and 4, then the operation, 1 for a request and 2 for a reply. Behind a 14-byte Ethernet header
// the operation is at offset 20, the sender's MAC at 22, its IP at 28 and the target IP at 38, the
// offsets used on whole frames below.
BYTES ArpPacket(UINT16 Operation, const MAC &SenderMac, const UINT8 *SenderIp, const MAC &TargetMac,
                const UINT8 *TargetIp) {
  UINT8 P[28] = {0x00, 0x01, 0x08, 0x00, 6, 4, static_cast<UINT8>(Operation >> 8), static_cast<UINT8>(Operation)};
  std::memcpy(P + 8, SenderMac.data(), 6);
  std::memcpy(P + 14, SenderIp, 4);
  std::memcpy(P + 18, TargetMac.data(), 6);
  std::memcpy(P + 24, TargetIp, 4);
  return BYTES(P, P + sizeof(P));
}

class NetArpTest : public NetStackTest {
 protected:
  void SetUp() override {
    NetStackTest::SetUp();
    LoadStack({"NetDeferredCall", "NetLink", "NetArp"});
    NETWORK_INTERFACE_OPTIONS Options;
    Options.MacAddress = kNicMac;
    Options.Hub = "arp";
    Nic = Attach(Options);
    Connect(Nic);
    // The peer answers requests for its address.
    NetworkHubSetResponder("arp", [](const BYTES &Frame) {
      // Requests for other addresses get no answer, which is what the absent-address and cancel
      // tests rely on.
      if (Get16(Frame, 12) == 0x0806 && Get16(Frame, 20) == 1 && std::memcmp(&Frame[38], kPeerIp, 4) == 0) {
        MAC Asker;
        std::copy(Frame.begin() + 22, Frame.begin() + 28, Asker.begin());
        // The reply swaps the roles: the asker's MAC and IP from the request become the target.
        NetworkHubInject("arp", EthernetFrame(Asker, kPeerMac, 0x0806,
                                              ArpPacket(2, kPeerMac, kPeerIp, Asker, &Frame[28])));
      }
    });
    Arp = CreateChild<EFI_ARP_PROTOCOL>(Nic, gEfiArpServiceBindingProtocolGuid, gEfiArpProtocolGuid);
    ASSERT_NE(Arp, nullptr);
  }

  void Configure(UINT32 RetryCount, UINT32 RetryTimeOut) {
    EFI_ARP_CONFIG_DATA Config = {0x0800, 4, const_cast<UINT8 *>(kStation), 0, RetryCount, RetryTimeOut};
    ASSERT_EQ(Arp->Configure(Arp, &Config), EFI_SUCCESS);
  }

  // The times of the requests for Ip seen on the hub.
  std::vector<UINT64> RequestTimes(const UINT8 *Ip) {
    std::vector<UINT64> Times;
    for (const NETWORK_RECORDED_FRAME &Frame : NetworkHubFrames("arp")) {
      // Frames injected by the test or the responder are on the same hub, so only those sent from
      // Nic count.
      if (Frame.From == Nic && Get16(Frame.Bytes, 20) == 1 && std::memcmp(&Frame.Bytes[38], Ip, 4) == 0) {
        Times.push_back(Frame.Time);
      }
    }
    return Times;
  }

  EFI_HANDLE Nic = nullptr;
  EFI_ARP_PROTOCOL *Arp = nullptr;
};

TEST_F(NetArpTest, ResolvesThroughThePeerThenFromTheCache) {
  Configure(2, 5000000);
  UINT8 Mac[6] = {};
  UINT8 Ip[4] = {10, 0, 0, 1};
  EFI_EVENT Resolved = NewEvent();
  // EFI_NOT_READY means the request is pending: Mac is filled in and Resolved signalled later, so
  // both must live until then.
  ASSERT_EQ(Arp->Request(Arp, Ip, Resolved, Mac), EFI_NOT_READY);
  Pass(200000);
  EXPECT_EQ(Bs->CheckEvent(Resolved), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Mac, kPeerMac.data(), 6), 0);
  UINT8 Again[6] = {};
  // A cached address is returned at once, so no event is needed, and the request count below stays
  // at 1.
  EXPECT_EQ(Arp->Request(Arp, Ip, nullptr, Again), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Again, kPeerMac.data(), 6), 0);
  EXPECT_EQ(RequestTimes(Ip).size(), 1u);

  UINT32 Length = 0, Count = 0;
  EFI_ARP_FIND_DATA *Entries = nullptr;
  ASSERT_EQ(Arp->Find(Arp, TRUE, Ip, &Length, &Count, &Entries, FALSE), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Entries);
  // The addresses lie behind the entry's header: 4 bytes of IP, then the MAC.
  EXPECT_EQ(std::memcmp(Bytes + sizeof(EFI_ARP_FIND_DATA) + 4, kPeerMac.data(), 6), 0);
  EXPECT_FALSE(Entries->StaticFlag);
  // Find allocates the entries from pool and the caller frees them.
  Bs->FreePool(Entries);
  EXPECT_EQ(Arp->Flush(Arp), EFI_SUCCESS);
  EXPECT_EQ(Arp->Find(Arp, TRUE, Ip, &Length, &Count, nullptr, FALSE), EFI_NOT_FOUND);
}

TEST_F(NetArpTest, AnswersRequestsForTheStationAddress) {
  Configure(0, 0);
  const UINT8 Elsewhere[4] = {10, 0, 0, 7};
  // The second target is not the station's address and must stay unanswered, hence one reply for
  // two requests.
  for (const UINT8 *Target : {kStation, Elsewhere}) {
    NetworkHubInject("arp", EthernetFrame(kBroadcastMac, kPeerMac, 0x0806,
                                          ArpPacket(1, kPeerMac, kPeerIp, {}, Target)));
    Pass(200000);
  }
  std::vector<BYTES> Replies;
  for (const NETWORK_RECORDED_FRAME &Frame : NetworkHubFrames("arp")) {
    if (Frame.From == Nic) {
      Replies.push_back(Frame.Bytes);
    }
  }
  ASSERT_EQ(Replies.size(), 1u) << "only its own address is answered";
  EXPECT_EQ(Replies[0], EthernetFrame(kPeerMac, kNicMac, 0x0806, ArpPacket(2, kNicMac, kStation, kPeerMac, kPeerIp)));
  UINT8 Mac[6] = {};
  UINT8 Ip[4] = {10, 0, 0, 1};
  // The peer's request alone filled the cache, so this succeeds without a pending state.
  EXPECT_EQ(Arp->Request(Arp, Ip, nullptr, Mac), EFI_SUCCESS) << "the asker was learnt";
}

// An absent address is asked for 1 + RetryCount times, RetryTimeOut apart, then the event is
// signalled with the address left zero; 0 configures the defaults (3 retries, 1 s).
TEST_F(NetArpTest, AnAbsentAddressFailsAfterTheRetries) {
  // In the first case requests go out at 0, 0.5 and 1 s and the failure comes at 1.5 s. The checks
  // fall half a spacing to each side of it: 3 * 0.5 - 0.25 = 1.25 s, then 1.75 s.
  struct {
    UINT32 RetryCount, RetryTimeOut;
    size_t Requests;
    UINT64 Spacing;
  } const Cases[] = {{2, 5000000, 3, 5000000}, {0, 0, 4, 10000000}};
  UINT8 Ip[4] = {10, 0, 0, 9};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.RetryCount);
    ASSERT_EQ(Arp->Configure(Arp, nullptr), EFI_SUCCESS);
    Configure(Case.RetryCount, Case.RetryTimeOut);
    // Both cases ask for the same address, so the first one's requests would be counted again in
    // the second.
    NetworkHubClearFrames("arp");
    UINT8 Mac[6] = {};
    EFI_EVENT Resolved = NewEvent();
    ASSERT_EQ(Arp->Request(Arp, Ip, Resolved, Mac), EFI_NOT_READY);
    Pass(Case.Spacing * Case.Requests - Case.Spacing / 2);
    EXPECT_EQ(Bs->CheckEvent(Resolved), EFI_NOT_READY) << "still trying";
    Pass(Case.Spacing);
    EXPECT_EQ(Bs->CheckEvent(Resolved), EFI_SUCCESS);
    EXPECT_EQ(std::vector<UINT8>(Mac, Mac + 6), std::vector<UINT8>(6, 0));
    const std::vector<UINT64> Times = RequestTimes(Ip);
    ASSERT_EQ(Times.size(), Case.Requests);
    for (size_t Index = 1; Index < Times.size(); Index++) {
      EXPECT_EQ(Times[Index] - Times[Index - 1], Case.Spacing);
    }
    Bs->CloseEvent(Resolved);
  }
}

TEST_F(NetArpTest, CancelSignalsBeforeItReturns) {
  Configure(3, 10000000);
  UINT8 Mac[6] = {};
  UINT8 Ip[4] = {10, 0, 0, 8};
  EFI_EVENT Resolved = NewEvent();
  EXPECT_EQ(Arp->Cancel(Arp, Ip, Resolved), EFI_NOT_FOUND);
  ASSERT_EQ(Arp->Request(Arp, Ip, Resolved, Mac), EFI_NOT_READY);
  ASSERT_EQ(Arp->Cancel(Arp, Ip, Resolved), EFI_SUCCESS);
  // No time passes between Cancel and this check, so the signal must come from Cancel itself.
  EXPECT_EQ(Bs->CheckEvent(Resolved), EFI_SUCCESS);
  EXPECT_EQ(Arp->Cancel(Arp, Ip, Resolved), EFI_NOT_FOUND);
  // 5 s is longer than the 4 s that one request and three retries at 1 s would take.
  Pass(50000000);
  EXPECT_EQ(RequestTimes(Ip).size(), 1u) << "nobody waits: no retries";

  ASSERT_EQ(Arp->Configure(Arp, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Arp->Request(Arp, Ip, Resolved, Mac), EFI_NOT_STARTED);
  // 0x86DD with 16-byte addresses is IPv6, which this ARP protocol refuses.
  EFI_ARP_CONFIG_DATA Wrong = {0x86DD, 16, const_cast<UINT8 *>(kStation), 0, 0, 0};
  EXPECT_EQ(Arp->Configure(Arp, &Wrong), EFI_INVALID_PARAMETER);
}

}  // namespace
