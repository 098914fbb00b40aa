// UEFI base types and status codes (UEFI 2.10, section 2.3.1 and appendix D).
#pragma once

#include <Base.h>

// Gives the base library's types and RETURN_ codes their UEFI names and adds the time, MAC and IP
// address records. The names are plain aliases, so an EFI_STATUS and a RETURN_STATUS mix without
// conversion. Status values flow through EFI_ERROR, on which RETURN_IF_ERROR rests to leave the
// calling function early.
typedef GUID EFI_GUID;
typedef RETURN_STATUS EFI_STATUS;
// Handles and events are both plain VOID pointers, so the compiler does not notice when one is
// passed for the other.
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_LBA;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

struct EFI_TIME {
  UINT16 Year;       // 1900 - 9999
  UINT8 Month;       // 1 - 12
  UINT8 Day;         // 1 - 31
  UINT8 Hour;        // 0 - 23
  UINT8 Minute;      // 0 - 59
  UINT8 Second;      // 0 - 59
  // Keeps Nanosecond at offset 8: two bytes of Year, five single bytes and this one.
  UINT8 Pad1;
  UINT32 Nanosecond; // 0 - 999,999,999
  INT16 TimeZone;    // minutes to add to local time to reach UTC; EFI_UNSPECIFIED_TIMEZONE
  // A bit mask of the two DAYLIGHT flags below, not a count of minutes.
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);
#define EFI_TIME_ADJUST_DAYLIGHT 0x01
#define EFI_TIME_IN_DAYLIGHT     0x02
// 2047 lies outside the valid offsets of -1440 to 1440 minutes, so test for it before doing
// arithmetic with TimeZone.
#define EFI_UNSPECIFIED_TIMEZONE 0x07FF

typedef IPv4_ADDRESS EFI_IPv4_ADDRESS;
typedef IPv6_ADDRESS EFI_IPv6_ADDRESS;
struct EFI_MAC_ADDRESS {
  // Sized for the longest hardware address; an Ethernet address fills just the first six bytes.
  UINT8 Addr[32];
};
// Nothing in the union tells which version it holds, so the caller must track that. An IPv4
// address covers 4 of the 16 bytes; comparing whole unions needs the other 12 cleared first.
union EFI_IP_ADDRESS {
  UINT32 Addr[4];
  EFI_IPv4_ADDRESS v4;
  EFI_IPv6_ADDRESS v6;
};

#define EFI_SUCCESS              RETURN_SUCCESS
#define EFI_LOAD_ERROR           RETURN_LOAD_ERROR
#define EFI_INVALID_PARAMETER    RETURN_INVALID_PARAMETER
#define EFI_UNSUPPORTED          RETURN_UNSUPPORTED
#define EFI_BAD_BUFFER_SIZE      RETURN_BAD_BUFFER_SIZE
#define EFI_BUFFER_TOO_SMALL     RETURN_BUFFER_TOO_SMALL
#define EFI_NOT_READY            RETURN_NOT_READY
#define EFI_DEVICE_ERROR         RETURN_DEVICE_ERROR
#define EFI_WRITE_PROTECTED      RETURN_WRITE_PROTECTED
#define EFI_OUT_OF_RESOURCES     RETURN_OUT_OF_RESOURCES
#define EFI_VOLUME_CORRUPTED     RETURN_VOLUME_CORRUPTED
#define EFI_VOLUME_FULL          RETURN_VOLUME_FULL
#define EFI_NO_MEDIA             RETURN_NO_MEDIA
#define EFI_MEDIA_CHANGED        RETURN_MEDIA_CHANGED
#define EFI_NOT_FOUND            RETURN_NOT_FOUND
#define EFI_ACCESS_DENIED        RETURN_ACCESS_DENIED
#define EFI_NO_RESPONSE          RETURN_NO_RESPONSE
#define EFI_NO_MAPPING           RETURN_NO_MAPPING
#define EFI_TIMEOUT              RETURN_TIMEOUT
#define EFI_NOT_STARTED          RETURN_NOT_STARTED
#define EFI_ALREADY_STARTED      RETURN_ALREADY_STARTED
#define EFI_ABORTED              RETURN_ABORTED
#define EFI_ICMP_ERROR           RETURN_ICMP_ERROR
#define EFI_TFTP_ERROR           RETURN_TFTP_ERROR
#define EFI_PROTOCOL_ERROR       RETURN_PROTOCOL_ERROR
#define EFI_INCOMPATIBLE_VERSION RETURN_INCOMPATIBLE_VERSION
#define EFI_SECURITY_VIOLATION   RETURN_SECURITY_VIOLATION
#define EFI_CRC_ERROR            RETURN_CRC_ERROR
#define EFI_END_OF_MEDIA         RETURN_END_OF_MEDIA
#define EFI_END_OF_FILE          RETURN_END_OF_FILE
#define EFI_INVALID_LANGUAGE     RETURN_INVALID_LANGUAGE
#define EFI_COMPROMISED_DATA     RETURN_COMPROMISED_DATA
#define EFI_HTTP_ERROR           RETURN_HTTP_ERROR

// Warnings have the top bit clear, so EFI_ERROR is false for them and RETURN_IF_ERROR carries on
// and drops the warning.
#define EFI_WARN_UNKNOWN_GLYPH    RETURN_WARN_UNKNOWN_GLYPH
#define EFI_WARN_DELETE_FAILURE   RETURN_WARN_DELETE_FAILURE
#define EFI_WARN_WRITE_FAILURE    RETURN_WARN_WRITE_FAILURE
#define EFI_WARN_BUFFER_TOO_SMALL RETURN_WARN_BUFFER_TOO_SMALL
#define EFI_WARN_STALE_DATA       RETURN_WARN_STALE_DATA

#define EFI_ERROR(A) RETURN_ERROR(A)

// Hands an error status straight back to the caller: RETURN_IF_ERROR(OpenVolume(Device, &Root));
#define RETURN_IF_ERROR(Expression)                   \
  do {                                                \
    const EFI_STATUS ReturnIfErrorStatus = (Expression); \
    if (EFI_ERROR(ReturnIfErrorStatus)) {             \
      return ReturnIfErrorStatus;                     \
    }                                                 \
  } while (FALSE)
