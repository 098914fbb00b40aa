// An in-place quick sort with the caller's comparison routine, and the two comparisons the
// shell sorts with: strings without regard to case, and device paths by their text form.
#pragma once

#include <Uefi.h>

// Negative when Buffer1 sorts before Buffer2, 0 when equal, positive otherwise; both point
// at elements of the array.
typedef INTN(EFIAPI *SORT_COMPARE)(const VOID *Buffer1, const VOID *Buffer2);

// Sorts Count elements of ElementSize bytes in place; Buffer is one element of scratch for
// the exchanges.  The order of equal elements is not kept.  The stack it takes grows only
// with the logarithm of Count, whatever the input.
VOID QuickSortRange(VOID *BufferToSort, UINTN Count, UINTN ElementSize, SORT_COMPARE CompareFunction,
                    VOID *Buffer);

// Sorts an array of device-path pointers by their text (CompareDevicePathTexts);
// EFI_OUT_OF_RESOURCES when a text could not be made, the order then being no sure one.
EFI_STATUS SortDevicePathArray(EFI_DEVICE_PATH_PROTOCOL **BufferToSort, UINTN Count);

// Buffer1 and Buffer2 are addresses of CHAR16 pointers; compared with StriColl of the
// Unicode collation protocol (revision 2), located on first use.
INTN EFIAPI CompareStringsNoCase(const VOID *Buffer1, const VOID *Buffer2);

// Buffer1 and Buffer2 are addresses of device-path pointers.  NULL paths sort first; other
// paths compare by their text form without regard to case.
INTN EFIAPI CompareDevicePathTexts(const VOID *Buffer1, const VOID *Buffer2);
