// Small helpers that every folder of the emulated platform shares: GUID equality, CRC32,
// reading device-path nodes, and the device path of a platform device that sits on no bus.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>

#include <cstring>

inline bool PlatformSameGuid(const EFI_GUID *A, const EFI_GUID *B) {
  return std::memcmp(A, B, sizeof(EFI_GUID)) == 0;
}

// Reflected table of the IEEE 802.3 polynomial, built at compile time.
inline constexpr auto kPlatformCrcTable = [] {
  struct TABLE {
    UINT32 Entry[256];
  } Table{};
  for (UINT32 Byte = 0; Byte < 256; Byte++) {
    UINT32 Value = Byte;
    for (int Bit = 0; Bit < 8; Bit++) {
      Value = (Value & 1) != 0 ? (Value >> 1) ^ 0xEDB88320u : Value >> 1;
    }
    Table.Entry[Byte] = Value;
  }
  return Table;
}();

// IEEE 802.3 CRC32 (reflected, polynomial 0xEDB88320), as CalculateCrc32 and the GPT use it.
inline UINT32 PlatformCrc32(const void *Data, UINTN Size) {
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  UINT32 Crc = 0xFFFFFFFFu;
  for (UINTN I = 0; I < Size; I++) {
    Crc = kPlatformCrcTable.Entry[(Crc ^ Bytes[I]) & 0xFF] ^ (Crc >> 8);
  }
  return Crc ^ 0xFFFFFFFFu;
}

// Units of String before its terminator, looking at no more than MaxUnits; MaxUnits when
// there is no terminator within them (a buffer handed in by an image need not hold one).
inline UINTN PlatformStrnLen(const CHAR16 *String, UINTN MaxUnits) {
  UINTN Length = 0;
  while (Length < MaxUnits && String[Length] != 0) {
    Length++;
  }
  return Length;
}

// Device-path nodes carry no alignment promise: Length is read byte by byte.
inline UINTN PlatformNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Length[0] | (Node->Length[1] << 8);
}

inline const EFI_DEVICE_PATH_PROTOCOL *PlatformNextNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(Node) +
                                                            PlatformNodeLength(Node));
}

// The end of the entire path (not of an instance).
inline bool PlatformIsEndNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// A vendor hardware node with the device's GUID, then the end node, packed as on the wire.
#pragma pack(push, 1)
struct PLATFORM_VENDOR_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)
static_assert(sizeof(PLATFORM_VENDOR_DEVICE_PATH) == 24);

inline PLATFORM_VENDOR_DEVICE_PATH PlatformVendorDevicePath(const EFI_GUID &Guid) {
  return {{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, Guid},
          {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};
}
