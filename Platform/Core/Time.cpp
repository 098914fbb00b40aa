// GetTime and SetTime over the host clock (or the virtual clock) plus the offset SetTime set.
#include "Time.h"

#include <time.h>

#include "Event.h"
#include "SystemTable.h"
#include "Variable.h"

namespace {

constexpr INT64 kNanosecondsPerSecond = 1000000000;
// The state the calls below share. The offset is added to the base clock; the time zone and
// daylight flags are kept and handed back without changing the result.
PLATFORM_RTC mRtc;

bool IsLeapYear(UINT32 Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

// Month must be 1 to 12, because it indexes the table.
UINT32 DaysInMonth(UINT32 Year, UINT32 Month) {
  static constexpr UINT8 kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return Month == 2 && IsLeapYear(Year) ? 29 : kDays[Month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (negative before).
INT64 DaysFromCivil(INT64 Year, UINT32 Month, UINT32 Day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the end.
  Year -= Month <= 2;
  const INT64 Era = (Year >= 0 ? Year : Year - 399) / 400;
  const INT64 YearOfEra = Year - Era * 400;
  // Numbers the days from 1 March as 0. For 1970-01-01 the year is 1969 and this gives 306; the
  // day within the 400-year era is 135080, and 4 * 146097 + 135080 - 719468 = 0.
  const INT64 DayOfYear = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
  const INT64 DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  return Era * 146097 + DayOfEra - 719468;
}

void CivilFromDays(INT64 Days, INT64 *Year, UINT32 *Month, UINT32 *Day) {
  Days += 719468;
  // Division truncates toward zero, so negative days are shifted first to round down to the right
  // era.
  const INT64 Era = (Days >= 0 ? Days : Days - 146096) / 146097;
  const INT64 DayOfEra = Days - Era * 146097;
  const INT64 YearOfEra = (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
  const INT64 DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  // Undoes the month formula: 0 is March and 10 is January, which is why the last two months add a
  // year back.
  const INT64 MonthIndex = (5 * DayOfYear + 2) / 153;
  *Day = UINT32(DayOfYear - (153 * MonthIndex + 2) / 5 + 1);
  *Month = UINT32(MonthIndex < 10 ? MonthIndex + 3 : MonthIndex - 9);
  *Year = YearOfEra + Era * 400 + (*Month <= 2);
}

// The clock before the RTC offset, in nanoseconds since 1970.
INT64 BaseNanoseconds() {
  if (PlatformConfig().VirtualClock) {
    return kPlatformVirtualEpoch * kNanosecondsPerSecond + INT64(PlatformNowIn100ns()) * 100;
  }
  timespec Now;
  clock_gettime(CLOCK_REALTIME, &Now);
  return INT64(Now.tv_sec) * kNanosecondsPerSecond + Now.tv_nsec;
}

INT64 NanosecondsOf(const EFI_TIME &Time) {
  const INT64 Seconds = DaysFromCivil(Time.Year, Time.Month, Time.Day) * 86400 + Time.Hour * 3600 +
                        Time.Minute * 60 + Time.Second;
  return Seconds * kNanosecondsPerSecond + Time.Nanosecond;
}

}  // namespace

bool PlatformIsValidTime(const EFI_TIME &Time) {
  // The month is checked before DaysInMonth uses it as an index.
  if (Time.Year < 1900 || Time.Year > 9999 || Time.Month < 1 || Time.Month > 12) {
    return false;
  }
  if (Time.Day < 1 || Time.Day > DaysInMonth(Time.Year, Time.Month)) {
    return false;
  }
  if (Time.Hour > 23 || Time.Minute > 59 || Time.Second > 59 || Time.Nanosecond > 999999999) {
    return false;
  }
  if (Time.TimeZone != EFI_UNSPECIFIED_TIMEZONE && (Time.TimeZone < -1440 || Time.TimeZone > 1440)) {
    return false;
  }
  return (Time.Daylight & ~(EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT)) == 0;
}

PLATFORM_RTC PlatformRtc() { return mRtc; }

void PlatformSetRtc(const PLATFORM_RTC &Rtc) { mRtc = Rtc; }

EFI_STATUS EFIAPI CoreGetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) {
  if (Time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const INT64 Now = BaseNanoseconds() + mRtc.OffsetNanoseconds;
  INT64 Seconds = Now / kNanosecondsPerSecond;
  INT64 Nanoseconds = Now % kNanosecondsPerSecond;
  // The remainder is negative for times before 1970: -1 ns becomes second -1 with 999999999 ns.
  if (Nanoseconds < 0) {
    Nanoseconds += kNanosecondsPerSecond;
    Seconds--;
  }
  INT64 Days = Seconds / 86400;
  INT64 InDay = Seconds % 86400;
  // The same correction for the day: second -1 is 23:59:59 of the day before.
  if (InDay < 0) {
    InDay += 86400;
    Days--;
  }
  INT64 Year = 0;
  UINT32 Month = 0;
  UINT32 Day = 0;
  CivilFromDays(Days, &Year, &Month, &Day);
  *Time = EFI_TIME{};
  Time->Year = UINT16(Year);
  Time->Month = UINT8(Month);
  Time->Day = UINT8(Day);
  Time->Hour = UINT8(InDay / 3600);
  Time->Minute = UINT8(InDay / 60 % 60);
  Time->Second = UINT8(InDay % 60);
  Time->Nanosecond = UINT32(Nanoseconds);
  Time->TimeZone = mRtc.TimeZone;
  Time->Daylight = mRtc.Daylight;
  if (Capabilities != nullptr) {
    // A one-second clock, 50 ppm (in units of 1e-6 ppm), not cleared by a reset.
    *Capabilities = EFI_TIME_CAPABILITIES{1, 50000000, FALSE};
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreSetTime(EFI_TIME *Time) {
  if (Time == nullptr || !PlatformIsValidTime(*Time)) {
    return EFI_INVALID_PARAMETER;
  }
  // Stored as a difference, so the clock runs on from the time set; with the clock at 100 s,
  // setting 160 s stores 60 s.
  mRtc.OffsetNanoseconds = NanosecondsOf(*Time) - BaseNanoseconds();
  mRtc.TimeZone = Time->TimeZone;
  mRtc.Daylight = Time->Daylight;
  PlatformVariablePersist();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreGetWakeupTime(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time) {
  // Null pointers are reported before the missing wake-up support.
  if (Enabled == nullptr || Pending == nullptr || Time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI CoreSetWakeupTime(BOOLEAN Enable, EFI_TIME *Time) { return EFI_UNSUPPORTED; }
