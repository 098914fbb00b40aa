// An application for the platform tests: does what the TEST_APP_REQUEST in its load options
// asks (return, allocate, leak, exit with exit data, count in a module global, start a nested
// image, call Exit on some handle) and reports back in the request.
#include <Protocol/LoadedImage.h>

#include "TestProtocols.h"

namespace {

EFI_BOOT_SERVICES *mBS;
UINTN mCounter;  // one per loaded copy of the module

UINTN TextBytes(const CHAR16 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  return (Length + 1) * sizeof(CHAR16);
}

EFI_STATUS Exit(EFI_HANDLE ImageHandle, TEST_APP_REQUEST *Request) {
  CHAR16 *Data = nullptr;
  UINTN Size = Request->ExitText != nullptr ? TextBytes(Request->ExitText) : 0;
  if (Size != 0) {
    if (EFI_ERROR(mBS->AllocatePool(EfiBootServicesData, Size, reinterpret_cast<VOID **>(&Data)))) {
      return EFI_OUT_OF_RESOURCES;
    }
    mBS->CopyMem(Data, Request->ExitText, Size);
  }
  mBS->Exit(ImageHandle, Request->Status, Size, Data);
  return EFI_ABORTED;  // Exit does not come back
}

EFI_STATUS StartNested(TEST_APP_REQUEST *Request) {
  CHAR16 *Data = nullptr;
  UINTN Size = 0;
  Request->TargetStatus = mBS->StartImage(Request->Target, &Size, &Data);
  Request->ExitDataSize = Size;
  if (Data != nullptr) {
    Request->ExitText0 = Data[0];
    mBS->FreePool(Data);
  }
  return Request->Status;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mBS = SystemTable->BootServices;
  EFI_LOADED_IMAGE_PROTOCOL *Image;
  EFI_STATUS Status = mBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Image));
  if (EFI_ERROR(Status) || Image->LoadOptionsSize < sizeof(TEST_APP_REQUEST)) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Request = static_cast<TEST_APP_REQUEST *>(Image->LoadOptions);
  VOID *Block;
  switch (Request->Action) {
    case TestAppAllocate:
    case TestAppLeak:
      if (EFI_ERROR(mBS->AllocatePool(EfiBootServicesData, Request->LeakSize, &Block))) {
        return EFI_OUT_OF_RESOURCES;
      }
      if (Request->Action == TestAppAllocate) {
        mBS->FreePool(Block);
      }
      return Request->Status;
    case TestAppExit:
      return Exit(ImageHandle, Request);
    case TestAppCount:
      Request->Counter = ++mCounter;
      return Request->Status;
    case TestAppStartNested:
      return StartNested(Request);
    case TestAppExitHandle:
      Request->TargetStatus = mBS->Exit(Request->Target, Request->Status, 0, nullptr);
      return Request->Status;
    default:
      return Request->Status;
  }
}
