// Number text against the host C library's strtoull, and GUID text.
#include <Library/BaseLib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Host/HostAssert.h"

namespace {

using Reports = std::vector<std::string>;

// Each char becomes one UTF-16 unit, which is right only for ASCII text such as the tables hold.
std::u16string Widen(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

RETURN_STATUS Parse(BOOLEAN Hex, const CHAR16 *Text, CHAR16 **End, UINT64 *Value) {
  return Hex ? HexStrToUint64Safe(Text, End, Value) : DecStrToUint64Safe(Text, End, Value);
}

// Marks rows whose end is taken from strtoull. No real end offset is negative, so it cannot be
// confused with one.
constexpr long kLikeStrtoull = -1;

// Texts on which the parser agrees with strtoull in value and overflow; the end pointer
// agrees too, except where an overflow stops at the digit that would not fit (strtoull
// goes on past every digit).
struct StrtoullCase {
  const char *Text;
  BOOLEAN Hex;
  // Characters from the start of Text, leading blanks and prefix included.
  long End;
};

// An explicit end marks an overflow. Sixteen hex digits fill 64 bits, so the 17th does not fit and
// "10000000000000000" ends at 16. "18446744073709551616" is one above the largest value: its first
// 19 digits fit, the 20th does not, so the end is 19. Two blanks and two zeros in front move that
// to 23. Leading zeros do not use up room, however many there are.
const StrtoullCase kStrtoullCases[] = {
  {"0", TRUE, kLikeStrtoull},
  {"1F", TRUE, kLikeStrtoull},
  {"  0x1F", TRUE, kLikeStrtoull},
  {"\t0X1f", TRUE, kLikeStrtoull},
  {"DEADbeef tail", TRUE, kLikeStrtoull},
  {"x1F", TRUE, kLikeStrtoull},
  {"12g", TRUE, kLikeStrtoull},
  {"ffffffffffffffff", TRUE, kLikeStrtoull},
  {"0000000000000000000000000001", TRUE, kLikeStrtoull},
  {"10000000000000000", TRUE, 16},
  {"FFFFFFFFFFFFFFFFF", TRUE, 16},
  {"  0x123456789abcdef01", TRUE, 20},
  {"0", FALSE, kLikeStrtoull},
  {"42", FALSE, kLikeStrtoull},
  {"  42abc", FALSE, kLikeStrtoull},
  {"\t007", FALSE, kLikeStrtoull},
  {"12x", FALSE, kLikeStrtoull},
  {"0x12", FALSE, kLikeStrtoull},
  {"18446744073709551615", FALSE, kLikeStrtoull},
  {"000000000000000000000018446744073709551615", FALSE, kLikeStrtoull},
  {"18446744073709551616", FALSE, 19},
  {"  0018446744073709551616", FALSE, 23},
  {"99999999999999999999", FALSE, 19},
};

TEST(NumberText, AgreesWithStrtoull) {
  ScopedAssertCapture Capture;
  for (const StrtoullCase &Case : kStrtoullCases) {
    SCOPED_TRACE(std::string(Case.Hex ? "hex " : "decimal ") + Case.Text);
    char *HostEnd;
    // strtoull sets errno on overflow but does not clear it on success, so an earlier ERANGE would
    // count against this row.
    errno = 0;
    unsigned long long Expected = std::strtoull(Case.Text, &HostEnd, Case.Hex ? 16 : 10);
    bool Overflow = errno == ERANGE;
    long ExpectedEnd = Case.End == kLikeStrtoull ? HostEnd - Case.Text : Case.End;

    std::u16string Text = Widen(Case.Text);
    CHAR16 *End = nullptr;
    UINT64 Value = 7;
    // On overflow strtoull returns the largest 64-bit value. The parser must store that same value
    // although its status is RETURN_UNSUPPORTED, so here a failure does write its outputs.
    EXPECT_EQ(Parse(Case.Hex, Text.c_str(), &End, &Value), Overflow ? RETURN_UNSUPPORTED : RETURN_SUCCESS);
    EXPECT_EQ(Value, Expected);
    EXPECT_EQ(End - Text.c_str(), ExpectedEnd);
    // The variants without a status return the same number, which for an overflow is again the
    // largest value.
    EXPECT_EQ(Case.Hex ? HexStrToUint64(Text.c_str()) : DecStrToUint64(Text.c_str()), Expected);
  }
  EXPECT_EQ(Capture.Expressions(), Reports{});
}

// Where the rules are this system's own: only blanks and tabs lead, no sign, and an 'x'
// after any run of zeros opens the digits.
struct OwnRuleCase {
  const char *Text;
  BOOLEAN Hex;
  UINT64 Value;
  // Leading blanks and an accepted prefix count even when no digit follows: "  z" ends at 2 and
  // "0xg" ends at 2.
  long End;
};

// strtoull would differ on these rows: it skips the newline, takes the signs, and ends "0xg" after
// the zero.
const OwnRuleCase kOwnRuleCases[] = {
  {"00x1F", TRUE, 0x1F, 5},
  {"0x", TRUE, 0, 2},
  {"0xg", TRUE, 0, 2},
  {"   ", TRUE, 0, 3},
  {"", FALSE, 0, 0},
  {"  z", FALSE, 0, 2},
  {"+5", FALSE, 0, 0},
  {"-1", FALSE, 0, 0},
  {"\n5", FALSE, 0, 0},
};

TEST(NumberText, OwnRules) {
  ScopedAssertCapture Capture;
  for (const OwnRuleCase &Case : kOwnRuleCases) {
    SCOPED_TRACE(Case.Text);
    std::u16string Text = Widen(Case.Text);
    CHAR16 *End = nullptr;
    // No row expects 7, so a value that was not stored is noticed.
    UINT64 Value = 7;
    // Text without a digit also succeeds, with value 0. Success alone therefore does not tell a
    // caller that a number was read.
    EXPECT_EQ(Parse(Case.Hex, Text.c_str(), &End, &Value), RETURN_SUCCESS);
    EXPECT_EQ(Value, Case.Value);
    EXPECT_EQ(End - Text.c_str(), Case.End);
  }
  EXPECT_EQ(Capture.Expressions(), Reports{});
}

// A null pointer is reported once and nothing is stored. HexStrToUint64 has no status to return,
// so it answers 0.
TEST(NumberText, NullPointersAreReported) {
  ScopedAssertCapture Capture;
  UINT64 Value = 7;
  EXPECT_EQ(HexStrToUint64Safe(nullptr, nullptr, &Value), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(DecStrToUint64Safe(u"1", nullptr, nullptr), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(HexStrToUint64(nullptr), 0u);
  EXPECT_EQ(Value, 7u);
  EXPECT_EQ(Capture.Expressions(),
            (Reports{"(String != ((void *) 0))", "(Data != ((void *) 0))", "(String != ((void *) 0))"}));
}

// The limit is 1,000,000 characters without the terminator: that many zeros still parse, one more
// is refused. The refusal leaves both the value and the end pointer alone, unlike an overflow,
// which stores both.
TEST(NumberText, OverlongTextIsAnsweredByStatusAlone) {
  std::u16string AtLimit(1000000, u'0');
  std::u16string OverLimit(1000001, u'0');
  ScopedAssertCapture Capture;

  CHAR16 *End = nullptr;
  UINT64 Value = 7;
  EXPECT_EQ(DecStrToUint64Safe(AtLimit.c_str(), &End, &Value), RETURN_SUCCESS);
  EXPECT_EQ(Value, 0u);
  EXPECT_EQ(End, AtLimit.c_str() + 1000000);

  End = nullptr;
  Value = 7;
  EXPECT_EQ(HexStrToUint64Safe(OverLimit.c_str(), &End, &Value), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(DecStrToUint64Safe(OverLimit.c_str(), &End, &Value), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(Value, 7u);
  EXPECT_EQ(End, nullptr);
  // Without a status, overlong text looks the same as a real zero.
  EXPECT_EQ(DecStrToUint64(OverLimit.c_str()), 0u);
  EXPECT_EQ(Capture.Expressions(), Reports{});
}

TEST(NumberText, HexDigits) {
  for (int Char = 0; Char < 0x10000; Char++) {
    const char *Digits = "0123456789abcdefABCDEF";
    // Two guards keep strchr honest. It finds the terminator when asked for 0, and it converts its
    // argument to char, so 0x130 would be looked up as 0x30, the digit '0'.
    bool IsDigit = Char != 0 && Char < 0x80 && std::strchr(Digits, Char) != nullptr;
    ASSERT_EQ(InternalIsHexDigit(static_cast<CHAR16>(Char)), IsDigit) << Char;
    if (IsDigit) {
      EXPECT_EQ(InternalHexCharToValue(static_cast<CHAR16>(Char)), std::strtoul(std::string(1, char(Char)).c_str(), nullptr, 16));
    }
  }
}

// Reference pattern for rejected texts: any field stored before the fault was found would differ
// from it.
const GUID kUntouched = {0xAAAAAAAA, 0xAAAA, 0xAAAA, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}};

TEST(GuidText, ReadsTheRegistryForm) {
  GUID Guid = kUntouched;
  // The closing brace is accepted because it comes after the last digit and nothing there is
  // examined. An opening brace is refused, as the last row of the next test shows.
  ASSERT_EQ(ParseGuidStrSafe(u"12345678-9ABC-DEF0-1234-56789abcdef0}", &Guid), RETURN_SUCCESS);
  EXPECT_EQ(Guid.Data1, 0x12345678u);
  EXPECT_EQ(Guid.Data2, 0x9ABC);
  EXPECT_EQ(Guid.Data3, 0xDEF0);
  // The last two groups are read as single bytes in text order, not as numbers.
  const UINT8 Data4[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  EXPECT_EQ(std::memcmp(Guid.Data4, Data4, 8), 0);
  // Stored little-endian, as the firmware keeps GUIDs in memory.
  const UINT8 Stored[] = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  // Only the first three fields are reversed in memory: Data1 0x12345678 is kept as 78 56 34 12,
  // while Data4 stays in text order.
  EXPECT_EQ(std::memcmp(&Guid, Stored, 16), 0);
}

// The groups have a fixed number of digits, and the leniency of the number parsers does not apply:
// "0x345678" and " 2345678" both fill eight places but are refused.
TEST(GuidText, RejectsOtherShapesWithoutTouchingTheGuid) {
  // Literals: a parser reading past a terminator would leave them (and be caught).
  const CHAR16 *const kTexts[] = {
    u"",
    u"12345678",
    u"12345678-9ABC",
    u"12345678-9ABC-DEF0-1234-56789abcdef",
    u"12345678_9ABC-DEF0-1234-56789abcdef0",
    u"12345678-9ABC-DEF0-1234+56789abcdef0",
    u"1234567G-9ABC-DEF0-1234-56789abcdef0",
    u"0x345678-9ABC-DEF0-1234-56789abcdef0",
    u" 2345678-9ABC-DEF0-1234-56789abcdef0",
    u"{12345678-9ABC-DEF0-1234-56789abcdef0}",
  };
  ScopedAssertCapture Capture;
  for (const CHAR16 *Text : kTexts) {
    GUID Guid = kUntouched;
    EXPECT_EQ(ParseGuidStrSafe(Text, &Guid), RETURN_UNSUPPORTED) << std::u16string(Text).size();
    EXPECT_EQ(std::memcmp(&Guid, &kUntouched, sizeof(GUID)), 0);
  }
  // This has to come before the null pointer calls, because they add their reports to the same
  // capture.
  EXPECT_EQ(Capture.Expressions(), Reports{});

  GUID Guid;
  EXPECT_EQ(ParseGuidStrSafe(nullptr, &Guid), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(ParseGuidStrSafe(u"12345678-9ABC-DEF0-1234-56789abcdef0", nullptr), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(Capture.Expressions(), (Reports{"(String != ((void *) 0))", "(Guid != ((void *) 0))"}));
}

}  // namespace
