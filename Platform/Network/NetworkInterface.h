// One emulated Ethernet adapter: the record behind its protocols.
#pragma once

#include "Network.h"

#include <Protocol/AdapterInformation.h>
#include <Protocol/SimpleNetwork.h>

#include <deque>
#include <vector>

inline constexpr UINT32 kEthernetHeaderSize = 14;  // destination, source, type
inline constexpr UINT32 kEthernetMtu = 1500;

struct NETWORK_INTERFACE {
  EFI_SIMPLE_NETWORK_PROTOCOL Snp;        // installed on Handle
  EFI_SIMPLE_NETWORK_MODE Mode;           // Snp.Mode points here
  EFI_ADAPTER_INFORMATION_PROTOCOL Aip;   // installed on Handle when HasAdapterInformation
  bool HasAdapterInformation;
  bool CablePresent;                      // the link as it is now; Mode.MediaPresent is a snapshot
  EFI_NETWORK_STATISTICS Statistics;      // since attach or the last Statistics reset
  // Whole frames (media header first) that the wire has delivered and Receive has not taken
  // yet, oldest first.  A link layer appends here, after the receive filters; none exists yet.
  std::deque<std::vector<UINT8>> ReceiveQueue;
  std::vector<UINT8> DevicePath;          // installed on Handle; ends with an end node
  UINT8 PciDevice;                        // the Pci() device number in DevicePath
  EFI_HANDLE Handle;                      // NULL until installed
};

// Fills in Snp and Mode for a stopped interface with the given permanent address.
void SimpleNetworkInit(NETWORK_INTERFACE *Nic, const std::array<UINT8, 6> &MacAddress);
void AdapterInformationInit(NETWORK_INTERFACE *Nic);

// The interface installed on Handle, or NULL when Handle is not one of ours.
NETWORK_INTERFACE *NetworkInterfaceOf(EFI_HANDLE Handle);
