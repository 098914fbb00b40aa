// The shell image's constructor and destructor lists.
#include "ShellLibraryConstructors.h"

#include <Guid/DxeServices.h>
#include <Guid/HobList.h>
#include <Library/DebugLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/HiiLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Pi/PiDxeCis.h>

// The command libraries built into the image, in registration order: level 2, level 1,
// level 3, driver 1, the ACPI viewer, debug 1, bcfg, network 1.  A library is built in by
// its line here, which declares the record the library defines and enters it in the list.
#define SHELL_COMMAND_LIBRARIES(ENTRY) \
  ENTRY(gLevel2CommandsLibrary)        \
  ENTRY(gLevel1CommandsLibrary)        \
  ENTRY(gLevel3CommandsLibrary)        \
  ENTRY(gDriver1CommandsLibrary)       \
  ENTRY(gDebug1CommandsLibrary)        \
  ENTRY(gBcfgCommandLibrary)

#define DECLARE_COMMAND_LIBRARY(Record) extern const SHELL_COMMAND_LIBRARY Record;
SHELL_COMMAND_LIBRARIES(DECLARE_COMMAND_LIBRARY)

EFI_DXE_SERVICES *gDS = nullptr;
VOID *mHobList = nullptr;
ACPI_TABLE_PARSER_ENTRY mAcpiTableParserRegistry[MAX_ACPI_TABLE_PARSERS];

namespace {

#define LIST_COMMAND_LIBRARY(Record) &Record,
const SHELL_COMMAND_LIBRARY *const mCommandLibraries[] = {SHELL_COMMAND_LIBRARIES(LIST_COMMAND_LIBRARY) nullptr};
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

EFI_STATUS LibraryConstructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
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
  // Without the command framework (no collation to compare names with) nothing can be
  // registered, and the shell has nothing to run.
  RETURN_IF_ERROR(ShellCommandLibConstructor(ImageHandle, SystemTable));
  for (UINTN Index = 0; Index < mCommandLibraryCount; Index++) {
    if (EFI_ERROR(RegisterCommandLibrary(mCommandLibraries[Index], ImageHandle))) {
      DEBUG((DEBUG_ERROR, "Shell: a command library could not be registered\n"));
    }
  }
  return EFI_SUCCESS;
}

VOID LibraryDestructorList(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  for (UINTN Index = mCommandLibraryCount; Index > 0; Index--) {
    UnregisterCommandLibrary(mCommandLibraries[Index - 1]);
  }
  (void)ShellCommandLibDestructor(ImageHandle, SystemTable);  // always EFI_SUCCESS
  HandleParsingLibDestructor();
  (void)ReleaseShellLibrary(ImageHandle);  // always EFI_SUCCESS
}
