// The TPL lock.
#include <Library/DebugLib.h>
#include <Library/TplLock.h>
#include <Library/UefiBootServicesTableLib.h>

// Raises the TPL before marking the lock acquired and marks it released before restoring, so the
// flag changes only at LockTpl.
VOID TplLockAcquire(TPL_LOCK *Lock) {
  ASSERT(Lock->Lock == EfiLockReleased);
  Lock->SavedTpl = gBS->RaiseTPL(Lock->LockTpl);
  Lock->Lock = EfiLockAcquired;
}

VOID TplLockRelease(TPL_LOCK *Lock) {
  ASSERT(Lock->Lock == EfiLockAcquired);
  Lock->Lock = EfiLockReleased;
  gBS->RestoreTPL(Lock->SavedTpl);
}
