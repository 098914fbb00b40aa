// IPv4 and IPv6 address text.  The texts come from users and the network, so no text may
// reach an assertion: every table runs under a capture that must stay empty.
#include <Library/BaseLib.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Host/HostAssert.h"

namespace {

using Reports = std::vector<std::string>;

// Pairs one text with the full answer Ipv4TextToAddressSafe must give for it. Failure rows leave
// Address and End at their defaults, because the loop moves on before it reads either.
struct Ipv4Case {
  const char16_t *Text;
  RETURN_STATUS Status;
  std::array<UINT8, 4> Address = {};  // on success
  long End = 0;
};

const Ipv4Case kIpv4Cases[] = {
  {u"192.168.001.010/24", RETURN_SUCCESS, {192, 168, 1, 10}, 18},
  {u"1.2.3.4", RETURN_SUCCESS, {1, 2, 3, 4}, 7},
  {u"0.0.0.0/0", RETURN_SUCCESS, {0, 0, 0, 0}, 9},
  {u"255.255.255.255/32", RETURN_SUCCESS, {255, 255, 255, 255}, 18},
  {u"1.2.3.0004/024", RETURN_SUCCESS, {1, 2, 3, 4}, 14},
  {u"1.2.3.4 gateway", RETURN_SUCCESS, {1, 2, 3, 4}, 7},
  {u"1.2.3.4.", RETURN_SUCCESS, {1, 2, 3, 4}, 7},
  {u"1.2.3.4:80", RETURN_SUCCESS, {1, 2, 3, 4}, 7},
  {u"1.2.3", RETURN_UNSUPPORTED},
  {u"1.2.3.", RETURN_UNSUPPORTED},
  {u"1.2.3.256", RETURN_UNSUPPORTED},
  {u"1.2.3.4/33", RETURN_UNSUPPORTED},
  {u"1.2.3.4/", RETURN_UNSUPPORTED},
  {u"1.2.3.4/x", RETURN_UNSUPPORTED},
  {u"1.2.3.4/ 8", RETURN_UNSUPPORTED},
  {u"1.2.3.4/99999999999999999999", RETURN_UNSUPPORTED},
  {u"1.2.3.99999999999999999999", RETURN_UNSUPPORTED},
  {u"1..2.3", RETURN_UNSUPPORTED},
  {u" 1.2.3.4", RETURN_UNSUPPORTED},
  {u"1. 2.3.4", RETURN_UNSUPPORTED},
  {u"1.2.3.-4", RETURN_UNSUPPORTED},
  {u"1.2.3.+4", RETURN_UNSUPPORTED},
  {u"1,2,3,4", RETURN_UNSUPPORTED},
  {u"", RETURN_UNSUPPORTED},
};

TEST(Ipv4Text, AddressesPrefixesAndFaults) {
  ScopedAssertCapture Capture;
  for (const Ipv4Case &Case : kIpv4Cases) {
    std::u16string Text(Case.Text);
    SCOPED_TRACE(std::string(Text.begin(), Text.end()));
    IPv4_ADDRESS Address;
    std::memset(&Address, 0xAA, sizeof(Address));
    IPv4_ADDRESS Untouched = Address;
    CHAR16 *End = nullptr;
    // ASSERT rather than EXPECT, because the checks below rely on the status: after an unexpected
    // failure End could still be null and the subtraction would mean nothing.
    ASSERT_EQ(Ipv4TextToAddressSafe(Case.Text, &End, &Address), Case.Status);
    if (Case.Status != RETURN_SUCCESS) {
      EXPECT_EQ(std::memcmp(&Address, &Untouched, sizeof(Address)), 0);
      EXPECT_EQ(End, nullptr);
      continue;
    }
    EXPECT_EQ(std::memcmp(Address.Addr, Case.Address.data(), 4), 0);
    EXPECT_EQ(End - Case.Text, Case.End);
  }
  EXPECT_EQ(Capture.Expressions(), Reports{});
}

// Groups holds the eight numbers in reading order, as host integers. The test turns them into
// bytes itself, so the table does not depend on the byte order of the host.
struct Ipv6Case {
  const char16_t *Text;
  RETURN_STATUS Status;
  std::array<UINT16, 8> Groups = {};  // on success
  long End = 0;
};

// A "::" must stand for at least one zero group: "1:2:3:4:5:6:7::" is accepted, but
// "1:2:3:4:5:6:7::8" already has eight groups and is refused. Once eight groups are read the
// address is complete, so a following "::" or ":9" stays unread and the end is 15. A group has at
// most four digits, counted with its zeros, which is why "00001::" fails although its value is 1.
const Ipv6Case kIpv6Cases[] = {
  {u"::", RETURN_SUCCESS, {0, 0, 0, 0, 0, 0, 0, 0}, 2},
  {u"::1", RETURN_SUCCESS, {0, 0, 0, 0, 0, 0, 0, 1}, 3},
  {u"fe80::1/64", RETURN_SUCCESS, {0xfe80, 0, 0, 0, 0, 0, 0, 1}, 10},
  {u"1:2:3:4:5:6:7:8", RETURN_SUCCESS, {1, 2, 3, 4, 5, 6, 7, 8}, 15},
  {u"1:2:3:4:5:6:7:8::", RETURN_SUCCESS, {1, 2, 3, 4, 5, 6, 7, 8}, 15},
  {u"1:2:3:4:5:6:7:8:9", RETURN_SUCCESS, {1, 2, 3, 4, 5, 6, 7, 8}, 15},
  {u"1:2:3:4:5:6:7:8/128", RETURN_SUCCESS, {1, 2, 3, 4, 5, 6, 7, 8}, 19},
  {u"1:2:3:4:5:6:7::", RETURN_SUCCESS, {1, 2, 3, 4, 5, 6, 7, 0}, 15},
  {u"::2:3:4:5:6:7:8", RETURN_SUCCESS, {0, 2, 3, 4, 5, 6, 7, 8}, 15},
  {u"2001:DB8::8:800:200C:417A", RETURN_SUCCESS, {0x2001, 0xdb8, 0, 0, 8, 0x800, 0x200c, 0x417a}, 25},
  {u"0000:00ff::FFFF", RETURN_SUCCESS, {0, 0xff, 0, 0, 0, 0, 0, 0xffff}, 15},
  {u"::/0", RETURN_SUCCESS, {0, 0, 0, 0, 0, 0, 0, 0}, 4},
  {u"fe80::/10", RETURN_SUCCESS, {0xfe80, 0, 0, 0, 0, 0, 0, 0}, 9},
  {u"fe80::1%eth0", RETURN_SUCCESS, {0xfe80, 0, 0, 0, 0, 0, 0, 1}, 7},
  {u":1::", RETURN_UNSUPPORTED},
  {u":", RETURN_UNSUPPORTED},
  {u"12345::", RETURN_UNSUPPORTED},
  {u"00001::", RETURN_UNSUPPORTED},
  {u"1::2::3", RETURN_UNSUPPORTED},
  {u"1:2:3:4:5:6:7", RETURN_UNSUPPORTED},
  {u"1:2:3:4:5:6:7::8", RETURN_UNSUPPORTED},
  {u"1:2:3:4:5:6:7:", RETURN_UNSUPPORTED},
  {u"1::/129", RETURN_UNSUPPORTED},
  {u"1::/", RETURN_UNSUPPORTED},
  {u"1::/ab", RETURN_UNSUPPORTED},
  {u"1:/64", RETURN_UNSUPPORTED},
  {u"1::2/", RETURN_UNSUPPORTED},
  {u"1::2/:", RETURN_UNSUPPORTED},
  {u"g::", RETURN_UNSUPPORTED},
  {u"", RETURN_UNSUPPORTED},
  // The number parser's "0x" is no part of an address group.
  {u"0x12::", RETURN_UNSUPPORTED},
  {u"0X1::", RETURN_UNSUPPORTED},
  {u"0x::", RETURN_UNSUPPORTED},
  {u"1:0x2::", RETURN_UNSUPPORTED},
  {u"::0xa", RETURN_UNSUPPORTED},
};

TEST(Ipv6Text, AddressesPrefixesAndFaults) {
  ScopedAssertCapture Capture;
  for (const Ipv6Case &Case : kIpv6Cases) {
    std::u16string Text(Case.Text);
    SCOPED_TRACE(std::string(Text.begin(), Text.end()));
    IPv6_ADDRESS Address;
    std::memset(&Address, 0xAA, sizeof(Address));
    IPv6_ADDRESS Untouched = Address;
    CHAR16 *End = nullptr;
    ASSERT_EQ(Ipv6TextToAddressSafe(Case.Text, &End, &Address), Case.Status);
    if (Case.Status != RETURN_SUCCESS) {
      // Rows such as "1::/129" have a good address and a bad prefix length, so the address may be
      // stored only after the prefix has passed.
      EXPECT_EQ(std::memcmp(&Address, &Untouched, sizeof(Address)), 0);
      EXPECT_EQ(End, nullptr);
      continue;
    }
    UINT8 Expected[16];
    // Each group is stored high byte first: 0xfe80 in group 0 gives 0xFE in byte 0 and 0x80 in
    // byte 1.
    for (int Group = 0; Group < 8; Group++) {
      Expected[2 * Group] = static_cast<UINT8>(Case.Groups[Group] >> 8);
      Expected[2 * Group + 1] = static_cast<UINT8>(Case.Groups[Group]);
    }
    EXPECT_EQ(std::memcmp(Address.Addr, Expected, 16), 0);
    EXPECT_EQ(End - Case.Text, Case.End);
  }
  EXPECT_EQ(Capture.Expressions(), Reports{});
}

// A null end pointer is allowed, unlike a null text or address. One byte is enough to show that
// the address was stored: "::1" puts its only nonzero value in byte 15.
TEST(AddressText, EndPointerIsOptional) {
  IPv4_ADDRESS Ipv4;
  IPv6_ADDRESS Ipv6;
  EXPECT_EQ(Ipv4TextToAddressSafe(u"10.0.0.1", nullptr, &Ipv4), RETURN_SUCCESS);
  EXPECT_EQ(Ipv4.Addr[0], 10);
  EXPECT_EQ(Ipv6TextToAddressSafe(u"::1", nullptr, &Ipv6), RETURN_SUCCESS);
  EXPECT_EQ(Ipv6.Addr[15], 1);
}

// The zeros extend the last number of the IPv4 text and the group after "::" in the IPv6 text. The
// number parsers answer overlong text with RETURN_INVALID_PARAMETER, but here it has to come out
// as RETURN_UNSUPPORTED, like other malformed text.
TEST(AddressText, OverlongTextIsAnsweredByStatus) {
  std::u16string Ipv4(u"1.2.3.4");
  std::u16string Ipv6(u"fe80::");
  Ipv4.append(1000000, u'0');
  Ipv6.append(1000000, u'0');
  ScopedAssertCapture Capture;
  IPv4_ADDRESS Address4;
  IPv6_ADDRESS Address6;
  EXPECT_EQ(Ipv4TextToAddressSafe(Ipv4.c_str(), nullptr, &Address4), RETURN_UNSUPPORTED);
  EXPECT_EQ(Ipv6TextToAddressSafe(Ipv6.c_str(), nullptr, &Address6), RETURN_UNSUPPORTED);
  EXPECT_EQ(Capture.Expressions(), Reports{});
}

// A null text or address is a mistake of the caller, not bad input, so it is reported as well as
// answered by status.
TEST(AddressText, NullPointersAreReported) {
  ScopedAssertCapture Capture;
  IPv4_ADDRESS Ipv4;
  IPv6_ADDRESS Ipv6;
  EXPECT_EQ(Ipv4TextToAddressSafe(nullptr, nullptr, &Ipv4), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(Ipv4TextToAddressSafe(u"1.2.3.4", nullptr, nullptr), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(Ipv6TextToAddressSafe(nullptr, nullptr, &Ipv6), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(Ipv6TextToAddressSafe(u"::", nullptr, nullptr), RETURN_INVALID_PARAMETER);
  // The reports are compared as exact text and in call order, one for each call.
  EXPECT_EQ(Capture.Expressions(), (Reports{"(String != ((void *) 0))", "(Address != ((void *) 0))",
                                            "(String != ((void *) 0))", "(Address != ((void *) 0))"}));
}

}  // namespace
