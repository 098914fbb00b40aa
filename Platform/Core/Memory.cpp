// Pages, pool and the memory map over one arena mapped at kPlatformMemoryBase.
//
// Pages are kept as two maps over the arena: free ranges and allocated ranges (each with its
// memory type and owner).  Pool blocks are 8-byte aligned with a guard gap after each block.
// A small block takes a slot of its size class from a slab: a pool chunk (a page range of the
// pool's memory type) cut into equal slots, each class with a stack of its free slots and a
// flat table of what each slot holds.  A large block is carved from chunks of its own best-fit
// (the smallest gap that holds it, the lowest address among equals, found through an index of
// every gap by size).  The bookkeeping lives outside the arena, so nothing an image scribbles
// can corrupt it, and FreePool of an address that is not a live block is detected and
// recorded.  Under AddressSanitizer free memory, the guard gaps and the slack after each block
// are poisoned, so an image that overruns a pool block or uses it after FreePool is stopped at
// the faulting access.
#include "Memory.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "Event.h"
#include "Image.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define POISON(Address, Size)   ASAN_POISON_MEMORY_REGION((void *)(Address), (Size))
#define UNPOISON(Address, Size) ASAN_UNPOISON_MEMORY_REGION((void *)(Address), (Size))
#else
#define POISON(Address, Size)   ((void)(Address), (void)(Size))
#define UNPOISON(Address, Size) ((void)(Address), (void)(Size))
#endif

namespace {

constexpr UINT64 kPoolAlignment = 8;
constexpr UINT64 kPoolGuard = 8;                    // poisoned gap after every block
constexpr UINT64 kPoolChunkPages = 16;              // smallest chunk a pool grows by; a slab's size
constexpr UINT8 kFreshPoolFill = 0xAF;              // new pool is not zero, as on real firmware
constexpr UINT64 kOemTypeFirst = 0x70000000;        // OEM and OS loader memory types

struct PAGE_RANGE {
  UINT64 Pages;
  UINT32 Type;
  bool PoolChunk;               // backs pool blocks (not charged to anyone itself)
  EFI_HANDLE Owner;
  const void *Caller;
  UINT64 Sequence;
};

struct POOL_BLOCK {
  UINT64 Size;                  // bytes asked for
  UINT32 Type;
  EFI_HANDLE Owner;
  const void *Caller;
  UINT64 Sequence;
};

constexpr UINT64 kFreeSlot = MAX_UINT64;             // POOL_BLOCK::Size of a slab slot that is free

// Slot sizes of the small blocks (the block rounded up, with its guard); larger blocks are
// carved best-fit from chunks of their own.
constexpr UINT32 kSlotBytes[] = {16, 24, 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536, 2048, 3072, 4096};
constexpr UINT32 kSizeClasses = ARRAY_SIZE(kSlotBytes);

// A pool chunk cut into the equal slots of one size class.
struct SLAB {
  UINT64 Base = 0;
  UINT32 Type = 0;
  UINT32 Class = 0;
  std::vector<POOL_BLOCK> Slots;   // what each slot holds (Size kFreeSlot: nothing)
  std::vector<UINT32> FreeSlots;   // a stack of the free slots, the last freed on top
};

struct SIZE_CLASS {
  std::vector<UINT32> Partial;     // slabs with a free slot
  UINT32 Slabs = 0;                // slabs of the class; the last one is kept when it empties
};

struct POOL_TYPE {
  UINT32 Type;
  SIZE_CLASS Classes[kSizeClasses];
};

struct POOL_CHUNK {
  UINT64 Bytes;
  UINT32 Type;
  std::map<UINT64, UINT64> Free;  // address -> bytes, coalesced
  UINT64 LiveBlocks = 0;
};

struct ARENA {
  UINT64 Base = 0;
  UINT64 Pages = 0;
  std::map<UINT64, UINT64> Free;            // address -> pages, coalesced
  std::map<UINT64, PAGE_RANGE> Allocated;   // address -> range
  std::map<UINT64, POOL_CHUNK> Chunks;      // address -> chunk of large blocks
  std::map<UINT64, POOL_BLOCK> Blocks;      // address -> live large pool block
  std::vector<SLAB> Slabs;
  std::vector<UINT32> UnusedSlabs;          // records of released slabs, for reuse
  std::vector<UINT32> SlabOfPage;           // page of the arena -> slab number + 1 (0: none)
  std::vector<POOL_TYPE> PoolTypes;         // the pool types in use, each with its size classes
  UINT32 StandardPoolType[EfiMaxMemoryType] = {};  // a UEFI type's place in PoolTypes + 1 (0: none yet)
  std::map<UINT32, std::set<std::pair<UINT64, UINT64>>> Gaps;  // pool type -> (bytes, address) of every chunk gap
  UINTN MapKey = 1;
  UINT64 Sequence = 0;
  UINT64 PoolAllocationsLeft = MAX_UINT64;  // fault injection; MAX_UINT64: no limit
};

ARENA *mArena = nullptr;
std::vector<PLATFORM_BAD_FREE> mBadFrees;
PLATFORM_OWNER_RESOLVER mResolver = nullptr;

UINT64 PageBytes(UINT64 Pages) { return Pages << EFI_PAGE_SHIFT; }

EFI_HANDLE OwnerOf(const void *Caller) {
  return mResolver != nullptr ? mResolver(Caller) : PlatformImageOwningAddress(Caller);
}

bool IsAllocatableType(UINT32 Type) {
  if (Type >= kOemTypeFirst) {
    return true;
  }
  return Type < EfiMaxMemoryType && Type != EfiConventionalMemory && Type != EfiPersistentMemory &&
         Type != EfiUnacceptedMemoryType;
}

// Adds [Address, Address + Pages) to a coalesced range map.
void InsertRange(std::map<UINT64, UINT64> &Ranges, UINT64 Address, UINT64 Length, UINT64 Unit) {
  auto Next = Ranges.lower_bound(Address);
  if (Next != Ranges.end() && Address + Length * Unit == Next->first) {
    Length += Next->second;
    Next = Ranges.erase(Next);
  }
  if (Next != Ranges.begin()) {
    auto Previous = std::prev(Next);
    if (Previous->first + Previous->second * Unit == Address) {
      Previous->second += Length;
      return;
    }
  }
  Ranges.emplace(Address, Length);
}

// Takes [Address, Address + Length) out of the range that contains it.
void CarveRange(std::map<UINT64, UINT64> &Ranges, std::map<UINT64, UINT64>::iterator Range, UINT64 Address,
                UINT64 Length, UINT64 Unit) {
  const UINT64 Start = Range->first;
  const UINT64 End = Start + Range->second * Unit;
  Ranges.erase(Range);
  if (Address > Start) {
    Ranges.emplace(Start, (Address - Start) / Unit);
  }
  if (Address + Length * Unit < End) {
    Ranges.emplace(Address + Length * Unit, (End - Address - Length * Unit) / Unit);
  }
}

// Finds free pages: the highest fit whose last byte is at or below Limit.
bool FindFreePages(UINT64 Pages, UINT64 Limit, UINT64 *Address) {
  for (auto It = mArena->Free.rbegin(); It != mArena->Free.rend(); ++It) {
    const UINT64 Start = It->first;
    if (Start > Limit) {
      continue;
    }
    UINT64 End = Start + PageBytes(It->second);
    if (End - 1 > Limit) {
      End = (Limit + 1) & ~UINT64(EFI_PAGE_MASK);
    }
    if (End > Start && (End - Start) >> EFI_PAGE_SHIFT >= Pages) {
      *Address = End - PageBytes(Pages);
      return true;
    }
  }
  return false;
}

// The free range holding all of [Address, Address + Pages), or end().
std::map<UINT64, UINT64>::iterator FreeRangeHolding(UINT64 Address, UINT64 Pages) {
  auto It = mArena->Free.upper_bound(Address);
  if (It == mArena->Free.begin()) {
    return mArena->Free.end();
  }
  --It;
  if (Address + PageBytes(Pages) > It->first + PageBytes(It->second)) {
    return mArena->Free.end();
  }
  return It;
}

EFI_STATUS TakePages(EFI_ALLOCATE_TYPE Type, UINT64 Pages, UINT64 *Address) {
  if (Pages > mArena->Pages) {
    return Type == AllocateAnyPages ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND;
  }
  switch (Type) {
    case AllocateAnyPages:
      return FindFreePages(Pages, MAX_UINT64, Address) ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
    case AllocateMaxAddress:
      return FindFreePages(Pages, *Address, Address) ? EFI_SUCCESS : EFI_NOT_FOUND;
    case AllocateAddress:
      if ((*Address & EFI_PAGE_MASK) != 0 || *Address + PageBytes(Pages) < *Address ||
          FreeRangeHolding(*Address, Pages) == mArena->Free.end()) {
        return EFI_NOT_FOUND;
      }
      return EFI_SUCCESS;
    default:
      return EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS AllocatePageRange(EFI_ALLOCATE_TYPE Type, UINT32 MemoryType, UINT64 Pages, bool PoolChunk,
                             const void *Caller, UINT64 *Address) {
  EFI_STATUS Status = TakePages(Type, Pages, Address);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  CarveRange(mArena->Free, FreeRangeHolding(*Address, Pages), *Address, Pages, EFI_PAGE_SIZE);
  mArena->Allocated.emplace(*Address, PAGE_RANGE{Pages, MemoryType, PoolChunk, PoolChunk ? nullptr : OwnerOf(Caller),
                                                 Caller, ++mArena->Sequence});
  mArena->MapKey++;
  if (!PoolChunk) {
    UNPOISON(*Address, PageBytes(Pages));
  }
  return EFI_SUCCESS;
}

void ReleasePageRange(UINT64 Address, UINT64 Pages) {
  POISON(Address, PageBytes(Pages));
  InsertRange(mArena->Free, Address, Pages, EFI_PAGE_SIZE);
  mArena->MapKey++;
}

void RecordBadFree(bool Pool, UINT64 Address, const void *Caller) {
  const EFI_HANDLE Owner = OwnerOf(Caller);
  mBadFrees.push_back({Pool, Address, Owner, Caller});
  std::fprintf(stderr, "%s(0x%" PRIx64 "): not %s (called from %s)\n", Pool ? "FreePool" : "FreePages", Address,
               Pool ? "a live pool block" : "allocated pages", PlatformDescribeCodeAddress(Caller).c_str());
}

// The smallest free gap of at least Bytes in a chunk of Type (the lowest address among equals).
bool FindPoolGap(UINT32 Type, UINT64 Bytes, UINT64 *Chunk, UINT64 *Address) {
  const auto &Gaps = mArena->Gaps[Type];
  const auto Gap = Gaps.lower_bound({Bytes, 0});
  if (Gap == Gaps.end()) {
    return false;
  }
  *Address = Gap->second;
  *Chunk = std::prev(mArena->Chunks.upper_bound(*Address))->first;
  return true;
}

// Takes Bytes from the start of the gap at Address of Chunk.
void TakePoolGap(POOL_CHUNK &Chunk, UINT64 Address, UINT64 Bytes) {
  auto &Gaps = mArena->Gaps[Chunk.Type];
  const auto Gap = Chunk.Free.find(Address);
  const UINT64 GapBytes = Gap->second;
  Gaps.erase({GapBytes, Address});
  CarveRange(Chunk.Free, Gap, Address, Bytes, 1);
  if (GapBytes > Bytes) {
    Gaps.insert({GapBytes - Bytes, Address + Bytes});
  }
}

// Gives [Address, Address + Bytes) back to Chunk, joined with the gaps beside it.
void ReturnPoolGap(POOL_CHUNK &Chunk, UINT64 Address, UINT64 Bytes) {
  auto &Gaps = mArena->Gaps[Chunk.Type];
  const auto Next = Chunk.Free.lower_bound(Address);
  if (Next != Chunk.Free.end() && Next->first == Address + Bytes) {
    Gaps.erase({Next->second, Next->first});
  }
  if (Next != Chunk.Free.begin() && std::prev(Next)->first + std::prev(Next)->second == Address) {
    Gaps.erase({std::prev(Next)->second, std::prev(Next)->first});
  }
  InsertRange(Chunk.Free, Address, Bytes, 1);
  const auto Joined = std::prev(Chunk.Free.upper_bound(Address));
  Gaps.insert({Joined->second, Joined->first});
}

SIZE_CLASS &SizeClassOf(UINT32 Type, UINT32 Class) {
  std::vector<POOL_TYPE> &Types = mArena->PoolTypes;
  if (Type < EfiMaxMemoryType && mArena->StandardPoolType[Type] != 0) {
    return Types[mArena->StandardPoolType[Type] - 1].Classes[Class];
  }
  for (POOL_TYPE &Each : Types) {
    if (Each.Type == Type) {
      return Each.Classes[Class];
    }
  }
  Types.push_back(POOL_TYPE{Type, {}});
  if (Type < EfiMaxMemoryType) {
    mArena->StandardPoolType[Type] = UINT32(Types.size());
  }
  return Types.back().Classes[Class];
}

// A new slab of Class for Type, its slots all free.
EFI_STATUS AddSlab(const void *Caller, UINT32 Type, UINT32 Class, SIZE_CLASS &Sizes) {
  UINT64 Base = 0;
  const EFI_STATUS Status = AllocatePageRange(AllocateAnyPages, Type, kPoolChunkPages, true, Caller, &Base);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 Number = UINT32(mArena->Slabs.size());
  if (!mArena->UnusedSlabs.empty()) {
    Number = mArena->UnusedSlabs.back();
    mArena->UnusedSlabs.pop_back();
  } else {
    mArena->Slabs.emplace_back();
  }
  SLAB &Slab = mArena->Slabs[Number];
  const UINT32 Count = UINT32(PageBytes(kPoolChunkPages) / kSlotBytes[Class]);
  Slab.Base = Base;
  Slab.Type = Type;
  Slab.Class = Class;
  Slab.Slots.assign(Count, POOL_BLOCK{kFreeSlot, 0, nullptr, nullptr, 0});
  Slab.FreeSlots.resize(Count);
  for (UINT32 Slot = 0; Slot < Count; Slot++) {
    Slab.FreeSlots[Slot] = Count - 1 - Slot;
  }
  const UINT64 FirstPage = (Base - mArena->Base) >> EFI_PAGE_SHIFT;
  std::fill_n(mArena->SlabOfPage.begin() + FirstPage, kPoolChunkPages, Number + 1);
  Sizes.Partial.push_back(Number);
  Sizes.Slabs++;
  return EFI_SUCCESS;
}

// A free slot of Class, from a new slab if none is free; with no pages left for one, a free
// slot of a larger class.  EFI_OUT_OF_RESOURCES when there is none at all.
EFI_STATUS AllocateSlot(const void *Caller, UINT32 Type, UINT32 Class, UINTN Size, UINT64 *Address) {
  SIZE_CLASS *Sizes = &SizeClassOf(Type, Class);
  if (Sizes->Partial.empty() && EFI_ERROR(AddSlab(Caller, Type, Class, *Sizes))) {
    while (Sizes->Partial.empty()) {
      if (++Class == kSizeClasses) {
        return EFI_OUT_OF_RESOURCES;
      }
      Sizes = &SizeClassOf(Type, Class);
    }
  }
  SLAB &Slab = mArena->Slabs[Sizes->Partial.back()];
  const UINT32 Slot = Slab.FreeSlots.back();
  Slab.FreeSlots.pop_back();
  if (Slab.FreeSlots.empty()) {
    Sizes->Partial.pop_back();
  }
  Slab.Slots[Slot] = POOL_BLOCK{Size, Type, OwnerOf(Caller), Caller, ++mArena->Sequence};
  *Address = Slab.Base + UINT64(Slot) * kSlotBytes[Class];
  return EFI_SUCCESS;
}

// The slab holding Address, or nullptr.
SLAB *SlabHolding(UINT64 Address) {
  if (Address < mArena->Base || Address - mArena->Base >= PageBytes(mArena->Pages)) {
    return nullptr;
  }
  const UINT32 Number = mArena->SlabOfPage[(Address - mArena->Base) >> EFI_PAGE_SHIFT];
  return Number != 0 ? &mArena->Slabs[Number - 1] : nullptr;
}

// Frees the slot at Address of Slab; false if no live block starts there.
bool FreeSlot(SLAB &Slab, UINT64 Address) {
  const UINT64 SlotBytes = kSlotBytes[Slab.Class];
  const UINT64 Offset = Address - Slab.Base;
  if (Offset % SlotBytes != 0 || Slab.Slots[Offset / SlotBytes].Size == kFreeSlot) {
    return false;
  }
  const UINT32 Slot = UINT32(Offset / SlotBytes);
  const UINT32 Number = UINT32(&Slab - mArena->Slabs.data());
  SIZE_CLASS &Sizes = SizeClassOf(Slab.Type, Slab.Class);
  POISON(Address, SlotBytes);
  Slab.Slots[Slot].Size = kFreeSlot;
  if (Slab.FreeSlots.empty()) {
    Sizes.Partial.push_back(Number);
  }
  Slab.FreeSlots.push_back(Slot);
  if (Slab.FreeSlots.size() < Slab.Slots.size() || Sizes.Slabs == 1) {
    return true;
  }
  // Empty and not the class's last slab: its pages go back.
  std::erase(Sizes.Partial, Number);
  Sizes.Slabs--;
  std::fill_n(mArena->SlabOfPage.begin() + ((Slab.Base - mArena->Base) >> EFI_PAGE_SHIFT), kPoolChunkPages, 0);
  mArena->Allocated.erase(Slab.Base);
  ReleasePageRange(Slab.Base, kPoolChunkPages);
  Slab = SLAB{};
  mArena->UnusedSlabs.push_back(Number);
  return true;
}

EFI_STATUS AllocatePoolBlock(const void *Caller, UINT32 Type, UINTN Size, VOID **Buffer) {
  if (Size > PageBytes(mArena->Pages)) {
    return EFI_OUT_OF_RESOURCES;
  }
  const UINT64 Bytes = ALIGN_VALUE(Size, kPoolAlignment) + kPoolGuard;
  const UINT32 *const Class = std::lower_bound(kSlotBytes, kSlotBytes + kSizeClasses, Bytes);
  if (Class != kSlotBytes + kSizeClasses) {
    UINT64 Address = 0;
    if (!EFI_ERROR(AllocateSlot(Caller, Type, UINT32(Class - kSlotBytes), Size, &Address))) {
      UNPOISON(Address, Size);
      std::memset(reinterpret_cast<void *>(Address), kFreshPoolFill, Size);
      *Buffer = reinterpret_cast<VOID *>(Address);
      return EFI_SUCCESS;
    }
    // No slot at all: a gap in a chunk of large blocks may still hold it.
  }
  UINT64 Chunk = 0;
  UINT64 Address = 0;
  if (!FindPoolGap(Type, Bytes, &Chunk, &Address)) {
    const UINT64 Pages = MAX(kPoolChunkPages, EFI_SIZE_TO_PAGES(Bytes));
    EFI_STATUS Status = AllocatePageRange(AllocateAnyPages, Type, Pages, true, Caller, &Chunk);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    POOL_CHUNK &Created = mArena->Chunks[Chunk];
    Created.Bytes = PageBytes(Pages);
    Created.Type = Type;
    Created.Free.emplace(Chunk, Created.Bytes);
    mArena->Gaps[Type].insert({Created.Bytes, Chunk});
    Address = Chunk;
  }
  POOL_CHUNK &Owner = mArena->Chunks[Chunk];
  TakePoolGap(Owner, Address, Bytes);
  Owner.LiveBlocks++;
  mArena->Blocks.emplace(Address, POOL_BLOCK{Size, Type, OwnerOf(Caller), Caller, ++mArena->Sequence});
  UNPOISON(Address, Size);
  std::memset(reinterpret_cast<void *>(Address), kFreshPoolFill, Size);
  *Buffer = reinterpret_cast<VOID *>(Address);
  return EFI_SUCCESS;
}

EFI_STATUS FreePoolBlock(const void *Caller, VOID *Buffer) {
  const UINT64 Address = reinterpret_cast<UINT64>(Buffer);
  if (SLAB *Slab = SlabHolding(Address); Slab != nullptr) {
    if (!FreeSlot(*Slab, Address)) {
      RecordBadFree(true, Address, Caller);
      return EFI_INVALID_PARAMETER;
    }
    return EFI_SUCCESS;
  }
  auto Block = mArena->Blocks.find(Address);
  if (Buffer == nullptr || Block == mArena->Blocks.end()) {
    RecordBadFree(true, Address, Caller);
    return EFI_INVALID_PARAMETER;
  }
  const UINT64 Bytes = ALIGN_VALUE(Block->second.Size, kPoolAlignment) + kPoolGuard;
  mArena->Blocks.erase(Block);
  POISON(Address, Bytes);
  auto Chunk = std::prev(mArena->Chunks.upper_bound(Address));
  ReturnPoolGap(Chunk->second, Address, Bytes);
  if (--Chunk->second.LiveBlocks == 0) {
    const UINT64 Base = Chunk->first;
    const UINT64 Pages = Chunk->second.Bytes >> EFI_PAGE_SHIFT;
    mArena->Gaps[Chunk->second.Type].erase({Chunk->second.Bytes, Base});  // the whole chunk is one gap again
    mArena->Chunks.erase(Chunk);
    mArena->Allocated.erase(Base);
    ReleasePageRange(Base, Pages);
  }
  return EFI_SUCCESS;
}

UINT64 AttributesOf(UINT32 Type) {
  UINT64 Attributes = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;
  if (Type == EfiRuntimeServicesCode || Type == EfiRuntimeServicesData) {
    Attributes |= EFI_MEMORY_RUNTIME;
  }
  return Attributes;
}

// The arena as descriptors in address order, neighbours of one type merged.
std::vector<EFI_MEMORY_DESCRIPTOR> Descriptors() {
  std::map<UINT64, std::pair<UINT64, UINT32>> Ranges;  // address -> pages, type
  for (const auto &[Address, Pages] : mArena->Free) {
    Ranges.emplace(Address, std::make_pair(Pages, UINT32(EfiConventionalMemory)));
  }
  for (const auto &[Address, Range] : mArena->Allocated) {
    Ranges.emplace(Address, std::make_pair(Range.Pages, Range.Type));
  }
  std::vector<EFI_MEMORY_DESCRIPTOR> Map;
  for (const auto &[Address, Range] : Ranges) {
    const auto [Pages, Type] = Range;
    if (!Map.empty() && Map.back().Type == Type &&
        Map.back().PhysicalStart + PageBytes(Map.back().NumberOfPages) == Address) {
      Map.back().NumberOfPages += Pages;
      continue;
    }
    Map.push_back({Type, Address, 0, Pages, AttributesOf(Type)});
  }
  return Map;
}

const char *MemoryTypeName(UINT32 Type) {
  static constexpr const char *kNames[] = {
    "EfiReservedMemoryType", "EfiLoaderCode", "EfiLoaderData", "EfiBootServicesCode", "EfiBootServicesData",
    "EfiRuntimeServicesCode", "EfiRuntimeServicesData", "EfiConventionalMemory", "EfiUnusableMemory",
    "EfiACPIReclaimMemory", "EfiACPIMemoryNVS", "EfiMemoryMappedIO", "EfiMemoryMappedIOPortSpace", "EfiPalCode",
    "EfiPersistentMemory", "EfiUnacceptedMemoryType"};
  return Type < ARRAY_SIZE(kNames) ? kNames[Type] : "OEM/OS type";
}

}  // namespace

void PlatformMemoryInit(UINTN MemorySize) {
  if (mArena != nullptr) {
    PlatformMemoryShutdown();
  }
  const UINT64 Bytes = ALIGN_VALUE(UINT64(MemorySize), UINT64(EFI_PAGE_SIZE));
  void *Mapped = mmap(reinterpret_cast<void *>(kPlatformMemoryBase), Bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (Mapped != reinterpret_cast<void *>(kPlatformMemoryBase)) {
    if (Mapped != MAP_FAILED) {
      munmap(Mapped, Bytes);
    }
    throw std::runtime_error("cannot map the platform memory arena at 0x40000000: " +
                             std::string(std::strerror(errno)));
  }
  mArena = new ARENA;
  mArena->Base = kPlatformMemoryBase;
  mArena->Pages = Bytes >> EFI_PAGE_SHIFT;
  mArena->Free.emplace(kPlatformMemoryBase, mArena->Pages);
  mArena->SlabOfPage.assign(mArena->Pages, 0);
  POISON(kPlatformMemoryBase, Bytes);
}

void PlatformMemoryShutdown() {
  if (mArena == nullptr) {
    return;
  }
  const UINT64 Bytes = PageBytes(mArena->Pages);
  UNPOISON(mArena->Base, Bytes);
  munmap(reinterpret_cast<void *>(mArena->Base), Bytes);
  delete mArena;
  mArena = nullptr;
}

UINTN PlatformMemoryMapKey() { return mArena != nullptr ? mArena->MapKey : 0; }

EFI_STATUS EFIAPI CoreAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                    EFI_PHYSICAL_ADDRESS *Memory) {
  PlatformSafePoint();
  if (UINT32(Type) >= MaxAllocateType || !IsAllocatableType(MemoryType) || Memory == nullptr || Pages == 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Address = *Memory;
  EFI_STATUS Status = AllocatePageRange(Type, MemoryType, Pages, false, __builtin_return_address(0), &Address);
  if (!EFI_ERROR(Status)) {
    *Memory = Address;
  }
  return Status;
}

EFI_STATUS EFIAPI CoreFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  PlatformSafePoint();
  const void *Caller = __builtin_return_address(0);
  if ((Memory & EFI_PAGE_MASK) != 0 || Pages == 0 || Pages > mArena->Pages) {
    return EFI_INVALID_PARAMETER;
  }
  // The pages must lie inside one AllocatePages range (not a pool chunk); a part of one may go.
  auto Range = mArena->Allocated.upper_bound(Memory);
  if (Range == mArena->Allocated.begin()) {
    RecordBadFree(false, Memory, Caller);
    return EFI_NOT_FOUND;
  }
  --Range;
  const UINT64 Start = Range->first;
  PAGE_RANGE Held = Range->second;
  if (Held.PoolChunk || Memory + PageBytes(Pages) > Start + PageBytes(Held.Pages)) {
    RecordBadFree(false, Memory, Caller);
    return EFI_NOT_FOUND;
  }
  mArena->Allocated.erase(Range);
  if (Memory > Start) {
    PAGE_RANGE Before = Held;
    Before.Pages = (Memory - Start) >> EFI_PAGE_SHIFT;
    mArena->Allocated.emplace(Start, Before);
  }
  const UINT64 End = Start + PageBytes(Held.Pages);
  if (Memory + PageBytes(Pages) < End) {
    PAGE_RANGE After = Held;
    After.Pages = (End - Memory - PageBytes(Pages)) >> EFI_PAGE_SHIFT;
    mArena->Allocated.emplace(Memory + PageBytes(Pages), After);
  }
  ReleasePageRange(Memory, Pages);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreGetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                   UINTN *DescriptorSize, UINT32 *DescriptorVersion) {
  PlatformSafePoint();
  if (MemoryMapSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const std::vector<EFI_MEMORY_DESCRIPTOR> Map = Descriptors();
  const UINTN Needed = Map.size() * kPlatformDescriptorSize;
  if (DescriptorSize != nullptr) {
    *DescriptorSize = kPlatformDescriptorSize;
  }
  if (DescriptorVersion != nullptr) {
    *DescriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
  }
  if (*MemoryMapSize < Needed) {
    *MemoryMapSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (MemoryMap == nullptr || MapKey == nullptr || DescriptorSize == nullptr || DescriptorVersion == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Out = reinterpret_cast<UINT8 *>(MemoryMap);
  std::memset(Out, 0, Needed);
  for (const EFI_MEMORY_DESCRIPTOR &Descriptor : Map) {
    std::memcpy(Out, &Descriptor, sizeof(Descriptor));
    Out += kPlatformDescriptorSize;
  }
  *MemoryMapSize = Needed;
  *MapKey = mArena->MapKey;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  return PlatformAllocatePoolFor(__builtin_return_address(0), PoolType, Size, Buffer);
}

EFI_STATUS PlatformAllocatePoolFor(const void *Caller, EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  PlatformSafePoint();
  if (Buffer == nullptr || !IsAllocatableType(PoolType)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 &Left = mArena->PoolAllocationsLeft;
  if (Left == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  const EFI_STATUS Status = AllocatePoolBlock(Caller, PoolType, Size, Buffer);
  if (!EFI_ERROR(Status) && Left != MAX_UINT64) {
    Left--;
  }
  return Status;
}

void PlatformFailPoolAfter(UINT64 Allocations) {
  if (mArena != nullptr) {
    mArena->PoolAllocationsLeft = Allocations;
  }
}

EFI_STATUS EFIAPI CoreFreePool(VOID *Buffer) {
  PlatformSafePoint();
  return FreePoolBlock(__builtin_return_address(0), Buffer);
}

namespace {

// "Image+0xoffset" from the image's record, which outlives its mapping (an application
// that leaked is usually unloaded by the time anyone asks).
std::string DescribeCaller(EFI_HANDLE Owner, const void *Caller) {
  PLATFORM_IMAGE_DESCRIPTION Image;
  const UINTN Address = reinterpret_cast<UINTN>(Caller);
  if (Owner != nullptr && PlatformDescribeImage(Owner, &Image) && Address >= Image.Base &&
      Address - Image.Base < Image.Size) {
    char Text[300];
    std::snprintf(Text, sizeof(Text), "%s+0x%" PRIx64, Image.Name.c_str(), UINT64(Address - Image.Base));
    return Text;
  }
  return PlatformDescribeCodeAddress(Caller);
}

}  // namespace

std::string PLATFORM_ALLOCATION_REPORT::Text() const {
  std::string Out;
  char Line[512];
  for (const PLATFORM_ALLOCATION &Each : Allocations) {
    std::snprintf(Line, sizeof(Line), "%s %" PRIu64 " bytes of %s at 0x%" PRIx64 ", allocated from %s\n",
                  Each.Pool ? "pool" : "pages", UINT64(Each.Size), MemoryTypeName(Each.MemoryType),
                  UINT64(Each.Address), DescribeCaller(Each.Owner, Each.Caller).c_str());
    Out += Line;
  }
  return Out;
}

PLATFORM_ALLOCATION_REPORT PlatformOutstandingAllocations(EFI_HANDLE Image) {
  PLATFORM_ALLOCATION_REPORT Report;
  if (mArena == nullptr) {
    return Report;
  }
  for (const auto &[Address, Block] : mArena->Blocks) {
    if (Block.Owner == Image) {
      Report.Allocations.push_back({true, Address, Block.Size, Block.Type, Block.Owner, Block.Caller, Block.Sequence});
    }
  }
  for (const SLAB &Slab : mArena->Slabs) {
    for (size_t Slot = 0; Slot < Slab.Slots.size(); Slot++) {
      const POOL_BLOCK &Block = Slab.Slots[Slot];
      if (Block.Size != kFreeSlot && Block.Owner == Image) {
        Report.Allocations.push_back({true, Slab.Base + Slot * kSlotBytes[Slab.Class], Block.Size, Block.Type,
                                      Block.Owner, Block.Caller, Block.Sequence});
      }
    }
  }
  for (const auto &[Address, Range] : mArena->Allocated) {
    if (!Range.PoolChunk && Range.Owner == Image) {
      Report.Allocations.push_back(
        {false, Address, PageBytes(Range.Pages), Range.Type, Range.Owner, Range.Caller, Range.Sequence});
    }
  }
  std::sort(Report.Allocations.begin(), Report.Allocations.end(),
            [](const PLATFORM_ALLOCATION &A, const PLATFORM_ALLOCATION &B) { return A.Sequence < B.Sequence; });
  for (const PLATFORM_ALLOCATION &Each : Report.Allocations) {
    Report.Bytes += Each.Size;
  }
  return Report;
}

const std::vector<PLATFORM_BAD_FREE> &PlatformBadFrees() { return mBadFrees; }

void PlatformClearBadFrees() { mBadFrees.clear(); }

void PlatformSetOwnerResolver(PLATFORM_OWNER_RESOLVER Resolver) { mResolver = Resolver; }

std::string PlatformDescribeCodeAddress(const void *CodeAddress) {
  Dl_info Info;
  char Text[512];
  if (CodeAddress == nullptr || dladdr(CodeAddress, &Info) == 0 || Info.dli_fname == nullptr) {
    std::snprintf(Text, sizeof(Text), "%p", CodeAddress);
    return Text;
  }
  const char *Module = std::strrchr(Info.dli_fname, '/');
  Module = Module != nullptr ? Module + 1 : Info.dli_fname;
  const UINT64 Offset = reinterpret_cast<UINT64>(CodeAddress) - reinterpret_cast<UINT64>(Info.dli_fbase);
  if (Info.dli_sname != nullptr) {
    const UINT64 FromSymbol = reinterpret_cast<UINT64>(CodeAddress) - reinterpret_cast<UINT64>(Info.dli_saddr);
    std::snprintf(Text, sizeof(Text), "%s+0x%" PRIx64 " (%s+0x%" PRIx64 ")", Module, Offset, Info.dli_sname,
                  FromSymbol);
  } else {
    std::snprintf(Text, sizeof(Text), "%s+0x%" PRIx64, Module, Offset);
  }
  return Text;
}
