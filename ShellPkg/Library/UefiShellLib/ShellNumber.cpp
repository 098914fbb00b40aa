// Number text as commands take it: decimal, or hexadecimal after "0x", with ForceHex, or when
// the text reads only as hexadecimal; a blank may end it (StopAtSpace).  Every value is
// unsigned: a leading '-' passes the shape test (flags tell "-5" from a flag with it) but is
// refused by the conversion, so a count, size or address is never read as 0 from "-5".
#include <Library/ShellLib.h>

namespace {

constexpr UINT64 kMaxValue = ~static_cast<UINT64>(0);

bool IsBlank(CHAR16 Char) { return Char == u' ' || Char == u'\t'; }

bool IsDecimalDigit(CHAR16 Char) { return Char >= u'0' && Char <= u'9'; }

UINTN HexDigitValue(CHAR16 Char) {
  if (IsDecimalDigit(Char)) {
    return Char - u'0';
  }
  return (Char | 0x20) - u'a' + 10;
}

// Reads digits of Radix (10 or 16) after blanks, zeros and, for 16, one "x" after a zero.
// The text was checked before, so the first other character (a blank, say) ends the number.
EFI_STATUS ConvertText(const CHAR16 *Text, UINTN Radix, UINT64 *Value) {
  *Value = 0;
  while (IsBlank(*Text)) {
    Text++;
  }
  bool Zeros = false;
  while (*Text == u'0') {
    Text++;
    Zeros = true;
  }
  if (Radix == 16 && (*Text == u'x' || *Text == u'X')) {
    if (!Zeros) {
      return EFI_SUCCESS;
    }
    Text++;
  }
  if (Radix == 16 && *Text == u' ') {
    return EFI_INVALID_PARAMETER;
  }
  for (; Radix == 16 ? IsHexDigitChar(*Text) : IsDecimalDigit(*Text); Text++) {
    const UINTN Digit = Radix == 16 ? HexDigitValue(*Text) : static_cast<UINTN>(*Text - u'0');
    if (*Value > (kMaxValue - Digit) / Radix) {
      return EFI_DEVICE_ERROR;
    }
    *Value = *Value * Radix + Digit;
  }
  return EFI_SUCCESS;
}

}  // namespace

BOOLEAN IsHexDigitChar(CHAR16 Char) {
  return IsDecimalDigit(Char) || (Char >= u'A' && Char <= u'F') || (Char >= u'a' && Char <= u'f');
}

BOOLEAN IsHexOrDecimalText(const CHAR16 *String, BOOLEAN ForceHex, BOOLEAN StopAtSpace, BOOLEAN TimeNumbers) {
  if (String == nullptr) {
    return FALSE;
  }
  if (*String == u'-') {
    String++;
  }
  if (*String == 0) {
    return FALSE;
  }
  bool Zeros = false;
  while (*String == u'0') {
    String++;
    Zeros = true;
  }
  bool Hex = ForceHex;
  if (*String == u'x' || *String == u'X') {
    if (!Zeros) {
      return FALSE;
    }
    String++;
    Hex = true;
  }
  for (;; String++) {
    if (*String == 0 || (StopAtSpace && *String == u' ')) {
      return TRUE;
    }
    if (TimeNumbers && *String == u':') {
      continue;
    }
    if (!(Hex ? IsHexDigitChar(*String) : IsDecimalDigit(*String))) {
      return FALSE;
    }
  }
}

EFI_STATUS ParseTextNumber64(const CHAR16 *String, UINT64 *Value, BOOLEAN ForceHex, BOOLEAN StopAtSpace) {
  bool Hex = ForceHex;
  if (!IsHexOrDecimalText(String, ForceHex, StopAtSpace, FALSE)) {
    if (ForceHex || !IsHexOrDecimalText(String, TRUE, StopAtSpace, FALSE)) {
      return EFI_INVALID_PARAMETER;
    }
    Hex = true;
  }
  while (*String == u' ') {
    String++;
  }
  if (*String == 0 || *String == u'-' || !IsHexOrDecimalText(String, Hex, StopAtSpace, FALSE)) {
    return EFI_INVALID_PARAMETER;
  }
  if (String[0] == u'0' && (String[1] == u'x' || String[1] == u'X')) {
    Hex = true;
  }
  UINT64 Result = 0;
  const EFI_STATUS Status = ConvertText(String, Hex ? 16 : 10, &Result);
  if (Value == nullptr) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  *Value = Result;
  return Status;
}

UINTN TextToUnsigned(const CHAR16 *String) {
  const BOOLEAN ForceHex = !IsHexOrDecimalText(String, FALSE, TRUE, FALSE);
  UINT64 Value = 0;
  if (EFI_ERROR(ParseTextNumber64(String, &Value, ForceHex, TRUE))) {
    return ~static_cast<UINTN>(0);
  }
  return static_cast<UINTN>(Value);
}

BOOLEAN IsNumberText(const CHAR16 *String, BOOLEAN ForceHex) {
  return ParseTextNumber64(String, nullptr, ForceHex, FALSE) == EFI_NOT_FOUND;
}
