// The simple text output device of the emulated console: a character grid with attributes
// and a cursor, kept with the UEFI rules (UEFI 2.10, 12.4), drawn by a back end.
#pragma once

#include <Uefi.h>
#include <Protocol/SimpleTextOut.h>

#include <string>
#include <vector>

struct TEXT_CELL {
  CHAR16 Char;
  UINT8 Attribute;
  bool operator==(const TEXT_CELL &Other) const = default;
};

struct TEXT_MODE_GEOMETRY {
  UINTN Columns;
  UINTN Rows;
};
// The modes a console starts with: mode 0 is the 80 x 25 every console has; mode 1 is 80 x 50.
inline constexpr TEXT_MODE_GEOMETRY kTextModes[] = {{80, 25}, {80, 50}, {100, 31}};
inline constexpr UINTN kTextModeCount = sizeof(kTextModes) / sizeof(kTextModes[0]);
// Light grey on black, after a reset.
inline constexpr UINT8 kDefaultAttribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);

struct TEXT_OUTPUT {
  explicit TEXT_OUTPUT(UINTN ModeNumber = 0);
  ~TEXT_OUTPUT();
  TEXT_OUTPUT(const TEXT_OUTPUT &) = delete;
  TEXT_OUTPUT &operator=(const TEXT_OUTPUT &) = delete;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;  // the interface handed to images
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode;          // Protocol.Mode points here
  UINTN Columns;
  UINTN Rows;
  std::vector<TEXT_CELL> Cells;              // Rows x Columns, row by row
  // By mode number (Mode.MaxMode of them); a mode of 0 columns is one the device cannot show:
  // QueryMode and SetMode answer EFI_UNSUPPORTED for it.
  std::vector<TEXT_MODE_GEOMETRY> Modes;

  // Called after every change of the grid, the cursor or the mode (the back end draws).
  void (*Changed)(TEXT_OUTPUT &Output, void *Context) = nullptr;
  // Called with the text of every OutputString call (the transcript).
  void (*Written)(const CHAR16 *Text, UINTN Length, void *Context) = nullptr;
  void *Context = nullptr;

  const TEXT_CELL &At(UINTN Column, UINTN Row) const { return Cells[Row * Columns + Column]; }
};

// Offers these modes instead and selects Start (one it can show), the screen cleared.
void TextOutputSetModes(TEXT_OUTPUT &Output, const std::vector<TEXT_MODE_GEOMETRY> &Modes, UINTN Start);
// The record behind an interface, or NULL for a foreign one.
TEXT_OUTPUT *TextOutputFromProtocol(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol);
// Basic Latin, Latin-1, the box-drawing, block, shape and arrow glyphs of UEFI 12.4, and every
// other character that a terminal shows in one column (no control, combining or wide one).
bool TextOutputIsKnownGlyph(CHAR16 Char);
// One row of the grid as text with its trailing blanks cut.
std::u16string TextOutputRowText(const TEXT_OUTPUT &Output, UINTN Row);
// The whole grid, row by row, as UTF-8 with a line feed after each row.
std::string TextOutputScreenText(const TEXT_OUTPUT &Output);
