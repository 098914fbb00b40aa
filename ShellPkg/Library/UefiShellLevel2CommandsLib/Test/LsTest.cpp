// ls over the real shell protocol and a FAT volume made by mkfs.fat and filled by mtools:
// the listing against what mdir and mattrib say of the same volume, the attribute filters,
// the argument errors, recursion, standard-format output read back as parse reads it, the
// break, the time-zone shift, the registration and the man page under groff.
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/SimpleFileSystem.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/TestSupport/HostTool.h"
#include "FileHandleWrappers.h"
#include "Level2CommandsStrings.h"
#include "Platform/Collation/Collation.h"
#include "Platform/Console/Console.h"
#include "Platform/Core/Image.h"
#include "Platform/Hii/Hii.h"
#include "Platform/Storage/Storage.h"
#include "ShellPkg/Application/Shell/Test/ShellCoreFixture.h"
#include "ShellProtocol.h"
#include "UefiShellLevel2CommandsLib.h"

// Runs LsCommandHandler inside the test process on a small FAT image and compares its status and
// text with expected results. SetUp builds the shell environment first; a test that needs files
// then calls MakeVolume, which writes the image with host tools before attaching and mapping it.
// Ls points the shared Parameters at its arguments and at a fresh memory file, calls the handler
// and reads the text back. ParseListing and MtoolsListing turn two different layouts into the same
// map of ENTRY values, so plain equality compares them, while SfoRecords splits the record format
// into values.
extern "C" const CHAR8 gEfiCallerBaseName[] = "UefiShellLevel2CommandsLibTest";

namespace {

// Each 16-bit unit is cut to its low byte, so only ASCII text survives: U+0141 would come out as
// 'A' (0x41). Names and messages in these tests have to stay ASCII.
std::string Narrow(const std::u16string &Wide) { return std::string(Wide.begin(), Wide.end()); }

// which fails as soon as one of the named tools is absent. Its output is thrown away because only
// the exit status counts.
bool HaveTools() { return RunTool("which mkfs.fat mmd mcopy mdir mattrib >/dev/null") == 0; }

// Splits at line feeds and drops one carriage return before each, so CRLF text from ls and LF text
// from the host tools give equal lines: "a\r\nb\r\n" becomes {"a", "b"}. Blank lines stay as empty
// strings and count in indexes. Empty text gives an empty vector, so taking element 0 needs output
// to be there.
std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> Result;
  std::istringstream Stream(Text);
  for (std::string Line; std::getline(Stream, Line);) {
    if (!Line.empty() && Line.back() == '\r') {
      Line.pop_back();
    }
    Result.push_back(Line);
  }
  return Result;
}

// One entry as a listing shows it.
struct ENTRY {
  std::string Date;  // MM/DD/YYYY  HH:MM
  bool Directory;
  bool ReadOnly;
  std::string Size;  // digits only
  // Comparing two maps of entries relies on this, so a field added here has to be filled alike by
  // ParseListing and MtoolsListing.
  bool operator==(const ENTRY &) const = default;
};

// Lets a failed comparison print entries in readable form instead of as raw bytes.
std::ostream &operator<<(std::ostream &Out, const ENTRY &Entry) {
  return Out << Entry.Date << (Entry.Directory ? " <DIR>" : "") << (Entry.ReadOnly ? " r " : " - ") << Entry.Size;
}

// Removes padding and thousands separators, so "      1,234" and "1234" compare equal.
std::string DigitsOnly(const std::string &Text) {
  std::string Digits;
  std::copy_if(Text.begin(), Text.end(), std::back_inserter(Digits), [](char C) { return C >= '0' && C <= '9'; });
  return Digits;
}

// The entry lines of an ls listing by name: "%t %5s %1c % ,L11d  name".
std::map<std::string, ENTRY> ParseListing(const std::string &Output) {
  // Keyed by bare name, so this suits the listing of one directory: in a recursive listing, equal
  // names from different levels would overwrite each other.
  std::map<std::string, ENTRY> Entries;
  for (const std::string &Line : Lines(Output)) {
    // The length test comes first because it makes the fixed indexes below valid and guarantees at
    // least one character of name. Headers, totals and messages lack the slashes of a date at 2
    // and 5 and are passed over.
    if (Line.size() < 40 || Line[2] != '/' || Line[5] != '/') {
      continue;
    }
    // A directory's size is its clusters', which mdir does not show.
    const bool Directory = Line.substr(18, 5) == "<DIR>";
    // Columns follow from the format: date and time 0-16, <DIR> 18-22, the attribute letter 24,
    // size 26-36, two blanks, then the name from 39. A change of any width in the listing moves
    // the ones after it.
    Entries[Line.substr(39)] = {Line.substr(0, 17), Directory, Line[24] == 'r',
                                Directory ? "" : DigitsOnly(Line.substr(26, 11))};
  }
  return Entries;
}

// What mdir -a and mattrib say of a directory of the image, in ls's terms.
std::map<std::string, ENTRY> MtoolsListing(const std::string &Image, const std::string &Directory) {
  std::string Dir;
  std::string Attributes;
  // Directory is either empty or ends in a slash, since it is joined directly to file names here
  // and in the mattrib pattern. The option -a makes mdir show hidden entries too.
  RunTool("mdir -a -i " + Image + " '::/" + Directory + "'", &Dir);
  // The single quotes keep the host's command shell from expanding the asterisk, which is meant
  // for mattrib.
  RunTool("mattrib -i " + Image + " '::/" + Directory + "*'", &Attributes);
  std::set<std::string> ReadOnly;
  for (const std::string &Line : Lines(Attributes)) {
    const size_t Path = Line.find("::/");
    // Only the text before the path holds attribute letters. Searching the whole line would take
    // the R of Run.EFI for the read-only flag.
    if (Path != std::string::npos && Line.substr(0, Path).find('R') != std::string::npos) {
      // Skips "::/" and the directory: for "::/sub/deeper/t.txt" that is 3 + 11 characters,
      // leaving "t.txt", the form in which names are looked up below.
      ReadOnly.insert(Line.substr(Path + 3 + Directory.size()));
    }
  }
  std::map<std::string, ENTRY> Entries;
  for (const std::string &Line : Lines(Dir)) {
    // "NAME     EXT      SIZE YYYY-MM-DD  HH:MM  long name"
    if (Line.size() < 40 || Line[27] != '-' || Line[30] != '-') {
      continue;
    }
    std::string Short = Line.substr(0, 8);
    // Trims the blank padding. For a field that is all blanks, find_last_not_of gives npos, and
    // npos + 1 wraps to 0, so the whole string is erased, as an absent extension needs.
    Short.erase(Short.find_last_not_of(' ') + 1);
    std::string Extension = Line.substr(9, 3);
    Extension.erase(Extension.find_last_not_of(' ') + 1);
    // The long name starts at column 42 and is preferred, as it is what ls shows. Without one the
    // name is put together from its 8.3 parts, with no dot when the extension is empty, so "sub"
    // does not become "sub.".
    std::string Name = Line.size() > 42 ? Line.substr(42) : Short + (Extension.empty() ? "" : "." + Extension);
    Name.erase(Name.find_last_not_of(' ') + 1);
    const std::string SizeField = Line.substr(12, 11);
    // This is the entry's own flag and hides the path parameter of the same name for the rest of
    // the loop body.
    const bool Directory = SizeField.find("<DIR>") != std::string::npos;
    std::string Time = Line.substr(35, 5);  // mdir pads the hour with a blank
    std::replace(Time.begin(), Time.begin() + 2, ' ', '0');
    // Reorders the date to ls's layout, two blanks before the time included: "2024-03-01" and "
    // 9:05" become "03/01/2024  09:05".
    const std::string Date = Line.substr(28, 2) + "/" + Line.substr(31, 2) + "/" + Line.substr(23, 4) + "  " + Time;
    Entries[Name] = {Date, Directory, ReadOnly.count(Name) != 0, Directory ? "" : DigitsOnly(SizeField)};
  }
  return Entries;
}

// The values of the records of one table in standard-format output, read as parse reads
// them: columns start behind each comma-and-quote, carets before a caret or quote dropped.
std::vector<std::vector<std::string>> SfoRecords(const std::string &Output, const std::string &Table) {
  std::vector<std::vector<std::string>> Records;
  for (const std::string &Line : Lines(Output)) {
    // A match at position 0 is a prefix test. Including the comma and quote keeps a table whose
    // name merely starts with Table from matching.
    if (Line.rfind(Table + ",\"", 0) != 0) {
      continue;
    }
    std::vector<std::string> Values;
    for (size_t Start = Line.find(",\""); Start != std::string::npos;) {
      // The search starts one past the current separator so as not to find it again. A comma with
      // no quote after it does not split, which is how a file name with a comma stays one value.
      const size_t End = Line.find(",\"", Start + 1);
      // In FileInfo,"a","5" the separators are at 8 and 12, so the first value is the 2 characters
      // from 10 on: a and its closing quote, which is then dropped.
      std::string Raw = Line.substr(Start + 2, (End == std::string::npos ? Line.size() : End) - Start - 2);
      if (!Raw.empty() && Raw.back() == '"') {
        Raw.pop_back();
      }
      std::string Value;
      for (size_t Index = 0; Index < Raw.size(); Index++) {
        // Stepping over the caret lets the line below append the escaped character itself, so four
        // carets read as two. A caret before anything else is kept.
        if (Raw[Index] == '^' && Index + 1 < Raw.size() && (Raw[Index + 1] == '^' || Raw[Index + 1] == '"')) {
          Index++;
        }
        Value += Raw[Index];
      }
      Values.push_back(Value);
      Start = End;
    }
    Records.push_back(Values);
  }
  return Records;
}

// The shell protocol over a booted platform with the English collation, the command library
// started, the level-2 library registered, ls's own shell parameters on the image handle with
// standard output into a memory file, and a FAT volume mapped as fs0:.
class LsTest : public ShellCoreTest {
 protected:
  void SetUp() override {
    ShellCoreTest::SetUp();
    ASSERT_EQ(PlatformConsoleInit(PLATFORM_CONSOLE_CONFIG{}), EFI_SUCCESS);
    EFI_HANDLE Collation = nullptr;
    ASSERT_EQ(PlatformInstallCollation(&Collation), EFI_SUCCESS);
    Image = PlatformFirmwareImageHandle();
    // Library constructors are called by hand here. This one sets gBS, which the protocol
    // installations below go through.
    UefiBootServicesTableLibConstructor(Image, St);
    ASSERT_EQ(PlatformInstallHii(), EFI_SUCCESS);
    EFI_HANDLE RoutingHandle = nullptr;  // located by the HII services, never called here
    // Has to come before UefiHiiServicesLibConstructor, which looks this protocol up. The
    // structure is all zero, so its function pointers are null and a call through one would crash.
    ASSERT_EQ(gBS->InstallProtocolInterface(&RoutingHandle, &gEfiHiiConfigRoutingProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Routing),
              EFI_SUCCESS);
    ASSERT_EQ(UefiHiiServicesLibConstructor(Image, St), EFI_SUCCESS);
    ASSERT_EQ(ShellCommandLibConstructor(Image, St), EFI_SUCCESS);
    ASSERT_EQ(InstallShellProtocol(Image), EFI_SUCCESS);
    ASSERT_EQ(RegisterCommandLibrary(&gLevel2CommandsLibrary, Image), EFI_SUCCESS);
    // An event of type 0 has no notification function: it only holds a signalled state that can be
    // set and polled, which is what the break test does.
    ASSERT_EQ(gBS->CreateEvent(0, 0, nullptr, nullptr, &mShellProtocol.ExecutionBreak), EFI_SUCCESS);
    Parameters.StdIn = &NulFile;
    Parameters.StdErr = &NulFile;
    // Gives StdOut a file from the start, because both Ls and TearDown close whatever StdOut
    // holds.
    Parameters.StdOut = NewMemoryFile(TRUE);
    // The handle keeps a pointer to the member, not a copy, so later changes to Argv, Argc and
    // StdOut need no new installation.
    ASSERT_EQ(gBS->InstallProtocolInterface(&Image, &gEfiShellParametersProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Parameters),
              EFI_SUCCESS);
  }
  void TearDown() override {
    ReleaseShellLibrary(Image);
    // These globals outlive the fixture, while Parameters is a member of it. Clearing them keeps
    // the next test from starting with pointers to a destroyed object.
    gShellProtocol = nullptr;
    gShellParameters = nullptr;
    EXPECT_EQ(gBS->UninstallProtocolInterface(Image, &gEfiShellParametersProtocolGuid, &Parameters), EFI_SUCCESS);
    static_cast<EFI_FILE_PROTOCOL *>(Parameters.StdOut)->Close(static_cast<EFI_FILE_PROTOCOL *>(Parameters.StdOut));
    gBS->CloseEvent(mShellProtocol.ExecutionBreak);
    UnregisterCommandLibrary(&gLevel2CommandsLibrary);
    ShellCommandLibDestructor(Image, St);
    EXPECT_EQ(UninstallShellProtocol(Image), EFI_SUCCESS);
    StorageShutdown();
    PlatformConsoleShutdown();
    ShellCoreTest::TearDown();
    // Empty when no volume was made, as in the registration test or a skipped one. The file is
    // deleted only after the storage stack has been shut down.
    if (!ImagePath.empty()) {
      std::remove(ImagePath.c_str());
    }
  }

  // A volume made by these mtools commands ("$I" stands for the image), mapped as fs0: and
  // made the current drive at CurrentDirectory.
  void MakeVolume(const std::vector<std::string> &Commands, const std::u16string &CurrentDirectory = u"fs0:\\") {
    char Template[] = "/tmp/ls-fat-XXXXXX";
    const int Fd = mkstemp(Template);
    ASSERT_GE(Fd, 0);
    close(Fd);
    // mkstemp serves only to pick an unused name. The file has to go again because mkfs.fat -C
    // refuses to create one that exists.
    std::remove(Template);
    // Recorded before the first tool runs, so TearDown removes the image even if a later step
    // fails.
    ImagePath = Template;
    // The size is in blocks of 1024 bytes, which makes the volume 2 MiB.
    ASSERT_EQ(RunTool("mkfs.fat -C " + ImagePath + " 2048 >/dev/null"), 0);
    for (std::string Command : Commands) {
      // Replaces every "$I" in a command, searching from the start each time. This ends because
      // the generated path never contains "$I" itself.
      for (size_t At; (At = Command.find("$I")) != std::string::npos;) {
        Command.replace(At, 2, ImagePath);
      }
      ASSERT_EQ(RunTool(Command), 0) << Command;
    }
    // Storage comes in only after all tools have finished writing, so the drivers see the
    // completed image.
    ASSERT_EQ(StorageInstallDrivers(), EFI_SUCCESS);
    EFI_HANDLE Disk = StorageAttachDiskImage(ImagePath.c_str());
    ASSERT_NE(Disk, nullptr);
    // Connects recursively, so that drivers also bind to the child handles and the file system
    // appears.
    ASSERT_EQ(gBS->ConnectController(Disk, nullptr, nullptr, TRUE), EFI_SUCCESS);
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles),
              EFI_SUCCESS);
    // Exactly one file system makes the first handle surely the volume just attached.
    ASSERT_EQ(Count, 1u);
    EFI_HANDLE Volume = Handles[0];
    FreeBuffer(Handles);
    ASSERT_EQ(AddMapping(u"fs0:", GetHandleDevicePath(Volume), FALSE), EFI_SUCCESS);
    ASSERT_EQ(mShellProtocol.SetCurDir(nullptr, CurrentDirectory.c_str()), EFI_SUCCESS);
  }

  // The sample volume: plain, long-named, hidden, system and read-only files, executables in
  // either case, a name too short to be one, and two levels of subdirectories.
  void MakeSampleVolume() {
    // The six root files hold 5 + 3 + 10 + 1 + 2 + 1 = 22 bytes, which the totals in
    // ListingAgreesWithMdirAndMattrib repeat. Adding or resizing a root file changes that test and
    // the name sets of the filter test. Order counts too: directories come before their files,
    // attributes after the file they change.
    MakeVolume({
        "printf hello | mcopy -i $I - ::/hello.txt",
        "printf abc | mcopy -i $I - ::/Run.EFI",
        "printf 1234567890 | mcopy -i $I - '::/My Long File Name.dat'",
        "printf h | mcopy -i $I - ::/hid.txt",
        "mattrib -i $I +h ::/hid.txt",
        "printf ss | mcopy -i $I - ::/sys.bin",
        "mattrib -i $I +s +r ::/sys.bin",
        "printf e | mcopy -i $I - ::/efi",
        "mmd -i $I ::/sub",
        "printf x | mcopy -i $I - ::/sub/a.efi",
        "mmd -i $I ::/sub/deeper",
        "printf yy | mcopy -i $I - ::/sub/deeper/b.NSH",
        "printf t | mcopy -i $I - ::/sub/deeper/t.txt",
    });
  }

  // Runs ls with these arguments; its status, and its standard output in *Output.
  SHELL_STATUS Ls(const std::vector<std::u16string> &Arguments, std::string *Output) {
    std::vector<std::u16string> Texts = {u"ls"};
    Texts.insert(Texts.end(), Arguments.begin(), Arguments.end());
    std::vector<CHAR16 *> Argv;
    for (std::u16string &Text : Texts) {
      // Pointers are taken only once Texts is complete, since growing the vector could move the
      // strings they point into.
      Argv.push_back(Text.data());
    }
    Parameters.Argv = Argv.data();
    Parameters.Argc = Argv.size();
    EFI_FILE_PROTOCOL *Out = static_cast<EFI_FILE_PROTOCOL *>(Parameters.StdOut);
    // A new file for each call keeps the output of an earlier run out of this one.
    Out->Close(Out);
    Parameters.StdOut = NewMemoryFile(TRUE);
    const SHELL_STATUS Status = LsCommandHandler(nullptr, St);
    // Argv and its strings are locals of this function, so the shared structure must not keep
    // pointing at them.
    Parameters.Argv = nullptr;
    Parameters.Argc = 0;
    Out = static_cast<EFI_FILE_PROTOCOL *>(Parameters.StdOut);
    // After the handler's writes the position is at the end, and reading from there would give
    // nothing.
    EXPECT_EQ(Out->SetPosition(Out, 0), EFI_SUCCESS);
    std::u16string Text;
    for (;;) {
      CHAR16 Chunk[256];
      // Size is in bytes and goes both ways: it enters as the 512 the chunk can hold and returns
      // as what was read, hence the division by sizeof(CHAR16) below. Zero marks the end of the
      // file.
      UINTN Size = sizeof(Chunk);
      if (EFI_ERROR(Out->Read(Out, &Size, Chunk)) || Size == 0) {
        break;
      }
      Text.append(Chunk, Size / sizeof(CHAR16));
    }
    // A leading byte order mark is not part of what ls says and would break comparisons with the
    // first line.
    if (!Text.empty() && Text[0] == 0xFEFF) {
      Text.erase(0, 1);
    }
    *Output = Narrow(Text);
    return Status;
  }

  // A wrong status is recorded without ending the test, so the text still comes back for the
  // caller's own checks.
  std::string LsOutput(const std::vector<std::u16string> &Arguments, SHELL_STATUS Expected = SHELL_SUCCESS) {
    std::string Output;
    EXPECT_EQ(Ls(Arguments, &Output), Expected) << Output;
    return Output;
  }

  // Requires ls to succeed. The result is a set, so the order of the listing is not checked.
  std::set<std::string> ListedNames(const std::vector<std::u16string> &Arguments) {
    std::set<std::string> Names;
    for (const auto &[Name, Entry] : ParseListing(LsOutput(Arguments))) {
      Names.insert(Name);
    }
    return Names;
  }

  EFI_HANDLE Image = nullptr;
  EFI_HII_CONFIG_ROUTING_PROTOCOL Routing = {};
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  std::string ImagePath;
};

// Has to be a macro: GTEST_SKIP returns from the function it stands in, which from a helper would
// let the test itself carry on.
#define REQUIRE_TOOLS()                                   \
  if (!HaveTools()) {                                     \
    GTEST_SKIP() << "mkfs.fat and mtools are needed";     \
  }

TEST_F(LsTest, ListingAgreesWithMdirAndMattrib) {
  REQUIRE_TOOLS();
  MakeSampleVolume();
  const std::string Output = LsOutput({u"-a"});
  EXPECT_EQ(Lines(Output)[0], "Directory of: fs0:\\");
  EXPECT_EQ(ParseListing(Output), MtoolsListing(ImagePath, ""));
  // No -a is needed here, because nothing in this directory is hidden or system. Both sides
  // include the "." and ".." entries.
  EXPECT_EQ(ParseListing(LsOutput({u"sub\\deeper"})), MtoolsListing(ImagePath, "sub/deeper/"));
  EXPECT_NE(Output.find("          6 File(s)          22 bytes\r\n          1 Dir(s)\r\n"), std::string::npos)
      << Output;
}

TEST_F(LsTest, AttributeFiltersAndPatterns) {
  REQUIRE_TOOLS();
  MakeSampleVolume();
  const std::set<std::string> Everything = {"hello.txt", "Run.EFI", "My Long File Name.dat", "hid.txt",
                                            "sys.bin",   "efi",     "sub"};
  // Without -a, hid.txt and sys.bin are left out. Letters after -a, in either case, keep only
  // entries carrying every attribute named: -asr leaves sys.bin. A second a, as in -aadhrsa,
  // brings everything back, unlike -aadhrs further down. The pattern *.efi ignores case but needs
  // the dot, so it finds Run.EFI and not efi.
  const struct {
    std::vector<std::u16string> Arguments;
    std::set<std::string> Names;
  } Cases[] = {
      {{}, {"hello.txt", "Run.EFI", "My Long File Name.dat", "efi", "sub"}},
      {{u"-a"}, Everything},
      {{u"-ah"}, {"hid.txt"}},
      {{u"-AR"}, {"sys.bin"}},
      {{u"-asr"}, {"sys.bin"}},
      {{u"-ad"}, {"sub"}},
      {{u"-aadhrsa"}, Everything},
      {{u"*.efi"}, {"Run.EFI"}},
      {{u"fs0:\\sub\\*.efi"}, {"a.efi"}},
      {{u"\\sub"}, {".", "..", "a.efi", "deeper"}},
  };
  for (const auto &Case : Cases) {
    std::string Joined;
    for (const std::u16string &Argument : Case.Arguments) {
      Joined += Narrow(Argument) + " ";
    }
    EXPECT_EQ(ListedNames(Case.Arguments), Case.Names) << Joined;
  }
  // All five named once: only entries that carry all five.  Entries that are all filtered
  // out still give the totals, but no header.
  EXPECT_EQ(LsOutput({u"-aadhrs"}, SHELL_NOT_FOUND),
            "          0 File(s)           0 bytes\r\n          0 Dir(s)\r\nls: File Not Found - 'fs0:\\'\r\n");
}

// On the console, executables of either case are light green and directories light blue;
// a name that only is "efi" stays plain.
TEST_F(LsTest, ColoursExecutablesAndDirectoriesOnTheConsole) {
  REQUIRE_TOOLS();
  MakeVolume({"printf a | mcopy -i $I - ::/a.EFI", "printf b | mcopy -i $I - ::/b.nsh",
              "printf c | mcopy -i $I - ::/efi", "printf d | mcopy -i $I - ::/c.txt", "mmd -i $I ::/d"});
  SHELL_FILE_HANDLE Memory = Parameters.StdOut;
  // Ls would put a memory file in this place, so the handler is called directly with output going
  // to the console, where colours can be read.
  Parameters.StdOut = &StdOutFile;
  CHAR16 Name[] = u"ls";
  CHAR16 *Argv[] = {Name};
  Parameters.Argv = Argv;
  Parameters.Argc = 1;
  EXPECT_EQ(LsCommandHandler(nullptr, St), SHELL_SUCCESS);
  Parameters.Argv = nullptr;
  Parameters.Argc = 0;
  // The memory file has to be back before TearDown, which closes whatever StdOut holds.
  Parameters.StdOut = Memory;
  const TEXT_OUTPUT &Screen = *PlatformConsoleOutput();
  std::map<std::string, UINT8> Colours;
  for (UINTN Row = 0; Row < Screen.Rows; Row++) {
    const std::string Text = Narrow(TextOutputRowText(Screen, Row));
    if (Text.size() > 39 && Text[2] == '/') {
      std::string Shown = Text.substr(39);
      Shown.erase(Shown.find_last_not_of(' ') + 1);
      // The low four bits of an attribute are the foreground colour. Column 39 is the first
      // character of the name, as in ParseListing.
      Colours[Shown] = Screen.At(39, Row).Attribute & 0x0F;
    }
  }
  // The ordinary colour is read from the screen's first cell, so the test does not depend on which
  // one the console starts with.
  const UINT8 Plain = Screen.At(0, 0).Attribute & 0x0F;
  EXPECT_EQ(Colours, (std::map<std::string, UINT8>{{"a.EFI", EFI_LIGHTGREEN}, {"b.nsh", EFI_LIGHTGREEN},
                                                   {"efi", Plain}, {"c.txt", Plain}, {"d", EFI_LIGHTBLUE}}));
}

TEST_F(LsTest, ALeadingSeparatorNamesTheCurrentDrivesRoot) {
  REQUIRE_TOOLS();
  // Both directories are called sub but hold different files, so the names listed show which was
  // reached: the root's for "\sub", the one below the current directory for "sub".
  MakeVolume({"mmd -i $I ::/sub", "mmd -i $I ::/sub/sub", "printf r | mcopy -i $I - ::/sub/root.txt",
              "printf s | mcopy -i $I - ::/sub/sub/inner.txt"},
             u"fs0:\\sub");
  EXPECT_EQ(ListedNames({u"\\sub"}), (std::set<std::string>{".", "..", "root.txt", "sub"}));
  EXPECT_EQ(ListedNames({u"sub"}), (std::set<std::string>{".", "..", "inner.txt"}));
}

TEST_F(LsTest, ArgumentErrors) {
  REQUIRE_TOOLS();
  MakeSampleVolume();
  // An unknown letter after -a is an invalid argument, whereas -x is an unknown flag; both
  // messages quote the argument whole. When nothing matches, the message names the directory
  // searched and not the pattern, and no totals precede it.
  const struct {
    std::vector<std::u16string> Arguments;
    SHELL_STATUS Status;
    std::string Output;
  } Cases[] = {
      {{u"-x"}, SHELL_INVALID_PARAMETER, "ls: Unknown flag - '-x'\r\n"},
      {{u"-ax"}, SHELL_INVALID_PARAMETER, "ls: Invalid argument - '-ax'\r\n"},
      {{u"-ahz"}, SHELL_INVALID_PARAMETER, "ls: Invalid argument - '-ahz'\r\n"},
      {{u"a", u"b"}, SHELL_INVALID_PARAMETER, "ls: Too many arguments.\r\n"},
      {{u"*.zz"}, SHELL_NOT_FOUND, "ls: File Not Found - 'fs0:\\'\r\n"},
      {{u"sub\\nothing*"}, SHELL_NOT_FOUND, "ls: File Not Found - 'fs0:\\sub\\'\r\n"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(LsOutput(Case.Arguments, Case.Status), Case.Output) << Narrow(Case.Arguments[0]);
  }
}

TEST_F(LsTest, AnEmptyRootIsNotFound) {
  REQUIRE_TOOLS();
  // A FAT root directory has no "." and ".." entries, so a freshly formatted volume offers nothing
  // to list.
  MakeVolume({});
  EXPECT_EQ(LsOutput({}, SHELL_NOT_FOUND), "ls: File Not Found - 'fs0:\\'\r\n");
}

TEST_F(LsTest, RecursionListsOnlyTheLevelsWithMatches) {
  REQUIRE_TOOLS();
  MakeVolume({"mmd -i $I ::/top", "printf t | mcopy -i $I - ::/top/note.txt", "mmd -i $I ::/top/bin",
              "printf abcd | mcopy -i $I - ::/top/bin/tool.efi", "mmd -i $I ::/top/bin/empty"});
  const std::vector<std::string> Output = Lines(LsOutput({u"-r", u"top\\*.efi"}));
  // Nothing of the top level, which has no match; bin with its header and totals; nothing
  // of bin\empty, which is empty.
  ASSERT_EQ(Output.size(), 4u) << testing::PrintToString(Output);
  EXPECT_EQ(Output[0], "Directory of: fs0:\\top\\bin\\");
  EXPECT_NE(Output[1].find("          4  tool.efi"), std::string::npos) << Output[1];
  EXPECT_EQ(Output[2], "          1 File(s)           4 bytes");
  // The directory empty lies in bin but does not match *.efi, so it is not counted.
  EXPECT_EQ(Output[3], "          0 Dir(s)");
}

TEST_F(LsTest, StandardFormatOutputReadsBackAsParseReadsIt) {
  REQUIRE_TOOLS();
  // The carets check the escaping and the comma checks the splitting. The file x.txt sits one
  // level down, so it shows up only with -r, and being hidden it also needs -a.
  MakeVolume({"mlabel -i $I ::DATAVOL", "printf 12345 | mcopy -i $I - '::/a^^b,c.txt'", "mmd -i $I ::/d",
              "printf 123 | mcopy -i $I - ::/d/x.txt", "mattrib -i $I +r +h ::/d/x.txt"});
  for (const std::u16string Recursive : {u"", u"-r"}) {
    std::vector<std::u16string> Arguments = {u"-sfo", u"-a"};
    if (!Recursive.empty()) {
      Arguments.push_back(Recursive);
    }
    const std::string Output = LsOutput(Arguments);
    EXPECT_EQ(Output.find("Directory of"), std::string::npos) << Output;
    EXPECT_EQ(Output.find("File(s)"), std::string::npos) << Output;
    EXPECT_EQ(Lines(Output)[0], "ShellCommand,\"ls\"");
    const auto Volumes = SfoRecords(Output, "VolumeInfo");
    // One volume record is expected with -r as well, not one for each directory.
    ASSERT_EQ(Volumes.size(), 1u) << Output;
    EXPECT_EQ(Volumes[0][0], "DATAVOL");
    EXPECT_EQ(Volumes[0][2], "FALSE");
    std::map<std::string, std::vector<std::string>> Files;
    for (const auto &Record : SfoRecords(Output, "FileInfo")) {
      // Makes the fixed indexes used on these records below valid.
      ASSERT_EQ(Record.size(), 10u);
      Files[Record[0]] = Record;
    }
    // Stops the test if the file is missing, because operator[] would insert an empty record and
    // the indexes after it would read past its end.
    ASSERT_EQ(Files.count("fs0:\\a^^b,c.txt"), 1u) << Output;
    EXPECT_EQ(Files["fs0:\\a^^b,c.txt"][1], "5");
    EXPECT_EQ(Files["fs0:\\a^^b,c.txt"][3], "a");
    EXPECT_EQ(Files["fs0:\\d"][3], "d");
    EXPECT_EQ(Files.count("fs0:\\d\\x.txt"), Recursive.empty() ? 0u : 1u);
    if (!Recursive.empty()) {
      EXPECT_EQ(Files["fs0:\\d\\x.txt"][3], "ahr");
      EXPECT_EQ(Files["fs0:\\d\\x.txt"][1], "3");
    }
  }
}

TEST_F(LsTest, ABreakEndsTheListingWithoutTotals) {
  REQUIRE_TOOLS();
  MakeSampleVolume();
  // The break is already pending when ls starts, so not even the header is printed.
  ASSERT_EQ(gBS->SignalEvent(mShellProtocol.ExecutionBreak), EFI_SUCCESS);
  EXPECT_EQ(LsOutput({u"-r"}, SHELL_ABORTED), "");
  // CheckEvent clears the signalled state of such an event, so the break does not stay pending.
  gBS->CheckEvent(mShellProtocol.ExecutionBreak);
}

TEST_F(LsTest, RegisteredAsLsAndDirWithItsManPage) {
  // Registration and help text need no volume, so this test runs without the FAT tools.
  const SHELL_COMMAND_RECORD *Ls = FindRegisteredCommand(u"ls");
  ASSERT_NE(Ls, nullptr);
  EXPECT_EQ(Ls->CommandHandler, &LsCommandHandler);
  EXPECT_EQ(Ls->HelpStringId, 0x94);
  EXPECT_TRUE(Ls->CanAffectLastError);
  EXPECT_EQ(std::u16string(Ls->GetManFileName()), u"ShellCommands");
  EXPECT_TRUE(IsAliasDefined(u"dir"));

  CHAR16 *Page = HiiFetchString(gLevel2CommandsHiiHandle, STR_GET_HELP_LS, nullptr);
  ASSERT_NE(Page, nullptr);
  std::string Text = Narrow(Page);
  // The fetched string is the caller's to free, which is possible here because Text holds its own
  // copy.
  FreeBuffer(Page);
  EXPECT_EQ(Text.rfind(".TH ls 0 \"Lists the contents of a directory or file information.\"\r\n", 0), 0u);
  EXPECT_NE(Text.find("LS [-r] [-a[attrib]][-sfo][file]"), std::string::npos);
  // groff reads it without a warning: CheckManPages.py checks every page of the tree.
}

// Times of 2024 in zone 0 (UTC) shown in other zones.
TEST(AdjustTimeToLocalZoneTest, CarriesMinutesHoursDaysMonthsAndYears) {
  // The ninth value of From is its TimeZone, and the clock moves by that minus LocalZone, in
  // minutes. The first case moves by 0 - 60, from 00:30 on 1 March to 23:30 on 29 February; the
  // last by -60 - 0, back into 2023. 1900 and 2100 are not leap years, while 2000 is.
  const struct {
    EFI_TIME From;
    INT16 LocalZone;
    UINT16 Year;
    UINT8 Month, Day, Hour, Minute;
  } Cases[] = {
      {{2024, 3, 1, 0, 30, 0, 0, 0, 0, 0, 0}, 60, 2024, 2, 29, 23, 30},
      {{2023, 3, 1, 0, 30, 0, 0, 0, 0, 0, 0}, 60, 2023, 2, 28, 23, 30},
      {{1900, 3, 1, 0, 30, 0, 0, 0, 0, 0, 0}, 60, 1900, 2, 28, 23, 30},
      {{2100, 3, 1, 0, 30, 0, 0, 0, 0, 0, 0}, 60, 2100, 2, 28, 23, 30},
      {{2000, 3, 1, 0, 30, 0, 0, 0, 0, 0, 0}, 60, 2000, 2, 29, 23, 30},
      {{2024, 6, 5, 10, 0, 0, 0, 0, 0, 0, 0}, 60, 2024, 6, 5, 9, 0},
      {{2024, 6, 5, 0, 15, 0, 0, 0, 0, 0, 0}, 1440, 2024, 6, 4, 0, 15},
      {{2024, 8, 31, 23, 30, 0, 0, 0, 0, 0, 0}, -60, 2024, 9, 1, 0, 30},
      {{2024, 9, 1, 0, 30, 0, 0, 0, 0, 0, 0}, 60, 2024, 8, 31, 23, 30},
      {{2024, 12, 31, 23, 59, 0, 0, 0, 0, 0, 0}, -1, 2025, 1, 1, 0, 0},
      {{2024, 1, 1, 0, 0, 0, 0, 0, -60, 0, 0}, 0, 2023, 12, 31, 23, 0},
  };
  for (const auto &Case : Cases) {
    EFI_TIME Time = Case.From;
    AdjustTimeToLocalZone(&Time, Case.LocalZone);
    EXPECT_EQ(Time.Year, Case.Year);
    EXPECT_EQ(Time.Month, Case.Month);
    EXPECT_EQ(Time.Day, Case.Day);
    EXPECT_EQ(Time.Hour, Case.Hour);
    EXPECT_EQ(Time.Minute, Case.Minute) << Case.From.Year << "-" << int(Case.From.Month) << "-" << int(Case.From.Day);
    // Only the clock fields are shifted; the zone stored in the time stays as it was.
    EXPECT_EQ(Time.TimeZone, Case.From.TimeZone);
  }
}

}  // namespace
