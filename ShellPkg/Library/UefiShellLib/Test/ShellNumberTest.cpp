// Number text against the C library's strtoull on the same text, with every place where the
// shell reads a number differently marked, and the text builders.
#include <Library/MemoryAllocationLib.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "ShellFixture.h"

namespace {

// One row drives two readers of the same text: Status and Value are what ParseTextNumber64 must
// give, and Differs tells whether strtoull may disagree. Value is compared only for EFI_SUCCESS
// and EFI_DEVICE_ERROR, so the 0 in an EFI_INVALID_PARAMETER row is a filler.
struct NUMBER_CASE {
  const char *Text;
  BOOLEAN ForceHex;
  BOOLEAN StopAtSpace;
  EFI_STATUS Status;
  UINT64 Value;
  // Why strtoull (base 16 with ForceHex, else 0, the whole text or up to a blank with
  // StopAtSpace) reads it otherwise; nullptr where it agrees.
  const char *Differs;
};

// This is 18446744073709551615, the largest UINT64. The table holds it in decimal and in hex as
// the last values accepted, next to the overflow rows.
constexpr UINT64 kMax = ~0ull;

// In the overflow rows Value is what was gathered before the digit that no longer fits.
// 1844674407370955161 times 10 plus the last digit 6 is one more than kMax, so the reading stops
// there; in hex a seventeenth digit would need a 65th bit, which leaves 0x1000000000000000.
const NUMBER_CASE kNumbers[] = {
  {"0", FALSE, FALSE, EFI_SUCCESS, 0, nullptr},
  {"42", FALSE, FALSE, EFI_SUCCESS, 42, nullptr},
  {"0x1F", FALSE, FALSE, EFI_SUCCESS, 31, nullptr},
  {"0X1f", FALSE, FALSE, EFI_SUCCESS, 31, nullptr},
  {"1F", TRUE, FALSE, EFI_SUCCESS, 31, nullptr},
  {"18446744073709551615", FALSE, FALSE, EFI_SUCCESS, kMax, nullptr},
  {"0xFFFFFFFFFFFFFFFF", FALSE, FALSE, EFI_SUCCESS, kMax, nullptr},
  {"1F", FALSE, FALSE, EFI_SUCCESS, 31, "text that reads only as hexadecimal is hexadecimal"},
  {"012", FALSE, FALSE, EFI_SUCCESS, 12, "a leading zero is not octal"},
  {"0x", FALSE, FALSE, EFI_SUCCESS, 0, "\"0x\" alone is 0"},
  {"-5", FALSE, FALSE, EFI_INVALID_PARAMETER, 0, "no negative numbers: strtoull wraps them"},
  {"18446744073709551616", FALSE, FALSE, EFI_DEVICE_ERROR, 1844674407370955161ull,
   "beyond 64 bits is EFI_DEVICE_ERROR with the value reached, not ULLONG_MAX"},
  {"0x10000000000000000", FALSE, FALSE, EFI_DEVICE_ERROR, 0x1000000000000000ull,
   "beyond 64 bits is EFI_DEVICE_ERROR with the value reached, not ULLONG_MAX"},
  {"12 34", FALSE, TRUE, EFI_SUCCESS, 12, nullptr},
  {"12 34", FALSE, FALSE, EFI_INVALID_PARAMETER, 0, nullptr},
  {" 12", FALSE, FALSE, EFI_INVALID_PARAMETER, 0, "a leading blank is no number without StopAtSpace"},
  {"x12", FALSE, FALSE, EFI_INVALID_PARAMETER, 0, nullptr},
  {"", FALSE, FALSE, EFI_INVALID_PARAMETER, 0, nullptr},
  {"12g", FALSE, FALSE, EFI_INVALID_PARAMETER, 0, nullptr},
  {"0x1G", TRUE, FALSE, EFI_INVALID_PARAMETER, 0, nullptr},
};

// Each row is checked three times: the status, the value where one is stored, and then whether
// strtoull agrees exactly when Differs is nullptr.
TEST(ShellNumberTest, AgainstStrtoull) {
  for (const NUMBER_CASE &Case : kNumbers) {
    SCOPED_TRACE(Case.Text);
    // Widening each char by itself is enough because the table holds only ASCII. The length leaves
    // out the terminator, and "" becomes an empty string rather than a null pointer.
    const std::u16string Text(Case.Text, Case.Text + std::char_traits<char>::length(Case.Text));
    // No row expects 0xDEAD, so a parse that reports success without storing a value fails the
    // comparison below.
    UINT64 Value = 0xDEAD;
    EXPECT_EQ(ParseTextNumber64(Text.c_str(), &Value, Case.ForceHex, Case.StopAtSpace), Case.Status);
    // EFI_DEVICE_ERROR counts as an error for EFI_ERROR but still stores the value reached, so it
    // has to be named here.
    if (!EFI_ERROR(Case.Status) || Case.Status == EFI_DEVICE_ERROR) {
      EXPECT_EQ(Value, Case.Value);
    }
    // strtoull sets errno on overflow and never clears it. Without this reset the first overflow
    // row would make every later row look refused.
    errno = 0;
    char *End = nullptr;
    // Base 0 lets the prefix choose: "0x1F" is hex, "012" is octal 10, and "1F" is decimal 1 with
    // End left on the 'F'.
    const UINT64 Theirs = std::strtoull(Case.Text, &End, Case.ForceHex ? 16 : 0);
    const bool TheyAccept = errno == 0 && End != Case.Text && (*End == 0 || (Case.StopAtSpace && *End == ' '));
    // Agreement: the same value taken, or both refusing the text as no number.
    const bool Agree = TheyAccept ? Case.Status == EFI_SUCCESS && Theirs == Case.Value
                                  : Case.Status == EFI_INVALID_PARAMETER;
    // This works in both directions, so a reason that no longer holds fails like an unmarked
    // difference. For "-5" strtoull accepts a wrapped value while Status is EFI_INVALID_PARAMETER:
    // Agree is false, and the row passes because it has a reason.
    EXPECT_EQ(Agree, Case.Differs == nullptr) << (Case.Differs != nullptr ? Case.Differs : "should agree");
  }
}

TEST(ShellNumberTest, ConversionsAndTests) {
  EXPECT_EQ(TextToUnsigned(u"10"), 10u);
  EXPECT_EQ(TextToUnsigned(u"0x10"), 16u);
  EXPECT_EQ(TextToUnsigned(u"a"), 10u);
  // All ones is the result for text that is no number, since the function has no status to return.
  EXPECT_EQ(TextToUnsigned(u"zz"), ~static_cast<UINTN>(0));
  EXPECT_EQ(TextToUnsigned(u"-5"), ~static_cast<UINTN>(0)) << "an unsigned value never comes from '-'";
  // The conversion ends at a blank, unlike ParseTextNumber64 without StopAtSpace, which refuses
  // "12 34".
  EXPECT_EQ(TextToUnsigned(u"7 8"), 7u);
  EXPECT_FALSE(IsNumberText(u"", FALSE));
  EXPECT_TRUE(IsNumberText(u"0", FALSE));
  EXPECT_TRUE(IsNumberText(u"0x", FALSE));
  EXPECT_FALSE(IsNumberText(u"-1", FALSE));
  EXPECT_TRUE(IsNumberText(u"ff", TRUE));
  EXPECT_EQ(ParseTextNumber64(u"31", nullptr, FALSE, FALSE), EFI_NOT_FOUND) << "a number, without a value";
  // The shape test still takes a sign: that is how "-5" is told from a flag.
  EXPECT_TRUE(IsHexOrDecimalText(u"-5", FALSE, FALSE, FALSE));
  // The last argument admits the ':' of a time value; the same text without it is refused in the
  // next check.
  EXPECT_TRUE(IsHexOrDecimalText(u"-08:00", FALSE, FALSE, TRUE));
  EXPECT_FALSE(IsHexOrDecimalText(u"-08:00", FALSE, FALSE, FALSE));
  EXPECT_FALSE(IsHexOrDecimalText(u"x1", FALSE, FALSE, FALSE));
  EXPECT_FALSE(IsHexOrDecimalText(nullptr, FALSE, FALSE, FALSE));
  EXPECT_TRUE(IsHexDigitChar(u'f'));
  EXPECT_FALSE(IsHexDigitChar(u'g'));
}

// ---- Text builders (pool from the platform, so they run in the fixture).

class ShellTextTest : public ShellLibTest {};

struct REPLACE_CASE {
  const char *What;
  const CHAR16 *Source;
  const CHAR16 *Pattern;
  const CHAR16 *Replacement;
  BOOLEAN SkipAfterCaret;
  // A CHAR16 takes two bytes, so "abc" with its terminator needs 8.
  UINTN Size;  // bytes
  EFI_STATUS Status;
  // What the destination holds afterwards, also on failure. "?" means it was left untouched. In "a
  // replacement one short" the 8 bytes hold four characters, 'a' plus "%%N" would leave no room
  // for the terminator, and so the whole replacement is dropped and "a" stays.
  std::u16string Result;
};

TEST_F(ShellTextTest, CopyWithReplace) {
  const REPLACE_CASE Cases[] = {
    {"every match", u"a%Nb%N", u"%N", u"%%N", FALSE, 64, EFI_SUCCESS, u"a%%Nb%%N"},
    {"after a caret", u"^%N %N", u"%N", u"%%N", TRUE, 64, EFI_SUCCESS, u"^%N %%N"},
    {"a caret without skipping", u"^%N", u"%N", u"%%N", FALSE, 64, EFI_SUCCESS, u"^%%N"},
    {"replacements are not searched again", u"aa", u"a", u"aa", FALSE, 64, EFI_SUCCESS, u"aaaa"},
    {"exact fit, terminator counted", u"abc", u"x", u"y", FALSE, 8, EFI_SUCCESS, u"abc"},
    {"one short", u"abc", u"x", u"y", FALSE, 6, EFI_BUFFER_TOO_SMALL, u"ab"},
    {"a replacement that fits exactly", u"a%N", u"%N", u"%%N", FALSE, 10, EFI_SUCCESS, u"a%%N"},
    {"a replacement one short", u"a%N", u"%N", u"%%N", FALSE, 8, EFI_BUFFER_TOO_SMALL, u"a"},
    {"an empty pattern", u"abc", u"", u"y", FALSE, 64, EFI_INVALID_PARAMETER, u"?"},
    {"an empty source", u"", u"x", u"y", FALSE, 64, EFI_INVALID_PARAMETER, u"?"},
  };
  for (const REPLACE_CASE &Case : Cases) {
    SCOPED_TRACE(Case.What);
    // The '?' shows whether a refused call wrote anything, and the zeros behind it show a write
    // past the size.
    CHAR16 Destination[32] = {u'?', 0};
    EXPECT_EQ(CopyWithReplace(Case.Source, Destination, Case.Size, Case.Pattern, Case.Replacement,
                              Case.SkipAfterCaret),
              Case.Status);
    EXPECT_EQ(std::u16string(Destination), Case.Result);
    // The index is the first character past the size, 4 for 8 bytes. For 64 bytes it would be 32,
    // outside the array, so the last element is checked instead.
    EXPECT_EQ(Destination[Case.Size / 2 < 32 ? Case.Size / 2 : 31], 0) << "nothing beyond the size";
  }
}

TEST_F(ShellTextTest, AppendToGrowingString) {
  CHAR16 *Text = nullptr;
  UINTN Size = 0;
  for (const CHAR16 *Piece : {u"a", u"bc", u"def"}) {
    ASSERT_NE(AppendToGrowingString(&Text, &Size, Piece, 0), nullptr);
    // Size counts bytes of the buffer, which may be larger than the string needs but never
    // smaller.
    EXPECT_GE(Size, StrSize(Text));
  }
  EXPECT_EQ(std::u16string(Text), u"abcdef");
  EXPECT_EQ(AppendToGrowingString(&Text, &Size, nullptr, 0), Text) << "no source changes nothing";
  // A count of 2 takes only "gh"; the count of 0 used above takes the whole piece.
  ASSERT_NE(AppendToGrowingString(&Text, &Size, u"ghijk", 2), nullptr);
  EXPECT_EQ(std::u16string(Text), u"abcdefgh");

  // Size 0 starts a new string, whatever the pointer held.
  CHAR16 *Old = Text;
  Size = 0;
  ASSERT_NE(AppendToGrowingString(&Text, &Size, u"new", 0), nullptr);
  // Old has not been freed yet, so a new buffer cannot have the same address by reuse.
  EXPECT_NE(Text, Old);
  EXPECT_EQ(std::u16string(Text), u"new");
  // Starting a new string leaves the earlier buffer with the caller, so both must be freed here.
  FreeBuffer(Old);
  FreeBuffer(Text);

  // An empty piece starts an empty string.
  CHAR16 *Empty = nullptr;
  UINTN EmptySize = 0;
  ASSERT_NE(AppendToGrowingString(&Empty, &EmptySize, u"", 0), nullptr);
  EXPECT_EQ(std::u16string(Empty), u"");
  EXPECT_EQ(EmptySize, sizeof(CHAR16));
  FreeBuffer(Empty);

  // Without a size: a string of exactly the characters asked for.
  CHAR16 *Exact = nullptr;
  ASSERT_NE(AppendToGrowingString(&Exact, nullptr, u"xyz", 0), nullptr);
  EXPECT_EQ(std::u16string(Exact), u"xyz");
  FreeBuffer(Exact);
}

}  // namespace
