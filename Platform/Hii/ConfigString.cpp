// Configuration strings: the grammar of the routing header and the buffer elements.
#include "ConfigString.h"

#include <cstring>

namespace {

// Reads and writes configuration text by index into a single UTF-16 view, so a position found by
// one parser can be handed to the next. SplitConfigSections finds where the headers start,
// ParseConfigHeader decodes the one at such an index and sets End, and ParseConfigElement
// continues from there, its own End being the start of the next element. The parsers rest on
// HexDigit, which gives -1 for a character that is no digit, so a run of digits stops at the first
// other character. An output structure is complete only when its parser returns true.
int HexDigit(CHAR16 Char) {
  if (Char >= u'0' && Char <= u'9') {
    return Char - u'0';
  }
  if (Char >= u'a' && Char <= u'f') {
    return Char - u'a' + 10;
  }
  if (Char >= u'A' && Char <= u'F') {
    return Char - u'A' + 10;
  }
  return -1;
}

// The run of hexadecimal digits at Text[At]: its length.
size_t HexRun(CONFIG_TEXT Text, size_t At) {
  size_t Length = 0;
  while (At + Length < Text.size() && HexDigit(Text[At + Length]) >= 0) {
    Length++;
  }
  return Length;
}

// Digits two by two into bytes, in the order they stand.
std::vector<UINT8> HexBytes(CONFIG_TEXT Digits) {
  // An odd last digit would be dropped by the division, and a non-digit would corrupt its byte, so
  // callers pass an even run already measured by HexRun.
  std::vector<UINT8> Bytes(Digits.size() / 2);
  for (size_t Index = 0; Index < Bytes.size(); Index++) {
    Bytes[Index] = static_cast<UINT8>(HexDigit(Digits[2 * Index]) << 4 | HexDigit(Digits[2 * Index + 1]));
  }
  return Bytes;
}

// A number of at most 8 digits (OFFSET and WIDTH are 32-bit in every store).
bool HexNumber(CONFIG_TEXT Text, size_t At, UINTN *Value, size_t *End) {
  const size_t Length = HexRun(Text, At);
  // The whole run is measured first, so a ninth digit fails the number instead of being left
  // behind as stray text.
  if (Length == 0 || Length > 8) {
    return false;
  }
  UINTN Number = 0;
  for (size_t Index = 0; Index < Length; Index++) {
    Number = Number << 4 | static_cast<UINTN>(HexDigit(Text[At + Index]));
  }
  *Value = Number;
  *End = At + Length;
  return true;
}

const char16_t kHexDigits[] = u"0123456789abcdef";

}  // namespace

void AppendConfigHex(std::u16string *Out, const UINT8 *Bytes, UINTN Size, bool Reversed) {
  for (UINTN Index = 0; Index < Size; Index++) {
    const UINT8 Byte = Bytes[Reversed ? Size - 1 - Index : Index];
    Out->push_back(kHexDigits[Byte >> 4]);
    Out->push_back(kHexDigits[Byte & 0xF]);
  }
}

bool ParseConfigHeader(CONFIG_TEXT Text, size_t At, CONFIG_HEADER *Header, size_t *ErrorAt) {
  *ErrorAt = At;
  // The run must be exactly 32 digits; a 33rd is a fault here and is not left for the &NAME=
  // check.
  if (!ConfigTextAt(Text, At, u"GUID=") || HexRun(Text, At + 5) != 32) {
    return false;
  }
  const std::vector<UINT8> Guid = HexBytes(Text.substr(At + 5, 32));
  std::memcpy(&Header->Guid, Guid.data(), sizeof(EFI_GUID));
  size_t Index = At + 5 + 32;
  *ErrorAt = Index;
  if (!ConfigTextAt(Text, Index, u"&NAME=")) {
    return false;
  }
  Index += 6;
  const size_t NameDigits = HexRun(Text, Index);
  if (NameDigits % 4 != 0) {
    return false;
  }
  Header->Name.clear();
  for (size_t Char = 0; Char < NameDigits; Char += 4) {
    const std::vector<UINT8> Pair = HexBytes(Text.substr(Index + Char, 4));
    // Each character is four digits, high byte first: "0041" gives the pair 0x00, 0x41 and so the
    // letter A. No digits at all give an empty name.
    Header->Name.push_back(static_cast<CHAR16>(Pair[0] << 8 | Pair[1]));
  }
  Index += NameDigits;
  *ErrorAt = Index;
  if (!ConfigTextAt(Text, Index, u"&PATH=")) {
    return false;
  }
  Index += 6;
  const size_t PathDigits = HexRun(Text, Index);
  if (PathDigits % 2 != 0) {
    return false;
  }
  Header->Path = HexBytes(Text.substr(Index, PathDigits));
  Header->End = Index + PathDigits;
  // The digit run also ends at a stray character, so what follows must be the end of the text or
  // the '&' of an element.
  if (Header->End != Text.size() && Text[Header->End] != u'&') {
    return false;
  }
  return true;
}

std::u16string BuildConfigHeader(const EFI_GUID &Guid, std::u16string_view Name, const UINT8 *Path, UINTN PathSize) {
  std::u16string Out = u"GUID=";
  AppendConfigHex(&Out, reinterpret_cast<const UINT8 *>(&Guid), sizeof(EFI_GUID), false);
  Out += u"&NAME=";
  for (const CHAR16 Char : Name) {
    const UINT8 Pair[2] = {static_cast<UINT8>(Char >> 8), static_cast<UINT8>(Char)};
    AppendConfigHex(&Out, Pair, 2, false);
  }
  Out += u"&PATH=";
  AppendConfigHex(&Out, Path, PathSize, false);
  return Out;
}

std::vector<std::pair<size_t, size_t>> SplitConfigSections(CONFIG_TEXT Text) {
  std::vector<std::pair<size_t, size_t>> Sections;
  size_t Begin = 0;
  for (;;) {
    const size_t Next = Text.find(u"&GUID=", Begin);
    if (Next == CONFIG_TEXT::npos) {
      Sections.emplace_back(Begin, Text.size());
      return Sections;
    }
    Sections.emplace_back(Begin, Next);
    // Steps over the '&' only, so that the next section begins at "GUID=", where ParseConfigHeader
    // expects it.
    Begin = Next + 1;
  }
}

bool ParseConfigElement(CONFIG_TEXT Text, size_t At, bool WithValue, CONFIG_ELEMENT *Element) {
  size_t Index = At;
  if (!ConfigTextAt(Text, Index, u"&OFFSET=") || !HexNumber(Text, Index + 8, &Element->Offset, &Index)) {
    return false;
  }
  if (!ConfigTextAt(Text, Index, u"&WIDTH=") || !HexNumber(Text, Index + 7, &Element->Width, &Index) ||
      Element->Width == 0) {
    return false;
  }
  Element->HasValue = ConfigTextAt(Text, Index, u"&VALUE=");
  if (Element->HasValue != WithValue) {
    return false;
  }
  if (WithValue) {
    Index += 7;
    const size_t Digits = HexRun(Text, Index);
    if (Digits == 0 || Digits > 2 * Element->Width) {
      return false;
    }
    // Right-aligned: the last two digits are the lowest byte, which comes first in memory.
    Element->Value.assign((Digits + 1) / 2, 0);
    for (size_t Digit = 0; Digit < Digits; Digit++) {
      // Counting from the end handles an odd number of digits. For "123", the 1 has FromEnd 2 and
      // lands in the low half of byte 1, the 2 in the high half of byte 0 and the 3 in its low
      // half: bytes 0x23, 0x01.
      const size_t FromEnd = Digits - 1 - Digit;
      const int Nibble = HexDigit(Text[Index + Digit]);
      Element->Value[FromEnd / 2] |= static_cast<UINT8>(FromEnd % 2 == 0 ? Nibble : Nibble << 4);
    }
    Index += Digits;
  }
  if (Index != Text.size() && Text[Index] != u'&') {
    return false;
  }
  Element->End = Index;
  return true;
}
