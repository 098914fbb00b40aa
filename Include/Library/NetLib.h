// The network support library: what drivers and the shell's network commands share.
#pragma once

#include <Uefi.h>

#include <Protocol/SimpleNetwork.h>

// ---- Media detection and address text ------------------------------------------------------
// These keep no state: each call asks the firmware's network protocols afresh.

// The handle that carries the simple network protocol for Handle: Handle itself when it has
// the protocol, else the nearest handle with it along Handle's device path.  NULL when there
// is none.  *SimpleNetwork (when asked for) receives the protocol, NULL when there is none.
EFI_HANDLE NetFindSnpHandle(EFI_HANDLE Handle, EFI_SIMPLE_NETWORK_PROTOCOL **SimpleNetwork);

// Whether a cable is plugged into the interface behind Handle.  An interface that is not
// initialized is brought up to read it and put back into its earlier state; an initialized
// one is restarted when its mode says no media (its receive filters and multicast list are
// restored).  EFI_INVALID_PARAMETER: no simple network protocol; EFI_UNSUPPORTED: the
// interface cannot tell.
EFI_STATUS NetProbeMediaPresence(EFI_HANDLE Handle, BOOLEAN *MediaPresent);

// *MediaState is EFI_SUCCESS for media present, EFI_NO_MEDIA for none (or what the adapter
// information protocol reports, when the adapter has it).  EFI_INVALID_PARAMETER: no simple
// network protocol.
EFI_STATUS NetQueryMediaState(EFI_HANDLE Handle, EFI_STATUS *MediaState);

// The whole of Text must be one address (with an optional "/prefix", checked and dropped);
// EFI_INVALID_PARAMETER otherwise.
EFI_STATUS NetParseIp6Text(const CHAR16 *Text, EFI_IPv6_ADDRESS *Ip6Address);
EFI_STATUS NetParseIp4Text(const CHAR16 *Text, EFI_IPv4_ADDRESS *Ip4Address);

// fe80::/64 (RFC 4291, 2.5.6): FE 80 and six zero bytes.
BOOLEAN NetIsIp6LinkLocal(const EFI_IPv6_ADDRESS *Ip6);
// :: (all zero).
BOOLEAN NetIsIp6Unspecified(const EFI_IPv6_ADDRESS *Ip6);
