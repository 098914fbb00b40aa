// The command library's state, and its start and end as the shell's constructor and
// destructor lists run them.
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

#include "ShellCommandLibInternal.h"

BOOLEAN gEchoOn = TRUE;

LIST_LINK mRegisteredCommands = INITIALIZE_LIST_HEAD_VARIABLE(mRegisteredCommands);
LIST_LINK mAliasRecords = INITIALIZE_LIST_HEAD_VARIABLE(mAliasRecords);
LIST_LINK mRunningScripts = INITIALIZE_LIST_HEAD_VARIABLE(mRunningScripts);
LIST_LINK mOpenFileRecords = INITIALIZE_LIST_HEAD_VARIABLE(mOpenFileRecords);
CHAR16 *mProfileList = nullptr;
UINTN mProfileListSize = 0;
EFI_UNICODE_COLLATION_PROTOCOL *mCommandCollation = nullptr;
BOOLEAN mExitPending = FALSE;
BOOLEAN mExitOnlyScript = FALSE;
UINT64 mExitStatusCode = 0;

EFI_STATUS EFIAPI ShellCommandLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *const Lists[] = {&mRegisteredCommands, &mAliasRecords, &mRunningScripts, &mOpenFileRecords};
  for (LIST_LINK *List : Lists) {
    InitListHead(List);
  }
  mProfileList = nullptr;
  mProfileListSize = 0;
  mCommandCollation = nullptr;
  gEchoOn = TRUE;
  ClearShellExitRequest();
  EFI_STATUS Status = SelectCollationForPlatformLang();
  if (Status == EFI_OUT_OF_RESOURCES) {
    return Status;  // a shortage is no fault of the firmware's: the shell ends with it
  }
  if (EFI_ERROR(Status)) {
    Status = EFI_DEVICE_ERROR;  // without a collation no command name can be compared
    ASSERT_EFI_ERROR(Status);
    return Status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellCommandLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InternalFreeCommandRegistry();
  InternalFreeScriptStack();
  InternalFreeOpenFileRecords();
  FreeMapList();
  if (mProfileList != nullptr) {
    FreeBuffer(mProfileList);
  }
  mProfileList = nullptr;
  mProfileListSize = 0;
  mCommandCollation = nullptr;
  return EFI_SUCCESS;
}
