// A boot-service driver linked with every object of every product library (whole archives).
// It is never run: linking it for aarch64 proves that the libraries pull nothing from a C or
// C++ runtime (compiler-emitted memcpy, stack probes, guard variables, static constructors).
#include <Uefi.h>
#include <Library/HiiLib.h>

#include "LinkCheckStrings.h"

// The store that an image using the HII library's <ConfigHdr> routines names.
extern const EFI_GUID gHiiLibStoreGuid = {0x1C7C5E9A, 0x3D2B, 0x4F60, {0x9A, 0x11, 0x27, 0x5B, 0x80, 0xC4, 0xD3, 0x6E}};
extern const CHAR16 gHiiLibStoreName[] = u"LinkCheck";

// Read through a pointer the optimiser must keep, so that the string package stays in the image.
extern "C" {
const void *const volatile gLinkCheckStrings = LinkCheckStrings;
}

extern "C" UINTN _ModuleEntryPoint(VOID *ImageHandle, VOID *SystemTable) {
  return gLinkCheckStrings == nullptr ? EFI_LOAD_ERROR : EFI_UNSUPPORTED;
}
