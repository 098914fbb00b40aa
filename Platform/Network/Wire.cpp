// The wire under the emulated adapters: in-process hubs, the faults of each adapter, and the
// receive filters that decide what reaches its queue.
#include "NetworkInterface.h"

#include "Platform/Core/Event.h"
#include "Platform/Core/SystemTable.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <unistd.h>

namespace {

// Frames an adapter holds before it drops new arrivals (RxDroppedFrames).
constexpr size_t kReceiveQueueLimit = 1024;
// Sent buffers GetStatus still owes: older ones are forgotten when nobody asks.
constexpr size_t kSentBufferLimit = 64;
// The shortest Ethernet frame without its 4-byte checksum. Enqueue fills shorter arrivals with
// zeros up to this size when the adapter has Pad set.
constexpr size_t kMinimumFrame = 60;

// Members are borrowed pointers: WireAttach adds an adapter and WireDetach has to remove it before
// it is freed. Frames grows with the traffic until NetworkHubClearFrames or WireShutdown empties
// it.
struct HUB {
  std::vector<NETWORK_INTERFACE *> Members;
  std::vector<NETWORK_RECORDED_FRAME> Frames;
  std::function<void(const std::vector<UINT8> &)> Responder;
};

// A std::map keeps references to its elements valid when others are inserted, so WireTransmit may
// hold its HUB while the calls it makes create further hubs.
std::map<std::string, HUB> &Hubs() {
  static std::map<std::string, HUB> Table;
  return Table;
}

// Only 6 bytes count, although EFI_MAC_ADDRESS is larger. A must point to at least that many.
bool SameMac(const UINT8 *A, const EFI_MAC_ADDRESS &B) {
  return std::memcmp(A, B.Addr, 6) == 0;
}

// Whether the receive filters of the adapter let the frame in.
bool Accepted(const NETWORK_INTERFACE &Nic, const std::vector<UINT8> &Frame) {
  const EFI_SIMPLE_NETWORK_MODE &Mode = Nic.Mode;
  if (Mode.ReceiveFilterMask == 0) {
    return true;  // an adapter without filters takes everything
  }
  const UINT32 Filters = Mode.ReceiveFilterSetting;
  if ((Filters & EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS) != 0) {
    return true;
  }
  const UINT8 *Destination = Frame.data();
  // Broadcast is tested before the group bit below because FF:FF:FF:FF:FF:FF has that bit set too
  // and would otherwise pass for multicast.
  if (SameMac(Destination, Mode.BroadcastAddress)) {
    return (Filters & EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST) != 0;
  }
  // The low bit of the first byte marks a group address: 0x52 is a single station, the 0x01 of
  // 01:00:5E is a group.
  if ((Destination[0] & 0x01) == 0) {
    return (Filters & EFI_SIMPLE_NETWORK_RECEIVE_UNICAST) != 0 && SameMac(Destination, Mode.CurrentAddress);
  }
  if ((Filters & EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST) != 0) {
    return true;
  }
  if ((Filters & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST) == 0) {
    return false;
  }
  for (UINT32 Index = 0; Index < Mode.MCastFilterCount; Index++) {
    if (SameMac(Destination, Mode.MCastFilter[Index])) {
      return true;
    }
  }
  return false;
}

void Enqueue(NETWORK_INTERFACE *Nic, std::vector<UINT8> Frame) {
  // The size test has to come before Accepted, which reads the destination address without
  // checking the length. Frames refused here are not counted as dropped.
  if (Nic->Mode.State != EfiSimpleNetworkInitialized || Frame.size() < kEthernetHeaderSize ||
      !Accepted(*Nic, Frame)) {
    return;
  }
  if (Nic->ReceiveQueue.size() >= kReceiveQueueLimit) {
    Nic->Statistics.RxDroppedFrames++;
    return;
  }
  // Padding comes after the filters and the queue limit: a 42-byte ARP frame is queued as 60
  // bytes, the last 18 of them zero.
  if (Nic->Pad && Frame.size() < kMinimumFrame) {
    Frame.resize(kMinimumFrame, 0);
  }
  Nic->ReceiveQueue.push_back(std::move(Frame));
  PlatformBootServices()->SignalEvent(Nic->Snp.WaitForPacket);
}

// N = 0 turns a fault off and also keeps the modulo from dividing by zero. N = 3 hits arrivals 3,
// 6, 9 and so on.
bool Every(UINT32 N, UINT64 Count) {
  return N != 0 && Count % N == 0;
}

}  // namespace

// Puts one arriving frame through the faults in a fixed order: drop, corrupt, hold back,
// duplicate. A dropped frame still advances ArrivalCount, so the faults keep their rhythm whatever
// the others do.
void WireArrive(NETWORK_INTERFACE *Nic, std::vector<UINT8> Frame) {
  const NETWORK_FAULTS &Faults = Nic->Faults;
  const UINT64 Count = ++Nic->ArrivalCount;
  if (Every(Faults.DropEvery, Count)) {
    return;
  }
  if (Every(Faults.CorruptEvery, Count) && Faults.CorruptOffset < Frame.size()) {
    Frame[Faults.CorruptOffset] ^= 0xFF;
  }
  // A held frame follows the next one that gets through. With ReorderEvery = 1, frames 1, 2, 3, 4
  // arrive as 2, 1, 4, 3, since a frame is not held while another is waiting.
  if (Every(Faults.ReorderEvery, Count) && Nic->HeldFrame.empty()) {
    Nic->HeldFrame = std::move(Frame);
    return;
  }
  const bool Twice = Every(Faults.DuplicateEvery, Count);
  if (Twice) {
    // This call takes a copy because the next one moves the frame away.
    Enqueue(Nic, Frame);
  }
  Enqueue(Nic, std::move(Frame));
  if (!Nic->HeldFrame.empty()) {
    std::vector<UINT8> Held;
    Held.swap(Nic->HeldFrame);
    Enqueue(Nic, std::move(Held));
  }
}

EFI_STATUS WireTransmit(NETWORK_INTERFACE *Nic, const UINT8 *Frame, UINTN Size) {
  std::vector<UINT8> Bytes(Frame, Frame + Size);
  if (Nic->TapFd >= 0) {
    // A TAP write takes the whole frame or fails; a full queue (EAGAIN) is a busy adapter.
    const ssize_t Written = write(Nic->TapFd, Frame, Size);
    if (Written != static_cast<ssize_t>(Size)) {
      return Written < 0 && errno == EAGAIN ? EFI_NOT_READY : EFI_DEVICE_ERROR;
    }
    return EFI_SUCCESS;
  }
  auto Found = Hubs().find(Nic->Hub);
  // An adapter that was attached without a hub, or was detached, has an empty hub name and cannot
  // send.
  if (Nic->Hub.empty() || Found == Hubs().end()) {
    return EFI_NOT_READY;
  }
  HUB &Hub = Found->second;
  // The frame is recorded before delivery, so whatever the receivers or the responder send in
  // answer stands after it in the record.
  Hub.Frames.push_back({PlatformNowIn100ns(), Nic->Handle, Bytes});
  // Members may leave while a frame travels (a responder's injection does not change them).
  const std::vector<NETWORK_INTERFACE *> Members = Hub.Members;
  for (NETWORK_INTERFACE *Member : Members) {
    if (Member != Nic) {
      WireArrive(Member, Bytes);
    }
  }
  if (Hub.Responder) {
    // The copy keeps the function alive during the call, even if it replaces itself through
    // NetworkHubSetResponder.
    const auto Responder = Hub.Responder;
    Responder(Bytes);
  }
  return EFI_SUCCESS;
}

EFI_STATUS WireAttach(NETWORK_INTERFACE *Nic, const NETWORK_INTERFACE_OPTIONS &Options) {
  Nic->TapFd = -1;
  Nic->Pad = Options.Pad;
  Nic->Faults = Options.Faults;
  // A TAP name takes precedence: the adapter then joins no hub, even when one is named.
  if (!Options.TapName.empty()) {
    return TapAttach(Nic, Options);
  }
  if (!Options.Hub.empty()) {
    Nic->Hub = Options.Hub;
    Hubs()[Nic->Hub].Members.push_back(Nic);
  }
  return EFI_SUCCESS;
}

void WireDetach(NETWORK_INTERFACE *Nic) {
  TapClose(Nic);
  auto Found = Hubs().find(Nic->Hub);
  if (Found != Hubs().end()) {
    std::vector<NETWORK_INTERFACE *> &Members = Found->second.Members;
    Members.erase(std::remove(Members.begin(), Members.end(), Nic), Members.end());
  }
  Nic->Hub.clear();
}

// Keeps at most kSentBufferLimit buffers for GetStatus.
void WireNoteSent(NETWORK_INTERFACE *Nic, VOID *Buffer) {
  if (Nic->SentBuffers.size() >= kSentBufferLimit) {
    Nic->SentBuffers.pop_front();
  }
  Nic->SentBuffers.push_back(Buffer);
  Nic->TransmitInterrupt = true;
}

// The reference is to the live record, which later traffic extends, and it ends with WireShutdown.
// An unknown name creates an empty hub.
const std::vector<NETWORK_RECORDED_FRAME> &NetworkHubFrames(const std::string &Hub) {
  return Hubs()[Hub].Frames;
}

void NetworkHubClearFrames(const std::string &Hub) {
  Hubs()[Hub].Frames.clear();
}

// Reaches every member, with a null sender in the record. The responder is not called, so a
// responder can inject its answer without calling itself again.
void NetworkHubInject(const std::string &Hub, const std::vector<UINT8> &Frame) {
  HUB &Found = Hubs()[Hub];
  Found.Frames.push_back({PlatformNowIn100ns(), nullptr, Frame});
  const std::vector<NETWORK_INTERFACE *> Members = Found.Members;
  for (NETWORK_INTERFACE *Member : Members) {
    WireArrive(Member, Frame);
  }
}

void NetworkHubSetResponder(const std::string &Hub, std::function<void(const std::vector<UINT8> &)> Responder) {
  Hubs()[Hub].Responder = std::move(Responder);
}

EFI_STATUS NetworkSetFaults(EFI_HANDLE Interface, const NETWORK_FAULTS &Faults) {
  NETWORK_INTERFACE *Nic = NetworkInterfaceOf(Interface);
  if (Nic == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Nic->Faults = Faults;
  // Counting restarts, so with DropEvery = 2 the second arrival after this call is the first one
  // lost.
  Nic->ArrivalCount = 0;
  return EFI_SUCCESS;
}

void WireShutdown() {
  Hubs().clear();
}
