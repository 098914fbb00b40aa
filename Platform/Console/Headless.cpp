/*
 * Plays a key script into the text input, at most one key per poll and only while the input is
 * idle. A wait step instead sets a deadline, and polls return early until the platform clock
 * reaches it.
 */
#include "Headless.h"

#include "Platform/Core/Event.h"
#include "Platform/Core/SystemTable.h"

namespace {

void CloseTimer(HEADLESS &Headless) {
  EFI_BOOT_SERVICES *BootServices = PlatformBootServices();
  if (Headless.Timer != nullptr && BootServices != nullptr) {
    BootServices->CloseEvent(Headless.Timer);
  }
  Headless.Timer = nullptr;
}

// Called only when no wait is running, so Timer holds no event that would be lost here.
void StartWait(HEADLESS &Headless, UINT64 Duration) {
  Headless.Waiting = true;
  Headless.Deadline = PlatformNowIn100ns() + Duration;
  EFI_BOOT_SERVICES *BootServices = PlatformBootServices();
  if (BootServices == nullptr || EFI_ERROR(BootServices->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Headless.Timer))) {
    // The wait still works without a timer, since HeadlessPoll goes by Deadline alone.
    Headless.Timer = nullptr;
    return;
  }
  BootServices->SetTimer(Headless.Timer, TimerRelative, Duration);
}

}  // namespace

void HeadlessPoll(HEADLESS &Headless, TEXT_INPUT &Input) {
  if (Headless.Waiting) {
    if (PlatformNowIn100ns() < Headless.Deadline) {
      return;
    }
    Headless.Waiting = false;
    CloseTimer(Headless);
  }
  if (Headless.AtEnd || !TextInputIdle(Input)) {
    return;
  }
  KEY_SCRIPT_STEP Step;
  std::string Error;
  if (ReadKeyScriptStep(Headless.Script, &Headless.Next, &Step, &Error) != KEY_SCRIPT_READ::Step) {
    Headless.AtEnd = true;  // the end (the script was checked when it was given)
    return;
  }
  if (Step.Wait) {
    StartWait(Headless, Step.WaitIn100ns);
    return;
  }
  TextInputPress(Input, Step.Key);
}

// Looks at the text rather than AtEnd, which is set only by a further poll after the last step.
bool HeadlessExhausted(const HEADLESS &Headless, const TEXT_INPUT &Input) {
  return KeyScriptAtEnd(Headless.Script, Headless.Next) && !Headless.Waiting && TextInputIdle(Input);
}

void HeadlessStop(HEADLESS &Headless) {
  CloseTimer(Headless);
  Headless.Waiting = false;
}
