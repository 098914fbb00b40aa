// Base types of the UEFI environment for a 64-bit machine, shared by every image.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// Gives the UEFI type names, limits, bit and signature helpers, and status codes as thin layers
// over the standard C headers. The widths are fixed for a 64-bit machine, and static assertions
// stop the build where they do not hold. The status macros rest on that width: an error is a UINTN
// with its top bit set, which the test reads as a negative INTN. The GUID and address structures
// have fixed layouts, because they are shared with data in memory and on disk.
typedef uint8_t UINT8;
typedef int8_t INT8;
typedef uint16_t UINT16;
typedef int16_t INT16;
typedef uint32_t UINT32;
typedef int32_t INT32;
typedef uint64_t UINT64;
typedef int64_t INT64;
typedef uint64_t UINTN;
typedef int64_t INTN;
typedef char CHAR8;
// char16_t makes u"..." literals usable as CHAR16 strings without a cast.
typedef char16_t CHAR16;
// A whole byte rather than bool: a wider value is cut to its low 8 bits, so storing 0x100 gives
// FALSE. Compare flags with zero before storing them.
typedef unsigned char BOOLEAN;
typedef void VOID;

static_assert(sizeof(UINTN) == 8 && sizeof(VOID *) == 8, "a 64-bit machine");
static_assert(sizeof(CHAR16) == 2 && sizeof(BOOLEAN) == 1);

#define TRUE  ((BOOLEAN)(1 == 1))
#define FALSE ((BOOLEAN)(0 == 1))

#define IN
#define OUT
#define OPTIONAL
#define CONST const
#define STATIC static
#define EFIAPI

#define MAX_UINT8  ((UINT8)0xFF)
#define MAX_UINT16 ((UINT16)0xFFFF)
#define MAX_UINT32 ((UINT32)0xFFFFFFFF)
#define MAX_UINT64 ((UINT64)0xFFFFFFFFFFFFFFFFULL)
#define MAX_INT32  ((INT32)0x7FFFFFFF)
#define MAX_INT64  ((INT64)0x7FFFFFFFFFFFFFFFLL)
#define MAX_UINTN  MAX_UINT64
#define MAX_INTN   MAX_INT64
#define MAX_ADDRESS 0xFFFFFFFFFFFFFFFFULL
#define MAX_BIT    0x8000000000000000ULL

// MIN, MAX and ABS evaluate an argument twice, so arguments must not have side effects such as
// Index++.
#define MIN(a, b) (((a) < (b)) ? (a) : (b))
#define MAX(a, b) (((a) > (b)) ? (a) : (b))
#define ABS(a)    (((a) < 0) ? (-(a)) : (a))
// Works on true arrays only; for a pointer it would divide the pointer's size by the element's.
#define ARRAY_SIZE(Array) (sizeof(Array) / sizeof((Array)[0]))
// Rounds Value up to a multiple of Alignment, which must be a power of two. For 13 and 8, (8 - 13)
// & 7 is 3, giving 16; for 16 it is 0, so an aligned value stays as it is.
#define ALIGN_VALUE(Value, Alignment) ((Value) + (((Alignment) - (Value)) & ((Alignment) - 1)))

#define BIT0  0x00000001
#define BIT1  0x00000002
#define BIT2  0x00000004
#define BIT3  0x00000008
#define BIT4  0x00000010
#define BIT5  0x00000020
#define BIT6  0x00000040
#define BIT7  0x00000080
#define BIT8  0x00000100
#define BIT31 0x80000000u

// The first character goes into the lowest byte, so a little-endian machine stores the characters
// in reading order: 'A', 'B' gives 0x4241.
#define SIGNATURE_16(A, B) ((A) | ((B) << 8))
#define SIGNATURE_32(A, B, C, D) (SIGNATURE_16(A, B) | (SIGNATURE_16(C, D) << 16))
// The upper half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
#define SIGNATURE_64(A, B, C, D, E, F, G, H) \
  (SIGNATURE_32(A, B, C, D) | ((UINT64)(SIGNATURE_32(E, F, G, H)) << 32))

// The record that contains Field, found from the field's address.
#define BASE_CR(Record, TYPE, Field) ((TYPE *)((CHAR8 *)(Record) - offsetof(TYPE, Field)))

// Argument lists: the print engine takes the next machine word or pointer in order.
typedef va_list VA_LIST;
#define VA_START(Marker, Parameter) va_start(Marker, Parameter)
// Arguments narrower than int arrive promoted, so a CHAR16, CHAR8 or BOOLEAN must be fetched as
// int or a type compatible with it.
#define VA_ARG(Marker, TYPE)        va_arg(Marker, TYPE)
#define VA_END(Marker)              va_end(Marker)
// Lets a list be walked twice; the copy needs its own VA_END.
#define VA_COPY(Dest, Start)        va_copy(Dest, Start)

// Status codes: zero is success, the top bit marks an error, small values are warnings.
typedef UINTN RETURN_STATUS;
// Code 14 becomes 0x800000000000000E. Warnings reuse the same small numbers without the top bit,
// so 5 is stale data while the error with code 5 is a buffer that is too small.
#define ENCODE_ERROR(StatusCode)   ((RETURN_STATUS)(MAX_BIT | (StatusCode)))
#define ENCODE_WARNING(StatusCode) ((RETURN_STATUS)(StatusCode))
// True for errors only: success and warnings are not negative. Code that must treat a warning as a
// failure has to compare with RETURN_SUCCESS.
#define RETURN_ERROR(StatusCode)   (((INTN)(RETURN_STATUS)(StatusCode)) < 0)

#define RETURN_SUCCESS              0
#define RETURN_LOAD_ERROR           ENCODE_ERROR(1)
#define RETURN_INVALID_PARAMETER    ENCODE_ERROR(2)
#define RETURN_UNSUPPORTED          ENCODE_ERROR(3)
#define RETURN_BAD_BUFFER_SIZE      ENCODE_ERROR(4)
#define RETURN_BUFFER_TOO_SMALL     ENCODE_ERROR(5)
#define RETURN_NOT_READY            ENCODE_ERROR(6)
#define RETURN_DEVICE_ERROR         ENCODE_ERROR(7)
#define RETURN_WRITE_PROTECTED      ENCODE_ERROR(8)
#define RETURN_OUT_OF_RESOURCES     ENCODE_ERROR(9)
#define RETURN_VOLUME_CORRUPTED     ENCODE_ERROR(10)
#define RETURN_VOLUME_FULL          ENCODE_ERROR(11)
#define RETURN_NO_MEDIA             ENCODE_ERROR(12)
#define RETURN_MEDIA_CHANGED        ENCODE_ERROR(13)
#define RETURN_NOT_FOUND            ENCODE_ERROR(14)
#define RETURN_ACCESS_DENIED        ENCODE_ERROR(15)
#define RETURN_NO_RESPONSE          ENCODE_ERROR(16)
#define RETURN_NO_MAPPING           ENCODE_ERROR(17)
#define RETURN_TIMEOUT              ENCODE_ERROR(18)
#define RETURN_NOT_STARTED          ENCODE_ERROR(19)
#define RETURN_ALREADY_STARTED      ENCODE_ERROR(20)
#define RETURN_ABORTED              ENCODE_ERROR(21)
#define RETURN_ICMP_ERROR           ENCODE_ERROR(22)
#define RETURN_TFTP_ERROR           ENCODE_ERROR(23)
#define RETURN_PROTOCOL_ERROR       ENCODE_ERROR(24)
#define RETURN_INCOMPATIBLE_VERSION ENCODE_ERROR(25)
#define RETURN_SECURITY_VIOLATION   ENCODE_ERROR(26)
#define RETURN_CRC_ERROR            ENCODE_ERROR(27)
#define RETURN_END_OF_MEDIA         ENCODE_ERROR(28)
// The numbers are part of the UEFI binary interface, so the gaps here must stay and no code may be
// renumbered.
#define RETURN_END_OF_FILE          ENCODE_ERROR(31)
#define RETURN_INVALID_LANGUAGE     ENCODE_ERROR(32)
#define RETURN_COMPROMISED_DATA     ENCODE_ERROR(33)
#define RETURN_HTTP_ERROR           ENCODE_ERROR(35)

#define RETURN_WARN_UNKNOWN_GLYPH    ENCODE_WARNING(1)
#define RETURN_WARN_DELETE_FAILURE   ENCODE_WARNING(2)
#define RETURN_WARN_WRITE_FAILURE    ENCODE_WARNING(3)
#define RETURN_WARN_BUFFER_TOO_SMALL ENCODE_WARNING(4)
#define RETURN_WARN_STALE_DATA       ENCODE_WARNING(5)

// 16 bytes, stored little-endian.
struct GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(GUID) == 16);

// Both address types are plain byte arrays, so they need no alignment and have no byte order to
// convert.
struct IPv4_ADDRESS {
  UINT8 Addr[4];
};
struct IPv6_ADDRESS {
  UINT8 Addr[16];
};
typedef UINT64 PHYSICAL_ADDRESS;
