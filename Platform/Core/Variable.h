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

// Loads the non-volatile store from Path ("" for none).  A missing file is an empty store; a
// damaged one is reported on stderr, moved aside to Path + ".bad" and replaced by an empty
// store.  Returns false in that case.
bool PlatformVariableInit(const std::string &Path, UINTN StoreSize);
void PlatformVariableShutdown();
// Writes the non-volatile store file again (the high monotonic count is kept in it).
void PlatformVariablePersist();
// What the last PlatformVariableInit reported about the store file ("" when it was sound).
const std::string &PlatformVariableStoreProblem();
// Sets the language variables at boot (PlatformLang/Lang if absent; the code lists always).
void PlatformSetDefaultVariables();
