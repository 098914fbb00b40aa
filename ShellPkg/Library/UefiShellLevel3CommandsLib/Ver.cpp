// ver: the shell's version, its supplier and the firmware's UEFI revision and vendor.
#include <Library/DebugLib.h>
#include <Library/ScopeGuard.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleTextOut.h>

#include "Level3CommandsStrings.h"
#include "UefiShellLevel3CommandsLib.h"

namespace {

constexpr const CHAR16 *kVer = u"ver";

const PARAM_TABLE_ENTRY mVerFlags[] = {
  {u"-s", ParamFlag}, {u"-terse", ParamFlag}, {u"-t", ParamFlag}, {u"-_pa", ParamFlag}, {nullptr, ParamFlag},
};

// Column 0 of the cursor's row.
INT32 CurrentRow() { return gST->ConOut->Mode->CursorRow; }

}  // namespace

SHELL_STATUS EFIAPI VerCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  CHECK_OR_RETURN(StartLevel3Command(TRUE), SHELL_DEVICE_ERROR);
  LIST_LINK *Params = nullptr;
  const SHELL_STATUS Parsed = ParseLevel3Params(kVer, mVerFlags, 0, &Params);
  if (Parsed != SHELL_SUCCESS) {
    return Parsed;
  }
  SCOPE_GUARD FreeParams([&] { FreeParamList(Params); });

  if (CountPositionalParams(Params) > 1) {
    (void)PrintHiiStringAt(-1, -1, nullptr, STR_GEN_TOO_MANY, gLevel3CommandsHiiHandle, kVer);
    return SHELL_INVALID_PARAMETER;
  }
  const BOOLEAN Terse = IsParamFlagPresent(Params, u"-terse") || IsParamFlagPresent(Params, u"-t");
  const UINT32 Major = gShellProtocol->MajorVersion;
  const UINT32 Minor = gShellProtocol->MinorVersion;
  if (IsParamFlagPresent(Params, u"-s")) {
    if (Terse) {
      (void)PrintHiiStringAt(-1, -1, nullptr, STR_GEN_FLAG_CONFLICT, gLevel3CommandsHiiHandle, kVer,
                             u"-t or -terse", u"-s");
      return SHELL_INVALID_PARAMETER;
    }
    (void)PrintHiiStringAt(0, CurrentRow(), nullptr, STR_VER_OUTPUT_SIMPLE, gLevel3CommandsHiiHandle, Major, Minor);
  } else {
    (void)PrintHiiStringAt(0, CurrentRow(), nullptr, STR_VER_OUTPUT_SHELL, gLevel3CommandsHiiHandle, u"Interactive",
                           Major, Minor);
    if (!Terse) {
      (void)PrintHiiStringAt(-1, -1, nullptr, STR_VER_OUTPUT_SUPPLIER, gLevel3CommandsHiiHandle, u"Vorna");
      const UINT32 Revision = gST->Hdr.Revision;
      (void)PrintHiiStringAt(-1, -1, nullptr, STR_VER_OUTPUT_UEFI, gLevel3CommandsHiiHandle, Revision >> 16,
                             Revision & 0xFFFF, gST->FirmwareVendor, gST->FirmwareRevision);
    }
  }
  if (IsParamFlagPresent(Params, u"-_pa")) {
    (void)PrintFormatAt(-1, -1, u"%d\r\n", static_cast<UINT32>(sizeof(UINTN) * 8));  // the machine word's bits
  }
  return SHELL_SUCCESS;
}
