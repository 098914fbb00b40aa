// A bus driver for the platform tests: on a controller with the test bus protocol it makes
// two children (one, for a remaining device path naming it; none, for an end node), each
// with a device path below the controller's and the test child protocol, and opens the bus
// BY_CHILD_CONTROLLER for each.
#include <Protocol/DriverBinding.h>
#include <Protocol/LoadedImage.h>

#include "TestProtocols.h"

namespace {

// Manages test controllers through a fixed table of bus slots, where a null Controller marks a
// free slot. Supported probes the bus protocol, Start holds it open, claims a slot and creates the
// wanted children, and Stop undoes this in two stages: calls naming children destroy those, and a
// call with none releases the controller. The slots and the boot services pointer are shared by
// these functions, so the entry point sets the pointer before it installs the binding.
EFI_BOOT_SERVICES *mBS;

constexpr UINTN kMaxBuses = 4;
constexpr UINTN kChildren = 2;

// The address of Interface is what gets installed on the child handle, so a slot must not move
// while its child exists. A null Handle means there is no child here.
struct BUS_CHILD {
  EFI_HANDLE Handle;
  EFI_DEVICE_PATH_PROTOCOL *Path;  // pool
  UINT32 Interface;                // the child protocol's (empty) interface
};

struct BUS {
  EFI_HANDLE Controller;
  BUS_CHILD Children[kChildren];
};

BUS mBuses[kMaxBuses];

// Also serves to allocate: FindBus(nullptr) returns the first free slot, or null when all four are
// taken.
BUS *FindBus(EFI_HANDLE Controller) {
  for (BUS &Bus : mBuses) {
    if (Bus.Controller == Controller) {
      return &Bus;
    }
  }
  return nullptr;
}

// Opening BY_DRIVER asks the same question Start will ask, so a controller that is already managed
// is turned down with the status of that open.
EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  VOID *Bus;
  EFI_STATUS Status = mBS->OpenProtocol(Controller, &gTestBusProtocolGuid, &Bus, This->DriverBindingHandle,
                                        Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The probe must leave no open behind, or the one in Start would find the bus already held by
  // this driver.
  mBS->CloseProtocol(Controller, &gTestBusProtocolGuid, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

EFI_STATUS CreateChild(EFI_DRIVER_BINDING_PROTOCOL *This, BUS *Bus, UINT32 Index,
                       const EFI_DEVICE_PATH_PROTOCOL *ParentPath) {
  BUS_CHILD &Child = Bus->Children[Index];
  Child.Path = TestChildPath(mBS, ParentPath, Index);
  if (Child.Path == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // A null handle makes the install create a new one and store it in the slot.
  Child.Handle = nullptr;
  EFI_STATUS Status = mBS->InstallMultipleProtocolInterfaces(&Child.Handle, &gEfiDevicePathProtocolGuid, Child.Path,
                                                             &gTestChildProtocolGuid, &Child.Interface, nullptr);
  if (EFI_ERROR(Status)) {
    mBS->FreePool(Child.Path);
    Child.Path = nullptr;
    return Status;
  }
  // This open records the child as belonging to the controller; DestroyChild closes it with the
  // same agent and child handles.
  VOID *Interface;
  return mBS->OpenProtocol(Bus->Controller, &gTestBusProtocolGuid, &Interface, This->DriverBindingHandle,
                           Child.Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                        EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  VOID *Interface;
  EFI_STATUS Status = mBS->OpenProtocol(Controller, &gTestBusProtocolGuid, &Interface, This->DriverBindingHandle,
                                        Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *ParentPath;
  Status = mBS->OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&ParentPath),
                             This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  // The slot is only looked up here and claimed after the check, so the failure path has just the
  // bus protocol to give back.
  BUS *Bus = FindBus(nullptr);
  if (EFI_ERROR(Status) || Bus == nullptr) {
    mBS->CloseProtocol(Controller, &gTestBusProtocolGuid, This->DriverBindingHandle, Controller);
    return EFI_DEVICE_ERROR;
  }
  Bus->Controller = Controller;
  TestLogCall(mBS, TestBusDriver, TestCallStart, Controller, 0, nullptr);
  for (UINT32 Index = 0; Index < kChildren; Index++) {
    // No remaining path asks for both children, and a node with Index 1 for the second alone. The
    // end node is tested first because it carries no Index to read; it creates no child, yet the
    // controller counts as started.
    bool Wanted = RemainingDevicePath == nullptr ||
                  (!TestIsEndNode(RemainingDevicePath) &&
                   reinterpret_cast<TEST_CHILD_NODE *>(RemainingDevicePath)->Index == Index);
    if (Wanted) {
      CreateChild(This, Bus, Index, ParentPath);
    }
  }
  return EFI_SUCCESS;
}

// Destroys one child; on refusal (a driver on it will not stop) the child stays as it was.
EFI_STATUS DestroyChild(EFI_DRIVER_BINDING_PROTOCOL *This, BUS *Bus, EFI_HANDLE Handle) {
  for (BUS_CHILD &Child : Bus->Children) {
    // Empty slots hold a null Handle, so a null argument would match one; it is skipped and ends
    // as EFI_INVALID_PARAMETER.
    if (Child.Handle != Handle || Handle == nullptr) {
      continue;
    }
    mBS->CloseProtocol(Bus->Controller, &gTestBusProtocolGuid, This->DriverBindingHandle, Handle);
    EFI_STATUS Status = mBS->UninstallMultipleProtocolInterfaces(Handle, &gEfiDevicePathProtocolGuid, Child.Path,
                                                                 &gTestChildProtocolGuid, &Child.Interface, nullptr);
    if (EFI_ERROR(Status)) {
      VOID *Interface;
      // The link was closed before the uninstall, so a refusal has to reopen it to keep the child
      // attached to its controller.
      mBS->OpenProtocol(Bus->Controller, &gTestBusProtocolGuid, &Interface, This->DriverBindingHandle, Handle,
                        EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      return Status;
    }
    // The path was the installed interface until now, so it can be freed only once the uninstall
    // has succeeded.
    mBS->FreePool(Child.Path);
    Child.Path = nullptr;
    Child.Handle = nullptr;
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

// The call is logged before the refusal test, so refused stops show up in the log too, and a
// refusal changes nothing.
EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                       EFI_HANDLE *ChildHandleBuffer) {
  TestLogCall(mBS, TestBusDriver, TestCallStop, Controller, NumberOfChildren, ChildHandleBuffer);
  BUS *Bus = FindBus(Controller);
  if (Bus == nullptr || TestStopRefused(mBS, TestBusDriver)) {
    return EFI_DEVICE_ERROR;
  }
  // Releasing the controller does not look at the children, so they must have been destroyed by an
  // earlier call. Clearing Controller frees the slot for another Start.
  if (NumberOfChildren == 0) {
    mBS->CloseProtocol(Controller, &gTestBusProtocolGuid, This->DriverBindingHandle, Controller);
    mBS->CloseProtocol(Controller, &gEfiDevicePathProtocolGuid, This->DriverBindingHandle, Controller);
    Bus->Controller = nullptr;
    return EFI_SUCCESS;
  }
  EFI_STATUS Result = EFI_SUCCESS;
  // One failure does not end the loop: if the first of two children refuses, the second is still
  // destroyed and the result is EFI_DEVICE_ERROR.
  for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
    if (EFI_ERROR(DestroyChild(This, Bus, ChildHandleBuffer[Index]))) {
      Result = EFI_DEVICE_ERROR;
    }
  }
  return Result;
}

EFI_DRIVER_BINDING_PROTOCOL mBinding = {Supported, Start, Stop, 0x10, nullptr, nullptr};

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mBS = SystemTable->BootServices;
  mBinding.ImageHandle = ImageHandle;
  // The binding goes onto the image's own handle, which then serves as the agent in the opens and
  // closes above.
  mBinding.DriverBindingHandle = ImageHandle;
  return mBS->InstallProtocolInterface(&mBinding.DriverBindingHandle, &gEfiDriverBindingProtocolGuid,
                                       EFI_NATIVE_INTERFACE, &mBinding);
}
