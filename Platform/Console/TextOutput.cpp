// The text output protocol over a character grid: OutputString with the UEFI handling of
// CR, LF, BS, wrapping at the right edge and scrolling at the bottom.
#include "TextOutput.h"

#include <locale.h>
#include <wchar.h>

#include <unordered_map>

#include <Protocol/SimpleTextIn.h>

#include "Platform/Core/Utf8.h"

namespace {

// Emulates a text screen as a flat array of character cells with a cursor and a current attribute,
// driven through the function pointers of a UEFI protocol structure. Each protocol call looks its
// interface pointer up in this map, which the constructor fills and the destructor empties, and
// refuses a pointer it does not find. Selecting a mode sets the dimensions and the cell array
// together, and the index arithmetic elsewhere relies on that. Calls that alter the grid or the
// cursor end with the Changed callback. The map is allocated once and never deleted, so it
// outlives records destroyed during program exit.
std::unordered_map<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, TEXT_OUTPUT *> &Outputs() {
  static auto &Map = *new std::unordered_map<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, TEXT_OUTPUT *>;
  return Map;
}

void NotifyChanged(TEXT_OUTPUT &Output) {
  if (Output.Changed != nullptr) {
    Output.Changed(Output, Output.Context);
  }
}

// Blanks the half-open range From..To with the current attribute, so cleared cells take the
// colours in force; set Mode.Attribute before calling.
void Fill(TEXT_OUTPUT &Output, size_t From, size_t To) {
  TEXT_CELL Blank = {u' ', static_cast<UINT8>(Output.Mode.Attribute)};
  for (size_t Index = From; Index < To; Index++) {
    Output.Cells[Index] = Blank;
  }
}

void Clear(TEXT_OUTPUT &Output) {
  Fill(Output, 0, Output.Cells.size());
  Output.Mode.CursorColumn = 0;
  Output.Mode.CursorRow = 0;
}

// ModeNumber is used as an index without a check, so callers validate it first or fall back to
// mode 0.
void SelectMode(TEXT_OUTPUT &Output, UINTN ModeNumber) {
  Output.Mode.Mode = static_cast<INT32>(ModeNumber);
  Output.Columns = Output.Modes[ModeNumber].Columns;
  Output.Rows = Output.Modes[ModeNumber].Rows;
  Output.Cells.assign(Output.Columns * Output.Rows, TEXT_CELL{u' ', kDefaultAttribute});
  // Repaints the new cells with the current attribute, so a mode switch keeps the selected
  // colours, and homes the cursor.
  Clear(Output);
}

// The cursor goes down one row; on the last row the screen scrolls up instead.
void LineFeed(TEXT_OUTPUT &Output) {
  // The column is left alone: a line feed without a carriage return continues below the same
  // column.
  if (static_cast<UINTN>(Output.Mode.CursorRow) + 1 < Output.Rows) {
    Output.Mode.CursorRow++;
    return;
  }
  // Dropping the first Columns cells moves each remaining row up by one. In 80 x 25, cells
  // 80..1999 become 0..1919, and 1920..1999 are then blanked, because resize alone would leave
  // zero characters there.
  Output.Cells.erase(Output.Cells.begin(), Output.Cells.begin() + static_cast<ptrdiff_t>(Output.Columns));
  Output.Cells.resize(Output.Columns * Output.Rows);
  Fill(Output, Output.Columns * (Output.Rows - 1), Output.Cells.size());
}

TEXT_OUTPUT *From(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) { return TextOutputFromProtocol(This); }

bool CanShow(const TEXT_OUTPUT &Output, UINTN ModeNumber) {
  return ModeNumber < Output.Modes.size() && Output.Modes[ModeNumber].Columns != 0;
}

// A character that a UTF-8 terminal shows in one column.
bool OneColumnCharacter(CHAR16 Char) {
  // Half of a surrogate pair is no character by itself, so text outside the basic plane counts as
  // unknown glyphs.
  if (Char < 0xA0 || (Char >= 0xD800 && Char <= 0xDFFF)) {
    return false;
  }
  // Created on first use and kept. It makes the width independent of the program's own locale; if
  // it cannot be loaded, the answer is false for every character.
  static const locale_t Utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (Utf8 == static_cast<locale_t>(nullptr)) {
    return false;
  }
  // uselocale affects only the calling thread, and the previous locale must be put back before
  // returning.
  const locale_t Previous = uselocale(Utf8);
  const int Width = wcwidth(static_cast<wchar_t>(Char));
  uselocale(Previous);
  // wcwidth gives 2 for wide, 0 for combining and -1 for unprintable characters; none of these
  // fits a grid of one cell per character.
  return Width == 1;
}

EFI_STATUS EFIAPI Reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  TEXT_OUTPUT *Output = From(This);
  if (Output == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Must come before Clear, which fills the cells with this attribute. The selected mode stays as
  // it is.
  Output->Mode.Attribute = kDefaultAttribute;
  Output->Mode.CursorVisible = TRUE;
  Clear(*Output);
  NotifyChanged(*Output);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  TEXT_OUTPUT *Output = From(This);
  if (Output == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_SIMPLE_TEXT_OUTPUT_MODE &Mode = Output->Mode;
  const CHAR16 *Walk = String;
  for (; *Walk != 0; Walk++) {
    switch (*Walk) {
      case CHAR_CARRIAGE_RETURN:
        Mode.CursorColumn = 0;
        continue;
      case CHAR_LINEFEED:
        LineFeed(*Output);
        continue;
      // Only moves the cursor: the cell keeps its character, and at column 0 nothing happens.
      case CHAR_BACKSPACE:
        if (Mode.CursorColumn > 0) {
          Mode.CursorColumn--;
        }
        continue;
      default:
        break;
    }
    // An unknown glyph takes no cell and does not end the string; the warning is still returned
    // when later characters print.
    if (!TextOutputIsKnownGlyph(*Walk)) {
      Status = EFI_WARN_UNKNOWN_GLYPH;  // skipped
      continue;
    }
    // Row 2, column 5 of an 80-column mode is cell 2 * 80 + 5 = 165. The cursor must be inside the
    // grid here, which the wrap below and the check in SetCursorPosition maintain.
    Output->Cells[static_cast<UINTN>(Mode.CursorRow) * Output->Columns + static_cast<UINTN>(Mode.CursorColumn)] =
      TEXT_CELL{*Walk, static_cast<UINT8>(Mode.Attribute)};
    // Writing the last column wraps at once: on the last row that scrolls the screen.
    if (static_cast<UINTN>(++Mode.CursorColumn) == Output->Columns) {
      // A string of exactly 80 characters followed by CR LF in an 80-column mode therefore leaves
      // an empty row.
      Mode.CursorColumn = 0;
      LineFeed(*Output);
    }
  }
  // Receives the original string, control characters and skipped glyphs included; Length leaves
  // out the terminator.
  if (Output->Written != nullptr) {
    Output->Written(String, static_cast<UINTN>(Walk - String), Output->Context);
  }
  NotifyChanged(*Output);
  return Status;
}

EFI_STATUS EFIAPI TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  if (From(This) == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (; *String != 0; String++) {
    // The same three controls that OutputString handles, so a string accepted here prints without
    // the glyph warning.
    bool Control = *String == CHAR_CARRIAGE_RETURN || *String == CHAR_LINEFEED || *String == CHAR_BACKSPACE;
    if (!Control && !TextOutputIsKnownGlyph(*String)) {
      return EFI_UNSUPPORTED;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns, UINTN *Rows) {
  if (From(This) == nullptr || Columns == nullptr || Rows == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const TEXT_OUTPUT *Output = From(This);
  if (!CanShow(*Output, ModeNumber)) {
    return EFI_UNSUPPORTED;
  }
  *Columns = Output->Modes[ModeNumber].Columns;
  *Rows = Output->Modes[ModeNumber].Rows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
  TEXT_OUTPUT *Output = From(This);
  if (Output == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!CanShow(*Output, ModeNumber)) {
    return EFI_UNSUPPORTED;
  }
  SelectMode(*Output, ModeNumber);
  NotifyChanged(*Output);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  TEXT_OUTPUT *Output = From(This);
  if (Output == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Four foreground bits and three background bits are allowed: 0x1F passes, 0x80 is refused.
  // Cells already written keep their attribute, so there is nothing to redraw.
  if ((Attribute & ~static_cast<UINTN>(0x7F)) != 0) {
    return EFI_UNSUPPORTED;
  }
  Output->Mode.Attribute = static_cast<INT32>(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  TEXT_OUTPUT *Output = From(This);
  if (Output == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Clear(*Output);
  NotifyChanged(*Output);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
  TEXT_OUTPUT *Output = From(This);
  if (Output == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Both values are checked before either is stored, so a refused call leaves the cursor where it
  // was.
  if (Column >= Output->Columns || Row >= Output->Rows) {
    return EFI_UNSUPPORTED;
  }
  Output->Mode.CursorColumn = static_cast<INT32>(Column);
  Output->Mode.CursorRow = static_cast<INT32>(Row);
  NotifyChanged(*Output);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  TEXT_OUTPUT *Output = From(This);
  if (Output == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Output->Mode.CursorVisible = Visible ? TRUE : FALSE;
  NotifyChanged(*Output);
  return EFI_SUCCESS;
}

}  // namespace

TEXT_OUTPUT::TEXT_OUTPUT(UINTN ModeNumber)
    : Protocol{Reset, OutputString, TestString, QueryMode, SetMode, SetAttribute, ClearScreen, SetCursorPosition,
               EnableCursor, &Mode},
      Mode{static_cast<INT32>(kTextModeCount), 0, kDefaultAttribute, 0, 0, TRUE},
      Modes(std::begin(kTextModes), std::end(kTextModes)) {
  // Runs in the body because it needs Modes and Mode.Attribute initialized; a number out of range
  // selects mode 0.
  SelectMode(*this, ModeNumber < kTextModeCount ? ModeNumber : 0);
  Outputs()[&Protocol] = this;
}

TEXT_OUTPUT::~TEXT_OUTPUT() { Outputs().erase(&Protocol); }

// Modes needs a usable entry 0, the fallback when Start cannot be shown.
void TextOutputSetModes(TEXT_OUTPUT &Output, const std::vector<TEXT_MODE_GEOMETRY> &Modes, UINTN Start) {
  Output.Modes = Modes;
  Output.Mode.MaxMode = static_cast<INT32>(Modes.size());
  SelectMode(Output, CanShow(Output, Start) ? Start : 0);
  NotifyChanged(Output);
}

// The pointer is only compared as a key, never dereferenced, so a foreign one simply yields
// nullptr.
TEXT_OUTPUT *TextOutputFromProtocol(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol) {
  auto Found = Outputs().find(Protocol);
  return Found != Outputs().end() ? Found->second : nullptr;
}

bool TextOutputIsKnownGlyph(CHAR16 Char) {
  if ((Char >= 0x20 && Char <= 0x7E) || (Char >= 0xA0 && Char <= 0xFF)) {
    return true;
  }
  // These glyphs are accepted by value, without asking the locale, so they stay available when it
  // cannot be loaded.
  switch (Char) {
    case BOXDRAW_HORIZONTAL:
    case BOXDRAW_VERTICAL:
    case BOXDRAW_DOWN_RIGHT:
    case BOXDRAW_DOWN_LEFT:
    case BOXDRAW_UP_RIGHT:
    case BOXDRAW_UP_LEFT:
    case BOXDRAW_VERTICAL_RIGHT:
    case BOXDRAW_VERTICAL_LEFT:
    case BOXDRAW_DOWN_HORIZONTAL:
    case BOXDRAW_UP_HORIZONTAL:
    case BOXDRAW_VERTICAL_HORIZONTAL:
    case BLOCKELEMENT_FULL_BLOCK:
    case BLOCKELEMENT_LIGHT_SHADE:
    case GEOMETRICSHAPE_UP_TRIANGLE:
    case GEOMETRICSHAPE_RIGHT_TRIANGLE:
    case GEOMETRICSHAPE_DOWN_TRIANGLE:
    case GEOMETRICSHAPE_LEFT_TRIANGLE:
    case ARROW_LEFT:
    case ARROW_UP:
    case ARROW_RIGHT:
    case ARROW_DOWN:
      return true;
    default:
      return (Char >= BOXDRAW_DOUBLE_HORIZONTAL && Char <= BOXDRAW_DOUBLE_VERTICAL_HORIZONTAL) ||
             OneColumnCharacter(Char);
  }
}

std::u16string TextOutputRowText(const TEXT_OUTPUT &Output, UINTN Row) {
  std::u16string Text;
  for (UINTN Column = 0; Column < Output.Columns; Column++) {
    Text += Output.At(Column, Row).Char;
  }
  // For "AB" and trailing blanks the last match is index 1, so the erase starts at 2. For a blank
  // row npos + 1 wraps to 0 and the whole text goes.
  Text.erase(Text.find_last_not_of(u' ') + 1);
  return Text;
}

std::string TextOutputScreenText(const TEXT_OUTPUT &Output) {
  std::string Text;
  for (UINTN Row = 0; Row < Output.Rows; Row++) {
    Text += Utf16ToUtf8(TextOutputRowText(Output, Row));
    Text += '\n';
  }
  return Text;
}
