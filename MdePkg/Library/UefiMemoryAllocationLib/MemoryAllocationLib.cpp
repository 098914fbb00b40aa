// Pool allocation through the boot services: all memory is EfiBootServicesData.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Turns a failed AllocatePool status into a null pointer for the allocators built on it. Resizing
// goes through a zeroed new buffer, a copy of the shared prefix and a free of the old buffer.
VOID *AllocateBootServicesBuffer(UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return nullptr;
  }
  return Buffer;
}

VOID *AllocateBuffer(UINTN Size) {
  return AllocateBootServicesBuffer(Size);
}

VOID *AllocateZeroedBuffer(UINTN Size) {
  VOID *Buffer = AllocateBootServicesBuffer(Size);
  if (Buffer == nullptr) {
    return nullptr;
  }
  return ZeroMem(Buffer, Size);
}

VOID *AllocateBufferCopy(UINTN AllocationSize, const VOID *Buffer) {
  ASSERT_EXPANDED(Buffer != NULL_POINTER);
  ASSERT_EXPANDED(AllocationSize <= (MAX_ADDRESS - (UINTN) Buffer + 1));
  // A buffer 0x10 bytes below the top of the address space admits at most 0x10 bytes.
  if (Buffer == nullptr || AllocationSize > MAX_ADDRESS - reinterpret_cast<UINTN>(Buffer) + 1) {
    return nullptr;
  }
  VOID *Copy = AllocateBootServicesBuffer(AllocationSize);
  if (Copy == nullptr) {
    return nullptr;
  }
  return CopyMem(Copy, Buffer, AllocationSize);
}

VOID *ResizeBuffer(UINTN OldSize, UINTN NewSize, VOID *OldBuffer) {
  VOID *NewBuffer = AllocateZeroedBuffer(NewSize);
  // When allocation fails, OldBuffer stays valid and still belongs to the caller; a null OldBuffer
  // makes this a plain zeroed allocation.
  if (NewBuffer == nullptr || OldBuffer == nullptr) {
    return NewBuffer;
  }
  CopyMem(NewBuffer, OldBuffer, MIN(OldSize, NewSize));
  FreeBuffer(OldBuffer);
  return NewBuffer;
}

VOID FreeBuffer(VOID *Buffer) {
  EFI_STATUS Status = gBS->FreePool(Buffer);
  ASSERT_EFI_ERROR(Status);
}
