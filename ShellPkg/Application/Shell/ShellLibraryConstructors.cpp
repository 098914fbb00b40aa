// The shell image's constructor and destructor lists.
#include "ShellLibraryConstructors.h"

#include <Guid/DxeServices.h>
#include <Guid/HobList.h>
#include <Library/DebugLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/HiiLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Pi/PiDxeCis.h>

#include "UefiShellBcfgCommandLib.h"
#include "UefiShellLevel1CommandsLib.h"
#include "UefiShellLevel2CommandsLib.h"
#include "UefiShellLevel3CommandsLib.h"
#include "UefiShellDriver1CommandsLib.h"

EFI_DXE_SERVICES *gDS = nullptr;
VOID *mHobList = nullptr;
ACPI_TABLE_PARSER_ENTRY mAcpiTableParserRegistry[MAX_ACPI_TABLE_PARSERS];

namespace {

// The command libraries built into the image, in registration order: level 2, level 1,
// level 3, driver 1, the ACPI viewer, debug 1, bcfg, network 1.  Each adds its record here
// as it is built in.
const SHELL_COMMAND_LIBRARY *const mCommandLibraries[] = {
  &gLevel2CommandsLibrary,
  &gLevel1CommandsLibrary,
  &gLevel3CommandsLibrary,
  &gDriver1CommandsLibrary,
  &gBcfgCommandLibrary,
  nullptr,
};
constexpr UINTN mCommandLibraryCount = sizeof(mCommandLibraries) / sizeof(mCommandLibraries[0]) - 1;

// The DXE services, the HOB list and HII configuration routing: nothing in the shell depends on
// them yet, and firmware that is not PI-based (U-Boot's UEFI layer) has none of them, so their
// absence is reported, not fatal.
VOID FindOptionalServices() {
  if (gHiiConfigRoutingService == nullptr) {
    DEBUG((DEBUG_INFO, "Shell: the firmware has no HII configuration routing\n"));
  }
  if (EFI_ERROR(FindSystemConfigurationTable(&gEfiDxeServicesTableGuid, reinterpret_cast<VOID **>(&gDS)))) {
    DEBUG((DEBUG_INFO, "Shell: the firmware has no DXE services table\n"));
  }
  if (mHobList == nullptr && EFI_ERROR(FindSystemConfigurationTable(&gEfiHobListGuid, &mHobList))) {
    DEBUG((DEBUG_INFO, "Shell: the firmware has no HOB list\n"));
  }
}

}  // namespace

EFI_STATUS RegisterCommandLibrary(const SHELL_COMMAND_LIBRARY *Library, EFI_HANDLE ImageHandle) {
  *Library->HiiHandle = nullptr;
  if (Library->Prepare != nullptr) {
    RETURN_IF_ERROR(Library->Prepare());
  }
  *Library->HiiHandle = HiiRegisterPackageList(Library->PackageListGuid, ImageHandle, Library->Strings, nullptr);
  if (*Library->HiiHandle == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  for (UINTN Index = 0; Index < Library->CommandCount; Index++) {
    const SHELL_COMMAND_ENTRY &Command = Library->Commands[Index];
    // A name that is taken or a level the shell does not offer is simply not registered.
    (void)RegisterShellCommand(Command.Name, Command.Handler, Library->GetManFileName, Command.MinimumLevel,
                               Library->ProfileName, Command.CanAffectLastError, *Library->HiiHandle,
                               Command.HelpStringId);
  }
  for (UINTN Index = 0; Index < Library->AliasCount; Index++) {
    (void)AddBuiltInAlias(Library->Aliases[Index].Command, Library->Aliases[Index].Alias);  // as above
  }
  return EFI_SUCCESS;
}

VOID UnregisterCommandLibrary(const SHELL_COMMAND_LIBRARY *Library) {
  if (*Library->HiiHandle != nullptr) {
    HiiUnregisterPackageList(*Library->HiiHandle);
    *Library->HiiHandle = nullptr;
  }
}

EFI_STATUS RegisterAcpiTableParser(UINT32 Signature, ACPI_TABLE_PARSE_FUNCTION Parser) {
  if (Signature == 0 || Parser == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ACPI_TABLE_PARSER_ENTRY *Free = nullptr;
  for (ACPI_TABLE_PARSER_ENTRY &Slot : mAcpiTableParserRegistry) {
    if (Slot.Signature == Signature && Slot.Parser != nullptr) {
      return EFI_ALREADY_STARTED;
    }
    if (Slot.Signature == 0 && Free == nullptr) {
      Free = &Slot;
    }
  }
  if (Free == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Free = {Signature, Parser};
  return EFI_SUCCESS;
}

VOID LibraryConstructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  const EFI_STATUS UartStatus = InitDebugUart();
  ASSERT_EFI_ERROR(UartStatus);
  (void)UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);     // asserts its own checks
  (void)UefiRuntimeServicesTableLibConstructor(ImageHandle, SystemTable);  // as above
  (void)UefiHiiServicesLibConstructor(ImageHandle, SystemTable);           // as above
  FindOptionalServices();
  // The shell library binds only once the entry has installed the shell's protocols.
  gShellProtocol = nullptr;
  gShellParameters = nullptr;
  mEfiShellEnvironment2 = nullptr;
  mEfiShellInterface = nullptr;
  mLegacyEnvironmentHandle = nullptr;
  (void)ShellCommandLibConstructor(ImageHandle, SystemTable);  // reports a missing collation itself
  for (UINTN Index = 0; Index < mCommandLibraryCount; Index++) {
    if (EFI_ERROR(RegisterCommandLibrary(mCommandLibraries[Index], ImageHandle))) {
      DEBUG((DEBUG_ERROR, "Shell: a command library could not be registered\n"));
    }
  }
}

VOID LibraryDestructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  for (UINTN Index = mCommandLibraryCount; Index > 0; Index--) {
    UnregisterCommandLibrary(mCommandLibraries[Index - 1]);
  }
  (void)ShellCommandLibDestructor(ImageHandle, SystemTable);  // always EFI_SUCCESS
  HandleParsingLibDestructor();
  (void)ReleaseShellLibrary(ImageHandle);  // always EFI_SUCCESS
}
