// date, time and timezone in the real Shell on the runner's virtual clock (2024-01-01 00:00,
// local time at boot; what SetTime sets is kept in the variable store for the next boot).
// Values are checked whole before they are narrowed, and TimeZone keeps the UEFI sign
// (UTC+01:00 is -60): the UTC that GNU date makes of the time shown is the stored local time
// plus TimeZone.
#include "FatScenario.h"

#include <algorithm>
#include <cstdio>

#include "Platform/Core/SystemTable.h"

namespace {

class TimeDateTest : public testing::Test {
 protected:
  SHELL_RESULT Type(const std::vector<std::string> &CommandLines) {
    return TypeAtShell(Scratch, {}, Lines(CommandLines), {"--clock", "virtual"});
  }
  // The clock as the next boot reads it.
  EFI_TIME StoredTime() {
    PLATFORM_CONFIG Config;
    Config.VariableStorePath = ShellVariableStore(Scratch);
    PlatformInit(Config);
    EFI_TIME Time = {};
    EXPECT_EQ(PlatformSystemTable()->RuntimeServices->GetTime(&Time, nullptr), EFI_SUCCESS);
    PlatformShutdown();
    return Time;
  }
  SCRATCH_FOLDER Scratch{"TimeDateTest"};
};

TEST_F(TimeDateTest, ShowsSetsAndRefusesOutOfRangeValues) {
  const SHELL_RESULT Result = Type({"date", "time", "timezone", "date 8/4/97", "date", "date 8/4/98", "date",
                                    "date 0000008/000004/000097", "date -sfo", "date 257/1/2020", "date 8/4",
                                    "date 8-4-97", "date 13/1/2020", "date 70000/1/1", "time 17:04", "time",
                                    "time 256:00", "time 17", "time 12:60", "time -tz 2000", "time -tz -2000",
                                    "time -tz 65596", "time -d 2", "time -d 257", "time -d 3", "time -d",
                                    "time -tz 60", "time", "timezone", "timezone -f", "time -tz 37", "timezone -f"});
  EXPECT_EQ(Result.Transcript,
            "Shell> date\n01/01/2024\nShell> time\n00:00:00 (LOCAL)\nShell> timezone\nLOCAL\n"
            "Shell> date 8/4/97\nShell> date\n08/04/2097\nShell> date 8/4/98\nShell> date\n08/04/1998\n"
            "Shell> date 0000008/000004/000097\nShell> date -sfo\nShellCommand,\"date\"\nDate,\"04\",\"08\",\"2097\"\n"
            // 257 is no month 1, 70000 no year 4464.
            "Shell> date 257/1/2020\ndate: Invalid argument - '257/1/2020'\n"
            "Shell> date 8/4\ndate: Invalid argument - '8/4'\n"
            "Shell> date 8-4-97\ndate: Invalid argument - '8-4-97'\n"
            "Shell> date 13/1/2020\ndate: Invalid argument - '13/1/2020'\n"
            "Shell> date 70000/1/1\ndate: Invalid argument - '70000/1/1'\n"
            "Shell> time 17:04\nShell> time\n17:04:00 (LOCAL)\n"
            "Shell> time 256:00\ntime: Invalid argument - '256:00'\n"
            "Shell> time 17\ntime: Invalid argument - '17'\n"
            "Shell> time 12:60\ntime: Invalid argument - '12:60'\n"
            "Shell> time -tz 2000\ntime: Bad value - '2000' for flag - '-tz'\n"
            "Shell> time -tz -2000\ntime: Bad value - '-2000' for flag - '-tz'\n"
            "Shell> time -tz 65596\ntime: Bad value - '65596' for flag - '-tz'\n"
            "Shell> time -d 2\ntime: Bad value - '2' for flag - '-d'\n"
            "Shell> time -d 257\ntime: Bad value - '257' for flag - '-d'\n"
            "Shell> time -d 3\nShell> time -d\n17:04:00 (LOCAL) DST: Affected and Adjusted\n"
            // -tz counts minutes ahead of UTC.
            "Shell> time -tz 60\nShell> time\n17:04:00 (UTC+01:00)\nShell> timezone\nUTC+01:00\n"
            "Shell> timezone -f\nUTC+01:00, Amsterdam, Berlin, Bern, Rome, Paris, West Central Africa\n"
            "Shell> time -tz 37\nShell> timezone -f\nUTC+00:37\nNo additional information known.Shell> ");
  const EFI_TIME Stored = StoredTime();
  EXPECT_EQ(Stored.TimeZone, -37);
  EXPECT_EQ(Stored.Daylight, 3);
  EXPECT_EQ(Stored.Year, 2097);
}

TEST_F(TimeDateTest, TimeZoneListAndRefusals) {
  const SHELL_RESULT Result = Type({"timezone -l", "timezone -s 05:15", "timezone -s 05:286", "timezone -s 1:00 -l",
                                    "timezone -s", "timezone x", "timezone -s _LOCAL", "timezone"});
  const std::string &Text = Result.Transcript;
  // Eight command lines, the 36 rows, five refusals and LOCAL.
  EXPECT_EQ(std::count(Text.begin(), Text.end(), '\n'), 8 + 36 + 5 + 1) << Text;
  EXPECT_NE(Text.find("UTC-12:00, International Date Line West\n"), std::string::npos);
  EXPECT_NE(Text.find("UTC+14:00, Line Islands\nLOCAL    , Local Time\nShell> timezone -s 05:15\n"
                      "timezone: Invalid argument - '05:15'\n"
                      "Shell> timezone -s 05:286\ntimezone: Invalid argument - '05:286'\n"
                      "Shell> timezone -s 1:00 -l\ntimezone: Invalid argument - '-l or -f'\n"
                      "Shell> timezone -s\ntimezone: Missing argument for flag - '-s'\n"
                      "Shell> timezone x\ntimezone: Too many arguments.\n"
                      "Shell> timezone -s _LOCAL\nShell> timezone\nLOCAL\nShell> "),
            std::string::npos)
      << Text;
}

// Each zone set by timezone -s is the one GNU date gives a place of it; the time shown, read
// by GNU date with that offset, is the stored local time plus TimeZone in UTC.
TEST_F(TimeDateTest, ZonesAgreeWithGnuDate) {
  if (RunTool("TZ=Asia/Kathmandu date -d 2024-01-01 +%:z | grep -q 05:45") != 0) {
    GTEST_SKIP() << "GNU date with time-zone data is needed";
  }
  const struct {
    const char *Setting;  // timezone -s
    const char *Place;    // a zone of the tz database with that offset on 2024-01-01
  } Cases[] = {
      {"05:45", "Asia/Kathmandu"}, {"-03:30", "America/St_Johns"}, {"01:00", "Europe/Berlin"},
      {"-12:00", "Etc/GMT+12"},    {"14:00", "Pacific/Kiritimati"}, {"00:00", "UTC"},
  };
  for (const auto &Case : Cases) {
    const SHELL_RESULT Result = Type({"time 17:04", std::string("timezone -s ") + Case.Setting, "timezone"});
    std::string Offset;
    RunTool(std::string("TZ=") + Case.Place + " date -d 2024-01-01 +%:z", &Offset);
    Offset.pop_back();  // the line end
    EXPECT_NE(Result.Transcript.find("Shell> timezone\nUTC" + Offset + "\n"),
              std::string::npos)
        << Case.Place << "\n" << Result.Transcript;
    std::string Utc;
    RunTool("date -u -d '2024-01-01 17:04 " + Offset + "' +%H:%M", &Utc);
    const EFI_TIME Stored = StoredTime();
    const int Minutes = (Stored.Hour * 60 + Stored.Minute + Stored.TimeZone + 1440) % 1440;
    char Shown[16];
    std::snprintf(Shown, sizeof(Shown), "%02d:%02d\n", Minutes / 60, Minutes % 60);
    EXPECT_EQ(Shown, Utc) << Case.Place << " TimeZone " << Stored.TimeZone;
  }
}

}  // namespace
