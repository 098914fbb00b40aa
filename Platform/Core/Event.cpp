// Events, timers and TPL (being filled in).
#include "Event.h"

EFI_TPL EFIAPI CoreRaiseTpl(EFI_TPL) { return TPL_APPLICATION; }
VOID EFIAPI CoreRestoreTpl(EFI_TPL) {}
EFI_STATUS EFIAPI CoreCreateEvent(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, VOID *, EFI_EVENT *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CoreCreateEventEx(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, const VOID *, const EFI_GUID *, EFI_EVENT *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI CoreSetTimer(EFI_EVENT, EFI_TIMER_DELAY, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CoreWaitForEvent(UINTN, EFI_EVENT *, UINTN *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CoreSignalEvent(EFI_EVENT) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CoreCloseEvent(EFI_EVENT) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI CoreCheckEvent(EFI_EVENT) { return EFI_UNSUPPORTED; }
void PlatformSafePoint() {}
void PlatformRegisterPoller(void (*)(void *), void *) {}
void PlatformUnregisterPoller(void (*)(void *), void *) {}
void PlatformRegisterEventCloseListener(void (*)(EFI_EVENT)) {}
UINT64 PlatformNowIn100ns() { return 0; }
void PlatformAdvanceClock(UINT64) {}
BOOLEAN PlatformIsValidEvent(EFI_EVENT) { return FALSE; }
EFI_TPL PlatformCurrentTpl() { return TPL_APPLICATION; }
void PlatformSignalEventGroup(const EFI_GUID *) {}
