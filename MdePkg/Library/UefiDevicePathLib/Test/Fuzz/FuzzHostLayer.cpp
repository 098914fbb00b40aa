/*
 * Stands in for the debug library and the boot services so the library runs in a plain host
 * process. Assertions print and abort, which the fuzzer sees as a crash, while other debug output
 * is dropped.
 */
#include "FuzzHostLayer.h"

#include <HostSeam.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstdio>
#include <cstdlib>

EFI_STATUS InitDebugUart() { return EFI_SUCCESS; }
void WriteDebugText(DEBUG_ERROR_LEVEL ErrorLevel, const CHAR8 *Format, ...) {}
void ReportAssertion(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description) {
  std::fprintf(stderr, "ASSERT %s(%lu): %s\n", FileName, static_cast<unsigned long>(LineNumber), Description);
  std::abort();
}
BOOLEAN DebugLevelOn(DEBUG_ERROR_LEVEL ErrorLevel) { return FALSE; }
BOOLEAN DebugMessagesOn() { return FALSE; }
BOOLEAN DebugAssertsOn() { return TRUE; }
BOOLEAN DebugCodeOn() { return FALSE; }
extern "C" void HostAssertionStop(void) { std::abort(); }

namespace {

EFI_STATUS EFIAPI FuzzAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  return *Buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FuzzFreePool(VOID *Buffer) {
  std::free(Buffer);
  return EFI_SUCCESS;
}

EFI_BOOT_SERVICES mBootServices;

}  // namespace

void FuzzUseHostPool() {
  if (gBS == nullptr) {
    // Just the pool services are set; the table's other entries stay null.
    mBootServices.AllocatePool = FuzzAllocatePool;
    mBootServices.FreePool = FuzzFreePool;
    gBS = &mBootServices;
  }
}
