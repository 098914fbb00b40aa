// Connecting and disconnecting controllers (UEFI 2.10, 7.3.12 and 7.3.13).
//
// A driver manages a controller when it holds one of the controller's interfaces open
// BY_DRIVER; its children are the handles it names in BY_CHILD_CONTROLLER opens of the
// controller's interfaces.  Both are read from the open records, never kept aside, so they
// are always what the drivers actually did.
#include "DriverModel.h"

#include <Protocol/DriverBinding.h>

#include <algorithm>
#include <vector>

#include "Event.h"
#include "HandleInternal.h"
#include "PlatformLib.h"

namespace {

// A driver binding instance and the handle it lives on (checked before every call: a Start
// may unload another driver).
struct BINDING {
  EFI_HANDLE Handle;
  EFI_DRIVER_BINDING_PROTOCOL *Protocol;
};

bool StillInstalled(const BINDING &Binding) {
  return PlatformHandleHasProtocol(Binding.Handle, &gEfiDriverBindingProtocolGuid) &&
         PlatformGetProtocol(Binding.Handle, &gEfiDriverBindingProtocolGuid) == Binding.Protocol;
}

void AddBinding(std::vector<BINDING> *Bindings, EFI_HANDLE Handle) {
  auto *Protocol =
    static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(PlatformGetProtocol(Handle, &gEfiDriverBindingProtocolGuid));
  if (Protocol == nullptr) {
    return;
  }
  for (const BINDING &Known : *Bindings) {
    if (Known.Protocol == Protocol) {
      return;
    }
  }
  Bindings->push_back({Handle, Protocol});
}

// The drivers to try, in order: those the caller names, then every other one by Version,
// highest first (ties in handle order).  The platform has no driver override protocols.
std::vector<BINDING> DriversToTry(EFI_HANDLE *DriverImageHandle, const std::vector<EFI_HANDLE> &AllBindings) {
  std::vector<BINDING> Bindings;
  for (EFI_HANDLE *Named = DriverImageHandle; Named != nullptr && *Named != nullptr; Named++) {
    AddBinding(&Bindings, *Named);
  }
  UINTN Preferred = Bindings.size();
  for (EFI_HANDLE Handle : AllBindings) {
    AddBinding(&Bindings, Handle);
  }
  std::stable_sort(Bindings.begin() + Preferred, Bindings.end(), [](const BINDING &A, const BINDING &B) {
    return A.Protocol->Version > B.Protocol->Version;
  });
  return Bindings;
}

// One pass over the drivers: each that supports the controller is started once.
// EFI_NOT_READY when a Start added driver binding protocols: the pass must begin again.
EFI_STATUS ConnectSingleController(EFI_HANDLE Controller, EFI_HANDLE *DriverImageHandle,
                                   EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  std::vector<EFI_HANDLE> AllBindings = PlatformHandles(&gEfiDriverBindingProtocolGuid);
  if (AllBindings.empty()) {
    return EFI_NOT_FOUND;
  }
  std::vector<BINDING> Bindings = DriversToTry(DriverImageHandle, AllBindings);
  std::vector<bool> Tried(Bindings.size(), false);
  bool Started = false;
  bool Found = true;
  while (Found && PlatformIsValidHandle(Controller)) {
    Found = false;
    for (UINTN Index = 0; Index < Bindings.size() && !Found; Index++) {
      if (Tried[Index] || !StillInstalled(Bindings[Index])) {
        continue;
      }
      EFI_DRIVER_BINDING_PROTOCOL *Binding = Bindings[Index].Protocol;
      if (EFI_ERROR(Binding->Supported(Binding, Controller, RemainingDevicePath))) {
        continue;
      }
      Tried[Index] = true;
      Found = true;
      if (!EFI_ERROR(Binding->Start(Binding, Controller, RemainingDevicePath))) {
        Started = true;
      }
    }
    if (PlatformHandles(&gEfiDriverBindingProtocolGuid).size() > AllBindings.size()) {
      return EFI_NOT_READY;
    }
  }
  if (Started || (RemainingDevicePath != nullptr && PlatformIsEndNode(RemainingDevicePath))) {
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// The children that Agent (every agent for NULL) made of Controller, in the order of the
// open records, each once.
std::vector<EFI_HANDLE> ChildrenOf(EFI_HANDLE Controller, EFI_HANDLE Agent) {
  std::vector<EFI_HANDLE> Children;
  for (const PLATFORM_OPEN_RECORD &Open : PlatformOpenRecords(Controller)) {
    if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) == 0 ||
        (Agent != nullptr && Open.AgentHandle != Agent)) {
      continue;
    }
    if (std::find(Children.begin(), Children.end(), Open.ControllerHandle) == Children.end()) {
      Children.push_back(Open.ControllerHandle);
    }
  }
  return Children;
}

// The drivers managing Controller, in the order of their first BY_DRIVER open.
std::vector<EFI_HANDLE> DriversOf(EFI_HANDLE Controller) {
  std::vector<EFI_HANDLE> Drivers;
  for (const PLATFORM_OPEN_RECORD &Open : PlatformOpenRecords(Controller)) {
    if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 &&
        std::find(Drivers.begin(), Drivers.end(), Open.AgentHandle) == Drivers.end()) {
      Drivers.push_back(Open.AgentHandle);
    }
  }
  return Drivers;
}

enum class STOP_RESULT { Stopped, NotManaging, Failed };

// Stops one driver on Controller: the children first (only ChildHandle when given), then,
// once no child is left to it, the driver itself.
STOP_RESULT StopDriver(EFI_HANDLE Controller, EFI_HANDLE Driver, EFI_HANDLE ChildHandle, EFI_STATUS *Status) {
  std::vector<EFI_HANDLE> Drivers = DriversOf(Controller);
  if (std::find(Drivers.begin(), Drivers.end(), Driver) == Drivers.end()) {
    return STOP_RESULT::NotManaging;
  }
  std::vector<EFI_HANDLE> Children = ChildrenOf(Controller, Driver);
  bool AllChildren = ChildHandle == nullptr;
  if (ChildHandle != nullptr) {
    if (std::find(Children.begin(), Children.end(), ChildHandle) == Children.end()) {
      return STOP_RESULT::NotManaging;
    }
    AllChildren = Children.size() == 1;
    Children = {ChildHandle};
  }
  auto *Binding =
    static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(PlatformGetProtocol(Driver, &gEfiDriverBindingProtocolGuid));
  if (Binding == nullptr) {
    *Status = EFI_INVALID_PARAMETER;
    return STOP_RESULT::Failed;
  }
  *Status = EFI_SUCCESS;
  if (!Children.empty()) {
    *Status = Binding->Stop(Binding, Controller, Children.size(), Children.data());
  }
  if (!EFI_ERROR(*Status) && AllChildren) {
    *Status = Binding->Stop(Binding, Controller, 0, nullptr);
  }
  return EFI_ERROR(*Status) ? STOP_RESULT::Failed : STOP_RESULT::Stopped;
}

}  // namespace

EFI_STATUS EFIAPI CoreConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                        EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive) {
  PlatformSafePoint();
  if (!PlatformIsValidHandle(ControllerHandle)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status;
  do {
    Status = ConnectSingleController(ControllerHandle, DriverImageHandle, RemainingDevicePath);
  } while (Status == EFI_NOT_READY);
  if (Recursive && PlatformIsValidHandle(ControllerHandle)) {
    for (EFI_HANDLE Child : ChildrenOf(ControllerHandle, nullptr)) {
      if (PlatformIsValidHandle(Child)) {
        CoreConnectController(Child, nullptr, nullptr, TRUE);
      }
    }
  }
  return Status;
}

EFI_STATUS EFIAPI CoreDisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                           EFI_HANDLE ChildHandle) {
  PlatformSafePoint();
  if (!PlatformIsValidHandle(ControllerHandle) ||
      (DriverImageHandle != nullptr && !PlatformIsValidHandle(DriverImageHandle)) ||
      (ChildHandle != nullptr && !PlatformIsValidHandle(ChildHandle))) {
    return EFI_INVALID_PARAMETER;
  }
  if (DriverImageHandle != nullptr &&
      !PlatformHandleHasProtocol(DriverImageHandle, &gEfiDriverBindingProtocolGuid)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> Drivers =
    DriverImageHandle != nullptr ? std::vector<EFI_HANDLE>{DriverImageHandle} : DriversOf(ControllerHandle);
  // Success when a driver stopped or none had to; otherwise the error of the last refusal.
  bool Stopped = false;
  EFI_STATUS Failure = EFI_SUCCESS;
  for (EFI_HANDLE Driver : Drivers) {
    if (!PlatformIsValidHandle(ControllerHandle)) {
      break;
    }
    EFI_STATUS Status = EFI_SUCCESS;
    STOP_RESULT Result = StopDriver(ControllerHandle, Driver, ChildHandle, &Status);
    Stopped = Stopped || Result == STOP_RESULT::Stopped;
    if (Result == STOP_RESULT::Failed) {
      Failure = Status;
    }
  }
  return Stopped ? EFI_SUCCESS : Failure;
}
