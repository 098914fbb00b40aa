// Norvik's state: the two databases, the counts derived from them at entry, the callback
// lists and the database lock, shared by the loading code (Pcd.cpp) and the services
// (Service.cpp).
#pragma once

#include <Guid/PcdDatabase.h>
#include <Library/BaseLib.h>
#include <Library/TplLock.h>
#include <Protocol/Pcd.h>
#include <Protocol/PcdInfo.h>

// One database in memory: Length + ZeroDataSize bytes, every offset in it checked at entry.
struct PCD_DATABASE {
  UINT8 *PeiDb;  // an empty header when the earlier phase handed over none
  UINT8 *DxeDb;
};

// The ex map of a database sorted by (space, ex token, place in the map): lookups by space
// and number search it instead of scanning the map.
struct PCD_EX_INDEX_ENTRY {
  UINT16 GuidIndex;
  UINT16 LocalToken;
  UINT32 ExToken;
  UINT32 Position;  // in the ex map: the first of two equal pairs wins, as in a scan
};

// The GUID table of a database sorted by the GUIDs' first 32 bits (then by place), so that a
// space is found without comparing every GUID.
struct PCD_GUID_INDEX_ENTRY {
  UINT32 Data1;
  UINT16 GuidIndex;
  UINT16 Padding;
};

// What entry builds for each database to find spaces and ex tokens quickly.
struct PCD_LOOKUP {
  PCD_GUID_INDEX_ENTRY *Guids;  // GuidCount entries
  PCD_EX_INDEX_ENTRY *ExTokens;  // ExTokenCount entries
};

struct PCD_CALLBACK_ENTRY {
  LIST_LINK Link;
  PCD_PROTOCOL_CALLBACK Function;
};

extern PCD_DATABASE mPcdDatabase;
extern UINT8 *mDxeBinary;  // the DXE section data as read (database, then its SKU deltas)
extern UINTN mDxeBinarySize;
extern UINT8 *mPeiFullBinary;  // the earlier phase's full data, NULL without the second HOB
extern UINTN mPeiFullBinarySize;
extern UINTN mPeiLocalTokenCount;
extern UINTN mDxeLocalTokenCount;
extern UINTN mPcdTotalTokenCount;
extern UINTN mPeiNexTokenCount;
extern UINTN mDxeNexTokenCount;
extern BOOLEAN mPeiExMapTableEmpty;
extern BOOLEAN mDxeExMapTableEmpty;
extern BOOLEAN mPeiDatabaseEmpty;
extern LIST_LINK *mCallbackFnTable;  // one list per token, index T - 1
extern TPL_LOCK mPcdDatabaseLock;
extern PCD_LOOKUP mPeiLookup;
extern PCD_LOOKUP mDxeLookup;

// Little-endian fields of a database at any offset.
inline UINT16 PcdRead16(const UINT8 *Db, UINTN Offset) { return LoadUnaligned16(reinterpret_cast<const UINT16 *>(Db + Offset)); }
inline UINT32 PcdRead32(const UINT8 *Db, UINTN Offset) { return LoadUnaligned32(reinterpret_cast<const UINT32 *>(Db + Offset)); }
inline UINT64 PcdRead64(const UINT8 *Db, UINTN Offset) { return LoadUnaligned64(reinterpret_cast<const UINT64 *>(Db + Offset)); }

// Header fields.
inline UINT32 PcdLength(const UINT8 *Db) { return PcdRead32(Db, 20); }
inline UINT64 PcdSkuId(const UINT8 *Db) { return PcdRead64(Db, 24); }
inline UINT32 PcdZeroDataSize(const UINT8 *Db) { return PcdRead32(Db, 36); }
inline UINT32 PcdTokenTable(const UINT8 *Db) { return PcdRead32(Db, 40); }
inline UINT32 PcdExMap(const UINT8 *Db) { return PcdRead32(Db, 44); }
inline UINT32 PcdGuidTable(const UINT8 *Db) { return PcdRead32(Db, 48); }
inline UINT32 PcdStringTable(const UINT8 *Db) { return PcdRead32(Db, 52); }
inline UINT32 PcdSizeTable(const UINT8 *Db) { return PcdRead32(Db, 56); }
inline UINT32 PcdSkuTable(const UINT8 *Db) { return PcdRead32(Db, 60); }
inline UINT32 PcdNameTable(const UINT8 *Db) { return PcdRead32(Db, 64); }
inline UINT16 PcdTokenCount(const UINT8 *Db) { return PcdRead16(Db, 68); }
inline UINT16 PcdExTokenCount(const UINT8 *Db) { return PcdRead16(Db, 70); }
inline UINT16 PcdGuidCount(const UINT8 *Db) { return PcdRead16(Db, 72); }

// Token T's database and its index there.
inline BOOLEAN PcdIsPeiToken(UINTN TokenNumber) { return TokenNumber <= mPeiLocalTokenCount; }
inline UINT8 *PcdDatabaseOf(UINTN TokenNumber) {
  return PcdIsPeiToken(TokenNumber) ? mPcdDatabase.PeiDb : mPcdDatabase.DxeDb;
}
inline UINTN PcdIndexOf(UINTN TokenNumber) {
  return PcdIsPeiToken(TokenNumber) ? TokenNumber - 1 : TokenNumber - mPeiLocalTokenCount - 1;
}
inline UINT32 PcdLocalToken(UINTN TokenNumber) {
  const UINT8 *Db = PcdDatabaseOf(TokenNumber);
  return PcdRead32(Db, PcdTokenTable(Db) + 4 * PcdIndexOf(TokenNumber));
}
// The size-table entry of a pointer token: the pointer tokens before it, counted.
UINTN PcdSizeEntryOf(const UINT8 *Db, UINTN Index);

// Part of the entry (Pcd.cpp).
VOID EFIAPI PcdSelectSku(UINTN SkuId);
UINTN EFIAPI PcdCurrentSku();
UINTN EFIAPI DxePcdGetSize(UINTN TokenNumber);
EFI_STATUS EFIAPI PcdNextTokenSpace(const EFI_GUID **Guid);
// The place of Guid in the database's GUID table (the first, when it is there twice).
BOOLEAN PcdFindGuid(const UINT8 *Db, const EFI_GUID *Guid, UINT16 *GuidIndex);
// The token that (space GuidIndex, ExToken) names in the database, 0 for none.
UINTN PcdFindExToken(const UINT8 *Db, UINT16 GuidIndex, UINT32 ExToken);

// The services (Service.cpp).
extern DYNAMIC_PCD_PROTOCOL mPcdInstance;
extern EFI_PCD_PROTOCOL mEfiPcdInstance;
extern DYNAMIC_PCD_INFO_PROTOCOL mPcdInfoInstance;
extern EFI_GET_PCD_INFO_PROTOCOL mEfiPcdInfoInstance;
VOID EFIAPI VariableLockArrived(EFI_EVENT Event, VOID *Context);
