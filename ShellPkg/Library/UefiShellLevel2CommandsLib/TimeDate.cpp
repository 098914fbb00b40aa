// The date, time and timezone commands: show and set the platform clock through the runtime
// services.  EFI_TIME.TimeZone is the UEFI one: the minutes to add to the local time to reach
// UTC, so UTC+01:00 is -60, and EFI_UNSPECIFIED_TIMEZONE marks a local time.
#include "UefiShellLevel2CommandsLib.h"

#include <Library/PoolBuffer.h>
#include <Library/UefiLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include "Level2CommandsStrings.h"

namespace {

constexpr const CHAR16 *mDate = u"date";
constexpr const CHAR16 *mTime = u"time";
constexpr const CHAR16 *mTimeZone = u"timezone";
constexpr const CHAR16 *mGetTime = u"gRT->GetTime";
constexpr UINTN kNotANumber = ~static_cast<UINTN>(0);
constexpr INT64 kMaxZone = 1440;

const PARAM_TABLE_ENTRY mDateFlags[] = {{u"-sfo", ParamFlag}, {nullptr, ParamFlag}};
const PARAM_TABLE_ENTRY mTimeFlags[] = {{u"-d", ParamValue}, {u"-tz", ParamValue}, {nullptr, ParamFlag}};
const PARAM_TABLE_ENTRY mTimeZoneFlags[] = {
    {u"-l", ParamFlag}, {u"-f", ParamFlag}, {u"-s", ParamTimeValue}, {nullptr, ParamFlag}};

struct TIME_ZONE_ROW {
  INT16 TimeZone;
  EFI_STRING_ID Text;
};

const TIME_ZONE_ROW mTimeZoneTable[] = {
    {720, STR_TIMEZONE_M12},   {660, STR_TIMEZONE_M11},   {600, STR_TIMEZONE_M10},   {540, STR_TIMEZONE_M9},
    {480, STR_TIMEZONE_M8},    {420, STR_TIMEZONE_M7},    {360, STR_TIMEZONE_M6},    {300, STR_TIMEZONE_M5},
    {270, STR_TIMEZONE_M430},  {240, STR_TIMEZONE_M4},    {210, STR_TIMEZONE_M330},  {180, STR_TIMEZONE_M3},
    {120, STR_TIMEZONE_M2},    {60, STR_TIMEZONE_M1},     {0, STR_TIMEZONE_0},       {-60, STR_TIMEZONE_P1},
    {-120, STR_TIMEZONE_P2},   {-180, STR_TIMEZONE_P3},   {-210, STR_TIMEZONE_P330}, {-240, STR_TIMEZONE_P4},
    {-270, STR_TIMEZONE_P430}, {-300, STR_TIMEZONE_P5},   {-330, STR_TIMEZONE_P530}, {-345, STR_TIMEZONE_P545},
    {-360, STR_TIMEZONE_P6},   {-390, STR_TIMEZONE_P630}, {-420, STR_TIMEZONE_P7},   {-480, STR_TIMEZONE_P8},
    {-540, STR_TIMEZONE_P9},   {-570, STR_TIMEZONE_P930}, {-600, STR_TIMEZONE_P10},  {-660, STR_TIMEZONE_P11},
    {-720, STR_TIMEZONE_P12},  {-780, STR_TIMEZONE_P13},  {-840, STR_TIMEZONE_P14},  {EFI_UNSPECIFIED_TIMEZONE, STR_TIMEZONE_LOCAL},
};

SHELL_STATUS Report(const CHAR16 *Command, EFI_STRING_ID Message, SHELL_STATUS Status, const CHAR16 *First = nullptr,
                    const CHAR16 *Second = nullptr) {
  Level2Print(Message, Command, First, Second);  // output errors are not the command's
  return Status;
}

VOID ReportGetTime(const CHAR16 *Command, EFI_STATUS Status) {
  Level2Print(STR_GEN_UEFI_FUNC_WARN, Command, mGetTime, Status);  // as above
}

VOID Print(EFI_STRING_ID Message) {
  Level2Print(Message);  // as above
}

BOOLEAN IsDigit(CHAR16 Char) { return Char >= u'0' && Char <= u'9'; }

BOOLEAN IsValidZone(INT64 Zone) { return (Zone >= -kMaxZone && Zone <= kMaxZone) || Zone == EFI_UNSPECIFIED_TIMEZONE; }

// The row of a zone in the table, or NULL.
const TIME_ZONE_ROW *FindZone(INT64 Zone) {
  for (const TIME_ZONE_ROW &Row : mTimeZoneTable) {
    if (Row.TimeZone == Zone) {
      return &Row;
    }
  }
  return nullptr;
}

// The number in the text, or kNotANumber; an empty text is none.
UINTN NumberOf(const CHAR16 *Text) { return Text[0] == 0 ? kNotANumber : TextToUnsigned(Text); }

// Splits Text in place at each Separator into at most Max parts; the number of parts (the
// last one keeps any further separators).
UINTN SplitParts(CHAR16 *Text, CHAR16 Separator, CHAR16 **Parts, UINTN Max) {
  UINTN Count = 0;
  Parts[Count++] = Text;
  for (CHAR16 *Walk = Text; *Walk != 0 && Count < Max; Walk++) {
    if (*Walk == Separator) {
      *Walk = 0;
      Parts[Count++] = Walk + 1;
    }
  }
  return Count;
}

INTN CompareNoCase(const CHAR16 *First, const CHAR16 *Second) {
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = GetCommandCollation();
  return Collation->StriColl(Collation, const_cast<CHAR16 *>(First), const_cast<CHAR16 *>(Second));
}

// "UTC+hh:mm" or "UTC-hh:mm" for the zone: '-' for zones behind UTC (TimeZone above 0).
struct ZONE_TEXT {
  const CHAR16 *Sign;
  UINT32 Hours;
  UINT32 Minutes;
};

ZONE_TEXT ZoneText(INT16 Zone) {
  const UINT32 Magnitude = static_cast<UINT32>(Zone < 0 ? -Zone : Zone);
  return {Zone > 0 ? u"-" : u"+", Magnitude / 60, Magnitude % 60};
}

// The time line without its line end.
VOID PrintTimeLine(const EFI_TIME &Time) {
  if (Time.TimeZone == EFI_UNSPECIFIED_TIMEZONE) {
    // Output errors are not time's.
    Level2Print(STR_TIME_FORMAT_LOCAL, UINT32{Time.Hour}, UINT32{Time.Minute}, UINT32{Time.Second});
    return;
  }
  const ZONE_TEXT Zone = ZoneText(Time.TimeZone);
  Level2Print(STR_TIME_FORMAT, UINT32{Time.Hour}, UINT32{Time.Minute}, UINT32{Time.Second}, Zone.Sign, Zone.Hours,
              Zone.Minutes);  // as above
}

const EFI_STRING_ID mDaylightTexts[] = {STR_TIME_DST0, STR_TIME_DST1, STR_TIME_DST2, STR_TIME_DST3};

// ---- date ---------------------------------------------------------------------------------------

SHELL_STATUS ShowDate(BOOLEAN Sfo) {
  EFI_TIME Now = {};
  const EFI_STATUS Status = gRT->GetTime(&Now, nullptr);
  if (EFI_ERROR(Status)) {
    ReportGetTime(mDate, Status);
    return SHELL_DEVICE_ERROR;
  }
  if (!Sfo) {
    Level2Print(STR_DATE_FORMAT, UINT32{Now.Month}, UINT32{Now.Day}, UINT32{Now.Year});  // output errors are not date's
    return SHELL_SUCCESS;
  }
  Level2Print(STR_GEN_SFO_HEADER, mDate);  // as above
  Level2Print(STR_DATE_SFO_FORMAT, UINT32{Now.Day}, UINT32{Now.Month}, UINT32{Now.Year});  // as above
  return SHELL_SUCCESS;
}

// The date mm/dd/[yy]yy into Time; FALSE for a part out of range, checked on the whole number
// before it is narrowed (257 is no month 1).  An empty part leaves a value the clock refuses.
BOOLEAN ReadDate(CHAR16 *Text, EFI_TIME *Time) {
  CHAR16 Empty[1] = {0};  // a part that was not given
  CHAR16 *Parts[3] = {Empty, Empty, Empty};
  (void)SplitParts(Text, u'/', Parts, 3);
  const UINTN Month = NumberOf(Parts[0]);
  const UINTN Day = NumberOf(Parts[1]);
  UINTN Year = NumberOf(Parts[2]);
  if ((Month != kNotANumber && (Month < 1 || Month > 12)) || (Day != kNotANumber && (Day < 1 || Day > 31)) ||
      (Year != kNotANumber && Year > 9999)) {
    return FALSE;
  }
  if (Year != kNotANumber && Year < 100) {
    Year += Year < 98 ? 2000 : 1900;
  }
  Time->Month = Month != kNotANumber ? static_cast<UINT8>(Month) : 0xFF;
  Time->Day = Day != kNotANumber ? static_cast<UINT8>(Day) : 0xFF;
  Time->Year = Year != kNotANumber ? static_cast<UINT16>(Year) : 0xFFFF;
  return TRUE;
}

SHELL_STATUS SetDate(const CHAR16 *Argument) {
  if (!CheckTimeDateText(Argument, u'/', 2, 2, FALSE)) {
    return Report(mDate, STR_GEN_PARAM_INV, SHELL_INVALID_PARAMETER, Argument);
  }
  EFI_TIME Time = {};
  const EFI_STATUS Status = gRT->GetTime(&Time, nullptr);
  if (EFI_ERROR(Status)) {
    ReportGetTime(mDate, Status);
    return Report(mDate, STR_GEN_PARAM_INV, SHELL_INVALID_PARAMETER, Argument);
  }
  POOL_BUFFER<CHAR16> Text(CatPrintToNewString(nullptr, u"%s", Argument));
  if (Text.Get() == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  if (!ReadDate(Text.Get(), &Time) || EFI_ERROR(gRT->SetTime(&Time))) {
    return Report(mDate, STR_GEN_PARAM_INV, SHELL_INVALID_PARAMETER, Argument);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunDate(LIST_LINK *Package) {
  const UINTN Count = CountPositionalParams(Package);
  if (Count > 2) {
    return Report(mDate, STR_GEN_TOO_MANY, SHELL_INVALID_PARAMETER);
  }
  return Count == 1 ? ShowDate(IsParamFlagPresent(Package, u"-sfo")) : SetDate(GetPositionalParam(Package, 1));
}

// ---- time ---------------------------------------------------------------------------------------

SHELL_STATUS ShowDaylight(const EFI_TIME &Now) {
  PrintTimeLine(Now);
  if (Now.Daylight < sizeof(mDaylightTexts) / sizeof(mDaylightTexts[0])) {
    Print(mDaylightTexts[Now.Daylight]);
    return SHELL_SUCCESS;
  }
  // Output errors are not time's.
  Level2Print(STR_TIME_BAD_DAYLIGHT, mTime, mGetTime, u"TheTime.Daylight", UINT32{Now.Daylight});
  return SHELL_SUCCESS;
}

// The -tz value as a zone (UEFI sign already applied: -tz 60 is UTC+01:00, TimeZone -60);
// FALSE when it is out of range or no number.
BOOLEAN ReadZoneFlag(const CHAR16 *Value, INT16 *Zone) {
  if (CompareNoCase(Value, u"_local") == 0) {
    *Zone = EFI_UNSPECIFIED_TIMEZONE;
    return TRUE;
  }
  const BOOLEAN Negative = Value[0] == u'-';
  const CHAR16 *Digits = Negative || Value[0] == u'+' ? Value + 1 : Value;
  const UINTN Number = NumberOf(Digits);
  if (Number == kNotANumber || Number > static_cast<UINTN>(EFI_UNSPECIFIED_TIMEZONE)) {
    return FALSE;
  }
  const INT64 Minutes = Negative ? -static_cast<INT64>(Number) : static_cast<INT64>(Number);
  if (!IsValidZone(Minutes)) {
    return FALSE;
  }
  *Zone = Minutes == EFI_UNSPECIFIED_TIMEZONE ? EFI_UNSPECIFIED_TIMEZONE : static_cast<INT16>(-Minutes);
  return TRUE;
}

// hh:mm[:ss] into Time, the seconds 0 when not given; FALSE for a part out of range, checked
// on the whole number before it is narrowed (256 is no hour 0).
BOOLEAN ReadTime(CHAR16 *Text, EFI_TIME *Time) {
  CHAR16 Empty[1] = {0};  // a part that was not given
  CHAR16 *Parts[3] = {Empty, Empty, Empty};
  (void)SplitParts(Text, u':', Parts, 3);
  const UINTN Hour = NumberOf(Parts[0]);
  const UINTN Minute = NumberOf(Parts[1]);
  const UINTN Second = NumberOf(Parts[2]);
  if ((Hour != kNotANumber && Hour > 23) || (Minute != kNotANumber && Minute > 59) ||
      (Second != kNotANumber && Second > 59)) {
    return FALSE;
  }
  Time->Hour = Hour != kNotANumber ? static_cast<UINT8>(Hour) : 0xFF;
  Time->Minute = Minute != kNotANumber ? static_cast<UINT8>(Minute) : 0xFF;
  Time->Second = Second != kNotANumber ? static_cast<UINT8>(Second) : 0;
  return TRUE;
}

// The -d value: 0, 1 or 3 (checked on the whole number: 257 is no 1).
BOOLEAN ReadDaylight(const CHAR16 *Value, UINT8 *Daylight) {
  const UINTN Number = Value[0] == u'-' ? kNotANumber : NumberOf(Value);
  if (Number != 0 && Number != EFI_TIME_ADJUST_DAYLIGHT && Number != (EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT)) {
    return FALSE;
  }
  *Daylight = static_cast<UINT8>(Number);
  return TRUE;
}

SHELL_STATUS SetTimeFromFlags(LIST_LINK *Package) {
  const CHAR16 *ZoneValue = GetParamValue(Package, u"-tz");
  const CHAR16 *DaylightValue = GetParamValue(Package, u"-d");
  const CHAR16 *Argument = GetPositionalParam(Package, 1);
  INT16 Zone = 0;
  const BOOLEAN ZoneGiven = IsParamFlagPresent(Package, u"-tz");
  const BOOLEAN ZoneValid = !ZoneGiven || (ZoneValue != nullptr && ReadZoneFlag(ZoneValue, &Zone));
  if (!ZoneValid) {
    (void)Report(mTime, STR_GEN_PROBLEM_VAL, SHELL_INVALID_PARAMETER, ZoneValue != nullptr ? ZoneValue : u"", u"-tz");
  }
  UINT8 Daylight = 0;
  if (DaylightValue != nullptr && !ReadDaylight(DaylightValue, &Daylight)) {
    return Report(mTime, STR_GEN_PROBLEM_VAL, SHELL_INVALID_PARAMETER, DaylightValue, u"-d");
  }
  if (!ZoneValid) {
    return SHELL_INVALID_PARAMETER;
  }
  if (Argument != nullptr && !CheckTimeDateText(Argument, u':', 1, 2, FALSE)) {
    return Report(mTime, STR_GEN_PARAM_INV, SHELL_INVALID_PARAMETER, Argument);
  }
  // What a refusal names when no time was given.
  const CHAR16 *Shown = Argument != nullptr ? Argument : ZoneValue != nullptr ? ZoneValue : DaylightValue;
  EFI_TIME Time = {};
  const EFI_STATUS Status = gRT->GetTime(&Time, nullptr);
  if (EFI_ERROR(Status)) {
    ReportGetTime(mTime, Status);
    return Report(mTime, STR_GEN_PARAM_INV, SHELL_INVALID_PARAMETER, Shown);
  }
  if (Argument != nullptr) {
    POOL_BUFFER<CHAR16> Text(CatPrintToNewString(nullptr, u"%s", Argument));
    if (Text.Get() == nullptr) {
      return SHELL_OUT_OF_RESOURCES;
    }
    if (!ReadTime(Text.Get(), &Time)) {
      return Report(mTime, STR_GEN_PARAM_INV, SHELL_INVALID_PARAMETER, Argument);
    }
  }
  Time.TimeZone = ZoneGiven ? Zone : Time.TimeZone;
  Time.Daylight = DaylightValue != nullptr ? Daylight : Time.Daylight;
  if (EFI_ERROR(gRT->SetTime(&Time))) {
    return Report(mTime, STR_GEN_PARAM_INV, SHELL_INVALID_PARAMETER, Shown);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunTime(LIST_LINK *Package) {
  EFI_TIME Now = {};
  const EFI_STATUS Status = gRT->GetTime(&Now, nullptr);
  if (EFI_ERROR(Status)) {
    ReportGetTime(mTime, Status);
    return SHELL_DEVICE_ERROR;
  }
  const UINTN Count = CountPositionalParams(Package);
  if (Count > 2) {
    return Report(mTime, STR_GEN_TOO_MANY, SHELL_INVALID_PARAMETER);
  }
  const BOOLEAN Daylight = IsParamFlagPresent(Package, u"-d");
  if (Count == 1 && !Daylight && !IsParamFlagPresent(Package, u"-tz")) {
    PrintTimeLine(Now);
    Print(STR_GEN_LINE_END);
    return SHELL_SUCCESS;
  }
  if (Daylight && GetParamValue(Package, u"-d") == nullptr) {
    return ShowDaylight(Now);
  }
  return SetTimeFromFlags(Package);
}

// ---- timezone -----------------------------------------------------------------------------------

// The zone of "[-]hh:mm" as TimeZone: hh:mm ahead of UTC is -(hh x 60 + mm); FALSE when it is
// not a zone of the table.
BOOLEAN ReadZoneText(const CHAR16 *Value, INT16 *Zone) {
  if (!CheckTimeDateText(Value, u':', 1, 1, TRUE)) {
    return FALSE;
  }
  POOL_BUFFER<CHAR16> Text(CatPrintToNewString(nullptr, u"%s", Value[0] == u'-' ? Value + 1 : Value));
  if (Text.Get() == nullptr) {
    return FALSE;
  }
  CHAR16 Empty[1] = {0};  // minutes that were not given
  CHAR16 *Parts[2] = {Empty, Empty};
  (void)SplitParts(Text.Get(), u':', Parts, 2);
  const UINTN Hours = NumberOf(Parts[0]);
  const UINTN Minutes = Parts[1][0] == 0 ? 0 : NumberOf(Parts[1]);
  if (Hours == kNotANumber || Hours > 24 || Minutes == kNotANumber || Minutes > 59) {
    return FALSE;
  }
  INT64 Minute = static_cast<INT64>(Hours) * (Value[0] == u'-' ? 60 : -60);
  Minute += Minute < 0 ? -static_cast<INT64>(Minutes) : static_cast<INT64>(Minutes);
  const TIME_ZONE_ROW *Row = FindZone(Minute);
  if (Row == nullptr || Row->TimeZone == EFI_UNSPECIFIED_TIMEZONE) {
    return FALSE;
  }
  *Zone = Row->TimeZone;
  return TRUE;
}

SHELL_STATUS SetZone(const CHAR16 *Value) {
  INT16 Zone = EFI_UNSPECIFIED_TIMEZONE;
  if (CompareNoCase(Value, u"_local") != 0 && !ReadZoneText(Value, &Zone)) {
    return Report(mTimeZone, STR_GEN_PARAM_INV, SHELL_INVALID_PARAMETER, Value);
  }
  EFI_TIME Time = {};
  const EFI_STATUS Status = gRT->GetTime(&Time, nullptr);
  if (EFI_ERROR(Status)) {
    ReportGetTime(mTimeZone, Status);
    return Report(mTimeZone, STR_GEN_PARAM_INV, SHELL_INVALID_PARAMETER, Value);
  }
  Time.TimeZone = Zone;
  if (EFI_ERROR(gRT->SetTime(&Time))) {
    return Report(mTimeZone, STR_GEN_PARAM_INV, SHELL_INVALID_PARAMETER, Value);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS ShowZone(BOOLEAN Full) {
  EFI_TIME Now = {};
  const EFI_STATUS Status = gRT->GetTime(&Now, nullptr);
  if (EFI_ERROR(Status)) {
    ReportGetTime(mTimeZone, Status);
    return SHELL_DEVICE_ERROR;
  }
  const TIME_ZONE_ROW *Row = FindZone(Now.TimeZone);
  if (Now.TimeZone == EFI_UNSPECIFIED_TIMEZONE) {
    Print(Full ? Row->Text : STR_TIMEZONE_SIMPLE_LOCAL);
    return SHELL_SUCCESS;
  }
  if (Row != nullptr && Full) {
    Print(Row->Text);
    return SHELL_SUCCESS;
  }
  const ZONE_TEXT Zone = ZoneText(Now.TimeZone);
  Level2Print(STR_TIMEZONE_SIMPLE, Zone.Sign, Zone.Hours, Zone.Minutes);  // output errors are not timezone's
  if (Full) {
    Print(STR_TIMEZONE_NI);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunTimeZone(LIST_LINK *Package) {
  if (CountPositionalParams(Package) > 1) {
    return Report(mTimeZone, STR_GEN_TOO_MANY, SHELL_INVALID_PARAMETER);
  }
  const BOOLEAN List = IsParamFlagPresent(Package, u"-l");
  const BOOLEAN Full = IsParamFlagPresent(Package, u"-f");
  if (IsParamFlagPresent(Package, u"-s")) {
    if (List || Full) {
      return Report(mTimeZone, STR_GEN_PARAM_INV, SHELL_INVALID_PARAMETER, u"-l or -f");
    }
    const CHAR16 *Value = GetParamValue(Package, u"-s");
    return Value == nullptr ? Report(mTimeZone, STR_GEN_NO_VALUE, SHELL_INVALID_PARAMETER, u"-s") : SetZone(Value);
  }
  if (List) {
    for (const TIME_ZONE_ROW &Row : mTimeZoneTable) {
      Print(Row.Text);
    }
    return SHELL_SUCCESS;
  }
  return ShowZone(Full);
}

// The common opening of the three commands: the library, then the flags (a negative number
// is a value, as in -tz -60 and -s -05:00).
SHELL_STATUS RunClockCommand(const CHAR16 *Command, const PARAM_TABLE_ENTRY *Flags, BOOLEAN AllowNumbers,
                             SHELL_COMMAND_RUN Run) {
  return RunShellCommand(gLevel2Prologue, Command, Flags, AllowNumbers ? kStartTakesNumbers : 0, Run);
}

}  // namespace

BOOLEAN CheckTimeDateText(const CHAR16 *Text, CHAR16 Separator, UINTN MinSeparators, UINTN MaxSeparators,
                          BOOLEAN AllowNegative) {
  if (AllowNegative && Text[0] == u'-') {
    Text++;
  }
  if (!IsDigit(Text[0])) {
    return FALSE;
  }
  UINTN Separators = 0;
  for (; *Text != 0; Text++) {
    if (*Text == Separator) {
      Separators++;
    } else if (!IsDigit(*Text)) {
      return FALSE;
    }
  }
  return Separators <= MaxSeparators && Separators >= MinSeparators;
}

SHELL_STATUS EFIAPI DateCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return RunClockCommand(mDate, mDateFlags, FALSE, RunDate);
}

SHELL_STATUS EFIAPI TimeCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return RunClockCommand(mTime, mTimeFlags, TRUE, RunTime);
}

SHELL_STATUS EFIAPI TimeZoneCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return RunClockCommand(mTimeZone, mTimeZoneFlags, TRUE, RunTimeZone);
}
