// Protocol names in both directions: the built-in table (names in the handle-parsing string
// package, so they can exist in several languages), then the names registered at run time,
// and the dispatch from a GUID to the routine that describes an instance of its protocol.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>

#include "HandleParsingInternal.h"
#include "HandleParsingStrings.h"

namespace {

EFI_HII_HANDLE mHandleParsingHiiHandle;
// Rows added by RegisterProtocolGuidName; each owns its GUID copy.
GUID_NAME_RECORD *mRegisteredGuidNames;
UINTN mRegisteredGuidNameCount;

// Language codes beginning so are not display languages.
constexpr CHAR8 kUefiLanguagePrefix[] = "x-UEFI";
constexpr UINTN kMaxLanguageLength = 64;

BOOLEAN NameMatches(const GUID_NAME_RECORD &Record, const CHAR16 *Name, const CHAR8 *Language) {
  POOL_BUFFER<CHAR16> Fetched(HiiFetchString(mHandleParsingHiiHandle, Record.NameStringId, Language));
  if (Name == nullptr || Fetched.Get() == nullptr) {
    return FALSE;
  }
  const CHAR16 *Texts[2] = {Name, Fetched.Get()};
  return CompareStringsNoCase(&Texts[0], &Texts[1]) == 0;
}

// Writes Name into the package as a new string in every display language of the package;
// the new id, or 0 when any call failed or no language was written.
EFI_STRING_ID AddNameInEveryLanguage(const CHAR16 *Name) {
  POOL_BUFFER<CHAR8> Languages(HiiFetchSupportedLanguages(mHandleParsingHiiHandle));
  if (Languages.Get() == nullptr) {
    return 0;
  }
  EFI_STRING_ID Id = 0;
  for (const CHAR8 *Next = Languages.Get(); *Next != 0;) {
    UINTN Length = 0;
    while (Next[Length] != 0 && Next[Length] != ';') {
      Length++;
    }
    CHAR8 Language[kMaxLanguageLength];
    if (Length >= sizeof(Language)) {
      return 0;
    }
    CopyMem(Language, Next, Length);
    Language[Length] = 0;
    Next += Length + (Next[Length] == ';' ? 1 : 0);
    if (AsciiStrnCompare(Language, kUefiLanguagePrefix, sizeof(kUefiLanguagePrefix) - 1) == 0) {
      continue;
    }
    EFI_STATUS Status = Id == 0 ? gHiiStringService->NewString(gHiiStringService, mHandleParsingHiiHandle, &Id,
                                                               Language, nullptr, Name, nullptr)
                                : gHiiStringService->SetString(gHiiStringService, mHandleParsingHiiHandle, Id,
                                                               Language, Name, nullptr);
    if (EFI_ERROR(Status)) {
      return 0;
    }
  }
  return Id;
}

}  // namespace

EFI_HII_HANDLE EnsureHandleParsingStrings() {
  // A failed registration is tried again on the next use; until then there are no names.
  if (mHandleParsingHiiHandle == nullptr) {
    mHandleParsingHiiHandle =
      HiiRegisterPackageList(&gHandleParsingStringsGuid, gImageHandle, HandleParsingStrings, NULL_POINTER);
  }
  return mHandleParsingHiiHandle;
}

const GUID_NAME_RECORD *FindGuidNameRecord(const EFI_GUID *Guid) {
  CHECK_OR_RETURN(Guid != NULL_POINTER, nullptr);
  for (UINTN Index = 0; Index < mRegisteredGuidNameCount; Index++) {
    if (IsSameGuid(mRegisteredGuidNames[Index].Guid, Guid)) {
      return &mRegisteredGuidNames[Index];
    }
  }
  for (const GUID_NAME_RECORD *Row = ProtocolNameTable(); Row->Guid != nullptr; Row++) {
    if (IsSameGuid(Row->Guid, Guid)) {
      return Row;
    }
  }
  return nullptr;
}

CHAR16 *GetProtocolNameForGuid(const EFI_GUID *Guid, const CHAR8 *Language) {
  if (EnsureHandleParsingStrings() == nullptr) {
    return nullptr;
  }
  const GUID_NAME_RECORD *Record = FindGuidNameRecord(Guid);
  return Record == nullptr ? nullptr : HiiFetchString(mHandleParsingHiiHandle, Record->NameStringId, Language);
}

EFI_STATUS FindGuidByProtocolName(const CHAR16 *Name, const CHAR8 *Language, EFI_GUID **Guid) {
  CHECK_OR_RETURN(Guid != NULL_POINTER, EFI_INVALID_PARAMETER);
  *Guid = nullptr;
  if (EnsureHandleParsingStrings() == nullptr) {
    return EFI_NOT_FOUND;
  }
  for (const GUID_NAME_RECORD *Row = ProtocolNameTable(); Row->Guid != nullptr; Row++) {
    if (NameMatches(*Row, Name, Language)) {
      *Guid = const_cast<EFI_GUID *>(Row->Guid);
      return EFI_SUCCESS;
    }
  }
  for (UINTN Index = 0; Index < mRegisteredGuidNameCount; Index++) {
    if (NameMatches(mRegisteredGuidNames[Index], Name, Language)) {
      *Guid = const_cast<EFI_GUID *>(mRegisteredGuidNames[Index].Guid);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS CopyKnownProtocolGuids(EFI_GUID *Guids, UINTN *Count) {
  CHECK_OR_RETURN(Count != NULL_POINTER, EFI_INVALID_PARAMETER);
  const UINTN BuiltIn = ProtocolNameTableCount();
  const UINTN Needed = BuiltIn + mRegisteredGuidNameCount;
  if (*Count < Needed) {
    *Count = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  CHECK_OR_RETURN(Guids != NULL_POINTER, EFI_INVALID_PARAMETER);
  for (UINTN Index = 0; Index < BuiltIn; Index++) {
    CopyMem(&Guids[Index], ProtocolNameTable()[Index].Guid, sizeof(EFI_GUID));
  }
  for (UINTN Index = 0; Index < mRegisteredGuidNameCount; Index++) {
    CopyMem(&Guids[BuiltIn + Index], mRegisteredGuidNames[Index].Guid, sizeof(EFI_GUID));
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterProtocolGuidName(const EFI_GUID *Guid, const CHAR16 *TheName) {
  if (EnsureHandleParsingStrings() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Guid == nullptr || TheName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (FindGuidNameRecord(Guid) != nullptr) {
    return EFI_ACCESS_DENIED;
  }
  const EFI_STRING_ID Id = AddNameInEveryLanguage(TheName);
  if (Id == 0) {
    return EFI_OUT_OF_RESOURCES;  // strings already added stay in the package
  }
  POOL_BUFFER<EFI_GUID> Copy(AllocateBufferCopy(sizeof(EFI_GUID), Guid));
  if (Copy.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // A failed grow keeps every earlier registration.
  auto *Grown = static_cast<GUID_NAME_RECORD *>(ResizeBuffer(mRegisteredGuidNameCount * sizeof(GUID_NAME_RECORD),
                                                             (mRegisteredGuidNameCount + 1) * sizeof(GUID_NAME_RECORD),
                                                             mRegisteredGuidNames));
  if (Grown == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  mRegisteredGuidNames = Grown;
  mRegisteredGuidNames[mRegisteredGuidNameCount++] = {Id, Copy.Release(), nullptr};
  return EFI_SUCCESS;
}

CHAR16 *DumpProtocolInfo(EFI_HANDLE TheHandle, const EFI_GUID *Guid, BOOLEAN Verbose) {
  CHECK_OR_RETURN(TheHandle != NULL_POINTER, nullptr);
  CHECK_OR_RETURN(Guid != NULL_POINTER, nullptr);
  const GUID_NAME_RECORD *Record = FindGuidNameRecord(Guid);
  return Record == nullptr || Record->DumpRoutine == nullptr ? nullptr : Record->DumpRoutine(TheHandle, Verbose);
}

VOID FreeProtocolNames() {
  for (UINTN Index = 0; Index < mRegisteredGuidNameCount; Index++) {
    FreeBuffer(const_cast<EFI_GUID *>(mRegisteredGuidNames[Index].Guid));
  }
  if (mRegisteredGuidNames != nullptr) {
    FreeBuffer(mRegisteredGuidNames);
  }
  mRegisteredGuidNames = nullptr;
  mRegisteredGuidNameCount = 0;
  if (mHandleParsingHiiHandle != nullptr) {
    HiiUnregisterPackageList(mHandleParsingHiiHandle);
    mHandleParsingHiiHandle = nullptr;
  }
}
