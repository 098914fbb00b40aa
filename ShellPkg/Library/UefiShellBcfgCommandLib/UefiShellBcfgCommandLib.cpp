// The bcfg command library's registration record.
#include "UefiShellBcfgCommandLib.h"

#include "BcfgCommandStrings.h"

EFI_HII_HANDLE gBcfgCommandHiiHandle = nullptr;

const CHAR16 *EFIAPI GetBcfgManFileName() { return u"ShellCommands"; }

namespace {

constexpr EFI_GUID mBcfgPackageListGuid = {
  0x5F5F605D, 0x1583, 0x4A2D, {0xA6, 0xB2, 0xEB, 0x12, 0xDA, 0xB4, 0xA2, 0xB6}};

// bcfg's result goes to lasterror like any other command's, so that a script can see that a
// boot option was not written.
const SHELL_COMMAND_ENTRY mBcfgCommands[] = {
  {u"bcfg", BcfgCommandHandler, 0, TRUE, STR_GET_HELP_BCFG},
};

}  // namespace

const SHELL_COMMAND_LIBRARY gBcfgCommandLibrary = {
  .PackageListGuid = &mBcfgPackageListGuid,
  .Strings = BcfgCommandStrings,
  .HiiHandle = &gBcfgCommandHiiHandle,
  .GetManFileName = GetBcfgManFileName,
  .ProfileName = u"Debug1",
  .Commands = mBcfgCommands,
  .CommandCount = ARRAY_SIZE(mBcfgCommands),
};
