// The debug-1 commands on the real Shell, as a user meets them: the frame (help, profiles, the
// bcfg package), comp against cmp and xxd, setsize against truncate on FAT volumes checked with
// fsck.fat and mdir, and smbiosview's scenarios, one row each.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "HostTool.h"
#include "ShellRun.h"

namespace {

// Runs the debug 1 commands in a real Shell, started anew for each run, and compares the
// transcript with what host tools or a table row say. A test writes its files into a scratch
// folder or a FAT image, runs a short script there and reads the exit code and the transcript. The
// expected text for comp is built from cmp and xxd, and the files setsize leaves are copied out of
// the image and compared with the work of truncate. The smbiosview rows load table fixtures
// through runner options and look for texts in a given order. Scripts print %lasterror% where the
// command's status matters, since the exit code is that of the whole run.
const std::string kFixtures = SMBIOS_FIXTURES;

// The temporary stream closes at the end of the statement, so the bytes are in the file before a
// tool or the Shell opens it. Binary mode keeps them as given.
void WriteFile(const std::string &Path, const std::string &Bytes) { std::ofstream(Path, std::ios::binary) << Bytes; }

// A file that cannot be opened gives an empty string, so a caller that must tell it from an empty
// file checks for it first.
std::string ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

// Script run from the FAT volume Image itself (fs0:), with further runner options.
SHELL_RESULT RunOnImage(const SCRATCH_FOLDER &Scratch, const std::string &Image, const std::string &Script,
                        std::vector<std::string> Options = {}) {
  // The script goes into the image itself, replacing one of the same name, because the Shell is
  // started with its path on fs0:. What the command changes stays in Image, where the caller can
  // examine it after the run.
  WriteFile(Scratch.Path("test.nsh"), Script);
  EXPECT_EQ(RunTool("mcopy -o -i " + Image + " " + Scratch.Path("test.nsh") + " ::test.nsh"), 0);
  SHELL_RUN Run;
  Run.Arguments = "Shell.efi -nostartup -noversion -nomap -exit fs0:\\test.nsh";
  Run.Disks = {Image};
  Run.RunnerOptions = std::move(Options);
  return RunShell(Scratch, Run);
}

// ---- The frame -----------------------------------------------------------------------------

TEST(Debug1Frame, HelpListsTheCommandsWithTheirPagesAndTheProfileIsThere) {
  SCRATCH_FOLDER Scratch("Debug1Frame");
  const SHELL_RESULT Result = RunShellScript(
    Scratch, "echo -off\r\nhelp comp\r\nhelp setsize\r\nhelp smbiosview -section SYNOPSIS\r\necho %profiles%\r\n");
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  EXPECT_NE(Result.Transcript.find("COMP [-b] file1 file2"), std::string::npos) << Result.Transcript;
  EXPECT_NE(Result.Transcript.find("SETSIZE size file [file...]"), std::string::npos);
  EXPECT_NE(Result.Transcript.find("SMBIOSVIEW [-t SmbiosType]|[-h SmbiosHandle]|[-s]|[-a]"), std::string::npos);
  EXPECT_NE(Result.Transcript.find(";Debug1;"), std::string::npos);
  // One profile each: bcfg joins Debug1 without a second entry.
  const std::string Profiles = Result.Transcript.substr(Result.Transcript.rfind('\n', Result.Transcript.size() - 2));
  // Profiles is the last line of the transcript: the search for the newline before it starts ahead
  // of the closing one. Equal first and last positions mean that the name occurs once.
  EXPECT_EQ(Profiles.find("Debug1"), Profiles.rfind("Debug1")) << Profiles;
  const SHELL_RESULT Listed = RunShellScript(Scratch, "echo -off\r\nhelp\r\n");
  for (const char *Line : {"comp ", "setsize ", "smbiosview ", "bcfg "}) {
    // The newline ties the name to the start of a line, and the space after it keeps a longer name
    // with the same beginning from matching.
    EXPECT_NE(Listed.Transcript.find(std::string("\n") + Line), std::string::npos) << Line << Listed.Transcript;
  }
}

// ---- comp against cmp -------------------------------------------------------------------------

// The runs of differing bytes as cmp -l lists them (1-based offsets), with a size difference
// running from the shorter file's end on: comp shows one difference at the start of each.
std::vector<size_t> RunStarts(const std::string &One, const std::string &Two, const std::string &OnePath,
                              const std::string &TwoPath) {
  std::string Listing;
  // The status is not looked at, as cmp also returns nonzero when the files merely differ.
  RunTool("cmp -l " + OnePath + " " + TwoPath, &Listing);
  std::vector<size_t> Differing;
  std::istringstream Lines(Listing);
  for (std::string Line; std::getline(Lines, Line);) {
    // The message about the shorter file's end has no leading offset, and std::stoul would throw
    // on it. On the other lines it reads the decimal offset and stops at the space before the byte
    // values.
    if (Line.find("EOF") == std::string::npos && !Line.empty()) {
      Differing.push_back(std::stoul(Line));
    }
  }
  // cmp -l stops at the shorter file's end, so the rest of the longer one is added here. Sizes 3
  // and 10 add offsets 4 to 10.
  for (size_t Offset = std::min(One.size(), Two.size()) + 1; Offset <= std::max(One.size(), Two.size()); Offset++) {
    Differing.push_back(Offset);
  }
  std::vector<size_t> Starts;
  for (size_t Index = 0; Index < Differing.size(); Index++) {
    // An offset opens a run unless it directly follows the one before. Scattered against 300 times
    // 'a' differs at 4, 5, 6, 101, 151 and 300, which gives the starts 4, 101, 151 and 300.
    if (Index == 0 || Differing[Index] != Differing[Index - 1] + 1) {
      Starts.push_back(Differing[Index]);
    }
  }
  return Starts;
}

// The two lines of one file for a difference at Start, its bytes as xxd shows them.
std::string DifferenceLines(const std::string &Tag, const std::string &Name, const std::string &Path, size_t Start,
                            size_t Shown) {
  std::string Hex;
  // Start counts from 1 and xxd's offset from 0, hence the subtraction. xxd -p breaks long output
  // into lines, which tr joins so that the digits can be taken in pairs.
  RunTool("xxd -p -s " + std::to_string(Start - 1) + " -l " + std::to_string(Shown) + " " + Path + " | tr -d '\\n'",
          &Hex);
  // std::string::substr throws for a position past the end, so the position is held to the file's
  // size; at exactly that size it gives no bytes. This is the shorter file's case when the other
  // goes on: "abc" with Start 4 gives an empty string.
  const std::string Bytes = ReadFile(Path).substr(std::min(Start - 1, ReadFile(Path).size()), Shown);
  char Address[24];
  // The address shown is the offset counted from 1, in hexadecimal: Start 101 appears as 00000065.
  std::snprintf(Address, sizeof(Address), "%08zX", Start);
  std::string Text = Tag + ": " + Name + "\n  " + Address + ":";
  for (size_t At = 0; At + 1 < Hex.size(); At += 2) {
    Text += " " + Hex.substr(At, 2);
  }
  // Fewer bytes than asked for means that the file ended inside the window. For "abc" against
  // "abcdefghij" at 4, the first file shows no bytes and the mark, the second 64 65 66 67 without
  // it.
  if (Bytes.size() < Shown) {
    Text += " <EOF>";
  }
  Text += "    *";
  for (unsigned char Byte : Bytes) {
    // Printable ASCII stands for itself and any other byte becomes a dot, so a zero byte cannot
    // cut the line short.
    Text += Byte >= 0x20 && Byte <= 0x7E ? char(Byte) : '.';
  }
  return Text + "*\n";
}

// Limit and Shown are entered by hand to match Flags; the test does not derive them. Rows without
// flags use 10 differences and 4 bytes, the values expected of comp by default.
struct COMP_CASE {
  const char *Name;
  std::string One;
  std::string Two;
  std::string Flags;
  size_t Limit;  // differences shown
  size_t Shown;  // bytes shown of each
};

// GoogleTest finds this overload by the argument's type and prints the row's name in a failure,
// instead of a dump of the object's bytes.
void PrintTo(const COMP_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

// Makes four separate runs against a file of 'a' only: three neighbouring bytes, two single ones
// and the very last byte, where the bytes shown run into the end of the file.
std::string Scattered() {
  std::string Bytes(300, 'a');
  for (size_t At : {3, 4, 5, 100, 150, 299}) {
    Bytes[At] = 'b';
  }
  return Bytes;
}

class CompAgainstCmp : public testing::TestWithParam<COMP_CASE> {};

TEST_P(CompAgainstCmp, ShowsTheRunsCmpFinds) {
  const COMP_CASE &Case = GetParam();
  SCRATCH_FOLDER Scratch("Comp");
  std::filesystem::create_directories(Scratch.Path("volume"));
  const std::string OnePath = Scratch.Path("volume/one.bin");
  const std::string TwoPath = Scratch.Path("volume/two.bin");
  WriteFile(OnePath, Case.One);
  WriteFile(TwoPath, Case.Two);
  const SHELL_RESULT Result =
    RunShellScript(Scratch, "echo -off\r\nfs0:\r\ncomp " + Case.Flags + " one.bin two.bin\r\necho %lasterror%\r\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Errors;
  const std::vector<size_t> Starts = RunStarts(Case.One, Case.Two, OnePath, TwoPath);
  const int CmpStatus = RunTool("cmp -s " + OnePath + " " + TwoPath);
  // Checks RunStarts against cmp's own verdict. Were the listing lost, the runs would be empty and
  // the expected text would wrongly promise equal files.
  EXPECT_EQ(CmpStatus == 0, Starts.empty());
  // The line that turns echoing off is itself still echoed; the commands after it leave just their
  // output.
  std::string Expected = "Shell> echo -off\n";
  for (size_t Index = 0; Index < Starts.size() && Index < Case.Limit; Index++) {
    char Heading[48];
    // The number is padded to two places, so the first heading reads "Difference # 1:".
    std::snprintf(Heading, sizeof(Heading), "Difference #%2zu:\n", Index + 1);
    Expected += Heading;
    Expected += DifferenceLines("File1", "one.bin", OnePath, Starts[Index], Case.Shown);
    Expected += DifferenceLines("File2", "two.bin", TwoPath, Starts[Index], Case.Shown);
  }
  // The closing line and the status depend on whether the files differ at all, not on how many
  // differences Limit lets through.
  Expected += Starts.empty() ? "[no differences encountered]\n0x0\n" : "[difference(s) encountered] \n0x1B\n";
  EXPECT_EQ(Result.Transcript, Expected);
}

// The zero tail is built with an explicit length, because a string made from the bare literal
// would end at its first NUL. It checks that missing bytes are not taken for zeros. ScatteredAll's
// limit of 100 merely lies above its four runs. In ShownBeyondBoth two bytes are left from the
// difference at 3, so a window of 4 and the 100 asked for give the same text.
// LongRunIsOneDifference has 40 differing bytes in a row, ten windows of 4, yet expects one
// heading.
const COMP_CASE mCompCases[] = {
  {"Identical", "the same bytes", "the same bytes", "", 10, 4},
  {"FirstByte", "Xbcdefgh", "abcdefgh", "", 10, 4},
  {"LastByte", "abcdefgh", "abcdefgX", "", 10, 4},
  {"PrefixWithZeroTail", "A", std::string("A\0\0", 3), "", 10, 4},
  {"PrefixWithNonZeroTail", "abc", "abcdefghij", "", 10, 4},
  {"ScatteredFirstOnly", Scattered(), std::string(300, 'a'), "-n 1", 1, 4},
  {"ScatteredAll", Scattered(), std::string(300, 'a'), "-n all", 100, 4},
  {"OneByteShown", Scattered(), std::string(300, 'a'), "-s 1", 10, 1},
  {"ShownBeyondBoth", "abcd", "abXd", "-s 100", 10, 4},
  {"LongRunIsOneDifference", std::string(40, 'x') + "tail", std::string(40, 'y') + "tail", "", 10, 4},
};

INSTANTIATE_TEST_SUITE_P(Pairs, CompAgainstCmp, testing::ValuesIn(mCompCases),
                         [](const testing::TestParamInfo<COMP_CASE> &Info) { return std::string(Info.param.Name); });

struct COMMAND_CASE {
  const char *Name;
  std::string Script;
  std::string Transcript;
};

void PrintTo(const COMMAND_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

class CompRefusals : public testing::TestWithParam<COMMAND_CASE> {};

TEST_P(CompRefusals, Transcript) {
  SCRATCH_FOLDER Scratch("CompRefusal");
  std::filesystem::create_directories(Scratch.Path("volume"));
  // The one file in the volume, so b.txt and c.txt in the rows are names that do not exist.
  WriteFile(Scratch.Path("volume/a.txt"), "alpha");
  const SHELL_RESULT Result = RunShellScript(Scratch, "echo -off\r\nfs0:\r\n" + GetParam().Script);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  // The whole transcript is compared, so a refusal followed by any comparison output fails too.
  EXPECT_EQ(Result.Transcript, "Shell> echo -off\n" + GetParam().Transcript);
}

// BothMissing expects a message for each file, so the command must try the second name after the
// first has failed. In MissingValue the flag comes last, with nothing after it to take as its
// value.
const COMMAND_CASE mCompRefusals[] = {
  {"NoneShown", "comp -n 0 a.txt a.txt\r\necho %lasterror%\r\n",
   "comp: Bad value - '0' for flag - '-n'\n0x2\n"},
  {"NotANumber", "comp -s many a.txt a.txt\r\necho %lasterror%\r\n",
   "comp: Bad value - 'many' for flag - '-s'\n0x2\n"},
  {"MissingValue", "comp a.txt a.txt -n\r\necho %lasterror%\r\n",
   "comp: Missing argument for flag - '-n'\n0x2\n"},
  {"BothMissing", "comp b.txt c.txt\r\necho %lasterror%\r\n",
   "comp: File not found - 'b.txt'\ncomp: File not found - 'c.txt'\n0xE\n"},
  {"TooFew", "comp a.txt\r\necho %lasterror%\r\n", "comp: Too few arguments.\n0x2\n"},
  {"UnknownFlag", "comp -x a.txt a.txt\r\necho %lasterror%\r\n", "comp: Unknown flag - '-x'\n0x2\n"},
};

INSTANTIATE_TEST_SUITE_P(Lines, CompRefusals, testing::ValuesIn(mCompRefusals),
                         [](const testing::TestParamInfo<COMMAND_CASE> &Info) { return std::string(Info.param.Name); });

// A read that fails under comp is an error, not "no differences".
TEST(CompOnFat, AReadFaultIsReportedAsADeviceError) {
  SCRATCH_FOLDER Scratch("CompFault");
  const std::string Image = Scratch.Path("fat.img");
  ASSERT_TRUE(MakeFatImage(Image, 12, 4096));
  // The script first, so that it lies before the failing block.
  WriteFile(Scratch.Path("test.nsh"), "echo -off\r\nfs0:\r\ncomp big.bin same.bin\r\necho %lasterror%\r\n");
  // Both files get these same bytes, so without the fault comp would report no differences; a read
  // error taken for the end of a file could pass as exactly that.
  WriteFile(Scratch.Path("big.bin"), std::string(1 << 20, 'z'));
  ASSERT_EQ(RunTool("mcopy -i " + Image + " " + Scratch.Path("test.nsh") + " ::test.nsh && mcopy -i " + Image + " " +
                    Scratch.Path("big.bin") + " ::big.bin && mcopy -i " + Image + " " + Scratch.Path("big.bin") +
                    " ::same.bin"), 0);
  // Block 1200 lies inside the first file's data, far past the FAT and the root directory.
  SHELL_RUN Run;
  Run.Arguments = "Shell.efi -nostartup -noversion -nomap -exit fs0:\\test.nsh";
  Run.Disks = {Image};
  Run.RunnerOptions = {"--disk-fault", "read:1200"};
  const SHELL_RESULT Result = RunShell(Scratch, Run);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  EXPECT_EQ(Result.Transcript, "Shell> echo -off\ncomp: Cannot read file - 'same.bin'\n0x7\n");
}

// ---- setsize against truncate -------------------------------------------------------------------

struct SETSIZE_CASE {
  const char *Name;
  std::string Arguments;  // after "setsize"
  std::string Transcript;
  // Each name is looked up in the image's root and also forms the names of the host copies.
  std::vector<std::pair<std::string, long>> Sizes;  // truncate -s of a host copy (-1: absent afterwards)
};

void PrintTo(const SETSIZE_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

class SetSizeAgainstTruncate : public testing::TestWithParam<SETSIZE_CASE> {};

TEST_P(SetSizeAgainstTruncate, LeavesWhatTruncateLeavesOnAFatVolume) {
  const SETSIZE_CASE &Case = GetParam();
  SCRATCH_FOLDER Scratch("SetSize");
  const std::string Image = Scratch.Path("fat.img");
  ASSERT_TRUE(MakeFatImage(Image, 12, 1024));
  // The 20 bytes that a.txt and ro.txt start with. Rows that expect size 20 after a failure
  // therefore check that the file was left as it was.
  const std::string Content = "0123456789abcdefghij";
  WriteFile(Scratch.Path("a.txt"), Content);
  // mattrib sets the read-only attribute after the copy, so ro.txt has the same content and
  // differs from a.txt in that alone.
  ASSERT_EQ(RunTool("mcopy -i " + Image + " " + Scratch.Path("a.txt") + " ::a.txt && mcopy -i " + Image + " " +
                    Scratch.Path("a.txt") + " ::ro.txt && mattrib -i " + Image + " +r ::ro.txt"), 0);
  const SHELL_RESULT Result =
    RunOnImage(Scratch, Image, "echo -off\r\nfs0:\r\nsetsize " + Case.Arguments + "\r\necho %lasterror%\r\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Errors;
  EXPECT_EQ(Result.Transcript, "Shell> echo -off\n" + Case.Transcript);
  std::string Check;
  // With -n fsck.fat only looks and repairs nothing. A nonzero status shows that the size change
  // left the directory entry and the cluster chains at odds, which reading the file back might not
  // reveal.
  EXPECT_EQ(RunTool("fsck.fat -n " + Image, &Check), 0) << Check;
  for (const auto &[Name, Size] : Case.Sizes) {
    const std::string Out = Scratch.Path("out-" + Name);
    const int Copied = RunTool("mcopy -n -i " + Image + " ::" + Name + " " + Out);
    // The file must be absent, so here the copy has to fail, and there is no content to compare.
    if (Size < 0) {
      EXPECT_NE(Copied, 0) << Name;
      continue;
    }
    ASSERT_EQ(Copied, 0) << Name;
    const std::string Reference = Scratch.Path("ref-" + Name);
    // The reference starts as the file did before the command: the 20 bytes for the two files that
    // existed, nothing for a name the command had to create.
    WriteFile(Reference, Name == "a.txt" || Name == "ro.txt" ? Content : "");
    // truncate fills what it adds with zeros, so Grow expects the 20 bytes followed by 80 zero
    // bytes, and stale data from the disk would show up as a mismatch.
    ASSERT_EQ(RunTool("truncate -s " + std::to_string(Size) + " " + Reference), 0);
    EXPECT_EQ(ReadFile(Out), ReadFile(Reference)) << Name;
    std::string Listing;
    // The output of the first mdir is thrown away; Listing holds the full form, whose size column
    // comes from the directory entry.
    RunTool("mdir -b -i " + Image + " ::" + Name + " >/dev/null; mdir -i " + Image + " ::" + Name, &Listing);
    EXPECT_NE(Listing.find(" " + std::to_string(Size) + " "), std::string::npos) << Listing;
  }
}

// NewName gives its size in hexadecimal, 0x30 for 48. FullVolume asks for more than the volume can
// give and expects the old 20 bytes, not a partly grown file. SecondNameFails expects the command
// to stop at the first name that fails: a.txt keeps its new size 5, while b.txt, which comes
// later, and the directory no are not created.
const SETSIZE_CASE mSetSizeCases[] = {
  {"Empty", "0 a.txt", "Size changed on 'a.txt'.\n0x0\n", {{"a.txt", 0}}},
  {"Grow", "100 a.txt", "Size changed on 'a.txt'.\n0x0\n", {{"a.txt", 100}}},
  {"Shrink", "7 a.txt", "Size changed on 'a.txt'.\n0x0\n", {{"a.txt", 7}}},
  {"NewName", "0x30 new.bin", "Size changed on 'new.bin'.\n0x0\n", {{"new.bin", 48}}},
  {"Several", "3 a.txt other.bin", "Size changed on 'a.txt'.\nSize changed on 'other.bin'.\n0x0\n",
   {{"a.txt", 3}, {"other.bin", 3}}},
  {"FullVolume", "2000000 a.txt", "setsize: The volume is full\n0xB\n", {{"a.txt", 20}}},
  {"ReadOnly", "0 ro.txt", "setsize: Cannot open file - 'ro.txt'\n0x2\n", {{"ro.txt", 20}}},
  {"SecondNameFails", "5 a.txt no\\such\\c.txt b.txt",
   "Size changed on 'a.txt'.\nsetsize: Cannot open file - 'no\\such\\c.txt'\n0x2\n",
   {{"a.txt", 5}, {"b.txt", -1}, {"no", -1}}},
  {"NotASize", "big a.txt", "setsize: A valid size must be specified\n0x2\n", {{"a.txt", 20}}},
  {"NoFile", "5", "setsize: Too few arguments.\n0x2\n", {{"a.txt", 20}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SetSizeAgainstTruncate, testing::ValuesIn(mSetSizeCases),
                         [](const testing::TestParamInfo<SETSIZE_CASE> &Info) { return std::string(Info.param.Name); });

// ---- smbiosview scenarios ------------------------------------------------------------------------

struct VIEW_SCENARIO {
  const char *Name;
  // Base names without folder or extension, in the order in which they are handed to the runner;
  // with none, no --smbios option is given.
  std::vector<std::string> Fixtures;
  std::string Script;
  std::vector<std::string> Shows;  // in this order in the transcript
  std::vector<std::string> Never;  // nowhere in it
};

void PrintTo(const VIEW_SCENARIO &Scenario, std::ostream *Out) { *Out << Scenario.Name; }

class SmbiosViewScenario : public testing::TestWithParam<VIEW_SCENARIO> {};

TEST_P(SmbiosViewScenario, Transcript) {
  const VIEW_SCENARIO &Scenario = GetParam();
  SCRATCH_FOLDER Scratch("SmbiosScenario");
  SHELL_RUN More;
  for (const std::string &Name : Scenario.Fixtures) {
    More.RunnerOptions.push_back("--smbios");
    More.RunnerOptions.push_back(kFixtures + "/" + Name + ".bin");
  }
  const SHELL_RESULT Result = RunShellScript(Scratch, Scenario.Script, "", "test.nsh", More);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  size_t At = 0;
  for (const std::string &Text : Scenario.Shows) {
    const size_t Found = Result.Transcript.find(Text, At);
    ASSERT_NE(Found, std::string::npos) << "missing, in order: " << Text << "\n" << Result.Transcript;
    // The search goes on behind the text just found, so the texts must come in this order, and two
    // equal entries need two occurrences.
    At = Found + Text.size();
  }
  // Searched from the start of the transcript, the echoed command lines included, so these texts
  // must not be part of the script.
  for (const std::string &Text : Scenario.Never) {
    EXPECT_EQ(Result.Transcript.find(Text), std::string::npos) << Text;
  }
}

// Stands above the table because objects in one file are initialized in the order of their
// definitions, and the rows below build strings from it.
const std::string kSeparator = "=========================================================\n";

// With -h 10 the handle is 0x10 and the type 16; a decimal reading would find type 10, which Never
// rules out. TypeFourNumbering keeps Index as the place in the table, not among the matches.
// Statistics offsets add up the sizes: 0x14 and 0x14 give 0x28, and the last structure's 6 bytes
// are a 4-byte header and the double NUL. Offset 0x10D2D is 68909, beyond what 16 bits hold.
// Chassis type 131 is 0x80 for the lock plus 3 for Desktop. AllIsCarriedOver expects -a to stay in
// force for the next command.
const VIEW_SCENARIO mViewScenarios[] = {
  {"NoTable", {}, "smbiosview\r\necho %lasterror%\r\n",
   {"Shell> smbiosview\nCannot get SMBIOS Table\nShell> echo %lasterror%\n0xE\n"}, {}},
  {"BadAnchor", {"bad-anchor"}, "smbiosview\r\necho %lasterror%\r\n",
   {"Shell> smbiosview\nSmbiosView: SMBIOS table damaged\nShell> echo %lasterror%\n0xE\n"}, {"Anchor String"}},
  {"Only30", {"full-3.0"}, "smbiosview -h 0\r\n",
   {"Shell> smbiosview -h 0\nSMBIOS 3.0 (64-bit) Entry Point Structure:\nAnchor String:        _SM3_\n",
    "Table Address:        0x40100020\n", "QueryHandle = 0x0\n", "Type=0, Handle=0x0\n", "Vendor: Example Firmware Works\n"},
   {"SMBIOS Entry Point Structure:"}},
  {"BothTwoFirst", {"full-3.0", "full-2.7"}, "smbiosview -t 200\r\n",
   {"SMBIOS Entry Point Structure:\nAnchor String:        _SM_\n", "Version:              2.7\n",
    "QueryType   = 200\n", "\n" + kSeparator + "SMBIOS 3.0 (64-bit) Entry Point Structure:\n", "Version:              3.0\n"},
   {"Type=200"}},
  {"TypeFourNumbering", {"processors"}, "smbiosview -t 4\r\n",
   {"Type=4, Handle=0x1\nDump Structure as:\nIndex=1,", "Type=4, Handle=0x3\nDump Structure as:\nIndex=3,"},
   {"Type=0, Handle", "Type=1, Handle"}},
  {"Type254IsEveryType", {"processors"}, "smbiosview -t 254\r\n",
   {"QueryType   = Random \n", "Type=0, Handle=0x0\n", "Type=4, Handle=0x1\n", "Type=127, Handle=0x4\n"}, {}},
  {"HandlePresentIsHexadecimal", {"full-2.7"}, "smbiosview -h 1A\r\nsmbiosview -h 10\r\n",
   {"QueryHandle = 0x1A\n", "Type=26, Handle=0x1A\nDump Structure as:\nIndex=0,", "QueryHandle = 0x10\n",
    "Type=16, Handle=0x10\n"},
   {"Type=10, Handle"}},
  {"HandleAbsent", {"full-2.7"}, "smbiosview -h 7F\r\necho %lasterror%\r\n",
   {"QueryHandle = 0x7F\nShowType    = SHOW_DETAIL\n\n\n" + kSeparator + "Shell> echo %lasterror%\n0x0\n"},
   {"Dump Structure as:"}},
  {"StatisticsOffsets", {"bank-bytes"}, "smbiosview -s\r\n",
   {"Index=0001   Type=006   Handle=0x0000   Offset=0x0000   Length=0x0014\n"
    "Index=0002   Type=006   Handle=0x0001   Offset=0x0014   Length=0x0014\n"
    "Index=0003   Type=127   Handle=0x0002   Offset=0x0028   Length=0x0006\n"},
   {}},
  {"AllIsCarriedOver", {"bank-bytes"}, "smbiosview -h 0\r\nsmbiosview -a\r\nsmbiosview -h 0\r\n",
   {"ShowType    = SHOW_DETAIL\n", "ShowType    = SHOW_ALL\n", "QueryHandle = 0x0\nShowType    = SHOW_ALL\n"}, {}},
  {"FirstHandleFFFF", {"first-handle-ffff"}, "smbiosview\r\n",
   {"Type=0, Handle=0xFFFF\n", "Vendor: Example Firmware Works\n", "Type=127, Handle=0x1\n"}, {}},
  {"TwoHundredFiftyFiveStrings", {"oem-255-strings"}, "smbiosview -t 11\r\n",
   {"StringCount: 255\nString 1\nString 2\n", "String 254\nString 255\n\n"}, {}},
  {"SlotId15", {"slot-id-15"}, "smbiosview -t 9\r\n",
   {"System Slot Type: MCA\n", " Slot Id: Logical Micro Channel slot number: Not in the range 1 to 14\n"}, {}},
  {"ChassisLock", {"full-2.7"}, "smbiosview -t 3\r\n",
   {"Type: 131\nSystem Enclosure or Chassis Type: Desktop\nChassis Lock present\n"}, {}},
  {"BankBytes", {"bank-bytes"}, "smbiosview -t 6\r\n",
   {"Bank Connections: Bank 1(RAS# 1)\n", "Bank Connections: Banks 1 & 2(RAS# 1 & 2)\n"}, {}},
  {"LargeTablePassesSixtyFourKiB", {"big-3.0"}, "smbiosview -s\r\n",
   {"Index=0900   Type=127   Handle=0x0383   Offset=0x10D2D   Length=0x0006\n"}, {}},
  {"EventLog", {"with-log"}, "smbiosview -t 15\r\n",
   {"AccessMethodAddress: 0x40101000\n", "\nLog Header:  Type 1 log header\n", "\nSystem Event Log records:\n",
    "Log Type: POST Error\nRecord Length: 14\nThis record has not been read\nDate/Time: 2026/04/01, 12:30:45\n"
    "Variable Data Format Type: Handle\n SMBIOS structure handle: 0x2\n",
    "Log Type: System boot\nRecord Length: 17\nThis record has been read\nDate/Time: 1999/12/31, 23:59:59\n",
    "POST Results Bitmap, first DWORD:  CMOS Battery Failure\n",
    "POST Results Bitmap, second DWORD:  NVRAM Cleared By Jumper\n"},
   {}},
};

INSTANTIATE_TEST_SUITE_P(Rows, SmbiosViewScenario, testing::ValuesIn(mViewScenarios),
                         [](const testing::TestParamInfo<VIEW_SCENARIO> &Info) { return std::string(Info.param.Name); });

// A break during the walk of a large table: the walk stops and the command says so.  The break
// comes from the page prompt's quit, which signals it as Ctrl-C does, at a point the key script
// reaches on the virtual clock (a Ctrl-C typed after the line is taken by the prompt's own
// check before the command runs).
TEST(SmbiosViewBreak, ABreakStopsTheWalkAsAborted) {
  SCRATCH_FOLDER Scratch("SmbiosBreak");
  SHELL_RUN Run;
  Run.RunnerOptions = {"--smbios", kFixtures + "/big-3.0.bin"};
  // The q answers the first page prompt that -b brings up; the keys after it go to the Shell's own
  // prompt, to read the status and then to leave.
  Run.Keys = "smbiosview -b{ENTER}q{ENTER}echo %lasterror%{ENTER}exit{ENTER}";
  const SHELL_RESULT Result = RunShell(Scratch, Run);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  EXPECT_NE(Result.Transcript.find("Press ENTER to continue or 'Q' break:q\n"), std::string::npos) << Result.Transcript;
  EXPECT_NE(Result.Transcript.find("Shell> echo %lasterror%\n0x15\n"), std::string::npos);
  // This structure's heading must not appear: after the quit the walk may not go on to print it.
  EXPECT_EQ(Result.Transcript.find("Type=4, Handle=0x1\n"), std::string::npos);
}

}  // namespace
