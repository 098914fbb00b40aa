// A driver with the driver configuration protocol, for drvcfg: built once with revision 2
// (RFC 4646 languages) and once with the older revision (ISO 639-2).  At entry it makes four
// controllers on vendor device paths, which its binding drives.  The action it asks for is
// the controller's number for SetOptions (0 none, 1 stop, 2 restart the controller, 3 restart
// the platform) and the low two bits of the default type for ForceDefaults; a default type
// with bit 4 set makes the next Stop fail.  OptionsValid finds controller 1's options invalid.
// Controller 3 of revision 2 also offers HII configuration access, but has no package list.
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/HiiConfigAccess.h>

namespace {

// Gives a driver configuration client four controllers with predictable answers. The entry point
// installs the binding and configuration protocols on the image handle, then creates the
// controllers, each with a device path and a private protocol that the binding claims. The
// configuration calls turn a handle into its number with IndexOf and derive their answer from it
// or from the default type. ForceDefaults and Stop are tied together by mFailNextStop.
EFI_BOOT_SERVICES *mBS;

#if TEST_DRIVER_CONFIG_REVISION == 1
const EFI_GUID *const mConfigurationGuid = &gEfiDriverConfigurationProtocolGuid;
constexpr const CHAR8 *mLanguages = "eng;fra";
constexpr UINT8 mTag = 0x10;
#else
const EFI_GUID *const mConfigurationGuid = &gEfiDriverConfiguration2ProtocolGuid;
constexpr const CHAR8 *mLanguages = "en-US;fr-FR";
constexpr UINT8 mTag = 0x20;
#endif

// The controllers' own protocol, one per revision so that each driver drives its own four.
EFI_GUID mDeviceGuid = {0x5E1C0F0A, 0x31D4, 0x4B7E, {0x9A, 0x61, 0x0C, 0x27, 0x44, 0xB8, 0x10, mTag}};

#pragma pack(push, 1)
// A vendor node followed directly by the end node. Index is the vendor data that makes the four
// paths differ, since they share one GUID.
struct CONTROLLER_PATH {
  UINT8 Type, SubType;
  UINT16 Length;
  EFI_GUID Guid;
  UINT8 Index;
  UINT8 End[4];
};
#pragma pack(pop)

struct CONTROLLER {
  EFI_HANDLE Handle;
  CONTROLLER_PATH Path;
  // Only its address is used, as the interface installed under mDeviceGuid; the value is never
  // read.
  UINT32 Interface;
};

// Static because the firmware keeps pointers to the paths and interfaces. The handles start out
// null, which makes the entry point's install calls create new ones.
CONTROLLER mControllers[4];
BOOLEAN mFailNextStop;

int IndexOf(EFI_HANDLE Controller) {
  for (int Index = 0; Index < 4; Index++) {
    // A null handle must not match: before the entry point has filled the table, its empty entries
    // are null as well.
    if (mControllers[Index].Handle == Controller && Controller != nullptr) {
      return Index;
    }
  }
  return -1;
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  VOID *Interface;
  // Tries the same exclusive open that Start makes, so it fails when a driver already holds the
  // controller. It is closed again below because Supported must leave no claim behind.
  EFI_STATUS Status =
      mBS->OpenProtocol(Controller, &mDeviceGuid, &Interface, This->DriverBindingHandle, Controller,
                        EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mBS->CloseProtocol(Controller, &mDeviceGuid, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                        EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  VOID *Interface;
  // The open left standing is all there is to managing a controller: it marks the controller as
  // driven until Stop closes it.
  return mBS->OpenProtocol(Controller, &mDeviceGuid, &Interface, This->DriverBindingHandle, Controller,
                           EFI_OPEN_PROTOCOL_BY_DRIVER);
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                       EFI_HANDLE *ChildHandleBuffer) {
  // Fails once, before the close, so the controller stays managed; with the flag cleared, a second
  // Stop goes through. The flag belongs to no controller: whichever is stopped next gets the
  // error.
  if (mFailNextStop) {
    mFailNextStop = FALSE;
    return EFI_DEVICE_ERROR;
  }
  return mBS->CloseProtocol(Controller, &mDeviceGuid, This->DriverBindingHandle, Controller);
}

EFI_DRIVER_BINDING_PROTOCOL mBinding = {Supported, Start, Stop, 0x10, nullptr, nullptr};

EFI_STATUS EFIAPI SetOptions(EFI_DRIVER_CONFIGURATION2_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                             EFI_HANDLE ChildHandle, const CHAR8 *Language,
                             EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *ActionRequired) {
  if (ActionRequired == nullptr || Language == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A null controller means the driver itself and is accepted with action 0, the same answer as
  // controller 0. A handle that is not one of the four is refused.
  const int Index = IndexOf(ControllerHandle);
  if (ControllerHandle != nullptr && Index < 0) {
    return EFI_UNSUPPORTED;
  }
  *ActionRequired = Index < 0 ? 0 : static_cast<UINT32>(Index);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OptionsValid(EFI_DRIVER_CONFIGURATION2_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                               EFI_HANDLE ChildHandle) {
  const int Index = IndexOf(ControllerHandle);
  // Unlike SetOptions, a null controller is refused here, because IndexOf gives -1 for it.
  if (Index < 0) {
    return EFI_UNSUPPORTED;
  }
  return Index == 1 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS EFIAPI ForceDefaults(EFI_DRIVER_CONFIGURATION2_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                EFI_HANDLE ChildHandle, UINT32 DefaultType,
                                EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *ActionRequired) {
  if (ActionRequired == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // 0x13 is the highest type with meaning here, bit 4 plus both action bits. Type 0x12 asks for
  // action 0x12 & 3 = 2, restart the controller, and arms the failure of the Stop that this
  // restart needs.
  if (IndexOf(ControllerHandle) < 0 || DefaultType > 0x13) {
    return EFI_UNSUPPORTED;
  }
  // Assigned on each accepted call, so a later type without bit 4 disarms a failure still pending.
  mFailNextStop = (DefaultType & 0x10) != 0;
  *ActionRequired = DefaultType & 3;
  return EFI_SUCCESS;
}

// One structure serves both builds; only the GUID it is installed under and the language list
// differ.
EFI_DRIVER_CONFIGURATION2_PROTOCOL mConfiguration = {SetOptions, OptionsValid, ForceDefaults, mLanguages};

#if TEST_DRIVER_CONFIG_REVISION != 1
// This and the next two functions refuse each request, so the access protocol can be found on a
// handle but yields no configuration.
EFI_STATUS EFIAPI NoExtract(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request, EFI_STRING *Progress,
                            EFI_STRING *Results) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI NoRoute(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                          EFI_STRING *Progress) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI NoCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                             EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                             EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  return EFI_UNSUPPORTED;
}
EFI_HII_CONFIG_ACCESS_PROTOCOL mAccess = {NoExtract, NoRoute, NoCallback};
#endif

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mBS = SystemTable->BootServices;
  mBinding.ImageHandle = ImageHandle;
  // Set before the install call, which therefore adds the protocols to the image handle instead of
  // making a new one.
  mBinding.DriverBindingHandle = ImageHandle;
  EFI_STATUS Status = mBS->InstallMultipleProtocolInterfaces(&mBinding.DriverBindingHandle,
                                                             &gEfiDriverBindingProtocolGuid, &mBinding,
                                                             mConfigurationGuid, &mConfiguration, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINT8 Index = 0; Index < 4; Index++) {
    CONTROLLER &Controller = mControllers[Index];
    // Type 1, subtype 4 is a hardware vendor node. Its length is 1 + 1 + 2 + 16 + 1 = 21 and
    // leaves out the end node, whose own length is the 4 in its third byte.
    Controller.Path = {1, 4, 21, mDeviceGuid, Index, {0x7F, 0xFF, 0x04, 0x00}};
    Status = mBS->InstallMultipleProtocolInterfaces(&Controller.Handle, &gEfiDevicePathProtocolGuid, &Controller.Path,
                                                    &mDeviceGuid, &Controller.Interface, nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
#if TEST_DRIVER_CONFIG_REVISION != 1
  // Has to follow the loop: handle 3 exists by now, so the protocol is added to that controller.
  Status = mBS->InstallProtocolInterface(&mControllers[3].Handle, &gEfiHiiConfigAccessProtocolGuid,
                                         EFI_NATIVE_INTERFACE, &mAccess);
#endif
  return Status;
}
