// The print engine: one format interpreter for 8-bit and UTF-16 formats and output.
//
// Directives: %d %u %x %X %p (numbers), %s %S (UTF-16 string), %a (8-bit string), %c (UTF-16
// character), %g (GUID pointer), %t (EFI_TIME pointer), %r (status name), %% ; flags '-' '+'
// ' ' ',' '0' 'l', a width and a '.' precision, either of them '*'.  Hexadecimal digits are
// upper case for 'x' as well as 'X'; every "\n" is written as "\r\n".
//
// Arguments are taken as machine words, so callers pass exactly these types:
//   numbers without 'l':  int (or INT32 / UINT32), read as 32 bits and sign-extended;
//   numbers with 'l':     UINT64, INT64 or UINTN;  %p: a pointer;
//   '*', %c and %r:       UINTN (the character in the low 16 bits for %c);
//   %s %a %g %t:          pointers (NULL prints "<null string>", "<null guid>", "<null time>").
// None of the entries reads the caller's argument list: it can be formatted again.
#pragma once

#include <Uefi/UefiBaseType.h>

// PRINT_FLAGS bits.
#define LEFT_JUSTIFY      0x0001
#define PREFIX_SIGN       0x0002
#define PREFIX_BLANK      0x0004
#define COMMA_TYPE        0x0008
#define LONG_TYPE         0x0010
#define PREFIX_ZERO       0x0020
#define OUTPUT_UNICODE    0x0040
#define RADIX_HEX         0x0080
#define FORMAT_UNICODE    0x0100
#define PAD_TO_WIDTH      0x0200
#define ARGUMENT_UNICODE  0x0400
#define PRECISION         0x0800
#define ARGUMENT_REVERSED 0x1000
#define COUNT_ONLY_NO_PRINT 0x2000
#define UNSIGNED_TYPE     0x4000

typedef UINTN PRINT_FLAGS;

// The value buffer of the engine: digits, GUID, time and unknown-status text.
#define MAXIMUM_VALUE_CHARACTERS 38

// Each returns the characters written (terminator not counted), in count-only mode those the
// output would have.  Output is cut to fit and always terminated.  BufferSize counts characters
// of the output width for FormatIntoBuffer and bytes for the others.
UINTN FormatIntoBuffer(CHAR8 *Buffer, UINTN BufferSize, PRINT_FLAGS Flags, const CHAR8 *Format, VA_LIST Marker);
UINTN FormatAsciiStr(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...);
UINTN FormatAsciiStrVa(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, VA_LIST Marker);
UINTN FormatWideStrVa(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, VA_LIST Marker);
UINTN FormatWideStr(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, ...);
UINTN CountWideFormatChars(const CHAR16 *FormatString, VA_LIST Marker);
// Into a buffer of MAXIMUM_VALUE_CHARACTERS.
UINTN FormatSmallField(CHAR8 *Buffer, const CHAR8 *FormatString, ...);
// Stores a NUL, then the digits (radix 16, otherwise 10) least significant first; returns the
// address of the most significant digit.
CHAR8 *ValueToDigitsReversed(CHAR8 *Buffer, UINT64 Value, UINTN Radix);
// Count copies of Character while below EndBuffer: its low byte (Increment 1), or low then high
// byte (Increment 2); returns the new position.
CHAR8 *FillOutputChars(CHAR8 *Buffer, CHAR8 *EndBuffer, INTN Count, UINTN Character, UINTN Increment);
// Value as decimal text into a buffer of 3 characters: -9 to 99 fit, others EFI_BUFFER_TOO_SMALL.
EFI_STATUS SignedToDecStrSafe(CHAR16 *Buffer, INT64 Value);
