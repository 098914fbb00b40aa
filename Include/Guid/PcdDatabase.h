// The PCD database: its signature, the HOB that carries the earlier phase's database, the
// firmware file that carries the driver's own, and the database layout that both share.
#pragma once

#include <Uefi/UefiBaseType.h>

inline constexpr EFI_GUID gPcdDatabaseSignatureGuid = {
  0x3C7D193C, 0x682C, 0x4C14, {0xA6, 0x8F, 0x55, 0x2D, 0xEA, 0x4F, 0x43, 0x7E}};
// The first HOB of this name holds the earlier phase's database in memory; the second its
// full data, the database followed by its SKU delta records.
inline constexpr EFI_GUID gPeiPcdDatabaseHobGuid = {
  0xEA296D92, 0x0B69, 0x423C, {0x8C, 0x28, 0x33, 0xB4, 0xE0, 0xA9, 0x12, 0x68}};
// The driver's file: its image and its database as a raw section.
inline constexpr EFI_GUID gPcdDriverFileGuid = {
  0x80CF7257, 0x87AB, 0x47F9, {0xA3, 0xFE, 0xD5, 0x0B, 0x76, 0xD8, 0x95, 0x41}};

#define PCD_DATABASE_VERSION 7

// Both databases, little-endian; every offset is from the start of the database.
struct PCD_DATABASE_HEADER {
  EFI_GUID Signature;          // gPcdDatabaseSignatureGuid
  UINT32 Version;              // PCD_DATABASE_VERSION
  UINT32 Length;               // bytes of the initialised database, header included
  UINT64 SkuId;                // current SKU, 0 the default
  UINT32 Reserved;
  UINT32 ZeroDataSize;         // zero-initialised bytes that follow Length in memory
  UINT32 TokenTableOffset;     // a UINT32 local token number per token
  UINT32 ExMapOffset;          // PCD_EX_TOKEN_MAP_ENTRY per ex token
  UINT32 GuidTableOffset;      // 16-byte GUIDs
  UINT32 StringTableOffset;
  UINT32 SizeTableOffset;      // maximum and current size (UINT16 each) per pointer token
  UINT32 SkuTableOffset;       // UINT64 count, then the SKU ids
  UINT32 NameTableOffset;      // PCD_NAME_ENTRY per token; 0: no names
  UINT16 TokenCount;
  UINT16 ExTokenCount;         // the ex tokens are the last ones
  UINT16 GuidCount;
  UINT8 Padding[6];
};
static_assert(sizeof(PCD_DATABASE_HEADER) == 80);
static_assert(offsetof(PCD_DATABASE_HEADER, ZeroDataSize) == 36);
static_assert(offsetof(PCD_DATABASE_HEADER, TokenCount) == 68);

// Local token number: kind, datum type and the offset of the token's entry.
#define PCD_KIND_MASK        0xD0000000u
#define PCD_KIND_DATA        0x00000000u
#define PCD_KIND_STRING      0x10000000u  // the entry: a UINT32 string-table offset
#define PCD_KIND_VPD         0x40000000u  // the entry: a UINT32 offset from the VPD base
#define PCD_KIND_HII         0x80000000u  // the entry: a PCD_HII_VARIABLE_ENTRY
#define PCD_KIND_HII_STRING  0x90000000u  // as HII, its default in the string table
#define PCD_DATUM_MASK       0x0F000000u
#define PCD_DATUM_POINTER    0x00000000u
#define PCD_DATUM_UINT8      0x01000000u
#define PCD_DATUM_UINT16     0x02000000u
#define PCD_DATUM_UINT32     0x04000000u
#define PCD_DATUM_UINT64     0x08000000u
#define PCD_DATUM_BOOLEAN    0x00100000u  // with PCD_DATUM_UINT8
#define PCD_OFFSET_MASK      0x20EFFFFFu

#define PCD_HII_PROPERTY_READ_ONLY 0x0001

struct PCD_HII_VARIABLE_ENTRY {
  UINT32 NameOffset;     // the variable's UTF-16 name in the string table
  UINT32 DefaultOffset;  // database offset of the default (HII_STRING: of its string-table offset)
  UINT16 GuidIndex;      // the variable's vendor GUID
  UINT16 ValueOffset;    // where the value sits in the variable
  UINT32 Attributes;     // to write with; 0 keeps the variable's own, or 7 for a new one
  UINT16 Property;       // PCD_HII_PROPERTY_READ_ONLY
  UINT16 Padding;
};
static_assert(sizeof(PCD_HII_VARIABLE_ENTRY) == 20);

struct PCD_EX_TOKEN_MAP_ENTRY {
  UINT32 ExToken;     // the number within its token space
  UINT16 LocalToken;  // the 1-based token it names
  UINT16 GuidIndex;   // its token space in the GUID table
};
static_assert(sizeof(PCD_EX_TOKEN_MAP_ENTRY) == 8);

struct PCD_NAME_ENTRY {
  UINT32 TokenSpaceName;  // ASCII names in the string table
  UINT32 PcdName;
};

// A SKU delta record, after the database in its data, 8-byte aligned: UINT64 SkuId, UINT64
// ComparedSku (only records with 0 are applied), UINT32 Length (header included), then 4-byte
// entries: bits 0-23 a database offset, bits 24-31 the byte to store there.
#define PCD_SKU_DELTA_HEADER_SIZE 20
