// Lengths, comparison and search of UTF-16 and ASCII strings.
#include <Library/BaseLib.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Host/HostAssert.h"

// Runs the length, comparison and search routines on fixed inputs and checks what they return and,
// in most tests, which assertions they raised. A ScopedAssertCapture set up ahead of the calls
// collects the text of failed assertions, so a test can go on to check the value returned after a
// report. The comparison cases are kept once as narrow strings and widened for the UTF-16
// routines, so both encodings must give the same differences.
extern "C" const CHAR8 gEfiCallerBaseName[] = "BaseLibStringTest";

namespace {

using Reports = std::vector<std::string>;

TEST(StringLength, UnicodeLimitIsBelowTheMaximumAtEveryPosition) {
  std::u16string AtLimit(1000000, u'a');
  std::u16string OverLimit(1000001, u'a');
  ScopedAssertCapture Capture;

  EXPECT_EQ(StrLen(AtLimit.c_str()), 1000000u);
  // The size counts the terminator: (1000000 + 1) characters of 2 bytes make 2000002.
  EXPECT_EQ(StrSize(AtLimit.c_str()), 2000002u);
  EXPECT_EQ(Capture.Expressions(), Reports{});

  EXPECT_EQ(StrLen(OverLimit.c_str()), 1000001u);
  // One character more raises a single report, yet the full length is still returned: the
  // assertion does not cut the count short.
  EXPECT_EQ(Capture.Expressions(), Reports{"Length < _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength"});
}

TEST(StringLength, AsciiLimitIsBelowTheMaximumAtEveryPosition) {
  std::string AtLimit(1000000, 'a');
  std::string OverLimit(1000001, 'a');
  ScopedAssertCapture Capture;

  EXPECT_EQ(AsciiStrLength(AtLimit.c_str()), 1000000u);
  EXPECT_EQ(AsciiStrSize(AtLimit.c_str()), 1000001u);
  EXPECT_EQ(Capture.Expressions(), Reports{});

  EXPECT_EQ(AsciiStrLength(OverLimit.c_str()), 1000001u);
  EXPECT_EQ(Capture.Expressions(), Reports{"Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength"});
}

TEST(StringLength, NullStringsAreReported) {
  ScopedAssertCapture Capture;
  EXPECT_EQ(StrLen(nullptr), 0u);
  EXPECT_EQ(AsciiStrLength(nullptr), 0u);
  // No string has no size, not the size of an empty one.
  EXPECT_EQ(StrSize(nullptr), 0u);
  EXPECT_EQ(AsciiStrSize(nullptr), 0u);
  // Four calls leave four reports, so the size routines must report a missing string once each,
  // not once per layer.
  EXPECT_EQ(Capture.Expressions(), Reports(4, "String != ((void *) 0)"));
}

TEST(StringLength, BoundedLengthsReadNoFurtherThanMaxSize) {
  // Exactly five characters and no terminator: a read past them is a heap overflow.
  std::unique_ptr<CHAR16[]> Wide(new CHAR16[5]);
  std::unique_ptr<CHAR8[]> Narrow(new CHAR8[5]);
  for (int Index = 0; Index < 5; Index++) {
    Wide[Index] = u'w';
    Narrow[Index] = 'n';
  }
  EXPECT_EQ(StrnLenS(Wide.get(), 5), 5u);
  EXPECT_EQ(AsciiStrnLenS(Narrow.get(), 5), 5u);
  // Here the terminator ends the count before the bound; in the next check the bound of 2 ends it
  // before the terminator.
  EXPECT_EQ(StrnLenS(u"abc", 5), 3u);
  EXPECT_EQ(AsciiStrnLenS("abc", 2), 2u);
  EXPECT_EQ(StrnLenS(nullptr, 5), 0u);
  EXPECT_EQ(AsciiStrnLenS(nullptr, 5), 0u);
  EXPECT_EQ(StrnLenS(u"abc", 0), 0u);

  ScopedAssertCapture Capture;
  // One byte past an aligned allocation gives an odd address. The bound of 0 means no character
  // has to be read through it, leaving the alignment report as the only effect.
  const CHAR16 *Odd = reinterpret_cast<const CHAR16 *>(reinterpret_cast<const UINT8 *>(Wide.get()) + 1);
  EXPECT_EQ(StrnLenS(Odd, 0), 0u);
  EXPECT_EQ(Capture.Expressions(), Reports{"((UINTN) String & 0x00000001) == 0"});
}

// Length applies to the bounded comparisons only; the caseless one runs to the first difference or
// the terminator. So "abc" and "abd" with Length 2 expect 0 in one column and 'C' - 'D' = -1 in
// the other.
struct CompareCase {
  const char *First;
  const char *Second;
  UINTN Length;
  INTN Expected;        // StrnCompare / AsciiStrnCompare with Length
  // Letters are folded to upper case before subtracting, and nothing else is: "a[" against "A{"
  // matches on the first character, then gives '[' - '{' = 91 - 123 = -32.
  INTN ExpectedNoCase;  // AsciiStrCompareNoCase
};

// Differences are between unsigned characters, so 0xE9 sorts after 'a'.
const CompareCase kCompareCases[] = {
  {"abc", "abc", 3, 0, 0},
  {"abc", "abd", 3, 'c' - 'd', 'C' - 'D'},
  {"abc", "abd", 2, 0, 'C' - 'D'},
  {"abc", "ab", 3, 'c', 'C'},
  {"ab", "abc", 9, -'c', -'C'},
  {"", "", 1, 0, 0},
  {"abc", "ABD", 3, 'a' - 'A', 'C' - 'D'},
  {"a[", "A{", 2, 'a' - 'A', '[' - '{'},
  {"\xE9", "a", 1, 0xE9 - 'a', 0xE9 - 'A'},
  {"x", "y", 0, 0, 'X' - 'Y'},
};

std::u16string Widen(const char *Text) {
  std::u16string Wide;
  for (; *Text != 0; Text++) {
    // Without the cast, a signed char holding 0xE9 would be sign-extended to 0xFFE9, and the wide
    // difference would no longer match the narrow one.
    Wide.push_back(static_cast<UINT8>(*Text));
  }
  return Wide;
}

TEST(StringCompare, TakesDifferencesOfUnsignedCharacters) {
  ScopedAssertCapture Capture;
  for (const CompareCase &Case : kCompareCases) {
    SCOPED_TRACE(std::string(Case.First) + " / " + Case.Second);
    std::u16string First = Widen(Case.First);
    std::u16string Second = Widen(Case.Second);
    EXPECT_EQ(StrnCompare(First.c_str(), Second.c_str(), Case.Length), Case.Expected);
    EXPECT_EQ(AsciiStrnCompare(Case.First, Case.Second, Case.Length), Case.Expected);
    EXPECT_EQ(AsciiStrCompareNoCase(Case.First, Case.Second), Case.ExpectedNoCase);
    INTN Full = StrCompare(First.c_str(), Second.c_str());
    // The bound of 100 exceeds every string in the table, so the terminator ends both comparisons
    // and they must agree.
    EXPECT_EQ(Full, StrnCompare(First.c_str(), Second.c_str(), 100));
  }
  EXPECT_EQ(Capture.Expressions(), Reports{});
}

TEST(StringCompare, LengthAboveTheMaximumIsReported) {
  ScopedAssertCapture Capture;
  // The excessive Length is reported but the comparison still takes place, giving 'a' - 'b' = -1.
  EXPECT_EQ(StrnCompare(u"a", u"b", 1000001), -1);
  EXPECT_EQ(AsciiStrnCompare("b", "a", 1000001), 1);
  EXPECT_EQ(Capture.Expressions(), (Reports{"Length <= _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength",
                                            "Length <= _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength"}));
}

// With a debugger letting the reports go, a missing string gives the neutral result instead of
// a read through NULL: the length check reports it, then the routine's own size check.
TEST(StringCompare, NullStringsGiveTheNeutralResult) {
  const std::string Null = "String != ((void *) 0)";
  const struct {
    const char *Name;
    // Wrapping each call in a lambda gives routines with different parameters one signature;
    // StrStr's pointer is reduced to 0 when it is null.
    std::function<INTN()> Call;
    Reports Expected;
  } Cases[] = {
    {"StrCompare first", [] { return StrCompare(nullptr, u"a"); }, {Null, "StrSize (FirstString) != 0"}},
    {"StrCompare second", [] { return StrCompare(u"a", nullptr); }, {Null, "StrSize (SecondString) != 0"}},
    {"StrnCompare first", [] { return StrnCompare(nullptr, u"a", 1); }, {Null, "StrSize (FirstString) != 0"}},
    {"StrnCompare second", [] { return StrnCompare(u"a", nullptr, 1); }, {Null, "StrSize (SecondString) != 0"}},
    {"AsciiStrnCompare first", [] { return AsciiStrnCompare(nullptr, "a", 1); }, {Null, "AsciiStrSize (FirstString)"}},
    {"AsciiStrnCompare second", [] { return AsciiStrnCompare("a", nullptr, 1); }, {Null, "AsciiStrSize (SecondString)"}},
    {"AsciiStrCompareNoCase first", [] { return AsciiStrCompareNoCase(nullptr, "a"); },
     {Null, "AsciiStrSize (FirstString)"}},
    {"AsciiStrCompareNoCase second", [] { return AsciiStrCompareNoCase("a", nullptr); },
     {Null, "AsciiStrSize (SecondString)"}},
    {"StrStr string", [] { return static_cast<INTN>(StrStr(nullptr, u"a") != nullptr); },
     {Null, "StrSize (String) != 0"}},
    {"StrStr search string", [] { return static_cast<INTN>(StrStr(u"a", nullptr) != nullptr); },
     {Null, "StrSize (SearchString) != 0"}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A fresh capture for each case keeps earlier reports out of the exact, ordered list compared
    // below.
    ScopedAssertCapture Capture;
    EXPECT_EQ(Case.Call(), 0);
    EXPECT_EQ(Capture.Expressions(), Case.Expected);
  }
}

TEST(StringSearch, FindsTheFirstOccurrence) {
  const CHAR16 *Text = u"aaabaab";
  EXPECT_EQ(StrStr(Text, u""), Text);
  // The attempt at index 0 matches "aa" and fails on the third character. The search must resume
  // at index 1, inside that partial match, or it would miss this occurrence.
  EXPECT_EQ(StrStr(Text, u"aab"), Text + 1);
  EXPECT_EQ(StrStr(Text, u"baab"), Text + 3);
  EXPECT_EQ(StrStr(Text, u"aaabaab"), Text);
  // The whole text matches before the search string runs out, so reaching the end of the text must
  // count as a failure.
  EXPECT_EQ(StrStr(Text, u"aaabaabx"), nullptr);
  EXPECT_EQ(StrStr(Text, u"c"), nullptr);
  EXPECT_EQ(StrStr(u"", u"a"), nullptr);
}

}  // namespace
