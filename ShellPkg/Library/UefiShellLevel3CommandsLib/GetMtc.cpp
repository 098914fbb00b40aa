// getmtc: the next value of the firmware's monotonic counter.
#include <Library/DebugLib.h>
#include <Library/ScopeGuard.h>
#include <Library/UefiBootServicesTableLib.h>

#include "Level3CommandsStrings.h"
#include "UefiShellLevel3CommandsLib.h"

namespace {

constexpr const CHAR16 *kGetMtc = u"getmtc";

// Only the terminator: the command declares no flags of its own.
const PARAM_TABLE_ENTRY mGetMtcFlags[] = {{nullptr, ParamFlag}};

}  // namespace

SHELL_STATUS EFIAPI GetMtcCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Params = nullptr;
  SCOPE_GUARD FreeParams([&] { FreeParamList(Params); });
  RETURN_IF_SHELL_FAILED(StartShellCommandWithParams(gLevel3Prologue, kGetMtc, mGetMtcFlags, 0, &Params));

  // The count includes the command name. Surplus arguments are refused before the counter is
  // touched, since reading it also advances it.
  if (CountPositionalParams(Params) > 1) {
    Level3Print(STR_GEN_TOO_MANY, kGetMtc);
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 Count = 0;
  // Each successful call moves the counter on, so two runs in a row print different values.
  const EFI_STATUS Status = gBS->GetNextMonotonicCount(&Count);
  // A security violation keeps its own status; every other error becomes a device error. Neither
  // prints a message here.
  if (Status == EFI_SECURITY_VIOLATION) {
    return SHELL_SECURITY_VIOLATION;
  }
  if (EFI_ERROR(Status)) {
    return SHELL_DEVICE_ERROR;
  }
  Level3Print(STR_GETMTC_OUTPUT, Count);
  return SHELL_SUCCESS;
}
