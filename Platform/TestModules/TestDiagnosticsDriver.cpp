// A bus driver for drvdiag: on a controller with the diagnosed-device protocol (opened
// BY_DRIVER, its device path BY_DRIVER and EXCLUSIVE) it makes one child (with the
// diagnosed-child protocol; the controller's device path opened BY_CHILD_CONTROLLER), and it diagnoses both
// through Driver Diagnostics 2 (en-US, fr-FR: standard and manufacturing pass, extended fails
// with an error type this driver owns and a text the caller frees) and through the older
// Driver Diagnostics (eng: standard only).  It also carries the older Driver Configuration and
// a name longer than the drivers table shows.
#include <Protocol/ComponentName2.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/DriverDiagnostics.h>

#include "TestProtocols.h"

namespace {

// Manages a single controller and its child, and answers name, diagnostics and configuration
// queries about them. Start opens the controller, builds the child and records both in mDevice;
// Stop takes the child away in one call and the controller in another. The query functions compare
// their handles with mDevice through IsDiagnosed, so they recognise a pair just while it is being
// driven. The entry point publishes all of these interfaces on the image handle.
EFI_BOOT_SERVICES *mBS;

// ChildPath has to outlive the child's handle, because the installed device path is this very
// memory. ChildInterface serves as an address to install, and its value is not used here.
struct DIAGNOSED {
  EFI_HANDLE Controller;
  EFI_HANDLE Child;
  EFI_DEVICE_PATH_PROTOCOL *ChildPath;  // pool
  UINT32 ChildInterface;                // the child protocol's (empty) interface
};

// There is one slot, and a null Controller means it is free. Start refuses a second controller
// while it is taken.
DIAGNOSED mDevice;

// The error type of a failed extended test: the driver's, never freed by a caller.
EFI_GUID mLoopbackErrorGuid = {0x7E57C0DE, 0x0D1A, 0x4C0B, {0x8A, 0x3B, 0x5D, 0x21, 0x9E, 0x60, 0xEE, 0x01}};

EFI_STATUS OpenDevice(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Agent, UINT32 Attributes) {
  VOID *Interface;
  return mBS->OpenProtocol(Controller, &gTestDiagnosedDeviceProtocolGuid, &Interface, This->DriverBindingHandle,
                           Agent, Attributes);
}

// The child holds the controller's device path, as its own path continues it.
EFI_STATUS OpenChildPath(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller) {
  VOID *Interface;
  return mBS->OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, &Interface, This->DriverBindingHandle,
                           mDevice.Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  // Opening BY_DRIVER shows both that the protocol exists and that no other driver holds it. The
  // probe is closed again so that Start can make the same open.
  EFI_STATUS Status = OpenDevice(This, Controller, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mBS->CloseProtocol(Controller, &gTestDiagnosedDeviceProtocolGuid, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                        EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  EFI_DEVICE_PATH_PROTOCOL *Path;
  // Tests for the free slot and fetches the device path before anything is opened, so this exit
  // has nothing to undo.
  if (mDevice.Controller != nullptr ||
      EFI_ERROR(mBS->HandleProtocol(Controller, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path)))) {
    return EFI_DEVICE_ERROR;
  }
  EFI_STATUS Status = OpenDevice(This, Controller, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The device path too, by driver and exclusive, as openinfo shows it.
  Status = mBS->OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path),
                             This->DriverBindingHandle, Controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE);
  // The first open has to be taken back, or the controller would stay claimed by a driver that did
  // not start.
  if (EFI_ERROR(Status)) {
    mBS->CloseProtocol(Controller, &gTestDiagnosedDeviceProtocolGuid, This->DriverBindingHandle, Controller);
    return Status;
  }
  mDevice.Controller = Controller;
  mDevice.ChildPath = TestChildPath(mBS, Path, 0);
  // A null handle makes the install below create a new one for the child.
  mDevice.Child = nullptr;
  if (mDevice.ChildPath == nullptr ||
      EFI_ERROR(mBS->InstallMultipleProtocolInterfaces(&mDevice.Child, &gEfiDevicePathProtocolGuid, mDevice.ChildPath,
                                                       &gTestDiagnosedChildProtocolGuid, &mDevice.ChildInterface,
                                                       nullptr))) {
    return EFI_SUCCESS;  // the controller is driven even without its child
  }
  // Recording the child as a user of the controller's device path is what links the two in the
  // handle database. Disconnecting finds the children to stop through such records.
  return OpenChildPath(This, Controller);
}

// Disconnecting a bus driver first calls this with the children and then with a count of 0 for the
// controller itself. As there is at most one child, the buffer is not read and mDevice says which
// handle is meant.
EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                       EFI_HANDLE *ChildHandleBuffer) {
  if (Controller != mDevice.Controller) {
    return EFI_DEVICE_ERROR;
  }
  if (NumberOfChildren == 0) {
    // Closes both opens that Start made. Clearing Controller then frees the slot for another
    // Start.
    mBS->CloseProtocol(Controller, &gEfiDevicePathProtocolGuid, This->DriverBindingHandle, Controller);
    mBS->CloseProtocol(Controller, &gTestDiagnosedDeviceProtocolGuid, This->DriverBindingHandle, Controller);
    mDevice.Controller = nullptr;
    return EFI_SUCCESS;
  }
  // The record names the child's handle, which disappears with its last protocol, so it is closed
  // while the handle is still valid.
  mBS->CloseProtocol(Controller, &gEfiDevicePathProtocolGuid, This->DriverBindingHandle, mDevice.Child);
  EFI_STATUS Status = mBS->UninstallMultipleProtocolInterfaces(mDevice.Child, &gEfiDevicePathProtocolGuid,
                                                               mDevice.ChildPath, &gTestDiagnosedChildProtocolGuid,
                                                               &mDevice.ChildInterface, nullptr);
  // If someone still uses the child's protocols it stays, and the record closed above is put back
  // so that it still counts as a child of this controller.
  if (EFI_ERROR(Status)) {
    (void)OpenChildPath(This, Controller);
    return Status;
  }
  // Freed after the uninstall has succeeded, since until then the handle database points at this
  // memory.
  mBS->FreePool(mDevice.ChildPath);
  mDevice.ChildPath = nullptr;
  mDevice.Child = nullptr;
  return EFI_SUCCESS;
}

EFI_DRIVER_BINDING_PROTOCOL mBinding = {Supported, Start, Stop, 0x10, nullptr, nullptr};

// Compares exactly, including case: en-us does not match en-US.
bool SameText(const CHAR8 *Left, const CHAR8 *Right) {
  while (*Left != 0 && *Left == *Right) {
    Left++;
    Right++;
  }
  return *Left == *Right;
}

// Whether the pair is one this driver diagnoses.
bool IsDiagnosed(EFI_HANDLE Controller, EFI_HANDLE Child) {
  // The null test matters while nothing is driven: mDevice.Controller is null then, and a null
  // argument would otherwise match it. A null Child asks about the controller itself.
  return Controller != nullptr && Controller == mDevice.Controller && (Child == nullptr || Child == mDevice.Child);
}

EFI_STATUS EFIAPI RunDiagnostics2(EFI_DRIVER_DIAGNOSTICS2_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                  EFI_DRIVER_DIAGNOSTIC_TYPE Type, const CHAR8 *Language, EFI_GUID **ErrorType,
                                  UINTN *BufferSize, CHAR16 **Buffer) {
  if (Language == nullptr || ErrorType == nullptr || BufferSize == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsDiagnosed(Controller, Child) || (!SameText(Language, "en-US") && !SameText(Language, "fr-FR"))) {
    return EFI_UNSUPPORTED;
  }
  // Type 1 is the extended test. The other types return before the outputs are written, so a
  // caller gets no error type or buffer with a pass.
  if (Type != 1) {
    return EFI_SUCCESS;  // standard and manufacturing pass
  }
  // The size is in bytes with the terminator: 20 characters and the null make 21 * 2 = 42.
  static const CHAR16 Text[] = u"Loopback test failed";
  *ErrorType = &mLoopbackErrorGuid;
  *BufferSize = sizeof(Text);
  // The text goes out in pool because the caller frees it, so the static array cannot be handed
  // over directly.
  if (EFI_ERROR(mBS->AllocatePool(EfiBootServicesData, sizeof(Text), reinterpret_cast<VOID **>(Buffer)))) {
    return EFI_OUT_OF_RESOURCES;
  }
  mBS->CopyMem(*Buffer, const_cast<CHAR16 *>(Text), sizeof(Text));
  return EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI RunDiagnostics1(EFI_DRIVER_DIAGNOSTICS_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                  EFI_DRIVER_DIAGNOSTIC_TYPE Type, const CHAR8 *Language, EFI_GUID **ErrorType,
                                  UINTN *BufferSize, CHAR16 **Buffer) {
  if (Language == nullptr || ErrorType == nullptr || BufferSize == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // This revision takes three-letter codes, so en-US is refused here and eng is refused by
  // RunDiagnostics2.
  if (!IsDiagnosed(Controller, Child) || !SameText(Language, "eng")) {
    return EFI_UNSUPPORTED;
  }
  return Type == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;  // the older revision only has the standard test
}

// The lists tell callers which codes to pass. Entries are separated by semicolons and have to
// agree with the comparisons in the two run functions.
EFI_DRIVER_DIAGNOSTICS2_PROTOCOL mDiagnostics2 = {RunDiagnostics2, "en-US;fr-FR"};
EFI_DRIVER_DIAGNOSTICS_PROTOCOL mDiagnostics1 = {RunDiagnostics1, "eng"};

// Hands out a pointer to static text, which stays valid as long as the driver is loaded and is not
// for the caller to free.
EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, const CHAR8 *Language, CHAR16 **DriverName) {
  static CHAR16 Name[] = u"Test Diagnostics Driver with both protocol revisions";
  if (Language == nullptr || DriverName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!SameText(Language, "en-US")) {
    return EFI_UNSUPPORTED;
  }
  *DriverName = Name;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                    const CHAR8 *Language, CHAR16 **Name) {
  static CHAR16 ControllerName[] = u"Diagnosed Test Controller";
  static CHAR16 ChildName[] = u"Diagnosed Test Child";
  if (Language == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsDiagnosed(Controller, Child) || !SameText(Language, "en-US")) {
    return EFI_UNSUPPORTED;
  }
  *Name = Child == nullptr ? ControllerName : ChildName;
  return EFI_SUCCESS;
}

EFI_COMPONENT_NAME2_PROTOCOL mName = {GetDriverName, GetControllerName, "en-US"};

EFI_STATUS EFIAPI SetOptions(EFI_DRIVER_CONFIGURATION_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                             EFI_HANDLE ChildHandle, const CHAR8 *Language,
                             EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *ActionRequired) {
  return EFI_UNSUPPORTED;
}
// Reports valid options for whatever handles it is given, without looking at them. Its two
// neighbours refuse instead, as there are no options to set or reset.
EFI_STATUS EFIAPI OptionsValid(EFI_DRIVER_CONFIGURATION_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                               EFI_HANDLE ChildHandle) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI ForceDefaults(EFI_DRIVER_CONFIGURATION_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                EFI_HANDLE ChildHandle, UINT32 DefaultType,
                                EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *ActionRequired) {
  return EFI_UNSUPPORTED;
}

EFI_DRIVER_CONFIGURATION_PROTOCOL mConfiguration = {SetOptions, OptionsValid, ForceDefaults, "eng"};

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mBS = SystemTable->BootServices;
  // Filled in at run time because the handle is not known before. As the binding handle is not
  // null, the install below adds to the image handle and creates no new one.
  mBinding.ImageHandle = ImageHandle;
  mBinding.DriverBindingHandle = ImageHandle;
  // One call for all five interfaces: if one cannot be installed, those already added are removed
  // again, so the driver does not appear with part of its protocols.
  return mBS->InstallMultipleProtocolInterfaces(
    &mBinding.DriverBindingHandle, &gEfiDriverBindingProtocolGuid, &mBinding, &gEfiComponentName2ProtocolGuid, &mName,
    &gEfiDriverDiagnostics2ProtocolGuid, &mDiagnostics2, &gEfiDriverDiagnosticsProtocolGuid, &mDiagnostics1,
    &gEfiDriverConfigurationProtocolGuid, &mConfiguration, nullptr);
}
