// setsize: sets the size of files, making those that do not exist (in folders that do).
#include "UefiShellDebug1CommandsLib.h"

#include <Library/PoolBuffer.h>

#include "Debug1CommandsStrings.h"

namespace {

constexpr const CHAR16 *mSetSize = u"setsize";

const PARAM_TABLE_ENTRY mSetSizeFlags[] = {{nullptr, ParamFlag}};

// Sets the size of one file; SHELL_SUCCESS with message 549, otherwise the reported failure.
SHELL_STATUS SetOneSize(const CHAR16 *Name, UINT64 Size) {
  SHELL_FILE_HANDLE Handle = nullptr;
  if (EFI_ERROR(OpenDebug1FileForWriting(Name, &Handle))) {
    Debug1Print(STR_GEN_FILE_OPEN_FAIL, mSetSize, Name);
    return SHELL_INVALID_PARAMETER;
  }
  POOL_BUFFER<EFI_FILE_INFO> Info(GetFileInfoViaTable(Handle));
  EFI_STATUS Status = EFI_DEVICE_ERROR;
  if (Info.Get() != nullptr) {
    Info.Get()->FileSize = Size;
    Status = gShellProtocol->SetFileInfo(Handle, Info.Get());
  }
  // Closing flushes what the size change wrote; its failure is the change's.
  const EFI_STATUS Closed = CloseFileViaTable(&Handle);
  if (!EFI_ERROR(Status)) {
    Status = Closed;
  }
  if (Status == EFI_VOLUME_FULL) {
    Debug1Print(STR_SET_SIZE_FULL, mSetSize);
    return SHELL_VOLUME_FULL;
  }
  if (EFI_ERROR(Status)) {
    Debug1Print(STR_SET_SIZE_FAILED, mSetSize, Name);
    return SHELL_INVALID_PARAMETER;
  }
  Debug1Print(STR_SET_SIZE_DONE, Name);
  return SHELL_SUCCESS;
}

SHELL_STATUS RunSetSize(LIST_LINK *Package) {
  const UINTN Count = CountPositionalParams(Package);
  if (Count < 3) {
    Debug1Print(STR_GEN_TOO_FEW, mSetSize);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *SizeText = GetPositionalParam(Package, 1);
  if (!IsNumberText(SizeText, FALSE)) {
    Debug1Print(STR_SET_SIZE_NO_SIZE, mSetSize);
    return SHELL_INVALID_PARAMETER;
  }
  const UINT64 Size = TextToUnsigned(SizeText);
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (UINTN Position = 2; Position < Count && Result == SHELL_SUCCESS; Position++) {
    Result = SetOneSize(GetPositionalParam(Package, Position), Size);
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI SetSizeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return RunDebug1Command(mSetSize, mSetSizeFlags, TRUE, RunSetSize);
}
