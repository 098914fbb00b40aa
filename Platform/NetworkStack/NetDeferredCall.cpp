// The deferred-call image: one FIFO of calls per task priority level.  A call runs once, at
// its own level, when a caller at or below that level dispatches; dispatching from inside a
// call is allowed and runs what is queued at or above the call's level.
#include "NetStackLib.h"

namespace {

struct CALL {
  LIST_LINK Link;  // in mQueues[level]
  EFI_TPL Level;
  DEFERRED_PROCEDURE Procedure;
  VOID *Context;
};

LIST_LINK mQueues[TPL_HIGH_LEVEL + 1];

EFI_STATUS EFIAPI QueueCall(DEFERRED_CALL_PROTOCOL *This, EFI_TPL CallTpl, DEFERRED_PROCEDURE Procedure,
                            VOID *Context) {
  if (Procedure == nullptr || CallTpl < TPL_APPLICATION || CallTpl > TPL_HIGH_LEVEL) {
    return EFI_INVALID_PARAMETER;
  }
  CALL *Call = NetNew<CALL>();
  if (Call == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Call->Level = CallTpl;
  Call->Procedure = Procedure;
  Call->Context = Context;
  const EFI_TPL OldTpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  AppendListEntry(&mQueues[CallTpl], &Call->Link);
  gBS->RestoreTPL(OldTpl);
  return EFI_SUCCESS;
}

// The first call of the highest level at or above Floor, unlinked; NULL when none waits.
// Runs at TPL_HIGH_LEVEL.
CALL *TakeCall(EFI_TPL Floor) {
  for (EFI_TPL Level = TPL_HIGH_LEVEL; Level >= Floor; Level--) {
    if (!IsListEmpty(&mQueues[Level])) {
      CALL *Call = BASE_CR(GetFirstNode(&mQueues[Level]), CALL, Link);
      UnlinkListEntry(&Call->Link);
      return Call;
    }
    if (Level == 0) {
      break;
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI DispatchCalls(DEFERRED_CALL_PROTOCOL *This) {
  const EFI_TPL Caller = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  BOOLEAN Ran = FALSE;
  for (;;) {
    CALL *Call = TakeCall(Caller);
    if (Call == nullptr) {
      break;
    }
    const EFI_TPL Level = Call->Level;
    const DEFERRED_PROCEDURE Procedure = Call->Procedure;
    VOID *Context = Call->Context;
    gBS->RestoreTPL(Level);
    NetFree(Call);
    Procedure(Context);
    gBS->RaiseTPL(TPL_HIGH_LEVEL);
    Ran = TRUE;
  }
  gBS->RestoreTPL(Caller);
  return Ran ? EFI_SUCCESS : EFI_NOT_FOUND;
}

DEFERRED_CALL_PROTOCOL mProtocol = {QueueCall, DispatchCalls};

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = NetStackStart(ImageHandle, SystemTable, FALSE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Existing = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(&gDeferredCallProtocolGuid, nullptr, &Existing))) {
    return EFI_ALREADY_STARTED;
  }
  for (LIST_LINK &Queue : mQueues) {
    InitListHead(&Queue);
  }
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallProtocolInterface(&Handle, &gDeferredCallProtocolGuid, EFI_NATIVE_INTERFACE, &mProtocol);
}
