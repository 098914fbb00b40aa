// The devices command: every controller that takes part in the driver model, with its type,
// whether a managing driver can configure or diagnose it, and its parent, driver and child
// counts.
#include "UefiShellDriver1CommandsLib.h"

#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/DriverDiagnostics.h>

#include "Driver1CommandsStrings.h"

namespace {

// Prints one line for a handle that has a parent, a driver or a child in the driver model, and
// skips the rest. RunDevices reads the options, prints the header and walks the handle list;
// PrintDevice gathers the relations and derives the type letter and the two capability flags from
// them. The handler holds the handle relationships for the whole run, and its guard releases them
// on return.
constexpr const CHAR16 *mDevices = u"devices";

const PARAM_TABLE_ENTRY mDevicesFlags[] = {{u"-sfo", ParamFlag}, {u"-l", ParamValue}, {nullptr, ParamFlag}};

// Whether some driver of the list carries one of the protocols (NULL-terminated list).
BOOLEAN AnyDriverHas(const EFI_HANDLE *Drivers, UINTN Count, const EFI_GUID *const *Protocols) {
  for (UINTN Index = 0; Index < Count; Index++) {
    for (const EFI_GUID *const *Protocol = Protocols; *Protocol != nullptr; Protocol++) {
      if (HandleHasProtocol(Drivers[Index], *Protocol)) {
        return TRUE;
      }
    }
  }
  return FALSE;
}

const EFI_GUID *const mConfigurationProtocols[] = {&gEfiDriverConfigurationProtocolGuid, nullptr};
const EFI_GUID *const mDiagnosticsProtocols[] = {&gEfiDriverDiagnostics2ProtocolGuid,
                                                 &gEfiDriverDiagnosticsProtocolGuid, nullptr};

// Standard-format output uses Y and N, the table for readers X and a dash.
CHAR16 FlagChar(BOOLEAN Value, BOOLEAN Sfo) {
  if (Sfo) {
    return Value ? u'Y' : u'N';
  }
  return Value ? u'X' : u'-';
}

VOID PrintDevice(EFI_HANDLE Handle, const CHAR8 *Language, BOOLEAN Sfo) {
  POOL_BUFFER<CHAR16> Name(GetDeviceDisplayName(Handle, FALSE, Language));
  UINTN Children = 0;
  EFI_HANDLE *ChildList = nullptr;
  // A failed search counts as no children; parents or drivers can still bring the handle into the
  // list.
  if (EFI_ERROR(FindChildControllers(Handle, &Children, &ChildList))) {
    Children = 0;
  }
  POOL_BUFFER<EFI_HANDLE> FreeChildren(ChildList);
  const UINTN Parents = CountRelatedHandles(nullptr, Handle, PARENTS_OF_CONTROLLER);
  EFI_HANDLE *DriverList = nullptr;
  const UINTN Drivers = CountRelatedHandles(nullptr, Handle, DRIVERS_OF_CONTROLLER, &DriverList);
  POOL_BUFFER<EFI_HANDLE> FreeDrivers(DriverList);
  // This return comes after the buffers have their owners, so the name and both lists are freed
  // for skipped handles too.
  if (Name.Get() == nullptr || (Children == 0 && Parents == 0 && Drivers == 0)) {
    return;
  }
  // The parent count decides first: no parents and three children gives R, one parent and two
  // children B, one parent and no child D.
  const CHAR16 Type = Parents == 0 ? u'R' : (Children != 0 ? u'B' : u'D');
  // The flags describe the drivers that manage the controller, not the controller's own handle, so
  // without drivers both are negative.
  const BOOLEAN Configurable = AnyDriverHas(DriverList, Drivers, mConfigurationProtocols);
  const BOOLEAN Diagnosable = AnyDriverHas(DriverList, Drivers, mDiagnosticsProtocols);
  Driver1PrintIn(Language, Sfo ? STR_DEVICES_ITEM_LINE_SFO : STR_DEVICES_ITEM_LINE, HandleNumber(Handle),
                 static_cast<UINTN>(Type), static_cast<UINTN>(FlagChar(Configurable, Sfo)),
                 static_cast<UINTN>(FlagChar(Diagnosable, Sfo)), static_cast<UINT32>(Parents),
                 static_cast<UINT32>(Drivers), static_cast<UINT32>(Children), Name.Get());
}

SHELL_STATUS RunDevices(LIST_LINK *Package) {
  if (CountPositionalParams(Package) > 1) {
    Driver1Print(STR_GEN_TOO_MANY, mDevices);
    return SHELL_INVALID_PARAMETER;
  }
  CHAR8 *LanguageText = nullptr;
  const SHELL_STATUS LanguageStatus = ReadLanguageFlag(Package, mDevices, &LanguageText);
  POOL_BUFFER<CHAR8> Language(LanguageText);
  if (LanguageStatus != SHELL_SUCCESS) {
    return LanguageStatus;
  }
  const BOOLEAN Sfo = IsParamFlagPresent(Package, u"-sfo");
  if (Sfo) {
    Driver1PrintIn(Language.Get(), STR_GEN_SFO_HEADER, mDevices);
  } else {
    Driver1PrintIn(Language.Get(), STR_DEVICES_HEADER_LINES);
  }
  POOL_BUFFER<EFI_HANDLE> Handles(ListHandlesWithProtocol(nullptr));
  // The list ends in NULL, and a list that could not be made prints nothing below the header.
  for (EFI_HANDLE *Walk = Handles.Get(); Walk != nullptr && *Walk != nullptr; Walk++) {
    PrintDevice(*Walk, Language.Get(), Sfo);
    // Asked after each handle, so a long listing can be stopped between two lines.
    if (IsBreakRequested()) {
      return SHELL_ABORTED;
    }
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI DevicesCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  HoldHandleRelationships(TRUE);  // it asks about every handle
  SCOPE_GUARD Release([] { HoldHandleRelationships(FALSE); });
  return RunShellCommand(gDriver1Prologue, mDevices, mDevicesFlags, kStartChoosesCollation, RunDevices);
}
