// The emulated network interface: the simple network state machine, what survives
// re-initialisation, parameter rules of UEFI 2.10 chapter 24.1, the adapter information
// protocol and the handle the interface lives on.
#include <gtest/gtest.h>

#include <Protocol/DevicePath.h>

#include <cstring>
#include <vector>

#include "NetworkInterface.h"
#include "Platform/Core/Handle.h"
#include "Platform/Core/SystemTable.h"

namespace {

// Value-initialisation zeroes the whole structure, so the bytes past the six given stay zero and
// SameMac can compare complete addresses. The list must not be longer than Addr, since the index
// is not checked.
constexpr EFI_MAC_ADDRESS Mac(std::initializer_list<UINT8> Bytes) {
  EFI_MAC_ADDRESS Address{};
  UINTN Index = 0;
  for (UINT8 Byte : Bytes) {
    Address.Addr[Index++] = Byte;
  }
  return Address;
}

// The comparison covers the full EFI_MAC_ADDRESS, not just the six Ethernet bytes. An address
// handed back with stray bytes in its tail counts as different.
bool SameMac(const EFI_MAC_ADDRESS &A, const EFI_MAC_ADDRESS &B) {
  return std::memcmp(&A, &B, sizeof(A)) == 0;
}

// Each test gets a freshly initialised platform with one attached interface that is still stopped.
// No hub is named in the options, so a valid frame has nowhere to go.
class NetworkTest : public testing::Test {
 protected:
  void SetUp() override {
    PlatformInit();
    Bs = PlatformBootServices();
    Nic = NetworkAttachInterface({.MacAddress = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}});
    ASSERT_NE(Nic, nullptr);
    ASSERT_EQ(Bs->HandleProtocol(Nic, &gEfiSimpleNetworkProtocolGuid, reinterpret_cast<VOID **>(&Snp)), EFI_SUCCESS);
  }
  // The interface is taken down while the platform it was attached to is still up, in the reverse
  // order of SetUp.
  void TearDown() override {
    NetworkShutdown();
    PlatformShutdown();
  }

  // Climbs from Stopped to the wanted state and checks that the mode agrees. It must start from
  // Stopped, because Start answers EFI_ALREADY_STARTED in the other states. A failed ASSERT here
  // leaves this helper, not the test that called it.
  void BringTo(UINT32 State) {
    // The states are ordered numbers, so asking for Initialized passes both conditions and runs
    // Start before Initialize.
    if (State >= EfiSimpleNetworkStarted) {
      ASSERT_EQ(Snp->Start(Snp), EFI_SUCCESS);
    }
    if (State >= EfiSimpleNetworkInitialized) {
      ASSERT_EQ(Snp->Initialize(Snp, 0, 0), EFI_SUCCESS);
    }
    ASSERT_EQ(Snp->Mode->State, State);
  }

  EFI_BOOT_SERVICES *Bs = nullptr;
  EFI_HANDLE Nic = nullptr;
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
};

// One call of every member with arguments that are valid in the initialized state: S is the
// protocol whose member is called, T the This it is given.
using SNP_CALL = EFI_STATUS (*)(EFI_SIMPLE_NETWORK_PROTOCOL *S, EFI_SIMPLE_NETWORK_PROTOCOL *T);
// A lambda without captures converts to the plain function pointer SNP_CALL, which is why the
// buffers used by the bodies are globals. Commas in Body must sit inside parentheses, as those of
// a call do, or the preprocessor splits the argument.
#define SNP_CALL_OF(Body) [](EFI_SIMPLE_NETWORK_PROTOCOL *S, EFI_SIMPLE_NETWORK_PROTOCOL *T) -> EFI_STATUS Body

// One row of the state table: the answer expected in each of the three states, and the state that
// a successful call leads to.
struct StateCase {
  const char *Name;
  SNP_CALL Call;
  EFI_STATUS InStopped, InStarted, InInitialized;
  UINT32 StateAfterSuccess;  // kSame: unchanged
};
// The enumerator past the last real state, so it cannot be confused with a state a call may move
// to.
constexpr UINT32 kSame = EfiSimpleNetworkMaxState;

// A broadcast frame of 64 bytes: destination in bytes 0 to 5, the fixture adapter's own address as
// source in 6 to 11, then type 0x0806. The remaining bytes are zero.
UINT8 gFrame[64] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x08, 0x06};
// The first member of the union is a 32-bit word. On a little-endian machine 0x010000E0 lies in
// memory as E0 00 00 01, which is network order.
EFI_IP_ADDRESS gGroupIp = {{0x010000E0}};  // 224.0.0.1
EFI_MAC_ADDRESS gMacOut;
// Room for the largest frame: 14 bytes of header and 1500 of payload.
UINT8 gBuffer[1514];
UINTN gBufferSize;

// The order of the answers matters to callers: Stop is refused while initialized, so Shutdown has
// to come first. In the initialized column, Transmit gets EFI_NOT_READY because there is no wire
// and Receive because the queue is empty.
const StateCase kStateCases[] = {
  {"Start", SNP_CALL_OF({ return S->Start(T); }),
   EFI_SUCCESS, EFI_ALREADY_STARTED, EFI_ALREADY_STARTED, EfiSimpleNetworkStarted},
  {"Stop", SNP_CALL_OF({ return S->Stop(T); }),
   EFI_NOT_STARTED, EFI_SUCCESS, EFI_DEVICE_ERROR, EfiSimpleNetworkStopped},
  {"Initialize", SNP_CALL_OF({ return S->Initialize(T, 0, 0); }),
   EFI_NOT_STARTED, EFI_SUCCESS, EFI_DEVICE_ERROR, EfiSimpleNetworkInitialized},
  {"Reset", SNP_CALL_OF({ return S->Reset(T, FALSE); }),
   EFI_NOT_STARTED, EFI_DEVICE_ERROR, EFI_SUCCESS, kSame},
  {"Shutdown", SNP_CALL_OF({ return S->Shutdown(T); }),
   EFI_NOT_STARTED, EFI_DEVICE_ERROR, EFI_SUCCESS, EfiSimpleNetworkStarted},
  {"ReceiveFilters", SNP_CALL_OF({ return S->ReceiveFilters(T, 0, 0, FALSE, 0, nullptr); }),
   EFI_NOT_STARTED, EFI_DEVICE_ERROR, EFI_SUCCESS, kSame},
  {"StationAddress", SNP_CALL_OF({ return S->StationAddress(T, TRUE, nullptr); }),
   EFI_NOT_STARTED, EFI_DEVICE_ERROR, EFI_SUCCESS, kSame},
  {"Statistics", SNP_CALL_OF({ return S->Statistics(T, TRUE, nullptr, nullptr); }),
   EFI_NOT_STARTED, EFI_DEVICE_ERROR, EFI_SUCCESS, kSame},
  {"MCastIpToMac", SNP_CALL_OF({ return S->MCastIpToMac(T, FALSE, &gGroupIp, &gMacOut); }),
   EFI_NOT_STARTED, EFI_DEVICE_ERROR, EFI_SUCCESS, kSame},
  {"NvData", SNP_CALL_OF({ return S->NvData(T, TRUE, 0, 1, gBuffer); }),
   EFI_NOT_STARTED, EFI_DEVICE_ERROR, EFI_UNSUPPORTED, kSame},
  {"GetStatus", SNP_CALL_OF({ return S->GetStatus(T, nullptr, nullptr); }),
   EFI_NOT_STARTED, EFI_DEVICE_ERROR, EFI_SUCCESS, kSame},
  {"Transmit", SNP_CALL_OF({ return S->Transmit(T, 0, sizeof(gFrame), gFrame, nullptr, nullptr, nullptr); }),
   EFI_NOT_STARTED, EFI_DEVICE_ERROR, EFI_NOT_READY, kSame},
  {"Receive", SNP_CALL_OF({
     gBufferSize = sizeof(gBuffer);
     return S->Receive(T, nullptr, &gBufferSize, gBuffer, nullptr, nullptr, nullptr);
   }),
   EFI_NOT_STARTED, EFI_DEVICE_ERROR, EFI_NOT_READY, kSame},
};

TEST_F(NetworkTest, EveryCallAnswersForTheStateItFinds) {
  for (const StateCase &Case : kStateCases) {
    // Indexed by State below, which works because Stopped, Started and Initialized are 0, 1 and 2.
    const EFI_STATUS Expected[] = {Case.InStopped, Case.InStarted, Case.InInitialized};
    for (UINT32 State = EfiSimpleNetworkStopped; State <= EfiSimpleNetworkInitialized; State++) {
      // A successful call may move the adapter, so each combination starts on a rebuilt fixture.
      // The first round discards what the framework set up, and the framework's own TearDown takes
      // away the last one.
      TearDown();
      SetUp();
      BringTo(State);
      SCOPED_TRACE(testing::Message() << Case.Name << " in state " << State);
      EXPECT_EQ(Case.Call(Snp, Snp), Expected[State]);
      // Error answers must leave the state alone. Start in Stopped succeeds and gives Started,
      // while Start in Started answers EFI_ALREADY_STARTED, an error code, so After stays Started.
      const bool Moves = !EFI_ERROR(Expected[State]) && Case.StateAfterSuccess != kSame;
      const UINT32 After = Moves ? Case.StateAfterSuccess : State;
      EXPECT_EQ(Snp->Mode->State, After);
    }
    // S still supplies the member to call; just the This argument is null. The adapter is in
    // whatever state the last round left it.
    EXPECT_EQ(Case.Call(Snp, nullptr), EFI_INVALID_PARAMETER) << Case.Name;
  }
}

TEST_F(NetworkTest, ModeDescribesAnEthernetAdapter) {
  const EFI_SIMPLE_NETWORK_MODE &Mode = *Snp->Mode;
  EXPECT_EQ(Mode.State, EfiSimpleNetworkStopped);
  EXPECT_EQ(Mode.HwAddressSize, 6u);
  // The media header is not part of MaxPacketSize: 14 + 1500 gives the 1514 bytes that Transmit
  // accepts at most.
  EXPECT_EQ(Mode.MediaHeaderSize, 14u);
  EXPECT_EQ(Mode.MaxPacketSize, 1500u);
  EXPECT_EQ(Mode.IfType, 1);
  // The five low bits are the five receive filters UEFI defines: unicast, multicast, broadcast,
  // promiscuous and promiscuous multicast.
  EXPECT_EQ(Mode.ReceiveFilterMask, 0x1Fu);
  EXPECT_EQ(Mode.ReceiveFilterSetting, 0u);
  EXPECT_EQ(Mode.MaxMCastFilterCount, 16u);
  EXPECT_TRUE(SameMac(Mode.PermanentAddress, Mac({0x02, 0x11, 0x22, 0x33, 0x44, 0x55})));
  // Until StationAddress sets another one, the adapter answers to its permanent address.
  EXPECT_TRUE(SameMac(Mode.CurrentAddress, Mode.PermanentAddress));
  EXPECT_TRUE(SameMac(Mode.BroadcastAddress, Mac({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})));
  EXPECT_TRUE(Mode.MediaPresentSupported);
  EXPECT_TRUE(Mode.MediaPresent);
  EXPECT_NE(Snp->WaitForPacket, nullptr);
}

// The mode is a snapshot that only a running adapter refreshes; adapter information reads
// the cable itself.
TEST_F(NetworkTest, MediaPresentFollowsTheCableOnlyWhenRefreshed) {
  EFI_ADAPTER_INFORMATION_PROTOCOL *Aip;
  ASSERT_EQ(Bs->HandleProtocol(Nic, &gEfiAdapterInformationProtocolGuid, reinterpret_cast<VOID **>(&Aip)),
            EFI_SUCCESS);
  // Asks the adapter information protocol for the media state. The block comes from pool and
  // belongs to the caller, so the state is copied out before the block is freed. The checks are
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  auto AipState = [&] {
    VOID *Block = nullptr;
    UINTN Size = 0;
    EXPECT_EQ(Aip->GetInformation(Aip, &gEfiAdapterInfoMediaStateGuid, &Block, &Size), EFI_SUCCESS);
    EXPECT_EQ(Size, sizeof(EFI_ADAPTER_INFO_MEDIA_STATE));
    EFI_STATUS State = static_cast<EFI_ADAPTER_INFO_MEDIA_STATE *>(Block)->MediaState;
    EXPECT_EQ(Bs->FreePool(Block), EFI_SUCCESS);
    return State;
  };

  // The adapter is still stopped here, so the two views of the cable can differ.
  ASSERT_EQ(NetworkSetMediaPresent(Nic, false), EFI_SUCCESS);
  EXPECT_EQ(AipState(), EFI_NO_MEDIA);
  EXPECT_TRUE(Snp->Mode->MediaPresent) << "a stopped adapter does not look";
  BringTo(EfiSimpleNetworkInitialized);
  EXPECT_FALSE(Snp->Mode->MediaPresent) << "Initialize looks";

  ASSERT_EQ(NetworkSetMediaPresent(Nic, true), EFI_SUCCESS);
  EXPECT_EQ(AipState(), EFI_SUCCESS);
  // The adapter information call just made saw the cable, yet it did not refresh the mode.
  EXPECT_FALSE(Snp->Mode->MediaPresent);
  // Both outputs start out non-zero, which proves that GetStatus writes them even when there is no
  // interrupt and no sent buffer to report.
  UINT32 Interrupts = 0xFFFFFFFF;
  VOID *TxBuf = &Interrupts;
  EXPECT_EQ(Snp->GetStatus(Snp, &Interrupts, &TxBuf), EFI_SUCCESS);
  EXPECT_TRUE(Snp->Mode->MediaPresent) << "GetStatus looks";
  EXPECT_EQ(Interrupts, 0u);
  EXPECT_EQ(TxBuf, nullptr);

  // The mode said present after GetStatus, so the cable is pulled again to give Reset a change to
  // notice.
  ASSERT_EQ(NetworkSetMediaPresent(Nic, false), EFI_SUCCESS);
  EXPECT_EQ(Snp->Reset(Snp, TRUE), EFI_SUCCESS);
  EXPECT_FALSE(Snp->Mode->MediaPresent) << "Reset looks";
  EXPECT_EQ(NetworkSetMediaPresent(nullptr, true), EFI_INVALID_PARAMETER);
}

TEST_F(NetworkTest, FiltersAddressAndMulticastListSurviveReinitialisation) {
  BringTo(EfiSimpleNetworkInitialized);
  // One IPv4 and one IPv6 group address, kept in this order so that the list can be compared entry
  // by entry later.
  EFI_MAC_ADDRESS Groups[] = {Mac({0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}), Mac({0x33, 0x33, 0x00, 0x00, 0x00, 0x01})};
  const UINT32 Wanted = EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST |
                        EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST;
  ASSERT_EQ(Snp->ReceiveFilters(Snp, Wanted, 0, FALSE, 2, Groups), EFI_SUCCESS);
  EFI_MAC_ADDRESS Station = Mac({0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE});
  ASSERT_EQ(Snp->StationAddress(Snp, FALSE, &Station), EFI_SUCCESS);

  // Goes all the way down and up again. Shutdown must precede Stop, and Stop must precede BringTo,
  // which calls Start.
  ASSERT_EQ(Snp->Reset(Snp, FALSE), EFI_SUCCESS);
  ASSERT_EQ(Snp->Shutdown(Snp), EFI_SUCCESS);
  ASSERT_EQ(Snp->Stop(Snp), EFI_SUCCESS);
  BringTo(EfiSimpleNetworkInitialized);

  const EFI_SIMPLE_NETWORK_MODE &Mode = *Snp->Mode;
  EXPECT_EQ(Mode.ReceiveFilterSetting, Wanted);
  ASSERT_EQ(Mode.MCastFilterCount, 2u);
  EXPECT_TRUE(SameMac(Mode.MCastFilter[0], Groups[0]));
  EXPECT_TRUE(SameMac(Mode.MCastFilter[1], Groups[1]));
  EXPECT_TRUE(SameMac(Mode.CurrentAddress, Station));

  // With Reset TRUE no new address is needed and the permanent one returns. With Reset FALSE the
  // address is required, so null is refused.
  ASSERT_EQ(Snp->StationAddress(Snp, TRUE, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(SameMac(Mode.CurrentAddress, Mode.PermanentAddress));
  EXPECT_EQ(Snp->StationAddress(Snp, FALSE, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(NetworkTest, ReceiveFiltersFollowTheUefiRules) {
  BringTo(EfiSimpleNetworkInitialized);
  const EFI_SIMPLE_NETWORK_MODE &Mode = *Snp->Mode;
  EFI_MAC_ADDRESS Group = Mac({0x01, 0x00, 0x5E, 0x01, 0x02, 0x03});
  EFI_MAC_ADDRESS Unicast = Mac({0x02, 0x00, 0x00, 0x00, 0x00, 0x09});
  // One more than the 16 entries the mode allows. The entries are all valid group addresses, so
  // the count alone is the reason for the refusal.
  EFI_MAC_ADDRESS TooMany[17];
  for (EFI_MAC_ADDRESS &Address : TooMany) {
    Address = Group;
  }
  const UINT32 Multicast = EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST;

  // Argument sets that must be refused as a whole. The bits 0x20 and 0x40 lie just above the mask
  // 0x1F, and an unsupported bit is refused in Disable as well as in Enable.
  struct {
    UINT32 Enable, Disable;
    BOOLEAN Reset;
    UINTN Count;
    EFI_MAC_ADDRESS *List;
  } const kRefused[] = {
    {0x20, 0, FALSE, 0, nullptr},             // not in the mask
    {0, 0x40, FALSE, 0, nullptr},             // not in the mask
    {Multicast, 0, FALSE, 0, nullptr},        // multicast without a list
    {Multicast, 0, FALSE, 1, nullptr},
    {Multicast, 0, FALSE, 17, TooMany},       // above MaxMCastFilterCount
    {Multicast, 0, FALSE, 1, &Unicast},       // not a group address
    {0, 0, FALSE, 1, &Unicast},               // a new list must hold group addresses too
  };
  // These run before any successful call, so zero in both mode fields shows that nothing was
  // applied halfway.
  for (const auto &Case : kRefused) {
    EXPECT_EQ(Snp->ReceiveFilters(Snp, Case.Enable, Case.Disable, Case.Reset, Case.Count, Case.List),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(Mode.ReceiveFilterSetting, 0u) << "a refused call changes nothing";
    EXPECT_EQ(Mode.MCastFilterCount, 0u);
  }

  ASSERT_EQ(Snp->ReceiveFilters(Snp, Multicast | EFI_SIMPLE_NETWORK_RECEIVE_UNICAST, 0, FALSE, 1, &Group), EFI_SUCCESS);
  EXPECT_EQ(Mode.MCastFilterCount, 1u);
  // The same bit in both: Disable wins.
  ASSERT_EQ(Snp->ReceiveFilters(Snp, EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST, EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST,
                                FALSE, 0, nullptr),
            EFI_SUCCESS);
  // Enable adds to the current setting and Disable is taken off afterwards. Multicast and unicast
  // from the previous call therefore remain, and broadcast is set and cleared within one call.
  EXPECT_EQ(Mode.ReceiveFilterSetting, Multicast | EFI_SIMPLE_NETWORK_RECEIVE_UNICAST);
  // Resetting the list turns multicast off, whatever Enable says.
  ASSERT_EQ(Snp->ReceiveFilters(Snp, Multicast, 0, TRUE, 0, nullptr), EFI_SUCCESS);
  // Unicast was not named in the call and stays on, so a list reset affects multicast alone.
  EXPECT_EQ(Mode.ReceiveFilterSetting, EFI_SIMPLE_NETWORK_RECEIVE_UNICAST);
  EXPECT_EQ(Mode.MCastFilterCount, 0u);
}

TEST_F(NetworkTest, StatisticsHandOutWhatFitsThenReset) {
  BringTo(EfiSimpleNetworkInitialized);
  // Placed straight into the queue, past the receive filters, which are all off at this point.
  // Receive is what counts the frame.
  NetworkInterfaceOf(Nic)->ReceiveQueue.emplace_back(gFrame, gFrame + sizeof(gFrame));
  UINT8 Buffer[1514];
  UINTN Size = sizeof(Buffer);
  ASSERT_EQ(Snp->Receive(Snp, nullptr, &Size, Buffer, nullptr, nullptr, nullptr), EFI_SUCCESS);

  EFI_NETWORK_STATISTICS Table;
  // The pattern makes it visible which counters the call wrote and which it left alone.
  std::memset(&Table, 0xAB, sizeof(Table));
  // Enough for two 64-bit counters, RxTotalFrames and RxGoodFrames. The third, RxUndersizeFrames,
  // must keep its pattern.
  UINTN TableSize = 16;
  EXPECT_EQ(Snp->Statistics(Snp, FALSE, &TableSize, &Table), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(TableSize, sizeof(EFI_NETWORK_STATISTICS));
  EXPECT_EQ(Table.RxTotalFrames, 1u);
  EXPECT_EQ(Table.RxGoodFrames, 1u);
  EXPECT_EQ(Table.RxUndersizeFrames, 0xABABABABABABABABu) << "beyond the size given";

  // TableSize now holds the full size, set by the call that was too small, so the whole table
  // fits.
  EXPECT_EQ(Snp->Statistics(Snp, TRUE, &TableSize, &Table), EFI_SUCCESS);
  EXPECT_EQ(Table.RxTotalBytes, sizeof(gFrame)) << "read before the reset";
  EXPECT_EQ(Snp->Statistics(Snp, FALSE, &TableSize, &Table), EFI_SUCCESS);
  EXPECT_EQ(Table.RxTotalFrames, 0u);

  // A size and a table go together: either one without the other is refused, though leaving out
  // both is accepted, as the state table shows.
  EXPECT_EQ(Snp->Statistics(Snp, FALSE, &TableSize, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Snp->Statistics(Snp, FALSE, nullptr, &Table), EFI_INVALID_PARAMETER);
}

TEST_F(NetworkTest, TransmitChecksTheFrameAndFindsNoWire) {
  BringTo(EfiSimpleNetworkInitialized);
  EFI_MAC_ADDRESS Dest = Mac({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  UINT16 Type = 0x0806;
  // One byte more than header plus payload allow. The cases use it at 1514 and at 1515 bytes to
  // test both sides of the limit.
  UINT8 Big[1515] = {};
  // EFI_NOT_READY means that the frame passed the checks and then found no wire. With HeaderSize 0
  // the buffer already carries its header; with 14 the call builds it and so needs both
  // destination and type. A length of 13 cannot hold a header.
  struct {
    UINTN HeaderSize, BufferSize;
    VOID *Buffer;
    EFI_MAC_ADDRESS *Dest;
    UINT16 *Protocol;
    EFI_STATUS Expected;
  } const kCases[] = {
    {0, sizeof(gFrame), gFrame, nullptr, nullptr, EFI_NOT_READY},
    {14, sizeof(gFrame), gFrame, &Dest, &Type, EFI_NOT_READY},
    {0, 1514, Big, nullptr, nullptr, EFI_NOT_READY},
    {0, sizeof(gFrame), nullptr, nullptr, nullptr, EFI_INVALID_PARAMETER},
    {6, sizeof(gFrame), gFrame, &Dest, &Type, EFI_INVALID_PARAMETER},   // not the media header size
    {14, sizeof(gFrame), gFrame, nullptr, &Type, EFI_INVALID_PARAMETER},
    {14, sizeof(gFrame), gFrame, &Dest, nullptr, EFI_INVALID_PARAMETER},
    {0, 13, gFrame, nullptr, nullptr, EFI_BUFFER_TOO_SMALL},
    {0, 1515, Big, nullptr, nullptr, EFI_INVALID_PARAMETER},            // above the MTU
  };
  for (const auto &Case : kCases) {
    EXPECT_EQ(Snp->Transmit(Snp, Case.HeaderSize, Case.BufferSize, Case.Buffer, nullptr, Case.Dest, Case.Protocol),
              Case.Expected)
      << Case.HeaderSize << "/" << Case.BufferSize;
  }
}

// The receive queue is where a link layer will put frames; Receive takes them in order.
TEST_F(NetworkTest, ReceiveTakesQueuedFramesInOrder) {
  BringTo(EfiSimpleNetworkInitialized);
  // A reference to the live queue, so the check after Shutdown sees the adapter's own state and
  // not a copy.
  std::deque<std::vector<UINT8>> &Queue = NetworkInterfaceOf(Nic)->ReceiveQueue;
  // The lengths 64 and 20 tell the two frames apart when they come out.
  Queue.emplace_back(gFrame, gFrame + sizeof(gFrame));
  Queue.emplace_back(gFrame, gFrame + 20);

  UINT8 Buffer[64];
  UINTN Size = 10;
  // A buffer that is too small does not cost the frame: the size needed is reported and the same
  // 64 bytes are delivered by the later call.
  EXPECT_EQ(Snp->Receive(Snp, nullptr, &Size, Buffer, nullptr, nullptr, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof(gFrame));
  EXPECT_EQ(Snp->Receive(Snp, nullptr, nullptr, Buffer, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);

  UINTN Header = 0;
  EFI_MAC_ADDRESS Src, Dest;
  UINT16 Type = 0;
  // Size is both input and output, so it has to be set to the buffer's capacity again before each
  // attempt.
  Size = sizeof(Buffer);
  ASSERT_EQ(Snp->Receive(Snp, &Header, &Size, Buffer, &Src, &Dest, &Type), EFI_SUCCESS);
  EXPECT_EQ(Size, sizeof(gFrame));
  EXPECT_EQ(Header, 14u);
  EXPECT_TRUE(SameMac(Dest, Mac({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})));
  EXPECT_TRUE(SameMac(Src, Mac({0x02, 0x11, 0x22, 0x33, 0x44, 0x55})));
  EXPECT_EQ(Type, 0x0806);
  Size = sizeof(Buffer);
  ASSERT_EQ(Snp->Receive(Snp, nullptr, &Size, Buffer, nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Size, 20u);
  EXPECT_EQ(Snp->Receive(Snp, nullptr, &Size, Buffer, nullptr, nullptr, nullptr), EFI_NOT_READY);

  Queue.emplace_back(gFrame, gFrame + 20);
  // The frame queued just before was never received, so there is something for Shutdown to
  // discard.
  ASSERT_EQ(Snp->Shutdown(Snp), EFI_SUCCESS);
  EXPECT_TRUE(Queue.empty()) << "Shutdown empties the receive queue";
}

TEST_F(NetworkTest, MulticastIpMapsToGroupMac) {
  BringTo(EfiSimpleNetworkInitialized);
  struct {
    BOOLEAN IPv6;
    std::vector<UINT8> Ip;
    EFI_STATUS Expected;
    EFI_MAC_ADDRESS Mac;
  } const kCases[] = {
    {FALSE, {224, 0, 0, 251}, EFI_SUCCESS, Mac({0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB})},
    {FALSE, {239, 255, 1, 2}, EFI_SUCCESS, Mac({0x01, 0x00, 0x5E, 0x7F, 0x01, 0x02})},  // 23 bits only
    {FALSE, {10, 0, 0, 1}, EFI_INVALID_PARAMETER, {}},
    {TRUE, {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xFF, 0x00, 0x00, 0x05}, EFI_SUCCESS,
     Mac({0x33, 0x33, 0xFF, 0x00, 0x00, 0x05})},
    {TRUE, {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}, EFI_INVALID_PARAMETER, {}},
  };
  for (const auto &Case : kCases) {
    // Zeroed first, because an IPv4 case fills only 4 of the 16 bytes.
    EFI_IP_ADDRESS Ip{};
    std::memcpy(&Ip, Case.Ip.data(), Case.Ip.size());
    EFI_MAC_ADDRESS Out;
    EXPECT_EQ(Snp->MCastIpToMac(Snp, Case.IPv6, &Ip, &Out), Case.Expected);
    // The output means nothing after a refusal. After success the whole structure is compared, so
    // the call must also clear the bytes past the sixth.
    if (Case.Expected == EFI_SUCCESS) {
      EXPECT_TRUE(SameMac(Out, Case.Mac));
    }
  }
  EFI_MAC_ADDRESS Out;
  EXPECT_EQ(Snp->MCastIpToMac(Snp, FALSE, nullptr, &Out), EFI_INVALID_PARAMETER);
}

TEST_F(NetworkTest, InterfacesLiveOnHandlesWithAPciMacPath) {
  EFI_DEVICE_PATH_PROTOCOL *Path;
  ASSERT_EQ(Bs->HandleProtocol(Nic, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path)), EFI_SUCCESS);
  const std::vector<UINT8> Expected = {
    0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,  // PciRoot(0x0)
    0x01, 0x01, 0x06, 0x00, 0x00, 0x02,                                      // Pci(0x2,0x0)
    0x03, 0x0B, 0x25, 0x00, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55};             // MAC(021122334455,
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
  // Compares the first 28 bytes: 12 for the root, 6 for the PCI node and 10 of the MAC node, up to
  // the end of the six address bytes.
  EXPECT_EQ(std::vector<UINT8>(Bytes, Bytes + Expected.size()), Expected);
  // The MAC node starts at 12 + 6 = 18. Its interface type follows 4 bytes of node header and the
  // 32-byte address field, hence offset 36 within the node.
  EXPECT_EQ(Bytes[18 + 36], 0x01) << "IfType Ethernet";
  // The last 4 bytes are the end node, which makes 59 in total.
  EXPECT_EQ(PlatformDevicePathSize(Path), 12u + 6u + 37u + 4u);

  EFI_HANDLE Second = NetworkAttachInterface({.AdapterInformation = false});
  ASSERT_NE(Second, nullptr);
  EFI_DEVICE_PATH_PROTOCOL *SecondPath;
  ASSERT_EQ(Bs->HandleProtocol(Second, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&SecondPath)),
            EFI_SUCCESS);
  // Byte 17 is the last of the PCI node, its device number. The first interface has 2 there.
  EXPECT_EQ(reinterpret_cast<const UINT8 *>(SecondPath)[17], 0x03) << "its own PCI device";
  EXPECT_FALSE(PlatformHandleHasProtocol(Second, &gEfiAdapterInformationProtocolGuid));
  EXPECT_TRUE(PlatformHandleHasProtocol(Nic, &gEfiAdapterInformationProtocolGuid));

  ASSERT_EQ(NetworkDetachInterface(Second), EFI_SUCCESS);
  EXPECT_FALSE(PlatformIsValidHandle(Second));
  // Detaching removed the handle, so a second attempt is refused.
  EXPECT_EQ(NetworkDetachInterface(Second), EFI_INVALID_PARAMETER);
}

TEST_F(NetworkTest, AdapterInformationKnowsOnlyTheMediaState) {
  EFI_ADAPTER_INFORMATION_PROTOCOL *Aip;
  ASSERT_EQ(Bs->HandleProtocol(Nic, &gEfiAdapterInformationProtocolGuid, reinterpret_cast<VOID **>(&Aip)),
            EFI_SUCCESS);
  // Block and Size start with leftover values, so the null afterwards shows that a refused request
  // clears the pointer.
  VOID *Block = &Aip;
  UINTN Size = 99;
  EXPECT_EQ(Aip->GetInformation(Aip, &gEfiSimpleNetworkProtocolGuid, &Block, &Size), EFI_UNSUPPORTED);
  EXPECT_EQ(Block, nullptr);
  EXPECT_EQ(Aip->GetInformation(Aip, &gEfiAdapterInfoMediaStateGuid, nullptr, &Size), EFI_INVALID_PARAMETER);

  EFI_ADAPTER_INFO_MEDIA_STATE State = {EFI_NO_MEDIA};
  // The media state can be read but not set, which is a different answer from the one for a type
  // the adapter does not know.
  EXPECT_EQ(Aip->SetInformation(Aip, &gEfiAdapterInfoMediaStateGuid, &State, sizeof(State)), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Aip->SetInformation(Aip, &gEfiSimpleNetworkProtocolGuid, &State, sizeof(State)), EFI_UNSUPPORTED);

  // The list of types is a pool allocation that the caller has to free, like the information
  // block.
  EFI_GUID *Types = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(Aip->GetSupportedTypes(Aip, &Types, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  EXPECT_EQ(std::memcmp(Types, &gEfiAdapterInfoMediaStateGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(Bs->FreePool(Types), EFI_SUCCESS);
}

}  // namespace

// ---- The hub ---------------------------------------------------------------------------------

class HubTest : public NetworkTest {
 protected:
  // A second adapter on hub "h" beside the fixture's (moved to the hub too), both up.
  void SetUp() override {
    NetworkTest::SetUp();
    // Removes the interface the base fixture attached but keeps the platform. Nic and Snp are
    // stale from here until they are assigned again below.
    NetworkShutdown();
    Nic = NetworkAttachInterface({.MacAddress = {0x02, 0, 0, 0, 0, 0x01}, .Hub = "h"});
    Peer = NetworkAttachInterface({.MacAddress = {0x02, 0, 0, 0, 0, 0x02}, .Hub = "h", .Pad = false});
    ASSERT_EQ(Bs->HandleProtocol(Nic, &gEfiSimpleNetworkProtocolGuid, reinterpret_cast<VOID **>(&Snp)), EFI_SUCCESS);
    ASSERT_EQ(Bs->HandleProtocol(Peer, &gEfiSimpleNetworkProtocolGuid, reinterpret_cast<VOID **>(&PeerSnp)),
              EFI_SUCCESS);
    // Both adapters accept unicast and broadcast but no multicast, which
    // ReceiveFiltersDecideWhatArrives relies on.
    for (EFI_SIMPLE_NETWORK_PROTOCOL *Each : {Snp, PeerSnp}) {
      ASSERT_EQ(Each->Start(Each), EFI_SUCCESS);
      ASSERT_EQ(Each->Initialize(Each, 0, 0), EFI_SUCCESS);
      ASSERT_EQ(Each->ReceiveFilters(Each, EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST,
                                     0, FALSE, 0, nullptr),
                EFI_SUCCESS);
    }
  }

  // Receives until a call does not succeed and returns copies in order of arrival. Any status but
  // success ends the loop, so an error looks the same as an empty queue.
  std::vector<std::vector<UINT8>> Drain(EFI_SIMPLE_NETWORK_PROTOCOL *Which) {
    std::vector<std::vector<UINT8>> Frames;
    for (;;) {
      UINT8 Buffer[1600];
      UINTN Size = sizeof(Buffer);
      if (Which->Receive(Which, nullptr, &Size, Buffer, nullptr, nullptr, nullptr) != EFI_SUCCESS) {
        return Frames;
      }
      Frames.emplace_back(Buffer, Buffer + Size);
    }
  }

  // Builds a frame for station 02:00:00:00:00:Last from a sender ending in 0x99, which is none of
  // the adapters. Fill covers everything after the header. Size must be at least 14; the default
  // of 42 is short enough to be padded.
  std::vector<UINT8> Frame(UINT8 Last, UINT8 Fill, size_t Size = 42) {
    std::vector<UINT8> Bytes(Size, Fill);
    const UINT8 Header[14] = {0x02, 0, 0, 0, 0, Last, 0x02, 0, 0, 0, 0, 0x99, 0x08, 0x06};
    std::memcpy(Bytes.data(), Header, sizeof(Header));
    return Bytes;
  }

  EFI_HANDLE Peer = nullptr;
  EFI_SIMPLE_NETWORK_PROTOCOL *PeerSnp = nullptr;
};

TEST_F(HubTest, FramesCrossTheHubAreRecordedAndSentBuffersComeBack) {
  UINT8 Out[42] = {};
  EFI_MAC_ADDRESS To = Mac({0x02, 0, 0, 0, 0, 0x02});
  UINT16 Type = 0x0806;
  // The first 14 bytes of Out are room for the header, which Transmit writes there. The source
  // address is null, so the adapter's own is used.
  ASSERT_EQ(Snp->Transmit(Snp, 14, sizeof(Out), Out, nullptr, &To, &Type), EFI_SUCCESS);
  UINT32 Interrupts = 0;
  VOID *Sent = nullptr;
  ASSERT_EQ(Snp->GetStatus(Snp, &Interrupts, &Sent), EFI_SUCCESS);
  EXPECT_EQ(Sent, Out);
  EXPECT_EQ(Interrupts, static_cast<UINT32>(EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT));
  // Asking again shows that GetStatus hands a sent buffer back once and that reading the
  // interrupts clears them.
  ASSERT_EQ(Snp->GetStatus(Snp, &Interrupts, &Sent), EFI_SUCCESS);
  EXPECT_EQ(Sent, nullptr);
  EXPECT_EQ(Interrupts, 0u);

  ASSERT_EQ(PeerSnp->GetStatus(PeerSnp, &Interrupts, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Interrupts, static_cast<UINT32>(EFI_SIMPLE_NETWORK_RECEIVE_INTERRUPT));
  EXPECT_EQ(Bs->CheckEvent(PeerSnp->WaitForPacket), EFI_SUCCESS);
  const auto Got = Drain(PeerSnp);
  ASSERT_EQ(Got.size(), 1u);
  EXPECT_EQ(Got[0].size(), 42u) << "this adapter keeps short frames as they are";
  // Byte 11 is the last byte of the source address, and the sender's address ends in 0x01.
  EXPECT_EQ(Got[0][11], 0x01) << "the sender's address went into the header";
  EXPECT_TRUE(Drain(Snp).empty()) << "the sender does not hear itself";
  ASSERT_EQ(NetworkHubFrames("h").size(), 1u);
  EXPECT_EQ(NetworkHubFrames("h")[0].From, Nic);

  NetworkHubInject("h", Frame(0x01, 0x33));
  const auto Padded = Drain(Snp);
  ASSERT_EQ(Padded.size(), 1u);
  // The 42 bytes grow to 60, the smallest Ethernet frame without its checksum. Byte 41 is the last
  // of the original and 59 the last of the padding.
  EXPECT_EQ(Padded[0].size(), 60u);
  EXPECT_EQ(Padded[0][59], 0) << "padded with zeros";
  EXPECT_EQ(Padded[0][41], 0x33);
}

TEST_F(HubTest, ReceiveFiltersDecideWhatArrives) {
  NetworkHubInject("h", Frame(0x05, 1));  // another station's
  EXPECT_TRUE(Drain(Snp).empty());
  std::vector<UINT8> Group = Frame(0x01, 2);
  // Turns 02:00:00:00:00:01 into 01:00:00:00:00:01, whose lowest bit in the first byte marks a
  // group address.
  Group[0] = 0x01;
  NetworkHubInject("h", Group);
  EXPECT_TRUE(Drain(Snp).empty());
  EFI_MAC_ADDRESS List = Mac({0x01, 0, 0, 0, 0, 0x01});
  ASSERT_EQ(Snp->ReceiveFilters(Snp, EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, 0, FALSE, 1, &List), EFI_SUCCESS);
  NetworkHubInject("h", Group);
  EXPECT_EQ(Drain(Snp).size(), 1u);
  // Promiscuous mode lets in the frame for station 5 that was turned away at the start of the
  // test.
  ASSERT_EQ(Snp->ReceiveFilters(Snp, EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS, 0, FALSE, 0, nullptr), EFI_SUCCESS);
  NetworkHubInject("h", Frame(0x05, 1));
  EXPECT_EQ(Drain(Snp).size(), 1u);
  // The filters outlast Shutdown and the frame is addressed to this adapter, so being down is the
  // sole reason for its loss. Shutdown leaves the adapter started, which is why Initialize needs
  // no Start before it.
  ASSERT_EQ(Snp->Shutdown(Snp), EFI_SUCCESS);
  NetworkHubInject("h", Frame(0x01, 1));
  ASSERT_EQ(Snp->Initialize(Snp, 0, 0), EFI_SUCCESS);
  EXPECT_TRUE(Drain(Snp).empty()) << "nothing arrives while the adapter is down";
}

TEST_F(HubTest, AdapterWithoutFiltersTakesEverything) {
  // A third station on the same hub. It gets no filter call before the frame is sent, unlike the
  // two from SetUp.
  EFI_HANDLE Bare = NetworkAttachInterface({.MacAddress = {0x02, 0, 0, 0, 0, 0x03}, .Hub = "h", .BareAdapter = true});
  EFI_SIMPLE_NETWORK_PROTOCOL *BareSnp = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Bare, &gEfiSimpleNetworkProtocolGuid, reinterpret_cast<VOID **>(&BareSnp)), EFI_SUCCESS);
  ASSERT_EQ(BareSnp->Start(BareSnp), EFI_SUCCESS);
  ASSERT_EQ(BareSnp->Initialize(BareSnp, 0, 0), EFI_SUCCESS);
  EXPECT_EQ(BareSnp->Mode->ReceiveFilterMask, 0u);
  EXPECT_EQ(BareSnp->Mode->MaxPacketSize, 1522u);
  EXPECT_FALSE(BareSnp->Mode->MediaPresentSupported);
  // Refused even though the call asks for no filter bits, because the mask offers none.
  EXPECT_EQ(BareSnp->ReceiveFilters(BareSnp, 0, 0, TRUE, 0, nullptr), EFI_UNSUPPORTED);
  NetworkHubInject("h", Frame(0x05, 1));
  EXPECT_EQ(Drain(BareSnp).size(), 1u);
}

// Each knob acts on every Nth frame that arrives at the adapter.
TEST_F(HubTest, FaultKnobsDropDuplicateReorderAndCorrupt) {
  // With three frames numbered 1 to 3, dropping each second one leaves 1 and 3, duplicating each
  // third repeats 3, and reordering each second holds back 2 until 3 has passed.
  struct {
    const char *Name;
    NETWORK_FAULTS Faults;
    std::vector<UINT8> Arrived;  // the fill byte of each frame that arrives, in order
  } const Cases[] = {
    {"drop", {.DropEvery = 2}, {1, 3}},
    {"duplicate", {.DuplicateEvery = 3}, {1, 2, 3, 3}},
    {"reorder", {.ReorderEvery = 2}, {1, 3, 2}},
    {"corrupt", {.CorruptEvery = 1, .CorruptOffset = 20}, {1, 2, 3}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ASSERT_EQ(NetworkSetFaults(Nic, Case.Faults), EFI_SUCCESS);
    for (UINT8 Fill : {1, 2, 3}) {
      NetworkHubInject("h", Frame(0x01, Fill));
    }
    std::vector<UINT8> Fills;
    for (const auto &Got : Drain(Snp)) {
      // Byte 30 lies in the payload away from the corrupted offset 20, so it still identifies the
      // frame when byte 20 is damaged.
      Fills.push_back(Got[30]);
      // Corruption inverts the byte: fill 1 becomes 0xFE. The cast is needed because ~ works on an
      // int and would give a negative number.
      EXPECT_EQ(Got[20], Case.Faults.CorruptEvery != 0 ? static_cast<UINT8>(~Got[30]) : Got[30]);
    }
    EXPECT_EQ(Fills, Case.Arrived);
  }
  EXPECT_EQ(NetworkSetFaults(nullptr, {}), EFI_INVALID_PARAMETER);
}
