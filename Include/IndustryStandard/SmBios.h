// SMBIOS entry points and the structure header (DMTF DSP0134 3.x, 5.2 and 6.1).  Every
// multi-byte field is little-endian and may be unaligned, so the records are packed and read
// byte-wise where a table is outside input.
#pragma once

#include <Base.h>

#pragma pack(push, 1)

// The 32-bit entry point of SMBIOS 2.x ("_SM_", 31 bytes).
struct SMBIOS_TABLE_ENTRY_POINT {
  UINT8 AnchorString[4];             // "_SM_"
  UINT8 EntryPointStructureChecksum;  // the entry point's bytes sum to 0
  UINT8 EntryPointLength;            // 0x1F
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT16 MaxStructureSize;
  UINT8 EntryPointRevision;
  UINT8 FormattedArea[5];
  UINT8 IntermediateAnchorString[5];  // "_DMI_"
  UINT8 IntermediateChecksum;         // bytes 16 to 30 sum to 0
  UINT16 TableLength;
  UINT32 TableAddress;
  UINT16 NumberOfSmbiosStructures;
  UINT8 SmbiosBcdRevision;
};
static_assert(sizeof(SMBIOS_TABLE_ENTRY_POINT) == 31);
static_assert(offsetof(SMBIOS_TABLE_ENTRY_POINT, TableAddress) == 24);

// The 64-bit entry point of SMBIOS 3.x ("_SM3_", 24 bytes).
struct SMBIOS_TABLE_3_0_ENTRY_POINT {
  UINT8 AnchorString[5];             // "_SM3_"
  UINT8 EntryPointStructureChecksum;
  UINT8 EntryPointLength;            // 0x18
  UINT8 MajorVersion;
  UINT8 MinorVersion;
  UINT8 DocRev;
  UINT8 EntryPointRevision;
  UINT8 Reserved;
  UINT32 TableMaximumSize;
  UINT64 TableAddress;
};
static_assert(sizeof(SMBIOS_TABLE_3_0_ENTRY_POINT) == 24);
static_assert(offsetof(SMBIOS_TABLE_3_0_ENTRY_POINT, TableAddress) == 16);

// The header every structure starts with; the formatted area is Length bytes (header
// included), followed by its strings and a double NUL.
struct SMBIOS_STRUCTURE {
  UINT8 Type;
  UINT8 Length;
  UINT16 Handle;
};
static_assert(sizeof(SMBIOS_STRUCTURE) == 4);

#pragma pack(pop)

inline constexpr UINT8 SMBIOS_TYPE_END_OF_TABLE = 127;
inline constexpr UINT8 SMBIOS_TYPE_INACTIVE = 126;
inline constexpr UINT8 SMBIOS_TYPE_SYSTEM_EVENT_LOG = 15;
