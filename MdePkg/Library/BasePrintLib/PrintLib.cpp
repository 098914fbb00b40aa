// The entry points of the print engine for each format and output width, and the small
// number-text helper of the shell's status line.
#include <Library/PrintLib.h>

#include <Library/DebugLib.h>

UINTN FormatAsciiStrVa(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, VA_LIST Marker) {
  return FormatIntoBuffer(StartOfBuffer, BufferSize, 0, FormatString, Marker);
}

UINTN FormatAsciiStr(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  const UINTN Count = FormatIntoBuffer(StartOfBuffer, BufferSize, 0, FormatString, Marker);
  VA_END(Marker);
  return Count;
}

// BufferSize is in bytes.
UINTN FormatWideStrVa(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, VA_LIST Marker) {
  // The output is written a byte at a time, but the format is read a character at a time.
  ASSERT_EXPANDED((((UINTN) (StartOfBuffer)) & 0x01) == 0);
  CHECK_OR_RETURN((((UINTN) (FormatString)) & 0x01) == 0, 0);
  return FormatIntoBuffer(reinterpret_cast<CHAR8 *>(StartOfBuffer), BufferSize / sizeof(CHAR16),
                          FORMAT_UNICODE | OUTPUT_UNICODE, reinterpret_cast<const CHAR8 *>(FormatString), Marker);
}

UINTN FormatWideStr(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  const UINTN Count = FormatWideStrVa(StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END(Marker);
  return Count;
}

UINTN CountWideFormatChars(const CHAR16 *FormatString, VA_LIST Marker) {
  CHECK_OR_RETURN((((UINTN) (FormatString)) & 0x01) == 0, 0);
  return FormatIntoBuffer(nullptr, 0, COUNT_ONLY_NO_PRINT | FORMAT_UNICODE | OUTPUT_UNICODE,
                          reinterpret_cast<const CHAR8 *>(FormatString), Marker);
}

// The sub-formats of the engine (GUIDs, times, unknown status codes) always fit this buffer.
UINTN FormatSmallField(CHAR8 *Buffer, const CHAR8 *FormatString, ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  const UINTN Count = FormatIntoBuffer(Buffer, MAXIMUM_VALUE_CHARACTERS, 0, FormatString, Marker);
  VA_END(Marker);
  return Count;
}

// Buffer holds 3 characters: values from -9 to 99 fit.
EFI_STATUS SignedToDecStrSafe(CHAR16 *Buffer, INT64 Value) {
  CHECK_OR_RETURN((Buffer != NULL_POINTER), EFI_INVALID_PARAMETER);

  const UINTN Increment = sizeof(CHAR16);
  const UINTN BufferSize = 3 * Increment;
  const UINT64 Magnitude = (Value < 0) ? 0 - static_cast<UINT64>(Value) : static_cast<UINT64>(Value);
  CHAR8 Digits[MAXIMUM_VALUE_CHARACTERS];
  const CHAR8 *Digit = ValueToDigitsReversed(Digits, Magnitude, 10);
  const UINTN Width = static_cast<UINTN>(Digit - Digits) + ((Value < 0) ? 1 : 0);
  CHECK_OR_RETURN((BufferSize >= (Width + 1) * Increment), EFI_BUFFER_TOO_SMALL);

  if (Value < 0) {
    *Buffer++ = u'-';
  }
  while (Digit != Digits) {
    *Buffer++ = static_cast<CHAR16>(*Digit--);
  }
  *Buffer = 0;
  return EFI_SUCCESS;
}
