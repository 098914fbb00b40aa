// Events, timers and task priority levels of the emulated platform (UEFI 2.10, 7.1), with
// the clock.  There are no threads: the "timer interrupt" is taken at safe points (the entry
// of every boot service, Stall, CheckEvent, WaitForEvent, RestoreTPL), where due timers are
// signalled, pollers run and pending notifications above the current TPL are dispatched.
//
// Event handles are opaque keys that are never reused: a closed or foreign event is found
// missing and refused, never dereferenced.
#pragma once

#include <Uefi.h>

EFI_TPL EFIAPI CoreRaiseTpl(EFI_TPL NewTpl);
VOID EFIAPI CoreRestoreTpl(EFI_TPL OldTpl);
EFI_STATUS EFIAPI CoreCreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                  VOID *NotifyContext, EFI_EVENT *Event);
EFI_STATUS EFIAPI CoreCreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                    const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event);
EFI_STATUS EFIAPI CoreSetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
EFI_STATUS EFIAPI CoreWaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
EFI_STATUS EFIAPI CoreSignalEvent(EFI_EVENT Event);
EFI_STATUS EFIAPI CoreCloseEvent(EFI_EVENT Event);
EFI_STATUS EFIAPI CoreCheckEvent(EFI_EVENT Event);

// One timer tick: the period of a periodic timer set with TriggerTime 0 and the step of an
// idle wait, in 100 ns units (10 ms).
inline constexpr UINT64 kPlatformTickIn100ns = 100000;

// Takes the timer interrupt: signals due timers, runs the pollers and dispatches the
// notifications the current TPL allows.  Every boot service calls it on entry.
void PlatformSafePoint();

// Pollers run at every safe point (a console back end reads keys there and signals its
// events).  A poller is not re-entered from a safe point inside itself.  A Timed poller's
// device delivers on the host's time (a terminal): an idle wait on the virtual clock then
// moves a tick at a time, so that it sees the time pass.  An untimed one delivers only at
// safe points or at timers it arms (a key script), and the clock jumps to the next deadline.
void PlatformRegisterPoller(void (*Poll)(void *Context), void *Context, bool Timed = true);
void PlatformUnregisterPoller(void (*Poll)(void *Context), void *Context);

// With the virtual clock, a WaitForEvent that nothing can end any more stops the run (a
// PLATFORM_RESET with Hang set).  The input source tells the platform when it has run dry (a
// key script used up); no check means input may always come while a poller is registered.
void PlatformSetInputExhaustedCheck(bool (*Exhausted)());

// Called with every event that CloseEvent removes (the handle database drops protocol-notify
// registrations of that event).
void PlatformRegisterEventCloseListener(void (*Listener)(EFI_EVENT Event));

// Time since PlatformInit, in 100 ns units (virtual or host monotonic time).
UINT64 PlatformNowIn100ns();
// Waits until the clock reads Deadline, taking safe points on the way (Stall): the virtual
// clock jumps from one due timer to the next, the real clock sleeps a tick at a time.
void PlatformIdleUntil(UINT64 Deadline);
// Moves the virtual clock forward (tests; ignored with the real clock); timers due on the
// way fire in order at the safe points passed.
void PlatformAdvanceClock(UINT64 Delta100ns);

// Internal to the platform: the event database's life cycle.
void PlatformEventInit(bool VirtualClock);
void PlatformEventShutdown();

BOOLEAN PlatformIsValidEvent(EFI_EVENT Event);
EFI_TPL PlatformCurrentTpl();
// Signals every event of the group (InstallConfigurationTable, ExitBootServices).
void PlatformSignalEventGroup(const EFI_GUID *EventGroup);
