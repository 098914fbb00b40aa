// The shell protocol's Execute member and the image runner.
#include "ShellProtocol.h"

EFI_STATUS EFIAPI EfiShellExecute(EFI_HANDLE *ParentImageHandle, CHAR16 *CommandLine, CHAR16 **Environment,
                                  EFI_STATUS *StatusCode) {
  if (ParentImageHandle == nullptr || CommandLine == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_UNSUPPORTED;
}
