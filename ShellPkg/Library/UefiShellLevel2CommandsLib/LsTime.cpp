// ls's shift of a file time into the local time zone, with the day, month and year carries.
#include "UefiShellLevel2CommandsLib.h"

namespace {

BOOLEAN IsLeapYear(UINT16 Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

INT32 DaysInMonth(UINT8 Month, UINT16 Year) {
  static constexpr UINT8 mDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return Month == 2 && IsLeapYear(Year) ? 29 : mDays[Month - 1];
}

// Floor division, so that a negative remainder carries one unit down.
INT32 FloorDivide(INT32 Value, INT32 Divisor) {
  const INT32 Quotient = Value / Divisor;
  return (Value % Divisor != 0 && Value < 0) ? Quotient - 1 : Quotient;
}

VOID NextMonth(EFI_TIME *Time) {
  if (++Time->Month > 12) {
    Time->Month = 1;
    Time->Year++;
  }
}

VOID PreviousMonth(EFI_TIME *Time) {
  if (--Time->Month < 1) {
    Time->Month = 12;
    Time->Year--;
  }
}

}  // namespace

VOID AdjustTimeToLocalZone(EFI_TIME *Time, INT16 LocalTimeZone) {
  if (Time->TimeZone == LocalTimeZone) {
    return;
  }
  const INT32 Minutes = Time->Minute + (Time->TimeZone - LocalTimeZone);
  const INT32 HourCarry = FloorDivide(Minutes, 60);
  Time->Minute = static_cast<UINT8>(Minutes - 60 * HourCarry);
  const INT32 Hours = Time->Hour + HourCarry;
  const INT32 DayCarry = FloorDivide(Hours, 24);
  Time->Hour = static_cast<UINT8>(Hours - 24 * DayCarry);
  const INT32 Days = Time->Day + DayCarry;
  // Both zones lie within a day, so the day moves by one month at most.
  if (Days > DaysInMonth(Time->Month, Time->Year)) {
    Time->Day = static_cast<UINT8>(Days - DaysInMonth(Time->Month, Time->Year));
    NextMonth(Time);
    return;
  }
  if (Days < 1) {
    PreviousMonth(Time);
    Time->Day = static_cast<UINT8>(Days + DaysInMonth(Time->Month, Time->Year));
    return;
  }
  Time->Day = static_cast<UINT8>(Days);
}
