// A hybrid driver for the handle-parsing tests: on a controller with the test hybrid bus
// protocol it both drives the controller (opened BY_DRIVER, and a service protocol of its own
// put on the controller itself) and makes one child with the test child protocol (opened
// BY_CHILD_CONTROLLER).  Its image carries component name 2 (en-US, fr-FR), driver
// configuration 2 and driver diagnostics 2.
#include <Protocol/ComponentName2.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/DriverDiagnostics.h>

#include "TestProtocols.h"

namespace {

// Tracks driven controllers in a fixed table of slots, next to the open records that the firmware
// keeps. Supported probes the bus protocol; Start takes a free slot, holds the bus protocol,
// publishes the service and then tries to make the child. Stop undoes this in two steps, child
// first and controller second, after which the slot is free again. The entry point has to set mBS
// before the binding is installed, since the binding's functions reach the firmware through it.
EFI_BOOT_SERVICES *mBS;

// With all 4 slots taken, Start for a fifth controller returns EFI_OUT_OF_RESOURCES before it
// opens anything.
constexpr UINTN kMaxControllers = 4;

// A null Controller marks a free slot, which is how the zero-filled table starts out.
struct HYBRID {
  EFI_HANDLE Controller;
  EFI_HANDLE Child;
  EFI_DEVICE_PATH_PROTOCOL *ChildPath;  // pool
  // The address of this field is what gets registered, so uninstalling must pass the same address
  // and a slot in use must not move. The same holds for ChildInterface.
  UINT32 Service;                       // the service protocol's (empty) interface
  UINT32 ChildInterface;                // the child protocol's (empty) interface
};

HYBRID mHybrids[kMaxControllers];

// Doubles as the allocator: nullptr finds the first free slot, a handle finds the slot that drives
// it.
HYBRID *FindHybrid(EFI_HANDLE Controller) {
  for (HYBRID &Hybrid : mHybrids) {
    if (Hybrid.Controller == Controller) {
      return &Hybrid;
    }
  }
  return nullptr;
}

// Agent is the controller itself for a BY_DRIVER open and the child for a BY_CHILD_CONTROLLER
// open. The interface pointer is dropped because only the open record matters.
EFI_STATUS OpenBus(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Agent, UINT32 Attributes) {
  VOID *Interface;
  return mBS->OpenProtocol(Controller, &gTestHybridBusProtocolGuid, &Interface, This->DriverBindingHandle, Agent,
                           Attributes);
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  EFI_STATUS Status = OpenBus(This, Controller, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The probe must leave no record behind, or Start's own BY_DRIVER open would be refused.
  mBS->CloseProtocol(Controller, &gTestHybridBusProtocolGuid, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

// Expects Hybrid->Controller to be filled in and Hybrid->Child to be null, so that the firmware
// creates a new handle and stores it there.
EFI_STATUS CreateChild(EFI_DRIVER_BINDING_PROTOCOL *This, HYBRID *Hybrid) {
  EFI_DEVICE_PATH_PROTOCOL *ParentPath;
  EFI_STATUS Status = mBS->HandleProtocol(Hybrid->Controller, &gEfiDevicePathProtocolGuid,
                                          reinterpret_cast<VOID **>(&ParentPath));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // For a parent with 12 bytes of nodes before its end node, the new path takes 12 + 8 + 4 = 24
  // bytes.
  Hybrid->ChildPath = TestChildPath(mBS, ParentPath, 0);
  if (Hybrid->ChildPath == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Once this succeeds the handle database points at ChildPath, so the pool must stay allocated
  // until the child is uninstalled.
  Status = mBS->InstallMultipleProtocolInterfaces(&Hybrid->Child, &gEfiDevicePathProtocolGuid, Hybrid->ChildPath,
                                                  &gTestChildProtocolGuid, &Hybrid->ChildInterface, nullptr);
  if (EFI_ERROR(Status)) {
    mBS->FreePool(Hybrid->ChildPath);
    Hybrid->ChildPath = nullptr;
    return Status;
  }
  // This record ties the child to its parent; DisconnectController uses it to find the children it
  // passes to Stop.
  return OpenBus(This, Hybrid->Controller, Hybrid->Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                        EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  HYBRID *Hybrid = FindHybrid(nullptr);
  if (Hybrid == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The slot is not claimed yet, so an error return from here on leaves it free.
  EFI_STATUS Status = OpenBus(This, Controller, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = mBS->InstallProtocolInterface(&Controller, &gTestHybridServiceProtocolGuid, EFI_NATIVE_INTERFACE,
                                         &Hybrid->Service);
  if (EFI_ERROR(Status)) {
    mBS->CloseProtocol(Controller, &gTestHybridBusProtocolGuid, This->DriverBindingHandle, Controller);
    return Status;
  }
  // Claims the slot, which has to happen before CreateChild reads the controller from it.
  Hybrid->Controller = Controller;
  // An end node asks for no child. Any other path makes the child without being compared with it.
  if (RemainingDevicePath == nullptr || !TestIsEndNode(RemainingDevicePath)) {
    (void)CreateChild(This, Hybrid);  // the controller is driven even without its child
  }
  return EFI_SUCCESS;
}

// A call with children removes the child and keeps the controller driven; a call with a count of
// zero gives up the controller.
EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                       EFI_HANDLE *ChildHandleBuffer) {
  HYBRID *Hybrid = FindHybrid(Controller);
  if (Hybrid == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  if (NumberOfChildren != 0) {
    if (Hybrid->Child == nullptr || ChildHandleBuffer[0] != Hybrid->Child) {
      return EFI_INVALID_PARAMETER;
    }
    mBS->CloseProtocol(Controller, &gTestHybridBusProtocolGuid, This->DriverBindingHandle, Hybrid->Child);
    EFI_STATUS Status = mBS->UninstallMultipleProtocolInterfaces(Hybrid->Child, &gEfiDevicePathProtocolGuid,
                                                                 Hybrid->ChildPath, &gTestChildProtocolGuid,
                                                                 &Hybrid->ChildInterface, nullptr);
    // The child is still installed, so its record on the parent is put back and the slot stays as
    // it was for a later attempt.
    if (EFI_ERROR(Status)) {
      (void)OpenBus(This, Controller, Hybrid->Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      return Status;
    }
    // Freed only after the uninstall, because until then the child's handle refers to this memory.
    mBS->FreePool(Hybrid->ChildPath);
    Hybrid->ChildPath = nullptr;
    Hybrid->Child = nullptr;
    return EFI_SUCCESS;
  }
  // Uninstalling makes the firmware disconnect drivers that hold the service. Doing it before
  // closing the bus means a refusal leaves the controller driven and its slot in use.
  EFI_STATUS Status = mBS->UninstallProtocolInterface(Controller, &gTestHybridServiceProtocolGuid, &Hybrid->Service);
  if (EFI_ERROR(Status)) {
    return Status;  // a driver of the service would not stop
  }
  mBS->CloseProtocol(Controller, &gTestHybridBusProtocolGuid, This->DriverBindingHandle, Controller);
  Hybrid->Controller = nullptr;
  return EFI_SUCCESS;
}

EFI_DRIVER_BINDING_PROTOCOL mBinding = {Supported, Start, Stop, 0x10, nullptr, nullptr};

EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, const CHAR8 *Language, CHAR16 **DriverName) {
  // Static because the caller receives a pointer that must outlive the call.
  static CHAR16 English[] = u"Test Hybrid Driver";
  static CHAR16 French[] = u"Pilote hybride de test";
  if (Language == nullptr || DriverName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Matches whole tags only: "en" against "en-US" stops at index 2, where the tag still has '-',
  // and fails.
  auto Is = [Language](const char *Tag) {
    UINTN Index = 0;
    while (Tag[Index] != 0 && Language[Index] == Tag[Index]) {
      Index++;
    }
    return Tag[Index] == 0 && Language[Index] == 0;
  };
  if (Is("en-US")) {
    *DriverName = English;
    return EFI_SUCCESS;
  }
  if (Is("fr-FR")) {
    *DriverName = French;
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                    EFI_HANDLE ChildHandle, const CHAR8 *Language, CHAR16 **ControllerName) {
  return EFI_UNSUPPORTED;
}

// The language list has to agree with the tags that GetDriverName compares.
EFI_COMPONENT_NAME2_PROTOCOL mName = {GetDriverName, GetControllerName, "en-US;fr-FR"};

EFI_STATUS EFIAPI SetOptions(EFI_DRIVER_CONFIGURATION2_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                             EFI_HANDLE ChildHandle, const CHAR8 *Language,
                             EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *ActionRequired) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI OptionsValid(EFI_DRIVER_CONFIGURATION2_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                               EFI_HANDLE ChildHandle) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ForceDefaults(EFI_DRIVER_CONFIGURATION2_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                EFI_HANDLE ChildHandle, UINT32 DefaultType,
                                EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *ActionRequired) {
  return EFI_UNSUPPORTED;
}

EFI_DRIVER_CONFIGURATION2_PROTOCOL mConfiguration = {SetOptions, OptionsValid, ForceDefaults, "en-US"};

EFI_STATUS EFIAPI RunDiagnostics(EFI_DRIVER_DIAGNOSTICS2_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                 EFI_HANDLE ChildHandle, EFI_DRIVER_DIAGNOSTIC_TYPE DiagnosticType,
                                 const CHAR8 *Language, EFI_GUID **ErrorType, UINTN *BufferSize, CHAR16 **Buffer) {
  // Runs no test: the status depends only on whether a slot holds ControllerHandle, and the output
  // parameters are left untouched.
  return FindHybrid(ControllerHandle) != nullptr ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_DRIVER_DIAGNOSTICS2_PROTOCOL mDiagnostics = {RunDiagnostics, "en-US"};

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mBS = SystemTable->BootServices;
  mBinding.ImageHandle = ImageHandle;
  // A non-null handle makes the install below add the protocols to the image's own handle instead
  // of a new one.
  mBinding.DriverBindingHandle = ImageHandle;
  return mBS->InstallMultipleProtocolInterfaces(&mBinding.DriverBindingHandle, &gEfiDriverBindingProtocolGuid,
                                                &mBinding, &gEfiComponentName2ProtocolGuid, &mName,
                                                &gEfiDriverConfiguration2ProtocolGuid, &mConfiguration,
                                                &gEfiDriverDiagnostics2ProtocolGuid, &mDiagnostics, nullptr);
}
