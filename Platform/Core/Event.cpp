// Events, timers and task priority levels.
//
// Each TPL has a FIFO queue of pending notifications.  Whenever the level drops (RestoreTPL,
// the end of a notification, a safe point) the queues above the new level are run, highest
// level first and in order within a level, each notification at its own level, so an event
// signalled at the level it notifies at is queued behind the running one, never nested.
#include "Event.h"

#include <Library/ScopeGuard.h>

#include <time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "Misc.h"
#include "PlatformLib.h"
#include "Reset.h"

namespace {

// Handles: a tag in the top byte (not a mappable address, so a dereference faults) and a
// serial number that is never reused.
constexpr UINT64 kEventTag = 0xEE00000000000000ULL;
constexpr UINT64 kEventTagMask = 0xFF00000000000000ULL;

struct EVENT {
  UINT32 Type;
  EFI_TPL NotifyTpl;
  EFI_EVENT_NOTIFY NotifyFunction;
  VOID *NotifyContext;
  bool InGroup = false;
  EFI_GUID Group{};
  bool Signalled = false;
  bool Queued = false;        // in the notify queue of NotifyTpl
  bool TimerArmed = false;
  UINT64 Deadline = 0;        // 100 ns clock
  UINT64 Period = 0;          // 0 for a one-shot timer
  UINT64 TimerOrder = 0;      // when the timer was set, to order equal deadlines
};

struct POLLER {
  void (*Poll)(void *);
  void *Context;
  bool Timed;                   // its device delivers on the host's time
};

struct EVENT_STATE {
  bool VirtualClock = true;
  UINT64 VirtualNow = 0;
  timespec Start{};
  EFI_TPL CurrentTpl = TPL_APPLICATION;
  std::map<UINT64, EVENT> Events;                 // serial -> event, in creation order
  std::deque<UINT64> Queue[TPL_HIGH_LEVEL + 1];   // pending notifications per TPL
  UINT64 Queued = 0;                              // in all the queues together
  UINT64 TimerOrder = 0;
  UINT64 EarliestTimer = MAX_UINT64;              // no armed timer is due before this
  std::vector<POLLER> Pollers;
  std::vector<POLLER> PollersPolled;              // the pollers of the running round
  bool Polling = false;
  UINT64 DryIdleSince = MAX_UINT64;               // a wait idling with no input to come, since
};

EVENT_STATE *mState = nullptr;
UINT64 mNextSerial = 1;  // across boots: a handle from an earlier boot stays invalid
std::vector<void (*)(EFI_EVENT)> mCloseListeners;
bool (*mInputExhausted)() = nullptr;
// How long a wait may idle on periodic timers alone, once no input can come (virtual time).
constexpr UINT64 kDryIdleLimit = 600 * 10000000ULL;

EFI_EVENT HandleOf(UINT64 Serial) { return reinterpret_cast<EFI_EVENT>(kEventTag | (Serial << 4)); }

UINT64 SerialOf(EFI_EVENT Event) {
  const UINT64 Value = reinterpret_cast<UINT64>(Event);
  if ((Value & kEventTagMask) != kEventTag || (Value & 0xF) != 0) {
    return 0;
  }
  return (Value & ~kEventTagMask) >> 4;
}

EVENT *Find(UINT64 Serial) {
  if (mState == nullptr || Serial == 0) {
    return nullptr;
  }
  auto It = mState->Events.find(Serial);
  return It == mState->Events.end() ? nullptr : &It->second;
}

EVENT *Find(EFI_EVENT Event) { return Find(SerialOf(Event)); }

void Complain(const char *Text, EFI_TPL A, EFI_TPL B) {
  std::fprintf(stderr, "platform: %s (TPL %" PRIu64 " -> %" PRIu64 ")\n", Text, UINT64(A), UINT64(B));
}

UINT64 RealNow() {
  timespec Now;
  clock_gettime(CLOCK_MONOTONIC, &Now);
  const INT64 Seconds = Now.tv_sec - mState->Start.tv_sec;
  const INT64 Nanoseconds = Now.tv_nsec - mState->Start.tv_nsec;
  return UINT64(Seconds * 10000000 + Nanoseconds / 100);
}

void QueueNotify(UINT64 Serial, EVENT &Event) {
  if (Event.Queued) {
    return;
  }
  Event.Queued = true;
  mState->Queue[Event.NotifyTpl].push_back(Serial);
  mState->Queued++;
}

// Runs the pending notifications above Level, then leaves the TPL at Level.
void DispatchAbove(EFI_TPL Level) {
  if (mState->Queued == 0) {
    mState->CurrentTpl = Level;
    return;
  }
  for (EFI_TPL Tpl = TPL_HIGH_LEVEL; Tpl > Level; --Tpl) {
    std::deque<UINT64> &Pending = mState->Queue[Tpl];
    if (Pending.empty()) {
      continue;
    }
    mState->CurrentTpl = Tpl;
    while (!Pending.empty()) {
      const UINT64 Serial = Pending.front();
      Pending.pop_front();
      mState->Queued--;
      EVENT *Event = Find(Serial);
      if (Event == nullptr) {
        continue;
      }
      Event->Queued = false;
      // A signal event is ready to be signalled again once its notification runs; a wait
      // event stays signalled until CheckEvent takes the signal.
      if ((Event->Type & EVT_NOTIFY_SIGNAL) != 0) {
        Event->Signalled = false;
      }
      Event->NotifyFunction(HandleOf(Serial), Event->NotifyContext);
      if (mState->CurrentTpl != Tpl) {
        Complain("a notification function returned at another TPL", Tpl, mState->CurrentTpl);
        mState->CurrentTpl = Tpl;
      }
    }
    // A notification may have queued work at a higher level than this one: start again.
    Tpl = TPL_HIGH_LEVEL + 1;
  }
  mState->CurrentTpl = Level;
}

void SignalOne(UINT64 Serial, EVENT &Event) {
  Event.Signalled = true;
  if ((Event.Type & EVT_NOTIFY_SIGNAL) != 0) {
    QueueNotify(Serial, Event);
  }
}

// Marks the event (and, for a group member, every member of its group) signalled and queues
// the notifications of signal-type events.
void Signal(UINT64 Serial, EVENT &Event) {
  if (Event.Signalled) {
    return;
  }
  if (!Event.InGroup) {
    SignalOne(Serial, Event);
    return;
  }
  const EFI_GUID Group = Event.Group;
  for (auto &[MemberSerial, Member] : mState->Events) {
    if (Member.InGroup && PlatformSameGuid(&Member.Group, &Group) && !Member.Signalled) {
      SignalOne(MemberSerial, Member);
    }
  }
}

// Signals the timers that are due, earliest first.
void CheckTimers() {
  const UINT64 Now = PlatformNowIn100ns();
  if (Now < mState->EarliestTimer) {
    return;
  }
  std::vector<std::pair<std::pair<UINT64, UINT64>, UINT64>> Due;  // (deadline, order) -> serial
  for (auto &[Serial, Event] : mState->Events) {
    if (Event.TimerArmed && Event.Deadline <= Now) {
      Due.push_back({{Event.Deadline, Event.TimerOrder}, Serial});
    }
  }
  std::sort(Due.begin(), Due.end());
  for (const auto &[Key, Serial] : Due) {
    EVENT *Event = Find(Serial);
    if (Event == nullptr || !Event->TimerArmed || Event->TimerOrder != Key.second) {
      continue;
    }
    if (Event->Period != 0) {
      Event->Deadline += Event->Period;
      if (Event->Deadline <= Now) {
        Event->Deadline = Now + Event->Period;
      }
    } else {
      Event->TimerArmed = false;
    }
    Signal(Serial, *Event);
  }
  mState->EarliestTimer = MAX_UINT64;
  for (const auto &[Serial, Event] : mState->Events) {
    if (Event.TimerArmed) {
      mState->EarliestTimer = std::min(mState->EarliestTimer, Event.Deadline);
    }
  }
}

void RunPollers() {
  if (mState->Polling || mState->Pollers.empty()) {
    return;
  }
  EVENT_STATE *const State = mState;
  State->Polling = true;
  // Cleared on every way out, a reset thrown from a poller included.
  SCOPE_GUARD ClearPolling([State] {
    if (mState == State) {
      State->Polling = false;
    }
  });
  // A poller may register or unregister pollers: the round polls those there were at its start.
  State->PollersPolled.assign(State->Pollers.begin(), State->Pollers.end());
  for (const POLLER &Each : State->PollersPolled) {
    Each.Poll(Each.Context);
    if (mState != State) {
      return;
    }
  }
}

// The earliest armed timer or watchdog expiry after now, or MAX_UINT64.
UINT64 NextDeadline() {
  UINT64 Next = PlatformWatchdogDeadline() != 0 ? PlatformWatchdogDeadline() : MAX_UINT64;
  for (const auto &[Serial, Event] : mState->Events) {
    if (Event.TimerArmed) {
      Next = std::min(Next, Event.Deadline);
    }
  }
  return Next;
}

void SleepFor(UINT64 Duration100ns) {
  timespec Interval = {time_t(Duration100ns / 10000000), long(Duration100ns % 10000000) * 100};
  nanosleep(&Interval, nullptr);
}

// No device can deliver anything more: none is polled, or the input source says it ran dry.
bool InputDry() {
  return mState->Pollers.empty() || (mInputExhausted != nullptr && mInputExhausted());
}

// Where the virtual clock goes next on the way to Target: straight there, or a tick at a time
// while a timed device is polled, so that it sees the time pass (nothing due at all is no
// place to jump to either).
UINT64 VirtualStep(UINT64 Now, UINT64 Target) {
  UINT64 Step = Target > Now ? Target - Now : 1;
  const bool Timed = std::any_of(mState->Pollers.begin(), mState->Pollers.end(),
                                 [](const POLLER &Each) { return Each.Timed; });
  if (!InputDry() && (Timed || Target == MAX_UINT64)) {
    Step = std::min(Step, kPlatformTickIn100ns);
  }
  return Now + Step;
}

bool OneShotTimerArmed() {
  if (PlatformWatchdogDeadline() != 0) {
    return true;
  }
  return std::any_of(mState->Events.begin(), mState->Events.end(),
                     [](const auto &Each) { return Each.second.TimerArmed && Each.second.Period == 0; });
}

[[noreturn]] void Hang(const char *Cause) {
  PLATFORM_RESET Reset{EfiResetShutdown, EFI_ABORTED, {}, false, 0, Cause};
  Reset.Hang = true;
  PlatformReset(Reset);
}

// One idle step of a wait with nothing ready.  With the virtual clock a wait that nothing can
// end any more (no input to come, no one-shot timer) is a hang: it ends the run at once when no
// timer is armed at all, and after kDryIdleLimit of periodic ticks otherwise.
void Idle() {
  const UINT64 Now = PlatformNowIn100ns();
  const UINT64 Next = NextDeadline();
  if (!mState->VirtualClock) {
    if (Next > Now) {
      SleepFor(std::min(Next - Now, kPlatformTickIn100ns));
    }
    return;
  }
  if (InputDry() && !OneShotTimerArmed()) {
    if (Next == MAX_UINT64) {
      Hang("WaitForEvent can never return: no timer is armed and no input can arrive");
    }
    if (mState->DryIdleSince == MAX_UINT64) {
      mState->DryIdleSince = Now;
    } else if (Now - mState->DryIdleSince > kDryIdleLimit) {
      Hang("WaitForEvent can never return: no input can arrive and only periodic timers run");
    }
  }
  mState->VirtualNow = VirtualStep(Now, Next);
}

EFI_STATUS CheckOne(EFI_EVENT Handle) {
  const UINT64 Serial = SerialOf(Handle);
  EVENT *Event = Find(Serial);
  if (Event == nullptr || (Event->Type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Event->Signalled && (Event->Type & EVT_NOTIFY_WAIT) != 0) {
    // The wait notification is how a waited-for event finds out whether it is ready.
    QueueNotify(Serial, *Event);
    DispatchAbove(mState->CurrentTpl);
    Event = Find(Serial);
    if (Event == nullptr) {
      return EFI_NOT_READY;
    }
  }
  if (!Event->Signalled) {
    return EFI_NOT_READY;
  }
  Event->Signalled = false;
  return EFI_SUCCESS;
}

bool IsValidType(UINT32 Type) {
  if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    return true;
  }
  if ((Type & ~UINT32(EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0) {
    return false;
  }
  return (Type & EVT_NOTIFY_WAIT) == 0 || (Type & EVT_NOTIFY_SIGNAL) == 0;
}

}  // namespace

void PlatformEventInit(bool VirtualClock) {
  PlatformEventShutdown();
  mState = new EVENT_STATE;
  mState->VirtualClock = VirtualClock;
  clock_gettime(CLOCK_MONOTONIC, &mState->Start);
}

void PlatformEventShutdown() {
  delete mState;
  mState = nullptr;
}

UINT64 PlatformNowIn100ns() {
  if (mState == nullptr) {
    return 0;
  }
  return mState->VirtualClock ? mState->VirtualNow : RealNow();
}

void PlatformSafePoint() {
  if (mState == nullptr) {
    return;
  }
  // At TPL_HIGH_LEVEL the timer interrupt is masked.
  if (mState->CurrentTpl < TPL_HIGH_LEVEL) {
    CheckTimers();
    PlatformCheckWatchdog();
  }
  RunPollers();
  DispatchAbove(mState->CurrentTpl);
}

void PlatformIdleUntil(UINT64 Deadline) {
  for (;;) {
    PlatformSafePoint();
    const UINT64 Now = PlatformNowIn100ns();
    if (Now >= Deadline) {
      return;
    }
    if (!mState->VirtualClock) {
      SleepFor(std::min(Deadline - Now, kPlatformTickIn100ns));
      continue;
    }
    mState->VirtualNow = VirtualStep(Now, std::min(Deadline, NextDeadline()));
  }
}

void PlatformAdvanceClock(UINT64 Delta100ns) {
  if (mState == nullptr || !mState->VirtualClock) {
    return;
  }
  PlatformIdleUntil(mState->VirtualNow + Delta100ns);
}

void PlatformRegisterPoller(void (*Poll)(void *Context), void *Context, bool Timed) {
  if (mState != nullptr) {
    mState->Pollers.push_back({Poll, Context, Timed});
  }
}

void PlatformUnregisterPoller(void (*Poll)(void *Context), void *Context) {
  if (mState != nullptr) {
    std::erase_if(mState->Pollers, [&](const POLLER &Each) { return Each.Poll == Poll && Each.Context == Context; });
  }
}

void PlatformSetInputExhaustedCheck(bool (*Exhausted)()) { mInputExhausted = Exhausted; }

void PlatformRegisterEventCloseListener(void (*Listener)(EFI_EVENT Event)) {
  if (std::find(mCloseListeners.begin(), mCloseListeners.end(), Listener) == mCloseListeners.end()) {
    mCloseListeners.push_back(Listener);
  }
}

BOOLEAN PlatformIsValidEvent(EFI_EVENT Event) { return Find(Event) != nullptr; }

EFI_TPL PlatformCurrentTpl() { return mState != nullptr ? mState->CurrentTpl : TPL_APPLICATION; }

void PlatformSignalEventGroup(const EFI_GUID *EventGroup) {
  for (auto &[Serial, Event] : mState->Events) {
    if (Event.InGroup && PlatformSameGuid(&Event.Group, EventGroup) && !Event.Signalled) {
      SignalOne(Serial, Event);
    }
  }
  DispatchAbove(mState->CurrentTpl);
}

EFI_TPL EFIAPI CoreRaiseTpl(EFI_TPL NewTpl) {
  const EFI_TPL Old = mState->CurrentTpl;
  if (NewTpl < Old || NewTpl > TPL_HIGH_LEVEL) {
    Complain("RaiseTPL to a lower or undefined level ignored", Old, NewTpl);
    return Old;
  }
  mState->CurrentTpl = NewTpl;
  return Old;
}

VOID EFIAPI CoreRestoreTpl(EFI_TPL OldTpl) {
  const EFI_TPL Current = mState->CurrentTpl;
  if (OldTpl > Current) {
    Complain("RestoreTPL to a higher level ignored", Current, OldTpl);
    return;
  }
  mState->CurrentTpl = OldTpl;
  PlatformSafePoint();
}

EFI_STATUS EFIAPI CoreCreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                  VOID *NotifyContext, EFI_EVENT *Event) {
  return CoreCreateEventEx(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
}

EFI_STATUS EFIAPI CoreCreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                    const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event) {
  PlatformSafePoint();
  if (Event == nullptr || !IsValidType(Type)) {
    return EFI_INVALID_PARAMETER;
  }
  // The two special types name their group themselves.
  if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    if (EventGroup != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    EventGroup = Type == EVT_SIGNAL_EXIT_BOOT_SERVICES ? &gEfiEventExitBootServicesGuid
                                                        : &gEfiEventVirtualAddressChangeGuid;
  }
  const bool Notifies = (Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0;
  if (Notifies && (NotifyFunction == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl >= TPL_HIGH_LEVEL)) {
    return EFI_INVALID_PARAMETER;
  }
  EVENT Created{};
  Created.Type = Type;
  Created.NotifyTpl = Notifies ? NotifyTpl : TPL_APPLICATION;
  Created.NotifyFunction = Notifies ? NotifyFunction : nullptr;
  Created.NotifyContext = const_cast<VOID *>(NotifyContext);
  if (EventGroup != nullptr) {
    Created.InGroup = true;
    Created.Group = *EventGroup;
  }
  const UINT64 Serial = mNextSerial++;
  mState->Events.emplace(Serial, Created);
  *Event = HandleOf(Serial);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreSetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  PlatformSafePoint();
  EVENT *Timer = Find(Event);
  if (Timer == nullptr || (Timer->Type & EVT_TIMER) == 0 || UINT32(Type) > TimerRelative) {
    return EFI_INVALID_PARAMETER;
  }
  Timer->TimerArmed = false;
  if (Type == TimerCancel) {
    return EFI_SUCCESS;
  }
  const UINT64 Now = PlatformNowIn100ns();
  Timer->TimerArmed = true;
  Timer->TimerOrder = ++mState->TimerOrder;
  if (Type == TimerPeriodic) {
    // A period of 0 fires on every tick.
    Timer->Period = TriggerTime != 0 ? TriggerTime : kPlatformTickIn100ns;
    Timer->Deadline = Now + Timer->Period;
    mState->EarliestTimer = std::min(mState->EarliestTimer, Timer->Deadline);
    return EFI_SUCCESS;
  }
  // A relative time of 0 fires on the next tick (the next safe point).
  Timer->Period = 0;
  Timer->Deadline = Now + TriggerTime < Now ? MAX_UINT64 : Now + TriggerTime;
  mState->EarliestTimer = std::min(mState->EarliestTimer, Timer->Deadline);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreWaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index) {
  PlatformSafePoint();
  if (mState->CurrentTpl != TPL_APPLICATION) {
    return EFI_UNSUPPORTED;
  }
  if (NumberOfEvents == 0 || Event == nullptr || Index == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  mState->DryIdleSince = MAX_UINT64;
  for (;;) {
    for (UINTN I = 0; I < NumberOfEvents; I++) {
      const EFI_STATUS Status = CheckOne(Event[I]);
      if (Status != EFI_NOT_READY) {
        *Index = I;
        return Status;
      }
    }
    Idle();
    PlatformSafePoint();
  }
}

EFI_STATUS EFIAPI CoreSignalEvent(EFI_EVENT Event) {
  PlatformSafePoint();
  const UINT64 Serial = SerialOf(Event);
  EVENT *Signalled = Find(Serial);
  if (Signalled == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Signal(Serial, *Signalled);
  DispatchAbove(mState->CurrentTpl);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreCloseEvent(EFI_EVENT Event) {
  PlatformSafePoint();
  const UINT64 Serial = SerialOf(Event);
  EVENT *Closed = Find(Serial);
  if (Closed == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Closed->Queued) {
    std::deque<UINT64> &Pending = mState->Queue[Closed->NotifyTpl];
    Pending.erase(std::find(Pending.begin(), Pending.end(), Serial));
    mState->Queued--;
  }
  mState->Events.erase(Serial);
  for (void (*Listener)(EFI_EVENT) : mCloseListeners) {
    Listener(Event);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreCheckEvent(EFI_EVENT Event) {
  PlatformSafePoint();
  return CheckOne(Event);
}
