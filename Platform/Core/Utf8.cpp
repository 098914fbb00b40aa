/*
 * Converts text between UTF-16 and UTF-8 one code point at a time, keeping no state between calls.
 * Malformed input never stops a conversion: a replacement character goes out and the loop carries
 * on, and only the UTF-8 decoder can report that this happened. The surrogate tests serve both
 * directions, to join pairs in one and to reject encoded surrogates in the other.
 */
#include "Utf8.h"

namespace {

// Code must be at most 0x10FFFF and no surrogate, as nothing is checked here. 0x20AC takes the
// three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string &Out, char32_t Code) {
  if (Code < 0x80) {
    Out += static_cast<char>(Code);
  } else if (Code < 0x800) {
    Out += static_cast<char>(0xC0 | (Code >> 6));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else if (Code < 0x10000) {
    Out += static_cast<char>(0xE0 | (Code >> 12));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (Code >> 18));
    Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  }
}

bool IsHighSurrogate(char32_t Code) { return Code >= 0xD800 && Code <= 0xDBFF; }
bool IsLowSurrogate(char32_t Code) { return Code >= 0xDC00 && Code <= 0xDFFF; }

}  // namespace

std::string Utf16ToUtf8(const CHAR16 *Text, size_t Length) {
  std::string Out;
  // A lower bound: each unit yields at least one byte, and non-ASCII text grows beyond it.
  Out.reserve(Length);
  for (size_t Index = 0; Index < Length; Index++) {
    char32_t Code = Text[Index];
    if (IsHighSurrogate(Code) && Index + 1 < Length && IsLowSurrogate(Text[Index + 1])) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      Code = 0x10000 + ((Code - 0xD800) << 10) + (Text[Index + 1] - 0xDC00);
      Index++;
    } else if (IsHighSurrogate(Code) || IsLowSurrogate(Code)) {
      Code = 0xFFFD;
    }
    AppendUtf8(Out, Code);
  }
  return Out;
}

std::u16string Utf8ToUtf16(const std::string &Text, bool *Valid) {
  std::u16string Out;
  bool Good = true;
  size_t Index = 0;
  while (Index < Text.size()) {
    UINT8 Lead = static_cast<UINT8>(Text[Index]);
    // Extra counts the continuation bytes; 4 marks a byte that cannot lead a sequence, such as a
    // stray 0x82.
    size_t Extra = Lead < 0x80 ? 0 : (Lead >> 5) == 0x6 ? 1 : (Lead >> 4) == 0xE ? 2 : (Lead >> 3) == 0x1E ? 3 : 4;
    char32_t Code = Extra == 0 ? Lead : Extra == 1 ? (Lead & 0x1F) : Extra == 2 ? (Lead & 0x0F) : (Lead & 0x07);
    // A sequence cut off by the end of the text fails here, before the loop could read past it.
    bool Ok = Extra < 4 && Index + Extra < Text.size();
    for (size_t Next = 1; Ok && Next <= Extra; Next++) {
      UINT8 Byte = static_cast<UINT8>(Text[Index + Next]);
      Ok = (Byte & 0xC0) == 0x80;
      Code = (Code << 6) | (Byte & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are malformed too.
    static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    // Ok comes first because kSmallest has no entry for an Extra of 4. C0 80 decodes to 0, below
    // 0x80, and is refused.
    if (Ok && (Code < kSmallest[Extra] || Code > 0x10FFFF || IsHighSurrogate(Code) || IsLowSurrogate(Code))) {
      Ok = false;
    }
    if (!Ok) {
      Good = false;
      Out += u'\uFFFD';
      // Only one byte is skipped, so a valid character after a broken sequence survives: E2 82 41
      // gives two U+FFFD, then "A".
      Index++;
      continue;
    }
    if (Code >= 0x10000) {
      Out += static_cast<CHAR16>(0xD800 + ((Code - 0x10000) >> 10));
      Out += static_cast<CHAR16>(0xDC00 + ((Code - 0x10000) & 0x3FF));
    } else {
      Out += static_cast<CHAR16>(Code);
    }
    Index += Extra + 1;
  }
  // Written on success too, so the caller need not preset it; empty text counts as valid.
  if (Valid != nullptr) {
    *Valid = Good;
  }
  return Out;
}
