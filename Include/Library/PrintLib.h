// The print engine: one format interpreter for 8-bit and UTF-16 formats and output.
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

// Characters written (terminator not counted); in count-only mode, those the output would have.
UINTN FormatIntoBuffer(CHAR8 *Buffer, UINTN BufferSize, PRINT_FLAGS Flags, const CHAR8 *Format, VA_LIST Marker);
UINTN FormatAsciiStr(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...);
UINTN FormatAsciiStrVa(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, VA_LIST Marker);
UINTN FormatWideStrVa(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, VA_LIST Marker);
UINTN FormatWideStr(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR16 *FormatString, ...);
UINTN CountWideFormatChars(const CHAR16 *FormatString, VA_LIST Marker);
UINTN FormatSmallField(CHAR8 *Buffer, const CHAR8 *FormatString, ...);
CHAR8 *ValueToDigitsReversed(CHAR8 *Buffer, UINT64 Value, UINTN Radix);
CHAR8 *FillOutputChars(CHAR8 *Buffer, CHAR8 *EndBuffer, INTN Count, UINTN Character, UINTN Increment);
EFI_STATUS SignedToDecStrSafe(CHAR16 *Buffer, INT64 Value);
