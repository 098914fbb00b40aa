// Address text as users type it on a command line: the base library's parsers, with the
// demand that nothing follows the address.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/NetLib.h>

// Turns typed IPv6 and IPv4 text into binary addresses and tests IPv6 addresses for being
// link-local or unspecified; the functions share no state.
EFI_STATUS NetParseIp6Text(const CHAR16 *Text, EFI_IPv6_ADDRESS *Ip6Address) {
  CHAR16 *End;
  // End is read only after a successful parse, as the || stops at an error.
  if (RETURN_ERROR(Ipv6TextToAddressSafe(Text, &End, Ip6Address)) || *End != u'\0') {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS NetParseIp4Text(const CHAR16 *Text, EFI_IPv4_ADDRESS *Ip4Address) {
  CHAR16 *End;
  if (RETURN_ERROR(Ipv4TextToAddressSafe(Text, &End, Ip4Address)) || *End != u'\0') {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

BOOLEAN NetIsIp6LinkLocal(const EFI_IPv6_ADDRESS *Ip6) {
  ASSERT_EXPANDED(Ip6 != NULL_POINTER);
  if (Ip6 == nullptr || Ip6->Addr[0] != 0xFE || Ip6->Addr[1] != 0x80) {
    return FALSE;
  }
  // Bytes 2 to 7 must be zero too, so this accepts fe80::/64 only: fe80:0:0:1::1 has byte 7 set
  // and gives FALSE.
  for (UINTN Index = 2; Index < 8; Index++) {
    if (Ip6->Addr[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN NetIsIp6Unspecified(const EFI_IPv6_ADDRESS *Ip6) {
  ASSERT_EXPANDED(Ip6 != NULL_POINTER);
  if (Ip6 == nullptr) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < ARRAY_SIZE(Ip6->Addr); Index++) {
    if (Ip6->Addr[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}
