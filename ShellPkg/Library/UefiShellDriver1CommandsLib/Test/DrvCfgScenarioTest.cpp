// drvcfg on the real Shell: the runner boots the platform headless with the configuration
// test drivers (TestDriverConfig1 and 2: the driver configuration protocol in both revisions
// over four controllers each; TestConfigDriver: HII configuration access on three device
// paths), the Shell runs a script, and the transcript is compared whole.  Exported files are
// read back from the volume folder and parsed here; files to import are written there.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/Core/SystemTable.h"
#include "ShellRun.h"

namespace {

// Runs drvcfg scripts in a booted Shell and checks the console text, the exit code and the HII
// package lists they export. The rows of mScenarios feed one parameterised test, which compares a
// whole transcript per row. The files test boots twice over one scratch folder: the first run
// exports, the host side parses the result and derives changed and malformed copies from it, and
// the second run imports those. Both tests go through RunDrvCfg. The expected texts contain fixed
// handle numbers, so they depend on the drivers and their order in kAll.
const std::string kModules = TEST_MODULES;

// Gives each module two entries: {"TestConfigDriver"} becomes "--driver" and the path of
// TestConfigDriver.so under kModules. It runs during static initialisation to fill kAll, so
// kModules must stay defined above kAll, and kAll above mScenarios, which copies it.
std::vector<std::string> Drivers(std::initializer_list<const char *> Modules) {
  std::vector<std::string> Options;
  for (const char *Module : Modules) {
    Options.push_back("--driver");
    Options.push_back(kModules + "/" + Module + ".so");
  }
  return Options;
}

// Handles: 09 the revision-2 driver with its controllers 0A-0D (0D also with HII configuration
// access but no package list), 0E the older-revision driver with 0F-12, 14-16 the configuration
// driver's three instances.
const std::vector<std::string> kAll = Drivers({"TestDriverConfig2", "TestDriverConfig1", "TestConfigDriver"});

// Each action waits for ENTER.
const std::string kEnters = "{ENTER}{ENTER}{ENTER}{ENTER}{ENTER}{ENTER}";

// Works on a copy of Options, so the shared kAll stays unchanged between runs.
SHELL_RESULT RunDrvCfg(const SCRATCH_FOLDER &Scratch, const std::string &Script, const std::vector<std::string> &Options) {
  SHELL_RUN More;
  More.RunnerOptions = Options;
  More.RunnerOptions.push_back("--keys");
  // The keys are supplied even to scripts that show no prompt. The row with the most prompts,
  // ActionsOnBothRevisions, answers four, so six presses are enough; a script with more than six
  // prompts needs a longer kEnters.
  More.RunnerOptions.push_back(kEnters);
  return RunShellScript(Scratch, Script, "", "test.nsh", More);
}

// One row is one boot: the script's commands share the platform's state, so an earlier command can
// change what a later one prints.
struct SCENARIO {
  const char *Name;
  // Empty means that no test driver is loaded, which is how NothingToConfigure gets its message.
  std::vector<std::string> Options;
  int ExitCode;  // 100 after a cold reset
  // Script lines end in "\r\n", while the expected Transcript uses "\n" alone.
  std::string Script;
  std::string Transcript;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of SCENARIO. Failure messages then show the row's name instead of a dump of the struct.
void PrintTo(const SCENARIO &Scenario, std::ostream *Out) { *Out << Scenario.Name; }

class DrvCfgScenarioTest : public testing::TestWithParam<SCENARIO> {};

TEST_P(DrvCfgScenarioTest, Transcript) {
  const SCENARIO &Scenario = GetParam();
  SCRATCH_FOLDER Scratch("DrvCfgScenario");
  const SHELL_RESULT Result = RunDrvCfg(Scratch, Scenario.Script, Scenario.Options);
  // Both comparisons are EXPECT, so a wrong exit code still lets the transcript be compared; the
  // error and serial output are attached to explain a boot that went wrong.
  EXPECT_EQ(Result.ExitCode, Scenario.ExitCode) << Result.Errors;
  EXPECT_EQ(Result.Transcript, Scenario.Transcript) << Result.Serial;
  // A failed export leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(Scratch.Path("volume/x.bin")));
}

// Order inside a script matters. In ActionsOnBothRevisions, "-f 1 09 0A" stops controller 0A, so
// the later "-v 09" lists 0B to 0D only. The "-f" value is read as hexadecimal: "abc" becomes
// 00000ABC, while 0x100000000 needs 33 bits and is refused. The "echo %lasterror%" lines pin the
// status of the command just before them, for example 0x7 after a Device Error. A platform reset
// ends the transcript right after the ENTER prompt, and the exit code is then 100.
const SCENARIO mScenarios[] = {
  {"Listing", kAll, 0,
   "drvcfg\r\ndrvcfg 14\r\ndrvcfg 09\r\ndrvcfg 09 0A\r\ndrvcfg 99\r\necho %lasterror%\r\n",
   R"TXT(Shell> drvcfg
Handle[0D]                        HII Config Access
Handle[14]                        HII Config Access
Handle[15]                        HII Config Access
Handle[16]                        HII Config Access
Driver[0E]  Ctrl[0F]  Lang[eng;fra]    Driver Configuration
Driver[0E]  Ctrl[10]  Lang[eng;fra]    Driver Configuration
Driver[0E]  Ctrl[11]  Lang[eng;fra]    Driver Configuration
Driver[0E]  Ctrl[12]  Lang[eng;fra]    Driver Configuration
Driver[09]  Ctrl[0A]  Lang[en-US;fr-FR]    Driver Configuration
Driver[09]  Ctrl[0B]  Lang[en-US;fr-FR]    Driver Configuration
Driver[09]  Ctrl[0C]  Lang[en-US;fr-FR]    Driver Configuration
Driver[09]  Ctrl[0D]  Lang[en-US;fr-FR]    Driver Configuration
Shell> drvcfg 14
Handle[14]                        HII Config Access
Shell> drvcfg 09
Driver[09]  Ctrl[0A]  Lang[en-US;fr-FR]    Driver Configuration
Driver[09]  Ctrl[0B]  Lang[en-US;fr-FR]    Driver Configuration
Driver[09]  Ctrl[0C]  Lang[en-US;fr-FR]    Driver Configuration
Driver[09]  Ctrl[0D]  Lang[en-US;fr-FR]    Driver Configuration
Shell> drvcfg 09 0A
Driver[09]  Ctrl[0A]  Lang[en-US;fr-FR]    Driver Configuration
Shell> drvcfg 99
drvcfg: Handle - '99' not found
Shell> echo %lasterror%
0x2
)TXT"},
  {"ActionsOnBothRevisions", kAll, 0,
   "drvcfg -f 0 09 0A\r\ndrvcfg -f 1 09 0A\r\ndrvcfg -f 2 09 0B\r\ndrvcfg -v 09\r\necho %lasterror%\r\n"
   "drvcfg -s 09 0C\r\ndrvcfg -s -l fra 0E 0F\r\ndrvcfg -s -l eng 0E 10\r\ndrvcfg -f 0 0E 11 -l de\r\necho %lasterror%\r\n",
   R"TXT(Shell> drvcfg -f 0 09 0A
Force Default Configuration to DefaultType 00000000
Driver[09]  Ctrl[0A]  Lang[en-US;fr-FR]    Driver Configuration - Defaults forced.  Action Required is None
Shell> drvcfg -f 1 09 0A
Force Default Configuration to DefaultType 00000001
Driver[09]  Ctrl[0A]  Lang[en-US;fr-FR]    Driver Configuration - Defaults forced.  Action Required is Stop Controller

Press [ENTER] to stop controller
Controller stopped
Shell> drvcfg -f 2 09 0B
Force Default Configuration to DefaultType 00000002
Driver[09]  Ctrl[0B]  Lang[en-US;fr-FR]    Driver Configuration - Defaults forced.  Action Required is Restart controller

Press [ENTER] to restart controller
Controller restarted
Shell> drvcfg -v 09
Validate Configuration Options
Driver[09]  Ctrl[0B]  Lang[en-US;fr-FR]    Driver Configuration - Options not valid. Status = Device Error
Driver[09]  Ctrl[0C]  Lang[en-US;fr-FR]    Driver Configuration - Options valid
Driver[09]  Ctrl[0D]  Lang[en-US;fr-FR]    Driver Configuration - Options valid
Shell> echo %lasterror%
0x7
Shell> drvcfg -s 09 0C
Set Configuration Options
Driver[09]  Ctrl[0C]  Lang[en-US;fr-FR]    Driver ConfigurationDriver[09]  Ctrl[0C]  Lang[en-US;fr-FR]    Driver Configuration - Options set.  Action Required is Restart controller

Press [ENTER] to restart controller
Controller restarted
Shell> drvcfg -s -l fra 0E 0F
Set Configuration Options
Driver[0E]  Ctrl[0F]  Lang[eng;fra]    Driver ConfigurationDriver[0E]  Ctrl[0F]  Lang[eng;fra]    Driver Configuration - Options set.  Action Required is None
Shell> drvcfg -s -l eng 0E 10
Set Configuration Options
Driver[0E]  Ctrl[10]  Lang[eng;fra]    Driver ConfigurationDriver[0E]  Ctrl[10]  Lang[eng;fra]    Driver Configuration - Options set.  Action Required is Stop Controller

Press [ENTER] to stop controller
Controller stopped
Shell> drvcfg -f 0 0E 11 -l de
Force Default Configuration to DefaultType 00000000
Driver[0E]  Ctrl[11]  Lang[eng;fra]    Driver Configuration - Defaults forced.  Action Required is None
Shell> echo %lasterror%
0x0
)TXT"},
  {"FaultsAndRefusals", kAll, 0,
   "drvcfg -f 0x100000000 09 0A\r\ndrvcfg -f abc 09\r\ndrvcfg xyz -s\r\necho %lasterror%\r\ndrvcfg -f 0x11 09 0B\r\n"
   "echo %lasterror%\r\ndrvcfg -v -f 1\r\ndrvcfg -s -f 1 09\r\ndrvcfg -c -o fs0:\\x.bin\r\ndrvcfg -i a.bin -o b.bin\r\n"
   "drvcfg 0A -o fs0:\\x.bin\r\necho %lasterror%\r\ndrvcfg 0D -o fs0:\\x.bin\r\necho %lasterror%\r\ndrvcfg 0D -o fs0:\\x.bin\r\n"
   "drvcfg -l\r\n",
   R"TXT(Shell> drvcfg -f 0x100000000 09 0A
drvcfg: Bad value - '0x100000000' for flag - '-f'
Shell> drvcfg -f abc 09
Force Default Configuration to DefaultType 00000ABC
Driver[09]  Ctrl[0A]  Lang[en-US;fr-FR]    Driver Configuration - Force of defaults failed.  Status = Unsupported
Driver[09]  Ctrl[0B]  Lang[en-US;fr-FR]    Driver Configuration - Force of defaults failed.  Status = Unsupported
Driver[09]  Ctrl[0C]  Lang[en-US;fr-FR]    Driver Configuration - Force of defaults failed.  Status = Unsupported
Driver[09]  Ctrl[0D]  Lang[en-US;fr-FR]    Driver Configuration - Force of defaults failed.  Status = Unsupported
Shell> drvcfg xyz -s
drvcfg: Invalid argument - 'xyz'
Shell> echo %lasterror%
0x2
Shell> drvcfg -f 0x11 09 0B
Force Default Configuration to DefaultType 00000011
Driver[09]  Ctrl[0B]  Lang[en-US;fr-FR]    Driver Configuration - Defaults forced.  Action Required is Stop Controller

Press [ENTER] to stop controller
drvcfg: UEFI function 'DisconnectController' returned: Device Error
Shell> echo %lasterror%
0x7
Shell> drvcfg -v -f 1
drvcfg: Flags conflict with - '-v' and '-f'
Shell> drvcfg -s -f 1 09
drvcfg: Flags conflict with - '-s' and '-f'
Shell> drvcfg -c -o fs0:\x.bin
drvcfg: Unknown flag - '-o'
Shell> drvcfg -i a.bin -o b.bin
drvcfg: File not found - 'a.bin'
Shell> drvcfg 0A -o fs0:\x.bin
Handle [0A] does not support configuration.
Shell> echo %lasterror%
0x3
Shell> drvcfg 0D -o fs0:\x.bin
drvcfg: Handle [0D] is not a valid Device
Shell> echo %lasterror%
0x7
Shell> drvcfg 0D -o fs0:\x.bin
drvcfg: Handle [0D] is not a valid Device
Shell> drvcfg -l
drvcfg: Missing argument for flag - '-l'
)TXT"},
  {"ActionThreeResetsThePlatform", kAll, 100,
   "drvcfg -s 09 0D\r\n",
   R"TXT(Shell> drvcfg -s 09 0D
Set Configuration Options
Driver[09]  Ctrl[0D]  Lang[en-US;fr-FR]    Driver ConfigurationDriver[09]  Ctrl[0D]  Lang[en-US;fr-FR]    Driver Configuration - Options set.  Action Required is Restart platform

Press [ENTER] to restart platform
)TXT"},
  {"NothingToConfigure", {}, 0,
   "drvcfg\r\n",
   R"TXT(Shell> drvcfg
DrvCfg No configurable devices were found.
)TXT"},
};

// The row name becomes the suffix of the test name, so GoogleTest requires it to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(DrvCfg, DrvCfgScenarioTest, testing::ValuesIn(mScenarios),
                         [](const testing::TestParamInfo<SCENARIO> &Info) { return std::string(Info.param.Name); });

using BYTES = std::vector<UINT8>;

// A file that cannot be opened gives an empty vector rather than an error. ParseExport turns that
// into no lists, so the size checks in the test catch a missing export.
BYTES ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return BYTES(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string &Path, const BYTES &Bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete before the next run boots. An existing file is replaced.
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Bytes.data()),
                                              static_cast<std::streamsize>(Bytes.size()));
}

// Little-endian: the bytes 04 00 00 DF give 0xDF000004. The last byte is cast before its shift
// because it would otherwise be shifted as an int, where 0xDF reaches the sign bit. The caller
// must make sure that four bytes exist from At on.
UINT32 Read32(const BYTES &Bytes, size_t At) {
  return Bytes[At] | Bytes[At + 1] << 8 | Bytes[At + 2] << 16 | static_cast<UINT32>(Bytes[At + 3]) << 24;
}

struct PACKAGE {
  UINT8 Type;
  // Includes the four-byte package header, so the body starts at index 4.
  BYTES Bytes;
};
struct PACKAGE_LIST {
  // The list with its 20-byte header, kept so that two exports can be compared byte for byte.
  BYTES Whole;
  std::vector<PACKAGE> Packages;
};

// The package lists of an export, each checked: lengths inside the file, an end package last.
std::vector<PACKAGE_LIST> ParseExport(const BYTES &File) {
  std::vector<PACKAGE_LIST> Lists;
  // Lists follow one another without a count or a separator; each one's own length leads to the
  // next, and the walk ends when Offset reaches the file size.
  for (size_t Offset = 0; Offset < File.size();) {
    // 24 bytes is the smallest list: a 16-byte GUID, a 4-byte length and a 4-byte end package.
    EXPECT_LE(Offset + 24, File.size());
    // The length follows the GUID and counts from the start of the list, header included.
    const UINT32 Length = Read32(File, Offset + 16);
    EXPECT_LE(Offset + Length, File.size());
    PACKAGE_LIST List{BYTES(File.begin() + static_cast<ptrdiff_t>(Offset),
                            File.begin() + static_cast<ptrdiff_t>(Offset + Length)),
                      {}};
    bool Ended = false;
    // The first package starts behind the 20-byte list header. The walk stops at the end package
    // or when fewer than four bytes are left for another header; in the second case Ended stays
    // false and the check after the loop fails.
    for (size_t At = 20; At + 4 <= Length && !Ended;) {
      const UINT32 Header = Read32(List.Whole, At);
      // A package header packs the size into the low 24 bits and the type into the high 8:
      // 0xDF000004 is an end package of 4 bytes. The size includes the header itself, hence the
      // lower bound of 4.
      const size_t Size = Header & 0xFFFFFF;
      EXPECT_GE(Size, 4u);
      EXPECT_LE(At + Size, Length);
      Ended = (Header >> 24) == 0xDF;
      List.Packages.push_back({static_cast<UINT8>(Header >> 24),
                               BYTES(List.Whole.begin() + static_cast<ptrdiff_t>(At),
                                     List.Whole.begin() + static_cast<ptrdiff_t>(At + Size))});
      At += Size;
    }
    EXPECT_TRUE(Ended);
    Lists.push_back(List);
    Offset += Length;
  }
  return Lists;
}

// "Test Configuration" as UCS-2, and the same with its first letter changed.
BYTES Ucs2(const std::string &Text) {
  BYTES Out;
  // Each ASCII character becomes its code and a zero byte, so "T" gives 54 00. No terminator is
  // added, which lets the result match inside a longer string.
  for (char Char : Text) {
    Out.push_back(static_cast<UINT8>(Char));
    Out.push_back(0);
  }
  return Out;
}

// Compares raw bytes at any offset, without regard to package borders.
bool Holds(const BYTES &Bytes, const BYTES &Part) {
  return std::search(Bytes.begin(), Bytes.end(), Part.begin(), Part.end()) != Bytes.end();
}

// The first run has to finish before anything is written for import, because the import files are
// edited copies of its export one.bin.
TEST(DrvCfgFilesTest, ExportsAreTheDatabasesListsAndImportsReachTheDatabase) {
  SCRATCH_FOLDER Scratch("DrvCfgFiles");
  SHELL_RESULT Result = RunDrvCfg(Scratch, "drvcfg 14 -o fs0:\\one.bin\r\ndrvcfg -o fs0:\\all.bin\r\n"
                                           "drvcfg -o fs0:\\one.bin\r\ndrvcfg -s -i fs0:\\one.bin\r\n", kAll);
  EXPECT_EQ(Result.Transcript,
            "Shell> drvcfg 14 -o fs0:\\one.bin\nDrvCfg - operation complete.\n"
            "Shell> drvcfg -o fs0:\\all.bin\nDrvCfg - operation complete.\n"
            "Shell> drvcfg -o fs0:\\one.bin\ndrvcfg: File already exists - 'fs0:\\one.bin'\n"
            "Shell> drvcfg -s -i fs0:\\one.bin\n");
  // Kept in memory as the base of every import file below, since one.bin itself is deleted before
  // the second run.
  const BYTES One = ReadFile(Scratch.Path("volume/one.bin"));
  const std::vector<PACKAGE_LIST> Single = ParseExport(One);
  // An assertion, because the lines below index Single[0]. It also shows that the refused second
  // export to one.bin left the file alone: an export of all lists would hold more than one.
  ASSERT_EQ(Single.size(), 1u);
  // Strings in two languages, the form set, and the device path of the first instance.
  std::vector<UINT8> Types;
  for (const PACKAGE &Package : Single[0].Packages) {
    Types.push_back(Package.Type);
  }
  // The order is checked as well as the set: the next check takes the device path from index 3,
  // and PathAt below counts on it being the last package before the end package.
  EXPECT_EQ(Types, (std::vector<UINT8>{0x04, 0x04, 0x02, 0x08, 0xDF}));
  const BYTES VendorPath = {0x01, 0x04, 0x14, 0x00, 0xDE, 0xC0, 0x57, 0x7E, 0x1A, 0x0D, 0x0B, 0x4C,
                            0x8A, 0x3B, 0x5D, 0x21, 0x9E, 0x60, 0xEE, 0x20, 0x7F, 0xFF, 0x04, 0x00};
  // Skips the four-byte package header to compare the path alone.
  EXPECT_EQ(BYTES(Single[0].Packages[3].Bytes.begin() + 4, Single[0].Packages[3].Bytes.end()), VendorPath);
  // The export of every list holds the same list, byte for byte.
  const std::vector<PACKAGE_LIST> All = ParseExport(ReadFile(Scratch.Path("volume/all.bin")));
  EXPECT_GT(All.size(), 5u);
  size_t Same = 0;
  for (const PACKAGE_LIST &List : All) {
    // Adds 1 for each identical list. The total must be exactly 1, so the list is neither missing
    // from the full export nor repeated in it.
    Same += List.Whole == Single[0].Whole;
  }
  EXPECT_EQ(Same, 1u);

  // A changed string package, imported by handle and by device path; a path the database
  // does not know; malformed files.
  BYTES Changed = One;
  const BYTES Old = Ucs2("Test Configuration");
  auto At = std::search(Changed.begin(), Changed.end(), Old.begin(), Old.end());
  // Guards the write that follows. Replacing the low byte of the first letter turns the text into
  // "Best Configuration" without changing its size, so the lengths stored in the list and package
  // headers remain right.
  ASSERT_NE(At, Changed.end());
  *At = 'B';
  WriteFile(Scratch.Path("volume/changed.bin"), Changed);
  BYTES Unknown = One;
  // The 24-byte path ends where the 4-byte end package begins, so it starts 28 bytes before the
  // end of the file.
  const size_t PathAt = One.size() - 4 - VendorPath.size();
  // Confirms the computed offset before the edits at PathAt, which would otherwise damage some
  // other field and test the wrong thing.
  ASSERT_EQ(BYTES(One.begin() + static_cast<ptrdiff_t>(PathAt), One.end() - 4), VendorPath);
  // Byte 19 is the last byte of the vendor GUID, so the path is still well formed but ends in EE99
  // instead of EE20, as the expected "Skipped" message shows.
  Unknown[PathAt + 19] = 0x99;
  WriteFile(Scratch.Path("volume/unknown.bin"), Unknown);
  // The list header still states the full length, so the file ends before its list does.
  WriteFile(Scratch.Path("volume/short.bin"), BYTES(One.begin(), One.begin() + 100));
  BYTES ZeroPackage = One;
  // Bytes 20 to 22 are the 24-bit size of the first package; byte 23, its type, stays. A reader
  // that trusted a size of zero would not move past this package.
  ZeroPackage[20] = ZeroPackage[21] = ZeroPackage[22] = 0;
  WriteFile(Scratch.Path("volume/zero.bin"), ZeroPackage);
  BYTES PathPastPackage = One;
  // The node length becomes 64 in a path of 24 bytes while the list and package lengths still
  // agree, so only a check of the path's nodes can reject the file.
  PathPastPackage[PathAt + 2] = 0x40;  // the path's first node longer than its package
  WriteFile(Scratch.Path("volume/path.bin"), PathPastPackage);
  std::filesystem::remove(Scratch.Path("volume/one.bin"));
  std::filesystem::remove(Scratch.Path("volume/all.bin"));
  // The platform boots afresh, so the database holds the original text again. The export to
  // after.bin comes straight after the import by handle, so it shows that import's effect alone.
  // The final status belongs to the path.bin import.
  Result = RunDrvCfg(Scratch,
                     "drvcfg 14 -i fs0:\\changed.bin\r\ndrvcfg 14 -o fs0:\\after.bin\r\ndrvcfg -i fs0:\\unknown.bin\r\n"
                     "drvcfg -i fs0:\\changed.bin\r\ndrvcfg -i fs0:\\short.bin\r\ndrvcfg -i fs0:\\zero.bin\r\n"
                     "drvcfg 14 -i fs0:\\path.bin\r\necho %lasterror%\r\n",
                     kAll);
  EXPECT_EQ(Result.Transcript,
            "Shell> drvcfg 14 -i fs0:\\changed.bin\nDrvCfg - operation complete.\n"
            "Shell> drvcfg 14 -o fs0:\\after.bin\nDrvCfg - operation complete.\n"
            "Shell> drvcfg -i fs0:\\unknown.bin\n"
            "DevicePath 'VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E60EE99)' from file not found in HII DB. Skipped.\n"
            "DrvCfg - operation complete.\n"
            "Shell> drvcfg -i fs0:\\changed.bin\nHandle[14] successfully updated from file.\n"
            "DrvCfg - operation complete.\n"
            "Shell> drvcfg -i fs0:\\short.bin\ndrvcfg: Read file error - 'fs0:\\short.bin'\n"
            "Shell> drvcfg -i fs0:\\zero.bin\ndrvcfg: Read file error - 'fs0:\\zero.bin'\n"
            "Shell> drvcfg 14 -i fs0:\\path.bin\ndrvcfg: Read file error - 'fs0:\\path.bin'\n"
            "Shell> echo %lasterror%\n0x7\n");
  const BYTES After = ReadFile(Scratch.Path("volume/after.bin"));
  // Both checks are needed: the new text alone could have been added beside the old one, and the
  // old text's absence alone could mean an empty file.
  EXPECT_TRUE(Holds(After, Ucs2("Best Configuration")));
  EXPECT_FALSE(Holds(After, Old));
}

}  // namespace
