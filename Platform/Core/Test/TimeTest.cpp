// GetTime and SetTime: EFI_TIME validation, the virtual clock, the setting kept across boots.
#include <filesystem>
#include <string>

#include "Event.h"
#include "Time.h"
#include "Platform/TestSupport/PlatformFixture.h"
#include "Platform/TestSupport/ScratchFolder.h"

namespace {

// The value is 0x07FF, which is why the clock's text further down shows zone 2047.
constexpr INT16 kUnspecified = EFI_UNSPECIFIED_TIMEZONE;

// Checks nothing, so that the tables can build invalid times as well. Left-out arguments mean
// midnight, no time zone and no daylight flags.
EFI_TIME MakeTime(UINT16 Year, UINT8 Month, UINT8 Day, UINT8 Hour = 0, UINT8 Minute = 0, UINT8 Second = 0,
                  UINT32 Nanosecond = 0, INT16 TimeZone = kUnspecified, UINT8 Daylight = 0) {
  EFI_TIME Time{};
  Time.Year = Year;
  Time.Month = Month;
  Time.Day = Day;
  Time.Hour = Hour;
  Time.Minute = Minute;
  Time.Second = Second;
  Time.Nanosecond = Nanosecond;
  Time.TimeZone = TimeZone;
  Time.Daylight = Daylight;
  return Time;
}

struct TIME_CASE {
  const char *What;
  EFI_TIME Time;
  bool Valid;
};

// The rows sit on both sides of each limit. 1900 divides by 100 but not by 400, so it has no leap
// day, while 2000 has one. Zones run from -1440 to 1440 minutes with 0x07FF as the single
// exception, so its neighbour 0x07FE is refused.
const TIME_CASE kTimeCases[] = {
  {"first year", MakeTime(1900, 1, 1), true},
  {"last moment", MakeTime(9999, 12, 31, 23, 59, 59, 999999999), true},
  {"year 1899", MakeTime(1899, 12, 31), false},
  {"year 10000", MakeTime(10000, 1, 1), false},
  {"month 0", MakeTime(2024, 0, 1), false},
  {"month 13", MakeTime(2024, 13, 1), false},
  {"day 0", MakeTime(2024, 1, 0), false},
  {"January 32", MakeTime(2024, 1, 32), false},
  {"April 31", MakeTime(2024, 4, 31), false},
  {"leap day 2024", MakeTime(2024, 2, 29), true},
  {"leap day 2000", MakeTime(2000, 2, 29), true},
  {"no leap day 2023", MakeTime(2023, 2, 29), false},
  {"no leap day 1900", MakeTime(1900, 2, 29), false},
  {"February 30", MakeTime(2024, 2, 30), false},
  {"hour 24", MakeTime(2024, 1, 1, 24), false},
  {"minute 60", MakeTime(2024, 1, 1, 0, 60), false},
  {"second 60", MakeTime(2024, 1, 1, 0, 0, 60), false},
  {"nanosecond 1e9", MakeTime(2024, 1, 1, 0, 0, 0, 1000000000), false},
  {"zone -1440", MakeTime(2024, 1, 1, 0, 0, 0, 0, -1440), true},
  {"zone 1440", MakeTime(2024, 1, 1, 0, 0, 0, 0, 1440), true},
  {"zone -1441", MakeTime(2024, 1, 1, 0, 0, 0, 0, -1441), false},
  {"zone 1441", MakeTime(2024, 1, 1, 0, 0, 0, 0, 1441), false},
  {"zone 0x07FE", MakeTime(2024, 1, 1, 0, 0, 0, 0, 0x07FE), false},
  {"both daylight bits", MakeTime(2024, 1, 1, 0, 0, 0, 0, 0, EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT), true},
  {"unknown daylight bit", MakeTime(2024, 1, 1, 0, 0, 0, 0, 0, 0x04), false},
};

class TimeValidation : public ::testing::TestWithParam<TIME_CASE> {};

TEST_P(TimeValidation, MatchesTheUefiRanges) { EXPECT_EQ(PlatformIsValidTime(GetParam().Time), GetParam().Valid); }

INSTANTIATE_TEST_SUITE_P(Table, TimeValidation, ::testing::ValuesIn(kTimeCases),
                         [](const ::testing::TestParamInfo<TIME_CASE> &Info) {
                           // GoogleTest allows only letters, digits and underscores here, and
                           // names must be unique. "zone -1440" becomes zone__1440 and "zone 1440"
                           // becomes zone_1440; a new row must not collapse into an existing name.
                           std::string Name = Info.param.What;
                           for (char &C : Name) {
                             // The cast matters because isalnum is undefined for negative values,
                             // which a plain char can hold.
                             C = std::isalnum(static_cast<unsigned char>(C)) ? C : '_';
                           }
                           return Name;
                         });

class TimeTest : public PlatformTest {};

// Leaves out the nanoseconds, so a test that cares about them has to check them separately.
std::string Text(const EFI_TIME &T) {
  char Buffer[80];
  std::snprintf(Buffer, sizeof(Buffer), "%04u-%02u-%02u %02u:%02u:%02u zone %d daylight %u", T.Year, T.Month, T.Day,
                T.Hour, T.Minute, T.Second, T.TimeZone, T.Daylight);
  return Buffer;
}

TEST_F(TimeTest, TheVirtualClockStartsAtAFixedDateAndMovesWithTheWaits) {
  EFI_TIME Now;
  EFI_TIME_CAPABILITIES Capabilities{};
  ASSERT_EQ(Rt->GetTime(&Now, &Capabilities), EFI_SUCCESS);
  EXPECT_EQ(Text(Now), "2024-01-01 00:00:00 zone 2047 daylight 0");
  EXPECT_EQ(Capabilities.Resolution, 1u);
  EXPECT_FALSE(Capabilities.SetsToZero);
  // Stall counts microseconds and moves the virtual clock: 61,500,000 are 61.5 seconds, so the
  // clock reads 00:01:01 with 500,000,000 nanoseconds left over.
  Bs->Stall(61500000);
  ASSERT_EQ(Rt->GetTime(&Now, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Text(Now), "2024-01-01 00:01:01 zone 2047 daylight 0");
  EXPECT_EQ(Now.Nanosecond, 500000000u);
  EXPECT_EQ(Rt->GetTime(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(TimeTest, SetTimeIsCheckedAndKeptAcrossBoots) {
  SCRATCH_FOLDER Scratch("TimeTest");
  PLATFORM_CONFIG Config;
  // The setting is kept in the variable store, so both boots have to use the same file.
  Config.VariableStorePath = Scratch.Path("Variables.bin");
  PlatformShutdown();
  Boot(Config);

  // Only the date is wrong, since 2023 has no February 29, so the refusal must come from the
  // calendar check.
  EFI_TIME Bad = MakeTime(2023, 2, 29, 12);
  EXPECT_EQ(Rt->SetTime(&Bad), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->SetTime(nullptr), EFI_INVALID_PARAMETER);
  EFI_TIME Set = MakeTime(2030, 12, 31, 23, 59, 30, 0, -60, EFI_TIME_ADJUST_DAYLIGHT);
  ASSERT_EQ(Rt->SetTime(&Set), EFI_SUCCESS);
  Bs->Stall(45000000);  // across the year's end
  EFI_TIME Now;
  ASSERT_EQ(Rt->GetTime(&Now, nullptr), EFI_SUCCESS);
  // 45 seconds after 23:59:30 is 00:00:15 of the next year. Zone and daylight flag come back as
  // they were set and do not shift the hour.
  EXPECT_EQ(Text(Now), "2031-01-01 00:00:15 zone -60 daylight 1");

  PlatformShutdown();
  Boot(Config);  // the virtual clock starts again from zero; the setting stays
  ASSERT_EQ(Rt->GetTime(&Now, nullptr), EFI_SUCCESS);
  // The 45 seconds stalled before the restart are gone: what is kept relates the set time to the
  // clock's zero, not the last time reached.
  EXPECT_EQ(Text(Now), "2030-12-31 23:59:30 zone -60 daylight 1");
}

TEST_F(TimeTest, TheWakeupTimerIsNotSupported) {
  BOOLEAN Enabled = FALSE;
  BOOLEAN Pending = FALSE;
  // A valid time and real pointers, so that EFI_UNSUPPORTED cannot be mistaken for a complaint
  // about the arguments.
  EFI_TIME Time = MakeTime(2024, 1, 1);
  EXPECT_EQ(Rt->GetWakeupTime(&Enabled, &Pending, &Time), EFI_UNSUPPORTED);
  EXPECT_EQ(Rt->SetWakeupTime(TRUE, &Time), EFI_UNSUPPORTED);
}

}  // namespace
