// A boot-service driver linked with every object of every product library (whole archives).
// It is never run: linking it for aarch64 proves that the libraries pull nothing from a C or
// C++ runtime (compiler-emitted memcpy, stack probes, guard variables, static constructors).
#include <Uefi.h>

#include "LinkCheckStrings.h"

// Read through a pointer the optimiser must keep, so that the string package stays in the image.
extern "C" {
const void *const volatile gLinkCheckStrings = LinkCheckStrings;
}

extern "C" UINTN _ModuleEntryPoint(VOID *ImageHandle, VOID *SystemTable) {
  return gLinkCheckStrings == nullptr ? EFI_LOAD_ERROR : EFI_UNSUPPORTED;
}
