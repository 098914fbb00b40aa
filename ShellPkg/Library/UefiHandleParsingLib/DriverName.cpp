// A driver's own display name through its component name protocols.
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>

#include "HandleParsingInternal.h"

namespace {

// Both revisions share the layout of their first three members.
static_assert(sizeof(EFI_COMPONENT_NAME_PROTOCOL) == sizeof(EFI_COMPONENT_NAME2_PROTOCOL));

// Asks for the name through one protocol. The older one is read through the newer type too, so
// only their common members may be used here. The string stays the driver's, and callers must not
// free it.
const CHAR16 *NameThrough(EFI_HANDLE Handle, const EFI_GUID *Protocol, const CHAR8 *Language) {
  EFI_COMPONENT_NAME2_PROTOCOL *Name;
  if (EFI_ERROR(gBS->OpenProtocol(Handle, Protocol, reinterpret_cast<VOID **>(&Name), gImageHandle, nullptr,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  POOL_BUFFER<CHAR8> Picked(PickDriverLanguage(Name->SupportedLanguages, Language));
  CHAR16 *DriverName;
  if (EFI_ERROR(Name->GetDriverName(Name, Picked.Get(), &DriverName))) {
    return nullptr;
  }
  return DriverName;
}

}  // namespace

// The newer protocol goes first; the older one is asked when that is absent or gives no name. Null
// means that neither did.
const CHAR16 *GetDriverNameOfHandle(EFI_HANDLE TheHandle, const CHAR8 *Language) {
  const CHAR16 *Name = NameThrough(TheHandle, &gEfiComponentName2ProtocolGuid, Language);
  return Name != nullptr ? Name : NameThrough(TheHandle, &gEfiComponentNameProtocolGuid, Language);
}

CHAR8 *PickDriverLanguage(const CHAR8 *SupportedLanguages, const CHAR8 *Language) {
  CHECK_OR_RETURN(SupportedLanguages != NULL_POINTER, nullptr);
  CHAR8 *PlatformLang;
  (void)ReadVariableAllocated(u"PlatformLang", &gEfiGlobalVariableGuid, reinterpret_cast<VOID **>(&PlatformLang),
                              nullptr);  // absent: no candidate
  POOL_BUFFER<CHAR8> PlatformLangOwner(PlatformLang);
  // Candidates in order: the caller's language, the platform's, then the driver's own list, so a
  // driver that supports only fr-FR gives fr-FR when the first two ask for en-US. Null ends the
  // list, so a missing candidate must go in as a non-null string.
  return SelectBestLanguage(SupportedLanguages, FALSE, Language != nullptr ? Language : "",
                            PlatformLang != nullptr ? PlatformLang : "", SupportedLanguages, NULL_POINTER);
}
