// Media detection over the emulated network interface: finding the simple network protocol
// behind a handle, probing the medium in every interface state, and the adapter information
// shortcut.  A recorder wrapped around the interface's members shows what the probe did to it.
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/AdapterInformation.h>
#include <Protocol/DevicePath.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Platform/Core/Handle.h"
#include "Platform/Core/Memory.h"
#include "Platform/Core/SystemTable.h"
#include "Platform/Host/HostAssert.h"
#include "Platform/Network/Network.h"

// Each test gets an adapter from Interface, which brings it to the wanted state, sets the cable
// and only then swaps in the Rec functions. These log to gCalls, return a status injected through
// gFailures, or else forward to the members saved in gOriginal. The tests compare the returned
// status, the log and the state in the adapter's mode with what a row expects. gOriginal has room
// for one adapter's members, so the loops detach an interface before attaching the next. SetUp
// resets the log, the failures and the filter flag that the tests share.
extern "C" const CHAR8 gEfiCallerBaseName[] = "DxeNetLibTest";

namespace {

using Calls = std::vector<std::string>;

// ---- Recorder: logs the state-changing calls and can make one fail ---------------------------

EFI_SIMPLE_NETWORK_PROTOCOL gOriginal;
// Grows until cleared, so a test that loops empties it right before the call it measures.
Calls gCalls;
// Keyed by the full logged name, arguments included: an entry for "ReceiveFilters(0,31,reset,0)"
// fails that combination and lets other filter calls through.
std::map<std::string, EFI_STATUS> gFailures;
bool gForgetFiltersOnInitialize = false;  // an adapter that comes up with its filters cleared

// The name is logged before the lookup, so a call that is made to fail still shows up in the
// expected sequence.
EFI_STATUS Answer(const std::string &Name) {
  gCalls.push_back(Name);
  auto Failure = gFailures.find(Name);
  return Failure == gFailures.end() ? EFI_SUCCESS : Failure->second;
}

// An injected error returns before the saved member runs, so the adapter keeps its state; the
// other Rec functions do the same. The StateAfter values in the failure table rest on this.
EFI_STATUS EFIAPI RecStart(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  EFI_STATUS Status = Answer("Start");
  return EFI_ERROR(Status) ? Status : gOriginal.Start(This);
}
EFI_STATUS EFIAPI RecStop(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  EFI_STATUS Status = Answer("Stop");
  return EFI_ERROR(Status) ? Status : gOriginal.Stop(This);
}
EFI_STATUS EFIAPI RecInitialize(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN ExtraRx, UINTN ExtraTx) {
  EFI_STATUS Status = Answer("Initialize");
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gOriginal.Initialize(This, ExtraRx, ExtraTx);
  if (!EFI_ERROR(Status) && gForgetFiltersOnInitialize) {
    // Goes through gOriginal so the clearing stays out of the log. It enables nothing, disables
    // each filter in the mask and resets the multicast list.
    gOriginal.ReceiveFilters(This, 0, This->Mode->ReceiveFilterMask, TRUE, 0, nullptr);
  }
  return Status;
}
EFI_STATUS EFIAPI RecShutdown(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  EFI_STATUS Status = Answer("Shutdown");
  return EFI_ERROR(Status) ? Status : gOriginal.Shutdown(This);
}
EFI_STATUS EFIAPI RecGetStatus(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 *InterruptStatus, VOID **TxBuf) {
  EFI_STATUS Status = Answer("GetStatus");
  return EFI_ERROR(Status) ? Status : gOriginal.GetStatus(This, InterruptStatus, TxBuf);
}
EFI_STATUS EFIAPI RecReceiveFilters(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Enable, UINT32 Disable,
                                    BOOLEAN ResetMCastFilter, UINTN MCastFilterCnt, EFI_MAC_ADDRESS *MCastFilter) {
  // The arguments become part of the name: enabling 5 and disabling 26 with a reset and no list
  // gives "ReceiveFilters(5,26,reset,0)".
  EFI_STATUS Status = Answer("ReceiveFilters(" + std::to_string(Enable) + "," + std::to_string(Disable) + "," +
                             (ResetMCastFilter ? "reset" : "keep") + "," + std::to_string(MCastFilterCnt) + ")");
  return EFI_ERROR(Status) ? Status
                           : gOriginal.ReceiveFilters(This, Enable, Disable, ResetMCastFilter, MCastFilterCnt,
                                                      MCastFilter);
}

// The copy has to come before the assignments, or the recorders would forward to themselves. For
// the same reason an interface must not be recorded twice. Members that are not replaced here go
// straight to the adapter.
void Record(EFI_SIMPLE_NETWORK_PROTOCOL *Snp) {
  gOriginal = *Snp;
  Snp->Start = RecStart;
  Snp->Stop = RecStop;
  Snp->Initialize = RecInitialize;
  Snp->Shutdown = RecShutdown;
  Snp->GetStatus = RecGetStatus;
  Snp->ReceiveFilters = RecReceiveFilters;
}

// ---- Fixture ------------------------------------------------------------------------------------

EFI_MAC_ADDRESS GroupMac(UINT8 Last) {
  // Zeroed as a whole because the address type is longer than the six bytes set here, and a later
  // test compares complete entries with memcmp.
  EFI_MAC_ADDRESS Mac{};
  const UINT8 Bytes[] = {0x01, 0x00, 0x5E, 0x00, 0x00, Last};
  std::memcpy(Mac.Addr, Bytes, sizeof(Bytes));
  return Mac;
}

// Starts the emulated platform for each test and offers two helpers: Interface for a recorded
// adapter, and Child for a handle further down the adapter's device path.
class NetMediaTest : public testing::Test {
 protected:
  void SetUp() override {
    PlatformInit();
    // Called by hand to set gBS, which the helpers and tests use; it takes the system table, so
    // PlatformInit has to run first.
    UefiBootServicesTableLibConstructor(reinterpret_cast<EFI_HANDLE>(0x1), PlatformSystemTable());
    gCalls.clear();
    gFailures.clear();
    gForgetFiltersOnInitialize = false;
  }
  void TearDown() override {
    // The network goes down before the platform it was attached to.
    NetworkShutdown();
    PlatformShutdown();
  }

  // An interface in State with the cable as given, its members recorded from here on.
  EFI_SIMPLE_NETWORK_PROTOCOL *Interface(EFI_HANDLE *Handle, UINT32 State, bool Cable, bool Aip = false) {
    *Handle = NetworkAttachInterface({.MediaPresent = true, .AdapterInformation = Aip});
    EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
    EXPECT_EQ(gBS->HandleProtocol(*Handle, &gEfiSimpleNetworkProtocolGuid, reinterpret_cast<VOID **>(&Snp)),
              EFI_SUCCESS);
    // Relies on the states being ordered stopped, started, initialized: a request for the
    // initialized state passes through both steps, one for the stopped state through neither.
    if (State >= EfiSimpleNetworkStarted) {
      EXPECT_EQ(Snp->Start(Snp), EFI_SUCCESS);
    }
    if (State >= EfiSimpleNetworkInitialized) {
      EXPECT_EQ(Snp->Initialize(Snp, 0, 0), EFI_SUCCESS);
    }
    // Pulled after the adapter last looked: its mode still says present.
    NetworkSetMediaPresent(*Handle, Cable);
    // Last, so that the Start and Initialize calls made above neither reach the log nor meet an
    // injected failure.
    Record(Snp);
    return Snp;
  }

  // A new handle whose device path is Parent's with one more node (Type/SubType) behind it.
  EFI_HANDLE Child(EFI_HANDLE Parent, std::vector<UINT8> &Storage) {
    // Storage receives the bytes of the new path and stays with the caller.
    EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
    EXPECT_EQ(gBS->HandleProtocol(Parent, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path)),
              EFI_SUCCESS);
    const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
    // Leaves out the parent's end node; with it in place the path would stop before the added
    // node.
    Storage.assign(Bytes, Bytes + PlatformDevicePathSize(Path) - END_DEVICE_PATH_LENGTH);
    // Type, subtype and a 16-bit little-endian length of 27; the remaining 23 bytes are zero.
    const UINT8 Ipv4Node[27] = {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, 27, 0};
    Storage.insert(Storage.end(), Ipv4Node, Ipv4Node + sizeof(Ipv4Node));
    const UINT8 End[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0};
    Storage.insert(Storage.end(), End, End + sizeof(End));
    EFI_HANDLE Handle = nullptr;
    // The protocol interface is the vector's own buffer, not a copy, so Storage must not be
    // resized or destroyed while the handle's path is in use.
    EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                            Storage.data()),
              EFI_SUCCESS);
    return Handle;
  }
};

// ---- NetFindSnpHandle -----------------------------------------------------------------------

TEST_F(NetMediaTest, FindsTheAdapterItselfOrAlongTheDevicePath) {
  EFI_HANDLE Nic;
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = Interface(&Nic, EfiSimpleNetworkStopped, true);
  EFI_SIMPLE_NETWORK_PROTOCOL *Found = nullptr;
  EXPECT_EQ(NetFindSnpHandle(Nic, &Found), Nic);
  EXPECT_EQ(Found, Snp);

  std::vector<UINT8> ChildPath;
  EFI_HANDLE Service = Child(Nic, ChildPath);
  // Cleared so that the next check proves the lookup through the child wrote the pointer itself.
  Found = nullptr;
  EXPECT_EQ(NetFindSnpHandle(Service, &Found), Nic);
  EXPECT_EQ(Found, Snp);
  // The protocol output is optional; the handle is found without it.
  EXPECT_EQ(NetFindSnpHandle(Service, nullptr), Nic);

  // A path elsewhere in the tree, a handle without a path, no handle at all.
  const UINT8 Elsewhere[] = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,
                             0x01, 0x01, 0x06, 0x00, 0x02, 0x1F, 0x7F, 0xFF, 0x04, 0x00};
  EFI_HANDLE Disk = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Disk, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                          const_cast<UINT8 *>(Elsewhere)),
            EFI_SUCCESS);
  EFI_HANDLE Bare = nullptr;
  // A handle comes into being with its first protocol, so one is installed that offers neither a
  // device path nor a network interface.
  ASSERT_EQ(gBS->InstallProtocolInterface(&Bare, &gEfiAdapterInfoMediaStateGuid, EFI_NATIVE_INTERFACE, nullptr),
            EFI_SUCCESS);
  for (EFI_HANDLE Handle : {Disk, Bare, static_cast<EFI_HANDLE>(nullptr)}) {
    // Starts from a valid pointer, so the check below shows that a failed lookup clears it.
    Found = Snp;
    EXPECT_EQ(NetFindSnpHandle(Handle, &Found), nullptr);
    EXPECT_EQ(Found, nullptr);
  }
}

// ---- NetProbeMediaPresence ------------------------------------------------------------------

// Every state with the cable in and out.  The mode still says "present" before the probe, so
// only an adapter that looks again gets the right answer; afterwards the interface is back in
// the state it was found in.
TEST_F(NetMediaTest, ProbeReadsTheMediumAndRestoresTheState) {
  // Unicast 1 and broadcast 4 make 5. The expected restore enables these and disables the rest of
  // the mask: 31 - 5 = 26.
  const UINT32 Filters = EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST;
  struct {
    UINT32 State;
    bool Cable;
    Calls Expected;
  } const kCases[] = {
    {EfiSimpleNetworkStopped, true, {"Start", "Initialize", "Shutdown", "Stop"}},
    {EfiSimpleNetworkStopped, false, {"Start", "Initialize", "Shutdown", "Stop"}},
    {EfiSimpleNetworkStarted, true, {"Initialize", "Shutdown"}},
    {EfiSimpleNetworkStarted, false, {"Initialize", "Shutdown"}},
    // Present: answered from the refreshed mode, nothing else touched.
    {EfiSimpleNetworkInitialized, true, {"GetStatus"}},
    // Absent: the adapter is restarted to make sure, then its filters go back (no multicast
    // list: the list is reset).
    {EfiSimpleNetworkInitialized, false,
     {"GetStatus", "Shutdown", "Stop", "Start", "Initialize", "ReceiveFilters(5,26,reset,0)"}},
  };
  for (const auto &Case : kCases) {
    SCOPED_TRACE(testing::Message() << "state " << Case.State << " cable " << Case.Cable);
    EFI_HANDLE Nic;
    EFI_SIMPLE_NETWORK_PROTOCOL *Snp = Interface(&Nic, Case.State, Case.Cable);
    if (Case.State == EfiSimpleNetworkInitialized) {
      // Filters can be set only on an initialized interface, so the other rows skip this.
      ASSERT_EQ(gOriginal.ReceiveFilters(Snp, Filters, 0, FALSE, 0, nullptr), EFI_SUCCESS);
    }
    gCalls.clear();
    // Begins as the opposite of the right answer, so a probe that never writes it fails the row.
    BOOLEAN MediaPresent = !Case.Cable;
    EXPECT_EQ(NetProbeMediaPresence(Nic, &MediaPresent), EFI_SUCCESS);
    EXPECT_EQ(MediaPresent, Case.Cable);
    EXPECT_EQ(gCalls, Case.Expected);
    // The log alone would not prove that the state was restored, so the mode is checked as well.
    EXPECT_EQ(Snp->Mode->State, Case.State);
    NetworkDetachInterface(Nic);
  }
}

// An adapter that forgets its filters when it comes up gets them back, multicast list too,
// and the probe's copy of the list goes back to the pool.
TEST_F(NetMediaTest, ProbeRestoresFiltersAndMulticastList) {
  EFI_HANDLE Nic;
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = Interface(&Nic, EfiSimpleNetworkInitialized, false);
  EFI_MAC_ADDRESS Groups[] = {GroupMac(1), GroupMac(2), GroupMac(3)};
  // Unicast 1 and multicast 2 make 3, which leaves 31 - 3 = 28 to be disabled when the filters are
  // restored.
  const UINT32 Filters = EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST;
  ASSERT_EQ(gOriginal.ReceiveFilters(Snp, Filters, 0, FALSE, 3, Groups), EFI_SUCCESS);
  // Set after Interface has done its own Initialize, so it takes effect when the probe restarts
  // the adapter.
  gForgetFiltersOnInitialize = true;
  // Taken after the setup, so that what the fixture allocated does not count against the probe.
  const UINTN PoolBefore = PlatformOutstandingAllocations(nullptr).Bytes;

  BOOLEAN MediaPresent = TRUE;
  EXPECT_EQ(NetProbeMediaPresence(Nic, &MediaPresent), EFI_SUCCESS);
  EXPECT_FALSE(MediaPresent);
  // "keep" and a count of 3 because there is a list to put back; with an empty list the probe asks
  // for a reset instead.
  EXPECT_EQ(gCalls.back(), "ReceiveFilters(3,28,keep,3)");
  const EFI_SIMPLE_NETWORK_MODE &Mode = *Snp->Mode;
  EXPECT_EQ(Mode.ReceiveFilterSetting, Filters);
  ASSERT_EQ(Mode.MCastFilterCount, 3u);
  // Compares three full address entries, including the zero bytes behind each six-byte address.
  EXPECT_EQ(std::memcmp(Mode.MCastFilter, Groups, sizeof(Groups)), 0);
  EXPECT_EQ(PlatformOutstandingAllocations(nullptr).Bytes, PoolBefore);
}

// A failing step ends the probe with its status; a failed bring-up is EFI_DEVICE_ERROR and
// still puts a stopped interface back.
TEST_F(NetMediaTest, ProbeFailuresReachTheCaller) {
  // In the "Stop" row the Shutdown before it has gone through, which is why the interface ends up
  // started and not initialized. In the last row no filter was ever set, so the restore enables 0
  // and disables all of 31.
  struct {
    UINT32 State;
    bool Cable;
    const char *Failing;
    EFI_STATUS Injected, Expected;
    UINT32 StateAfter;
    // The expected call log; Expected without the underscore is the status.
    Calls Expected_;
  } const kCases[] = {
    {EfiSimpleNetworkStopped, true, "Start", EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, EfiSimpleNetworkStopped,
     {"Start", "Stop"}},
    {EfiSimpleNetworkStopped, true, "Initialize", EFI_OUT_OF_RESOURCES, EFI_DEVICE_ERROR, EfiSimpleNetworkStopped,
     {"Start", "Initialize", "Stop"}},
    {EfiSimpleNetworkStarted, true, "Initialize", EFI_OUT_OF_RESOURCES, EFI_DEVICE_ERROR, EfiSimpleNetworkStarted,
     {"Initialize"}},
    {EfiSimpleNetworkInitialized, true, "GetStatus", EFI_DEVICE_ERROR, EFI_DEVICE_ERROR,
     EfiSimpleNetworkInitialized, {"GetStatus"}},
    {EfiSimpleNetworkInitialized, false, "Stop", EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, EfiSimpleNetworkStarted,
     {"GetStatus", "Shutdown", "Stop"}},
    {EfiSimpleNetworkInitialized, false, "ReceiveFilters(0,31,reset,0)", EFI_INVALID_PARAMETER,
     EFI_INVALID_PARAMETER, EfiSimpleNetworkInitialized,
     {"GetStatus", "Shutdown", "Stop", "Start", "Initialize", "ReceiveFilters(0,31,reset,0)"}},
  };
  for (const auto &Case : kCases) {
    SCOPED_TRACE(testing::Message() << "state " << Case.State << ", " << Case.Failing << " fails");
    EFI_HANDLE Nic;
    EFI_SIMPLE_NETWORK_PROTOCOL *Snp = Interface(&Nic, Case.State, Case.Cable);
    gCalls.clear();
    // Replaces the whole map, so one failure is active per row. The previous row's entry cannot
    // disturb Interface, which makes its calls before the recorders are in place.
    gFailures = {{Case.Failing, Case.Injected}};
    BOOLEAN MediaPresent;
    EXPECT_EQ(NetProbeMediaPresence(Nic, &MediaPresent), Case.Expected);
    EXPECT_EQ(gCalls, Case.Expected_);
    EXPECT_EQ(Snp->Mode->State, Case.StateAfter);
    NetworkDetachInterface(Nic);
  }
}

TEST_F(NetMediaTest, ProbeRefusesWhatCannotTell) {
  EFI_HANDLE Nic;
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = Interface(&Nic, EfiSimpleNetworkStopped, true);
  BOOLEAN MediaPresent;

  // The mode is edited directly to produce answers the emulated adapter would not give by itself;
  // each value is put back before the next check.
  Snp->Mode->MediaPresentSupported = FALSE;
  EXPECT_EQ(NetProbeMediaPresence(Nic, &MediaPresent), EFI_UNSUPPORTED);
  Snp->Mode->MediaPresentSupported = TRUE;

  // One past the last real state, so it matches none that the probe can handle.
  Snp->Mode->State = EfiSimpleNetworkMaxState;
  EXPECT_EQ(NetProbeMediaPresence(Nic, &MediaPresent), EFI_DEVICE_ERROR);
  Snp->Mode->State = EfiSimpleNetworkStopped;
  // Both refusals come before the probe has made a single recorded call.
  EXPECT_TRUE(gCalls.empty());

  EFI_HANDLE Bare = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Bare, &gEfiAdapterInfoMediaStateGuid, EFI_NATIVE_INTERFACE, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(NetProbeMediaPresence(Bare, &MediaPresent), EFI_INVALID_PARAMETER);

  // Opened only for the null output, so the list below holds that one report.
  ScopedAssertCapture Capture;
  EXPECT_EQ(NetProbeMediaPresence(Nic, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Capture.Expressions(), std::vector<std::string>{"MediaPresent != ((void *) 0)"});
}

// ---- NetQueryMediaState ---------------------------------------------------------------------

// With adapter information the answer comes without touching the interface; without it, from
// the probe; through a child handle as well as on the adapter's own.
TEST_F(NetMediaTest, MediaStateFromAdapterInformationOrTheProbe) {
  // An empty Expected means the adapter information answered without any recorded call. The second
  // row has the cable pulled on an initialized interface and still needs no GetStatus.
  struct {
    bool Aip;
    UINT32 State;
    bool Cable;
    EFI_STATUS MediaState;
    Calls Expected;
  } const kCases[] = {
    {true, EfiSimpleNetworkStopped, true, EFI_SUCCESS, {}},
    {true, EfiSimpleNetworkInitialized, false, EFI_NO_MEDIA, {}},
    {false, EfiSimpleNetworkStopped, true, EFI_SUCCESS, {"Start", "Initialize", "Shutdown", "Stop"}},
    {false, EfiSimpleNetworkStopped, false, EFI_NO_MEDIA, {"Start", "Initialize", "Shutdown", "Stop"}},
    {false, EfiSimpleNetworkInitialized, true, EFI_SUCCESS, {"GetStatus"}},
  };
  for (const auto &Case : kCases) {
    SCOPED_TRACE(testing::Message() << "adapter information " << Case.Aip << ", state " << Case.State << ", cable "
                                    << Case.Cable);
    EFI_HANDLE Nic;
    EFI_SIMPLE_NETWORK_PROTOCOL *Snp = Interface(&Nic, Case.State, Case.Cable, Case.Aip);
    std::vector<UINT8> ChildPath;
    EFI_HANDLE Service = Child(Nic, ChildPath);
    // The child handle must lead to the same adapter, so both handles have to produce the same
    // answer and the same calls.
    for (EFI_HANDLE Handle : {Nic, Service}) {
      gCalls.clear();
      // A value no row expects, so an answer that was never written is noticed.
      EFI_STATUS MediaState = EFI_ABORTED;
      EXPECT_EQ(NetQueryMediaState(Handle, &MediaState), EFI_SUCCESS);
      EXPECT_EQ(MediaState, Case.MediaState);
      EXPECT_EQ(gCalls, Case.Expected);
      EXPECT_EQ(Snp->Mode->State, Case.State);
    }
    // Has to come before the end of the iteration, when ChildPath is destroyed while the installed
    // interface still points into it.
    gBS->UninstallProtocolInterface(Service, &gEfiDevicePathProtocolGuid, ChildPath.data());
    NetworkDetachInterface(Nic);
  }
}

// Adapter information that does not know the media state hands the question to the probe
// (its block freed); any other failure is the answer.
EFI_STATUS gAipAnswer;
// Lets an error come with an allocated block, to show that the caller frees the block on its
// failure paths too.
bool gAipHandsBackABlock;
EFI_STATUS EFIAPI FailingGetInformation(EFI_ADAPTER_INFORMATION_PROTOCOL *This, const EFI_GUID *Type, VOID **Block,
                                        UINTN *Size) {
  *Block = nullptr;
  *Size = 0;
  // Success implies a block whatever the flag says; an error brings one only on request.
  if (gAipAnswer == EFI_SUCCESS || gAipHandsBackABlock) {
    // Taken from the pool so that a block the caller kept would show up in the outstanding bytes
    // the test compares.
    gBS->AllocatePool(EfiBootServicesData, sizeof(EFI_ADAPTER_INFO_MEDIA_STATE), Block);
    // Neither EFI_SUCCESS nor EFI_NO_MEDIA, so a result with this value can only have come from
    // the block and not from the probe.
    static_cast<EFI_ADAPTER_INFO_MEDIA_STATE *>(*Block)->MediaState = EFI_NOT_READY;
    *Size = sizeof(EFI_ADAPTER_INFO_MEDIA_STATE);
  }
  return gAipAnswer;
}

TEST_F(NetMediaTest, AdapterInformationFailures) {
  // The cable is out in each row, so a probe answers EFI_NO_MEDIA. Only EFI_UNSUPPORTED leads
  // there; the other two errors are returned and leave MediaState at EFI_SUCCESS.
  struct {
    EFI_STATUS Answer;
    bool Block;
    EFI_STATUS Expected, MediaState;
    bool Probed;
  } const kCases[] = {
    {EFI_SUCCESS, true, EFI_SUCCESS, EFI_NOT_READY, false},  // the adapter's word is taken as it is
    {EFI_UNSUPPORTED, false, EFI_SUCCESS, EFI_NO_MEDIA, true},
    {EFI_UNSUPPORTED, true, EFI_SUCCESS, EFI_NO_MEDIA, true},
    {EFI_DEVICE_ERROR, false, EFI_DEVICE_ERROR, EFI_SUCCESS, false},
    {EFI_OUT_OF_RESOURCES, true, EFI_OUT_OF_RESOURCES, EFI_SUCCESS, false},
  };
  for (const auto &Case : kCases) {
    SCOPED_TRACE(testing::Message() << "GetInformation answers " << std::hex << Case.Answer);
    EFI_HANDLE Nic;
    Interface(&Nic, EfiSimpleNetworkStopped, false, true);
    EFI_ADAPTER_INFORMATION_PROTOCOL *Aip;
    ASSERT_EQ(gBS->HandleProtocol(Nic, &gEfiAdapterInformationProtocolGuid, reinterpret_cast<VOID **>(&Aip)),
              EFI_SUCCESS);
    // Replaces the member after Interface has attached the adapter, so only the query below meets
    // the failing function.
    Aip->GetInformation = FailingGetInformation;
    gAipAnswer = Case.Answer;
    gAipHandsBackABlock = Case.Block;
    gCalls.clear();
    // Measured once the setup is complete; any growth after this belongs to the query.
    const UINTN PoolBefore = PlatformOutstandingAllocations(nullptr).Bytes;

    EFI_STATUS MediaState = EFI_ABORTED;
    EXPECT_EQ(NetQueryMediaState(Nic, &MediaState), Case.Expected);
    EXPECT_EQ(MediaState, Case.MediaState);
    // Checks only whether the probe ran; its exact call sequences are covered by the earlier
    // tests.
    EXPECT_EQ(!gCalls.empty(), Case.Probed);
    EXPECT_EQ(PlatformOutstandingAllocations(nullptr).Bytes, PoolBefore) << "the block is freed";
    NetworkDetachInterface(Nic);
  }
}

TEST_F(NetMediaTest, MediaStateOfWhatIsNoNetworkInterface) {
  EFI_HANDLE Bare = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Bare, &gEfiAdapterInfoMediaStateGuid, EFI_NATIVE_INTERFACE, nullptr),
            EFI_SUCCESS);
  EFI_STATUS MediaState = EFI_ABORTED;
  EXPECT_EQ(NetQueryMediaState(Bare, &MediaState), EFI_INVALID_PARAMETER);
  // The preset EFI_ABORTED is gone although the query failed: the output is set to EFI_SUCCESS on
  // this path, so a caller must look at the returned status first.
  EXPECT_EQ(MediaState, EFI_SUCCESS);

  EFI_HANDLE Nic;
  // Attached without adapter information, so the query falls back to the probe and passes on its
  // EFI_UNSUPPORTED.
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = Interface(&Nic, EfiSimpleNetworkStopped, true);
  Snp->Mode->MediaPresentSupported = FALSE;
  EXPECT_EQ(NetQueryMediaState(Nic, &MediaState), EFI_UNSUPPORTED);
  EXPECT_EQ(MediaState, EFI_SUCCESS);
}

}  // namespace
