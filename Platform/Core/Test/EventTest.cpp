// Events, timers and TPLs: notification order, the virtual clock, groups, CheckEvent and
// WaitForEvent rules.
#include <functional>
#include <string>

#include "Event.h"
#include "Misc.h"
#include "Reset.h"
#include "Platform/TestSupport/PlatformFixture.h"

namespace {

// Exercises the event, timer and watchdog services through the boot-services table. Notifications
// run inside the service call that releases them, so many tests let each one append its name to
// the fixture's Log and compare the string with the expected order. Timed tests rely on the
// virtual clock, which starts at 0 and moves when a stall, a wait or PlatformAdvanceClock moves
// it, so deadlines can be checked to the unit. Stall counts microseconds, while SetTimer counts
// 100 ns units.
constexpr UINT64 kMillisecond = 10000;  // in 100 ns units
constexpr UINT64 kSecond = 1000 * kMillisecond;
// Serves as an event group and, in the InstallConfigurationTable test, as the GUID of a table,
// since installing a table signals the group of the same GUID.
constexpr EFI_GUID kGroup = {0x1D3E5A70, 0x0C11, 0x4F7B, {0x9A, 0x41, 0x6B, 0x2D, 0x87, 0x10, 0x55, 0xE3}};

class EventTest : public PlatformTest {
 protected:
  // An event whose notification appends its name to Log and then runs its action.
  struct NOTIFIED {
    // Notify is static, so it reaches the fixture's Log through this pointer.
    EventTest *Test;
    std::string Name;
    std::function<void()> Action;
    EFI_EVENT Event = nullptr;
    int Count = 0;
  };

  static VOID EFIAPI Notify(EFI_EVENT Event, VOID *Context) {
    auto *Self = static_cast<NOTIFIED *>(Context);
    // Counted and logged before the action runs, so an action can test which run it is in, and
    // anything it triggers lands in Log after this name.
    Self->Count++;
    Self->Test->Log += Self->Name;
    if (Self->Action) {
      Self->Action();
    }
  }

  // The record's address is handed to the platform as the notification context, so it is held by
  // unique_ptr: growing Owned moves the pointers, not the records, and returned references stay
  // valid for the whole test. After a close, Event keeps the old handle, which one test passes on
  // purpose.
  NOTIFIED &Make(const std::string &Name, EFI_TPL Tpl, UINT32 Type = EVT_NOTIFY_SIGNAL,
                 const EFI_GUID *Group = nullptr) {
    Owned.push_back(std::make_unique<NOTIFIED>(NOTIFIED{this, Name, {}}));
    NOTIFIED &Made = *Owned.back();
    EXPECT_EQ(Bs->CreateEventEx(Type, Tpl, Notify, &Made, Group, &Made.Event), EFI_SUCCESS);
    return Made;
  }

  std::string Log;
  std::vector<std::unique_ptr<NOTIFIED>> Owned;
};

// ---- Notification order across TPLs -------------------------------------------------------

struct ORDER_SCENARIO {
  const char *Name;
  // Takes the fixture as its base class because NotifyOrderTest is declared below; each scenario
  // casts it back, which holds because TEST_P passes a NotifyOrderTest.
  std::function<void(EventTest &, EFI_BOOT_SERVICES *, std::string &)> Run;
  const char *Expected;
};

// Republishes the protected Make so that the scenario lambdas, which lie outside the class, can
// call it.
class NotifyOrderTest : public EventTest, public ::testing::WithParamInterface<ORDER_SCENARIO> {
 public:
  using EventTest::Make;
};

TEST_P(NotifyOrderTest, RunsHighestLevelFirstAndFifoWithinALevel) {
  GetParam().Run(*this, Bs, Log);
  EXPECT_EQ(Log, GetParam().Expected);
  EXPECT_EQ(Bs->RaiseTPL(TPL_HIGH_LEVEL), EFI_TPL(TPL_APPLICATION));  // the level is back where it was
  Bs->RestoreTPL(TPL_APPLICATION);
}

const ORDER_SCENARIO kOrderScenarios[] = {
  {"SignalAtApplicationRunsAtOnce",
   [](EventTest &T, EFI_BOOT_SERVICES *Bs, std::string &Log) {
     auto &A = static_cast<NotifyOrderTest &>(T).Make("A", TPL_CALLBACK);
     // TPL_CALLBACK is above the application level, so A has run by the time SignalEvent returns
     // and the dot follows it.
     Bs->SignalEvent(A.Event);
     Log += ".";
   },
   "A."},
  {"PendingRunByLevelThenFifo",
   [](EventTest &T, EFI_BOOT_SERVICES *Bs, std::string &Log) {
     auto &Self = static_cast<NotifyOrderTest &>(T);
     auto &A = Self.Make("A", TPL_CALLBACK);
     auto &B = Self.Make("B", TPL_NOTIFY);
     auto &C = Self.Make("C", TPL_CALLBACK);
     auto &D = Self.Make("D", TPL_NOTIFY);
     EFI_TPL Old = Bs->RaiseTPL(TPL_HIGH_LEVEL);
     Bs->SignalEvent(A.Event);
     Bs->SignalEvent(B.Event);
     Bs->SignalEvent(C.Event);
     Bs->SignalEvent(D.Event);
     Log += ".";
     // Both TPL_NOTIFY events go first, B before D as they were signalled, then A and C at
     // TPL_CALLBACK.
     Bs->RestoreTPL(Old);
   },
   ".BDAC"},
  {"SameLevelWaitsForTheLevelToDrop",
   [](EventTest &T, EFI_BOOT_SERVICES *Bs, std::string &Log) {
     auto &Self = static_cast<NotifyOrderTest &>(T);
     auto &A = Self.Make("A", TPL_CALLBACK);
     auto &B = Self.Make("B", TPL_NOTIFY);
     // A notification needs a level strictly above the current one: B at TPL_NOTIFY waits here
     // just as A does.
     EFI_TPL Old = Bs->RaiseTPL(TPL_NOTIFY);
     Bs->SignalEvent(A.Event);
     Bs->SignalEvent(B.Event);
     Log += ".";
     Bs->RestoreTPL(Old);
   },
   ".BA"},
  {"PartialRestoreRunsOnlyWhatIsAbove",
   [](EventTest &T, EFI_BOOT_SERVICES *Bs, std::string &Log) {
     auto &Self = static_cast<NotifyOrderTest &>(T);
     auto &A = Self.Make("A", TPL_CALLBACK);
     auto &B = Self.Make("B", TPL_NOTIFY);
     Bs->RaiseTPL(TPL_CALLBACK);
     Bs->RaiseTPL(TPL_HIGH_LEVEL);
     Bs->SignalEvent(A.Event);
     Bs->SignalEvent(B.Event);
     // Dropping from high level to TPL_CALLBACK frees B but not A, whose level equals the new one;
     // A waits for the second restore.
     Bs->RestoreTPL(TPL_CALLBACK);
     Log += ".";
     Bs->RestoreTPL(TPL_APPLICATION);
   },
   "B.A"},
  {"SignalOwnEventFromItsNotifyQueuesNotNests",
   [](EventTest &T, EFI_BOOT_SERVICES *Bs, std::string &Log) {
     auto &A = static_cast<NotifyOrderTest &>(T).Make("A", TPL_CALLBACK);
     A.Action = [&A, Bs, &Log] {
       // Runs 1 and 2 signal again, run 3 does not. The event's own level is the current one, so
       // each signal waits until the action has returned, and the slash comes before the next A.
       if (A.Count < 3) {
         Bs->SignalEvent(A.Event);
       }
       Log += "/";
     };
     Bs->SignalEvent(A.Event);
   },
   "A/A/A/"},
  {"HigherLevelPreemptsTheRunningNotify",
   [](EventTest &T, EFI_BOOT_SERVICES *Bs, std::string &Log) {
     auto &Self = static_cast<NotifyOrderTest &>(T);
     auto &A = Self.Make("A", TPL_CALLBACK);
     auto &B = Self.Make("B", TPL_NOTIFY);
     A.Action = [&B, Bs, &Log] {
       Bs->SignalEvent(B.Event);
       Log += "/";
     };
     Bs->SignalEvent(A.Event);
   },
   "AB/"},
  {"LowerLevelWaitsForTheRunningNotify",
   [](EventTest &T, EFI_BOOT_SERVICES *Bs, std::string &Log) {
     auto &Self = static_cast<NotifyOrderTest &>(T);
     auto &A = Self.Make("A", TPL_CALLBACK);
     auto &B = Self.Make("B", TPL_NOTIFY);
     B.Action = [&A, Bs, &Log] {
       // A's level is below the one B runs at, so A starts after B has written its slash and
       // returned.
       Bs->SignalEvent(A.Event);
       Log += "/";
     };
     Bs->SignalEvent(B.Event);
   },
   "B/A"},
  {"SignalledTwiceBeforeDispatchNotifiesOnce",
   [](EventTest &T, EFI_BOOT_SERVICES *Bs, std::string &Log) {
     auto &A = static_cast<NotifyOrderTest &>(T).Make("A", TPL_CALLBACK);
     EFI_TPL Old = Bs->RaiseTPL(TPL_NOTIFY);
     Bs->SignalEvent(A.Event);
     // Adds nothing to the pending notification: the two signals give the first A, and the signal
     // after the restore gives the second.
     Bs->SignalEvent(A.Event);
     Bs->RestoreTPL(Old);
     Bs->SignalEvent(A.Event);  // ready again once its notification has run
   },
   "AA"},
  {"ClosedWhilePendingNeverRuns",
   [](EventTest &T, EFI_BOOT_SERVICES *Bs, std::string &Log) {
     auto &Self = static_cast<NotifyOrderTest &>(T);
     auto &A = Self.Make("A", TPL_CALLBACK);
     auto &B = Self.Make("B", TPL_CALLBACK);
     EFI_TPL Old = Bs->RaiseTPL(TPL_NOTIFY);
     Bs->SignalEvent(A.Event);
     Bs->SignalEvent(B.Event);
     Bs->CloseEvent(A.Event);
     Bs->RestoreTPL(Old);
   },
   "B"},
  {"TimerNotifyWaitsForTheLevel",
   [](EventTest &T, EFI_BOOT_SERVICES *Bs, std::string &Log) {
     auto &A = static_cast<NotifyOrderTest &>(T).Make("A", TPL_CALLBACK, EVT_TIMER | EVT_NOTIFY_SIGNAL);
     // Due at once, yet arming does not run it: had it fired before the raise, the dot would come
     // second.
     Bs->SetTimer(A.Event, TimerRelative, 0);
     EFI_TPL Old = Bs->RaiseTPL(TPL_CALLBACK);
     Bs->Stall(10);  // the timer is due here, but its level is not above the current one
     Log += ".";
     Bs->RestoreTPL(Old);
   },
   ".A"},
};

// GoogleTest builds test names from these strings, so each Name must be unique and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scenarios, NotifyOrderTest, ::testing::ValuesIn(kOrderScenarios),
                         [](const ::testing::TestParamInfo<ORDER_SCENARIO> &Info) { return Info.param.Name; });

// ---- Timers under the virtual clock -------------------------------------------------------

TEST_F(EventTest, RelativeTimerFiresAtItsDeadline) {
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer), EFI_SUCCESS);
  ASSERT_EQ(Bs->SetTimer(Timer, TimerRelative, kSecond), EFI_SUCCESS);
  // Stops 1 microsecond short of the one-second deadline, at 9999990 of 10000000 units; the next
  // stall covers the rest.
  EXPECT_EQ(Bs->Stall(999999), EFI_SUCCESS);
  EXPECT_EQ(Bs->CheckEvent(Timer), EFI_NOT_READY);
  EXPECT_EQ(Bs->Stall(1), EFI_SUCCESS);
  EXPECT_EQ(Bs->CheckEvent(Timer), EFI_SUCCESS);
  EXPECT_EQ(Bs->CheckEvent(Timer), EFI_NOT_READY);  // one shot, and the check took the signal
  EXPECT_EQ(PlatformNowIn100ns(), kSecond);
}

TEST_F(EventTest, ZeroRelativeTimeFiresOnTheNextTick) {
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer), EFI_SUCCESS);
  ASSERT_EQ(Bs->SetTimer(Timer, TimerRelative, 0), EFI_SUCCESS);
  EXPECT_EQ(Bs->CheckEvent(Timer), EFI_SUCCESS);
}

TEST_F(EventTest, PeriodicTimerFiresEveryPeriodAndCancelStopsIt) {
  NOTIFIED &Tick = Make("t", TPL_CALLBACK, EVT_TIMER | EVT_NOTIFY_SIGNAL);
  ASSERT_EQ(Bs->SetTimer(Tick.Event, TimerPeriodic, 100 * kMillisecond), EFI_SUCCESS);
  // One second holds ten periods of 100 ms, the last ending exactly as the stall does, and each
  // must give its own notification even within one call.
  Bs->Stall(1000000);
  EXPECT_EQ(Tick.Count, 10);
  Bs->Stall(50000);
  EXPECT_EQ(Tick.Count, 10);
  ASSERT_EQ(Bs->SetTimer(Tick.Event, TimerCancel, 0), EFI_SUCCESS);
  Bs->Stall(1000000);
  EXPECT_EQ(Tick.Count, 10);
  // A period of 0 fires on every tick.
  ASSERT_EQ(Bs->SetTimer(Tick.Event, TimerPeriodic, 0), EFI_SUCCESS);
  PlatformAdvanceClock(5 * kPlatformTickIn100ns);
  EXPECT_EQ(Tick.Count, 15);
}

TEST_F(EventTest, TimersFireInDeadlineOrderAndResettingReplacesTheDeadline) {
  NOTIFIED &Late = Make("L", TPL_CALLBACK, EVT_TIMER | EVT_NOTIFY_SIGNAL);
  NOTIFIED &Early = Make("E", TPL_CALLBACK, EVT_TIMER | EVT_NOTIFY_SIGNAL);
  NOTIFIED &Moved = Make("M", TPL_CALLBACK, EVT_TIMER | EVT_NOTIFY_SIGNAL);
  Bs->SetTimer(Late.Event, TimerRelative, 30 * kMillisecond);
  Bs->SetTimer(Early.Event, TimerRelative, 10 * kMillisecond);
  Bs->SetTimer(Moved.Event, TimerRelative, 5 * kMillisecond);
  // Replaces the 5 ms deadline. The stall of 100 ms then passes 10, 20 and 30 ms in turn, giving
  // E, M, L; a leftover first deadline would put another M in front.
  Bs->SetTimer(Moved.Event, TimerRelative, 20 * kMillisecond);
  Bs->Stall(100000);
  EXPECT_EQ(Log, "EML");
}

// Notifications queued while the level is raised: one whose event closes meanwhile is dropped,
// the others run when the level drops, and a queue once drained takes new work.
TEST_F(EventTest, AQueuedNotificationOfAClosedEventIsDroppedAndTheRestRun) {
  NOTIFIED &Closed = Make("C", TPL_NOTIFY);
  NOTIFIED &Kept = Make("K", TPL_CALLBACK);
  const EFI_TPL Old = Bs->RaiseTPL(TPL_HIGH_LEVEL);
  // C is at the higher level and would run before K if closing did not remove it.
  Bs->SignalEvent(Closed.Event);
  Bs->SignalEvent(Kept.Event);
  ASSERT_EQ(Bs->CloseEvent(Closed.Event), EFI_SUCCESS);
  EXPECT_EQ(Log, "");
  Bs->RestoreTPL(Old);
  EXPECT_EQ(Log, "K");
  Bs->SignalEvent(Kept.Event);
  EXPECT_EQ(Log, "KK");
}

TEST_F(EventTest, ClosingAnArmedTimerDisarmsIt) {
  NOTIFIED &Timer = Make("T", TPL_CALLBACK, EVT_TIMER | EVT_NOTIFY_SIGNAL);
  ASSERT_EQ(Bs->SetTimer(Timer.Event, TimerRelative, kMillisecond), EFI_SUCCESS);
  ASSERT_EQ(Bs->CloseEvent(Timer.Event), EFI_SUCCESS);
  Bs->Stall(10000);
  EXPECT_EQ(Timer.Count, 0);
  EXPECT_EQ(Bs->SetTimer(Timer.Event, TimerRelative, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->CloseEvent(Timer.Event), EFI_INVALID_PARAMETER);
}

TEST_F(EventTest, SetTimerArgumentsAreChecked) {
  EFI_EVENT Plain = nullptr;
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(Bs->CreateEvent(0, 0, nullptr, nullptr, &Plain), EFI_SUCCESS);
  ASSERT_EQ(Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer), EFI_SUCCESS);
  EXPECT_EQ(Bs->SetTimer(Plain, TimerRelative, 1), EFI_INVALID_PARAMETER);
  // The delay types run from 0 to 2, so 3 is the first value out of range.
  EXPECT_EQ(Bs->SetTimer(Timer, EFI_TIMER_DELAY(3), 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->SetTimer(nullptr, TimerRelative, 1), EFI_INVALID_PARAMETER);
}

TEST_F(EventTest, WaitForEventJumpsTheVirtualClockToTheNextTimer) {
  EFI_EVENT Timers[2] = {};
  ASSERT_EQ(Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timers[0]), EFI_SUCCESS);
  ASSERT_EQ(Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timers[1]), EFI_SUCCESS);
  Bs->SetTimer(Timers[0], TimerRelative, 3600 * kSecond);
  Bs->SetTimer(Timers[1], TimerRelative, 90 * kSecond);
  // Lies outside the array, so the check below shows that the wait wrote the index.
  UINTN Index = 99;
  // With no poller registered the clock can go straight to the earliest deadline, 90 s, and the
  // timer at 3600 s stays pending.
  ASSERT_EQ(Bs->WaitForEvent(2, Timers, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 1u);
  EXPECT_EQ(PlatformNowIn100ns(), 90 * kSecond);
}

// ---- Event groups -------------------------------------------------------------------------

TEST_F(EventTest, SignallingOneMemberSignalsTheWholeGroup) {
  NOTIFIED &A = Make("A", TPL_CALLBACK, EVT_NOTIFY_SIGNAL, &kGroup);
  NOTIFIED &B = Make("B", TPL_NOTIFY, EVT_NOTIFY_SIGNAL, &kGroup);
  NOTIFIED &C = Make("C", TPL_CALLBACK, EVT_NOTIFY_SIGNAL, &kGroup);
  NOTIFIED &Outsider = Make("X", TPL_CALLBACK);
  EFI_EVENT Plain = nullptr;  // a member without a notification just becomes signalled
  ASSERT_EQ(Bs->CreateEventEx(0, 0, nullptr, nullptr, &kGroup, &Plain), EFI_SUCCESS);
  NOTIFIED &Closed = Make("Z", TPL_CALLBACK, EVT_NOTIFY_SIGNAL, &kGroup);
  ASSERT_EQ(Bs->CloseEvent(Closed.Event), EFI_SUCCESS);

  // C is signalled, yet the order depends on level and creation: B at TPL_NOTIFY first, then A and
  // C in the order they joined. Z was closed before the signal and must not appear.
  ASSERT_EQ(Bs->SignalEvent(C.Event), EFI_SUCCESS);
  EXPECT_EQ(Log, "BAC");
  EXPECT_EQ(Outsider.Count, 0);
  EXPECT_EQ(Bs->CheckEvent(Plain), EFI_SUCCESS);
  (void)A;
  (void)B;
}

TEST_F(EventTest, InstallConfigurationTableSignalsTheTablesGroup) {
  NOTIFIED &Watcher = Make("W", TPL_CALLBACK, EVT_NOTIFY_SIGNAL, &kGroup);
  static int Table;
  ASSERT_EQ(Bs->InstallConfigurationTable(&kGroup, &Table), EFI_SUCCESS);
  EXPECT_EQ(Watcher.Count, 1);
  // A null table removes the entry, and removal is announced just as installing is.
  ASSERT_EQ(Bs->InstallConfigurationTable(&kGroup, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Watcher.Count, 2);
}

// ---- CreateEvent, CheckEvent and WaitForEvent rules ---------------------------------------

TEST_F(EventTest, CreateEventRefusesBadTypesLevelsAndFunctions) {
  struct CASE {
    UINT32 Type;
    EFI_TPL Tpl;
    bool WithFunction;
    const EFI_GUID *Group;
    EFI_STATUS Expected;
  };
  // Notification events need a function, a level strictly between application and high, and not
  // both notify kinds at once. The two EVT_SIGNAL_ types imply their own group, so passing another
  // GUID with them is refused. Level 40 is above TPL_HIGH_LEVEL, which is 31.
  const CASE kCases[] = {
    {EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, nullptr, EFI_SUCCESS},
    {EVT_TIMER | EVT_NOTIFY_WAIT, TPL_NOTIFY, true, nullptr, EFI_SUCCESS},
    {EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, true, nullptr, EFI_SUCCESS},
    {EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, true, nullptr, EFI_INVALID_PARAMETER},
    {EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, nullptr, EFI_INVALID_PARAMETER},
    {EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, nullptr, EFI_INVALID_PARAMETER},
    {EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true, nullptr, EFI_INVALID_PARAMETER},
    {EVT_NOTIFY_WAIT, 40, true, nullptr, EFI_INVALID_PARAMETER},
    {0x00000400, TPL_CALLBACK, true, nullptr, EFI_INVALID_PARAMETER},
    {0x20000000, TPL_CALLBACK, true, nullptr, EFI_INVALID_PARAMETER},
    {EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, true, &kGroup, EFI_INVALID_PARAMETER},
    {EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, TPL_CALLBACK, true, &kGroup, EFI_INVALID_PARAMETER},
  };
  for (const CASE &Case : kCases) {
    EFI_EVENT Event = nullptr;
    // The context is null, which Notify would dereference; that works because nothing in this test
    // signals the events.
    EXPECT_EQ(Bs->CreateEventEx(Case.Type, Case.Tpl, Case.WithFunction ? Notify : nullptr, nullptr, Case.Group,
                                &Event),
              Case.Expected)
      << std::hex << Case.Type << " at " << Case.Tpl;
  }
  EXPECT_EQ(Bs->CreateEvent(0, 0, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(EventTest, CheckEventRules) {
  NOTIFIED &Signal = Make("S", TPL_CALLBACK, EVT_NOTIFY_SIGNAL);
  // An EVT_NOTIFY_SIGNAL event cannot be polled, whether or not it has been signalled.
  EXPECT_EQ(Bs->CheckEvent(Signal.Event), EFI_INVALID_PARAMETER);

  // A wait event's notification runs on each check until it signals the event.
  NOTIFIED &Wait = Make("W", TPL_CALLBACK, EVT_NOTIFY_WAIT);
  // The first check runs the notification, which leaves the event unsignalled; the second run
  // signals it, and the same check then reports success.
  Wait.Action = [&] {
    if (Wait.Count == 2) {
      Bs->SignalEvent(Wait.Event);
    }
  };
  EXPECT_EQ(Bs->CheckEvent(Wait.Event), EFI_NOT_READY);
  EXPECT_EQ(Bs->CheckEvent(Wait.Event), EFI_SUCCESS);
  EXPECT_EQ(Wait.Count, 2);
  Wait.Action = nullptr;
  EXPECT_EQ(Bs->CheckEvent(Wait.Event), EFI_NOT_READY);  // the signal was taken
  EXPECT_EQ(Wait.Count, 3);

  // Signalled already: no notification needed.
  ASSERT_EQ(Bs->SignalEvent(Wait.Event), EFI_SUCCESS);
  EXPECT_EQ(Bs->CheckEvent(Wait.Event), EFI_SUCCESS);
  EXPECT_EQ(Wait.Count, 3);

  EXPECT_EQ(Bs->CheckEvent(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->CheckEvent(reinterpret_cast<EFI_EVENT>(&Wait)), EFI_INVALID_PARAMETER);  // not an event
}

TEST_F(EventTest, WaitForEventRules) {
  NOTIFIED &Signal = Make("S", TPL_CALLBACK, EVT_NOTIFY_SIGNAL);
  EFI_EVENT Plain = nullptr;
  ASSERT_EQ(Bs->CreateEvent(0, 0, nullptr, nullptr, &Plain), EFI_SUCCESS);
  UINTN Index = 99;

  // The valid event comes first, so an Index of 1 must name the entry that was refused.
  EFI_EVENT WithSignalType[] = {Plain, Signal.Event};
  EXPECT_EQ(Bs->WaitForEvent(2, WithSignalType, &Index), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Index, 1u);

  EXPECT_EQ(Bs->WaitForEvent(0, WithSignalType, &Index), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->WaitForEvent(1, nullptr, &Index), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->WaitForEvent(1, &Plain, nullptr), EFI_INVALID_PARAMETER);

  EFI_TPL Old = Bs->RaiseTPL(TPL_CALLBACK);
  // Waiting is allowed at application level alone; Plain itself is a valid event, so the raised
  // level is what fails.
  EXPECT_EQ(Bs->WaitForEvent(1, &Plain, &Index), EFI_UNSUPPORTED);
  Bs->RestoreTPL(Old);

  EFI_EVENT Ready[] = {Plain, Plain};
  Bs->SignalEvent(Plain);
  // With the same event in both places the lower index wins. The wait also takes the signal, so
  // Plain is unsignalled again for the last wait.
  EXPECT_EQ(Bs->WaitForEvent(2, Ready, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);

  // Nothing armed and nothing polled: the wait could never end, and the run is stopped.
  EXPECT_THROW(Bs->WaitForEvent(1, &Plain, &Index), PLATFORM_RESET);
}

TEST_F(EventTest, AWaitThatNoInputOrOneShotTimerCanEndStopsTheRun) {
  static bool Dry = false;
  // Does nothing, but being registered it stands for a device whose input could still signal Key,
  // which keeps the wait from jumping the clock.
  auto Poll = [](void *) {};
  PlatformRegisterPoller(Poll, nullptr);
  PlatformSetInputExhaustedCheck([] { return Dry; });
  EFI_EVENT Key = nullptr;
  EFI_EVENT Timeout = nullptr;
  NOTIFIED &Blink = Make("b", TPL_CALLBACK, EVT_TIMER | EVT_NOTIFY_SIGNAL);
  ASSERT_EQ(Bs->CreateEvent(0, 0, nullptr, nullptr, &Key), EFI_SUCCESS);
  ASSERT_EQ(Bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timeout), EFI_SUCCESS);
  ASSERT_EQ(Bs->SetTimer(Blink.Event, TimerPeriodic, kSecond), EFI_SUCCESS);

  // Input may still come: the wait goes on a tick at a time; a one-shot timer ends it.
  Dry = false;
  ASSERT_EQ(Bs->SetTimer(Timeout, TimerRelative, 2 * kSecond), EFI_SUCCESS);
  EFI_EVENT Both[] = {Key, Timeout};
  UINTN Index = 0;
  ASSERT_EQ(Bs->WaitForEvent(2, Both, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 1u);

  // Input ran dry and only the periodic timer runs: the run is stopped, not spun forever.
  Dry = true;
  // The first wait has already moved the clock by 2 s, so the idle time is measured from here.
  const UINT64 Start = PlatformNowIn100ns();
  try {
    Bs->WaitForEvent(1, &Key, &Index);
    ADD_FAILURE() << "the wait returned";
  } catch (const PLATFORM_RESET &Reset) {
    EXPECT_TRUE(Reset.Hang);
    // The platform lets at least 600 s of virtual time pass before it gives up.
    EXPECT_GE(PlatformNowIn100ns() - Start, 600 * kSecond);
  }
  PlatformSetInputExhaustedCheck(nullptr);
  PlatformUnregisterPoller(Poll, nullptr);
}

TEST_F(EventTest, PollersRunAtSafePointsAndAreNotReentered) {
  struct POLL_STATE {
    EFI_BOOT_SERVICES *Bs;
    EFI_EVENT Key;
    int Calls;
    int Depth;
    int MaxDepth;
  } State{Bs, nullptr, 0, 0, 0};
  ASSERT_EQ(Bs->CreateEvent(0, 0, nullptr, nullptr, &State.Key), EFI_SUCCESS);
  auto Poll = [](void *Context) {
    auto *Self = static_cast<POLL_STATE *>(Context);
    Self->Depth++;
    // Reaches 2 if the stall below enters the poller again.
    Self->MaxDepth = std::max(Self->MaxDepth, Self->Depth);
    Self->Calls++;
    Self->Bs->Stall(1);  // a safe point inside the poller
    if (Self->Calls == 5) {
      Self->Bs->SignalEvent(Self->Key);  // a "key" arrives
    }
    Self->Depth--;
  };
  PlatformRegisterPoller(Poll, &State);
  UINTN Index = 0;
  ASSERT_EQ(Bs->WaitForEvent(1, &State.Key, &Index), EFI_SUCCESS);
  // The fifth call signals Key, so the wait cannot end earlier; further calls are allowed.
  EXPECT_GE(State.Calls, 5);
  EXPECT_EQ(State.MaxDepth, 1);
  // Time moved a tick at a time for the device to see it pass.
  EXPECT_LE(PlatformNowIn100ns(), UINT64(State.Calls) * kPlatformTickIn100ns);
  // State is a local, so the poller must go before it does.
  PlatformUnregisterPoller(Poll, &State);
}

TEST_F(EventTest, EventHandlesFromAnEarlierBootAreRefused) {
  EFI_EVENT Old = nullptr;
  ASSERT_EQ(Bs->CreateEvent(0, 0, nullptr, nullptr, &Old), EFI_SUCCESS);
  PlatformShutdown();
  Boot();
  EFI_EVENT New = nullptr;
  ASSERT_EQ(Bs->CreateEvent(0, 0, nullptr, nullptr, &New), EFI_SUCCESS);
  // A reused value would let Old pass for New, and the signal below would reach the wrong event.
  EXPECT_NE(Old, New);
  EXPECT_EQ(Bs->SignalEvent(Old), EFI_INVALID_PARAMETER);
}

TEST_F(EventTest, CloseListenersHearOfClosedEvents) {
  static EFI_EVENT Heard = nullptr;
  PlatformRegisterEventCloseListener([](EFI_EVENT Event) { Heard = Event; });
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Bs->CreateEvent(0, 0, nullptr, nullptr, &Event), EFI_SUCCESS);
  ASSERT_EQ(Bs->CloseEvent(Event), EFI_SUCCESS);
  EXPECT_EQ(Heard, Event);
}

// ---- Watchdog -----------------------------------------------------------------------------

TEST_F(EventTest, WatchdogExpiryResetsThePlatformAndZeroDisablesIt) {
  // Armed for 5 s and stopped after 4, so the 10 s stall that follows must pass without a reset.
  ASSERT_EQ(Bs->SetWatchdogTimer(5, 0x10000, 0, nullptr), EFI_SUCCESS);
  Bs->Stall(4000000);
  ASSERT_EQ(Bs->SetWatchdogTimer(0, 0, 0, nullptr), EFI_SUCCESS);
  Bs->Stall(10000000);

  ASSERT_EQ(Bs->SetWatchdogTimer(5, 0x12345, 0, nullptr), EFI_SUCCESS);
  try {
    // The second watchdog starts at 4 + 10 = 14 s. The reset is thrown out of the stall at the
    // deadline, so the clock reads 19 s, not the 20 s a full stall would reach.
    Bs->Stall(6000000);
    FAIL() << "the watchdog did not fire";
  } catch (const PLATFORM_RESET &Reset) {
    EXPECT_TRUE(Reset.Watchdog);
    EXPECT_EQ(Reset.ResetType, EfiResetCold);
    EXPECT_EQ(Reset.WatchdogCode, 0x12345u);
    EXPECT_EQ(PlatformNowIn100ns(), 14 * kSecond + 5 * kSecond);
  }
}

}  // namespace
