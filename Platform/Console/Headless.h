// The headless back end: keys come from a key script, one at a time, at the platform's
// safe points; nothing is drawn (the grid is the screen).
#pragma once

#include <string>

#include "KeyScript.h"
#include "TextInput.h"

struct HEADLESS {
  std::string Script;            // the key script, checked when given, read a step at a time
  size_t Next = 0;               // where the step to take next starts
  bool AtEnd = false;            // every step was taken: nothing to poll until more is added
  bool Waiting = false;          // a WAIT step runs until Deadline (platform time)
  UINT64 Deadline = 0;
  // A timer armed for the deadline, so that an idle wait of the platform jumps to it.
  EFI_EVENT Timer = nullptr;
};

// Takes the next step when every key before it was read (and notified).
void HeadlessPoll(HEADLESS &Headless, TEXT_INPUT &Input);
// The script is used up and every key was read.
bool HeadlessExhausted(const HEADLESS &Headless, const TEXT_INPUT &Input);
void HeadlessStop(HEADLESS &Headless);
