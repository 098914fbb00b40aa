// A centred pop-up box of text lines on the console, and the display width of a string with
// its narrow and wide markers.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>

namespace {

// Measures text whose embedded markers switch between narrow and wide characters, and uses that
// measure to draw a framed message box in the middle of the console. ShowPopUpBox finds the widest
// line, limits the box to the screen, draws it row by row through DrawRow with one shared row
// buffer, restores the console's cursor and attribute, and may then wait for a key.
// StringDisplayWidth returns twice the number of columns, so the box code halves its results.
constexpr CHAR16 kNarrow = 0xFFF0;
constexpr CHAR16 kWide = 0xFFF1;

UINTN Min(UINTN Left, UINTN Right) { return Left < Right ? Left : Right; }

// A row of Width + 2 characters: Left, Width x Fill, Right.
VOID DrawRow(CHAR16 *Line, UINTN Width, CHAR16 Left, CHAR16 Fill, CHAR16 Right, UINTN Column, UINTN Row) {
  Line[0] = Left;
  for (UINTN Index = 1; Index <= Width; Index++) {
    Line[Index] = Fill;
  }
  Line[Width + 1] = Right;
  Line[Width + 2] = 0;
  gST->ConOut->SetCursorPosition(gST->ConOut, Column, Row);
  gST->ConOut->OutputString(gST->ConOut, Line);
}

}  // namespace

UINTN StringDisplayWidth(const CHAR16 *String, BOOLEAN LimitLen, UINTN MaxWidth, UINTN *Offset) {
  if (String == nullptr) {
    return 0;
  }
  UINTN Count = 0;
  UINTN Increment = 1;
  for (UINTN Index = 0; String[Index] != 0; Index++) {
    // A marker takes no column itself and holds until the next marker. For 'a', wide, 'b', 'c',
    // narrow, 'd' the count is 1 + 2 + 2 + 1 = 6, returned as 12.
    if (String[Index] == kNarrow || String[Index] == kWide) {
      Increment = String[Index] == kNarrow ? 1 : 2;
      continue;
    }
    // Counting comes before the limit test, so a limited result includes the character that passed
    // the limit: "abcdef" with a limit of 3 stops at index 3 and returns 8. Without an overrun
    // *Offset is left alone.
    Count += Increment;
    if (LimitLen && Count > MaxWidth) {
      if (Offset != nullptr) {
        *Offset = Index;
      }
      break;
    }
  }
  return Count * 2;
}

EFI_STATUS ShowPopUpBox(UINTN Attribute, EFI_INPUT_KEY *Key, ...) {
  UINTN NumberOfLines = 0;
  UINTN MaxLength = 0;
  VA_LIST Args;
  VA_START(Args, Key);
  for (const CHAR16 *Text = VA_ARG(Args, const CHAR16 *); Text != nullptr; Text = VA_ARG(Args, const CHAR16 *)) {
    NumberOfLines++;
    const UINTN Width = StringDisplayWidth(Text, FALSE, 0, nullptr) / 2;
    MaxLength = Width > MaxLength ? Width : MaxLength;
  }
  VA_END(Args);
  ASSERT(NumberOfLines != 0);
  ASSERT(MaxLength != 0);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  UINTN Columns = 0;
  UINTN Rows = 0;
  // Leaves before the console is touched. The minimum of 3 columns and 4 rows also keeps the
  // unsigned subtractions below from wrapping.
  if (NumberOfLines == 0 || MaxLength == 0 || EFI_ERROR(Out->QueryMode(Out, Out->Mode->Mode, &Columns, &Rows)) ||
      Columns < 3 || Rows < 4) {
    return EFI_INVALID_PARAMETER;
  }
  // A copy, because the calls that follow change the live mode structure.
  const EFI_SIMPLE_TEXT_OUTPUT_MODE Saved = *Out->Mode;
  Out->EnableCursor(Out, FALSE);
  Out->SetAttribute(Out, Attribute);

  const UINTN Lines = Min(NumberOfLines, Rows - 3);
  const UINTN Width = Min(MaxLength, Columns - 2);
  // Rows - 3 - Lines cannot go below zero, as Lines was limited to Rows - 3. On 80 x 25 with two
  // lines the frame starts at row (25 - 3 - 2) / 2 = 10.
  const UINTN Top = (Rows - 3 - Lines) / 2;
  const UINTN Left = (Columns - 2 - Width) / 2;
  // Room for the fill, the two frame characters and the terminator.
  CHAR16 *Line = static_cast<CHAR16 *>(AllocateZeroedBuffer((Width + 3) * sizeof(CHAR16)));
  ASSERT_EXPANDED(Line != NULL_POINTER);
  if (Line != nullptr) {
    DrawRow(Line, Width, 0x250C, 0x2500, 0x2510, Left, Top);
    UINTN Row = 0;
    VA_START(Args, Key);
    // Lines that do not fit the screen's height are dropped from the end.
    for (const CHAR16 *Text = VA_ARG(Args, const CHAR16 *); Text != nullptr && Row < Lines;
         Text = VA_ARG(Args, const CHAR16 *), Row++) {
      DrawRow(Line, Width, 0x2502, u' ', 0x2502, Left, Top + 1 + Row);
      const UINTN TextWidth = StringDisplayWidth(Text, FALSE, 0, nullptr) / 2;
      if (TextWidth <= Width) {
        // An odd remainder goes to the right: 5 columns in 78 leave 73, so 36 blanks stand before
        // the text and 37 behind it.
        Out->SetCursorPosition(Out, Left + 1 + (Width - TextWidth) / 2, Top + 1 + Row);
        Out->OutputString(Out, const_cast<CHAR16 *>(Text));
        continue;
      }
      // Too wide: cut where the width is passed, three characters earlier, and mark it.
      UINTN Cut = 0;
      StringDisplayWidth(Text, TRUE, Width, &Cut);
      // The three dots take the place of the last three characters: 100 narrow characters in 78
      // columns give Cut 78, Keep 75. The extra 4 elements below hold the dots and the terminator.
      const UINTN Keep = Cut > 3 ? Cut - 3 : 0;
      CHAR16 *Shown = static_cast<CHAR16 *>(AllocateZeroedBuffer((Keep + 4) * sizeof(CHAR16)));
      ASSERT_EXPANDED(Shown != NULL_POINTER);
      if (Shown != nullptr) {
        CopyMem(Shown, Text, Keep * sizeof(CHAR16));
        CopyMem(Shown + Keep, u"...", 3 * sizeof(CHAR16));
        Out->SetCursorPosition(Out, Left + 1, Top + 1 + Row);
        Out->OutputString(Out, Shown);
        FreeBuffer(Shown);
      }
    }
    VA_END(Args);
    // Row now equals the number of lines drawn, which puts the lower edge straight below them.
    DrawRow(Line, Width, 0x2514, 0x2500, 0x2518, Left, Top + 1 + Row);
    FreeBuffer(Line);
  }
  // Restored before the wait for a key, so the box stays on the screen while the console state is
  // already the caller's again.
  Out->EnableCursor(Out, Saved.CursorVisible);
  Out->SetCursorPosition(Out, static_cast<UINTN>(Saved.CursorColumn), static_cast<UINTN>(Saved.CursorRow));
  Out->SetAttribute(Out, static_cast<UINTN>(Saved.Attribute));
  if (Key == nullptr) {
    return EFI_SUCCESS;
  }
  for (;;) {
    const EFI_STATUS Status = gST->ConIn->ReadKeyStroke(gST->ConIn, Key);
    // Success and real errors both end the wait; just "no key yet" leads to blocking on the event
    // and reading again.
    if (Status != EFI_NOT_READY) {
      return Status;
    }
    UINTN Index = 0;
    gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
  }
}
