// Pool, pages, the memory map and per-image accounting.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>

#include <Protocol/LoadedImage.h>

#include "HandleFixture.h"
#include "Image.h"
#include "Memory.h"
#include "Platform/TestModules/TestProtocols.h"
#include "Platform/TestSupport/PlatformFixture.h"

namespace {

using ::testing::HasSubstr;

class MemoryTest : public PlatformTest {};

// Stands in for the image loader: every allocation belongs to mFakeOwner.
EFI_HANDLE mFakeOwner = nullptr;
// Ignores the address it is given, so the answer depends only on what mFakeOwner holds at the
// moment of the call.
EFI_HANDLE FakeResolver(const void *) { return mFakeOwner; }

// Scopes must not be nested: the destructor clears the owner and the resolver instead of restoring
// earlier values, so an inner scope would also end the effect of the outer one.
struct SCOPED_OWNER {
  explicit SCOPED_OWNER(EFI_HANDLE Owner) {
    mFakeOwner = Owner;
    PlatformSetOwnerResolver(FakeResolver);
  }
  ~SCOPED_OWNER() {
    mFakeOwner = nullptr;
    PlatformSetOwnerResolver(nullptr);
  }
};

// Asks for the map twice: a call with size zero learns the size, then a second call fills a buffer
// of exactly that size. The buffer is a std::vector and not a pool block, so nothing is allocated
// through Bs between the calls that could make the map grow past it.
std::vector<EFI_MEMORY_DESCRIPTOR> ReadMap(EFI_BOOT_SERVICES *Bs, UINTN *MapKey = nullptr) {
  UINTN Size = 0;
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  EXPECT_EQ(Bs->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(DescriptorSize, kPlatformDescriptorSize);
  std::vector<UINT8> Buffer(Size);
  EXPECT_EQ(Bs->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Buffer.data()), &Key, &DescriptorSize,
                             &Version),
            EFI_SUCCESS);
  EXPECT_EQ(Version, UINT32(EFI_MEMORY_DESCRIPTOR_VERSION));
  std::vector<EFI_MEMORY_DESCRIPTOR> Map;
  // The stride is the reported DescriptorSize and not sizeof(EFI_MEMORY_DESCRIPTOR), because UEFI
  // lets firmware use larger descriptors. Walking a typed array would drift off after the first
  // entry whenever the two sizes differ.
  for (UINTN At = 0; At < Size; At += DescriptorSize) {
    EFI_MEMORY_DESCRIPTOR Each;
    std::memcpy(&Each, Buffer.data() + At, sizeof(Each));
    Map.push_back(Each);
  }
  if (MapKey != nullptr) {
    *MapKey = Key;
  }
  return Map;
}

// The range is half-open: five pages at X hold X to X + 0x4FFF. The pointer returned refers into
// Map, so the caller must keep that vector alive and unchanged while using it.
const EFI_MEMORY_DESCRIPTOR *DescriptorHolding(const std::vector<EFI_MEMORY_DESCRIPTOR> &Map, UINT64 Address) {
  for (const EFI_MEMORY_DESCRIPTOR &Each : Map) {
    if (Address >= Each.PhysicalStart && Address < Each.PhysicalStart + EFI_PAGES_TO_SIZE(Each.NumberOfPages)) {
      return &Each;
    }
  }
  return nullptr;
}

TEST_F(MemoryTest, PoolBlocksAreAlignedDistinctAndReusable) {
  std::vector<VOID *> Blocks;
  // Size zero must succeed too and get a block of its own. 7, 8 and 9 lie around the 8-byte
  // alignment, 4095 and 4096 around the page size, and the last size spans 768 pages.
  for (UINTN Size : {0, 1, 7, 8, 9, 13, 100, 4095, 4096, 70000, 3 * 1024 * 1024}) {
    VOID *Buffer = nullptr;
    ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, Size, &Buffer), EFI_SUCCESS) << Size;
    EXPECT_EQ(reinterpret_cast<UINT64>(Buffer) % 8, 0u) << Size;
    EXPECT_GE(reinterpret_cast<UINT64>(Buffer), kPlatformMemoryBase);
    // The end of the block counts, not just its start: all of it must lie below 4 GiB.
    EXPECT_LT(reinterpret_cast<UINT64>(Buffer) + Size, 0x100000000ULL);
    std::memset(Buffer, 0x5A, Size);
    Blocks.push_back(Buffer);
  }
  std::vector<VOID *> Sorted = Blocks;
  std::sort(Sorted.begin(), Sorted.end());
  // Every block is still live here. Sorting puts equal addresses next to each other, so one pass
  // over neighbours finds a block handed out twice.
  EXPECT_EQ(std::adjacent_find(Sorted.begin(), Sorted.end()), Sorted.end());
  for (VOID *Buffer : Blocks) {
    EXPECT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS);
  }
  EXPECT_TRUE(PlatformBadFrees().empty());
}

// Reads a fresh map on each call, so the difference between two results is the number of pages
// taken from or given back to free memory in between.
UINT64 ConventionalPages(EFI_BOOT_SERVICES *Bs) {
  UINT64 Pages = 0;
  for (const EFI_MEMORY_DESCRIPTOR &Each : ReadMap(Bs)) {
    Pages += Each.Type == EfiConventionalMemory ? Each.NumberOfPages : 0;
  }
  return Pages;
}

// Thousands of small blocks: each fresh block is filled (never zero, never the last owner's
// bytes), a freed block's place is the next one of its size, and the pages come back once
// the blocks are gone (all but one chunk a size keeps).
TEST_F(MemoryTest, SmallBlocksAreFilledReusedAndGiveTheirPagesBack) {
  const UINT64 Before = ConventionalPages(Bs);
  std::vector<VOID *> Blocks(10000);
  for (VOID *&Buffer : Blocks) {
    ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 40, &Buffer), EFI_SUCCESS);
    // Overwriting the blocks with zero gives the fill check below its meaning: 0xAF found in a
    // reused block must have been written after this point.
    std::memset(Buffer, 0, 40);
  }
  // 400000 bytes need at least 97 whole pages, before any overhead per block. The subtraction is
  // unsigned, so Before has to be the larger count.
  EXPECT_GE(Before - ConventionalPages(Bs), 10000 * 40 / EFI_PAGE_SIZE);
  VOID *Freed = Blocks[5000];
  ASSERT_EQ(Bs->FreePool(Freed), EFI_SUCCESS);
  // 33 bytes are expected in the place of a freed 40-byte block, so both requests must be served
  // from the same size class. Storing the result in the same slot lets the loop below free each
  // block exactly once.
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 33, &Blocks[5000]), EFI_SUCCESS);
  EXPECT_EQ(Blocks[5000], Freed);
  const auto *Bytes = static_cast<const UINT8 *>(Blocks[5000]);
  EXPECT_EQ(std::count(Bytes, Bytes + 33, 0xAF), 33);
  for (VOID *Buffer : Blocks) {
    ASSERT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS);
  }
  EXPECT_LE(Before - ConventionalPages(Bs), 16u);
  EXPECT_TRUE(PlatformBadFrees().empty());
}

// Once no pages are left, a block may take the place that a block of another size gave back.
TEST_F(MemoryTest, WithoutFreePagesABlockTakesAFreedPlaceOfALargerSize) {
  VOID *Larger = nullptr;
  // Has to be allocated before the pages run out, since its place is the one that is given back
  // later.
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 2000, &Larger), EFI_SUCCESS);
  std::vector<std::pair<EFI_PHYSICAL_ADDRESS, UINTN>> Pages;
  // Takes pages greedily: a success tries the same count again and a refusal halves it. With 5
  // adjacent pages free and Count at 8, the steps are 8 refused, 4 taken, 4 and 2 refused, 1
  // taken, 1 refused, then 0. The loop therefore ends only after a single page has been refused.
  for (UINTN Count = PlatformConfig().MemorySize / EFI_PAGE_SIZE; Count != 0;) {
    EFI_PHYSICAL_ADDRESS Address = 0;
    if (EFI_ERROR(Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, Count, &Address))) {
      Count /= 2;
      continue;
    }
    Pages.push_back({Address, Count});
  }
  std::vector<VOID *> Blocks;
  // Uses up the places for 1000 bytes that existing pool chunks still have. Once this loop ends
  // such a request is known to fail, so the success further down must come from the place Larger
  // gave back.
  for (VOID *Buffer = nullptr; Bs->AllocatePool(EfiBootServicesData, 1000, &Buffer) == EFI_SUCCESS;) {
    Blocks.push_back(Buffer);
  }
  ASSERT_EQ(Bs->FreePool(Larger), EFI_SUCCESS);
  VOID *Taken = nullptr;
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 1000, &Taken), EFI_SUCCESS);
  Blocks.push_back(Taken);
  for (VOID *Buffer : Blocks) {
    EXPECT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS);
  }
  for (const auto &[Address, Count] : Pages) {
    EXPECT_EQ(Bs->FreePages(Address, Count), EFI_SUCCESS);
  }
  EXPECT_TRUE(PlatformBadFrees().empty());
}

TEST_F(MemoryTest, FreePoolOfWhatIsNotALiveBlockIsReportedAndRecorded) {
  VOID *Buffer = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 64, &Buffer), EFI_SUCCESS);
  // Only its address matters: it lies on the stack and was never handed out by AllocatePool.
  int OnStack = 0;
  EXPECT_EQ(Bs->FreePool(static_cast<UINT8 *>(Buffer) + 8), EFI_INVALID_PARAMETER);  // inside a block
  EXPECT_EQ(Bs->FreePool(&OnStack), EFI_INVALID_PARAMETER);                          // not pool at all
  EXPECT_EQ(Bs->FreePool(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePool(Buffer), EFI_INVALID_PARAMETER);                            // twice
  const std::vector<PLATFORM_BAD_FREE> &Bad = PlatformBadFrees();
  // The four refused calls are recorded in call order: 0 is the address inside the block, 1 the
  // stack, 2 null and 3 the second free. The successful free leaves no record.
  ASSERT_EQ(Bad.size(), 4u);
  EXPECT_EQ(Bad[0].Address, reinterpret_cast<UINT64>(Buffer) + 8);
  EXPECT_EQ(Bad[3].Address, reinterpret_cast<UINT64>(Buffer));
  EXPECT_TRUE(Bad[3].Pool);
  // The recorded caller is a code address, which resolves to the module that called FreePool, here
  // the test program itself.
  EXPECT_THAT(PlatformDescribeCodeAddress(Bad[3].Caller), HasSubstr("MemoryTest"));
}

TEST_F(MemoryTest, AllocationArgumentsAreChecked) {
  VOID *Buffer = nullptr;
  EFI_PHYSICAL_ADDRESS Address = 0;
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  // 0x6FFFFFFF is the last value below the range that UEFI reserves for OEM types, and
  // EfiMaxMemoryType is the end marker of the enumeration, not a type.
  for (UINT32 Type : {UINT32(EfiConventionalMemory), UINT32(EfiPersistentMemory), UINT32(EfiUnacceptedMemoryType),
                      UINT32(EfiMaxMemoryType), 0x6FFFFFFFu}) {
    EXPECT_EQ(Bs->AllocatePool(EFI_MEMORY_TYPE(Type), 8, &Buffer), EFI_INVALID_PARAMETER) << Type;
    EXPECT_EQ(Bs->AllocatePages(AllocateAnyPages, EFI_MEMORY_TYPE(Type), 1, &Address), EFI_INVALID_PARAMETER) << Type;
  }
  // OEM and OS loader types are allowed.
  ASSERT_EQ(Bs->AllocatePool(EFI_MEMORY_TYPE(0x80000001u), 8, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS);
  EXPECT_EQ(Bs->AllocatePages(MaxAllocateType, EfiBootServicesData, 1, &Address), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, nullptr), EFI_INVALID_PARAMETER);
  // Rounding this size up or adding a header to it would wrap round to a small number, so it must
  // be refused and not answered with a tiny block.
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, MAX_UINTN, &Buffer), EFI_OUT_OF_RESOURCES);
  // The largest page count whose size in bytes still fits in UINTN; adding a start address to that
  // size would overflow.
  EXPECT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, MAX_UINTN >> 12, &Address),
            EFI_OUT_OF_RESOURCES);
}

// The pool exhaustion switch: N more allocations succeed, then every one fails until it is
// lifted; frees, failed calls and pages do not count, and a boot starts without it.
TEST_F(MemoryTest, PoolRunsOutAfterTheAllocationsAllowed) {
  // Of the two allocations allowed, First uses one and Second the other. The call with a null
  // output pointer uses none, and freeing First does not give its one back, so the third valid
  // request is refused.
  PlatformFailPoolAfter(2);
  VOID *First = nullptr;
  VOID *Second = nullptr;
  VOID *Refused = nullptr;
  EFI_PHYSICAL_ADDRESS Page = 0;
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &First), EFI_SUCCESS);
  ASSERT_EQ(Bs->FreePool(First), EFI_SUCCESS);
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &Second), EFI_SUCCESS);
  EXPECT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &Refused), EFI_OUT_OF_RESOURCES);
  // Another memory type and a smaller size are refused as well: the count is shared by the whole
  // pool.
  EXPECT_EQ(Bs->AllocatePool(EfiLoaderData, 1, &Refused), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Refused, nullptr);
  ASSERT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Page), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePages(Page, 1), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePool(Second), EFI_SUCCESS);
  PlatformFailPoolAfter(MAX_UINT64);
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &First), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePool(First), EFI_SUCCESS);
  // Leaves the switch at its strictest before the restart, so the allocation after Boot() can
  // succeed only if the new boot has reset it.
  PlatformFailPoolAfter(0);
  PlatformShutdown();
  Boot();
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &First), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePool(First), EFI_SUCCESS);
}

TEST_F(MemoryTest, PagesByAnyMaxAndExactAddress) {
  EFI_PHYSICAL_ADDRESS Any = 0;
  ASSERT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 3, &Any), EFI_SUCCESS);
  EXPECT_EQ(Any & EFI_PAGE_MASK, 0u);

  // The limit is the last address the allocation may use, not one past it. Four pages can thus
  // start no higher than kPlatformMemoryBase + 0xFC000, where their last byte is exactly Limit.
  const EFI_PHYSICAL_ADDRESS Limit = kPlatformMemoryBase + 0x100000 - 1;
  // The parameter works both ways: it carries the limit in and the allocated address out.
  EFI_PHYSICAL_ADDRESS Below = Limit;
  ASSERT_EQ(Bs->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 4, &Below), EFI_SUCCESS);
  EXPECT_LE(Below + EFI_PAGES_TO_SIZE(4) - 1, Limit);
  EFI_PHYSICAL_ADDRESS TooLow = kPlatformMemoryBase - 1;
  EXPECT_EQ(Bs->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &TooLow), EFI_NOT_FOUND);

  EFI_PHYSICAL_ADDRESS Exact = kPlatformMemoryBase + 0x200000;
  ASSERT_EQ(Bs->AllocatePages(AllocateAddress, EfiACPIReclaimMemory, 2, &Exact), EFI_SUCCESS);
  EXPECT_EQ(Exact, kPlatformMemoryBase + 0x200000);
  // The second page of the two just allocated, so a request that starts inside a live allocation
  // is refused too.
  EFI_PHYSICAL_ADDRESS Taken = Exact + EFI_PAGE_SIZE;
  EXPECT_EQ(Bs->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &Taken), EFI_NOT_FOUND);
  EFI_PHYSICAL_ADDRESS Unaligned = kPlatformMemoryBase + 0x300010;
  EXPECT_EQ(Bs->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &Unaligned), EFI_NOT_FOUND);
  EFI_PHYSICAL_ADDRESS Outside = 0x1000;
  EXPECT_EQ(Bs->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &Outside), EFI_NOT_FOUND);

  // Part of an allocation may be given back; what was never allocated may not.
  EXPECT_EQ(Bs->FreePages(Exact + EFI_PAGE_SIZE, 1), EFI_SUCCESS);
  // The page before it is still allocated, so this shows that pages are tracked singly and not by
  // the allocation they came from.
  EXPECT_EQ(Bs->FreePages(Exact + EFI_PAGE_SIZE, 1), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->FreePages(Exact + 1, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->FreePages(Exact, 1), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePages(Any, 3), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePages(Below, 4), EFI_SUCCESS);
  // Two of the FreePages calls above are refused, but just one of them is recorded as a bad free.
  EXPECT_EQ(PlatformBadFrees().size(), 1u);
}

TEST_F(MemoryTest, MemoryMapDescribesTheArenaConsistently) {
  UINTN KeyBefore = 0;
  const std::vector<EFI_MEMORY_DESCRIPTOR> Before = ReadMap(Bs, &KeyBefore);
  EFI_PHYSICAL_ADDRESS Pages = kPlatformMemoryBase + 0x400000;
  ASSERT_EQ(Bs->AllocatePages(AllocateAddress, EfiACPIMemoryNVS, 5, &Pages), EFI_SUCCESS);
  UINTN KeyAfter = 0;
  const std::vector<EFI_MEMORY_DESCRIPTOR> After = ReadMap(Bs, &KeyAfter);
  // The key must change with the map, since ExitBootServices relies on it to detect that a caller
  // holds an outdated map.
  EXPECT_NE(KeyBefore, KeyAfter);

  // Sorted, touching, non-overlapping, together exactly the arena; no two neighbours alike.
  UINT64 Expected = kPlatformMemoryBase;
  // Expected carries the end of one descriptor to the start of the next, so a gap and an overlap
  // both fail the same comparison. After the last one it must have reached the end of the arena.
  for (size_t I = 0; I < After.size(); I++) {
    EXPECT_EQ(After[I].PhysicalStart, Expected) << I;
    EXPECT_GT(After[I].NumberOfPages, 0u);
    EXPECT_NE(After[I].Attribute & EFI_MEMORY_WB, 0u);
    if (I > 0) {
      EXPECT_NE(After[I].Type, After[I - 1].Type) << I;
    }
    Expected = After[I].PhysicalStart + EFI_PAGES_TO_SIZE(After[I].NumberOfPages);
  }
  EXPECT_EQ(Expected, kPlatformMemoryBase + PlatformConfig().MemorySize);

  const EFI_MEMORY_DESCRIPTOR *Nvs = DescriptorHolding(After, Pages);
  ASSERT_NE(Nvs, nullptr);
  EXPECT_EQ(Nvs->Type, UINT32(EfiACPIMemoryNVS));
  EXPECT_EQ(Nvs->PhysicalStart, Pages);
  // An exact count works because neighbours of equal type are merged: next to other ACPI NVS pages
  // this descriptor would be longer.
  EXPECT_EQ(Nvs->NumberOfPages, 5u);
  // The system table is runtime data and says so.
  const EFI_MEMORY_DESCRIPTOR *Table = DescriptorHolding(After, reinterpret_cast<UINT64>(St));
  ASSERT_NE(Table, nullptr);
  EXPECT_EQ(Table->Type, UINT32(EfiRuntimeServicesData));
  EXPECT_NE(Table->Attribute & EFI_MEMORY_RUNTIME, 0u);

  // A buffer one descriptor short is refused with the size needed.
  UINTN Size = (After.size() - 1) * kPlatformDescriptorSize;
  std::vector<UINT8> Short(Size);
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  EXPECT_EQ(Bs->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Short.data()), &Key, &DescriptorSize,
                             &Version),
            EFI_BUFFER_TOO_SMALL);
  // The refused call has overwritten Size, which went in one descriptor smaller.
  EXPECT_EQ(Size, After.size() * kPlatformDescriptorSize);
  EXPECT_EQ(Bs->GetMemoryMap(nullptr, nullptr, &Key, &DescriptorSize, &Version), EFI_INVALID_PARAMETER);
}

TEST_F(MemoryTest, AccountingNamesTheImageThatLeaked) {
  // The two variables only lend their addresses as distinct handles; no image stands behind them.
  int ImageA = 0;
  int ImageB = 0;
  VOID *Kept = nullptr;
  VOID *Freed = nullptr;
  EFI_PHYSICAL_ADDRESS Pages = 0;
  {
    SCOPED_OWNER Owner(&ImageA);
    ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 24, &Kept), EFI_SUCCESS);
    ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 100, &Freed), EFI_SUCCESS);
    ASSERT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &Pages), EFI_SUCCESS);
    EXPECT_EQ(Bs->FreePool(Freed), EFI_SUCCESS);
  }
  VOID *Other = nullptr;
  {
    SCOPED_OWNER Owner(&ImageB);
    ASSERT_EQ(Bs->AllocatePool(EfiLoaderData, 10, &Other), EFI_SUCCESS);
  }
  const PLATFORM_ALLOCATION_REPORT Report = PlatformOutstandingAllocations(&ImageA);
  ASSERT_EQ(Report.Allocations.size(), 2u);
  EXPECT_TRUE(Report.Allocations[0].Pool);
  EXPECT_EQ(Report.Allocations[0].Address, reinterpret_cast<UINT64>(Kept));
  EXPECT_EQ(Report.Allocations[0].Size, 24u);
  EXPECT_FALSE(Report.Allocations[1].Pool);
  EXPECT_EQ(Report.Allocations[1].Address, Pages);
  // Pool counts with the size requested, not a rounded one, and pages with their full size: 24 +
  // 8192 = 8216 bytes.
  EXPECT_EQ(Report.Bytes, 24u + 2 * EFI_PAGE_SIZE);
  EXPECT_THAT(Report.Text(), HasSubstr("pool 24 bytes of EfiBootServicesData"));
  EXPECT_THAT(Report.Text(), HasSubstr("allocated from MemoryTest+0x"));

  // These frees run after the scope has ended, with no fake owner set, and still clear ImageA's
  // account: the owner is settled when memory is allocated, not when it is freed.
  EXPECT_EQ(Bs->FreePool(Kept), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePages(Pages, 2), EFI_SUCCESS);
  EXPECT_TRUE(PlatformOutstandingAllocations(&ImageA).Empty());
  EXPECT_EQ(PlatformOutstandingAllocations(&ImageB).Allocations.size(), 1u);
  EXPECT_EQ(Bs->FreePool(Other), EFI_SUCCESS);
}

TEST_F(MemoryTest, TheReportNamesTheModuleOfAnApplicationThatLeakedAfterItIsGone) {
  EFI_HANDLE App = nullptr;
  ASSERT_EQ(PlatformLoadImageFile(TestModulePath("TestApp"), &App), EFI_SUCCESS);
  TEST_APP_REQUEST Request = {TestAppLeak, EFI_SUCCESS};
  Request.LeakSize = 40;
  auto *Info = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(PlatformGetProtocol(App, &gEfiLoadedImageProtocolGuid));
  // The application gets its orders through this pointer, so Request must stay alive until
  // StartImage has returned.
  Info->LoadOptions = &Request;
  Info->LoadOptionsSize = sizeof(Request);
  ASSERT_EQ(Bs->StartImage(App, nullptr, nullptr), EFI_SUCCESS);
  // The handle serves as the key to the account here, after the application has run.
  const PLATFORM_ALLOCATION_REPORT Report = PlatformOutstandingAllocations(App);
  ASSERT_EQ(Report.Allocations.size(), 1u);
  EXPECT_THAT(Report.Text(), HasSubstr("pool 40 bytes of EfiBootServicesData"));
  EXPECT_THAT(Report.Text(), HasSubstr("allocated from TestApp+0x"));
  EXPECT_TRUE(PlatformOutstandingAllocations(nullptr).Allocations.size() > 0);  // the platform's own tables
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(MemoryTest, OverrunAndUseAfterFreeOfPoolAreCaught) {
  // A fresh process: the sanitizer's report is lost (a nested fault inside it) once a module
  // loaded by the image loader has been unloaded, as an earlier test here does.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  VOID *Buffer = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 13, &Buffer), EFI_SUCCESS);
  // The bytes are never read back, so volatile keeps the compiler from dropping the writes under
  // test.
  volatile UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  Bytes[12] = 1;
  // Index 12 is the last valid byte. Index 13 shares its aligned group of eight (8 to 15), so
  // catching it needs poisoning that is exact to the byte. The write happens in the child process
  // of the death test, which leaves this process running.
  EXPECT_DEATH(Bytes[13] = 1, "AddressSanitizer: use-after-poison");
  EXPECT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS);
  // A freed block is reported as poisoned and not as heap-use-after-free, because the pool marks
  // its own memory and does not return it to the C heap.
  EXPECT_DEATH(Bytes[0] = 1, "AddressSanitizer: use-after-poison");
}
#endif

}  // namespace
