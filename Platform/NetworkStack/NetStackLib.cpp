// The shared part of the network stack images.
#include "NetStackLib.h"

namespace {

// Brings an image up on the boot services and gives it zeroed pool, deferred calls and the
// Internet checksum. NetStackStart comes first: it sets up gBS and gImageHandle, which the binding
// and pool functions use, and on request finds the protocol kept in mDeferredCalls. NetQueueCall
// and NetDispatchCalls use that pointer unchecked, so they need a start with NeedsDeferredCalls
// TRUE that succeeded.
DEFERRED_CALL_PROTOCOL *mDeferredCalls;

}  // namespace

EFI_STATUS NetStackStart(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, BOOLEAN NeedsDeferredCalls) {
  InitDebugUart();
  EFI_STATUS Status = UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  if (EFI_ERROR(Status) || !NeedsDeferredCalls) {
    return Status;
  }
  VOID *Interface = nullptr;
  Status = gBS->LocateProtocol(&gDeferredCallProtocolGuid, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "%a: no deferred-call protocol\n", gEfiCallerBaseName));
    return EFI_NOT_READY;
  }
  mDeferredCalls = static_cast<DEFERRED_CALL_PROTOCOL *>(Interface);
  return EFI_SUCCESS;
}

EFI_STATUS NetStackInstallBinding(EFI_DRIVER_BINDING_PROTOCOL *Binding, EFI_DRIVER_BINDING_SUPPORTED Supported,
                                  EFI_DRIVER_BINDING_START Start, EFI_DRIVER_BINDING_STOP Stop) {
  Binding->Supported = Supported;
  Binding->Start = Start;
  Binding->Stop = Stop;
  Binding->Version = 0x10;
  Binding->ImageHandle = gImageHandle;
  Binding->DriverBindingHandle = gImageHandle;
  // A local copy, because the call takes the handle by address as an in-out parameter.
  EFI_HANDLE Handle = gImageHandle;
  return gBS->InstallProtocolInterface(&Handle, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE, Binding);
}

VOID *NetAllocateZero(UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return nullptr;
  }
  ZeroMem(Buffer, Size);
  return Buffer;
}

VOID NetFree(VOID *Buffer) {
  if (Buffer != nullptr) {
    gBS->FreePool(Buffer);
  }
}

EFI_STATUS NetQueueCall(DEFERRED_PROCEDURE Procedure, VOID *Context) {
  return mDeferredCalls->QueueCall(mDeferredCalls, TPL_CALLBACK, Procedure, Context);
}

VOID NetDispatchCalls() {
  mDeferredCalls->DispatchCalls(mDeferredCalls);
}

UINT32 NetChecksumAdd(UINT32 Sum, const UINT8 *Bytes, UINTN Size) {
  // Index + 1 < Size leaves out a lone last byte and holds for Size 0, where Size - 1 would wrap.
  for (UINTN Index = 0; Index + 1 < Size; Index += 2) {
    Sum += NetGet16(Bytes + Index);
  }
  // A lone last byte counts as the high half of a word: 01 02 03 adds 0x0102 + 0x0300 = 0x0402.
  // When sums are chained, only the last piece may have an odd size.
  if ((Size & 1) != 0) {
    Sum += static_cast<UINT32>(Bytes[Size - 1]) << 8;
  }
  return Sum;
}

UINT16 NetChecksumFinish(UINT32 Sum) {
  // Adding the carry can carry again: 0x1FFFF becomes 0x10000, then 1, and the result is 0xFFFE.
  while ((Sum >> 16) != 0) {
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return static_cast<UINT16>(~Sum);
}
