// Address text as a command line gives it, checked against the C library's inet_pton.  Where
// the two differ on purpose the row says why; every other row must agree, bytes included.
#include <Library/NetLib.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Platform/Host/HostAssert.h"

namespace {

// Runs rows of address text through a parser and inet_pton and compares the two verdicts, then the
// bytes where both accept. CheckAgainstInetPton does this for either family, with the address type
// and the parser as its parameters. A row with a Difference must show the two disagreeing, so an
// explanation that has gone stale fails the test. The later tests use no table of that kind: they
// cover the output after a refusal, the classification of IPv6 addresses and the reports for null
// pointers.
struct TextCase {
  const char16_t *Text;
  bool Accepted;           // by NetParseIp4Text / NetParseIp6Text
  const char *Difference;  // why inet_pton answers otherwise; nullptr: it agrees
};

constexpr const char *kPrefix = "a /prefix is checked and dropped; inet_pton takes no prefix";

const TextCase kIpv4Cases[] = {
  {u"10.0.0.1", true, nullptr},
  {u"0.0.0.0", true, nullptr},
  {u"255.255.255.255", true, nullptr},
  {u"10.0.0.1/8", true, kPrefix},
  {u"10.0.0.1/32", true, kPrefix},
  {u"10.0.0.1/08", true, kPrefix},
  {u"192.168.001.010", true, "leading zeros are read as decimal; inet_pton refuses them"},
  {u"10.0.0.1 ", false, nullptr},
  {u" 10.0.0.1", false, nullptr},
  {u"10.0.0.1/33", false, nullptr},
  {u"1.2.3.4/", false, nullptr},  // a '/' promises a prefix length
  {u"1.2.3.4/ 8", false, nullptr},
  {u"1.2.3.4/x", false, nullptr},
  {u"1.2.3", false, nullptr},
  {u"1.2.3.256", false, nullptr},
  {u"1.2.3.4.", false, nullptr},
  {u"1.2.3.4.5", false, nullptr},
  {u"1..2.3", false, nullptr},
  {u"0x1.2.3.4", false, nullptr},
  {u"-1.2.3.4", false, nullptr},
  {u"1.2.3.4:80", false, nullptr},
  {u"4294967297.1.1.1", false, nullptr},
  {u"", false, nullptr},
};

const TextCase kIpv6Cases[] = {
  {u"fe80::1", true, nullptr},
  {u"::", true, nullptr},
  {u"::1", true, nullptr},
  {u"1:2:3:4:5:6:7:8", true, nullptr},
  {u"1::8", true, nullptr},
  {u"1:2:3:4:5:6:7::", true, nullptr},
  {u"::2:3:4:5:6:7:8", true, nullptr},
  {u"1:2::6:7:8", true, nullptr},
  {u"FE80::ABcd", true, nullptr},
  {u"0001:0002::000f", true, nullptr},
  {u"fe80::1/64", true, kPrefix},
  {u"::/0", true, kPrefix},
  {u"1:2:3:4:5:6:7:8/128", true, kPrefix},
  {u"::ffff:1.2.3.4", false, "no dotted IPv4 tail; inet_pton takes one"},
  {u"fe80::1/129", false, nullptr},
  {u"fe80::1/", false, nullptr},
  {u"fe80::/0x40", false, nullptr},
  {u"0x12::", false, nullptr},  // a group is hexadecimal digits only, no "0x"
  {u"1:0x12::", false, nullptr},
  {u"1:0X1:2:3:4:5:6:7", false, nullptr},
  {u"12345::", false, nullptr},
  {u":1::", false, nullptr},
  {u"1:::2", false, nullptr},
  {u"1::2::3", false, nullptr},
  {u"1:2:3:4:5:6:7:8::", false, nullptr},
  {u"1:2:3:4:5:6:7:8:9", false, nullptr},
  {u"1:2:3:4:5:6:7", false, nullptr},
  {u"::1:2:3:4:5:6:7:8", false, nullptr},
  {u"fe80::1%eth0", false, nullptr},
  {u"fe80:: 1", false, nullptr},
  {u" ::1", false, nullptr},
  {u"::1 ", false, nullptr},
  {u":", false, nullptr},
  {u"", false, nullptr},
};

// The cast keeps only the low byte of each unit, so table text has to stay ASCII for inet_pton to
// see the same characters as the parser.
std::string Narrow(const char16_t *Text) {
  std::string Result;
  for (; *Text != 0; Text++) {
    Result += static_cast<char>(*Text);
  }
  return Result;
}

// Runs one table against inet_pton of Family; Parse is the routine under test.
template <typename ADDRESS, typename PARSE>
void CheckAgainstInetPton(const TextCase *Cases, UINTN CaseCount, int Family, PARSE Parse) {
  // Open across the whole table, because the count is checked once after the last row.
  ScopedAssertCapture Capture;
  for (UINTN Index = 0; Index < CaseCount; Index++) {
    const TextCase &Case = Cases[Index];
    const std::string Text = Narrow(Case.Text);
    SCOPED_TRACE("'" + Text + "'");
    ADDRESS Ours;
    // The fill exposes bytes the parser failed to write: "::" must give sixteen zero bytes, and
    // one left out would still read 0xEE.
    std::memset(&Ours, 0xEE, sizeof(Ours));
    const EFI_STATUS Status = Parse(Case.Text, &Ours);
    EXPECT_EQ(Status, Case.Accepted ? EFI_SUCCESS : EFI_INVALID_PARAMETER);

    // Large enough for either family; for IPv4 inet_pton writes four bytes, and the comparison
    // below covers sizeof(Ours), also four.
    UINT8 Theirs[16];
    // inet_pton returns 0 for text it cannot read and -1 for an unknown family; comparing with 1
    // counts both as a refusal.
    const bool TheyAccept = inet_pton(Family, Text.c_str(), Theirs) == 1;
    if (Case.Difference != nullptr) {
      EXPECT_NE(TheyAccept, Case.Accepted) << "documented difference no longer holds: " << Case.Difference;
      // One side has refused the text, so there are no two results to compare.
      continue;
    }
    EXPECT_EQ(TheyAccept, Case.Accepted);
    // Tests the actual Status, not Accepted, so a row the parser wrongly refused is reported once
    // and not again for its untouched bytes.
    if (TheyAccept && Status == EFI_SUCCESS) {
      EXPECT_EQ(std::memcmp(&Ours, Theirs, sizeof(Ours)), 0);
    }
  }
  EXPECT_EQ(Capture.Count(), 0u) << "address text never reaches an assertion";
}

TEST(NetAddressText, Ipv4AgreesWithInetPtonBarTheDocumentedDifferences) {
  CheckAgainstInetPton<EFI_IPv4_ADDRESS>(kIpv4Cases, ARRAY_SIZE(kIpv4Cases), AF_INET, NetParseIp4Text);
}

TEST(NetAddressText, Ipv6AgreesWithInetPtonBarTheDocumentedDifferences) {
  CheckAgainstInetPton<EFI_IPv6_ADDRESS>(kIpv6Cases, ARRAY_SIZE(kIpv6Cases), AF_INET6, NetParseIp6Text);
}

TEST(NetAddressText, AFailedParseLeavesTheAddressAlone) {
  // The text is sound up to its final '/', so a parser that stored each number as it went would
  // have turned the first 9 into 1.
  EFI_IPv4_ADDRESS Ip4 = {{9, 9, 9, 9}};
  EXPECT_EQ(NetParseIp4Text(u"1.2.3.4/", &Ip4), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ip4.Addr[0], 9);
  // The initializer sets the first byte and zeroes the other fifteen, so only Addr[0] can show an
  // early write.
  EFI_IPv6_ADDRESS Ip6 = {{0x99}};
  EXPECT_EQ(NetParseIp6Text(u"0x12::", &Ip6), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ip6.Addr[0], 0x99);
}

TEST(NetAddressText, LinkLocalIsExactlyFe80Slash64) {
  // The rows sit around the 64-bit boundary: "fe80:0:0:1::1" differs from the prefix in its fourth
  // group, the last one inside those 64 bits, while the ffff groups of the third row lie behind
  // it.
  struct {
    const char16_t *Text;
    bool LinkLocal, Unspecified;
  } const kCases[] = {
    {u"fe80::1", true, false},
    {u"fe80::", true, false},
    {u"fe80::ffff:ffff:ffff:ffff", true, false},
    {u"fe80:0:0:1::1", false, false},
    {u"fe80:1::1", false, false},
    {u"febf::1", false, false},  // inside fe80::/10, outside the link-local format
    {u"fe81::1", false, false},
    {u"::", false, true},
    {u"::1", false, false},
    {u"1::", false, false},
  };
  for (const auto &Case : kCases) {
    EFI_IPv6_ADDRESS Ip6;
    // ASSERT and not EXPECT, since Ip6 is uninitialized until the parse succeeds.
    ASSERT_EQ(NetParseIp6Text(Case.Text, &Ip6), EFI_SUCCESS);
    EXPECT_EQ(NetIsIp6LinkLocal(&Ip6), Case.LinkLocal) << Narrow(Case.Text);
    EXPECT_EQ(NetIsIp6Unspecified(&Ip6), Case.Unspecified) << Narrow(Case.Text);
  }
}

TEST(NetAddressText, NullAddressesAreReported) {
  ScopedAssertCapture Capture;
  EXPECT_FALSE(NetIsIp6LinkLocal(nullptr));
  EXPECT_FALSE(NetIsIp6Unspecified(nullptr));
  // Compares text and number together: one report per call, with the null macro already expanded
  // in the recorded expression.
  EXPECT_EQ(Capture.Expressions(), (std::vector<std::string>{"Ip6 != ((void *) 0)", "Ip6 != ((void *) 0)"}));
}

}  // namespace
