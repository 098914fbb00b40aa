// The bounded copy, append and convert routines: each constraint in its order, with the
// report it makes, the status it returns and a destination left as it was.
#include <Library/BaseLib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/Host/HostAssert.h"

namespace {

using Reports = std::vector<std::string>;

// Must equal the configured maximum string length, since the tables probe it from both sides: a
// wide copy with this size passes, and one more is reported.
constexpr UINTN kMax = 1000000;

// These texts are compared character by character with what the library's checks report, so
// rewording a condition or renaming a parameter there means changing them here.
const char kDestinationNull[] = "(Destination != ((void *) 0))";
const char kSourceNull[] = "(Source != ((void *) 0))";
const char kDestMaxLimit[] = "(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))";
// Checked before the size is tested for zero: with size 0 and an excessive length, this is the
// only report.
const char kLengthLimit[] = "(Length <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))";
const char kDestMaxZero[] = "(DestMax != 0)";
// The size must hold the source and its terminator: "abc" has SourceLen 3, so size 4 passes and
// size 3 fails. In the bounded copy SourceLen is capped by the length argument, so "abcdef"
// limited to 3 also fits in 4.
const char kDestMaxTooSmall[] = "(DestMax > SourceLen)";
// CopyLen is the room left in the destination, DestMax less the length of its present string.
// "abcd" in size 4 leaves 0. So do 16 characters without a terminator in size 16. Both are
// answered with RETURN_BAD_BUFFER_SIZE, to keep them apart from a source that is merely too long.
const char kCopyLenZero[] = "(CopyLen != 0)";
// The room left must exceed the source, because the terminator moves along. Behind "ab", size 4
// leaves 2, which is not more than the 2 characters of "cd"; size 5 leaves 3 and passes.
const char kCopyLenTooSmall[] = "(CopyLen > SourceLen)";
// The destination counts with its whole stated size, not just the part that would be written, and
// the source with its terminator. Copying from D + 1 to D with size 8 is therefore denied.
const char kOverlap[] = "InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1)";
// An odd address is reported but does not end the call: the checks after it still run, so one call
// can make several reports.
const char kDestinationOdd[] = "((UINTN) Destination & 0x00000001) == 0";
const char kSourceOdd[] = "((UINTN) Source & 0x00000001) == 0";

// Gives an address that no CHAR16 may have. The tables combine it with size zero, so the call is
// refused before a character would be accessed through it.
CHAR16 *Odd(CHAR16 *Pointer) { return reinterpret_cast<CHAR16 *>(reinterpret_cast<UINT8 *>(Pointer) + 1); }

// A destination of 16 characters: a pattern without terminator, or Initial with its
// terminator followed by the pattern.
struct WideCase {
  const char *Name;
  const char16_t *Initial;
  // A lambda without captures, so that it converts to a plain function pointer. It fixes every
  // argument but the destination, which the test supplies.
  RETURN_STATUS (*Call)(CHAR16 *Destination);
  RETURN_STATUS Status;
  // Exactly the reports expected, in order. An empty list means that the call must make none.
  Reports Asserts;
  const char16_t *Result = nullptr;  // on success: the destination's string; nothing after it is written
};

// The order of the checks shows in rows that break several rules at once. A null destination hides
// the size of zero and the null source behind it. The alignment reports come next, then the size
// limits, then the room, with overlap last. Each of these but alignment ends the call. The stated
// size may exceed the 16 characters really there, as in the row with the largest size, because a
// success writes only the string and its terminator.
const WideCase kWideCases[] = {
  // StrCopySafe
  {"copy", nullptr, [](CHAR16 *D) { return StrCopySafe(D, 4, u"abc"); }, RETURN_SUCCESS, {}, u"abc"},
  {"copy at the largest size", nullptr, [](CHAR16 *D) { return StrCopySafe(D, kMax, u"abc"); }, RETURN_SUCCESS, {}, u"abc"},
  {"copy null destination", nullptr, [](CHAR16 *) { return StrCopySafe(nullptr, 4, u"a"); }, RETURN_INVALID_PARAMETER, {kDestinationNull}},
  {"copy null source", nullptr, [](CHAR16 *D) { return StrCopySafe(D, 4, nullptr); }, RETURN_INVALID_PARAMETER, {kSourceNull}},
  {"copy size over the maximum", nullptr, [](CHAR16 *D) { return StrCopySafe(D, kMax + 1, u"a"); }, RETURN_INVALID_PARAMETER, {kDestMaxLimit}},
  {"copy size zero", nullptr, [](CHAR16 *D) { return StrCopySafe(D, 0, u"a"); }, RETURN_INVALID_PARAMETER, {kDestMaxZero}},
  {"copy reports the first check only", nullptr, [](CHAR16 *) { return StrCopySafe(nullptr, 0, nullptr); }, RETURN_INVALID_PARAMETER, {kDestinationNull}},
  {"copy odd pointers", nullptr, [](CHAR16 *D) { return StrCopySafe(Odd(D), 0, Odd(D)); }, RETURN_INVALID_PARAMETER, {kDestinationOdd, kSourceOdd, kDestMaxZero}},
  {"copy size equal to the length", nullptr, [](CHAR16 *D) { return StrCopySafe(D, 3, u"abc"); }, RETURN_BUFFER_TOO_SMALL, {kDestMaxTooSmall}},
  {"copy onto the source's tail", u"abc", [](CHAR16 *D) { return StrCopySafe(D + 1, 8, D); }, RETURN_ACCESS_DENIED, {kOverlap}},
  {"copy from inside the destination", u"abcdef", [](CHAR16 *D) { return StrCopySafe(D, 8, D + 1); }, RETURN_ACCESS_DENIED, {kOverlap}},

  // StrnCopySafe
  {"bounded copy below the size", nullptr, [](CHAR16 *D) { return StrnCopySafe(D, 4, u"abcdef", 3); }, RETURN_SUCCESS, {}, u"abc"},
  {"bounded copy of a short source", nullptr, [](CHAR16 *D) { return StrnCopySafe(D, 3, u"ab", 5); }, RETURN_SUCCESS, {}, u"ab"},
  {"bounded copy of nothing", nullptr, [](CHAR16 *D) { return StrnCopySafe(D, 16, u"ab", 0); }, RETURN_SUCCESS, {}, u""},
  {"bounded copy at the size", nullptr, [](CHAR16 *D) { return StrnCopySafe(D, 3, u"abcdef", 3); }, RETURN_BUFFER_TOO_SMALL, {kDestMaxTooSmall}},
  {"bounded copy length over the maximum", nullptr, [](CHAR16 *D) { return StrnCopySafe(D, 4, u"a", kMax + 1); }, RETURN_INVALID_PARAMETER, {kLengthLimit}},
  {"bounded copy checks the length before size zero", nullptr, [](CHAR16 *D) { return StrnCopySafe(D, 0, u"a", kMax + 1); }, RETURN_INVALID_PARAMETER, {kLengthLimit}},
  {"bounded copy size over the maximum", nullptr, [](CHAR16 *D) { return StrnCopySafe(D, kMax + 1, u"a", 1); }, RETURN_INVALID_PARAMETER, {kDestMaxLimit}},
  {"bounded copy null source", nullptr, [](CHAR16 *D) { return StrnCopySafe(D, 4, nullptr, 1); }, RETURN_INVALID_PARAMETER, {kSourceNull}},
  {"bounded copy overlapping", u"abc", [](CHAR16 *D) { return StrnCopySafe(D + 1, 8, D, 2); }, RETURN_ACCESS_DENIED, {kOverlap}},

  // StrAppendSafe
  {"append", u"ab", [](CHAR16 *D) { return StrAppendSafe(D, 5, u"cd"); }, RETURN_SUCCESS, {}, u"abcd"},
  {"append without room", u"ab", [](CHAR16 *D) { return StrAppendSafe(D, 4, u"cd"); }, RETURN_BUFFER_TOO_SMALL, {kCopyLenTooSmall}},
  {"append to a full destination", u"abcd", [](CHAR16 *D) { return StrAppendSafe(D, 4, u"x"); }, RETURN_BAD_BUFFER_SIZE, {kCopyLenZero}},
  {"append to an unterminated destination", nullptr, [](CHAR16 *D) { return StrAppendSafe(D, 16, u"x"); }, RETURN_BAD_BUFFER_SIZE, {kCopyLenZero}},
  // The destination is measured only after its size passed: this one has no terminator.
  {"append size over the maximum", nullptr, [](CHAR16 *D) { return StrAppendSafe(D, kMax + 1, u"x"); }, RETURN_INVALID_PARAMETER, {kDestMaxLimit}},
  {"append null destination", nullptr, [](CHAR16 *) { return StrAppendSafe(nullptr, 4, u"x"); }, RETURN_INVALID_PARAMETER, {kDestinationNull}},
  {"append null source", u"ab", [](CHAR16 *D) { return StrAppendSafe(D, 4, nullptr); }, RETURN_INVALID_PARAMETER, {kSourceNull}},
  {"append size zero", u"ab", [](CHAR16 *D) { return StrAppendSafe(D, 0, u"x"); }, RETURN_INVALID_PARAMETER, {kDestMaxZero}},
  {"append from inside the destination", u"ab", [](CHAR16 *D) { return StrAppendSafe(D, 8, D + 1); }, RETURN_ACCESS_DENIED, {kOverlap}},

  // StrnAppendSafe
  {"bounded append below the room", u"ab", [](CHAR16 *D) { return StrnAppendSafe(D, 4, u"cdef", 1); }, RETURN_SUCCESS, {}, u"abc"},
  {"bounded append of a short source", u"ab", [](CHAR16 *D) { return StrnAppendSafe(D, 4, u"c", 5); }, RETURN_SUCCESS, {}, u"abc"},
  {"bounded append filling the room", u"ab", [](CHAR16 *D) { return StrnAppendSafe(D, 5, u"cdef", 2); }, RETURN_SUCCESS, {}, u"abcd"},
  {"bounded append at the room", u"ab", [](CHAR16 *D) { return StrnAppendSafe(D, 4, u"cdef", 2); }, RETURN_BUFFER_TOO_SMALL, {kCopyLenTooSmall}},
  {"bounded append to a full destination", u"abcd", [](CHAR16 *D) { return StrnAppendSafe(D, 4, u"x", 1); }, RETURN_BAD_BUFFER_SIZE, {kCopyLenZero}},
  {"bounded append length over the maximum", u"ab", [](CHAR16 *D) { return StrnAppendSafe(D, 4, u"c", kMax + 1); }, RETURN_INVALID_PARAMETER, {kLengthLimit}},
  {"bounded append checks the length before size zero", u"ab", [](CHAR16 *D) { return StrnAppendSafe(D, 0, u"c", kMax + 1); }, RETURN_INVALID_PARAMETER, {kLengthLimit}},
  {"bounded append overlapping", u"abc", [](CHAR16 *D) { return StrnAppendSafe(D, 8, D + 1, 1); }, RETURN_ACCESS_DENIED, {kOverlap}},
};

TEST(SafeString, WideCopyAndAppend) {
  for (const WideCase &Case : kWideCases) {
    SCOPED_TRACE(Case.Name);
    alignas(8) CHAR16 Destination[16];
    for (CHAR16 &Char : Destination) {
      // Not zero, so the array holds no terminator. The row that appends to an unterminated
      // destination depends on this.
      Char = 0xAAAA;
    }
    if (Case.Initial != nullptr) {
      // The extra one copies the terminator too, and the factor 2 turns characters into bytes. The
      // rest of the array keeps the pattern.
      std::memcpy(Destination, Case.Initial, (std::char_traits<char16_t>::length(Case.Initial) + 1) * 2);
    }
    CHAR16 Before[16];
    // Taken after the initial text and before the call, so it serves both later comparisons: the
    // whole array on failure, the part behind the terminator on success.
    std::memcpy(Before, Destination, sizeof(Destination));

    // A new capture for each row, so that reports of one row cannot count for the next.
    ScopedAssertCapture Capture;
    EXPECT_EQ(Case.Call(Destination), Case.Status);
    EXPECT_EQ(Capture.Expressions(), Case.Asserts);
    if (Case.Status != RETURN_SUCCESS) {
      // A refused call may not even clear the first character.
      EXPECT_EQ(std::memcmp(Destination, Before, sizeof(Destination)), 0) << "destination touched";
      continue;
    }
    std::u16string Result(Destination);
    EXPECT_EQ(Result, std::u16string(Case.Result));
    // Counts characters, terminator included. The pointers advance in characters but memcmp wants
    // bytes, hence the factor 2 below: for "abc" it is 4, and the remaining 24 of 32 bytes must be
    // unchanged.
    UINTN Written = Result.size() + 1;
    EXPECT_EQ(std::memcmp(Destination + Written, Before + Written, sizeof(Destination) - Written * 2), 0)
        << "written past the terminator";
  }
}

// A 32-byte destination filled with 0xAA; Initial, when given, is UTF-16 text at its start.
struct ByteCase {
  const char *Name;
  const char16_t *Initial;
  // Receives the buffer as bytes; the rows view it through Narrow or Wide where a routine wants
  // characters.
  RETURN_STATUS (*Call)(UINT8 *Buffer);
  RETURN_STATUS Status;
  Reports Asserts;
  // A row may list more than is written: in {0x0A, 0xFF, 0xAA} the last byte is the fill pattern
  // and shows that the conversion stopped after two.
  std::vector<UINT8> Result = {};  // on success: the first bytes of the destination
};

const char kAsciiDestMaxLimit[] = "(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))";
// Here the areas are measured in bytes, as one side has 8-bit and the other 16-bit characters.
// "abc" with its terminator covers bytes 0 to 7 of the buffer, so a destination starting at byte 2
// lies inside it.
const char kAsciiOverlap[] =
    "!InternalSafeStringIsOverlap (Destination, DestMax, (void *)Source, (SourceLen + 1) * sizeof(CHAR16))";

CHAR8 *Narrow(UINT8 *Buffer) { return reinterpret_cast<CHAR8 *>(Buffer); }
// The buffer must start at an even address, or the result would set off the alignment report.
CHAR16 *Wide(UINT8 *Buffer) { return reinterpret_cast<CHAR16 *>(Buffer); }

// Narrowing keeps codes up to 0xFF, so U+00E9 becomes 0xE9 and U+0100 is refused. For hex bytes
// the length counts digits, two to a byte, so it must be even and the buffer needs half as many
// bytes. The text is judged in full before anything is stored: the last digit of "0aFg" is wrong,
// and yet 0x0A may not appear in the buffer. The length over the maximum is even and its buffer
// large enough, so only the limit can refuse it.
const ByteCase kByteCases[] = {
  // StrToAsciiStrSafe
  {"narrow", nullptr, [](UINT8 *B) { return StrToAsciiStrSafe(u"abc", Narrow(B), 4); }, RETURN_SUCCESS, {}, {'a', 'b', 'c', 0}},
  {"narrow Latin-1", nullptr, [](UINT8 *B) { return StrToAsciiStrSafe(u"caf\u00e9", Narrow(B), 8); }, RETURN_SUCCESS, {}, {'c', 'a', 'f', 0xE9, 0}},
  // A character without an 8-bit form is an answer by status: no report, nothing written.
  {"narrow U+0100", nullptr, [](UINT8 *B) { return StrToAsciiStrSafe(u"ab\u0100c", Narrow(B), 8); }, RETURN_UNSUPPORTED, {}},
  {"narrow euro sign at the end", nullptr, [](UINT8 *B) { return StrToAsciiStrSafe(u"price \u20ac", Narrow(B), 8); }, RETURN_UNSUPPORTED, {}},
  {"narrow size equal to the length", nullptr, [](UINT8 *B) { return StrToAsciiStrSafe(u"abc", Narrow(B), 3); }, RETURN_BUFFER_TOO_SMALL, {kDestMaxTooSmall}},
  {"narrow null destination", nullptr, [](UINT8 *) { return StrToAsciiStrSafe(u"a", nullptr, 4); }, RETURN_INVALID_PARAMETER, {kDestinationNull}},
  {"narrow null source", nullptr, [](UINT8 *B) { return StrToAsciiStrSafe(nullptr, Narrow(B), 4); }, RETURN_INVALID_PARAMETER, {kSourceNull}},
  {"narrow size over the maximum", nullptr, [](UINT8 *B) { return StrToAsciiStrSafe(u"a", Narrow(B), kMax + 1); }, RETURN_INVALID_PARAMETER, {kAsciiDestMaxLimit}},
  {"narrow size zero", nullptr, [](UINT8 *B) { return StrToAsciiStrSafe(u"a", Narrow(B), 0); }, RETURN_INVALID_PARAMETER, {kDestMaxZero}},
  {"narrow odd source", nullptr, [](UINT8 *B) { return StrToAsciiStrSafe(Odd(Wide(B)), Narrow(B), 0); }, RETURN_INVALID_PARAMETER, {kSourceOdd, kDestMaxZero}},
  {"narrow into the source", u"abc", [](UINT8 *B) { return StrToAsciiStrSafe(Wide(B), Narrow(B) + 2, 8); }, RETURN_ACCESS_DENIED, {kAsciiOverlap}},

  // HexStrToBytesSafe
  {"hex bytes", nullptr, [](UINT8 *B) { return HexStrToBytesSafe(u"0aFf", 4, B, 2); }, RETURN_SUCCESS, {}, {0x0A, 0xFF, 0xAA}},
  {"hex bytes of nothing", nullptr, [](UINT8 *B) { return HexStrToBytesSafe(u"", 0, B, 0); }, RETURN_SUCCESS, {}, {0xAA}},
  {"hex bytes null string", nullptr, [](UINT8 *B) { return HexStrToBytesSafe(nullptr, 4, B, 2); }, RETURN_INVALID_PARAMETER, {"(String != ((void *) 0))"}},
  {"hex bytes null buffer", nullptr, [](UINT8 *) { return HexStrToBytesSafe(u"0a", 2, nullptr, 1); }, RETURN_INVALID_PARAMETER, {"(Buffer != ((void *) 0))"}},
  {"hex bytes length over the maximum", nullptr, [](UINT8 *B) { return HexStrToBytesSafe(u"0a", kMax + 2, B, kMax); }, RETURN_INVALID_PARAMETER, {kLengthLimit}},
  {"hex bytes odd length", nullptr, [](UINT8 *B) { return HexStrToBytesSafe(u"0aF", 3, B, 2); }, RETURN_INVALID_PARAMETER, {"((Length & 0x00000001) == 0)"}},
  {"hex bytes small buffer", nullptr, [](UINT8 *B) { return HexStrToBytesSafe(u"0aFf", 4, B, 1); }, RETURN_BUFFER_TOO_SMALL, {"(MaxBufferSize >= Length / 2)"}},
  {"hex bytes non-digit last", nullptr, [](UINT8 *B) { return HexStrToBytesSafe(u"0aFg", 4, B, 2); }, RETURN_UNSUPPORTED, {}},
  {"hex bytes 0x prefix", nullptr, [](UINT8 *B) { return HexStrToBytesSafe(u"0x1F", 4, B, 2); }, RETURN_UNSUPPORTED, {}},
  // Stops at the terminator: reading on would leave the literal.
  {"hex bytes short string", nullptr, [](UINT8 *B) { return HexStrToBytesSafe(u"0a", 8, B, 4); }, RETURN_UNSUPPORTED, {}},
};

TEST(SafeString, NarrowConversionAndHexBytes) {
  for (const ByteCase &Case : kByteCases) {
    SCOPED_TRACE(Case.Name);
    // Aligned explicitly because a byte array may otherwise start at an odd address, which would
    // add an alignment report to rows that read the buffer as CHAR16.
    alignas(8) UINT8 Buffer[32];
    std::memset(Buffer, 0xAA, sizeof(Buffer));
    if (Case.Initial != nullptr) {
      std::memcpy(Buffer, Case.Initial, (std::char_traits<char16_t>::length(Case.Initial) + 1) * 2);
    }
    UINT8 Before[32];
    std::memcpy(Before, Buffer, sizeof(Buffer));

    ScopedAssertCapture Capture;
    EXPECT_EQ(Case.Call(Buffer), Case.Status);
    EXPECT_EQ(Capture.Expressions(), Case.Asserts);
    if (Case.Status != RETURN_SUCCESS) {
      // Covers the source as well in the overlap row, since both lie in this buffer.
      EXPECT_EQ(std::memcmp(Buffer, Before, sizeof(Buffer)), 0) << "destination touched";
      continue;
    }
    // Compares only as many bytes as the row lists, so whatever follows them is not checked.
    EXPECT_EQ(std::vector<UINT8>(Buffer, Buffer + Case.Result.size()), Case.Result);
  }
}

TEST(SafeString, OverlapMeansEitherStartInsideTheOtherArea) {
  // Starts and sizes are in characters, with the starts as indexes into Area. Areas that merely
  // touch are separate: 0 to 3 beside 4 to 7. One character more, as in {4, 4, 0, 5}, makes them
  // overlap. An empty area still overlaps when its start lies inside the other, as in {0, 0, 0,
  // 4}.
  struct {
    UINTN Start1, Size1, Start2, Size2;
    BOOLEAN Separate;
  } const kCases[] = {
    {0, 4, 4, 4, TRUE},  {4, 4, 0, 4, TRUE},  {0, 4, 3, 4, FALSE}, {4, 4, 0, 5, FALSE},
    {0, 4, 0, 1, FALSE}, {0, 4, 1, 1, FALSE}, {2, 1, 0, 4, FALSE}, {0, 0, 0, 4, FALSE},
  };
  CHAR16 Area[16];
  for (const auto &Case : kCases) {
    // The function answers TRUE for separate areas, the opposite sense of
    // InternalSafeStringIsOverlap. Most pairs also appear with the larger or earlier area on the
    // other side, since the answer must not depend on the order of the arguments.
    EXPECT_EQ(InternalSafeStringNoStrOverlap(Area + Case.Start1, Case.Size1, Area + Case.Start2, Case.Size2),
              Case.Separate)
        << Case.Start1 << "+" << Case.Size1 << " / " << Case.Start2 << "+" << Case.Size2;
  }
}

}  // namespace
