// The quick sort on large adversarial inputs (stack use and output against a reference), and
// the string and device-path comparisons over the platform's Unicode collation.
#include <gtest/gtest.h>

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Collation/Collation.h"
#include "Platform/Core/SystemTable.h"
#include "Platform/Host/HostAssert.h"

extern "C" const CHAR8 gEfiCallerBaseName[] = "SortLibTest";

namespace {

// Sorted by Key only; Tag tells equal keys apart, so the exact permutation can be checked.
struct RECORD {
  UINT32 Key;
  UINT32 Tag;
  bool operator==(const RECORD &Other) const { return Key == Other.Key && Tag == Other.Tag; }
};

// The deepest stack address any comparison ran at.
const char *gDeepest = nullptr;
UINT64 gCompares = 0;

INTN EFIAPI CompareKeys(const VOID *Buffer1, const VOID *Buffer2) {
  const char Marker = 0;
  gDeepest = std::min(gDeepest, &Marker);
  gCompares++;
  const UINT32 First = static_cast<const RECORD *>(Buffer1)->Key;
  const UINT32 Second = static_cast<const RECORD *>(Buffer2)->Key;
  return First < Second ? -1 : (First > Second ? 1 : 0);
}

// The sort as specified, with the parts kept on an explicit list instead of the call stack:
// partition around the last element, then sort the part before the pivot and the part after.
void ReferenceSort(std::vector<RECORD> &Records) {
  std::vector<std::pair<UINTN, UINTN>> Ranges = {{0, Records.size()}};
  while (!Ranges.empty()) {
    const auto [Start, Count] = Ranges.back();
    Ranges.pop_back();
    if (Count < 2) {
      continue;
    }
    RECORD *Base = Records.data() + Start;
    UINTN NextSwap = 0;
    for (UINTN Index = 0; Index + 1 < Count; Index++) {
      if (Base[Index].Key <= Base[Count - 1].Key) {
        std::swap(Base[NextSwap++], Base[Index]);
      }
    }
    std::swap(Base[NextSwap], Base[Count - 1]);
    Ranges.push_back({Start + NextSwap + 1, Count - NextSwap - 1});
    Ranges.push_back({Start, NextSwap});
  }
}

// Sorts Records and returns the bytes of stack the sort took below its caller's frame.
UINTN SortAndMeasure(std::vector<RECORD> &Records) {
  const char Top = 0;
  gDeepest = &Top;
  RECORD Scratch;
  QuickSortRange(Records.data(), Records.size(), sizeof(RECORD), CompareKeys, &Scratch);
  return static_cast<UINTN>(&Top - gDeepest);
}

TEST(SortLibTest, TrivialInputsAreLeftAlone) {
  std::vector<RECORD> One = {{7, 1}};
  RECORD Scratch;
  gCompares = 0;
  QuickSortRange(One.data(), 1, sizeof(RECORD), CompareKeys, &Scratch);
  std::vector<RECORD> Two = {{9, 1}, {3, 2}};
  QuickSortRange(Two.data(), 2, 0, CompareKeys, &Scratch);
  QuickSortRange(Two.data(), 0, sizeof(RECORD), CompareKeys, &Scratch);
  EXPECT_EQ(gCompares, 0u);
  EXPECT_EQ(One, (std::vector<RECORD>{{7, 1}}));
  EXPECT_EQ(Two, (std::vector<RECORD>{{9, 1}, {3, 2}}));
}

// Inputs that split every partition into all and nothing.  The sort takes quadratic time on
// them (the last element is the pivot), so they are kept to a size that runs in moments;
// that is already far beyond the depth at which a recursion per element would show.
TEST(SortLibTest, AdversarialInputsSortWithShallowStack) {
  constexpr UINT32 kCount = 10000;
  struct CASE {
    const char *What;
    UINT32 (*Key)(UINT32 Index);
  };
  const CASE Cases[] = {
    {"sorted", [](UINT32 Index) { return Index; }},
    {"reversed", [](UINT32 Index) { return kCount - Index; }},
    {"all equal", [](UINT32) { return UINT32(5); }},
  };
  for (const CASE &Each : Cases) {
    std::vector<RECORD> Records(kCount);
    for (UINT32 Index = 0; Index < kCount; Index++) {
      Records[Index] = {Each.Key(Index), Index};
    }
    std::vector<RECORD> Expected = Records;
    ReferenceSort(Expected);
    // One recursion level per halving at most: 14 levels here, well under a page.
    EXPECT_LT(SortAndMeasure(Records), 4096u) << Each.What;
    EXPECT_TRUE(Records == Expected) << Each.What << ": not the permutation the specified sort makes";
  }
}

TEST(SortLibTest, LargeRandomInputMatchesTheReference) {
  constexpr UINT32 kCount = 100000;
  std::mt19937 Random(42);
  std::vector<RECORD> Records(kCount);
  for (UINT32 Index = 0; Index < kCount; Index++) {
    Records[Index] = {UINT32(Random() % 50000), Index};  // many repeated keys
  }
  std::vector<RECORD> Expected = Records;
  ReferenceSort(Expected);
  EXPECT_LT(SortAndMeasure(Records), 4096u);
  EXPECT_TRUE(std::is_sorted(Records.begin(), Records.end(),
                             [](const RECORD &A, const RECORD &B) { return A.Key < B.Key; }));
  EXPECT_TRUE(Records == Expected);
}

class SortCollationTest : public testing::Test {
 protected:
  void SetUp() override {
    PlatformInit();
    UefiBootServicesTableLibConstructor(reinterpret_cast<EFI_HANDLE>(0x1), PlatformSystemTable());
    ASSERT_EQ(PlatformInstallCollation(&CollationHandle), EFI_SUCCESS);
  }
  void TearDown() override { PlatformShutdown(); }
  EFI_HANDLE CollationHandle = nullptr;
};

TEST_F(SortCollationTest, StringsSortWithoutRegardToCase) {
  const CHAR16 *Strings[] = {u"delta", u"Alpha", u"charlie", u"BRAVO", u"alpha"};
  const CHAR16 *Scratch = nullptr;
  QuickSortRange(Strings, ARRAY_SIZE(Strings), sizeof(Strings[0]), CompareStringsNoCase, &Scratch);
  std::vector<std::u16string> Sorted(Strings, Strings + ARRAY_SIZE(Strings));
  EXPECT_EQ(std::vector<std::u16string>(Sorted.begin() + 2, Sorted.end()),
            (std::vector<std::u16string>{u"BRAVO", u"charlie", u"delta"}));
  EXPECT_EQ(CompareStringsNoCase(&Strings[0], &Strings[1]), 0) << "Alpha and alpha";

  const CHAR16 *A = u"abc";
  const CHAR16 *B = u"ABD";
  EXPECT_LT(CompareStringsNoCase(&A, &B), 0);
  EXPECT_GT(CompareStringsNoCase(&B, &A), 0);
}

// Vendor hardware node with the given GUID's first byte, then the end node.
std::vector<UINT8> VendorPath(UINT8 First) {
  std::vector<UINT8> Path = {0x01, 0x04, 20, 0, First, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             0x7F, 0xFF, 4, 0};
  return Path;
}

TEST_F(SortCollationTest, DevicePathsSortByTextWithNullFirst) {
  std::vector<UINT8> PathB = VendorPath(0xBB);
  std::vector<UINT8> PathA = VendorPath(0xAA);
  std::vector<UINT8> PathC = VendorPath(0xCC);
  auto *A = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(PathA.data());
  auto *B = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(PathB.data());
  auto *C = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(PathC.data());
  EFI_DEVICE_PATH_PROTOCOL *Paths[] = {C, nullptr, A, B, nullptr};
  SortDevicePathArray(Paths, ARRAY_SIZE(Paths));
  EXPECT_EQ(Paths[0], nullptr);
  EXPECT_EQ(Paths[1], nullptr);
  EXPECT_EQ(Paths[2], A);
  EXPECT_EQ(Paths[3], B);
  EXPECT_EQ(Paths[4], C);

  EFI_DEVICE_PATH_PROTOCOL *None = nullptr;
  EXPECT_EQ(CompareDevicePathTexts(&None, &None), 0);
  EXPECT_LT(CompareDevicePathTexts(&None, &A), 0);
  EXPECT_GT(CompareDevicePathTexts(&A, &None), 0);
  EXPECT_EQ(CompareDevicePathTexts(&A, &A), 0);
}

}  // namespace
