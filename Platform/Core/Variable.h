// UEFI variables (UEFI 2.10, 8.2): a non-volatile store kept in a file and written
// atomically (temporary file, fsync, rename), and a volatile store cleared at every boot.
#pragma once

#include <Uefi.h>

#include <string>

EFI_STATUS EFIAPI CoreGetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 *Attributes,
                                  UINTN *DataSize, VOID *Data);
EFI_STATUS EFIAPI CoreGetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid);
EFI_STATUS EFIAPI CoreSetVariable(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 Attributes,
                                  UINTN DataSize, const VOID *Data);
EFI_STATUS EFIAPI CoreQueryVariableInfo(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                        UINT64 *RemainingVariableStorageSize, UINT64 *MaximumVariableSize);

// Loads the non-volatile store from Path ("" for none), in time linear in its size; a file
// larger than a store of StoreSize bytes can be is not read.  A missing file is an empty
// store.  A damaged one is reported on stderr and moved aside to the first free name of
// Path + ".bad", ".bad.1", ... (an earlier one is never replaced); every record that still
// verifies is kept and written to a new store.  When it cannot be moved aside, or Path is no
// regular file, nothing is written to Path in this boot.  Returns false in these cases.
bool PlatformVariableInit(const std::string &Path, UINTN StoreSize);
void PlatformVariableShutdown();
// Installs VARIABLE_LOCK_REQUEST_PROTOCOL on a new handle: after its RequestLock (name, GUID)
// every SetVariable of that variable answers EFI_WRITE_PROTECTED, for the rest of the boot.
EFI_STATUS PlatformInstallVariableLock();
// Writes the non-volatile store file again (the high monotonic count is kept in it).
void PlatformVariablePersist();
// What the last PlatformVariableInit reported about the store file ("" when it was sound).
const std::string &PlatformVariableStoreProblem();
// Sets the language variables at boot (PlatformLang/Lang if absent; the code lists always).
void PlatformSetDefaultVariables();

// Fault injection: a full store.  While set, every SetVariable that stores data answers
// EFI_OUT_OF_RESOURCES and changes nothing (deletes still work), and QueryVariableInfo
// reports no room left; with KeepsVolatile only non-volatile writes are refused, as real
// firmware keeps volatile variables in memory whatever its store holds.  Every boot starts
// with it clear.
void PlatformSetVariableStoreFull(bool Full, bool KeepsVolatile = false);

// The store file's layout (little-endian), for tests and tools that make stores:
// PLATFORM_VARIABLE_STORE_HEADER, then RecordsSize bytes of records, each
// PLATFORM_VARIABLE_RECORD, NameSize bytes of UTF-16 name (null-terminated), DataSize bytes of
// data.  The CRCs are PlatformCrc32 (PlatformLib.h).
inline constexpr char kPlatformVariableStoreMagic[8] = {'E', 'P', 'V', 'S', 'T', 'O', 'R', 'E'};
inline constexpr UINT32 kPlatformVariableStoreVersion = 1;

struct PLATFORM_VARIABLE_STORE_HEADER {
  char Magic[8];
  UINT32 Version;
  UINT32 HeaderSize;
  UINT32 RecordsSize;
  UINT32 RecordsCrc;
  UINT32 HighMonotonicCount;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Reserved;
  INT64 RtcOffsetNanoseconds;
  UINT32 HeaderCrc;             // over this header with the field zero
  UINT32 Reserved2;
};
static_assert(sizeof(PLATFORM_VARIABLE_STORE_HEADER) == 48);

struct PLATFORM_VARIABLE_RECORD {
  UINT32 Attributes;
  UINT32 NameSize;              // bytes, terminator included
  UINT32 DataSize;
  UINT32 Reserved;
  EFI_GUID Guid;
};
static_assert(sizeof(PLATFORM_VARIABLE_RECORD) == 32);
