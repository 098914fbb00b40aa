// Norvik's entry: the two databases are read, checked and merged, the SKU that the earlier
// phase chose is applied, and the four PCD protocols are installed.
//
// The databases come from build tools and an earlier boot phase, and nothing else checks
// them: every header field, table, token entry and offset is checked here once, so that the
// services, which trust them, never read or write outside a database.  A database that fails
// is refused as a whole: our own stops the driver (EFI_VOLUME_CORRUPTED), the earlier
// phase's leaves the driver without a PEI database.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Pi/PiHob.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/VariableLock.h>

#include "PcdInternal.h"

PCD_DATABASE mPcdDatabase;
UINT8 *mDxeBinary;
UINTN mDxeBinarySize;
UINT8 *mPeiFullBinary;
UINTN mPeiFullBinarySize;
UINTN mPeiLocalTokenCount;
UINTN mDxeLocalTokenCount;
UINTN mPcdTotalTokenCount;
UINTN mPeiNexTokenCount;
UINTN mDxeNexTokenCount;
BOOLEAN mPeiExMapTableEmpty;
BOOLEAN mDxeExMapTableEmpty;
BOOLEAN mPeiDatabaseEmpty;
LIST_LINK *mCallbackFnTable;
TPL_LOCK mPcdDatabaseLock = TPL_LOCK_INIT(TPL_NOTIFY);
PCD_LOOKUP mPeiLookup;
PCD_LOOKUP mDxeLookup;

namespace {

constexpr UINTN kHeaderSize = sizeof(PCD_DATABASE_HEADER);
// A database beyond this is no database of ours; it also keeps every sum below in range.
constexpr UINT64 kMaxDatabaseSize = 0x01000000;

const EFI_GUID **mPcdTokenSpaceBuffer;  // distinct token spaces, filled on first use
UINTN mPcdTokenSpaceCount;
BOOLEAN mPcdTokenSpacesFilled;

UINT8 mEmptyPeiDb[kHeaderSize];  // the PEI database when there is none: all counts 0

bool Inside(UINT64 Offset, UINT64 Length, UINT64 Size) { return Offset <= Size && Length <= Size - Offset; }

// A terminated ASCII (Unit 1) or UTF-16 (Unit 2) string at Offset, ending before Size.
bool TerminatedAt(const UINT8 *Db, UINT64 Offset, UINT64 Size, UINTN Unit) {
  if (Offset % Unit != 0) {
    return false;
  }
  for (UINT64 At = Offset; At + Unit <= Size; At += Unit) {
    if (Db[At] == 0 && (Unit == 1 || Db[At + 1] == 0)) {
      return true;
    }
  }
  return false;
}

// Checks a database of Size bytes in memory (Length + ZeroDataSize) whose first token is
// token number FirstToken.  Names the first fault and returns FALSE.
BOOLEAN CheckDatabase(const UINT8 *Db, UINT64 Size, UINTN FirstToken, const CHAR8 *Which) {
  const UINT64 Length = PcdLength(Db);
  const UINTN Count = PcdTokenCount(Db);
  const UINTN ExCount = PcdExTokenCount(Db);
  const UINTN GuidCount = PcdGuidCount(Db);
  const CHAR8 *Fault = nullptr;
  UINTN Token = 0;
  UINTN Pointers = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    Pointers += (PcdRead32(Db, PcdTokenTable(Db) + 4 * Index) & PCD_DATUM_MASK) == 0 ? 1 : 0;
  }
  const UINT64 SkuTable = PcdSkuTable(Db);
  if (!Inside(PcdTokenTable(Db), 4ull * Count, Length) || !Inside(PcdExMap(Db), 8ull * ExCount, Length) ||
      !Inside(PcdGuidTable(Db), 16ull * GuidCount, Length) || PcdGuidTable(Db) % 4 != 0 ||
      PcdStringTable(Db) > Length || !Inside(PcdSizeTable(Db), 4ull * Pointers, Length) ||
      !Inside(SkuTable, 8, Length) || PcdRead64(Db, SkuTable) > (Length - SkuTable - 8) / 8 ||
      (PcdNameTable(Db) != 0 && !Inside(PcdNameTable(Db), 8ull * Count, Length)) || ExCount > Count) {
    Fault = "a table lies outside the database";
  }
  const UINT64 Strings = PcdStringTable(Db);
  UINTN Pointer = 0;
  for (; Fault == nullptr && Token < Count; Token++) {
    const UINT32 Local = PcdRead32(Db, PcdTokenTable(Db) + 4 * Token);
    const UINT32 Kind = Local & PCD_KIND_MASK;
    const UINT32 Datum = Local & PCD_DATUM_MASK;
    const UINT64 Entry = Local & PCD_OFFSET_MASK;
    if ((Datum != PCD_DATUM_POINTER && Datum != PCD_DATUM_UINT8 && Datum != PCD_DATUM_UINT16 &&
         Datum != PCD_DATUM_UINT32 && Datum != PCD_DATUM_UINT64) ||
        ((Local & PCD_DATUM_BOOLEAN) != 0 && Datum != PCD_DATUM_UINT8)) {
      Fault = "a token of no datum type";
      break;
    }
    UINT64 Room = Datum >> 24;
    if (Datum == PCD_DATUM_POINTER) {
      const UINT64 SizeEntry = PcdSizeTable(Db) + 4 * Pointer++;
      Room = PcdRead16(Db, SizeEntry);
      if (PcdRead16(Db, SizeEntry + 2) > Room) {
        Fault = "a pointer token's size is beyond its maximum";
        break;
      }
    }
    switch (Kind) {
      case PCD_KIND_DATA:
        Fault = Inside(Entry, Room, Size) ? nullptr : "a token's value lies outside the database";
        break;
      case PCD_KIND_STRING:
        Fault = Datum == PCD_DATUM_POINTER && Inside(Entry, 4, Size) &&
                    Inside(Strings + PcdRead32(Db, Entry), Room, Size)
                  ? nullptr
                  : "a string token's value lies outside the string table";
        break;
      case PCD_KIND_HII:
      case PCD_KIND_HII_STRING: {
        if (!Inside(Entry, sizeof(PCD_HII_VARIABLE_ENTRY), Size)) {
          Fault = "an HII token's entry lies outside the database";
          break;
        }
        const UINT64 Default = PcdRead32(Db, Entry + 4);
        const bool DefaultInside = Kind == PCD_KIND_HII
                                     ? Inside(Default, Room, Size)
                                     : Inside(Default, 4, Size) && Inside(Strings + PcdRead32(Db, Default), Room, Size);
        if (!TerminatedAt(Db, Strings + PcdRead32(Db, Entry), Size, 2) || PcdRead16(Db, Entry + 8) >= GuidCount ||
            !DefaultInside) {
          Fault = "an HII token's name, GUID or default lies outside the database";
        }
        break;
      }
      default:  // VPD among them: the platform has no VPD region (its base is 0)
        Fault = "a token of a kind this platform cannot serve";
        break;
    }
    if (Fault == nullptr && PcdNameTable(Db) != 0 &&
        (!TerminatedAt(Db, Strings + PcdRead32(Db, PcdNameTable(Db) + 8 * Token), Length, 1) ||
         !TerminatedAt(Db, Strings + PcdRead32(Db, PcdNameTable(Db) + 8 * Token + 4), Length, 1))) {
      Fault = "a token's name lies outside the string table";
    }
  }
  // The ex map names this database's ex tokens (its last ExTokenCount) in declared spaces.
  for (UINTN Entry = 0; Fault == nullptr && Entry < ExCount; Entry++) {
    const UINT64 At = PcdExMap(Db) + 8 * Entry;
    const UINTN Local = PcdRead16(Db, At + 4);
    if (Local < FirstToken + Count - ExCount || Local >= FirstToken + Count || PcdRead16(Db, At + 6) >= GuidCount) {
      Fault = "an ex-map entry names no ex token of this database";
      Token = Entry;
    }
  }
  if (Fault == nullptr) {
    return TRUE;
  }
  DEBUG((DEBUG_ERROR, "Norvik - the %a PCD database is refused: %a (at entry %d)\n", Which, Fault, Token));
  return FALSE;
}

// A copy of the database in Data (DataSize bytes) of Length + ZeroDataSize bytes; NULL, with
// a message, when the header is not that of a database or the database is longer than its
// data.  InMemory: Data is the database as it lay in memory, its zero-initialised part
// included as far as Data holds it; otherwise what follows Length is no part of it (the SKU
// deltas of a section) and the zero-initialised part starts as zeros.
UINT8 *LoadDatabase(const UINT8 *Data, UINTN DataSize, BOOLEAN InMemory, const CHAR8 *Which) {
  if (DataSize < kHeaderSize || !CompareGuid(reinterpret_cast<const EFI_GUID *>(Data), &gPcdDatabaseSignatureGuid) ||
      PcdRead32(Data, 16) != PCD_DATABASE_VERSION) {
    DEBUG((DEBUG_ERROR, "Norvik - the %a PCD database has no signature of version 7\n", Which));
    return nullptr;
  }
  const UINT64 Length = PcdLength(Data);
  const UINT64 Size = Length + PcdZeroDataSize(Data);
  if (Length < kHeaderSize || Length > DataSize || Size > kMaxDatabaseSize) {
    DEBUG((DEBUG_ERROR, "Norvik - the %a PCD database's length %ld does not fit its %ld bytes\n", Which, Length,
           UINT64(DataSize)));
    return nullptr;
  }
  auto *Db = static_cast<UINT8 *>(AllocateZeroedBuffer(UINTN(Size)));
  if (Db != nullptr) {
    CopyMem(Db, Data, !InMemory ? UINTN(Length) : DataSize < Size ? DataSize : UINTN(Size));
  }
  return Db;
}

// The next GUID-extension HOB of the PEI database's name at or after Hob; NULL at the end of
// the list or at a HOB whose length cannot be walked.
const EFI_HOB_GENERIC_HEADER *GetNextPcdDatabaseHob(const EFI_HOB_GENERIC_HEADER *Hob) {
  for (; Hob != nullptr && Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<const UINT8 *>(Hob) + Hob->HobLength)) {
    if (Hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return nullptr;
    }
    if (Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION && Hob->HobLength >= sizeof(EFI_HOB_GUID_TYPE) &&
        CompareGuid(&reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Hob)->Name, &gPeiPcdDatabaseHobGuid)) {
      return Hob;
    }
  }
  return nullptr;
}

const EFI_HOB_GENERIC_HEADER *NextHob(const EFI_HOB_GENERIC_HEADER *Hob) {
  return reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<const UINT8 *>(Hob) + Hob->HobLength);
}

// The earlier phase's database (checked, or the empty one) and its full data.
VOID LoadPeiDatabase() {
  mPcdDatabase.PeiDb = mEmptyPeiDb;
  const auto *Hob = GetNextPcdDatabaseHob(static_cast<const EFI_HOB_GENERIC_HEADER *>(FetchHobList()));
  if (Hob == nullptr) {
    return;
  }
  const UINT8 *Data = reinterpret_cast<const UINT8 *>(Hob) + sizeof(EFI_HOB_GUID_TYPE);
  UINT8 *Db = LoadDatabase(Data, Hob->HobLength - sizeof(EFI_HOB_GUID_TYPE), TRUE, "PEI");
  if (Db == nullptr ||
      !CheckDatabase(Db, UINT64(PcdLength(Db)) + PcdZeroDataSize(Db), 1, "PEI")) {
    if (Db != nullptr) {
      FreeBuffer(Db);
    }
    DEBUG((DEBUG_ERROR, "Norvik - no PEI database\n"));
    return;
  }
  mPcdDatabase.PeiDb = Db;
  const auto *Full = GetNextPcdDatabaseHob(NextHob(Hob));
  if (Full != nullptr) {
    mPeiFullBinary = const_cast<UINT8 *>(reinterpret_cast<const UINT8 *>(Full) + sizeof(EFI_HOB_GUID_TYPE));
    mPeiFullBinarySize = Full->HobLength - sizeof(EFI_HOB_GUID_TYPE);
  }
}

// The first delta record for SkuId with ComparedSku 0 after the database in Data, or NULL.
// The walk stops at a record that is shorter than its header or runs past the data.
const UINT8 *FindSkuDelta(const UINT8 *Data, UINTN DataSize, UINT32 Length, UINT64 SkuId) {
  for (UINT64 At = ALIGN_VALUE(UINT64(Length), 8ull); At + PCD_SKU_DELTA_HEADER_SIZE <= DataSize;) {
    const UINT32 RecordLength = PcdRead32(Data, At + 16);
    if (RecordLength < PCD_SKU_DELTA_HEADER_SIZE || RecordLength > DataSize - At) {
      DEBUG((DEBUG_ERROR, "Norvik - a SKU delta record of length %d ends the walk\n", RecordLength));
      return nullptr;
    }
    if (PcdRead64(Data, At) == SkuId && PcdRead64(Data, At + 8) == 0) {
      return Data + At;
    }
    At = ALIGN_VALUE(At + RecordLength, 8ull);
  }
  return nullptr;
}

// Stores a record's bytes in Db; an entry beyond the database is skipped.
VOID PatchSkuDelta(UINT8 *Db, const UINT8 *Record) {
  const UINT64 Size = UINT64(PcdLength(Db)) + PcdZeroDataSize(Db);
  const UINT32 RecordLength = PcdRead32(Record, 16);
  for (UINT32 At = PCD_SKU_DELTA_HEADER_SIZE; At + 4 <= RecordLength; At += 4) {
    const UINT32 Entry = PcdRead32(Record, At);
    if ((Entry & 0xFFFFFF) < Size) {
      Db[Entry & 0xFFFFFF] = UINT8(Entry >> 24);
    } else {
      DEBUG((DEBUG_ERROR, "Norvik - a SKU delta entry at 0x%x lies beyond the database\n", Entry & 0xFFFFFF));
    }
  }
}

// Both records are found before anything is patched: the new SKU's values come whole or
// not at all.
EFI_STATUS ApplySkuDelta(UINT64 SkuId, BOOLEAN IsPeiDb) {
  const UINT8 *PeiRecord = nullptr;
  if (IsPeiDb && mPeiFullBinary != nullptr) {
    PeiRecord = FindSkuDelta(mPeiFullBinary, mPeiFullBinarySize, PcdLength(mPcdDatabase.PeiDb), SkuId);
    if (PeiRecord == nullptr) {
      return EFI_NOT_FOUND;
    }
  }
  const UINT8 *DxeRecord = FindSkuDelta(mDxeBinary, mDxeBinarySize, PcdLength(mPcdDatabase.DxeDb), SkuId);
  if (DxeRecord == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (PeiRecord != nullptr) {
    PatchSkuDelta(mPcdDatabase.PeiDb, PeiRecord);
  }
  PatchSkuDelta(mPcdDatabase.DxeDb, DxeRecord);
  return EFI_SUCCESS;
}

VOID SetSkuId(UINT8 *Db, UINT64 SkuId) { StoreUnaligned64(reinterpret_cast<UINT64 *>(Db + 24), SkuId); }

// Pointers into the ex map's GUID table, each space once (by table position), in map order.
const EFI_GUID **CollectTokenSpaces(UINTN *Count, const UINT8 *Db) {
  auto **Spaces = static_cast<const EFI_GUID **>(AllocateZeroedBuffer(sizeof(EFI_GUID *) * (*Count + 1)));
  if (Spaces == nullptr) {
    return nullptr;
  }
  UINTN Found = 0;
  for (UINTN Entry = 0; Entry < *Count; Entry++) {
    const auto *Guid = reinterpret_cast<const EFI_GUID *>(Db + PcdGuidTable(Db) +
                                                         16 * PcdRead16(Db, PcdExMap(Db) + 8 * Entry + 6));
    UINTN Known = 0;
    while (Known < Found && Spaces[Known] != Guid) {
      Known++;
    }
    if (Known == Found) {
      Spaces[Found++] = Guid;
    }
  }
  *Count = Found;
  return Spaces;
}

BOOLEAN FillTokenSpaces() {
  const UINTN Room = PcdExTokenCount(mPcdDatabase.PeiDb) + PcdExTokenCount(mPcdDatabase.DxeDb);
  mPcdTokenSpaceBuffer = static_cast<const EFI_GUID **>(AllocateZeroedBuffer(sizeof(EFI_GUID *) * (Room + 1)));
  if (mPcdTokenSpaceBuffer == nullptr) {
    return FALSE;
  }
  const UINT8 *Dbs[] = {mPcdDatabase.PeiDb, mPcdDatabase.DxeDb};
  for (const UINT8 *Db : Dbs) {
    UINTN Count = PcdExTokenCount(Db);
    if (Count == 0) {
      continue;
    }
    POOL_BUFFER<const EFI_GUID *> Spaces(CollectTokenSpaces(&Count, Db));
    if (Spaces.Get() == nullptr) {
      return FALSE;
    }
    for (UINTN Index = 0; Index < Count; Index++) {
      UINTN Known = 0;
      while (Known < mPcdTokenSpaceCount && !CompareGuid(mPcdTokenSpaceBuffer[Known], Spaces.Get()[Index])) {
        Known++;
      }
      if (Known == mPcdTokenSpaceCount) {
        mPcdTokenSpaceBuffer[mPcdTokenSpaceCount++] = Spaces.Get()[Index];
      }
    }
  }
  mPcdTokenSpacesFilled = TRUE;
  return TRUE;
}

// The DXE database from the raw section of our own firmware file, on the volume we came from.
EFI_STATUS ReadOwnDatabase(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Image))) ||
      Image->DeviceHandle == nullptr ||
      EFI_ERROR(gBS->HandleProtocol(Image->DeviceHandle, &gEfiFirmwareVolume2ProtocolGuid,
                                    reinterpret_cast<VOID **>(&Volume)))) {
    DEBUG((DEBUG_ERROR, "Norvik - not loaded from a firmware volume: no PCD database\n"));
    return EFI_NOT_FOUND;
  }
  VOID *Section = nullptr;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  if (EFI_ERROR(Volume->ReadSection(Volume, &gPcdDriverFileGuid, EFI_SECTION_RAW, 0, &Section, &Size, &Authentication))) {
    DEBUG((DEBUG_ERROR, "Norvik - the firmware volume holds no PCD database section\n"));
    return EFI_NOT_FOUND;
  }
  mDxeBinary = static_cast<UINT8 *>(Section);
  mDxeBinarySize = Size;
  return EFI_SUCCESS;
}

INTN EFIAPI CompareExIndexEntries(const VOID *Left, const VOID *Right) {
  const auto *A = static_cast<const PCD_EX_INDEX_ENTRY *>(Left);
  const auto *B = static_cast<const PCD_EX_INDEX_ENTRY *>(Right);
  if (A->GuidIndex != B->GuidIndex) {
    return A->GuidIndex < B->GuidIndex ? -1 : 1;
  }
  if (A->ExToken != B->ExToken) {
    return A->ExToken < B->ExToken ? -1 : 1;
  }
  return A->Position < B->Position ? -1 : A->Position > B->Position ? 1 : 0;
}

INTN EFIAPI CompareGuidIndexEntries(const VOID *Left, const VOID *Right) {
  const auto *A = static_cast<const PCD_GUID_INDEX_ENTRY *>(Left);
  const auto *B = static_cast<const PCD_GUID_INDEX_ENTRY *>(Right);
  if (A->Data1 != B->Data1) {
    return A->Data1 < B->Data1 ? -1 : 1;
  }
  return INTN(A->GuidIndex) - INTN(B->GuidIndex);
}

// The sorted copies of a checked database's GUID table and ex map; FALSE when the pool is out.
BOOLEAN BuildLookup(const UINT8 *Db, PCD_LOOKUP *Lookup) {
  const UINTN Guids = PcdGuidCount(Db);
  const UINTN ExTokens = PcdExTokenCount(Db);
  Lookup->Guids = static_cast<PCD_GUID_INDEX_ENTRY *>(AllocateBuffer(sizeof(PCD_GUID_INDEX_ENTRY) * (Guids + 1)));
  Lookup->ExTokens = static_cast<PCD_EX_INDEX_ENTRY *>(AllocateBuffer(sizeof(PCD_EX_INDEX_ENTRY) * (ExTokens + 1)));
  if (Lookup->Guids == nullptr || Lookup->ExTokens == nullptr) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Guids; Index++) {
    Lookup->Guids[Index] = {PcdRead32(Db, PcdGuidTable(Db) + 16 * Index), UINT16(Index), 0};
  }
  QuickSortRange(Lookup->Guids, Guids, sizeof(PCD_GUID_INDEX_ENTRY), CompareGuidIndexEntries, &Lookup->Guids[Guids]);
  for (UINTN Entry = 0; Entry < ExTokens; Entry++) {
    const UINTN At = PcdExMap(Db) + 8 * Entry;
    Lookup->ExTokens[Entry] = {PcdRead16(Db, At + 6), PcdRead16(Db, At + 4), PcdRead32(Db, At), UINT32(Entry)};
  }
  QuickSortRange(Lookup->ExTokens, ExTokens, sizeof(PCD_EX_INDEX_ENTRY), CompareExIndexEntries,
                 &Lookup->ExTokens[ExTokens]);
  return TRUE;
}

VOID ReleaseLookup(PCD_LOOKUP *Lookup) {
  if (Lookup->Guids != nullptr) {
    FreeBuffer(Lookup->Guids);
  }
  if (Lookup->ExTokens != nullptr) {
    FreeBuffer(Lookup->ExTokens);
  }
  *Lookup = {};
}

const PCD_LOOKUP &LookupOf(const UINT8 *Db) { return Db == mPcdDatabase.PeiDb ? mPeiLookup : mDxeLookup; }

VOID ReleaseDatabases() {
  ReleaseLookup(&mPeiLookup);
  ReleaseLookup(&mDxeLookup);
  if (mDxeBinary != nullptr) {
    FreeBuffer(mDxeBinary);
  }
  if (mPcdDatabase.DxeDb != nullptr) {
    FreeBuffer(mPcdDatabase.DxeDb);
  }
  if (mPcdDatabase.PeiDb != nullptr && mPcdDatabase.PeiDb != mEmptyPeiDb) {
    FreeBuffer(mPcdDatabase.PeiDb);
  }
  if (mCallbackFnTable != nullptr) {
    FreeBuffer(mCallbackFnTable);
  }
  mDxeBinary = nullptr;
  mPcdDatabase = {};
  mCallbackFnTable = nullptr;
}

EFI_STATUS LoadDatabases(EFI_HANDLE ImageHandle) {
  RETURN_IF_ERROR(ReadOwnDatabase(ImageHandle));
  mPcdDatabase.DxeDb = LoadDatabase(mDxeBinary, mDxeBinarySize, FALSE, "DXE");
  if (mPcdDatabase.DxeDb == nullptr) {
    return EFI_VOLUME_CORRUPTED;
  }
  LoadPeiDatabase();
  const UINT8 *Pei = mPcdDatabase.PeiDb;
  UINT8 *Dxe = mPcdDatabase.DxeDb;
  if (UINTN(PcdTokenCount(Pei)) + PcdTokenCount(Dxe) > MAX_UINT16 ||
      !CheckDatabase(Dxe, UINT64(PcdLength(Dxe)) + PcdZeroDataSize(Dxe), PcdTokenCount(Pei) + 1, "DXE")) {
    return EFI_VOLUME_CORRUPTED;
  }
  if (PcdSkuId(Pei) != 0) {
    if (EFI_ERROR(ApplySkuDelta(PcdSkuId(Pei), FALSE))) {
      DEBUG((DEBUG_ERROR, "Norvik - no DXE values of SKU 0x%lx: its defaults stay\n", PcdSkuId(Pei)));
    }
    SetSkuId(Dxe, PcdSkuId(Pei));
  }
  mPeiLocalTokenCount = PcdTokenCount(Pei);
  mDxeLocalTokenCount = PcdTokenCount(Dxe);
  mPcdTotalTokenCount = mPeiLocalTokenCount + mDxeLocalTokenCount;
  mPeiNexTokenCount = mPeiLocalTokenCount - PcdExTokenCount(Pei);
  mDxeNexTokenCount = mDxeLocalTokenCount - PcdExTokenCount(Dxe);
  mPeiExMapTableEmpty = PcdExTokenCount(Pei) == 0;
  mDxeExMapTableEmpty = PcdExTokenCount(Dxe) == 0;
  mPeiDatabaseEmpty = mPeiLocalTokenCount == 0;
  mCallbackFnTable = static_cast<LIST_LINK *>(AllocateBuffer(sizeof(LIST_LINK) * (mPcdTotalTokenCount + 1)));
  if (mCallbackFnTable == nullptr || !BuildLookup(Pei, &mPeiLookup) || !BuildLookup(Dxe, &mDxeLookup)) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < mPcdTotalTokenCount; Index++) {
    InitListHead(&mCallbackFnTable[Index]);
  }
  return EFI_SUCCESS;
}

}  // namespace

UINTN PcdSizeEntryOf(const UINT8 *Db, UINTN Index) {
  UINTN Pointers = 0;
  for (UINTN Each = 0; Each < Index; Each++) {
    Pointers += (PcdRead32(Db, PcdTokenTable(Db) + 4 * Each) & PCD_DATUM_MASK) == 0 ? 1 : 0;
  }
  return PcdSizeTable(Db) + 4 * Pointers;
}

BOOLEAN PcdFindGuid(const UINT8 *Db, const EFI_GUID *Guid, UINT16 *GuidIndex) {
  const PCD_GUID_INDEX_ENTRY *Index = LookupOf(Db).Guids;
  const UINTN Count = PcdGuidCount(Db);
  UINTN Low = 0;
  UINTN High = Count;
  while (Low < High) {  // the first entry whose Data1 is not below the GUID's
    const UINTN Middle = Low + (High - Low) / 2;
    if (Index[Middle].Data1 < Guid->Data1) {
      Low = Middle + 1;
    } else {
      High = Middle;
    }
  }
  for (; Low < Count && Index[Low].Data1 == Guid->Data1; Low++) {
    if (CompareGuid(reinterpret_cast<const EFI_GUID *>(Db + PcdGuidTable(Db) + 16 * Index[Low].GuidIndex), Guid)) {
      *GuidIndex = Index[Low].GuidIndex;
      return TRUE;
    }
  }
  return FALSE;
}

UINTN PcdFindExToken(const UINT8 *Db, UINT16 GuidIndex, UINT32 ExToken) {
  const PCD_EX_INDEX_ENTRY *Index = LookupOf(Db).ExTokens;
  const UINTN Count = PcdExTokenCount(Db);
  UINTN Low = 0;
  UINTN High = Count;
  while (Low < High) {  // the first entry not before (GuidIndex, ExToken)
    const UINTN Middle = Low + (High - Low) / 2;
    const PCD_EX_INDEX_ENTRY &Entry = Index[Middle];
    if (Entry.GuidIndex < GuidIndex || (Entry.GuidIndex == GuidIndex && Entry.ExToken < ExToken)) {
      Low = Middle + 1;
    } else {
      High = Middle;
    }
  }
  return Low < Count && Index[Low].GuidIndex == GuidIndex && Index[Low].ExToken == ExToken ? Index[Low].LocalToken : 0;
}

UINTN EFIAPI DxePcdGetSize(UINTN TokenNumber) {
  ASSERT(TokenNumber >= 1 && TokenNumber <= mPcdTotalTokenCount);
  if (TokenNumber < 1 || TokenNumber > mPcdTotalTokenCount) {
    return 0;
  }
  const UINT32 Local = PcdLocalToken(TokenNumber);
  if ((Local & PCD_DATUM_MASK) != 0) {
    return (Local & PCD_DATUM_MASK) >> 24;
  }
  const UINT8 *Db = PcdDatabaseOf(TokenNumber);
  return PcdRead16(Db, PcdSizeEntryOf(Db, PcdIndexOf(TokenNumber)) + 2);
}

UINTN EFIAPI PcdCurrentSku() { return UINTN(PcdSkuId(mPcdDatabase.DxeDb)); }

VOID EFIAPI PcdSelectSku(UINTN SkuId) {
  DEBUG((DEBUG_INFO, "Norvik - SkuId 0x%lx is to be set.\n", UINT64(SkuId)));
  const UINT64 Current = PcdSkuId(mPcdDatabase.DxeDb);
  if (SkuId == Current) {
    DEBUG((DEBUG_INFO, "Norvik - SkuId is same to current system Sku.\n"));
    return;
  }
  // A consumer asking twice is told so; the firmware goes on.
  if (Current != 0) {
    DEBUG((DEBUG_ERROR, "Norvik - The SKU Id could be changed only once."));
    DEBUG((DEBUG_ERROR, "Norvik - The SKU Id was set to 0x%lx already, it could not be set to 0x%lx any more.",
           Current, UINT64(SkuId)));
    return;
  }
  const UINT8 *Db = mPcdDatabase.DxeDb;
  const UINT64 Listed = PcdRead64(Db, PcdSkuTable(Db));
  for (UINT64 Index = 0; Index < Listed; Index++) {
    if (PcdRead64(Db, PcdSkuTable(Db) + 8 + 8 * Index) != SkuId) {
      continue;
    }
    DEBUG((DEBUG_INFO, "Norvik - SkuId is found in SkuId table.\n"));
    if (!EFI_ERROR(ApplySkuDelta(SkuId, TRUE))) {
      SetSkuId(mPcdDatabase.DxeDb, SkuId);
      DEBUG((DEBUG_INFO, "Norvik - Set current SKU Id to 0x%lx.\n", UINT64(SkuId)));
      return;
    }
    break;
  }
  DEBUG((DEBUG_ERROR, "Norvik - Invalid input SkuId, the default SKU Id will be still used.\n"));
}

EFI_STATUS EFIAPI PcdNextTokenSpace(const EFI_GUID **Guid) {
  ASSERT(Guid != NULL_POINTER);
  if (Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (mPeiExMapTableEmpty && mDxeExMapTableEmpty) {
    return EFI_NOT_FOUND;
  }
  if (!mPcdTokenSpacesFilled && !FillTokenSpaces()) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (*Guid == nullptr) {
    *Guid = mPcdTokenSpaceBuffer[0];
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < mPcdTokenSpaceCount; Index++) {
    if (CompareGuid(*Guid, mPcdTokenSpaceBuffer[Index])) {
      *Guid = mPcdTokenSpaceBuffer[Index + 1];  // NULL after the last
      return *Guid != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
    }
  }
  return EFI_NOT_FOUND;
}

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  const EFI_STATUS UartStatus = InitDebugUart();
  ASSERT_EFI_ERROR(UartStatus);
  (void)UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);     // asserts its own checks
  (void)UefiRuntimeServicesTableLibConstructor(ImageHandle, SystemTable);  // as above
  VOID *Present = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&gPcdProtocolGuid, nullptr, &Present))) {
    DEBUG((DEBUG_ERROR, "Norvik - a PCD protocol is already installed: nothing installed\n"));
    return EFI_ALREADY_STARTED;
  }
  EFI_STATUS Status = LoadDatabases(ImageHandle);
  if (EFI_ERROR(Status)) {
    ReleaseDatabases();
    return Status;
  }
  EFI_HANDLE Handle = nullptr;
  Status = gBS->InstallMultipleProtocolInterfaces(&Handle, &gPcdProtocolGuid, &mPcdInstance, &gEfiPcdProtocolGuid,
                                                  &mEfiPcdInstance, nullptr);
  if (EFI_ERROR(Status)) {
    ReleaseDatabases();
    return Status;
  }
  Status = gBS->InstallMultipleProtocolInterfaces(&Handle, &gGetPcdInfoProtocolGuid, &mPcdInfoInstance,
                                                  &gEfiGetPcdInfoProtocolGuid, &mEfiPcdInfoInstance, nullptr);
  if (EFI_ERROR(Status)) {
    gBS->UninstallMultipleProtocolInterfaces(Handle, &gPcdProtocolGuid, &mPcdInstance, &gEfiPcdProtocolGuid,
                                             &mEfiPcdInstance, nullptr);
    ReleaseDatabases();
    return Status;
  }
  // The read-only HII variables are locked when the variable-lock service is there, now or later.
  EFI_EVENT Event = nullptr;
  VOID *Registration = nullptr;
  EFI_STATUS NotifyStatus = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, VariableLockArrived, nullptr, &Event);
  ASSERT_EFI_ERROR(NotifyStatus);
  if (!EFI_ERROR(NotifyStatus)) {
    NotifyStatus = gBS->RegisterProtocolNotify(&gVariableLockRequestProtocolGuid, Event, &Registration);
    ASSERT_EFI_ERROR(NotifyStatus);
    gBS->SignalEvent(Event);
  }
  return Status;
}
