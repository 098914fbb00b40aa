// Hexadecimal and decimal text to 64-bit numbers.
#include "StringInternals.h"

BOOLEAN InternalIsHexDigit(CHAR16 Char) {
  return (Char >= u'0' && Char <= u'9') || (Char >= u'A' && Char <= u'F') || (Char >= u'a' && Char <= u'f');
}

UINTN InternalHexCharToValue(CHAR16 Char) {
  if (Char >= u'a') {
    return Char - u'a' + 10;
  }
  if (Char >= u'A') {
    return Char - u'A' + 10;
  }
  return Char - u'0';
}

static BOOLEAN IsDigitOfBase(CHAR16 Char, BOOLEAN Hex) {
  return Hex ? InternalIsHexDigit(Char) : (Char >= u'0' && Char <= u'9');
}

// The common walk of both bases, once the arguments are known to be sound.
static RETURN_STATUS ParseNumber(const CHAR16 *String, CHAR16 **EndPointer, UINT64 *Data, BOOLEAN Hex) {
  if (EndPointer != NULL) {
    *EndPointer = (CHAR16 *)String;
  }

  const CHAR16 *Pointer = String;
  while (*Pointer == u' ' || *Pointer == u'\t') {
    Pointer++;
  }
  while (*Pointer == u'0') {
    Pointer++;
  }

  if (Hex && (*Pointer == u'x' || *Pointer == u'X')) {
    // The 'x' belongs to a "0x" prefix only; on its own it ends the number before it began.
    if (Pointer == String || Pointer[-1] != u'0') {
      *Data = 0;
      return RETURN_SUCCESS;
    }
    Pointer++;
  }

  UINT64 Value = 0;
  for (; IsDigitOfBase(*Pointer, Hex); Pointer++) {
    UINT64 Digit = InternalHexCharToValue(*Pointer);
    // Stop before Value * base + Digit would pass 2^64 - 1.
    UINT64 Limit = Hex ? (MAX_UINT64 - Digit) >> 4 : (MAX_UINT64 - Digit) / 10;
    if (Value > Limit) {
      *Data = MAX_UINT64;
      if (EndPointer != NULL) {
        *EndPointer = (CHAR16 *)Pointer;
      }
      return RETURN_UNSUPPORTED;
    }
    Value = Hex ? (Value << 4) + Digit : Value * 10 + Digit;
  }

  *Data = Value;
  if (EndPointer != NULL) {
    *EndPointer = (CHAR16 *)Pointer;
  }
  return RETURN_SUCCESS;
}

// Text of any length can arrive from outside, so an over-long one is answered by status
// alone; the pointer checks are the caller's contract and are asserted.
static RETURN_STATUS CheckedParseNumber(const CHAR16 *String, CHAR16 **EndPointer, UINT64 *Data, BOOLEAN Hex) {
  ASSERT(((UINTN) String & 0x00000001) == 0);
  CHECK_OR_RETURN((String != NULL_POINTER), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((Data != NULL_POINTER), RETURN_INVALID_PARAMETER);
  if (StrnLenS(String, PcdGet32(PcdMaximumUnicodeStringLength) + 1) > PcdGet32(PcdMaximumUnicodeStringLength)) {
    return RETURN_INVALID_PARAMETER;
  }
  return ParseNumber(String, EndPointer, Data, Hex);
}

RETURN_STATUS HexStrToUint64Safe(const CHAR16 *String, CHAR16 **EndPointer, UINT64 *Data) {
  return CheckedParseNumber(String, EndPointer, Data, TRUE);
}

RETURN_STATUS DecStrToUint64Safe(const CHAR16 *String, CHAR16 **EndPointer, UINT64 *Data) {
  return CheckedParseNumber(String, EndPointer, Data, FALSE);
}

UINT64 HexStrToUint64(const CHAR16 *String) {
  UINT64 Value = 0;
  HexStrToUint64Safe(String, NULL, &Value);
  return Value;
}

UINT64 DecStrToUint64(const CHAR16 *String) {
  UINT64 Value = 0;
  DecStrToUint64Safe(String, NULL, &Value);
  return Value;
}
