// Lengths, sizes, comparison and search of NUL-terminated UTF-16 and ASCII strings.
#include "StringInternals.h"

// These routines walk a string up to its zero. The plain length functions have no bound of their
// own and only assert against the configured maximum, while the "nLenS" ones stop at MaxSize and
// count a null string as empty. The comparisons and the search first take the size of both
// strings, which reports a null or over-long one. A comparison then returns the difference at the
// place where it stopped, so its sign gives the order; a null string gives 0, the same as equal.
UINTN StrLen(const CHAR16 *String) {
  CHECK_OR_RETURN(String != NULL_POINTER, 0);
  ASSERT(((UINTN) String & 0x00000001) == 0);

  UINTN Length = 0;
  while (String[Length] != 0) {
    // Every position passed must be below the maximum.
    ASSERT(Length < _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength);
    Length++;
  }
  return Length;
}

// No string has no size (StrLen has reported it): the "StrSize (...) != 0" checks of the
// routines below stop there.
UINTN StrSize(const CHAR16 *String) {
  const UINTN Length = StrLen(String);
  return String == nullptr ? 0 : (Length + 1) * sizeof(CHAR16);
}

// A result equal to MaxSize means no terminator was found within the bound; the Safe routines rely
// on that to detect a string that does not fit.
UINTN StrnLenS(const CHAR16 *String, UINTN MaxSize) {
  ASSERT(((UINTN) String & 0x00000001) == 0);
  if (String == NULL || MaxSize == 0) {
    return 0;
  }
  UINTN Length = 0;
  // The bound is tested before the read, so String[MaxSize] is not touched.
  while (Length < MaxSize && String[Length] != 0) {
    Length++;
  }
  return Length;
}

UINTN AsciiStrLength(const CHAR8 *String) {
  CHECK_OR_RETURN(String != NULL_POINTER, 0);

  UINTN Length = 0;
  while (String[Length] != 0) {
    ASSERT(Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength);
    Length++;
  }
  return Length;
}

UINTN AsciiStrSize(const CHAR8 *String) {
  const UINTN Length = AsciiStrLength(String);
  return String == nullptr ? 0 : Length + 1;
}

UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize) {
  if (String == NULL || MaxSize == 0) {
    return 0;
  }
  UINTN Length = 0;
  while (Length < MaxSize && String[Length] != 0) {
    Length++;
  }
  return Length;
}

INTN StrCompare(const CHAR16 *FirstString, const CHAR16 *SecondString) {
  // The size checks run the length assertions over both strings.
  CHECK_OR_RETURN(StrSize (FirstString) != 0, 0);
  CHECK_OR_RETURN(StrSize (SecondString) != 0, 0);

  while (*FirstString != 0 && *FirstString == *SecondString) {
    FirstString++;
    SecondString++;
  }
  // A string that is a prefix of the other sorts first: "ab" against "abc" gives 0 - 99.
  return (INTN)*FirstString - (INTN)*SecondString;
}

INTN StrnCompare(const CHAR16 *FirstString, const CHAR16 *SecondString, UINTN Length) {
  if (Length == 0) {
    return 0;
  }
  CHECK_OR_RETURN(StrSize (FirstString) != 0, 0);
  CHECK_OR_RETURN(StrSize (SecondString) != 0, 0);
  ASSERT(Length <= _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength);

  // Stops on the last character to compare instead of past it, because the return still subtracts
  // the current pair. With Length 2, "abX" and "abY" stop at 'b' and give 0.
  while (*FirstString != 0 && *FirstString == *SecondString && Length > 1) {
    FirstString++;
    SecondString++;
    Length--;
  }
  return (INTN)*FirstString - (INTN)*SecondString;
}

INTN AsciiStrnCompare(const CHAR8 *FirstString, const CHAR8 *SecondString, UINTN Length) {
  if (Length == 0) {
    return 0;
  }
  CHECK_OR_RETURN(AsciiStrSize (FirstString), 0);
  CHECK_OR_RETURN(AsciiStrSize (SecondString), 0);
  ASSERT(Length <= _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength);

  // CHAR8 may be signed; differences are taken between bytes.
  const UINT8 *First = (const UINT8 *)FirstString;
  const UINT8 *Second = (const UINT8 *)SecondString;
  while (*First != 0 && *First == *Second && Length > 1) {
    First++;
    Second++;
    Length--;
  }
  return (INTN)*First - (INTN)*Second;
}

static UINT8 AsciiToUpper(UINT8 Char) { return (Char >= 'a' && Char <= 'z') ? (UINT8)(Char - 'a' + 'A') : Char; }

INTN AsciiStrCompareNoCase(const CHAR8 *FirstString, const CHAR8 *SecondString) {
  CHECK_OR_RETURN(AsciiStrSize (FirstString), 0);
  CHECK_OR_RETURN(AsciiStrSize (SecondString), 0);

  const UINT8 *First = (const UINT8 *)FirstString;
  const UINT8 *Second = (const UINT8 *)SecondString;
  while (*First != 0 && AsciiToUpper(*First) == AsciiToUpper(*Second)) {
    First++;
    Second++;
  }
  // Folding to upper case decides how letters sort against the signs between 'Z' and 'a': '_'
  // comes after every letter.
  return (INTN)AsciiToUpper(*First) - (INTN)AsciiToUpper(*Second);
}

CHAR16 *StrStr(const CHAR16 *String, const CHAR16 *SearchString) {
  CHECK_OR_RETURN(StrSize (String) != 0, nullptr);
  CHECK_OR_RETURN(StrSize (SearchString) != 0, nullptr);

  // An empty SearchString matches at the start, even in an empty String, which the loop below
  // would not enter.
  if (*SearchString == 0) {
    return (CHAR16 *)String;
  }
  for (; *String != 0; String++) {
    UINTN Index = 0;
    // Cannot run past the end of String: its zero differs from any non-zero search character.
    while (SearchString[Index] != 0 && String[Index] == SearchString[Index]) {
      Index++;
    }
    if (SearchString[Index] == 0) {
      return (CHAR16 *)String;
    }
  }
  return NULL;
}
