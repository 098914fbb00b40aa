// GetTime, SetTime and the wakeup timer (UEFI 2.10, 8.3).  The clock is the host's UTC time
// shifted by what SetTime asked for; with the virtual clock it starts at a fixed date so runs
// repeat exactly.
#pragma once

#include <Uefi.h>

EFI_STATUS EFIAPI CoreGetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
EFI_STATUS EFIAPI CoreSetTime(EFI_TIME *Time);
EFI_STATUS EFIAPI CoreGetWakeupTime(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time);
EFI_STATUS EFIAPI CoreSetWakeupTime(BOOLEAN Enable, EFI_TIME *Time);

// TRUE when every field of Time is in its UEFI range (Pad fields ignored).
bool PlatformIsValidTime(const EFI_TIME &Time);

// The real-time clock's setting, kept in the variable store file across boots: how far the
// clock is set from the host's (or the virtual) time, and the time zone and daylight flags
// SetTime gave.
struct PLATFORM_RTC {
  INT64 OffsetNanoseconds = 0;
  INT16 TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  UINT8 Daylight = 0;
};
PLATFORM_RTC PlatformRtc();
void PlatformSetRtc(const PLATFORM_RTC &Rtc);

// What the virtual clock reads at boot: 2024-01-01 00:00:00.
inline constexpr INT64 kPlatformVirtualEpoch = 1704067200;  // seconds since 1970
