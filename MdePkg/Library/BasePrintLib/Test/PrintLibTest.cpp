// The print engine: directives, field layout, line ends, truncation, count-only mode and the
// entry checks, through every combination of format and output width.
#include <gtest/gtest.h>

#include <Library/PcdLib.h>
#include <Library/PrintLib.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/Host/HostAssert.h"

// Runs format strings through the print functions and compares the text, the returned length and
// the bytes around the output. Check sends one case through four pairings of format and output
// width and two count-only calls, so the directive tests are lists of expected text, format and
// arguments. CheckTruncation repeats a case at growing buffer sizes with guard values behind the
// buffer. Engine and CountWide turn their variadic arguments into a VA_LIST for functions that
// take one. Tests of refused input hold a ScopedAssertCapture across the call and compare the
// reported expressions word for word.
extern "C" const CHAR8 gEfiCallerBaseName[] = "PrintLibTest";

namespace {

// Far above the longest text given to Check, so a wrong count there cannot come from truncation.
constexpr UINTN kBigBuffer = 512;
// Fill for bytes that a call must leave alone. It is neither zero nor an ASCII character, so a
// stray terminator or digit shows up against it.
constexpr UINT8 kGuard = 0xA5;

std::u16string Widen(const std::string &Text) {
  std::u16string Wide;
  for (char C : Text) {
    // The cast keeps a byte such as 0xE9 as U+00E9; a signed char would be sign-extended to
    // 0xFFE9.
    Wide.push_back(static_cast<UINT8>(C));
  }
  return Wide;
}

// The engine itself, for the flag combinations that no entry point passes.
UINTN Engine(CHAR8 *Buffer, UINTN BufferSize, PRINT_FLAGS Flags, const void *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  // The format is passed as CHAR8 * at either width; FORMAT_UNICODE in Flags is what makes the
  // engine read it as 16-bit characters.
  const UINTN Count = FormatIntoBuffer(Buffer, BufferSize, Flags, static_cast<const CHAR8 *>(Format), Marker);
  VA_END(Marker);
  return Count;
}

UINTN CountWide(const CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  const UINTN Count = CountWideFormatChars(Format, Marker);
  VA_END(Marker);
  return Count;
}

// Formats Format with Args on every path (8-bit and UTF-16 formats, 8-bit and UTF-16 output,
// count-only) and expects Expected from each.  Arguments are passed as the engine reads them:
// int without 'l', UINT64 with it, UINTN for '*', 'c' and 'r', pointers for the rest.
template <typename... ARGS>
void Check(const std::string &Expected, const char *Format, ARGS... Args) {
  // A failure below is reported at the same few lines for every case, so the trace adds the format
  // that was being checked.
  SCOPED_TRACE(testing::Message() << "format \"" << Format << "\"");
  const std::u16string WideFormat = Widen(Format);
  const std::u16string WideExpected = Widen(Expected);

  CHAR8 Ascii[kBigBuffer];
  // The returned length leaves out the terminator. Args is expanded anew for each of the six
  // calls, so none depends on how far another read its list.
  EXPECT_EQ(FormatAsciiStr(Ascii, sizeof(Ascii), Format, Args...), Expected.size());
  EXPECT_EQ(std::string(Ascii), Expected) << "8-bit format, 8-bit output";

  CHAR16 Wide[kBigBuffer];
  EXPECT_EQ(FormatWideStr(Wide, sizeof(Wide), WideFormat.c_str(), Args...), Expected.size());
  EXPECT_EQ(std::u16string(Wide), WideExpected) << "UTF-16 format, UTF-16 output";

  // The engine takes its size in output characters, 512 here, while FormatWideStr above takes
  // bytes, 1024 for the same array.
  EXPECT_EQ(Engine(reinterpret_cast<CHAR8 *>(Wide), kBigBuffer, OUTPUT_UNICODE, Format, Args...), Expected.size());
  EXPECT_EQ(std::u16string(Wide), WideExpected) << "8-bit format, UTF-16 output";

  EXPECT_EQ(Engine(Ascii, sizeof(Ascii), FORMAT_UNICODE, WideFormat.c_str(), Args...), Expected.size());
  EXPECT_EQ(std::string(Ascii), Expected) << "UTF-16 format, 8-bit output";

  // Counting needs no buffer: null with size 0 must still give the full length.
  EXPECT_EQ(Engine(nullptr, 0, COUNT_ONLY_NO_PRINT, Format, Args...), Expected.size()) << "count, 8-bit format";
  EXPECT_EQ(CountWide(WideFormat.c_str(), Args...), Expected.size()) << "count, UTF-16 format";
}

TEST(PrintEngine, PlainTextAndLineEnds) {
  Check("", "");
  Check("abc", "abc");
  Check("a\r\nb", "a\nb");
  Check("a\r\nb", "a\n\rb");
  Check("a\r\nb", "a\r\nb");
  Check("a\rb", "a\rb");
  Check("a\r\rb", "a\r\rb");
  Check("a\r\n\r\nb", "a\n\nb");
  // Paired as \n\r and \n, or as \n and \r\n, these three characters make two line ends, not
  // three.
  Check("a\r\n\r\nb", "a\n\r\nb");
  Check("\r\n", "\n");
  Check("\r", "\r");
  // As directives, line ends are texts of their own.
  Check("\r\nx", "%\nx");
  Check("\r\nx", "%\n\rx");
  Check("\rx", "%\rx");
  Check("\r\nx", "%\r\nx");
  // The line end counts as two characters of the field, so a width of 5 leaves three blanks.
  Check("   \r\n", "%5\n");
}

TEST(PrintEngine, PercentUnknownDirectivesAndFormatEnds) {
  Check("%", "%%");
  Check("100%", "100%%");
  // An unknown directive prints its own character, and the lines below lay it out like a
  // one-character text: width 3 adds two blanks, precision 0 removes it.
  Check("q", "%q");
  Check("h", "%h");
  Check("    %", "%5%");
  Check("q  |", "%-3q|");
  Check("", "%.0q");
  Check("abc", "abc%");
  // The format ends inside the directive. The field is empty but its width is still filled, so
  // four blanks follow "ab".
  Check("ab    ", "ab%4");
  Check("    ", "%-4");
  // Zero-fill does not reach an empty field, which gets blanks.
  Check("     ", "%05");
  Check("", "%.3");
  Check("", "%l");
  Check("", "%+");
}

TEST(PrintEngine, SignedDecimal) {
  Check("0", "%d", 0);
  Check("42", "%d", 42);
  Check("-42", "%d", -42);
  Check("2147483647", "%d", MAX_INT32);
  // The minimum is written as a subtraction because 2147483648 does not fit an int.
  Check("-2147483648", "%d", -MAX_INT32 - 1);
  Check("  -42", "%5d", -42);
  // The sign takes one of the five places and stands before the zeros: "-" and then "0042".
  Check("-0042", "%05d", -42);
  Check("-42  |", "%-5d|", -42);
  // Left alignment cancels zero-fill, since zeros behind the digits would change the number.
  Check("42   |", "%-05d|", 42);
  // A width is a minimum; three characters are not cut to two.
  Check("-42", "%2d", -42);
  Check("         1", "%10d", 1);
  Check("-000000001", "%010d", -1);
  Check("+5", "%+d", 5);
  Check("-5", "%+d", -5);
  Check(" 5", "% d", 5);
  Check("-5", "% d", -5);
  // Plus wins over blank in whichever order the two flags are written.
  Check("+5", "% +d", 5);
  Check("+5", "%+ d", 5);
  Check("+0005", "%+05d", 5);
  Check("    5", "% 5d", 5);
  Check("9223372036854775807", "%ld", static_cast<UINT64>(MAX_INT64));
  // 2^63 passed as unsigned has the bit pattern of the lowest INT64.
  Check("-9223372036854775808", "%ld", static_cast<UINT64>(MAX_INT64) + 1);
  Check("-1", "%ld", MAX_UINT64);
  Check("-1", "%Ld", MAX_UINT64);
  Check("-1", "%lld", MAX_UINT64);
}

TEST(PrintEngine, Precision) {
  Check("", "%.0d", 0);
  Check("7", "%.0d", 7);
  // A dot without a number is not precision 0: it acts as precision 1, so the zero stays. "%.s" in
  // the Strings test keeps one character in the same way.
  Check("0", "%.d", 0);
  Check("007", "%.3d", 7);
  Check("-007", "%.3d", -7);
  Check("+007", "%+.3d", 7);
  Check("   007", "%6.3d", 7);
  Check("007   |", "%-6.3d|", 7);
  // A precision cancels zero-fill: 7 becomes "007" and the other three places are blanks.
  Check("   007", "%06.3d", 7);
  Check("     |", "%5.0d|", 0);
  // The sign is not one of the digits that precision counts, so it remains when precision 0
  // removes the lone zero.
  Check("+", "%+.0d", 0);
  Check(" ", "% .0d", 0);
  Check("12345", "%.2d", 12345);
}

TEST(PrintEngine, StarWidthAndPrecision) {
  Check("    42", "%*d", static_cast<UINTN>(6), 42);
  Check("42    |", "%-*d|", static_cast<UINTN>(6), 42);
  Check("0042", "%.*d", static_cast<UINTN>(4), 42);
  // Arguments are taken in the order written: width 6, precision 4, then the value, giving "0042"
  // behind two blanks.
  Check("  0042", "%*.*d", static_cast<UINTN>(6), static_cast<UINTN>(4), 42);
  Check("00042", "%0*d", static_cast<UINTN>(5), 42);
  Check("", "%.*d", static_cast<UINTN>(0), 0);
  Check("   ab", "%*s", static_cast<UINTN>(5), u"ab");
  Check("ab", "%.*a", static_cast<UINTN>(2), "abc");
}

TEST(PrintEngine, Grouping) {
  Check("1,234,567", "%,d", 1234567);
  Check("-1,234", "%,d", -1234);
  Check("123", "%,d", 123);
  Check("1,000", "%,d", 1000);
  Check("999", "%,d", 999);
  Check("0", "%,d", 0);
  Check("+1,000", "%+,d", 1000);
  Check("-2,147,483,648", "%,d", -MAX_INT32 - 1);
  // Commas count toward the width: "1,234,567" is nine characters, so a field of ten gets one
  // blank.
  Check(" 1,234,567", "%,10d", 1234567);
  Check("1,234,567   |", "%-,12d|", 1234567);
  // Grouping cancels zero-fill and any precision.
  Check(" 1,234,567", "%0,10d", 1234567);
  Check("12", "%,.6d", 12);
  // As the precision is ignored, the zero that "%.0d" would drop is printed.
  Check("0", "%,.0d", 0);
  Check("9,223,372,036,854,775,807", "%,ld", static_cast<UINT64>(MAX_INT64));
  Check("4,294,967,295", "%,u", -1);
  // Grouping has no effect on hexadecimal digits.
  Check("123456", "%,x", 0x123456);
}

TEST(PrintEngine, Unsigned) {
  // Without 'l' the argument is read as 32 bits, so -1 gives 2^32 - 1 and not 2^64 - 1.
  Check("4294967295", "%u", -1);
  Check("5", "%+u", 5);
  // The blank flag still works for unsigned decimals, although the plus flag on the line above is
  // dropped.
  Check(" 5", "% u", 5);
  Check("18446744073709551615", "%lu", MAX_UINT64);
  Check("00042", "%05u", 42);
  Check("2147483648", "%u", -MAX_INT32 - 1);
}

TEST(PrintEngine, Hexadecimal) {
  Check("FF", "%x", 255);
  Check("ABCDEF", "%x", 0xabcdef);
  Check("0", "%x", 0);
  Check("", "%.0x", 0);
  Check("FFFFFFFF", "%x", -1);
  Check("80000000", "%x", -MAX_INT32 - 1);
  Check("FFFFFFFFFFFFFFFF", "%lx", MAX_UINT64);
  Check("123456789ABCDEF0", "%lx", 0x123456789ABCDEF0ull);
  Check("123456789ABCDEF0", "%lX", 0x123456789ABCDEF0ull);
  Check("      FF", "%8x", 255);
  // The capital X zero-fills to its width without a 0 flag, where "%8x" above uses blanks. Left
  // alignment and a precision both cancel this, as "%-8X" and "%4.2X" show.
  Check("000000FF", "%8X", 255);
  Check("000000FF", "%08x", 255);
  Check("FF", "%X", 255);
  Check("FF      |", "%-8X|", 255);
  Check("  01|", "%4.2X|", 1);
  Check("000A", "%.4x", 10);
  Check("ABC", "%02x", 0xABC);
  // Hexadecimal keeps the plus flag that "%u" drops.
  Check("+FF", "%+x", 255);
  Check(" FF", "% x", 255);
  Check("+00000FF", "%+08X", 255);
  // The value is widened without its sign: the 32-bit -1 has eight F digits and the rest of the
  // field is zeros.
  Check("0000FFFFFFFF", "%012x", -1);
}

TEST(PrintEngine, Pointers) {
  const void *Pointer = reinterpret_cast<const void *>(static_cast<UINTN>(0x1234));
  Check("1234", "%p", Pointer);
  // Like "%X", a pointer is zero-filled to its width without being asked.
  Check("0000000000001234", "%16p", Pointer);
  Check("0", "%p", static_cast<const void *>(nullptr));
  Check("1234", "%+p", Pointer);
  Check("1234", "% p", Pointer);
  Check("1234    |", "%-8p|", Pointer);
  // A pointer is read at its full 64 bits without an 'l'.
  Check("FFFFFFFF00000000", "%p", reinterpret_cast<const void *>(0xFFFFFFFF00000000ull));
}

TEST(PrintEngine, Strings) {
  // The directive fixes the width of the argument, not the format: 's' takes UTF-16 text and 'a'
  // takes 8-bit text, in formats of either width.
  Check("abc", "%s", u"abc");
  Check("abc", "%S", u"abc");
  Check("abc", "%ls", u"abc");
  Check("abc", "%a", "abc");
  Check("", "%s", u"");
  Check("     ", "%5s", u"");
  Check("<null string>", "%s", static_cast<const CHAR16 *>(nullptr));
  Check("<null string>", "%a", static_cast<const CHAR8 *>(nullptr));
  Check("<nul", "%.4a", static_cast<const CHAR8 *>(nullptr));
  // A precision above the text's length pads in front: "<null string>" has 13 characters, so 20
  // adds seven blanks.
  Check("       <null string>", "%.20s", static_cast<const CHAR16 *>(nullptr));
  Check("abc", "%.3s", u"abcdef");
  Check("   ab", "%.5s", u"ab");
  // The minus flag does not move blanks that come from the precision; they stay in front of the
  // text.
  Check("   ab|", "%-.5s|", u"ab");
  Check("a", "%.s", u"abc");
  Check("", "%.0s", u"abc");
  Check("  abc", "%5s", u"abc");
  Check("abc  |", "%-5s|", u"abc");
  Check("abcd", "%2s", u"abcd");
  Check("   ab|", "%5.2a|", "abc");
  Check("ab   |", "%-5.2a|", "abc");
  // Zero-fill is for numbers; text is padded with blanks.
  Check("  abc", "%05a", "abc");
  // A precision bounds the read: the text needs no terminator (ASan watches the array).
  const CHAR8 Unterminated[3] = {'x', 'y', 'z'};
  const CHAR16 WideUnterminated[3] = {u'x', u'y', u'z'};
  // The arrays decay to pointers in Check's by-value parameters, so their length is lost and the
  // precision alone ends the read.
  Check("xyz", "%.3a", Unterminated);
  Check("xyz", "%.3s", WideUnterminated);
}

TEST(PrintEngine, Characters) {
  Check("A", "%c", static_cast<UINTN>('A'));
  Check("  A", "%3c", static_cast<UINTN>('A'));
  Check("A  |", "%-3c|", static_cast<UINTN>('A'));
  Check("A", "%c", static_cast<UINTN>(0x10041));  // the low 16 bits
  Check("", "%.0c", static_cast<UINTN>('A'));
}

TEST(PrintEngine, WideTextMeetsNarrowOutput) {
  // UTF-16 text keeps its low byte in 8-bit output; 8-bit text is widened.
  CHAR8 Ascii[16];
  CHAR16 Wide[16];
  EXPECT_EQ(FormatAsciiStr(Ascii, sizeof(Ascii), "%c%s", static_cast<UINTN>(0x263A), u"\u0141b"), 3u);
  // 0x263A keeps 0x3A and U+0141 keeps 0x41. The literal is split because \x41b would be read as
  // one escape.
  EXPECT_STREQ(Ascii, "\x3A\x41" "b");
  EXPECT_EQ(FormatWideStr(Wide, sizeof(Wide), u"%c%s", static_cast<UINTN>(0x263A), u"\u0141b"), 3u);
  EXPECT_EQ(std::u16string(Wide), u"\u263A\u0141b");
  EXPECT_EQ(FormatWideStr(Wide, sizeof(Wide), u"\u00E9%a", "\xE9"), 2u);
  EXPECT_EQ(std::u16string(Wide), u"\u00E9\u00E9");
  // The second snowman is an unknown directive, so it prints itself and is narrowed like plain
  // text.
  EXPECT_EQ(Engine(Ascii, sizeof(Ascii), FORMAT_UNICODE, u"\u2603%\u2603"), 2u);
  EXPECT_STREQ(Ascii, "\x03\x03");
}

// Both members have one-byte alignment, so no padding comes between them and Bytes starts at
// offset 1.
struct PackedGuid {
  UINT8 Pad;
  UINT8 Bytes[16];
};

TEST(PrintEngine, Guids) {
  const EFI_GUID Guid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
  Check("8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "%g", &Guid);
  const EFI_GUID Small = {1, 2, 3, {0, 0, 0, 0, 0, 0, 0, 0xa}};
  Check("00000001-0002-0003-0000-00000000000A", "%g", &Small);
  const EFI_GUID High = {0xFFFFFFFF, 0xFFFF, 0x8000, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  Check("FFFFFFFF-FFFF-8000-FFFF-FFFFFFFFFFFF", "%g", &High);
  Check("<null guid>", "%g", static_cast<const EFI_GUID *>(nullptr));
  // The text is 36 characters long, so a width of 40 puts four blanks in front.
  Check("    8BE4DF61-93CA-11D2-AA0D-00E098032B8C|", "%40g|", &Guid);
  Check("8BE4DF61", "%.8g", &Guid);
  // Read byte by byte: a GUID at an odd address prints the same.
  PackedGuid Packed;
  std::memcpy(Packed.Bytes, &Guid, sizeof(Guid));
  Check("8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "%g", static_cast<const void *>(Packed.Bytes));
}

TEST(PrintEngine, Times) {
  EFI_TIME Time = {};
  Time.Year = 2024;
  Time.Month = 3;
  Time.Day = 7;
  Time.Hour = 9;
  Time.Minute = 5;
  // Seconds do not reach the text: "%t" ends at the minutes.
  Time.Second = 59;
  Check("03/07/2024  09:05", "%t", &Time);
  Check("<null time>", "%t", static_cast<const EFI_TIME *>(nullptr));
  // The text has 17 characters, two of them the blanks between date and time, so a width of 19
  // adds two more.
  Check("  03/07/2024  09:05", "%19t", &Time);
  Time.Year = 999;
  Time.Month = 12;
  Time.Day = 31;
  Time.Hour = 23;
  Time.Minute = 59;
  Check("12/31/0999  23:59", "%t", &Time);
}

TEST(PrintEngine, StatusNames) {
  const char *const Warnings[] = {"Success", "Warning Unknown Glyph", "Warning Delete Failure",
                                  "Warning Write Failure", "Warning Buffer Too Small", "Warning Stale Data"};
  const char *const Errors[] = {
      "Load Error",      "Invalid Parameter",    "Unsupported",        "Bad Buffer Size", "Buffer Too Small",
      "Not Ready",       "Device Error",         "Write Protected",    "Out of Resources", "Volume Corrupt",
      "Volume Full",     "No Media",             "Media changed",      "Not Found",       "Access Denied",
      "No Response",     "No mapping",           "Time out",           "Not started",     "Already started",
      "Aborted",         "ICMP Error",           "TFTP Error",         "Protocol Error",  "Incompatible Version",
      "Security Violation", "CRC Error",         "End of Media",       "Reserved (29)",   "Reserved (30)",
      "End of File",     "Invalid Language",     "Compromised Data"};
  for (UINTN Code = 0; Code < ARRAY_SIZE(Warnings); Code++) {
    Check(Warnings[Code], "%r", static_cast<UINTN>(ENCODE_WARNING(Code)));
  }
  // Error codes count from 1, hence the Code - 1 below: code 14 is entry 13, "Not Found".
  for (UINTN Code = 1; Code <= ARRAY_SIZE(Errors); Code++) {
    Check(Errors[Code - 1], "%r", static_cast<UINTN>(ENCODE_ERROR(Code)));
  }
  Check("Not Found", "%r", static_cast<UINTN>(EFI_NOT_FOUND));
  Check("Success", "%r", static_cast<UINTN>(EFI_SUCCESS));
  Check("Warning Stale Data", "%r", static_cast<UINTN>(EFI_WARN_STALE_DATA));
  Check("Compromised Data", "%r", static_cast<UINTN>(EFI_COMPROMISED_DATA));
}

TEST(PrintEngine, UnknownStatusesPrintInHexadecimal) {
  // The warning table ends at code 5, so 6 is the first plain code without a name.
  Check("00000006", "%r", static_cast<UINTN>(6));
  Check("00000064", "%r", static_cast<UINTN>(ENCODE_ERROR(100)));
  // 34 is one past the 33 named errors. The error bit is lost in the output because just the low
  // 32 bits are printed, as eight digits.
  Check("00000022", "%r", static_cast<UINTN>(ENCODE_ERROR(34)));
  Check("00000023", "%r", static_cast<UINTN>(EFI_HTTP_ERROR));
  // The error bit with code 0 is not "Success"; it has no name and falls through to the number.
  Check("00000000", "%r", static_cast<UINTN>(MAX_BIT));
  Check("23456789", "%r", static_cast<UINTN>(0x123456789ull));
  Check("Not Found   |", "%-12r|", static_cast<UINTN>(EFI_NOT_FOUND));
  Check("   Not Found", "%12r", static_cast<UINTN>(EFI_NOT_FOUND));
  Check("Not", "%.3r", static_cast<UINTN>(EFI_NOT_FOUND));
}

TEST(PrintEngine, TypicalLines) {
  Check("ASSERT [Shell] Lib/X.c(42): Buffer != NULL\r\n", "ASSERT [%a] %a(%d): %a\n", "Shell", "Lib/X.c", 42,
        "Buffer != NULL");
  // The comma may also follow the width: "%7,d" pads "1,024" with two blanks, as "%,7d" would.
  Check("  fs0: 0000001F   1,024 file.txt  <DIR>", "%6s %08X %7,d %-9s <DIR>", u"fs0:", 0x1F, 1024, u"file.txt");
  const EFI_GUID Guid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
  Check("Handle 1A: Not Found (8BE4DF61)", "Handle %02x: %r (%.8g)", 0x1A, static_cast<UINTN>(EFI_NOT_FOUND), &Guid);
  Check("\r\nASSERT_EFI_ERROR (Status = Invalid Parameter)\r\n", "\nASSERT_EFI_ERROR (Status = %r)\n",
        static_cast<UINTN>(EFI_INVALID_PARAMETER));
}

// Output stops at the buffer's last character, kept for the terminator; nothing at or past the
// buffer's end is written, at every size.
template <typename... ARGS>
void CheckTruncation(const std::string &Expected, const char *Format, ARGS... Args) {
  SCOPED_TRACE(testing::Message() << "format \"" << Format << "\"");
  const std::u16string WideFormat = Widen(Format);
  const std::u16string WideExpected = Widen(Expected);
  // Size 1 has room for the terminator alone. For a six-character text, size 7 is the exact fit
  // and size 8 leaves one place over.
  for (UINTN Size = 1; Size <= Expected.size() + 2; Size++) {
    SCOPED_TRACE(testing::Message() << "size " << Size);
    const UINTN Fits = MIN(Expected.size(), Size - 1);

    // The storage is eight bytes longer than the size passed on, so a write past the stated end
    // lands on guard bytes and not on foreign memory.
    std::vector<UINT8> Ascii(Size + 8, kGuard);
    CHAR8 *AsciiBuffer = reinterpret_cast<CHAR8 *>(Ascii.data());
    EXPECT_EQ(FormatAsciiStr(AsciiBuffer, Size, Format, Args...), Fits);
    EXPECT_EQ(std::string(AsciiBuffer, Fits), Expected.substr(0, Fits));
    EXPECT_EQ(Ascii[Fits], 0);
    // This range covers the unused rest of the buffer as well as the bytes behind it: the print
    // functions must not clear what they do not use.
    for (UINTN Index = Fits + 1; Index < Ascii.size(); Index++) {
      ASSERT_EQ(Ascii[Index], kGuard) << "8-bit byte " << Index;
    }

    // UTF-16 buffers are sized in bytes: an odd size holds one byte less.
    for (UINTN Bytes : {2 * Size, 2 * Size + 1}) {
      // 0xA5 * 0x101 is 0xA5A5, the guard in both bytes, so a write of half a character is noticed
      // too.
      std::vector<CHAR16> Wide(Size + 8, static_cast<CHAR16>(kGuard * 0x101));
      EXPECT_EQ(FormatWideStr(Wide.data(), Bytes, WideFormat.c_str(), Args...), Fits);
      EXPECT_EQ(std::u16string(Wide.data(), Fits), WideExpected.substr(0, Fits));
      EXPECT_EQ(Wide[Fits], 0);
      for (UINTN Index = Fits + 1; Index < Wide.size(); Index++) {
        ASSERT_EQ(Wide[Index], kGuard * 0x101) << "UTF-16 character " << Index;
      }
    }
  }
  EXPECT_EQ(CountWide(WideFormat.c_str(), Args...), Expected.size());
}

TEST(PrintEngine, TruncatesAtEveryBufferSize) {
  CheckTruncation("abcdef", "abcdef");
  // The sizes in between also split line ends: with size 3 the output is "a\r", without the \n
  // that belongs to it.
  CheckTruncation("a\r\nb\rc\r\n", "a\nb\rc\n\r");
  CheckTruncation("  -42|-0042|42   |", "%5d|%05d|%-5d|", -42, -42, 42);
  CheckTruncation("-1,234,567|+FF|000000FF", "%,d|%+x|%8X", -1234567, 255, 255);
  CheckTruncation("   ab|<null string>|xy   |", "%5s|%s|%-5a|", u"ab", static_cast<const CHAR16 *>(nullptr), "xy");
  const EFI_GUID Guid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
  CheckTruncation("[8BE4DF61-93CA-11D2-AA0D-00E098032B8C] Not Found", "[%g] %r", &Guid,
                  static_cast<UINTN>(EFI_NOT_FOUND));
  CheckTruncation("x    ", "x%4");
}

TEST(PrintEngine, BufferOfFourCharacters) {
  CHAR8 Ascii[4];
  // The result is the number of characters stored, 3, and not the 6 that the whole number would
  // need.
  EXPECT_EQ(FormatAsciiStr(Ascii, sizeof(Ascii), "%d", 123456), 3u);
  EXPECT_STREQ(Ascii, "123");
  CHAR16 Wide[4];
  EXPECT_EQ(FormatWideStr(Wide, sizeof(Wide), u"%s", u"abcdef"), 3u);
  EXPECT_EQ(std::u16string(Wide), u"abc");
}

TEST(PrintEngine, CountOnlyCountsPastAnyBuffer) {
  EXPECT_EQ(CountWide(u"%2s", u"abcd"), 4u);
  // 1000 + 1 + 1000 characters; the count has no buffer to stop it.
  EXPECT_EQ(CountWide(u"%1000d|%-1000d", 1, 2), 2001u);
  EXPECT_EQ(Engine(nullptr, 0, COUNT_ONLY_NO_PRINT, "%.0d%5.0d", 0, 0), 5u);
}

// Formats twice from one list: the engine reads a copy, so the caller's list stays unread.
UINTN FormatTwice(CHAR16 *First, CHAR16 *Second, UINTN BufferSize, const CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  const UINTN Count = CountWideFormatChars(Format, Marker);
  // Marker goes into three calls in a row. Had one of them advanced it, the next would take its
  // first argument from the wrong place.
  FormatWideStrVa(First, BufferSize, Format, Marker);
  FormatWideStrVa(Second, BufferSize, Format, Marker);
  VA_END(Marker);
  return Count;
}

UINTN FormatTwice(CHAR8 *First, CHAR8 *Second, UINTN BufferSize, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  const UINTN Count = FormatAsciiStrVa(First, BufferSize, Format, Marker);
  FormatAsciiStrVa(Second, BufferSize, Format, Marker);
  VA_END(Marker);
  return Count;
}

TEST(PrintEngine, CallersArgumentListIsNotConsumed) {
  CHAR16 First[32];
  CHAR16 Second[32];
  EXPECT_EQ(FormatTwice(First, Second, sizeof(First), u"%d %s %lx", 7, u"ab", 0x1234567890ull), 15u);
  EXPECT_EQ(std::u16string(First), u"7 ab 1234567890");
  EXPECT_EQ(std::u16string(Second), u"7 ab 1234567890");
  CHAR8 FirstAscii[32];
  CHAR8 SecondAscii[32];
  EXPECT_EQ(FormatTwice(FirstAscii, SecondAscii, sizeof(FirstAscii), "%a=%u", "x", 42), 4u);
  EXPECT_STREQ(FirstAscii, "x=42");
  EXPECT_STREQ(SecondAscii, "x=42");
}

TEST(PrintEngine, MisalignedWideBufferIsReportedAndStillWritten) {
  // The alignment makes Bytes even, so Bytes + 1 is certain to be odd.
  alignas(2) CHAR8 Bytes[16];
  std::memset(Bytes, kGuard, sizeof(Bytes));
  ScopedAssertCapture Capture;
  EXPECT_EQ(FormatWideStr(reinterpret_cast<CHAR16 *>(Bytes + 1), 8, u"%x", 0xAB), 2u);
  EXPECT_EQ(Capture.Expressions(), std::vector<std::string>{"(((UINTN) (StartOfBuffer)) & 0x01) == 0"});
  // Two characters and the terminator, low byte first, with the byte in front and the byte behind
  // untouched.
  const UINT8 Expected[] = {kGuard, 'A', 0, 'B', 0, 0, 0, kGuard};
  EXPECT_EQ(std::memcmp(Bytes, Expected, sizeof(Expected)), 0);
}

TEST(PrintEngineDeathTest, MisalignedWideFormatStops) {
  alignas(2) static CHAR16 Format[4] = {u'a', u'b', 0, 0};
  const CHAR16 *Misaligned = reinterpret_cast<const CHAR16 *>(reinterpret_cast<const CHAR8 *>(Format) + 1);
  CHAR16 Buffer[8];
  // The statement runs in a child process whose error output is matched as a regular expression,
  // hence the escaped parentheses. No capture is active here, so the assertion ends that process.
  EXPECT_EXIT(FormatWideStr(Buffer, sizeof(Buffer), Misaligned), testing::ExitedWithCode(kHostAssertionExitCode),
              "\\(\\(\\(UINTN\\) \\(FormatString\\)\\) & 0x01\\) == 0");
  EXPECT_EXIT(CountWide(Misaligned), testing::ExitedWithCode(kHostAssertionExitCode),
              "\\(\\(\\(UINTN\\) \\(FormatString\\)\\) & 0x01\\) == 0");
}

// With a debugger letting the report go, nothing is read through the misaligned format.
TEST(PrintEngine, MisalignedWideFormatIsReportedAndNotRead) {
  alignas(2) static CHAR16 Format[4] = {u'a', u'b', 0, 0};
  const CHAR16 *Misaligned = reinterpret_cast<const CHAR16 *>(reinterpret_cast<const CHAR8 *>(Format) + 1);
  CHAR16 Buffer[4] = {u'x', u'x', u'x', u'x'};
  ScopedAssertCapture Capture;
  EXPECT_EQ(FormatWideStr(Buffer, sizeof(Buffer), Misaligned), 0u);
  EXPECT_EQ(CountWide(Misaligned), 0u);
  // One report from each of the two calls above; the buffer does not even receive a terminator.
  EXPECT_EQ(Capture.Expressions(), std::vector<std::string>(2, "(((UINTN) (FormatString)) & 0x01) == 0"));
  EXPECT_EQ(std::u16string(Buffer, 4), u"xxxx");
}

// One call of the engine and the single assertion it must raise. Format is untyped because Flags
// decides its width.
struct EntryCase {
  const char *Name;
  CHAR8 *Buffer;
  UINTN BufferSize;
  PRINT_FLAGS Flags;
  const void *Format;
  const char *Expression;  // nullptr: no report
};

TEST(PrintEngine, EntryChecksInOrder) {
  CHAR8 Buffer[8];
  const std::string LongAscii(PcdGet32(PcdMaximumAsciiStringLength) + 1, 'a');
  const std::u16string LongWide(PcdGet32(PcdMaximumUnicodeStringLength) + 1, u'a');
  // Used for both output widths, so it has to exceed the UTF-16 maximum as well as the 8-bit one.
  const UINTN TooBig = PcdGet32(PcdMaximumAsciiStringLength) + 1;
  // The reported text has its macros expanded, so NULL appears as ((void *) 0) and a PCD as its
  // build-time constant.
  const char *const NullBuffer = "(Buffer != ((void *) 0))";
  const char *const NullFormat = "(Format != ((void *) 0))";
  // Rows with two faults fix the order of the checks: buffer before format, size before format
  // length. With size 0 and no count-only flag, a null format returns 0 without a report, but an
  // overlong format is still reported.
  const EntryCase Cases[] = {
      {"null buffer", nullptr, 8, 0, "x", NullBuffer},
      {"null buffer and format", nullptr, 8, 0, nullptr, NullBuffer},
      {"null format", Buffer, 8, 0, nullptr, NullFormat},
      {"null format, count-only", nullptr, 0, COUNT_ONLY_NO_PRINT, nullptr, NullFormat},
      {"nothing at all, size 0", nullptr, 0, 0, nullptr, nullptr},
      {"8-bit size", Buffer, TooBig, 0, "x",
       "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))"},
      {"UTF-16 size", Buffer, TooBig, OUTPUT_UNICODE, "x",
       "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))"},
      {"UTF-16 size before format length", Buffer, TooBig, OUTPUT_UNICODE, LongAscii.c_str(),
       "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))"},
      {"8-bit format length", Buffer, 8, 0, LongAscii.c_str(),
       "(AsciiStrnLenS (Format, (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) + 1) <= "
       "(_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))"},
      {"UTF-16 format length", Buffer, 8, FORMAT_UNICODE, LongWide.c_str(),
       "(StrnLenS ((CHAR16 *)Format, (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) + 1) <= "
       "(_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))"},
      {"format length, size 0", nullptr, 0, 0, LongAscii.c_str(),
       "(AsciiStrnLenS (Format, (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) + 1) <= "
       "(_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))"},
  };
  for (const EntryCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::memset(Buffer, kGuard, sizeof(Buffer));
    ScopedAssertCapture Capture;
    // Some rows state a size far above the eight bytes of Buffer, so the engine has to return
    // before it writes anything.
    EXPECT_EQ(Engine(C.Buffer, C.BufferSize, C.Flags, C.Format), 0u);
    std::vector<std::string> Expected;
    if (C.Expression != nullptr) {
      Expected.push_back(C.Expression);
    }
    EXPECT_EQ(Capture.Expressions(), Expected);
    EXPECT_EQ(static_cast<UINT8>(Buffer[0]), kGuard);
  }
}

TEST(PrintEngine, LimitsThemselvesAreAccepted) {
  const std::string LongestAscii(PcdGet32(PcdMaximumAsciiStringLength), 'a');
  const std::u16string LongestWide(PcdGet32(PcdMaximumUnicodeStringLength), u'a');
  std::vector<CHAR8> Big(PcdGet32(PcdMaximumAsciiStringLength));
  ScopedAssertCapture Capture;
  // Format and buffer are equally long, so the last character gives way to the terminator.
  EXPECT_EQ(FormatAsciiStr(Big.data(), Big.size(), LongestAscii.c_str()), Big.size() - 1);
  CHAR16 Wide[4];
  EXPECT_EQ(FormatWideStr(Wide, sizeof(Wide), LongestWide.c_str()), 3u);
  EXPECT_EQ(CountWide(LongestWide.c_str()), LongestWide.size());
  EXPECT_EQ(Capture.Count(), 0u);
}

TEST(PrintEngine, SmallField) {
  // FormatSmallField is passed no size and cuts at MAXIMUM_VALUE_CHARACTERS - 1, so its buffer
  // must have this many elements.
  CHAR8 Field[MAXIMUM_VALUE_CHARACTERS];
  EXPECT_EQ(FormatSmallField(Field, "%08X-%a", 0xBEEF, "x"), 10u);
  EXPECT_STREQ(Field, "0000BEEF-x");
  const std::string Long(60, 'z');
  EXPECT_EQ(FormatSmallField(Field, "%a", Long.c_str()), MAXIMUM_VALUE_CHARACTERS - 1);
  EXPECT_EQ(std::string(Field), Long.substr(0, MAXIMUM_VALUE_CHARACTERS - 1));
}

TEST(PrintEngine, ValueToDigitsReversed) {
  struct Case {
    UINT64 Value;
    UINTN Radix;
    const char *Reversed;
  };
  const Case Cases[] = {
      {0, 10, "0"},
      {0, 16, "0"},
      {1234, 10, "4321"},
      {0xABC, 16, "CBA"},
      {MAX_UINT64, 10, "51615590737044764481"},
      {MAX_UINT64, 16, "FFFFFFFFFFFFFFFF"},
  };
  for (const Case &C : Cases) {
    CHAR8 Buffer[MAXIMUM_VALUE_CHARACTERS];
    std::memset(Buffer, kGuard, sizeof(Buffer));
    // The digits start at Buffer[1], lowest first, and the result points at the highest. For 1234
    // the buffer holds 0, '4', '3', '2', '1', so walking back from Last to the zero reads the
    // number in order.
    const CHAR8 *Last = ValueToDigitsReversed(Buffer, C.Value, C.Radix);
    const UINTN Digits = std::strlen(C.Reversed);
    EXPECT_EQ(Buffer[0], '\0');
    EXPECT_EQ(Last, Buffer + Digits);
    EXPECT_EQ(std::string(Buffer + 1, Digits), C.Reversed);
    // Nothing is written behind the last digit; the zero in Buffer[0] is the one terminator.
    EXPECT_EQ(static_cast<UINT8>(Buffer[Digits + 1]), kGuard);
  }
}

TEST(PrintEngine, FillOutputChars) {
  CHAR8 Buffer[8];
  std::memset(Buffer, kGuard, sizeof(Buffer));
  // Zero and negative counts write nothing and return the start, so a caller may pass a computed
  // padding that went below zero.
  EXPECT_EQ(FillOutputChars(Buffer, Buffer + 8, 0, 'x', 1), Buffer);
  EXPECT_EQ(FillOutputChars(Buffer, Buffer + 8, -3, 'x', 1), Buffer);
  EXPECT_EQ(static_cast<UINT8>(Buffer[0]), kGuard);
  // The end pointer wins over the count: five characters are asked for and three fit.
  EXPECT_EQ(FillOutputChars(Buffer, Buffer + 3, 5, 'x', 1), Buffer + 3);
  EXPECT_EQ(std::string(Buffer, 4), "xxx\xA5");
  // The last argument is the bytes per character, so two characters of 0x2603 fill four bytes, low
  // byte first.
  EXPECT_EQ(FillOutputChars(Buffer, Buffer + 8, 2, 0x2603, 2), Buffer + 4);
  EXPECT_EQ(std::string(Buffer, 5), "\x03\x26\x03\x26\xA5");
}

TEST(PrintEngine, SignedToDecStrSafe) {
  // These are exactly the values whose text fits two characters and a terminator.
  for (INT64 Value = -9; Value <= 99; Value++) {
    CHAR16 Buffer[3] = {u'?', u'?', u'?'};
    ASSERT_EQ(SignedToDecStrSafe(Buffer, Value), EFI_SUCCESS) << Value;
    EXPECT_EQ(std::u16string(Buffer), Widen(std::to_string(Value)));
  }
  // -10 and 100 are the nearest values on either side that need a third character. They are
  // refused whole, with the buffer untouched, not cut short.
  for (INT64 Value : {static_cast<INT64>(-10), static_cast<INT64>(100), static_cast<INT64>(-1000), MAX_INT64,
                      -MAX_INT64 - 1}) {
    SCOPED_TRACE(Value);
    CHAR16 Buffer[3] = {u'?', u'?', u'?'};
    ScopedAssertCapture Capture;
    EXPECT_EQ(SignedToDecStrSafe(Buffer, Value), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Capture.Expressions(), std::vector<std::string>{"(BufferSize >= (Width + 1) * Increment)"});
    EXPECT_EQ(Buffer[0], u'?');
  }
  ScopedAssertCapture Capture;
  EXPECT_EQ(SignedToDecStrSafe(nullptr, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Capture.Expressions(), std::vector<std::string>{"(Buffer != ((void *) 0))"});
}

}  // namespace
