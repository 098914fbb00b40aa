// Pool allocation over the emulated platform's boot services.
#include <gtest/gtest.h>

#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstring>

#include "Platform/Core/Memory.h"
#include "Platform/Core/SystemTable.h"
#include "Platform/Host/HostAssert.h"

// Runs the allocation functions against the emulated platform and checks buffers through its
// report of outstanding allocations. The fixture starts the platform before a test and shuts it
// down afterwards. Tests look buffers up by address in the report, which tells a live buffer from
// a freed one.
extern "C" const CHAR8 gEfiCallerBaseName[] = "MemoryAllocationLibTest";

namespace {

class MemoryAllocationLibTest : public testing::Test {
 protected:
  void SetUp() override {
    PlatformInit();
    // The library calls boot services through its global table pointer, so the constructor must
    // run here, after PlatformInit has set up the system table.
    UefiBootServicesTableLibConstructor(reinterpret_cast<EFI_HANDLE>(0x1), PlatformSystemTable());
  }
  void TearDown() override { PlatformShutdown(); }
};

// Matches the exact start address. The result points into Report, so a temporary report will do
// only where the result is merely compared with null.
const PLATFORM_ALLOCATION *FindAllocation(const PLATFORM_ALLOCATION_REPORT &Report, const void *Buffer) {
  for (const PLATFORM_ALLOCATION &Each : Report.Allocations) {
    if (Each.Address == reinterpret_cast<UINTN>(Buffer)) {
      return &Each;
    }
  }
  return nullptr;
}

TEST_F(MemoryAllocationLibTest, EveryBufferIsBootServicesDataPool) {
  VOID *Plain = AllocateBuffer(24);
  VOID *Zeroed = AllocateZeroedBuffer(24);
  const UINT8 Source[5] = {1, 2, 3, 4, 5};
  VOID *Copy = AllocateBufferCopy(sizeof(Source), Source);
  ASSERT_TRUE(Plain && Zeroed && Copy);
  const PLATFORM_ALLOCATION_REPORT Report = PlatformOutstandingAllocations(nullptr);
  for (const VOID *Buffer : {Plain, Zeroed, Copy}) {
    const PLATFORM_ALLOCATION *Found = FindAllocation(Report, Buffer);
    ASSERT_NE(Found, nullptr);
    EXPECT_TRUE(Found->Pool);
    EXPECT_EQ(Found->MemoryType, UINT32(EfiBootServicesData));
  }
  EXPECT_EQ(std::memcmp(Zeroed, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 24), 0);
  EXPECT_EQ(std::memcmp(Copy, Source, sizeof(Source)), 0);
  FreeBuffer(Plain);
  FreeBuffer(Zeroed);
  FreeBuffer(Copy);
  EXPECT_EQ(FindAllocation(PlatformOutstandingAllocations(nullptr), Copy), nullptr);
}

TEST_F(MemoryAllocationLibTest, ResizeKeepsThePrefixAndClearsTheRest) {
  UINT8 *Old = static_cast<UINT8 *>(AllocateBuffer(8));
  ASSERT_NE(Old, nullptr);
  std::memcpy(Old, "ABCDEFGH", 8);

  // Shrinking copies MIN(8, 3) = 3 bytes.
  UINT8 *Smaller = static_cast<UINT8 *>(ResizeBuffer(8, 3, Old));
  ASSERT_NE(Smaller, nullptr);
  EXPECT_EQ(std::memcmp(Smaller, "ABC", 3), 0);
  EXPECT_EQ(FindAllocation(PlatformOutstandingAllocations(nullptr), Old), nullptr) << "old buffer freed";

  // Growing copies MIN(3, 6) = 3 bytes; the other three keep the zeros of the fresh allocation.
  UINT8 *Larger = static_cast<UINT8 *>(ResizeBuffer(3, 6, Smaller));
  ASSERT_NE(Larger, nullptr);
  EXPECT_EQ(std::memcmp(Larger, "ABC\0\0\0", 6), 0);
  FreeBuffer(Larger);

  // The old size of 100 is ignored because there is no old buffer to read.
  UINT8 *Fresh = static_cast<UINT8 *>(ResizeBuffer(100, 4, nullptr));
  ASSERT_NE(Fresh, nullptr);
  EXPECT_EQ(std::memcmp(Fresh, "\0\0\0\0", 4), 0);
  FreeBuffer(Fresh);
}

TEST_F(MemoryAllocationLibTest, FailedAllocationLeavesTheOldBufferWithTheCaller) {
  UINT8 *Old = static_cast<UINT8 *>(AllocateBuffer(4));
  ASSERT_NE(Old, nullptr);
  std::memcpy(Old, "keep", 4);
  // The new buffer is requested first, so failure returns before anything is copied or freed.
  EXPECT_EQ(ResizeBuffer(4, MAX_UINTN / 2, Old), nullptr);
  EXPECT_EQ(std::memcmp(Old, "keep", 4), 0);
  EXPECT_NE(FindAllocation(PlatformOutstandingAllocations(nullptr), Old), nullptr);
  FreeBuffer(Old);
  EXPECT_EQ(AllocateBuffer(MAX_UINTN / 2), nullptr);
  EXPECT_EQ(AllocateZeroedBuffer(MAX_UINTN / 2), nullptr);
}

TEST_F(MemoryAllocationLibTest, BrokenPreconditionsAreReported) {
  ScopedAssertCapture Capture;
  // Only the null assertion fires: MAX_ADDRESS + 1 wraps to 0, and a size of 0 still passes the
  // range assertion.
  EXPECT_EQ(AllocateBufferCopy(0, nullptr), nullptr);
  // From this address 0x10 bytes remain, fewer than the 0x20 asked for, so the copy is refused
  // before the pointer is read.
  EXPECT_EQ(AllocateBufferCopy(0x20, reinterpret_cast<const VOID *>(MAX_UINTN - 0xF)), nullptr);
  UINT8 NotPool[16];
  FreeBuffer(NotPool);
  EXPECT_EQ(Capture.Expressions(),
            (std::vector<std::string>{"Buffer != ((void *) 0)",
                                      "AllocationSize <= (0xFFFFFFFFFFFFFFFFULL - (UINTN) Buffer + 1)",
                                      "!EFI_ERROR (Status)"}));
  EXPECT_NE(Capture.Text().find("ASSERT_EFI_ERROR (Status = Invalid Parameter)"), std::string::npos);
  PlatformClearBadFrees();
}

}  // namespace
