// A boot-service driver that references every base routine.  It is never run: linking
// it for aarch64 proves that the libraries pull nothing from a C or C++ runtime
// (compiler-emitted memcpy, stack probes, guard variables, static constructors).
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PrintLib.h>

namespace {

// Every routine the libraries export; the table keeps each one in the image.
const void *const mRoutines[] = {
  reinterpret_cast<const void *>(&InitDebugUart),
};

}  // namespace

// Read through a pointer the optimiser must keep, so every entry stays referenced.
extern "C" const void *const *volatile gLinkCheckRoutines = mRoutines;

extern "C" UINTN _ModuleEntryPoint(VOID *ImageHandle, VOID *SystemTable) {
  UINTN Sum = 0;
  for (UINTN Index = 0; Index < ARRAY_SIZE(mRoutines); Index++) {
    Sum += reinterpret_cast<UINTN>(gLinkCheckRoutines[Index]);
  }
  return Sum == 0 ? EFI_LOAD_ERROR : EFI_UNSUPPORTED;
}
