// Base library: strings and number text, lists, 64-bit arithmetic and unaligned access.
#pragma once

#include <Uefi/UefiBaseType.h>

// ---- UTF-16 and ASCII strings -------------------------------------------------------------
//
// Strings are NUL-terminated; UTF-16 ones start at an even address.  Broken preconditions
// are reported on the assertion channel.  The length routines require every position they
// pass to be below PcdMaximumUnicodeStringLength / PcdMaximumAsciiStringLength; the safe
// routines take a DestMax (in destination characters) of at most that maximum and return a
// status without touching the destination when a check fails.

UINTN StrLen(const CHAR16 *String);
UINTN StrSize(const CHAR16 *String);
UINTN StrnLenS(const CHAR16 *String, UINTN MaxSize);
UINTN AsciiStrLength(const CHAR8 *String);
UINTN AsciiStrSize(const CHAR8 *String);
UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize);

// Differences of the first unequal characters, taken as unsigned.
INTN StrCompare(const CHAR16 *FirstString, const CHAR16 *SecondString);
INTN StrnCompare(const CHAR16 *FirstString, const CHAR16 *SecondString, UINTN Length);
INTN AsciiStrnCompare(const CHAR8 *FirstString, const CHAR8 *SecondString, UINTN Length);
INTN AsciiStrCompareNoCase(const CHAR8 *FirstString, const CHAR8 *SecondString);
CHAR16 *StrStr(const CHAR16 *String, const CHAR16 *SearchString);

RETURN_STATUS StrCopySafe(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);
RETURN_STATUS StrnCopySafe(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length);
RETURN_STATUS StrAppendSafe(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);
RETURN_STATUS StrnAppendSafe(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length);
RETURN_STATUS AsciiStrAppendSafe(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source);
// RETURN_UNSUPPORTED, without a report, when a character is above U+00FF.
RETURN_STATUS StrToAsciiStrSafe(const CHAR16 *Source, CHAR8 *Destination, UINTN DestMax);
// RETURN_UNSUPPORTED, without a report, when one of the Length characters is not a digit.
RETURN_STATUS HexStrToBytesSafe(const CHAR16 *String, UINTN Length, UINT8 *Buffer, UINTN MaxBufferSize);
// TRUE when neither area (Size characters each) starts inside the other.
BOOLEAN InternalSafeStringNoStrOverlap(const CHAR16 *Str1, UINTN Size1, const CHAR16 *Str2, UINTN Size2);

// Number, GUID and address text.  Faults in the text itself (bad characters, overflow, text
// longer than the maximum) are answered by status alone, never by an assertion, since the
// text may come from users, files or the network.  *EndPointer, when asked for, is the first
// character not taken (for a number overflow: the digit that did not fit).
RETURN_STATUS HexStrToUint64Safe(const CHAR16 *String, CHAR16 **EndPointer, UINT64 *Data);
RETURN_STATUS DecStrToUint64Safe(const CHAR16 *String, CHAR16 **EndPointer, UINT64 *Data);
UINT64 HexStrToUint64(const CHAR16 *String);
UINT64 DecStrToUint64(const CHAR16 *String);
RETURN_STATUS ParseGuidStrSafe(const CHAR16 *String, GUID *Guid);
RETURN_STATUS Ipv6TextToAddressSafe(const CHAR16 *String, CHAR16 **EndPointer, IPv6_ADDRESS *Address);
RETURN_STATUS Ipv4TextToAddressSafe(const CHAR16 *String, CHAR16 **EndPointer, IPv4_ADDRESS *Address);
BOOLEAN InternalIsHexDigit(CHAR16 Char);
UINTN InternalHexCharToValue(CHAR16 Char);

// ---- Doubly linked lists ------------------------------------------------------------------

struct LIST_LINK {
  LIST_LINK *ForwardLink;  // next node (the head after the last node)
  LIST_LINK *BackLink;     // previous node (the head before the first node)
};
typedef LIST_LINK LIST_ENTRY;

LIST_LINK *InitListHead(LIST_LINK *ListHead);
LIST_LINK *AppendListEntry(LIST_LINK *ListHead, LIST_LINK *Entry);
LIST_LINK *PrependListEntry(LIST_LINK *ListHead, LIST_LINK *Entry);
LIST_LINK *GetFirstNode(const LIST_LINK *List);
LIST_LINK *GetNodeAfter(const LIST_LINK *List, const LIST_LINK *Node);
LIST_LINK *GetNodeBefore(const LIST_LINK *List, const LIST_LINK *Node);
BOOLEAN IsListEmpty(const LIST_LINK *ListHead);
BOOLEAN IsListHead(const LIST_LINK *List, const LIST_LINK *Node);
BOOLEAN IsLastNode(const LIST_LINK *List, const LIST_LINK *Node);
LIST_LINK *UnlinkListEntry(LIST_LINK *Entry);
LIST_LINK *ExchangeListNodes(LIST_LINK *FirstEntry, LIST_LINK *SecondEntry);
BOOLEAN InternalBaseLibIsListValid(const LIST_LINK *List);
// The check that every list operation makes: List's links are there and its neighbours link
// back to it.
BOOLEAN InternalBaseLibIsListLinked(const LIST_LINK *List);

// A list head with both links on itself, for static initialisation.
#define INITIALIZE_LIST_HEAD_VARIABLE(ListHead) { &(ListHead), &(ListHead) }

// ---- 64-bit arithmetic and byte order -----------------------------------------------------

UINT64 MultiplyU64x32(UINT64 Multiplicand, UINT32 Multiplier);
UINT64 DivU64x32(UINT64 Dividend, UINT32 Divisor);
UINT64 DivU64x32Remainder(UINT64 Dividend, UINT32 Divisor, UINT32 *Remainder);
UINT64 DivU64x64Remainder(UINT64 Dividend, UINT64 Divisor, UINT64 *Remainder);
UINT64 LShiftU64(UINT64 Operand, UINTN Count);
UINT64 RShiftU64(UINT64 Operand, UINTN Count);
UINT64 LShiftU64By12(UINT64 Operand);
UINTN RemainderBy16(UINTN Value);
UINT32 ByteSwap32(UINT32 Value);
UINT64 ByteSwap64(UINT64 Value);
UINT16 ByteSwap16(UINT16 Value);

// ---- Unaligned little-endian access -------------------------------------------------------

UINT16 LoadUnaligned16(const UINT16 *Buffer);
UINT16 StoreUnaligned16(UINT16 *Buffer, UINT16 Value);
UINT32 LoadUnaligned32(const UINT32 *Buffer);
UINT32 StoreUnaligned32(UINT32 *Buffer, UINT32 Value);
UINT64 LoadUnaligned64(const UINT64 *Buffer);
UINT64 StoreUnaligned64(UINT64 *Buffer, UINT64 Value);

// ---- Processor ----------------------------------------------------------------------------

// Stops here until a debugger releases the loop (on the host: until the platform decides).
void CpuDeadLoop();
