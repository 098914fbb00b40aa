// getmtc: the next value of the firmware's monotonic counter.
#include <Library/DebugLib.h>
#include <Library/ScopeGuard.h>
#include <Library/UefiBootServicesTableLib.h>

#include "Level3CommandsStrings.h"
#include "UefiShellLevel3CommandsLib.h"

namespace {

constexpr const CHAR16 *kGetMtc = u"getmtc";

const PARAM_TABLE_ENTRY mGetMtcFlags[] = {{nullptr, ParamFlag}};

}  // namespace

SHELL_STATUS EFIAPI GetMtcCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  CHECK_OR_RETURN(StartLevel3Command(FALSE), SHELL_DEVICE_ERROR);
  LIST_LINK *Params = nullptr;
  const SHELL_STATUS Parsed = ParseLevel3Params(kGetMtc, mGetMtcFlags, 0, &Params);
  if (Parsed != SHELL_SUCCESS) {
    return Parsed;
  }
  SCOPE_GUARD FreeParams([&] { FreeParamList(Params); });

  if (CountPositionalParams(Params) > 1) {
    (void)PrintHiiStringAt(-1, -1, nullptr, STR_GEN_TOO_MANY, gLevel3CommandsHiiHandle, kGetMtc);
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 Count = 0;
  const EFI_STATUS Status = gBS->GetNextMonotonicCount(&Count);
  if (Status == EFI_SECURITY_VIOLATION) {
    return SHELL_SECURITY_VIOLATION;
  }
  if (EFI_ERROR(Status)) {
    return SHELL_DEVICE_ERROR;
  }
  (void)PrintHiiStringAt(-1, -1, nullptr, STR_GETMTC_OUTPUT, gLevel3CommandsHiiHandle, Count);
  return SHELL_SUCCESS;
}
