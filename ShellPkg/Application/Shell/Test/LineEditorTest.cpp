// The line editor on the platform's headless console at 80 x 25, driven by key scripts, with
// the console logger over the screen and the real shell protocol over a host folder mapped as
// fs0: (for Tab).  Each case is the keys typed behind a prompt -> the line returned, where the
// cursor ends and what the screen rows show.
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiHiiServicesLib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ConsoleLogger.h"
#include "FileHandleWrappers.h"
#include "LineEditor.h"
#include "Platform/Collation/Collation.h"
#include "Platform/Console/Console.h"
#include "Platform/Core/Image.h"
#include "Platform/Core/Memory.h"
#include "Platform/Hii/Hii.h"
#include "Platform/HostFs/HostFs.h"
#include "ShellCoreFixture.h"
#include "ShellProtocol.h"
#include "ShellStrings.h"

// Feeds scripted keys to the shell's line editor and checks both the line it returns and the
// picture it leaves on an 80 x 25 screen. SetUp stacks the console, collation, HII, shell
// protocol, logger and a mounted temporary folder, each needed by what comes after it, and
// TearDown takes them down again. Read is the common path: it prints the prompt, queues the keys
// and calls one of the two read functions; Row and Cursor then look at the console beneath the
// logger. Insert mode, the line history, the mapping and the current directory live outside the
// reads, so they carry over from one Read to the next within a test.
extern "C" const CHAR8 gEfiCallerBaseName[] = "LineEditorTest";

namespace {

// Seven columns wide with its trailing space. The expected wraps build on that: 80 - 7 = 73
// characters fit on the prompt's row.
const std::u16string kPrompt = u"fs0:\\> ";
constexpr UINTN kColumns = 80;
constexpr UINTN kRows = 25;

// Converts unit by unit, which is enough for the ASCII text used here; it does not encode other
// characters.
std::string Narrow(const std::u16string &Wide) { return std::string(Wide.begin(), Wide.end()); }
std::u16string Widen(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

// Line is filled on success alone and stays empty otherwise; Size is what the read left there, in
// bytes.
struct READ_RESULT {
  EFI_STATUS Status;
  std::u16string Line;
  UINTN Size;
};

class LineEditorTest : public ShellCoreTest {
 protected:
  void SetUp() override {
    ShellCoreTest::SetUp();
    ASSERT_EQ(PlatformConsoleInit(PLATFORM_CONSOLE_CONFIG{}), EFI_SUCCESS);
    EFI_HANDLE Collation = nullptr;
    ASSERT_EQ(PlatformInstallCollation(&Collation), EFI_SUCCESS);
    Image = PlatformFirmwareImageHandle();
    // The library constructors are called by hand and in dependency order: this one sets up the
    // boot services pointer that gBS stands for, used a few lines further down.
    UefiBootServicesTableLibConstructor(Image, St);
    ASSERT_EQ(PlatformInstallHii(), EFI_SUCCESS);
    EFI_HANDLE RoutingHandle = nullptr;  // located by the HII services, never called here
    ASSERT_EQ(gBS->InstallProtocolInterface(&RoutingHandle, &gEfiHiiConfigRoutingProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Routing),
              EFI_SUCCESS);
    UefiHiiServicesLibConstructor(Image, St);
    // Registers the shell's strings, from which texts such as the page prompt of the history list
    // can be fetched; it needs the HII database installed above.
    ShellInfoObject.CoreHiiHandle = HiiRegisterPackageList(&gShellCoreStringPackageGuid, Image, ShellStrings, nullptr);
    ASSERT_NE(ShellInfoObject.CoreHiiHandle, nullptr);
    ASSERT_EQ(ShellCommandLibConstructor(Image, St), EFI_SUCCESS);
    ASSERT_EQ(InstallShellProtocol(Image), EFI_SUCCESS);
    gShellProtocol = &mShellProtocol;
    Parameters.StdIn = &StdInFile;
    Parameters.StdOut = &StdOutFile;
    Parameters.StdErr = &StdErrFile;
    gShellParameters = &Parameters;
    // Insert mode is kept in the shared shell object and not per line. The cases that use {INS}
    // press it twice, which leaves the mode as it was for the next case.
    ShellInfoObject.InsertMode = TRUE;
    ASSERT_EQ(St->ConOut->ClearScreen(St->ConOut), EFI_SUCCESS);
    // Installed after the screen is cleared, so the logger's record and the real screen start out
    // alike.
    ASSERT_EQ(ConsoleLoggerInstall(3, &ShellInfoObject.ConsoleInfo), EFI_SUCCESS);

    char Template[] = "/tmp/lineeditor-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Folder = Template;
    // The names are picked for Tab: "My Documents" and "mydata.txt" share a prefix but differ in
    // kind, and the names with a blank have to come back quoted.
    std::filesystem::create_directories(Folder + "/My Documents");
    std::filesystem::create_directories(Folder + "/other/sub");
    for (const char *File : {"/mydata.txt", "/other/a b.txt", "/other/abc.txt"}) {
      std::ofstream(Folder + File) << "x";
    }
    HOSTFS_CONFIG Config;
    Config.Folder = Folder;
    ASSERT_EQ(PlatformMountHostFolder(Config, &Volume), EFI_SUCCESS);
    ASSERT_EQ(AddMapping(u"fs0:", GetHandleDevicePath(Volume), FALSE), EFI_SUCCESS);
    ASSERT_EQ(mShellProtocol.SetCurDir(nullptr, u"fs0:\\"), EFI_SUCCESS);
    // Taken last, so everything the set-up allocated belongs to the baseline and the difference is
    // what the reads left behind.
    PoolMark = PlatformOutstandingAllocations(nullptr).Allocations.size();
  }
  // History entries and returned buffers are meant to outlive a read, so they are freed before the
  // pool is compared. The rest is undone roughly in reverse: the logger goes while the console
  // still exists, and the folder is removed after it has been unmounted.
  void TearDown() override {
    FreeRecordedBuffers(&ShellInfoObject.LineHistory);
    FreeRecordedBuffers(&ShellInfoObject.ReturnedBuffers);
    EXPECT_EQ(PlatformOutstandingAllocations(nullptr).Allocations.size(), PoolMark) << "pool left behind";
    EXPECT_EQ(ConsoleLoggerUninstall(ShellInfoObject.ConsoleInfo), EFI_SUCCESS);
    ShellCommandLibDestructor(Image, St);
    EXPECT_EQ(UninstallShellProtocol(Image), EFI_SUCCESS);
    gShellProtocol = nullptr;
    gShellParameters = nullptr;
    HiiUnregisterPackageList(ShellInfoObject.CoreHiiHandle);
    EXPECT_EQ(PlatformUnmountHostFolder(Volume), EFI_SUCCESS);
    std::filesystem::remove_all(Folder);
    PlatformConsoleShutdown();
    FreeEnvList(&gShellEnvList);
    // The layers taken down above held pool of their own, so the baseline is renewed before the
    // base class tears down.
    PoolAtStart = PlatformOutstandingAllocations(nullptr).Allocations.size();
    ShellCoreTest::TearDown();
  }

  // Prints the prompt, types Keys and reads one line as the prompt loop does (History) or as
  // an application reading standard input does.
  READ_RESULT Read(const std::string &Keys, UINTN BufferSize = 2000, bool History = true) {
    EXPECT_EQ(St->ConOut->OutputString(St->ConOut, kPrompt.c_str()), EFI_SUCCESS);
    // The whole script is queued before the read starts, because nothing can type while the editor
    // runs. It must therefore contain everything that ends the read.
    EXPECT_EQ(PlatformConsoleAddKeys(Keys), EFI_SUCCESS) << Keys;
    std::vector<CHAR16> Buffer(BufferSize / sizeof(CHAR16));  // exactly the size given, for the sanitizer
    READ_RESULT Result = {};
    Result.Size = BufferSize;
    // Both functions are given the same arguments and differ in the history: lines read by the
    // first are remembered, those read by the second are not.
    Result.Status = History ? ReadCommandLine(&StdInFile, &Result.Size, Buffer.data())
                            : FileInterfaceStdInRead(&StdInFile, &Result.Size, Buffer.data());
    if (Result.Status == EFI_SUCCESS) {
      Result.Line = Buffer.data();
      // Size counts bytes without the terminator, so "dir" gives 6, although the terminator is in
      // the buffer.
      EXPECT_EQ(Result.Size, Result.Line.size() * sizeof(CHAR16));
    }
    return Result;
  }
  // The text comes without trailing blanks: an empty row compares equal to "", and a bare prompt
  // loses its last space.
  static std::string Row(UINTN Number) { return Narrow(TextOutputRowText(*PlatformConsoleOutput(), Number)); }
  static std::pair<INT32, INT32> Cursor() {
    const EFI_SIMPLE_TEXT_OUTPUT_MODE &Mode = PlatformConsoleOutput()->Mode;
    return {Mode.CursorColumn, Mode.CursorRow};
  }
  // Fills the screen so that the next prompt goes on the last row.
  void GoToLastRow() {
    for (UINTN Line = 0; Line < kRows - 1; Line++) {
      ASSERT_EQ(St->ConOut->OutputString(St->ConOut, Widen("line " + std::to_string(Line) + "\r\n").c_str()),
                EFI_SUCCESS);
    }
  }
  // Walks the list from its head, where the oldest line is, so the result is in the order of
  // entry.
  std::vector<std::u16string> HistoryLines() const {
    std::vector<std::u16string> Lines;
    const LIST_LINK *Head = &ShellInfoObject.LineHistory;
    for (LIST_LINK *Link = GetFirstNode(Head); !IsListHead(Head, Link); Link = GetNodeAfter(Head, Link)) {
      Lines.push_back(BASE_CR(Link, HISTORY_ENTRY, Link)->Text);
    }
    return Lines;
  }

  EFI_HANDLE Image = nullptr;
  EFI_HANDLE Volume = nullptr;
  // A member and not a local of SetUp, since the protocol database keeps the address and not a
  // copy. The same goes for Parameters, which gShellParameters points to.
  EFI_HII_CONFIG_ROUTING_PROTOCOL Routing = {};
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  std::string Folder;
  // The pool count of the fully built fixture; PoolAtStart serves the base class.
  UINTN PoolMark = 0;
};

// Rows lists just the rows a case is about, each as number and text; the others are not looked at.
struct EDIT_CASE {
  const char *Name;
  bool LastRow;        // the prompt on the screen's last row
  UINTN BufferSize;    // bytes handed to the read
  std::string Keys;
  std::string Line;    // returned
  INT32 Column, Row;   // the cursor afterwards
  std::vector<std::pair<UINTN, std::string>> Rows;  // screen rows afterwards
};

TEST_F(LineEditorTest, KeySequencesGiveTheLineTheCursorAndTheScreen) {
  // A73 exactly fills the prompt's row, so the next character goes on the row below; B7 is long
  // enough to show that the text goes on there.
  const std::string A73(73, 'a'), B7(7, 'b');
  const EDIT_CASE Cases[] = {
    {"plain", false, 2000, "dir\n", "dir", 0, 1, {{0, "fs0:\\> dir"}}},
    {"insert in the middle", false, 2000, "abc{LEFT}{LEFT}X\n", "aXbc", 0, 1, {{0, "fs0:\\> aXbc"}}},
    {"overwrite, then insert again", false, 2000, "abcd{HOME}{INS}XY{INS}Z\n", "XYZcd", 0, 1, {{0, "fs0:\\> XYZcd"}}},
    {"overwrite at the end appends", false, 2000, "ab{INS}cd{INS}\n", "abcd", 0, 1, {{0, "fs0:\\> abcd"}}},
    {"backspace blanks the old end", false, 2000, "abc{BS}{BS}d\n", "ad", 0, 1, {{0, "fs0:\\> ad"}}},
    {"backspace at the start does nothing", false, 2000, "{BS}a{HOME}{BS}\n", "a", 0, 1, {{0, "fs0:\\> a"}}},
    {"delete inside", false, 2000, "abcd{HOME}{RIGHT}{DEL}\n", "acd", 0, 1, {{0, "fs0:\\> acd"}}},
    {"delete at the end of a full line", false, 20, "abcdefghijkl{DEL}\n", "abcdefghi", 0, 1,
     {{0, "fs0:\\> abcdefghi"}}},
    {"escape blanks the line", false, 2000, "hello world{ESC}ok\n", "ok", 0, 1, {{0, "fs0:\\> ok"}}},
    {"colour escapes are text", false, 2000, "echo %Home% ^%E\n", "echo %Home% ^%E", 0, 1,
     {{0, "fs0:\\> echo %Home% ^%E"}}},
    {"keys without a use are ignored", false, 2000, "a{F1}{PGDN}b\n", "ab", 0, 1, {{0, "fs0:\\> ab"}}},
    {"typing past the last column wraps", false, 2000, A73 + B7 + "\n", A73 + B7, 0, 2,
     {{0, "fs0:\\> " + A73}, {1, B7}, {2, ""}}},
    {"left across the wrap", false, 2000, A73 + B7 + "{LEFT}{LEFT}{LEFT}{LEFT}{LEFT}{LEFT}{LEFT}{LEFT}X\n",
     std::string(72, 'a') + "Xa" + B7, 0, 2, {{0, "fs0:\\> " + std::string(72, 'a') + "X"}, {1, "a" + B7}}},
    {"wrap on the last row scrolls", true, 2000, A73 + B7 + "\n", A73 + B7, 0, 24,
     {{22, "fs0:\\> " + A73}, {23, B7}, {24, ""}, {21, "line 23"}}},
    {"home after the scroll", true, 2000, A73 + B7 + "{HOME}X{END}c\n", "X" + A73 + B7 + "c", 0, 24,
     {{22, "fs0:\\> X" + std::string(72, 'a')}, {23, "a" + B7 + "c"}}},
    {"backspace across the wrap on the last row", true, 2000, A73 + "b{BS}{BS}\n", std::string(72, 'a'), 0, 24,
     {{23, "fs0:\\> " + std::string(72, 'a')}, {24, ""}}},
  };
  for (const EDIT_CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Row numbers are absolute, so every case starts with the prompt on row 0, or on row 24 after
    // GoToLastRow.
    ASSERT_EQ(St->ConOut->ClearScreen(St->ConOut), EFI_SUCCESS);
    if (Case.LastRow) {
      GoToLastRow();
    }
    const READ_RESULT Result = Read(Case.Keys, Case.BufferSize);
    ASSERT_EQ(Result.Status, EFI_SUCCESS);
    EXPECT_EQ(Narrow(Result.Line), Case.Line);
    EXPECT_EQ(Cursor(), std::make_pair(Case.Column, Case.Row));
    for (const auto &[Number, Text] : Case.Rows) {
      EXPECT_EQ(Row(Number), Text) << "row " << Number;
    }
  }
}

TEST_F(LineEditorTest, TheLineStopsShortOfTheScreenAndOfTheBuffer) {
  // Behind a 7-column prompt on 80 x 25: 24 x 80 - 7 = 1913 characters fit the screen.
  struct CASE {
    UINTN BufferSize;
    UINTN Typed;
    UINTN Kept;
  };
  // The smaller limit wins. 2000 bytes are 1000 characters, one of them the terminator, so 999
  // stay; 4000 bytes would hold 1999, but the screen stops the line at 1912, one short of the 1913
  // that fit; 4 bytes hold one. Surplus characters are ignored, yet the Enter behind them still
  // ends the line.
  for (const CASE &Case : {CASE{2000, 1005, 999}, CASE{4000, 1915, 1912}, CASE{4, 3, 1}}) {
    ASSERT_EQ(St->ConOut->ClearScreen(St->ConOut), EFI_SUCCESS);
    const READ_RESULT Result = Read(std::string(Case.Typed, 'x') + "\n", Case.BufferSize);
    ASSERT_EQ(Result.Status, EFI_SUCCESS);
    EXPECT_EQ(Result.Line.size(), Case.Kept) << Case.BufferSize;
  }
  // Not enough for one character and a terminator. The call reports the smallest usable size, 4,
  // without waiting for a key, since none is queued.
  UINTN Size = 3;
  CHAR16 Small[2];
  EXPECT_EQ(FileInterfaceStdInRead(&StdInFile, &Size, Small), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 4u);
}

TEST_F(LineEditorTest, HistoryRecallWrapsBothWays) {
  struct STEP {
    std::string Keys;
    std::string Line;
  };
  // The steps build on each other and cannot be reordered. Empty lines are not kept, but repeated
  // ones are: by the {DOWN} x 5 step the history is a, "  b", "  b", a, so the fifth press comes
  // round to the first entry.
  const STEP Steps[] = {
    {"{UP}{DOWN}\n", ""},              // nothing to recall yet
    {"a\n", "a"},
    {"  b\n", "  b"},                  // kept as typed
    {"{UP}{UP}{UP}\n", "  b"},         // newest, older, wrapped to the newest
    {"{DOWN}\n", "a"},                 // down from the start shows the oldest
    {"{DOWN}{DOWN}{DOWN}{DOWN}{DOWN}\n", "a"},  // a, b, b, a, and round to the oldest again
    {"a long line typed{UP}\n", "a"},  // the recalled line blanks the rest of the longer one
  };
  for (const STEP &Step : Steps) {
    ASSERT_EQ(St->ConOut->ClearScreen(St->ConOut), EFI_SUCCESS);
    const READ_RESULT Result = Read(Step.Keys);
    ASSERT_EQ(Result.Status, EFI_SUCCESS);
    EXPECT_EQ(Narrow(Result.Line), Step.Line) << Step.Keys;
    // For the empty line the expected text is the prompt without its trailing space, since Row
    // cuts blanks off the end.
    EXPECT_EQ(Row(0), Step.Line.empty() ? "fs0:\\>" : Narrow(kPrompt) + Step.Line) << Step.Keys;
  }
  const std::vector<std::u16string> Expected = {u"a", u"  b", u"  b", u"a", u"a", u"a"};
  EXPECT_EQ(HistoryLines(), Expected);
}

TEST_F(LineEditorTest, HistoryKeepsThe32NewestAndF7ListsThemPageByPage) {
  // One line more than the history holds, so exactly the first is pushed out.
  for (int Line = 1; Line <= 33; Line++) {
    ASSERT_EQ(Read("line " + std::to_string(Line) + "\n").Status, EFI_SUCCESS);
  }
  std::vector<std::u16string> Lines = HistoryLines();
  ASSERT_EQ(Lines.size(), kLineHistoryMax);
  EXPECT_EQ(Lines.front(), u"line 2");
  EXPECT_EQ(Lines.back(), u"line 33");

  ASSERT_EQ(St->ConOut->ClearScreen(St->ConOut), EFI_SUCCESS);
  // The transcript keeps everything printed so far, including the 33 typed lines; the offset
  // limits the searches to what the listing adds.
  const UINTN Start = PlatformConsoleTranscript().size();
  // 24 entries fill the screen below the prompt's row; the page prompt waits for Enter.
  const READ_RESULT Result = Read("ab{F7}\n");
  ASSERT_EQ(Result.Status, EFI_SUCCESS);
  // F7 ends the read and throws away the "ab" typed so far. The one Enter in the script is used up
  // by the page prompt, so the caller gets an empty line and can print a new prompt.
  EXPECT_EQ(Result.Line, u"");
  EXPECT_EQ(Result.Size, 0u);
  const std::string Listing = PlatformConsoleTranscript().substr(Start);
  EXPECT_NE(Listing.find(" 1. line 2\n"), std::string::npos) << Listing;
  EXPECT_NE(Listing.find("24. line 25\nPress ENTER to continue:"), std::string::npos) << Listing;
  EXPECT_NE(Listing.find("\n25. line 26\n"), std::string::npos) << Listing;
  EXPECT_NE(Listing.find("32. line 33\n"), std::string::npos) << Listing;
  EXPECT_EQ(HistoryLines().size(), kLineHistoryMax) << "the F7 read adds nothing";
}

TEST_F(LineEditorTest, OnlyThePromptLoopsReadsJoinTheHistory) {
  ASSERT_EQ(Read("dir\n").Status, EFI_SUCCESS);
  const READ_RESULT Answer = Read("secret\n", 2000, false);  // an application asking for a password
  ASSERT_EQ(Answer.Status, EFI_SUCCESS);
  EXPECT_EQ(Answer.Line, u"secret");
  EXPECT_EQ(HistoryLines(), std::vector<std::u16string>{u"dir"});
  // Recall must also skip the answer: one {UP} reaches "dir", so the other line left no trace in
  // between.
  EXPECT_EQ(Narrow(Read("{UP}\n").Line), "dir");
}

TEST_F(LineEditorTest, TabCompletesNamesFromTheCurrentDirectory) {
  struct CASE {
    const CHAR16 *Directory;
    std::string Keys;
    std::vector<std::string> Lines;  // any of these (the volume's order decides)
  };
  // Names are matched without regard to case and the name from the volume replaces what was typed,
  // so "my" becomes "My Documents". After cd, in either case, files are left out: "cd a" stays as
  // it is in a folder where just files begin with a. Quotes go around the name alone, behind a
  // path already typed. Without a candidate the line does not change.
  const CASE Cases[] = {
    {u"fs0:\\", "cd my{TAB}\n", {"cd \"My Documents\""}},          // directories only, quoted
    {u"fs0:\\", "CD my{TAB}{TAB}\n", {"CD \"My Documents\""}},     // one candidate: the second Tab keeps it
    {u"fs0:\\", "type myd{TAB}\n", {"type mydata.txt"}},
    {u"fs0:\\", "type \\oth{TAB}\n", {"type \\other"}},            // from the mapping's root
    {u"fs0:\\other", "type \\my{TAB}\n", {"type \\\"My Documents\"", "type \\mydata.txt"}},
    {u"fs0:\\other", "type a{TAB}\n", {"type \"a b.txt\"", "type abc.txt"}},
    {u"fs0:\\other", "cd .{TAB}\n", {"cd ."}},                     // never . or ..
    {u"fs0:\\other", "cd a{TAB}\n", {"cd a"}},                     // no directory starts with a
    {u"fs0:\\", "type fs0:\\other\\s{TAB}\n", {"type fs0:\\other\\sub"}},
    {u"fs0:\\", "type zz{TAB}\n", {"type zz"}},
  };
  for (const CASE &Case : Cases) {
    ASSERT_EQ(mShellProtocol.SetCurDir(nullptr, Case.Directory), EFI_SUCCESS);
    ASSERT_EQ(St->ConOut->ClearScreen(St->ConOut), EFI_SUCCESS);
    const READ_RESULT Result = Read(Case.Keys);
    ASSERT_EQ(Result.Status, EFI_SUCCESS);
    const std::string Line = Narrow(Result.Line);
    // Where two names match, the first one offered depends on the order in which the host folder
    // lists them, so either is accepted.
    EXPECT_NE(std::find(Case.Lines.begin(), Case.Lines.end(), Line), Case.Lines.end()) << Case.Keys << " -> " << Line;
    // Compares the screen with the line actually returned, which holds whichever candidate came
    // first.
    EXPECT_EQ(Row(0), Narrow(kPrompt) + Line) << Case.Keys;
  }
}

TEST_F(LineEditorTest, TabCyclesThroughTheCandidatesAndWraps) {
  ASSERT_EQ(mShellProtocol.SetCurDir(nullptr, u"fs0:\\other"), EFI_SUCCESS);
  // Each read starts a new search, so one, two and three Tabs show successive stops of the same
  // cycle. Two names begin with a, hence the third Tab is back at the first.
  const std::u16string First = Read("type a{TAB}\n").Line;
  const std::u16string Second = Read("type a{TAB}{TAB}\n").Line;
  const std::u16string Third = Read("type a{TAB}{TAB}{TAB}\n").Line;
  EXPECT_NE(First, Second);
  EXPECT_EQ(First, Third);
  // The shorter candidate after the longer one leaves no trace of it on the screen.
  const std::u16string Shorter = First.size() < Second.size() ? First : Second;
  // Picks the number of Tabs that reaches the shorter line straight after the longer one: if the
  // shorter comes first, that takes a full round of three, otherwise two.
  const std::string Keys = First.size() < Second.size() ? "type a{TAB}{TAB}{TAB}\n" : "type a{TAB}{TAB}\n";
  ASSERT_EQ(St->ConOut->ClearScreen(St->ConOut), EFI_SUCCESS);
  EXPECT_EQ(Read(Keys).Line, Shorter);
  EXPECT_EQ(Row(0), Narrow(kPrompt + Shorter));
}

TEST_F(LineEditorTest, PageUpScrollsTheLoggerAndTheNextKeyComesBackLive) {
  // 60 lines on a 25-row screen push the early ones out of sight, so Page Up has something to
  // show.
  for (int Line = 0; Line < 60; Line++) {
    ASSERT_EQ(St->ConOut->OutputString(St->ConOut, Widen("output " + std::to_string(Line) + "\r\n").c_str()),
              EFI_SUCCESS);
  }
  CONSOLE_LOGGER_STATE *Logger = ShellInfoObject.ConsoleInfo;
  // Two pages up and one down leave the view in the past when "c" is typed. The key must bring the
  // live screen back and still be inserted behind "ab".
  ASSERT_EQ(Read("ab{PGUP}{PGUP}{PGDN}c\n").Status, EFI_SUCCESS);
  // Equal start rows mean that the logger shows the live part of its record again.
  EXPECT_EQ(Logger->CurrentStartRow, Logger->OriginalStartRow);
  // Enter on the last row scrolled once, so the edited line is one row above the bottom and the
  // last output line directly above it, both redrawn from the record.
  EXPECT_EQ(Row(kRows - 2), Narrow(kPrompt) + "abc");
  EXPECT_EQ(Row(kRows - 3), "output 59");
}

}  // namespace
