// What the platform's managed network driver shows its tests, on every adapter it manages:
// how many received frames its users still hold, and a switch that leaves the deferred calls
// of completed tokens queued instead of dispatching them before Cancel and Poll return.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gNetLinkDiagnosticsProtocolGuid = {
  0x2F64C3A1, 0x7B0E, 0x4C52, {0x8D, 0x19, 0xE6, 0x3A, 0x50, 0xB2, 0x94, 0x7D}};

struct NET_LINK_DIAGNOSTICS_PROTOCOL {
  // Receive buffers handed to users and not yet recycled, over every VLAN of the adapter.
  UINTN(EFIAPI *OutstandingReceives)(NET_LINK_DIAGNOSTICS_PROTOCOL *This);
  VOID(EFIAPI *DeferDispatch)(NET_LINK_DIAGNOSTICS_PROTOCOL *This, BOOLEAN Defer);
};
