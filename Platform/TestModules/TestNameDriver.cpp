// A bus driver for the device-name tests: drives every handle with the named-device protocol
// (opened BY_DRIVER), makes one child on it, and names itself, the controller and the child
// through both Component Name 2 ("en", "fr") and Component Name ("eng", "fra").  The names of
// the older protocol end in " (ISO 639-2)", so a test sees which protocol answered; a test that
// uninstalls Component Name 2 from the driver's handle leaves only the older one.
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DriverBinding.h>

#include "TestProtocols.h"

namespace {

// Two parts share the table of driven controllers. The binding functions fill and clear it: Start
// records a controller with its child, and Stop removes the child and then the controller. The
// name functions read it to decide whether a handle pair belongs to this driver, then pick a text
// from one of two language tables. Both name protocols run through the same templates and differ
// only in the table passed in.
EFI_BOOT_SERVICES *mBS;

// A fifth controller finds no free slot, and Start fails with EFI_DEVICE_ERROR.
constexpr UINTN kMaxControllers = 4;

struct NAMED {
  EFI_HANDLE Controller;
  EFI_HANDLE Child;
  EFI_DEVICE_PATH_PROTOCOL *ChildPath;  // pool
};

NAMED mNamed[kMaxControllers];

// Called with nullptr it returns the first free slot, since an unused slot has a null Controller.
NAMED *FindNamed(EFI_HANDLE Controller) {
  for (NAMED &Named : mNamed) {
    if (Named.Controller == Controller) {
      return &Named;
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  VOID *Interface;
  // Opens exactly as Start does, so a missing protocol or a conflicting owner shows up here as the
  // firmware's own error.
  EFI_STATUS Status = mBS->OpenProtocol(Controller, &gTestNamedDeviceProtocolGuid, &Interface,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The record must go again, or it would block the open in Start.
  mBS->CloseProtocol(Controller, &gTestNamedDeviceProtocolGuid, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                        EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  NAMED *Named = FindNamed(nullptr);
  EFI_DEVICE_PATH_PROTOCOL *Path;
  // Both checks come before the first open, so this return has nothing to undo.
  if (Named == nullptr || EFI_ERROR(mBS->HandleProtocol(Controller, &gEfiDevicePathProtocolGuid,
                                                        reinterpret_cast<VOID **>(&Path)))) {
    return EFI_DEVICE_ERROR;
  }
  VOID *Interface;
  EFI_STATUS Status = mBS->OpenProtocol(Controller, &gTestNamedDeviceProtocolGuid, &Interface,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Named->ChildPath = TestChildPath(mBS, Path, 0);
  // A null handle tells the firmware to create a new one for the child; a leftover value would be
  // taken as an existing handle.
  Named->Child = nullptr;
  // Of the two closing nulls, the first is the child protocol's absent interface and the second
  // ends the list. Dropping one would break the pairing.
  Status = Named->ChildPath == nullptr ? EFI_OUT_OF_RESOURCES
                                       : mBS->InstallMultipleProtocolInterfaces(
                                           &Named->Child, &gEfiDevicePathProtocolGuid, Named->ChildPath,
                                           &gTestNamedChildProtocolGuid, nullptr, nullptr);
  if (!EFI_ERROR(Status)) {
    // Records the child as a user of its parent's protocol, which is how the firmware later finds
    // it to stop it.
    Status = mBS->OpenProtocol(Controller, &gTestNamedDeviceProtocolGuid, &Interface, This->DriverBindingHandle,
                               Named->Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  if (EFI_ERROR(Status)) {
    if (Named->ChildPath != nullptr) {
      mBS->FreePool(Named->ChildPath);
    }
    mBS->CloseProtocol(Controller, &gTestNamedDeviceProtocolGuid, This->DriverBindingHandle, Controller);
    return Status;
  }
  // Set last, so a Start that failed leaves the slot free and the name functions do not recognize
  // the controller.
  Named->Controller = Controller;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                       EFI_HANDLE *ChildHandleBuffer) {
  NAMED *Named = FindNamed(Controller);
  if (Named == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  // The firmware stops children in an earlier call, so this branch only releases the controller
  // and its slot.
  if (NumberOfChildren == 0) {
    mBS->CloseProtocol(Controller, &gTestNamedDeviceProtocolGuid, This->DriverBindingHandle, Controller);
    Named->Controller = nullptr;
    return EFI_SUCCESS;
  }
  mBS->CloseProtocol(Controller, &gTestNamedDeviceProtocolGuid, This->DriverBindingHandle, Named->Child);
  // Has to name the same protocols and interfaces as the install in Start, including the null
  // interface.
  EFI_STATUS Status = mBS->UninstallMultipleProtocolInterfaces(
    Named->Child, &gEfiDevicePathProtocolGuid, Named->ChildPath, &gTestNamedChildProtocolGuid, nullptr, nullptr);
  if (EFI_ERROR(Status)) {
    // The child survived, so its record on the parent is restored and the slot keeps both its
    // handle and its path.
    VOID *Interface;
    mBS->OpenProtocol(Controller, &gTestNamedDeviceProtocolGuid, &Interface, This->DriverBindingHandle, Named->Child,
                      EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return Status;
  }
  // The path can be freed only now that no handle carries it.
  mBS->FreePool(Named->ChildPath);
  Named->ChildPath = nullptr;
  Named->Child = nullptr;
  return EFI_SUCCESS;
}

EFI_DRIVER_BINDING_PROTOCOL mBinding = {Supported, Start, Stop, 0x10, nullptr, nullptr};

// ---- Names ------------------------------------------------------------------------------------

enum NAME_KIND { NameDriver, NameController, NameChild, NameKinds };

// Names is indexed by NAME_KIND, so each row must list driver, controller and child in that order.
// NameKinds, with value 3, sizes the array.
struct LANGUAGE_NAMES {
  const CHAR8 *Language;
  const CHAR16 *Names[NameKinds];
};

// A French child name, for example, is row 1, Names[2]. Languages added here also belong in the
// list in mComponentName2.
constexpr LANGUAGE_NAMES kNames2[] = {
  {"en", {u"Test Name Driver", u"Named Test Controller", u"Named Test Child"}},
  {"fr", {u"Pilote de test des noms", u"Contr\u00F4leur de test nomm\u00E9", u"Enfant de test nomm\u00E9"}},
};
constexpr LANGUAGE_NAMES kNames[] = {
  {"eng", {u"Test Name Driver (ISO 639-2)", u"Named Test Controller (ISO 639-2)", u"Named Test Child (ISO 639-2)"}},
  {"fra",
   {u"Pilote de test des noms (ISO 639-2)", u"Contr\u00F4leur de test nomm\u00E9 (ISO 639-2)",
    u"Enfant de test nomm\u00E9 (ISO 639-2)"}},
};

// True only when both strings end together: "en" against "eng" stops with a terminator on the left
// and 'g' on the right, which differ.
bool SameText(const CHAR8 *Left, const CHAR8 *Right) {
  while (*Left != 0 && *Left == *Right) {
    Left++;
    Right++;
  }
  return *Left == *Right;
}

// N is deduced from the table, so a row can be added without touching the loop. Name is written
// only on success.
template <UINTN N>
EFI_STATUS Lookup(const LANGUAGE_NAMES (&Table)[N], const CHAR8 *Language, NAME_KIND Kind, CHAR16 **Name) {
  if (Language == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const LANGUAGE_NAMES &Row : Table) {
    if (SameText(Row.Language, Language)) {
      *Name = const_cast<CHAR16 *>(Row.Names[Kind]);
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

// Which name a controller and child pair asks for; NameKinds when this driver does not name it.
NAME_KIND ControllerKind(EFI_HANDLE Controller, EFI_HANDLE Child) {
  // The null test is needed because FindNamed(nullptr) would return a free slot, and an undriven
  // controller would appear to have a name.
  NAMED *Named = Controller != nullptr ? FindNamed(Controller) : nullptr;
  if (Named == nullptr) {
    return NameKinds;
  }
  if (Child == nullptr) {
    return NameController;
  }
  // A child of some other driver on the same controller gets no name from here.
  return Child == Named->Child ? NameChild : NameKinds;
}

template <UINTN N>
EFI_STATUS ControllerName(const LANGUAGE_NAMES (&Table)[N], EFI_HANDLE Controller, EFI_HANDLE Child,
                          const CHAR8 *Language, CHAR16 **Name) {
  // Checked before the table is consulted, so a null argument gives EFI_INVALID_PARAMETER even for
  // a controller this driver does not drive.
  if (Controller == nullptr || Language == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  NAME_KIND Kind = ControllerKind(Controller, Child);
  // NameKinds must not reach Lookup, where it would index one past the last name.
  return Kind == NameKinds ? EFI_UNSUPPORTED : Lookup(Table, Language, Kind, Name);
}

EFI_STATUS EFIAPI DriverName2(EFI_COMPONENT_NAME2_PROTOCOL *This, const CHAR8 *Language, CHAR16 **Name) {
  return Lookup(kNames2, Language, NameDriver, Name);
}
EFI_STATUS EFIAPI ControllerName2(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                  const CHAR8 *Language, CHAR16 **Name) {
  return ControllerName(kNames2, Controller, Child, Language, Name);
}
EFI_STATUS EFIAPI DriverName(EFI_COMPONENT_NAME_PROTOCOL *This, const CHAR8 *Language, CHAR16 **Name) {
  return Lookup(kNames, Language, NameDriver, Name);
}
EFI_STATUS EFIAPI ControllerName1(EFI_COMPONENT_NAME_PROTOCOL *This, EFI_HANDLE Controller, EFI_HANDLE Child,
                                  const CHAR8 *Language, CHAR16 **Name) {
  return ControllerName(kNames, Controller, Child, Language, Name);
}

// This list separates its tags with semicolons, while the older protocol below runs its
// three-letter codes together: "engfra" means "eng" and "fra". Lookup still expects a single code,
// so passing the whole list gives EFI_UNSUPPORTED.
EFI_COMPONENT_NAME2_PROTOCOL mComponentName2 = {DriverName2, ControllerName2, "en;fr"};
EFI_COMPONENT_NAME_PROTOCOL mComponentName = {DriverName, ControllerName1, "engfra"};

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mBS = SystemTable->BootServices;
  mBinding.ImageHandle = ImageHandle;
  // With the image's handle used here, both name protocols sit beside the binding and can be
  // uninstalled separately.
  mBinding.DriverBindingHandle = ImageHandle;
  return mBS->InstallMultipleProtocolInterfaces(&mBinding.DriverBindingHandle, &gEfiDriverBindingProtocolGuid,
                                                &mBinding, &gEfiComponentName2ProtocolGuid, &mComponentName2,
                                                &gEfiComponentNameProtocolGuid, &mComponentName, nullptr);
}
