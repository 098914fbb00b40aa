// One string package of the HII database, decoded: its header fields, its fonts and the text
// of every string id.  The encoded bytes are kept beside it, so an unchanged package is
// exported exactly as it was registered.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiHii.h>

#include <array>
#include <string>
#include <vector>

struct HII_FONT {
  UINT8 Id;
  UINT16 Size;
  EFI_HII_FONT_STYLE Style;
  std::u16string Name;
};

struct HII_STRING {
  bool Present = false;  // false: skipped in this language
  std::u16string Text;
  bool HasFont = false;  // from a *_FONT block
  UINT8 FontId = 0;
};

struct HII_STRING_PACKAGE {
  std::string Language;    // the header's Language field: primary code, then ";secondary..."
  std::array<CHAR16, 16> LanguageWindow{};
  EFI_STRING_ID LanguageName = 0;
  std::vector<HII_STRING> Strings;  // Strings[Id - 1]; every id the blocks pass, skipped or not
  std::vector<HII_FONT> Fonts;

  // The primary language: Language up to the first ';'.
  std::string Primary() const { return Language.substr(0, Language.find(';')); }
  const HII_FONT *FindFont(UINT8 Id) const;
  // The id of a font with these properties, added when there is none; false when all 256
  // identifiers are taken.
  bool FontIdFor(const EFI_FONT_INFO &Info, UINT8 *Id);
};

// The SCSU windows every encoder of this platform writes: the 8 static windows, then the 8
// initial dynamic windows of Unicode Technical Standard #6.
extern const std::array<CHAR16, 16> kScsuDefaultWindows;

// Decodes a string package of Length bytes (its header included).  EFI_INVALID_PARAMETER for
// anything that does not lie inside the package or is not a string block of UEFI 2.10.
EFI_STATUS DecodeStringPackage(const UINT8 *Package, UINTN Length, HII_STRING_PACKAGE *Out);

// Encodes Package: header, FONT blocks, one UCS-2 block per string, SKIP blocks over skipped
// ids, END.  Returns false when the result would not fit the 24-bit package length.
bool EncodeStringPackage(const HII_STRING_PACKAGE &Package, std::vector<UINT8> *Bytes);

// Decodes one SCSU text that starts at Text and may not pass End, with the windows Windows
// (8 static, 8 dynamic).  On success *Used is the number of bytes up to and including the
// encoded NUL.  False for a text without terminator or with a reserved tag.
bool ScsuDecode(const UINT8 *Text, const UINT8 *End, const std::array<CHAR16, 16> &Windows, std::u16string *Out,
                UINTN *Used);
