// Printing through the shell library: colour escapes as runs of (attribute, text) on the
// console grid, the caret escape on the console and in a redirected file, HII strings, long
// text, and hex dumps against xxd.
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleTextOut.h>

#include <stdio.h>

#include <cctype>

#include "Platform/Console/Console.h"
#include "Platform/Core/Memory.h"
#include "Platform/Host/HostAssert.h"
#include "ShellFixture.h"
#include "ShellLibTestStrings.h"

namespace {

using RUNS = std::vector<std::pair<UINT8, std::u16string>>;

// EFI_TEXT_ATTR puts the background four bits above the foreground: light gray 7 on blue 1 is
// 0x17. The constants below share that background, because an escape changes only the foreground;
// white, for example, gives 0x1F.
constexpr UINT8 kStart = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLUE);
constexpr UINT8 kWhite = EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE);
constexpr UINT8 kYellow = EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE);
constexpr UINT8 kLightBlue = EFI_TEXT_ATTR(EFI_LIGHTBLUE, EFI_BLUE);
constexpr UINT8 kLightGreen = EFI_TEXT_ATTR(EFI_LIGHTGREEN, EFI_BLUE);

// The attribute is set after the base SetUp, so every test starts from kStart and can tell whether
// a print brought it back.
class ShellPrintTest : public ShellLibTest {
 protected:
  void SetUp() override {
    ShellLibTest::SetUp();
    gST->ConOut->SetAttribute(gST->ConOut, kStart);
  }
  UINTN Attribute() const { return static_cast<UINTN>(gST->ConOut->Mode->Attribute); }
};

struct COLOUR_CASE {
  const char *What;
  const CHAR16 *Format;
  // Passed for every row; a format without a "%s" ignores it, so nullptr is fine there.
  const CHAR16 *Argument;
  RUNS Expected;
};

TEST_F(ShellPrintTest, ColourEscapesBecomeAttributeRunsOnTheBackgroundOfTheStart) {
  const COLOUR_CASE Cases[] = {
    {"every escape", u"%Ee%Hh%Bb%Vv%Nn", nullptr,
     {{kYellow, u"e"}, {kWhite, u"h"}, {kLightBlue, u"b"}, {kLightGreen, u"v"}, {kStart, u"n"}}},
    {"the caret is overwritten by the percent sign", u"100^%E", nullptr, {{kStart, u"100%E"}}},
    {"a doubled percent before another letter prints as typed", u"50%%d", nullptr, {{kStart, u"50%d"}}},
    // Outside text is only ever an argument, yet its escapes act: callers rely on it.
    {"escapes inside an argument act too", u"<%s>", u"a%Hb", {{kStart, u"<a"}, {kWhite, u"b>"}}},
  };
  UINTN Row = 0;
  for (const COLOUR_CASE &Case : Cases) {
    SCOPED_TRACE(Case.What);
    // Each case gets a row of its own, so Runs sees the text of that case only.
    gST->ConOut->SetCursorPosition(gST->ConOut, 0, Row);
    EXPECT_EQ(PrintFormatAt(-1, -1, Case.Format, Case.Argument), EFI_SUCCESS);
    EXPECT_EQ(Runs(Row), Case.Expected);
    EXPECT_EQ(Attribute(), kStart) << "the attribute of the start comes back";
    Row++;
  }
}

// The colours come from escapes in the string itself, around its two arguments. A string ID that
// the package lacks gives EFI_DEVICE_ERROR.
TEST_F(ShellPrintTest, UnknownFlagMessageFromAStringPackage) {
  const EFI_GUID ListGuid = {0x0D6A4E61, 0x2B3C, 0x4F18, {0x9C, 0x5E, 0x11, 0x7A, 0x28, 0x64, 0xB0, 0x3D}};
  EFI_HII_HANDLE Handle = HiiRegisterPackageList(&ListGuid, nullptr, ShellLibTestStrings, nullptr);
  ASSERT_NE(Handle, nullptr);
  EXPECT_EQ(PrintHiiStringAt(-1, -1, nullptr, STR_UNKNOWN_FLAG, Handle, u"ls", u"-z"), EFI_SUCCESS);
  EXPECT_EQ(Runs(0), (RUNS{{kWhite, u"ls"}, {kStart, u": Unknown flag - '"}, {kWhite, u"-z"}, {kStart, u"'"}}));
  EXPECT_EQ(Attribute(), kStart);
  EXPECT_EQ(PrintHiiStringAt(-1, -1, nullptr, 0x7777, Handle), EFI_DEVICE_ERROR) << "no such string";
  HiiUnregisterPackageList(Handle);
}

TEST_F(ShellPrintTest, CursorMovesOnlyWhenColumnAndRowAreGiven) {
  gST->ConOut->SetCursorPosition(gST->ConOut, 0, 3);
  // A column without a row is ignored: 'a' lands at column 0 of row 3, where the cursor was. With
  // both given, 'b' lands at column 5 of row 2, after five blanks.
  EXPECT_EQ(PrintFormatAt(5, -1, u"a"), EFI_SUCCESS);
  EXPECT_EQ(RowText(3), u"a");
  EXPECT_EQ(PrintFormatAt(5, 2, u"b"), EFI_SUCCESS);
  EXPECT_EQ(RowText(2), u"     b");
}

TEST_F(ShellPrintTest, RedirectedOutputKeepsTheCaret) {
  RedirectStdOut(u"out.txt");
  EXPECT_EQ(PrintFormatAt(-1, -1, u"100^%E and %Hwhite%N\r\n"), EFI_SUCCESS);
  RedirectStdOut(nullptr);
  const std::string Bytes = ReadHostFile("out.txt");
  // The file holds two-byte characters, hence the division. The comparison covers the whole file,
  // so the colour escapes must leave no trace and no byte order mark may come first.
  std::u16string Text(reinterpret_cast<const char16_t *>(Bytes.data()), Bytes.size() / 2);
  EXPECT_EQ(Text, u"100^%E and white\r\n");
}

// The text may be far longer than its format: widths, arguments and each "\n" as "\r\n".
TEST_F(ShellPrintTest, TextLongerThanItsFormatComesOutWhole) {
  RedirectStdOut(u"out.txt");
  const std::u16string Argument(3000, u'y');
  // "%-6s" pads "ab" on the right to six characters and "%5d" pads 42 on the left to five. The
  // 3000 characters of the argument make the text far longer than the format.
  EXPECT_EQ(PrintFormatAt(-1, -1, u"%-6s|%5d\n%s%Hz%N", u"ab", 42, Argument.c_str()), EFI_SUCCESS);
  RedirectStdOut(nullptr);
  const std::string Bytes = ReadHostFile("out.txt");
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Bytes.data()), Bytes.size() / 2),
            u"ab    |   42\r\n" + Argument + u"z");
}

TEST_F(ShellPrintTest, LongTextIsCutAndALongFormatIsRefusedWithoutAnAssertion) {
  ScopedAssertCapture Capture;
  const std::u16string Long(9000, u'x');
  EXPECT_EQ(PrintFormatAt(-1, -1, u"%s", Long.c_str()), EFI_SUCCESS);
  // Of the 9000 characters 7999 arrive, and the print still reports success.
  EXPECT_EQ(PlatformConsoleTranscript().size(), 7999u) << "8000 characters with the terminator";

  // A format of outside length with escapes does not fit the protected copy.
  std::u16string Format;
  // 2700 times three characters is 8100, over the limit, although only 2700 would be printed. Here
  // the length of the format decides, not that of the output.
  for (int I = 0; I < 2700; I++) {
    Format += u"%Hx";
  }
  EXPECT_EQ(PrintFormatAt(-1, -1, Format.c_str()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Attribute(), kStart);
  EXPECT_EQ(Capture.Count(), 0u);
}

EFI_STATUS EFIAPI RefuseWrite(EFI_FILE_PROTOCOL *This, UINTN *Size, const VOID *Buffer) { return EFI_DEVICE_ERROR; }

TEST_F(ShellPrintTest, AFailedWriteEndsThePrintAndExhaustedPoolPrintsNothing) {
  // Apart from Write the members are null, so the print can use nothing else of the handle.
  EFI_FILE_PROTOCOL Refusing = {};
  Refusing.Write = RefuseWrite;
  // The parameters are shared with the rest of the fixture, so the handle must be put back. The
  // checks in between use EXPECT, since an ASSERT would return early and leave a pointer to a
  // local object.
  SHELL_FILE_HANDLE Saved = gShellParameters->StdOut;
  gShellParameters->StdOut = &Refusing;
  // The first run is written after the switch to white, so the failure comes while the attribute
  // is changed.
  EXPECT_EQ(PrintFormatAt(-1, -1, u"%Ha%Nb"), EFI_DEVICE_ERROR);
  EXPECT_EQ(Attribute(), kStart) << "restored after the failed write";
  gShellParameters->StdOut = Saved;

  // With 0 the first allocation fails, with 1 the second; both come before any output.
  for (UINT64 Allowed : {0ull, 1ull}) {
    PlatformFailPoolAfter(Allowed);
    EXPECT_EQ(PrintFormatAt(-1, -1, u"%Hlost"), EFI_OUT_OF_RESOURCES);
    PlatformFailPoolAfter(~0ull);
  }
  EXPECT_EQ(PlatformConsoleTranscript(), "");
}

// xxd -g1 of Bytes, one string per line.
std::vector<std::string> Xxd(const std::string &Path) {
  std::vector<std::string> Lines;
  FILE *Pipe = popen(("xxd -g1 '" + Path + "'").c_str(), "r");
  char Line[256];
  // If xxd can't be run, no lines are read and the line count in the test reports it. The buffer
  // is far larger than a line of 16 bytes.
  while (Pipe != nullptr && fgets(Line, sizeof(Line), Pipe) != nullptr) {
    Lines.emplace_back(Line);
    // fgets keeps the line feed, which is dropped here.
    Lines.back().pop_back();
  }
  if (Pipe != nullptr) {
    pclose(Pipe);
  }
  return Lines;
}

// An xxd line in the library's form.  The differences, all documented: an indent, upper-case
// hex, '-' after the eighth byte, the character text between asterisks.
std::string AsShellLine(const std::string &XxdLine, UINTN Indent) {
  const size_t Colon = XxdLine.find(':');
  std::string Offset = XxdLine.substr(0, Colon);
  // Sixteen bytes of two digits with a blank between them take 16 * 3 - 1 = 47 columns; two more
  // blanks come before the characters.
  const std::string HexPart = XxdLine.substr(Colon + 2, 47);
  const std::string Chars = XxdLine.substr(Colon + 2 + 47 + 2);
  std::string Hex;
  // Each byte starts three columns after the one before. On a short last line xxd fills with
  // blanks, and the first blank in a byte's place ends the loop.
  for (size_t Byte = 0; Byte * 3 < HexPart.size() && HexPart[Byte * 3] != ' '; Byte++) {
    Hex += HexPart.substr(Byte * 3, 2);
    Hex += Byte == 7 ? '-' : ' ';
  }
  for (char &Char : Offset) {
    Char = static_cast<char>(toupper(Char));
  }
  for (char &Char : Hex) {
    Char = static_cast<char>(toupper(Char));
  }
  // Filling up to 16 * 3 = 48 columns keeps the character text aligned on a short line.
  Hex.resize(48, ' ');
  return std::string(Indent, ' ') + Offset + ": " + Hex + " *" + Chars + "*";
}

TEST_F(ShellPrintTest, HexDumpMatchesXxd) {
  std::string Bytes;
  for (int Byte = 0; Byte < 256; Byte++) {
    Bytes += static_cast<char>(Byte);
  }
  Bytes += "%H%N^%tail";  // escapes in the data are data
  WriteHostFile("data.bin", Bytes);
  const std::vector<std::string> Expected = Xxd(Folder + "/data.bin");
  // The 256 byte values and the 10 characters of the tail make 266 bytes: 16 full lines and one of
  // 10.
  ASSERT_EQ(Expected.size(), 17u) << "xxd is needed for this test";

  EXPECT_EQ(PrintHexDump(2, 0, Bytes.size(), Bytes.data()), EFI_SUCCESS);
  std::string Wanted;
  for (const std::string &Line : Expected) {
    Wanted += AsShellLine(Line, 2) + "\n";
  }
  EXPECT_EQ(PlatformConsoleTranscript(), Wanted);
}

TEST_F(ShellPrintTest, HexDumpOffsetsAndTheAppendedForm) {
  UINT8 Bytes[20];
  for (UINT8 I = 0; I < 20; I++) {
    Bytes[I] = static_cast<UINT8>(0x41 + I);
  }
  // The last two bytes test the limits of the character column: 0x7F can't be shown, and 0x7B is
  // '{', just past 'z'.
  Bytes[19] = 0x7F;
  Bytes[18] = 0x7B;
  // The offset given is only what the lines display: it starts at 0x100, and the second line shows
  // 0x110.
  EXPECT_EQ(PrintHexDump(2, 0x100, sizeof(Bytes), Bytes), EFI_SUCCESS);
  EXPECT_EQ(PlatformConsoleTranscript(),
            "  00000100: 41 42 43 44 45 46 47 48-49 4A 4B 4C 4D 4E 4F 50  *ABCDEFGHIJKLMNOP*\n"
            "  00000110: 51 52 7B 7F                                      *QR{.*\n");

  // Indent 4, offsets from 0, and only up to 'z' shown as itself.
  CHAR16 *Text = AppendHexDump(nullptr, sizeof(Bytes), Bytes);
  ASSERT_NE(Text, nullptr);
  // The string passed in is taken over and replaced by the result, so only the last one is freed.
  // The offsets of the second dump start from 0 again.
  Text = AppendHexDump(Text, 1, Bytes);
  ASSERT_NE(Text, nullptr);
  EXPECT_EQ(std::u16string(Text),
            u"    00000000: 41 42 43 44 45 46 47 48-49 4A 4B 4C 4D 4E 4F 50  *ABCDEFGHIJKLMNOP*\r\n"
            u"    00000010: 51 52 7B 7F                                      *QR..*\r\n"
            u"    00000000: 41                                               *A*\r\n");
  FreeBuffer(Text);
}

}  // namespace
