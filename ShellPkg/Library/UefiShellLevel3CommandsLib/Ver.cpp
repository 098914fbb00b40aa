// ver: the shell's version, its supplier and the firmware's UEFI revision and vendor.
#include <Library/DebugLib.h>
#include <Library/ScopeGuard.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleTextOut.h>

#include "Level3CommandsStrings.h"
#include "UefiShellLevel3CommandsLib.h"

namespace {

// Refuses extra arguments and conflicting flags before anything else is printed, so a rejected
// call shows only its error message. After that the shell protocol's version numbers go out in a
// short or a full form, the full one followed by supplier and firmware details unless a terse flag
// is given. The word-size line comes last and depends on its own flag alone.
constexpr const CHAR16 *kVer = u"ver";

const PARAM_TABLE_ENTRY mVerFlags[] = {
  {u"-s", ParamFlag}, {u"-terse", ParamFlag}, {u"-t", ParamFlag}, {u"-_pa", ParamFlag}, {nullptr, ParamFlag},
};

// Column 0 of the cursor's row.
INT32 CurrentRow() { return gST->ConOut->Mode->CursorRow; }

}  // namespace

SHELL_STATUS EFIAPI VerCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Params = nullptr;
  SCOPE_GUARD FreeParams([&] { FreeParamList(Params); });
  RETURN_IF_SHELL_FAILED(
    StartShellCommandWithParams(gLevel3Prologue, kVer, mVerFlags, kStartChoosesCollation, &Params));

  // The command's own name counts as a positional parameter, so a plain "ver" gives 1 and a single
  // stray argument already gives 2.
  if (CountPositionalParams(Params) > 1) {
    Level3Print(STR_GEN_TOO_MANY, kVer);
    return SHELL_INVALID_PARAMETER;
  }
  const BOOLEAN Terse = IsParamFlagPresent(Params, u"-terse") || IsParamFlagPresent(Params, u"-t");
  const UINT32 Major = gShellProtocol->MajorVersion;
  const UINT32 Minor = gShellProtocol->MinorVersion;
  if (IsParamFlagPresent(Params, u"-s")) {
    if (Terse) {
      Level3Print(STR_GEN_FLAG_CONFLICT, kVer, u"-t or -terse", u"-s");
      return SHELL_INVALID_PARAMETER;
    }
    (void)PrintHiiStringAt(0, CurrentRow(), nullptr, STR_VER_OUTPUT_SIMPLE, gLevel3CommandsHiiHandle, Major, Minor);
  } else {
    (void)PrintHiiStringAt(0, CurrentRow(), nullptr, STR_VER_OUTPUT_SHELL, gLevel3CommandsHiiHandle, u"Interactive",
                           Major, Minor);
    if (!Terse) {
      Level3Print(STR_VER_OUTPUT_SUPPLIER, u"Vorna");
      const UINT32 Revision = gST->Hdr.Revision;
      // The revision packs its major number in the upper 16 bits and its minor in the lower 16:
      // 0x00020046 is passed on as 2 and 70.
      Level3Print(STR_VER_OUTPUT_UEFI, Revision >> 16, Revision & 0xFFFF, gST->FirmwareVendor, gST->FirmwareRevision);
    }
  }
  if (IsParamFlagPresent(Params, u"-_pa")) {
    (void)PrintFormatAt(-1, -1, u"%d\r\n", static_cast<UINT32>(sizeof(UINTN) * 8));  // the machine word's bits
  }
  return SHELL_SUCCESS;
}
