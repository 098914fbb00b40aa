// One emulated Ethernet adapter: the record behind its protocols.
#pragma once

#include "Network.h"

#include <Protocol/AdapterInformation.h>
#include <Protocol/SimpleNetwork.h>

#include <deque>
#include <string>
#include <vector>

inline constexpr UINT32 kEthernetHeaderSize = 14;  // destination, source, type
inline constexpr UINT32 kEthernetMtu = 1500;
inline constexpr UINT32 kBareAdapterMaxPacket = 1522;  // what U-Boot's virtio adapter reports

struct NETWORK_INTERFACE {
  EFI_SIMPLE_NETWORK_PROTOCOL Snp;        // installed on Handle
  EFI_SIMPLE_NETWORK_MODE Mode;           // Snp.Mode points here
  EFI_ADAPTER_INFORMATION_PROTOCOL Aip;   // installed on Handle when HasAdapterInformation
  bool HasAdapterInformation;
  bool CablePresent;                      // the link as it is now; Mode.MediaPresent is a snapshot
  EFI_NETWORK_STATISTICS Statistics;      // since attach or the last Statistics reset
  // Whole frames (media header first) that the wire has delivered and Receive has not taken
  // yet, oldest first; the wire appends here, after the receive filters.
  std::deque<std::vector<UINT8>> ReceiveQueue;
  std::deque<VOID *> SentBuffers;         // transmitted, not yet handed back by GetStatus
  bool TransmitInterrupt;                 // a frame went out since the last GetStatus
  // The wire.
  std::string Hub;                        // the hub joined, or ""
  int TapFd = -1;                         // the TAP device, or -1
  bool Pad;
  NETWORK_FAULTS Faults;
  UINT64 ArrivalCount;                    // frames the wire brought, for the fault knobs
  std::vector<UINT8> HeldFrame;           // a reordered frame waiting for the next one
  std::vector<UINT8> DevicePath;          // installed on Handle; ends with an end node
  UINT8 PciDevice;                        // the Pci() device number in DevicePath
  EFI_HANDLE Handle;                      // NULL until installed
};

// Fills in Snp and Mode for a stopped interface.
void SimpleNetworkInit(NETWORK_INTERFACE *Nic, const NETWORK_INTERFACE_OPTIONS &Options);
void AdapterInformationInit(NETWORK_INTERFACE *Nic);

// The interface installed on Handle, or NULL when Handle is not one of ours.
NETWORK_INTERFACE *NetworkInterfaceOf(EFI_HANDLE Handle);

// The wire (Wire.cpp, Tap.cpp).  WireAttach joins the hub or opens the TAP device named in
// Options; a failure leaves the interface without a wire and reports why.
EFI_STATUS WireAttach(NETWORK_INTERFACE *Nic, const NETWORK_INTERFACE_OPTIONS &Options);
void WireDetach(NETWORK_INTERFACE *Nic);
// Sends one whole frame: EFI_NOT_READY without a wire, EFI_DEVICE_ERROR when the TAP refuses.
EFI_STATUS WireTransmit(NETWORK_INTERFACE *Nic, const UINT8 *Frame, UINTN Size);
// A frame arriving from the wire: faults, receive filters, padding, then the receive queue.
void WireArrive(NETWORK_INTERFACE *Nic, std::vector<UINT8> Frame);
// A sent buffer that GetStatus hands back.
void WireNoteSent(NETWORK_INTERFACE *Nic, VOID *Buffer);
// Forgets every hub (NetworkShutdown).
void WireShutdown();
// The TAP device NAME in /run/netns/NAMESPACE, opened there while this process stays in its
// own namespace: a non-blocking descriptor, or -1 with the reason in *Error.
int TapOpen(const std::string &Namespace, const std::string &Name, std::string *Error);
void TapClose(NETWORK_INTERFACE *Nic);
EFI_STATUS TapAttach(NETWORK_INTERFACE *Nic, const NETWORK_INTERFACE_OPTIONS &Options);
