// ResetSystem (UEFI 2.10, 8.5.1) and the watchdog reset.  A reset ends the run: it unwinds to
// the runner's boot loop as a PLATFORM_RESET exception (through image frames too: images are
// built with unwind tables), and the runner ends or restarts the run with the reset reported.
#pragma once

#include <Uefi.h>

#include <string>
#include <vector>

struct PLATFORM_RESET {
  EFI_RESET_TYPE ResetType;
  EFI_STATUS ResetStatus;
  std::vector<UINT8> ResetData;  // the data passed to ResetSystem
  bool Watchdog;                 // the watchdog timer expired
  UINT64 WatchdogCode;
  std::string Cause;             // why, for the runner's report ("ResetSystem", ...)
  bool Hang = false;             // not a reset: a wait that could never end was stopped
  // "cold", "warm", "shutdown", "platform specific".
  const char *TypeName() const;
  // The null-terminated string at the start of ResetData, as UTF-8 (empty if none).
  std::string Description() const;
};

VOID EFIAPI CoreResetSystem(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, const VOID *ResetData);

// Raises the reset from a platform path (the watchdog).
[[noreturn]] void PlatformReset(const PLATFORM_RESET &Reset);
