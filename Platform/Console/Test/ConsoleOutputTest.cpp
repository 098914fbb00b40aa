// The text output device: the UEFI wrap and scroll rules, attributes, modes and the mode
// record, without a back end.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "TextOutput.h"

namespace {

// Drives a TEXT_OUTPUT through its protocol's function pointers and compares the cell grid, the
// cursor and the status codes with fixed expectations. Each test builds its own device, so no
// screen state passes between tests. Text goes in through Write; results come back from the mode
// record, from single cells with At, or as text with TextOutputRowText, whose expected rows carry
// no trailing blanks. The last test also attaches the device's two hooks and checks what they are
// told.
EFI_STATUS Write(TEXT_OUTPUT &Output, const std::u16string &Text) {
  return Output.Protocol.OutputString(&Output.Protocol, Text.c_str());
}

// In the case "wrap on the last row scrolls", x and y fill columns 78 and 79 of row 24. The wrap
// then scrolls the screen: that text is now in row 23, row 0 shows "row 1", z lands in column 0 of
// row 24 and the cursor stops at column 1.
TEST(ConsoleOutput, WrapAndScrollTable) {
  struct Case {
    const char *Name;
    UINTN Mode;
    UINTN Column;
    UINTN Row;
    std::u16string Text;
    std::vector<std::pair<UINTN, std::u16string>> Rows;  // rows to check after the write
    INT32 CursorColumn;
    INT32 CursorRow;
  } Cases[] = {
    {"plain", 0, 0, 0, u"abc", {{0, u"abc"}}, 3, 0},
    {"carriage return", 0, 0, 0, u"ab\rX", {{0, u"Xb"}}, 1, 0},
    {"line feed keeps the column", 0, 0, 0, u"ab\nc", {{0, u"ab"}, {1, u"roc 1"}}, 3, 1},
    {"new line", 0, 0, 0, u"ab\r\ncd", {{1, u"cdw 1"}}, 2, 1},
    {"backspace moves only", 0, 0, 0, u"abc\b\bX", {{0, u"aXc"}}, 2, 0},
    {"backspace at the left edge", 0, 0, 3, u"\bX", {{3, u"X"}}, 1, 3},
    {"wrap at the right edge", 0, 0, 0, std::u16string(80, u'a') + u"b", {{0, std::u16string(80, u'a')}, {1, u"bow 1"}}, 1, 1},
    {"the last column wraps at once", 0, 75, 2, u"12345", {{2, std::u16string(75, u' ') + u"12345"}, {3, u"row 3"}}, 0, 3},
    {"wrap on the last row scrolls", 0, 78, 24, u"xyz", {{0, u"row 1"}, {23, std::u16string(78, u' ') + u"xy"}, {24, u"z"}}, 1, 24},
    {"line feed on the last row scrolls", 0, 4, 24, u"\n", {{0, u"row 1"}, {22, u"row 23"}, {23, u""}, {24, u""}}, 4, 24},
    {"the last cell scrolls", 0, 79, 24, u"x", {{0, u"row 1"}, {23, std::u16string(79, u' ') + u"x"}}, 0, 24},
    {"wider mode", 2, 95, 30, u"abcdefg", {{0, u"row 1"}, {29, std::u16string(95, u' ') + u"abcde"}, {30, u"fg"}}, 2, 30},
    {"taller mode", 1, 0, 49, u"\r\n", {{0, u"row 1"}, {47, u"row 48"}, {48, u""}}, 0, 49},
  };
  for (const Case &C : Cases) {
    TEXT_OUTPUT Output(C.Mode);
    // Mark every row but the start row with its number, to see where the rows went.
    for (UINTN Row = 0; Row < Output.Rows; Row++) {
      // The start row stays blank, so its expected text is only what the case writes. Other rows
      // show overwriting: in "ab\nc" the c lands in column 2 of "row 1" and makes it "roc 1".
      if (Row == C.Row) {
        continue;
      }
      // A mark has at most six characters ("row 49"), so marking the last row cannot wrap and
      // scroll the screen.
      std::string Mark = "row " + std::to_string(Row);
      Output.Protocol.SetCursorPosition(&Output.Protocol, 0, Row);
      Write(Output, std::u16string(Mark.begin(), Mark.end()));
    }
    // Marking moved the cursor, so the case's start position has to be set after it. A refused
    // position ends the whole test, since the checks that follow would mean nothing.
    ASSERT_EQ(Output.Protocol.SetCursorPosition(&Output.Protocol, C.Column, C.Row), EFI_SUCCESS) << C.Name;
    EXPECT_EQ(Write(Output, C.Text), EFI_SUCCESS) << C.Name;
    for (const auto &[Row, Text] : C.Rows) {
      EXPECT_EQ(TextOutputRowText(Output, Row), Text) << C.Name << ", row " << Row;
    }
    EXPECT_EQ(Output.Mode.CursorColumn, C.CursorColumn) << C.Name;
    EXPECT_EQ(Output.Mode.CursorRow, C.CursorRow) << C.Name;
  }
}

TEST(ConsoleOutput, UnknownGlyphsAreSkippedWithAWarning) {
  TEXT_OUTPUT Output;
  std::u16string Text = u"a\x01" u"b\t\u4e00c\u2554\u2550";
  EXPECT_EQ(Write(Output, Text), EFI_WARN_UNKNOWN_GLYPH);
  EXPECT_EQ(TextOutputRowText(Output, 0), u"abc\u2554\u2550");
  EXPECT_EQ(Output.Mode.CursorColumn, 5);
  // TestString accepts carriage return, line feed and backspace although they draw nothing; a tab
  // is refused.
  EXPECT_EQ(Output.Protocol.TestString(&Output.Protocol, u"ok\r\n\b\u00e9\u2191\u25ba"), EFI_SUCCESS);
  EXPECT_EQ(Output.Protocol.TestString(&Output.Protocol, u"tab\t"), EFI_UNSUPPORTED);
  EXPECT_EQ(Output.Protocol.TestString(&Output.Protocol, u"\u4e00"), EFI_UNSUPPORTED);
}

TEST(ConsoleOutput, AttributesGoWithTheCharacters) {
  TEXT_OUTPUT Output;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = &Output.Protocol;
  const UINT8 Yellow = EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE);
  ASSERT_EQ(Out->SetAttribute(Out, Yellow), EFI_SUCCESS);
  EXPECT_EQ(Output.Mode.Attribute, Yellow);
  Write(Output, u"hi");
  Out->SetAttribute(Out, EFI_LIGHTGRAY);
  Write(Output, u"!");
  EXPECT_EQ(Output.At(0, 0), (TEXT_CELL{u'h', Yellow}));
  EXPECT_EQ(Output.At(1, 0), (TEXT_CELL{u'i', Yellow}));
  EXPECT_EQ(Output.At(2, 0), (TEXT_CELL{u'!', EFI_LIGHTGRAY}));
  // Setting an attribute does not repaint: a cell that was not written keeps the default.
  EXPECT_EQ(Output.At(3, 0), (TEXT_CELL{u' ', kDefaultAttribute}));

  // A scrolled-in row and a cleared screen take the attribute in force.
  Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_WHITE, EFI_RED));
  Out->SetCursorPosition(Out, 0, 24);
  Write(Output, u"\n");
  EXPECT_EQ(Output.At(10, 24).Attribute, EFI_TEXT_ATTR(EFI_WHITE, EFI_RED));
  // Row 23 was row 24 before the line feed scrolled it up, and its cells keep the attribute they
  // had.
  EXPECT_EQ(Output.At(0, 23).Attribute, kDefaultAttribute);
  Out->SetAttribute(Out, EFI_BACKGROUND_GREEN);
  Out->ClearScreen(Out);
  EXPECT_EQ(Output.At(79, 24), (TEXT_CELL{u' ', EFI_BACKGROUND_GREEN}));

  // An attribute has four foreground and three background bits, so 0x80 is out of range. The
  // refused call must leave the current attribute alone.
  EXPECT_EQ(Out->SetAttribute(Out, 0x80), EFI_UNSUPPORTED);
  EXPECT_EQ(Output.Mode.Attribute, EFI_BACKGROUND_GREEN);
}

TEST(ConsoleOutput, ModesAndTheModeRecord) {
  TEXT_OUTPUT Output;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = &Output.Protocol;
  EXPECT_EQ(Out->Mode, &Output.Mode);
  // MaxMode is a count, not the highest mode number: 3 means modes 0 to 2, so mode 3 is refused
  // below.
  EXPECT_EQ(Output.Mode.MaxMode, 3);
  EXPECT_EQ(Output.Mode.Mode, 0);
  EXPECT_TRUE(Output.Mode.CursorVisible);
  const UINTN Expected[][2] = {{80, 25}, {80, 50}, {100, 31}};
  for (UINTN Mode = 0; Mode < 3; Mode++) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    ASSERT_EQ(Out->QueryMode(Out, Mode, &Columns, &Rows), EFI_SUCCESS);
    EXPECT_EQ(Columns, Expected[Mode][0]);
    EXPECT_EQ(Rows, Expected[Mode][1]);
  }
  UINTN Columns;
  UINTN Rows;
  EXPECT_EQ(Out->QueryMode(Out, 3, &Columns, &Rows), EFI_UNSUPPORTED);

  Write(Output, u"text");
  ASSERT_EQ(Out->SetMode(Out, 2), EFI_SUCCESS);
  EXPECT_EQ(Output.Mode.Mode, 2);
  EXPECT_EQ(Output.Columns, 100u);
  EXPECT_EQ(Output.Rows, 31u);
  EXPECT_EQ(TextOutputRowText(Output, 0), u"");  // a mode change clears the screen
  EXPECT_EQ(Output.Mode.CursorColumn, 0);
  EXPECT_EQ(Out->SetMode(Out, 3), EFI_UNSUPPORTED);
  EXPECT_EQ(Output.Mode.Mode, 2);

  // Positions count from zero, so column 99 of row 30 is the last cell of the 100 by 31 mode, and
  // column 100 or row 31 is already outside. A refused move leaves the cursor where it was.
  ASSERT_EQ(Out->SetCursorPosition(Out, 99, 30), EFI_SUCCESS);
  EXPECT_EQ(Output.Mode.CursorColumn, 99);
  EXPECT_EQ(Output.Mode.CursorRow, 30);
  EXPECT_EQ(Out->SetCursorPosition(Out, 100, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->SetCursorPosition(Out, 0, 31), EFI_UNSUPPORTED);
  EXPECT_EQ(Output.Mode.CursorColumn, 99);

  ASSERT_EQ(Out->EnableCursor(Out, FALSE), EFI_SUCCESS);
  EXPECT_FALSE(Output.Mode.CursorVisible);
  Out->SetAttribute(Out, EFI_YELLOW);
  Write(Output, u"x");
  ASSERT_EQ(Out->Reset(Out, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Output.Mode.Attribute, kDefaultAttribute);
  EXPECT_TRUE(Output.Mode.CursorVisible);
  EXPECT_EQ(Output.Mode.CursorRow, 0);
  EXPECT_EQ(TextOutputRowText(Output, 30), u"");

  // The copy has the same function pointers at another address and is refused, so callers must
  // pass the device's own Protocol member.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Foreign = Output.Protocol;
  EXPECT_EQ(Foreign.OutputString(&Foreign, u"x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Out->OutputString(Out, nullptr), EFI_INVALID_PARAMETER);
}

TEST(ConsoleOutput, EveryWriteReachesTheHooks) {
  TEXT_OUTPUT Output;
  struct Seen {
    std::u16string Text;
    int Changes = 0;
  } Log;
  Output.Context = &Log;
  // The hooks capture nothing and reach the log through Context, which must therefore be set to a
  // Seen.
  Output.Written = [](const CHAR16 *Text, UINTN Length, void *Context) {
    static_cast<Seen *>(Context)->Text.append(Text, Length);
  };
  Output.Changed = [](TEXT_OUTPUT &, void *Context) { static_cast<Seen *>(Context)->Changes++; };
  Write(Output, u"one\r\n");
  Write(Output, u"two\x01");
  Output.Protocol.SetCursorPosition(&Output.Protocol, 5, 5);
  // The Written hook gets the text as it was passed in, including the \x01 that the grid skips.
  EXPECT_EQ(Log.Text, u"one\r\ntwo\x01");
  // Two writes and one cursor move make three changes: the hook runs once per call, not once per
  // character.
  EXPECT_EQ(Log.Changes, 3);
  EXPECT_EQ(TextOutputScreenText(Output).substr(0, 9), "one\ntwo\n\n");
}

}  // namespace
