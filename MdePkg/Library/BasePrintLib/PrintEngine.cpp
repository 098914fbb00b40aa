// The format interpreter behind every formatted text of the image: 8-bit or UTF-16 formats,
// 8-bit or UTF-16 output, or only the count of the characters that the output would have.
//
// The engine allocates nothing: digits and the sub-formats of GUIDs, times and unknown status
// codes go to a small buffer on its stack, and output is written in place, bounded by the end of
// the caller's buffer.  Every message passes here, so the format is read a word at a time
// between directives, and the output width is decided once per run of text, not per character.
#include <Library/BaseLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>

#include <Library/DebugLib.h>

namespace {

constexpr CHAR8 mHexDigitChars[] = "0123456789ABCDEF";

// Names printed by "%r": warnings 0..5 at their own index, errors 1..33 at index code + 5.
constexpr const CHAR8 *mStatusTextTable[] = {
  "Success",                 "Warning Unknown Glyph",   "Warning Delete Failure",
  "Warning Write Failure",   "Warning Buffer Too Small", "Warning Stale Data",
  "Load Error",              "Invalid Parameter",       "Unsupported",
  "Bad Buffer Size",         "Buffer Too Small",        "Not Ready",
  "Device Error",            "Write Protected",         "Out of Resources",
  "Volume Corrupt",          "Volume Full",             "No Media",
  "Media changed",           "Not Found",               "Access Denied",
  "No Response",             "No mapping",              "Time out",
  "Not started",             "Already started",         "Aborted",
  "ICMP Error",              "TFTP Error",              "Protocol Error",
  "Incompatible Version",    "Security Violation",      "CRC Error",
  "End of Media",            "Reserved (29)",           "Reserved (30)",
  "End of File",             "Invalid Language",        "Compromised Data",
};
static_assert(ARRAY_SIZE(mStatusTextTable) == 39);
constexpr UINTN kLastWarning = 5;
constexpr UINTN kLastError = 33;

constexpr CHAR8 mNullString[] = "<null string>";
constexpr CHAR8 mNullGuid[] = "<null guid>";
constexpr CHAR8 mNullTime[] = "<null time>";
// "\r" and "\r\n" are both prefixes of it.
constexpr CHAR8 mLineBreak[] = "\r\n";

inline UINTN CharValue(CHAR8 Character) { return static_cast<UINT8>(Character); }
inline UINTN CharValue(CHAR16 Character) { return Character; }

template <typename TEXT_CHAR>
UINTN TextLength(const TEXT_CHAR *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  return Length;
}

// Reads no further than Limit characters: a text cut by a precision need not be terminated.
template <typename TEXT_CHAR>
UINTN TextLength(const TEXT_CHAR *Text, UINTN Limit) {
  UINTN Length = 0;
  while (Length < Limit && Text[Length] != 0) {
    Length++;
  }
  return Length;
}

// 8-byte words assembled from bytes: compilers turn these into single unaligned loads and
// stores, and the byte form keeps them free of alignment and aliasing rules.
inline UINT64 ReadWord(const UINT8 *Bytes) {
  return static_cast<UINT64>(Bytes[0]) | static_cast<UINT64>(Bytes[1]) << 8 | static_cast<UINT64>(Bytes[2]) << 16 |
         static_cast<UINT64>(Bytes[3]) << 24 | static_cast<UINT64>(Bytes[4]) << 32 |
         static_cast<UINT64>(Bytes[5]) << 40 | static_cast<UINT64>(Bytes[6]) << 48 |
         static_cast<UINT64>(Bytes[7]) << 56;
}

inline void WriteWord(UINT8 *Bytes, UINT64 Word) {
  Bytes[0] = static_cast<UINT8>(Word);
  Bytes[1] = static_cast<UINT8>(Word >> 8);
  Bytes[2] = static_cast<UINT8>(Word >> 16);
  Bytes[3] = static_cast<UINT8>(Word >> 24);
  Bytes[4] = static_cast<UINT8>(Word >> 32);
  Bytes[5] = static_cast<UINT8>(Word >> 40);
  Bytes[6] = static_cast<UINT8>(Word >> 48);
  Bytes[7] = static_cast<UINT8>(Word >> 56);
}

void CopyBytes(UINT8 *Destination, const UINT8 *Source, UINTN Length) {
  if (Length < 8) {
    for (UINTN Index = 0; Index < Length; Index++) {
      Destination[Index] = Source[Index];
    }
    return;
  }
  // Whole words; the last one ends at the last byte and may overlap the one before it.
  for (UINTN Index = 0; Index + 8 < Length; Index += 8) {
    WriteWord(Destination + Index, ReadWord(Source + Index));
  }
  WriteWord(Destination + Length - 8, ReadWord(Source + Length - 8));
}

// Lanes of a word of format characters (8 bytes, or 4 UTF-16 units, little-endian).
// (X - Ones) & ~X & Tops sets the top bit of each zero lane (lanes above the first zero lane
// may show false ones, so only the lowest set bit is exact).
template <typename FORMAT_CHAR>
struct LANES {
  static constexpr UINT64 Ones = (sizeof(FORMAT_CHAR) == 1) ? 0x0101010101010101ULL : 0x0001000100010001ULL;
  static constexpr UINT64 Tops = Ones << (8 * sizeof(FORMAT_CHAR) - 1);
  static UINT64 Zero(UINT64 Word) { return (Word - Ones) & ~Word & Tops; }
  // Whether the word holds a '%', a line feed or a carriage return.
  static BOOLEAN HasSpecial(UINT64 Word) {
    return (Zero(Word ^ (Ones * '%')) | Zero(Word ^ (Ones * '\n')) | Zero(Word ^ (Ones * '\r'))) != 0;
  }
  // Marks the lanes that may end a run of plain text: '%' and everything up to the carriage
  // return (the NUL and both line breaks among them); the lowest mark is exact, as in Zero.
  // Cheaper than Zero and HasSpecial together; a tab or another control character merely
  // ends the search early, and SkipPlain goes on from there.
  static UINT64 MayEndRun(UINT64 Word) {
    return ((Word - Ones * ('\r' + 1)) & ~Word & Tops) | Zero(Word ^ (Ones * '%'));
  }
};

// Whether a format character ends a run of plain text (the NUL aside).
template <typename FORMAT_CHAR>
BOOLEAN IsSpecial(FORMAT_CHAR Character) {
  const UINTN Value = CharValue(Character);
  return Value == '%' || Value == '\n' || Value == '\r';
}

// An aligned word, read whole: see FormatCharCount.  (It does not call ReadWord, which the
// sanitizer watches when it is not inlined.)
[[gnu::no_sanitize_address]] inline UINT64 ReadAlignedWord(const UINT8 *Bytes) {
  return static_cast<UINT64>(Bytes[0]) | static_cast<UINT64>(Bytes[1]) << 8 | static_cast<UINT64>(Bytes[2]) << 16 |
         static_cast<UINT64>(Bytes[3]) << 24 | static_cast<UINT64>(Bytes[4]) << 32 |
         static_cast<UINT64>(Bytes[5]) << 40 | static_cast<UINT64>(Bytes[6]) << 48 |
         static_cast<UINT64>(Bytes[7]) << 56;
}

// The length of a format as StrnLenS and AsciiStrnLenS count it (at most Limit characters),
// taken a word at a time because every message passes here.  Once the reads are aligned, it
// reads whole words, so the last one may hold bytes past the terminator: an aligned word never
// crosses a page, and those bytes are ignored.  The address sanitizer watches object bounds
// rather than pages, so it is told to leave these reads alone.
// While the leading run of plain characters lasts, the words are also searched for its end, so
// that a format without directives is not read again: PlainEnd, MAX_UINTN on entry, becomes the
// index of the first character that may end the run (see MayEndRun) once the scan sees it.
template <typename FORMAT_CHAR>
[[gnu::no_sanitize_address]] UINTN ScanFormat(const FORMAT_CHAR *Format, UINTN Limit, UINTN &PlainEnd) {
  constexpr UINTN PerWord = 8 / sizeof(FORMAT_CHAR);
  constexpr UINTN LaneBits = 8 * sizeof(FORMAT_CHAR);
  if (Format == nullptr) {
    return 0;
  }
  if (reinterpret_cast<UINTN>(Format) % sizeof(FORMAT_CHAR) != 0) {
    PlainEnd = 0;
    return TextLength(Format, Limit);
  }
  // Character by character up to the first aligned word.
  UINTN Length = 0;
  for (; (reinterpret_cast<UINTN>(Format + Length) & 7) != 0; Length++) {
    if (Length >= Limit || Format[Length] == 0) {
      return MIN(Length, Limit);
    }
    if (PlainEnd == MAX_UINTN && IsSpecial(Format[Length])) {
      PlainEnd = Length;
    }
  }
  for (; PlainEnd == MAX_UINTN; Length += PerWord) {
    if (Length >= Limit) {
      return Limit;
    }
    const UINT64 End = LANES<FORMAT_CHAR>::MayEndRun(ReadAlignedWord(reinterpret_cast<const UINT8 *>(Format + Length)));
    if (End != 0) {
      PlainEnd = Length + static_cast<UINTN>(__builtin_ctzll(End)) / LaneBits;
      break;
    }
  }
  for (;; Length += PerWord) {
    if (Length >= Limit) {
      return Limit;
    }
    const UINT64 Zero = LANES<FORMAT_CHAR>::Zero(ReadAlignedWord(reinterpret_cast<const UINT8 *>(Format + Length)));
    if (Zero != 0) {
      return MIN(Length + static_cast<UINTN>(__builtin_ctzll(Zero)) / LaneBits, Limit);
    }
  }
}

// The format's length, and in PlainLength a count of its leading characters that are neither
// '%' nor line breaks: the whole leading run, or less of it when a control character cut the
// word search short.
template <typename FORMAT_CHAR>
UINTN FormatCharCount(const FORMAT_CHAR *Format, UINTN Limit, UINTN &PlainLength) {
  PlainLength = MAX_UINTN;
  const UINTN Length = ScanFormat(Format, Limit, PlainLength);
  PlainLength = MIN(PlainLength, Length);
  return Length;
}

// The end of the run of plain characters at Format: the first '%', line feed or carriage
// return, or FormatEnd (the format's NUL).  Scans a word at a time while whole words remain.
template <typename FORMAT_CHAR>
const FORMAT_CHAR *SkipPlain(const FORMAT_CHAR *Format, const FORMAT_CHAR *FormatEnd) {
  constexpr INTN PerWord = 8 / sizeof(FORMAT_CHAR);
  while (FormatEnd - Format >= PerWord &&
         !LANES<FORMAT_CHAR>::HasSpecial(ReadWord(reinterpret_cast<const UINT8 *>(Format)))) {
    Format += PerWord;
  }
  for (; Format != FormatEnd; Format++) {
    const UINTN Character = CharValue(*Format);
    if (Character == '%' || Character == '\n' || Character == '\r') {
      break;
    }
  }
  return Format;
}

// "00" to "99": decimal digits go two per division.
constexpr struct DIGIT_PAIRS {
  CHAR8 Text[200];
  constexpr DIGIT_PAIRS() : Text() {
    for (UINTN Pair = 0; Pair < 100; Pair++) {
      Text[2 * Pair] = mHexDigitChars[Pair / 10];
      Text[2 * Pair + 1] = mHexDigitChars[Pair % 10];
    }
  }
} mDigitPairs;

// Stores a NUL, then the decimal digits least significant first; returns the last one.
template <typename UNSIGNED>
CHAR8 *DecimalDigitsReversed(CHAR8 *Buffer, UNSIGNED Value) {
  *Buffer = '\0';
  while (Value >= 100) {
    const UINTN Pair = static_cast<UINTN>(Value % 100);
    Value /= 100;
    *++Buffer = mDigitPairs.Text[2 * Pair + 1];
    *++Buffer = mDigitPairs.Text[2 * Pair];
  }
  if (Value >= 10) {
    *++Buffer = mDigitPairs.Text[2 * Value + 1];
    *++Buffer = mDigitPairs.Text[2 * Value];
    return Buffer;
  }
  *++Buffer = mHexDigitChars[Value];
  return Buffer;
}

// Where the output goes.  Room counts the characters that may still be written before the
// terminator's position; in count-only mode nothing is written and nothing limits the count.
// UTF-16 characters are stored low byte first, byte by byte, so the buffer needs no alignment.
struct OUTPUT_CURSOR {
  CHAR8 *Position;   // next character
  CHAR8 *Limit;      // the terminator's position
  UINTN Increment;   // bytes per character: 1, or 2 for UTF-16
  UINTN Room;        // characters that still fit; MAX_UINTN in count-only mode
  UINTN Count;       // characters written, or counted
  BOOLEAN CountOnly;
};

// Kept out of line: it is the one copy loop of the engine, and its callers are many.
template <typename TEXT_CHAR>
[[gnu::noinline]] void PutText(OUTPUT_CURSOR &Out, const TEXT_CHAR *Text, UINTN Length) {
  if (Out.CountOnly) {
    Out.Count += Length;
    return;
  }
  Length = MIN(Length, Out.Room);
  Out.Room -= Length;
  Out.Count += Length;
  UINT8 *Position = reinterpret_cast<UINT8 *>(Out.Position);
  Out.Position += Length * Out.Increment;
  if (Out.Increment == sizeof(TEXT_CHAR)) {
    // Same width: the text's bytes are the output (both targets are little-endian).
    CopyBytes(Position, reinterpret_cast<const UINT8 *>(Text), Length * sizeof(TEXT_CHAR));
    return;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    const UINTN Character = CharValue(Text[Index]);
    if (Out.Increment == 1) {
      Position[Index] = static_cast<UINT8>(Character);
    } else {
      Position[2 * Index] = static_cast<UINT8>(Character);
      Position[2 * Index + 1] = static_cast<UINT8>(Character >> 8);
    }
  }
}

// A whole string, when no width or precision needs its length first: one pass that stops at
// its NUL or when the room is used up.
template <typename TEXT_CHAR>
[[gnu::noinline]] void PutWholeString(OUTPUT_CURSOR &Out, const TEXT_CHAR *Text) {
  if (Out.CountOnly) {
    Out.Count += TextLength(Text);
    return;
  }
  UINT8 *Position = reinterpret_cast<UINT8 *>(Out.Position);
  UINTN Length = 0;
  if (Out.Increment == 1) {
    for (; Length < Out.Room && Text[Length] != 0; Length++) {
      Position[Length] = static_cast<UINT8>(CharValue(Text[Length]));
    }
  } else {
    for (; Length < Out.Room && Text[Length] != 0; Length++) {
      const UINTN Character = CharValue(Text[Length]);
      Position[2 * Length] = static_cast<UINT8>(Character);
      Position[2 * Length + 1] = static_cast<UINT8>(Character >> 8);
    }
  }
  Out.Position += Length * Out.Increment;
  Out.Room -= Length;
  Out.Count += Length;
}

inline void PutChar(OUTPUT_CURSOR &Out, CHAR8 Character) { PutText(Out, &Character, 1); }

[[gnu::noinline]] void FillPositive(OUTPUT_CURSOR &Out, UINTN Count, UINTN Character) {
  if (Out.CountOnly) {
    Out.Count += Count;
    return;
  }
  Count = MIN(Count, Out.Room);
  Out.Position = FillOutputChars(Out.Position, Out.Limit, static_cast<INTN>(Count), Character, Out.Increment);
  Out.Room -= Count;
  Out.Count += Count;
}

// Count copies of Character; a count of zero or less (the usual case) writes nothing.
inline void Fill(OUTPUT_CURSOR &Out, INTN Count, UINTN Character) {
  if (Count > 0) {
    FillPositive(Out, static_cast<UINTN>(Count), Character);
  }
}

// One directive as parsed: its flags (PRINT_FLAGS bits), width and precision.
struct DIRECTIVE {
  UINTN Flags;
  UINTN Width;
  UINTN Precision;
};

// A text in its field: blanks up to the width (before it, or after it when left-justified) and
// blanks up to the precision in front of it.
template <typename TEXT_CHAR>
void PutField(OUTPUT_CURSOR &Out, const TEXT_CHAR *Text, UINTN Length, const DIRECTIVE &Directive) {
  const UINTN Precision = MAX(Directive.Precision, Length);
  const INTN Padding = static_cast<INTN>(Directive.Width) - static_cast<INTN>(Precision);
  if ((Directive.Flags & LEFT_JUSTIFY) == 0) {
    Fill(Out, Padding, ' ');
  }
  Fill(Out, static_cast<INTN>(Precision - Length), ' ');
  PutText(Out, Text, Length);
  if ((Directive.Flags & LEFT_JUSTIFY) != 0) {
    Fill(Out, Padding, ' ');
  }
}

// Texts other than numbers: a precision, when given, cuts them.  Strings ("%s", "%a") are
// taken whole when no precision is given; other texts keep the default precision of 1.
template <typename TEXT_CHAR>
[[gnu::noinline]] void PutTextArgument(OUTPUT_CURSOR &Out, const TEXT_CHAR *Text, DIRECTIVE Directive, BOOLEAN IsString) {
  if (IsString && (Directive.Flags & (PAD_TO_WIDTH | PRECISION)) == 0) {
    PutWholeString(Out, Text);
    return;
  }
  UINTN Length;
  if ((Directive.Flags & PRECISION) != 0) {
    Length = TextLength(Text, Directive.Precision);
  } else {
    Length = TextLength(Text);
    if (IsString) {
      Directive.Precision = 0;
    }
  }
  PutField(Out, Text, Length, Directive);
}

// Digits from the most significant one down, with a ',' after every third digit counted from
// the right end when grouping.
void PutDigits(OUTPUT_CURSOR &Out, const CHAR8 *MostSignificant, UINTN DigitCount, BOOLEAN Grouping) {
  // ValueToDigitsReversed stored them least significant first: turn them round.
  CHAR8 Text[MAXIMUM_VALUE_CHARACTERS];
  UINTN Length = 0;
  UINTN GroupLeft = (DigitCount % 3 == 0) ? 3 : DigitCount % 3;
  for (UINTN Index = 0; Index < DigitCount; Index++) {
    Text[Length++] = *MostSignificant--;
    if (Grouping && --GroupLeft == 0 && Index + 1 < DigitCount) {
      Text[Length++] = ',';
      GroupLeft = 3;
    }
  }
  PutText(Out, Text, Length);
}

// 'd', 'u', 'x', 'X' and 'p'.  Value holds the argument as read: 64 bits with 'l', otherwise the
// sign-extended 32-bit int.
void PutNumber(OUTPUT_CURSOR &Out, UINT64 Value, const DIRECTIVE &Directive, CHAR8 *ValueBuffer) {
  UINTN Flags = Directive.Flags;
  UINTN Precision = Directive.Precision;
  CHAR8 Prefix = 0;
  if ((Flags & PREFIX_BLANK) != 0) {
    Prefix = ' ';
  }
  if ((Flags & PREFIX_SIGN) != 0) {
    Prefix = '+';
  }

  UINTN Radix = 10;
  if ((Flags & RADIX_HEX) != 0) {
    Radix = 16;
    Flags &= ~static_cast<UINTN>(COMMA_TYPE);
  } else if ((Flags & COMMA_TYPE) != 0) {
    Flags &= ~static_cast<UINTN>(PREFIX_ZERO);
    Precision = 1;
  }
  if ((Flags & (RADIX_HEX | UNSIGNED_TYPE)) != 0) {
    if ((Flags & LONG_TYPE) == 0) {
      Value = static_cast<UINT32>(Value);
    }
  } else if (static_cast<INT64>(Value) < 0) {
    Prefix = '-';
    Value = 0 - Value;
  }

  const CHAR8 *MostSignificant = ValueToDigitsReversed(ValueBuffer, Value, Radix);
  UINTN DigitCount = static_cast<UINTN>(MostSignificant - ValueBuffer);
  if (Value == 0 && Precision == 0) {
    DigitCount = 0;
  }
  UINTN Count = DigitCount;
  if ((Flags & COMMA_TYPE) != 0) {
    Count += (DigitCount - 1) / 3;
  }
  if (Prefix != 0) {
    Count++;
    Precision++;
  }
  if ((Flags & (PREFIX_ZERO | LEFT_JUSTIFY | PAD_TO_WIDTH | PRECISION)) == (PREFIX_ZERO | PAD_TO_WIDTH)) {
    Precision = Directive.Width;
  }

  Precision = MAX(Precision, Count);
  const INTN Padding = static_cast<INTN>(Directive.Width) - static_cast<INTN>(Precision);
  if ((Flags & LEFT_JUSTIFY) == 0) {
    Fill(Out, Padding, ' ');
  }
  if (Prefix != 0) {
    PutChar(Out, Prefix);
  }
  Fill(Out, static_cast<INTN>(Precision - Count), '0');
  PutDigits(Out, MostSignificant, DigitCount, (Flags & COMMA_TYPE) != 0);
  if ((Flags & LEFT_JUSTIFY) != 0) {
    Fill(Out, Padding, ' ');
  }
}

// The texts of "%g", "%t" and "%r", formatted into ValueBuffer when they are not constant
// (out of line: both format widths share them).
[[gnu::noinline]] const CHAR8 *GuidText(const UINT8 *Guid, CHAR8 *ValueBuffer) {
  if (Guid == nullptr) {
    return mNullGuid;
  }
  // The fields are little-endian and the GUID may sit at any alignment.
  FormatSmallField(ValueBuffer, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                   static_cast<INT32>(LoadUnaligned32(reinterpret_cast<const UINT32 *>(Guid))),
                   static_cast<INT32>(LoadUnaligned16(reinterpret_cast<const UINT16 *>(Guid + 4))),
                   static_cast<INT32>(LoadUnaligned16(reinterpret_cast<const UINT16 *>(Guid + 6))), Guid[8],
                   Guid[9], Guid[10], Guid[11], Guid[12], Guid[13], Guid[14], Guid[15]);
  return ValueBuffer;
}

[[gnu::noinline]] const CHAR8 *TimeText(const EFI_TIME *Time, CHAR8 *ValueBuffer) {
  if (Time == nullptr) {
    return mNullTime;
  }
  FormatSmallField(ValueBuffer, "%02d/%02d/%04d  %02d:%02d", Time->Month, Time->Day, Time->Year, Time->Hour,
                   Time->Minute);
  return ValueBuffer;
}

// Warnings 0..5 and errors 1..33 have names; any other status prints its low 32 bits.
[[gnu::noinline]] const CHAR8 *StatusText(UINTN Status, CHAR8 *ValueBuffer) {
  const UINTN Code = Status & ~MAX_BIT;
  if ((Status & MAX_BIT) == 0 && Code <= kLastWarning) {
    return mStatusTextTable[Code];
  }
  if ((Status & MAX_BIT) != 0 && Code >= 1 && Code <= kLastError) {
    return mStatusTextTable[Code + kLastWarning];
  }
  FormatSmallField(ValueBuffer, "%08X", static_cast<INT32>(Status));
  return ValueBuffer;
}

// Takes the line break at Format: "\r\n", "\n" and "\n\r" all become "\r\n"; a carriage return
// alone stays one.  Returns the length of the text at mLineBreak.
template <typename FORMAT_CHAR>
UINTN TakeLineBreak(const FORMAT_CHAR *&Format) {
  if (*Format == '\r') {
    if (Format[1] == '\n') {
      Format += 2;
      return 2;
    }
    Format++;
    return 1;
  }
  Format++;
  if (*Format == '\r') {
    Format++;
  }
  return 2;
}

template <typename FORMAT_CHAR>
void FormatInto(OUTPUT_CURSOR &Out, const FORMAT_CHAR *Format, const FORMAT_CHAR *FormatEnd, VA_LIST Marker) {
  CHAR8 ValueBuffer[MAXIMUM_VALUE_CHARACTERS];

  while (Out.Room != 0) {
    // Plain characters go out in one run.
    const FORMAT_CHAR *Run = Format;
    Format = SkipPlain(Format, FormatEnd);
    if (Format != Run) {
      PutText(Out, Run, static_cast<UINTN>(Format - Run));
      continue;
    }
    if (Format == FormatEnd) {
      return;
    }
    UINTN Character = CharValue(*Format);
    if (Character != '%') {
      PutText(Out, mLineBreak, TakeLineBreak(Format));
      continue;
    }

    // A directive: flags, width and precision up to the directive character.
    DIRECTIVE Directive = {0, 0, 1};
    for (;;) {
      Character = CharValue(*++Format);
      switch (Character) {
        case '-':
          Directive.Flags |= LEFT_JUSTIFY;
          continue;
        case '+':
          Directive.Flags |= PREFIX_SIGN;
          continue;
        case ' ':
          Directive.Flags |= PREFIX_BLANK;
          continue;
        case ',':
          Directive.Flags |= COMMA_TYPE;
          continue;
        case 'l':
        case 'L':
          Directive.Flags |= LONG_TYPE;
          continue;
        case '.':
          Directive.Flags |= PRECISION;
          continue;
        case '*':
          if ((Directive.Flags & PRECISION) != 0) {
            Directive.Precision = VA_ARG(Marker, UINTN);
          } else {
            Directive.Width = VA_ARG(Marker, UINTN);
            Directive.Flags |= PAD_TO_WIDTH;
          }
          continue;
        case '0':
          if ((Directive.Flags & PRECISION) == 0) {
            Directive.Flags |= PREFIX_ZERO;
          }
          [[fallthrough]];
        case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
          UINTN Number = 0;
          for (; Character >= '0' && Character <= '9'; Character = CharValue(*++Format)) {
            Number = Number * 10 + (Character - '0');
          }
          Format--;
          if ((Directive.Flags & PRECISION) != 0) {
            Directive.Precision = Number;
          } else {
            Directive.Width = Number;
            Directive.Flags |= PAD_TO_WIDTH;
          }
          continue;
        }
        default:
          break;
      }
      break;
    }

    // The directive character.
    switch (Character) {
      case 'X':
        Directive.Flags |= PREFIX_ZERO;
        [[fallthrough]];
      case 'x':
        Directive.Flags |= RADIX_HEX;
        [[fallthrough]];
      case 'd':
        break;
      case 'u':
        Directive.Flags &= ~static_cast<UINTN>(PREFIX_SIGN);
        Directive.Flags |= UNSIGNED_TYPE;
        break;
      case 'p':
        Directive.Flags &= ~static_cast<UINTN>(PREFIX_BLANK | PREFIX_SIGN);
        Directive.Flags |= PREFIX_ZERO | LONG_TYPE | RADIX_HEX;
        break;

      case 's':
      case 'S': {
        const CHAR16 *String = VA_ARG(Marker, const CHAR16 *);
        if (String == nullptr) {
          PutTextArgument(Out, mNullString, Directive, TRUE);
        } else {
          PutTextArgument(Out, String, Directive, TRUE);
        }
        Format++;
        continue;
      }
      case 'a': {
        const CHAR8 *String = VA_ARG(Marker, const CHAR8 *);
        PutTextArgument(Out, (String == nullptr) ? mNullString : String, Directive, TRUE);
        Format++;
        continue;
      }

      case 'g':
        PutTextArgument(Out, GuidText(VA_ARG(Marker, const UINT8 *), ValueBuffer), Directive, FALSE);
        Format++;
        continue;
      case 't':
        PutTextArgument(Out, TimeText(VA_ARG(Marker, const EFI_TIME *), ValueBuffer), Directive, FALSE);
        Format++;
        continue;
      case 'r':
        PutTextArgument(Out, StatusText(VA_ARG(Marker, UINTN), ValueBuffer), Directive, FALSE);
        Format++;
        continue;
      case 'c': {
        const CHAR16 Text[2] = {static_cast<CHAR16>(VA_ARG(Marker, UINTN)), 0};
        PutTextArgument(Out, Text, Directive, FALSE);
        Format++;
        continue;
      }

      case '\r':
      case '\n': {
        const UINTN Length = TakeLineBreak(Format);
        const CHAR8 Text[3] = {'\r', (Length == 2) ? '\n' : '\0', '\0'};
        PutTextArgument(Out, Text, Directive, FALSE);
        continue;
      }
      case 0:
        // The format ends inside the directive: only a width still gives its padding.
        Directive.Precision = 0;
        PutField(Out, "", 0, Directive);
        return;

      default: {
        // '%' and unknown directives print the character itself.
        const CHAR16 Text[2] = {static_cast<CHAR16>(Character), 0};
        PutTextArgument(Out, Text, Directive, FALSE);
        Format++;
        continue;
      }
    }

    // A number.
    const UINT64 Value = ((Directive.Flags & LONG_TYPE) != 0)
                             ? VA_ARG(Marker, UINT64)
                             : static_cast<UINT64>(static_cast<INT64>(VA_ARG(Marker, int)));
    PutNumber(Out, Value, Directive, ValueBuffer);
    Format++;
  }
}

// FormatLength is the format's length in characters and PlainLength the count of its leading
// plain characters, both known from the entry checks: those characters go out in one copy,
// and the engine reads on from there.
template <typename FORMAT_CHAR>
UINTN FormatWithFlags(CHAR8 *Buffer, UINTN BufferSize, PRINT_FLAGS Flags, const CHAR8 *Format, UINTN FormatLength,
                      UINTN PlainLength, VA_LIST Marker) {
  const FORMAT_CHAR *Start = reinterpret_cast<const FORMAT_CHAR *>(Format);
  if ((Flags & COUNT_ONLY_NO_PRINT) != 0) {
    OUTPUT_CURSOR Out = {nullptr, nullptr, 1, MAX_UINTN, PlainLength, TRUE};
    FormatInto(Out, Start + PlainLength, Start + FormatLength, Marker);
    return Out.Count;
  }
  const UINTN Increment = ((Flags & OUTPUT_UNICODE) != 0) ? 2 : 1;
  OUTPUT_CURSOR Out = {Buffer, Buffer + (BufferSize - 1) * Increment, Increment, BufferSize - 1, 0, FALSE};
  if (PlainLength != 0) {
    PutText(Out, Start, PlainLength);
  }
  if (PlainLength != FormatLength) {
    FormatInto(Out, Start + PlainLength, Start + FormatLength, Marker);
  }
  if (Buffer == nullptr) {
    ASSERT_EXPANDED (Buffer != NULL_POINTER);
    return Out.Count;
  }
  Out.Position[0] = 0;
  if (Increment == 2) {
    Out.Position[1] = 0;
  }
  return Out.Count;
}

}  // namespace

UINTN FormatIntoBuffer(CHAR8 *Buffer, UINTN BufferSize, PRINT_FLAGS Flags, const CHAR8 *Format, VA_LIST Marker) {
  const BOOLEAN CountOnly = (Flags & COUNT_ONLY_NO_PRINT) != 0;
  if (BufferSize > 0 && !CountOnly) {
    CHECK_OR_RETURN((Buffer != NULL_POINTER), 0);
  }
  if (BufferSize > 0 || CountOnly) {
    CHECK_OR_RETURN((Format != NULL_POINTER), 0);
  }
  if ((Flags & OUTPUT_UNICODE) != 0) {
    CHECK_OR_RETURN((BufferSize <= PcdGet32 (PcdMaximumUnicodeStringLength)), 0);
  } else {
    CHECK_OR_RETURN((BufferSize <= PcdGet32 (PcdMaximumAsciiStringLength)), 0);
  }
  // The format's length is counted once, fast, and kept for the engine; the expression that
  // names the check is evaluated only to report a failure.
  UINTN FormatLength;
  UINTN PlainLength;
  if ((Flags & FORMAT_UNICODE) != 0) {
    FormatLength = FormatCharCount(reinterpret_cast<const CHAR16 *>(Format), PcdGet32 (PcdMaximumUnicodeStringLength) + 1, PlainLength);
    if (FormatLength > PcdGet32 (PcdMaximumUnicodeStringLength)) {
      ASSERT_EXPANDED ((StrnLenS ((CHAR16 *)Format, PcdGet32 (PcdMaximumUnicodeStringLength) + 1) <= PcdGet32 (PcdMaximumUnicodeStringLength)));
      return 0;
    }
  } else {
    FormatLength = FormatCharCount(Format, PcdGet32 (PcdMaximumAsciiStringLength) + 1, PlainLength);
    if (FormatLength > PcdGet32 (PcdMaximumAsciiStringLength)) {
      ASSERT_EXPANDED ((AsciiStrnLenS (Format, PcdGet32 (PcdMaximumAsciiStringLength) + 1) <= PcdGet32 (PcdMaximumAsciiStringLength)));
      return 0;
    }
  }
  if (BufferSize == 0 && !CountOnly) {
    return 0;
  }

  // The caller's list stays unread, so it can format the same arguments again.
  VA_LIST Arguments;
  VA_COPY(Arguments, Marker);
  const UINTN Count = ((Flags & FORMAT_UNICODE) != 0)
                          ? FormatWithFlags<CHAR16>(Buffer, BufferSize, Flags, Format, FormatLength, PlainLength, Arguments)
                          : FormatWithFlags<CHAR8>(Buffer, BufferSize, Flags, Format, FormatLength, PlainLength, Arguments);
  VA_END(Arguments);
  return Count;
}

CHAR8 *ValueToDigitsReversed(CHAR8 *Buffer, UINT64 Value, UINTN Radix) {
  *Buffer = '\0';
  if (Radix == 16) {
    do {
      *++Buffer = mHexDigitChars[Value & 0xF];
      Value >>= 4;
    } while (Value != 0);
    return Buffer;
  }
  // Values that fit 32 bits take the cheaper 32-bit division.
  return (Value <= MAX_UINT32) ? DecimalDigitsReversed(Buffer, static_cast<UINT32>(Value))
                               : DecimalDigitsReversed(Buffer, Value);
}

CHAR8 *FillOutputChars(CHAR8 *Buffer, CHAR8 *EndBuffer, INTN Count, UINTN Character, UINTN Increment) {
  for (INTN Index = 0; Index < Count && Buffer < EndBuffer; Index++) {
    Buffer[0] = static_cast<CHAR8>(Character);
    if (Increment != 1) {
      Buffer[1] = static_cast<CHAR8>(Character >> 8);
    }
    Buffer += Increment;
  }
  return Buffer;
}
