// The collation every command and alias name is compared with, chosen once by PlatformLang.
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/PoolBuffer.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

#include "ShellCommandLibInternal.h"

namespace {

// TRUE when Collation's languages hold PlatformLang (RFC 4646, shortened at '-' as needed).
BOOLEAN Supports(const EFI_UNICODE_COLLATION_PROTOCOL *Collation, const CHAR8 *PlatformLang) {
  if (PlatformLang == nullptr || Collation->SupportedLanguages == nullptr) {
    return FALSE;
  }
  POOL_BUFFER<CHAR8> Best(SelectBestLanguage(Collation->SupportedLanguages, FALSE, PlatformLang, NULL_POINTER));
  return Best.Get() != nullptr;
}

}  // namespace

// PlatformLang is anyone's to write, so a value that names no collation (or its absence)
// must not leave the shell without one: the first instance is taken then.
EFI_STATUS SelectCollationForPlatformLang() {
  if (mCommandCollation != nullptr) {
    return EFI_SUCCESS;
  }
  CHAR8 *Language = nullptr;
  (void)ReadVariableAllocated(u"PlatformLang", &gEfiGlobalVariableGuid, reinterpret_cast<VOID **>(&Language),
                              nullptr);  // a missing value matches nothing
  POOL_BUFFER<CHAR8> PlatformLang(Language);
  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  const EFI_STATUS Located =
    gBS->LocateHandleBuffer(ByProtocol, &gEfiUnicodeCollation2ProtocolGuid, nullptr, &Count, &Buffer);
  if (EFI_ERROR(Located)) {
    return Located == EFI_OUT_OF_RESOURCES ? Located : EFI_UNSUPPORTED;
  }
  POOL_BUFFER<EFI_HANDLE> Handles(Buffer);
  EFI_UNICODE_COLLATION_PROTOCOL *First = nullptr;
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(gBS->OpenProtocol(Handles.Get()[Index], &gEfiUnicodeCollation2ProtocolGuid, &Interface,
                                    gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      continue;
    }
    auto *Collation = static_cast<EFI_UNICODE_COLLATION_PROTOCOL *>(Interface);
    if (Supports(Collation, PlatformLang.Get())) {
      mCommandCollation = Collation;
      return EFI_SUCCESS;
    }
    if (First == nullptr) {
      First = Collation;
    }
  }
  mCommandCollation = First;
  return First != nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_UNICODE_COLLATION_PROTOCOL *GetCommandCollation() { return mCommandCollation; }

INTN InternalCompareNames(const CHAR16 *First, const CHAR16 *Second) {
  return mCommandCollation->StriColl(mCommandCollation, First, Second);
}
