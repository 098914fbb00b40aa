// Network interfaces of the emulated platform: Ethernet adapters as firmware presents them.
//
//   EFI_HANDLE Nic = NetworkAttachInterface({.MacAddress = {0x02, 0, 0, 0, 0, 0x11}});
//   NetworkSetMediaPresent(Nic, false);   // pull the cable
//   ...
//   NetworkShutdown();                    // before PlatformShutdown
//
// Each interface is a handle with a device path PciRoot(0x0)/Pci(Device,0x0)/MAC(address,0x1),
// the simple network protocol with the UEFI state machine (a new interface is stopped) and,
// unless asked otherwise, the adapter information protocol with the media-state block.
//
// The cable: the adapter information protocol reports it as it is now; the simple network
// mode's MediaPresent follows it only when refreshed (Initialize, Reset, GetStatus), as on
// hardware that reads the link state while it is running.
//
// The wire: an interface joins an in-process hub by name (deterministic, on the virtual clock;
// the test injects and records frames there) or a TAP device in a network namespace (the
// Linux IP stack on the other end).  One without a wire answers Transmit with EFI_NOT_READY
// and receives nothing.  A frame reaches the receive queue only while the interface is
// initialized and its receive filters let it in (an adapter without filters takes every
// frame); frames shorter than 60 bytes arrive padded to 60 with zeros, as from a wire, unless
// Pad is off.  Sent buffers come back through GetStatus, with the transmit interrupt.
#pragma once

#include <Uefi.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

// Faults that the wire puts on the frames arriving at one interface.  Each knob counts the
// frames that arrive: N acts on every Nth, 0 never.
struct NETWORK_FAULTS {
  UINT32 DropEvery = 0;
  UINT32 DuplicateEvery = 0;
  UINT32 ReorderEvery = 0;  // the frame waits and follows the next one
  UINT32 CorruptEvery = 0;  // the byte at CorruptOffset is inverted
  UINT32 CorruptOffset = 14;
};

struct NETWORK_INTERFACE_OPTIONS {
  std::array<UINT8, 6> MacAddress = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};  // permanent address
  bool MediaPresent = true;        // the cable is plugged in at the start
  bool AdapterInformation = true;  // install the adapter information protocol too
  std::string Hub = {};               // the in-process hub to join ("": none)
  std::string TapNamespace = {};      // with TapName: the TAP device NAME in /run/netns/NAMESPACE
  std::string TapName = {};
  bool Pad = true;                 // pad short frames to 60 bytes on arrival
  // An adapter like U-Boot's virtio one: no receive filters (ReceiveFilterMask 0, and
  // ReceiveFilters answers EFI_UNSUPPORTED), MaxPacketSize 1522, no media detection.
  bool BareAdapter = false;
  NETWORK_FAULTS Faults = {};
};

// The firmware's network stack above the adapters (Platform/NetworkStack), in load order.
inline constexpr const char *kNetworkStackImages[] = {"NetDeferredCall", "NetLink", "NetArp", "NetDhcp4"};

// Installs a new interface on a new handle.  NULL on failure, with the reason in *Status when
// given (EFI_NOT_READY: the platform is down; EFI_OUT_OF_RESOURCES: every PCI device number
// for interfaces is taken; or the status of the failed installation).
EFI_HANDLE NetworkAttachInterface(const NETWORK_INTERFACE_OPTIONS &Options = {}, EFI_STATUS *Status = nullptr);

// Plugs the cable in or pulls it out.  EFI_INVALID_PARAMETER for a handle that is not one of
// ours.
EFI_STATUS NetworkSetMediaPresent(EFI_HANDLE Interface, bool Present);

// Disconnects the drivers above the interface and removes it.
EFI_STATUS NetworkDetachInterface(EFI_HANDLE Interface);

// Detaches every interface.  Call it before PlatformShutdown.
void NetworkShutdown();

// ---- The in-process hub, for tests ----------------------------------------------------------

struct NETWORK_RECORDED_FRAME {
  UINT64 Time;             // PlatformNowIn100ns when sent
  EFI_HANDLE From;         // the sending interface; NULL for an injected frame
  std::vector<UINT8> Bytes;
};

// Every frame sent on the hub so far (by its interfaces or injected), oldest first.
const std::vector<NETWORK_RECORDED_FRAME> &NetworkHubFrames(const std::string &Hub);
void NetworkHubClearFrames(const std::string &Hub);
// Puts a frame on the hub: every interface on it receives it.
void NetworkHubInject(const std::string &Hub, const std::vector<UINT8> &Frame);
// A peer on the hub: called with each frame an interface sends (it may inject replies).
void NetworkHubSetResponder(const std::string &Hub, std::function<void(const std::vector<UINT8> &)> Responder);

// Replaces the faults of an interface (EFI_INVALID_PARAMETER for a handle not ours).
EFI_STATUS NetworkSetFaults(EFI_HANDLE Interface, const NETWORK_FAULTS &Faults);
