// Bounded copy, append and convert routines.  Each checks its preconditions in a fixed
// order, reports the first one broken and returns its status with the destination untouched.
#include "StringInternals.h"

// The copy and append routines work in one order: check pointers and limits, measure the source
// with a bounded scan, check that it fits with its terminator, refuse overlapping ranges, and only
// then write. The later steps rely on the earlier ones, so the order must stay. Appends also
// measure the destination first, to find where writing starts and how much room is left. The
// overlap test compares half-open byte ranges, so buffers that merely touch do not overlap. The
// conversions also look at the whole input before writing, so bad text leaves no partial result.
BOOLEAN InternalSafeStringIsOverlap(const VOID *Base1, UINTN Size1, const VOID *Base2, UINTN Size2) {
  UINTN Start1 = (UINTN)Base1;
  UINTN Start2 = (UINTN)Base2;
  return (Start1 >= Start2 && Start1 < Start2 + Size2) || (Start2 >= Start1 && Start2 < Start1 + Size1);
}

// Sizes come in as characters and are doubled to bytes. Four characters at 0x1000 end at 0x1008,
// so a string starting at 0x1008 passes.
BOOLEAN InternalSafeStringNoStrOverlap(const CHAR16 *Str1, UINTN Size1, const CHAR16 *Str2, UINTN Size2) {
  return !InternalSafeStringIsOverlap(Str1, Size1 * sizeof(CHAR16), Str2, Size2 * sizeof(CHAR16));
}

// Copies Length characters (stopping early at a zero) and a terminator.
static void CopyChars(CHAR16 *Destination, const CHAR16 *Source, UINTN Length) {
  // The terminator comes on top of Length, so the destination needs room for Length + 1
  // characters; callers must have checked that.
  for (UINTN Index = 0; Index < Length && Source[Index] != 0; Index++) {
    *Destination++ = Source[Index];
  }
  *Destination = 0;
}

RETURN_STATUS StrCopySafe(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  ASSERT(((UINTN) Destination & 0x00000001) == 0);
  ASSERT(((UINTN) Source & 0x00000001) == 0);
  CHECK_OR_RETURN((Destination != NULL_POINTER), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((Source != NULL_POINTER), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((DestMax <= PcdGet32 (PcdMaximumUnicodeStringLength)), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((DestMax != 0), RETURN_INVALID_PARAMETER);

  // The scan gives DestMax when it meets no terminator, which the next check refuses. With DestMax
  // 4, "abc" measures 3 and fits, while "abcd" measures 4 and does not.
  UINTN SourceLen = StrnLenS(Source, DestMax);
  CHECK_OR_RETURN((DestMax > SourceLen), RETURN_BUFFER_TOO_SMALL);
  // The whole destination capacity is compared, not just the part to be written, so a source lying
  // in its unused tail is refused too.
  CHECK_OR_RETURN(InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1),
                  RETURN_ACCESS_DENIED);

  CopyChars(Destination, Source, SourceLen);
  return RETURN_SUCCESS;
}

// Copies at most Length characters and always terminates on success. Cutting the source at Length
// is a success; running out of room is not.
RETURN_STATUS StrnCopySafe(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length) {
  ASSERT(((UINTN) Destination & 0x00000001) == 0);
  ASSERT(((UINTN) Source & 0x00000001) == 0);
  CHECK_OR_RETURN((Destination != NULL_POINTER), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((Source != NULL_POINTER), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((DestMax <= PcdGet32 (PcdMaximumUnicodeStringLength)), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((Length <= PcdGet32 (PcdMaximumUnicodeStringLength)), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((DestMax != 0), RETURN_INVALID_PARAMETER);

  // Bounded by both limits, so the source needs no terminator within its first Length characters.
  // With DestMax 4 and "abcdef", Length 3 copies "abc", while Length 10 measures 4 and is refused
  // as too small.
  UINTN SourceLen = StrnLenS(Source, MIN(DestMax, Length));
  // A copy bounded by Length below DestMax always fits.
  if (Length >= DestMax) {
    CHECK_OR_RETURN((DestMax > SourceLen), RETURN_BUFFER_TOO_SMALL);
  }
  SourceLen = MIN(SourceLen, Length);
  CHECK_OR_RETURN(InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1),
                  RETURN_ACCESS_DENIED);

  CopyChars(Destination, Source, SourceLen);
  return RETURN_SUCCESS;
}

RETURN_STATUS StrAppendSafe(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  ASSERT(((UINTN) Destination & 0x00000001) == 0);
  ASSERT(((UINTN) Source & 0x00000001) == 0);
  CHECK_OR_RETURN((Destination != NULL_POINTER), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((Source != NULL_POINTER), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((DestMax <= PcdGet32 (PcdMaximumUnicodeStringLength)), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((DestMax != 0), RETURN_INVALID_PARAMETER);

  // Measured only once DestMax is known to be sane, so a bad one never drives the scan.
  UINTN DestLen = StrnLenS(Destination, DestMax);
  // Room left, counting the place of the terminator: "abc" in a DestMax of 8 leaves 5, so at most
  // 4 more characters fit.
  UINTN CopyLen = DestMax - DestLen;
  // Zero room means no terminator was found within DestMax, so there is no end to append at.
  CHECK_OR_RETURN((CopyLen != 0), RETURN_BAD_BUFFER_SIZE);

  UINTN SourceLen = StrnLenS(Source, CopyLen);
  CHECK_OR_RETURN((CopyLen > SourceLen), RETURN_BUFFER_TOO_SMALL);
  // Compared from the start of the destination, not from its end, so appending a string to itself
  // is refused even when there is room for the result.
  CHECK_OR_RETURN(InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1),
                  RETURN_ACCESS_DENIED);

  CopyChars(Destination + DestLen, Source, SourceLen);
  return RETURN_SUCCESS;
}

// Takes the same steps as StrAppendSafe, but one character is one byte: there is no alignment to
// assert, the ASCII maximum applies, and the overlap sizes need no scaling.
RETURN_STATUS AsciiStrAppendSafe(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source) {
  CHECK_OR_RETURN((Destination != NULL_POINTER), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((Source != NULL_POINTER), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((DestMax <= PcdGet32 (PcdMaximumAsciiStringLength)), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((DestMax != 0), RETURN_INVALID_PARAMETER);

  UINTN DestLen = AsciiStrnLenS(Destination, DestMax);
  UINTN CopyLen = DestMax - DestLen;
  CHECK_OR_RETURN((CopyLen != 0), RETURN_BAD_BUFFER_SIZE);

  UINTN SourceLen = AsciiStrnLenS(Source, CopyLen);
  CHECK_OR_RETURN((CopyLen > SourceLen), RETURN_BUFFER_TOO_SMALL);
  CHECK_OR_RETURN(!InternalSafeStringIsOverlap(Destination, DestMax, Source, SourceLen + 1), RETURN_ACCESS_DENIED);

  CHAR8 *To = Destination + DestLen;
  for (UINTN Index = 0; Index < SourceLen; Index++) {
    To[Index] = Source[Index];
  }
  // SourceLen is below CopyLen, so this index is at most DestMax - 1 of the destination.
  To[SourceLen] = 0;
  return RETURN_SUCCESS;
}

RETURN_STATUS StrnAppendSafe(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length) {
  ASSERT(((UINTN) Destination & 0x00000001) == 0);
  ASSERT(((UINTN) Source & 0x00000001) == 0);
  CHECK_OR_RETURN((Destination != NULL_POINTER), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((Source != NULL_POINTER), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((DestMax <= PcdGet32 (PcdMaximumUnicodeStringLength)), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((Length <= PcdGet32 (PcdMaximumUnicodeStringLength)), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((DestMax != 0), RETURN_INVALID_PARAMETER);

  UINTN DestLen = StrnLenS(Destination, DestMax);
  UINTN CopyLen = DestMax - DestLen;
  CHECK_OR_RETURN((CopyLen != 0), RETURN_BAD_BUFFER_SIZE);

  // With "abc" in a DestMax of 8, CopyLen is 5. Length 4 of "uvwxyz" appends "uvwx" and fills the
  // buffer exactly; Length 5 measures 5 and is refused. Length 0 measures 0 and just writes the
  // terminator again.
  UINTN SourceLen = StrnLenS(Source, MIN(CopyLen, Length));
  if (Length >= CopyLen) {
    CHECK_OR_RETURN((CopyLen > SourceLen), RETURN_BUFFER_TOO_SMALL);
  }
  SourceLen = MIN(SourceLen, Length);
  CHECK_OR_RETURN(InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1),
                  RETURN_ACCESS_DENIED);

  CopyChars(Destination + DestLen, Source, SourceLen);
  return RETURN_SUCCESS;
}

RETURN_STATUS StrToAsciiStrSafe(const CHAR16 *Source, CHAR8 *Destination, UINTN DestMax) {
  ASSERT(((UINTN) Source & 0x00000001) == 0);
  CHECK_OR_RETURN((Destination != NULL_POINTER), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((Source != NULL_POINTER), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((DestMax <= PcdGet32 (PcdMaximumAsciiStringLength)), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((DestMax != 0), RETURN_INVALID_PARAMETER);

  // Each character becomes one byte, so DestMax, a byte count, also bounds the scan in characters.
  UINTN SourceLen = StrnLenS(Source, DestMax);
  CHECK_OR_RETURN((DestMax > SourceLen), RETURN_BUFFER_TOO_SMALL);
  // The destination range is in bytes while the source takes two bytes per character, hence the
  // scaling on one side only.
  CHECK_OR_RETURN(!InternalSafeStringIsOverlap (Destination, DestMax, (void *)Source, (SourceLen + 1) * sizeof(CHAR16)),
                  RETURN_ACCESS_DENIED);

  // Text from users reaches this routine, so a character without an 8-bit form is an
  // answer, not a broken precondition: look at all of them before writing any.
  for (UINTN Index = 0; Index < SourceLen; Index++) {
    // Values 0x80 to 0xFF pass and keep their value as one byte, so the result is not limited to
    // 7-bit ASCII.
    if (Source[Index] >= 0x100) {
      return RETURN_UNSUPPORTED;
    }
  }
  for (UINTN Index = 0; Index < SourceLen; Index++) {
    Destination[Index] = (CHAR8)Source[Index];
  }
  Destination[SourceLen] = 0;
  return RETURN_SUCCESS;
}

// Length counts digits, not bytes, and exactly that many must be present; a "0x" prefix, a space
// or a separator among them fails. Length 0 succeeds and writes nothing.
RETURN_STATUS HexStrToBytesSafe(const CHAR16 *String, UINTN Length, UINT8 *Buffer, UINTN MaxBufferSize) {
  ASSERT(((UINTN) String & 0x00000001) == 0);
  CHECK_OR_RETURN((String != NULL_POINTER), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((Buffer != NULL_POINTER), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((Length <= PcdGet32 (PcdMaximumUnicodeStringLength)), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN(((Length & BIT0) == 0), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((MaxBufferSize >= Length / 2), RETURN_BUFFER_TOO_SMALL);

  // Stops at the first character that is not a digit, so a short string is never read past
  // its terminator.
  for (UINTN Index = 0; Index < Length; Index++) {
    // InternalHexCharToValue does not check its argument, so this pass must come before the
    // conversion; it also keeps Buffer unchanged when a digit is bad.
    if (!InternalIsHexDigit(String[Index])) {
      return RETURN_UNSUPPORTED;
    }
  }
  for (UINTN Index = 0; Index < Length; Index += 2) {
    // The first digit of a pair is the high half: "1aF0" gives 0x1A, 0xF0.
    Buffer[Index / 2] = (UINT8)((InternalHexCharToValue(String[Index]) << 4) | InternalHexCharToValue(String[Index + 1]));
  }
  return RETURN_SUCCESS;
}
