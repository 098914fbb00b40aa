// A lock that raises the task priority level while it is held (single-threaded firmware: the
// raised level keeps notify functions at or below it out of the critical section).  Not
// re-entrant: acquiring a held lock, or releasing a free one, is an assertion.
//
//   TPL_LOCK mLock = TPL_LOCK_INIT(TPL_NOTIFY);
//   TplLockAcquire(&mLock);
//   ...
//   TplLockRelease(&mLock);
#pragma once

#include <Uefi.h>

enum TPL_LOCK_STATE : UINT32 {
  EfiLockUninitialized = 0,
  EfiLockReleased = 1,
  EfiLockAcquired = 2,
};

struct TPL_LOCK {
  EFI_TPL LockTpl;   // the level held while locked
  EFI_TPL SavedTpl;  // the level before the lock was taken
  TPL_LOCK_STATE Lock;
};

#define TPL_LOCK_INIT(Tpl) {(Tpl), TPL_APPLICATION, EfiLockReleased}

VOID TplLockAcquire(TPL_LOCK *Lock);
VOID TplLockRelease(TPL_LOCK *Lock);
