// Memory services of the emulated platform (UEFI 2.10, 7.2).  Pages and pool come from one
// arena mapped at a fixed address below 4 GiB, so addresses are stable, 32-bit tables are
// possible and GetMemoryMap describes real memory.  Every allocation records the image that
// made it (from the caller's return address) so a test can assert that an image gave back
// everything it took.
#pragma once

#include <Uefi.h>

#include <string>
#include <vector>

EFI_STATUS EFIAPI CoreAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                    EFI_PHYSICAL_ADDRESS *Memory);
EFI_STATUS EFIAPI CoreFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
EFI_STATUS EFIAPI CoreGetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                   UINTN *DescriptorSize, UINT32 *DescriptorVersion);
EFI_STATUS EFIAPI CoreAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
EFI_STATUS EFIAPI CoreFreePool(VOID *Buffer);

// Allocations made by a platform service on behalf of its caller (the buffer of
// LocateHandleBuffer, ProtocolsPerHandle, ...): pass __builtin_return_address(0) of the
// service so the buffer is charged to the image that called it.
EFI_STATUS PlatformAllocatePoolFor(const void *Caller, EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);

// Fault injection: pool runs out.  Once Allocations more pool allocations have succeeded,
// every later one answers EFI_OUT_OF_RESOURCES (pages are not affected); MAX_UINT64 lifts
// it.  Every boot starts without it.
void PlatformFailPoolAfter(UINT64 Allocations);

// Base and size of the arena (fixed while the platform is up).
inline constexpr EFI_PHYSICAL_ADDRESS kPlatformMemoryBase = 0x40000000;
// Descriptor stride of GetMemoryMap: larger than the record, as on real firmware, so a
// caller that steps by sizeof(EFI_MEMORY_DESCRIPTOR) is caught.
inline constexpr UINTN kPlatformDescriptorSize = 48;

// One live allocation.
struct PLATFORM_ALLOCATION {
  bool Pool;                    // pool block (else pages)
  EFI_PHYSICAL_ADDRESS Address;
  UINTN Size;                   // bytes asked for (pages: whole pages)
  UINT32 MemoryType;
  EFI_HANDLE Owner;             // allocating image; NULL for the platform itself
  const void *Caller;           // return address of the allocating call
  UINT64 Sequence;              // allocation order
};

struct PLATFORM_ALLOCATION_REPORT {
  std::vector<PLATFORM_ALLOCATION> Allocations;  // in allocation order
  UINTN Bytes = 0;
  bool Empty() const { return Allocations.empty(); }
  // One line per allocation: kind, size, type, address and the calling code as
  // "module+offset".
  std::string Text() const;
};

// What Image still holds (pool and pages).
PLATFORM_ALLOCATION_REPORT PlatformOutstandingAllocations(EFI_HANDLE Image);

// A FreePool or FreePages of memory that was not allocated (or was already freed).
struct PLATFORM_BAD_FREE {
  bool Pool;
  EFI_PHYSICAL_ADDRESS Address;
  EFI_HANDLE Owner;             // image that made the call
  const void *Caller;
};
const std::vector<PLATFORM_BAD_FREE> &PlatformBadFrees();
void PlatformClearBadFrees();

// Maps a code address to the image containing it; the default asks the image loader.
// Tests without loaded images install their own (nullptr restores the default).
using PLATFORM_OWNER_RESOLVER = EFI_HANDLE (*)(const void *CodeAddress);
void PlatformSetOwnerResolver(PLATFORM_OWNER_RESOLVER Resolver);

// "module+0xoffset" for a code address (for reports).
std::string PlatformDescribeCodeAddress(const void *CodeAddress);

// Internal to the platform: the arena's life cycle.
void PlatformMemoryInit(UINTN MemorySize);
void PlatformMemoryShutdown();
UINTN PlatformMemoryMapKey();
