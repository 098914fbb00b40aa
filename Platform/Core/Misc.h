// The small boot services (UEFI 2.10, 7.5): Stall, the watchdog timer, the monotonic
// counter, CRC32, CopyMem and SetMem; and GetNextHighMonotonicCount of the runtime services.
#pragma once

#include <Uefi.h>

EFI_STATUS EFIAPI CoreStall(UINTN Microseconds);
EFI_STATUS EFIAPI CoreSetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData);
EFI_STATUS EFIAPI CoreGetNextMonotonicCount(UINT64 *Count);
EFI_STATUS EFIAPI CoreGetNextHighMonotonicCount(UINT32 *HighCount);
EFI_STATUS EFIAPI CoreCalculateCrc32(const VOID *Data, UINTN DataSize, UINT32 *Crc32);
VOID EFIAPI CoreCopyMem(VOID *Destination, const VOID *Source, UINTN Length);
VOID EFIAPI CoreSetMem(VOID *Buffer, UINTN Size, UINT8 Value);

// CalculateCrc32 computes PlatformCrc32 (PlatformLib.h).
#include "PlatformLib.h"

// Watchdog: time of expiry in 100 ns units, 0 when disarmed.  The safe point checks it.
UINT64 PlatformWatchdogDeadline();
void PlatformCheckWatchdog();
// Internal to the platform: at boot the watchdog is off and the monotonic count starts at
// HighCount << 32 (the high half is kept in the variable store file and bumped every boot).
void PlatformMiscInit(UINT32 HighCount);
UINT32 PlatformHighMonotonicCount();
