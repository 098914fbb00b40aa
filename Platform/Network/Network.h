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
// No wire is attached yet: Transmit answers EFI_NOT_READY and Receive finds nothing queued.
#pragma once

#include <Uefi.h>

#include <array>

struct NETWORK_INTERFACE_OPTIONS {
  std::array<UINT8, 6> MacAddress = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};  // permanent address
  bool MediaPresent = true;        // the cable is plugged in at the start
  bool AdapterInformation = true;  // install the adapter information protocol too
};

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
