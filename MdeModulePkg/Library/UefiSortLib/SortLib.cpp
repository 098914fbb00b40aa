// Quick sort in place, and the string and device-path comparisons used with it.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/UnicodeCollation.h>

namespace {

// Located by the first comparison and kept for the life of the image.
EFI_UNICODE_COLLATION_PROTOCOL *mSortCollation = nullptr;

// Set when a comparison could not make a device path's text: the order is then not the texts'.
BOOLEAN mTextShortage = FALSE;

BOOLEAN LocateSortCollation() {
  if (mSortCollation != nullptr) {
    return TRUE;
  }
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiUnicodeCollation2ProtocolGuid, nullptr, &Interface);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return FALSE;
  }
  mSortCollation = static_cast<EFI_UNICODE_COLLATION_PROTOCOL *>(Interface);
  return TRUE;
}

void Exchange(UINT8 *First, UINT8 *Second, UINTN ElementSize, VOID *Scratch) {
  if (First == Second) {
    return;
  }
  CopyMem(Scratch, First, ElementSize);
  CopyMem(First, Second, ElementSize);
  CopyMem(Second, Scratch, ElementSize);
}

// Lomuto partition around the last element; the pivot's final index.
UINTN Partition(UINT8 *Base, UINTN Count, UINTN ElementSize, SORT_COMPARE CompareFunction, VOID *Scratch) {
  UINT8 *Pivot = Base + (Count - 1) * ElementSize;
  UINTN NextSwap = 0;
  for (UINTN Index = 0; Index < Count - 1; Index++) {
    UINT8 *Element = Base + Index * ElementSize;
    if (CompareFunction(Element, Pivot) <= 0) {
      Exchange(Base + NextSwap * ElementSize, Element, ElementSize, Scratch);
      NextSwap++;
    }
  }
  Exchange(Base + NextSwap * ElementSize, Pivot, ElementSize, Scratch);
  return NextSwap;
}

// The two sides of a partition are sorted independently, so their order does not change the
// result: the smaller side is sorted by recursion (at most log2 (Count) deep), the larger by
// the loop.  Sorted or all-equal input would otherwise recurse once per element.
void Sort(UINT8 *Base, UINTN Count, UINTN ElementSize, SORT_COMPARE CompareFunction, VOID *Scratch) {
  while (Count >= 2) {
    const UINTN Before = Partition(Base, Count, ElementSize, CompareFunction, Scratch);
    UINT8 *After = Base + (Before + 1) * ElementSize;
    const UINTN AfterCount = Count - Before - 1;
    if (Before <= AfterCount) {
      Sort(Base, Before, ElementSize, CompareFunction, Scratch);
      Base = After;
      Count = AfterCount;
    } else {
      Sort(After, AfterCount, ElementSize, CompareFunction, Scratch);
      Count = Before;
    }
  }
}

}  // namespace

VOID QuickSortRange(VOID *BufferToSort, UINTN Count, UINTN ElementSize, SORT_COMPARE CompareFunction,
                    VOID *Buffer) {
  ASSERT_EXPANDED(BufferToSort != NULL_POINTER);
  ASSERT_EXPANDED(CompareFunction != NULL_POINTER);
  ASSERT_EXPANDED(Buffer != NULL_POINTER);
  if (BufferToSort == nullptr || CompareFunction == nullptr || Buffer == nullptr || ElementSize == 0) {
    return;
  }
  Sort(static_cast<UINT8 *>(BufferToSort), Count, ElementSize, CompareFunction, Buffer);
}

EFI_STATUS SortDevicePathArray(EFI_DEVICE_PATH_PROTOCOL **BufferToSort, UINTN Count) {
  ASSERT_EXPANDED(BufferToSort != NULL_POINTER);
  if (BufferToSort == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_DEVICE_PATH_PROTOCOL *Scratch = nullptr;  // one element: no pool needed
  mTextShortage = FALSE;
  QuickSortRange(BufferToSort, Count, sizeof(EFI_DEVICE_PATH_PROTOCOL *), CompareDevicePathTexts, &Scratch);
  return mTextShortage ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

INTN EFIAPI CompareStringsNoCase(const VOID *Buffer1, const VOID *Buffer2) {
  if (!LocateSortCollation()) {
    return 0;
  }
  const CHAR16 *First = *static_cast<CHAR16 *const *>(Buffer1);
  const CHAR16 *Second = *static_cast<CHAR16 *const *>(Buffer2);
  return mSortCollation->StriColl(mSortCollation, First, Second);
}

INTN EFIAPI CompareDevicePathTexts(const VOID *Buffer1, const VOID *Buffer2) {
  const EFI_DEVICE_PATH_PROTOCOL *First = *static_cast<EFI_DEVICE_PATH_PROTOCOL *const *>(Buffer1);
  const EFI_DEVICE_PATH_PROTOCOL *Second = *static_cast<EFI_DEVICE_PATH_PROTOCOL *const *>(Buffer2);
  if (First == nullptr) {
    return Second == nullptr ? 0 : -1;
  }
  if (Second == nullptr) {
    return 1;
  }
  if (!LocateSortCollation()) {
    return 0;
  }
  POOL_BUFFER<CHAR16> FirstText(DevicePathToText(First, FALSE, FALSE));
  POOL_BUFFER<CHAR16> SecondText(DevicePathToText(Second, FALSE, FALSE));
  if (FirstText.Get() == nullptr || SecondText.Get() == nullptr) {
    mTextShortage = TRUE;
  }
  if (FirstText.Get() == nullptr) {
    return -1;
  }
  if (SecondText.Get() == nullptr) {
    return 1;
  }
  return mSortCollation->StriColl(mSortCollation, FirstText.Get(), SecondText.Get());
}
