// Memory services (being filled in).
#include "Memory.h"

EFI_STATUS EFIAPI CoreAllocatePages(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, EFI_PHYSICAL_ADDRESS *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI CoreFreePages(EFI_PHYSICAL_ADDRESS, UINTN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CoreGetMemoryMap(UINTN *, EFI_MEMORY_DESCRIPTOR *, UINTN *, UINTN *, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI CoreAllocatePool(EFI_MEMORY_TYPE, UINTN, VOID **) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CoreFreePool(VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS PlatformAllocatePoolFor(const void *, EFI_MEMORY_TYPE, UINTN, VOID **) { return EFI_UNSUPPORTED; }
std::string PLATFORM_ALLOCATION_REPORT::Text() const { return {}; }
PLATFORM_ALLOCATION_REPORT PlatformOutstandingAllocations(EFI_HANDLE) { return {}; }
const std::vector<PLATFORM_BAD_FREE> &PlatformBadFrees() {
  static std::vector<PLATFORM_BAD_FREE> None;
  return None;
}
void PlatformClearBadFrees() {}
void PlatformSetOwnerResolver(PLATFORM_OWNER_RESOLVER) {}
std::string PlatformDescribeCodeAddress(const void *) { return {}; }
void PlatformMemoryInit(UINTN) {}
void PlatformMemoryShutdown() {}
UINTN PlatformMemoryMapKey() { return 0; }
