// The console logger over the platform's headless console, in the 80 x 25 mode and in the
// 100 x 31 one: the history against what the screen showed (compared as grids), scrolling
// back by half screens, the page prompt with its answers from a key script, the Ctrl-S
// hold, clearing, and -noconsoleout.
#include <Library/HiiLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/SimpleTextIn.h>

#include <string>
#include <vector>

#include "ConsoleLogger.h"
#include "Platform/Console/Console.h"
#include "Platform/Core/Memory.h"
#include "Platform/Core/PlatformLib.h"
#include "Platform/Core/Utf8.h"
#include "Platform/Hii/Hii.h"
#include "ShellCoreFixture.h"
#include "ShellStrings.h"

// Drives the logger as a shell command would, through the system table's ConOut, and judges it by
// the cells, text and transcript of the console beneath it. SetUp builds that console, the HII
// services, the shell strings and a small shell protocol before it installs the logger; TearDown
// takes them down and checks pool and table. Several tests wipe the screen through
// Logger->RealConOut, which the logger does not see, so that what LoggerRefresh draws afterwards
// can come from the history alone. Paging, holding and refusal are switched through the global
// ShellInfoObject, and key answers are queued before the print that will wait for them.
extern "C" const CHAR8 gEfiCallerBaseName[] = "ConsoleLoggerTest";

namespace {

// Carries no interface: installing it on a null handle is just a way to have a new handle made,
// which then serves as the image handle.
constexpr EFI_GUID kImageMarkerGuid = {0x4D7E2A90, 0x16C3, 0x4B58, {0x9F, 0x0A, 0x7B, 0x21, 0xE4, 0x3C, 0x58, 0x66}};
// Compared letter by letter within whole transcripts, so it has to change together with the
// prompt's string.
const std::string kQuitPrompt = "Press ENTER to continue or 'Q' break:";

// The shell protocol as far as the shell library's printing needs it: standard output is
// the system table's console output, that is, the logger.
EFI_STATUS EFIAPI WriteToConsole(SHELL_FILE_HANDLE File, UINTN *Size, VOID *Buffer) {
  // Size counts bytes and the buffer need not end in a null, while OutputString stops at one; the
  // counted copy supplies it. A Size of 10 gives 5 characters.
  const std::u16string Text(static_cast<const CHAR16 *>(Buffer), *Size / sizeof(CHAR16));
  return gST->ConOut->OutputString(gST->ConOut, Text.c_str());
}

// The system table's CRC32 matches its contents (with the CRC field taken as zero).
bool TableCrcIsGood(const EFI_SYSTEM_TABLE *St) {
  // The length comes from the header, since the CRC covers HeaderSize bytes. A copy is used
  // because the CRC field must be zeroed for the sum, and the live table has to stay as it is.
  std::vector<UINT8> Copy(reinterpret_cast<const UINT8 *>(St), reinterpret_cast<const UINT8 *>(St) + St->Hdr.HeaderSize);
  reinterpret_cast<EFI_TABLE_HEADER *>(Copy.data())->CRC32 = 0;
  return PlatformCrc32(Copy.data(), Copy.size()) == St->Hdr.CRC32;
}


// The test parameter is a console mode number, which also indexes kTextModes for the expected
// Columns and Rows.
class ConsoleLoggerTest : public ShellCoreTest, public testing::WithParamInterface<UINTN> {
 protected:
  void SetUp() override {
    ShellCoreTest::SetUp();
    PLATFORM_CONSOLE_CONFIG Console;
    Console.Mode = GetParam();
    ASSERT_EQ(PlatformConsoleInit(Console), EFI_SUCCESS);
    Columns = kTextModes[GetParam()].Columns;
    Rows = kTextModes[GetParam()].Rows;
    EFI_BOOT_SERVICES *Bs = St->BootServices;
    ASSERT_EQ(Bs->InstallProtocolInterface(&Image, &kImageMarkerGuid, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
    // Sets gBS and gST. WriteToConsole prints through gST, so this has to come before anything is
    // printed by the shell library.
    UefiBootServicesTableLibConstructor(Image, St);
    ASSERT_EQ(PlatformInstallHii(), EFI_SUCCESS);
    EFI_HANDLE RoutingHandle = nullptr;  // located by the HII services, never called here
    ASSERT_EQ(Bs->InstallProtocolInterface(&RoutingHandle, &gEfiHiiConfigRoutingProtocolGuid, EFI_NATIVE_INTERFACE,
                                           &Routing),
              EFI_SUCCESS);
    UefiHiiServicesLibConstructor(Image, St);
    // Counted after the console and HII are up but before the strings and the logger are added:
    // what those two allocate has to be gone again when TearDown compares.
    PoolAtStart = PlatformOutstandingAllocations(nullptr).Allocations.size();
    ShellInfoObject.CoreHiiHandle = HiiRegisterPackageList(&gShellCoreStringPackageGuid, Image, ShellStrings, nullptr);
    ASSERT_NE(ShellInfoObject.CoreHiiHandle, nullptr);
    // A plain event without a notify function, so its signal stays set until CheckEvent reads and
    // clears it; the page prompt tests rely on that.
    ASSERT_EQ(Bs->CreateEvent(0, 0, nullptr, nullptr, &Shell.ExecutionBreak), EFI_SUCCESS);
    Shell.WriteFile = WriteToConsole;
    gShellProtocol = &Shell;
    gShellParameters = &Parameters;
    ShellInfoObject.NewEfiShellProtocol = &Shell;
    // Done while ConOut is still the real console, so that the screen and the new history both
    // begin blank with the cursor at the top left.
    ASSERT_EQ(St->ConOut->ClearScreen(St->ConOut), EFI_SUCCESS);
    // Three screens of history: the live one and two above it, the limit the scrolling test works
    // out.
    ASSERT_EQ(ConsoleLoggerInstall(3, &ShellInfoObject.ConsoleInfo), EFI_SUCCESS);
    Logger = ShellInfoObject.ConsoleInfo;
  }
  void TearDown() override {
    // Null when SetUp stopped before the install, or when the memory test stopped between its
    // uninstall and a new install.
    if (Logger != nullptr) {
      // Read before the uninstall, because Logger is not to be used after it.
      EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Real = Logger->RealConOut;
      EXPECT_EQ(ConsoleLoggerUninstall(Logger), EFI_SUCCESS);
      EXPECT_EQ(St->ConOut, Real);
      // Putting ConOut back changes the table, so its CRC must have been computed again as well.
      EXPECT_TRUE(TableCrcIsGood(St));
    }
    HiiUnregisterPackageList(ShellInfoObject.CoreHiiHandle);
    St->BootServices->CloseEvent(Shell.ExecutionBreak);
    gShellProtocol = nullptr;
    gShellParameters = nullptr;
    FreeEnvList(&gShellEnvList);
    // The strings and the environment list are released above this line, or they would count as
    // left behind. EXPECT lets the shutdown below run even on a mismatch.
    EXPECT_EQ(PlatformOutstandingAllocations(nullptr).Allocations.size(), PoolAtStart) << "pool left behind";
    PlatformConsoleShutdown();
    // The earlier count was taken with the console running; the base class is handed one that
    // matches the state after the shutdown.
    PoolAtStart = PlatformOutstandingAllocations(nullptr).Allocations.size();
    ShellCoreTest::TearDown();
  }

  EFI_STATUS Print(const std::u16string &Text) { return St->ConOut->OutputString(St->ConOut, Text.c_str()); }
  // A failed ASSERT in here leaves this helper only: the calling test is marked as failed but
  // carries on.
  void PrintLines(UINTN First, UINTN Last) {
    for (UINTN Line = First; Line <= Last; Line++) {
      ASSERT_EQ(Print(Utf8ToUtf16("line " + std::to_string(Line) + "\r\n")), EFI_SUCCESS);
    }
  }
  // The screen that shows Lines (one text a row) from the row Top on.
  std::string ScreenOf(const std::vector<std::string> &Lines, UINTN Top) const {
    std::string Screen;
    // Rows past the end of Lines come out empty, so the result has Rows line ends whatever Lines
    // holds. {"top"} in 25 rows is "top" and its line end, then 24 more line ends.
    for (UINTN Row = 0; Row < Rows; Row++) {
      Screen += (Top + Row < Lines.size() ? Lines[Top + Row] : "") + "\n";
    }
    return Screen;
  }
  // Returns a copy, so a saved grid does not change with later output.
  static std::vector<TEXT_CELL> Grid() { return PlatformConsoleOutput()->Cells; }
  // Two screens look alike: the same characters everywhere, the same attributes wherever
  // there is more than a blank (blanks never written keep the colour of the last clear).
  static void ExpectSameScreen(const std::vector<TEXT_CELL> &Expected, const std::vector<TEXT_CELL> &Actual) {
    // The loop indexes Actual by the size of Expected, so unequal sizes have to stop here.
    ASSERT_EQ(Expected.size(), Actual.size());
    for (UINTN Cell = 0; Cell < Expected.size(); Cell++) {
      ASSERT_EQ(Expected[Cell].Char, Actual[Cell].Char) << "cell " << Cell;
      if (Expected[Cell].Char != u' ') {
        ASSERT_EQ(Expected[Cell].Attribute, Actual[Cell].Attribute) << "cell " << Cell;
      }
    }
  }

  // Has to be null when SetUp installs the marker: that is what asks for a new handle.
  EFI_HANDLE Image = nullptr;
  EFI_HII_CONFIG_ROUTING_PROTOCOL Routing = {};
  EFI_SHELL_PROTOCOL Shell = {};
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  // A test that uninstalls the logger itself must set this to null, or TearDown would uninstall it
  // a second time.
  CONSOLE_LOGGER_STATE *Logger = nullptr;
  UINTN Columns = 0;
  UINTN Rows = 0;
};

TEST_P(ConsoleLoggerTest, TheHistoryRedrawsWhatTheScreenShowed) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = St->ConOut;
  ASSERT_EQ(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE)), EFI_SUCCESS);
  ASSERT_EQ(Print(u"yellow on blue "), EFI_SUCCESS);
  ASSERT_EQ(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK)), EFI_SUCCESS);
  ASSERT_EQ(Print(u"grey\r\n"), EFI_SUCCESS);
  // Wider than a row by five: the row and five cells of the next.
  ASSERT_EQ(Print(std::u16string(Columns, u'w') + u"12345\r\n"), EFI_SUCCESS);
  // Exactly a row: the console moves to the next row at once, so the line end adds a row.
  ASSERT_EQ(Print(std::u16string(Columns, u'e') + u"\r\nafter\r\n"), EFI_SUCCESS);
  // The backspace puts X over c and the carriage return puts Z over a, so the row reads "ZbX". The
  // history has to hold this outcome, not the characters in the order they came.
  ASSERT_EQ(Print(u"abc\bX\rZ"), EFI_SUCCESS);
  ASSERT_EQ(Out->SetCursorPosition(Out, 10, 8), EFI_SUCCESS);
  ASSERT_EQ(Print(u"placed"), EFI_SUCCESS);
  const std::vector<TEXT_CELL> Shown = Grid();
  EXPECT_EQ(TextOutputRowText(*PlatformConsoleOutput(), 1), std::u16string(Columns, u'w'));
  EXPECT_EQ(TextOutputRowText(*PlatformConsoleOutput(), 2), u"12345");

  // Wiped behind the logger's back; its history still holds the rows.
  ASSERT_EQ(Logger->RealConOut->ClearScreen(Logger->RealConOut), EFI_SUCCESS);
  ASSERT_EQ(LoggerRefresh(Logger), EFI_SUCCESS);
  ExpectSameScreen(Shown, Grid());
  const EFI_SIMPLE_TEXT_OUTPUT_MODE *Mode = Out->Mode;
  // "placed" began in column 10 and is six characters long, hence 16. Redrawing must leave cursor
  // and colour where the output had left them, not where the last redrawn cell would.
  EXPECT_EQ(Mode->CursorColumn, 16);
  EXPECT_EQ(Mode->CursorRow, 8);
  EXPECT_EQ(Mode->Attribute, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
}

TEST_P(ConsoleLoggerTest, ScrollingBackShowsTwoScreensAboveHalfAScreenAPress) {
  // Four screens of lines: the history keeps the last three.
  const UINTN Count = 4 * Rows;
  PrintLines(1, Count);
  std::vector<std::string> Lines;  // every row the output filled, the cursor's row last
  for (UINTN Line = 1; Line <= Count; Line++) {
    Lines.push_back("line " + std::to_string(Line));
  }
  Lines.push_back("");
  const UINTN HistoryTop = Lines.size() - 3 * Rows;
  const UINTN LiveTop = Lines.size() - Rows;
  const std::vector<TEXT_CELL> Live = Grid();
  ASSERT_EQ(PlatformConsoleScreenText(), ScreenOf(Lines, LiveTop));

  UINTN Top = LiveTop;
  for (int Press = 0; Press < 6; Press++) {
    ASSERT_EQ(LoggerScroll(FALSE, Logger), EFI_SUCCESS);
    // With 25 rows a press moves 12 rows until the history's top stops it: 76, 64, 52, 40, 28, 26,
    // and the sixth press stays at 26.
    Top = Top - std::min(Rows / 2, Top - HistoryTop);
    EXPECT_EQ(PlatformConsoleScreenText(), ScreenOf(Lines, Top)) << "page up " << Press + 1;
  }
  EXPECT_EQ(Top, HistoryTop) << "two screens above the live one, no more";
  ASSERT_EQ(LoggerScroll(TRUE, Logger), EFI_SUCCESS);
  EXPECT_EQ(PlatformConsoleScreenText(), ScreenOf(Lines, HistoryTop + Rows / 2));

  LoggerRestoreView(Logger);
  ExpectSameScreen(Live, Grid());
  EXPECT_EQ(St->ConOut->Mode->CursorRow, static_cast<INT32>(Rows - 1));
  // Output after the view is restored has to continue on the cursor's row at the bottom, not where
  // the scrolled view was.
  ASSERT_EQ(Print(u"next"), EFI_SUCCESS);
  EXPECT_EQ(TextOutputRowText(*PlatformConsoleOutput(), Rows - 1), u"next");

  // At the live rows, forward does nothing.
  const std::string Before = PlatformConsoleScreenText();
  ASSERT_EQ(LoggerScroll(TRUE, Logger), EFI_SUCCESS);
  EXPECT_EQ(PlatformConsoleScreenText(), Before);
}

TEST_P(ConsoleLoggerTest, ClearScreenStartsTheViewAgainAtItsTop) {
  PrintLines(1, Rows + 5);
  ASSERT_EQ(St->ConOut->ClearScreen(St->ConOut), EFI_SUCCESS);
  ASSERT_EQ(Print(u"top\r\n"), EFI_SUCCESS);
  ASSERT_EQ(Logger->RealConOut->ClearScreen(Logger->RealConOut), EFI_SUCCESS);
  ASSERT_EQ(LoggerRefresh(Logger), EFI_SUCCESS);
  EXPECT_EQ(PlatformConsoleScreenText(), ScreenOf({"top"}, 0));
  // The rows above the cleared view are still there to scroll back to.
  ASSERT_EQ(LoggerScroll(FALSE, Logger), EFI_SUCCESS);
  EXPECT_EQ(PlatformConsoleScreenText(),
            ScreenOf({"line 1", "line 2", "line 3", "line 4", "line 5", "line 6", "top"}, 0));
}

TEST_P(ConsoleLoggerTest, ThePagePromptComesAfterAScreenfulButOneRow) {
  ShellInfoObject.PageBreakEnabled = TRUE;
  std::string Expected;
  std::u16string AllLines;
  for (UINTN Line = 1; Line <= Rows + 5; Line++) {
    AllLines += Utf8ToUtf16("line " + std::to_string(Line) + "\r\n");
    Expected += "line " + std::to_string(Line) + "\n";
    if (Line == Rows - 1) {
      Expected += kQuitPrompt + "\n";  // Enter echoes as a carriage return
    }
  }
  ASSERT_EQ(PlatformConsoleAddKeys("{ENTER}"), EFI_SUCCESS);
  const UINTN Start = PlatformConsoleTranscript().size();
  // One call carries the whole text, so the logger has to cut it in the middle to put the prompt
  // in.
  EXPECT_EQ(Print(AllLines), EFI_SUCCESS);
  EXPECT_EQ(PlatformConsoleTranscript().substr(Start), Expected);
  EXPECT_EQ(St->BootServices->CheckEvent(Shell.ExecutionBreak), EFI_NOT_READY);
  EXPECT_TRUE(ShellInfoObject.PageBreakEnabled) << "on again after the prompt";
}

TEST_P(ConsoleLoggerTest, QuitAtThePagePromptDropsTheRestOfTheCommand) {
  ShellInfoObject.PageBreakEnabled = TRUE;
  ASSERT_EQ(PlatformConsoleAddKeys("Q"), EFI_SUCCESS);
  const UINTN Start = PlatformConsoleTranscript().size();
  std::string Expected;
  std::vector<EFI_STATUS> Statuses;
  for (UINTN Line = 1; Line <= Rows + 5; Line++) {
    Statuses.push_back(Print(Utf8ToUtf16("line " + std::to_string(Line) + "\r\n")));
    if (Line < Rows) {
      Expected += "line " + std::to_string(Line) + "\n";
    }
  }
  Expected += kQuitPrompt + "Q\n";
  EXPECT_EQ(PlatformConsoleTranscript().substr(Start), Expected);
  for (UINTN Line = 1; Line <= Statuses.size(); Line++) {
    EXPECT_EQ(Statuses[Line - 1], Line < Rows - 1 ? EFI_SUCCESS : EFI_DEVICE_ERROR) << "line " << Line;
  }
  // CheckEvent succeeds for a signalled event and clears it.
  EXPECT_EQ(St->BootServices->CheckEvent(Shell.ExecutionBreak), EFI_SUCCESS) << "a break for the script runner";
  const std::string Screen = PlatformConsoleScreenText();
  EXPECT_EQ(Print(u"dropped"), EFI_DEVICE_ERROR);
  EXPECT_EQ(PlatformConsoleScreenText(), Screen);

  // The prompt loop's reset before the next command line.
  Logger->Enabled = TRUE;
  // Starts the page count afresh, so rows of the command that was quit do not count towards the
  // next one.
  Logger->RowCounter = 0;
  ShellInfoObject.PageBreakEnabled = FALSE;
  EXPECT_EQ(Print(u"next"), EFI_SUCCESS);
}

TEST_P(ConsoleLoggerTest, CtrlSHoldsTheOutputUntilAnotherKey) {
  // The pause key's notify has set the flag; the Ctrl-S itself is still waiting to be read,
  // and a second one keeps the hold.
  ShellInfoObject.OutputHalted = TRUE;
  // The first x ends the hold and is used up by it; y has to remain. The waits spread the keys
  // over time, so the hold has to outlast a while with no key.
  ASSERT_EQ(PlatformConsoleAddKeys("{CTRL-S}{WAIT 2s}{CTRL-S}{WAIT 2s}xy"), EFI_SUCCESS);
  ASSERT_EQ(Print(u"held"), EFI_SUCCESS);
  EXPECT_FALSE(ShellInfoObject.OutputHalted);
  EXPECT_EQ(TextOutputRowText(*PlatformConsoleOutput(), 0), u"held");
  // The key that released the output is gone; the next one is left for its reader.
  UINTN Index = 0;
  EFI_INPUT_KEY Key = {};
  ASSERT_EQ(St->BootServices->WaitForEvent(1, &St->ConIn->WaitForKey, &Index), EFI_SUCCESS);
  ASSERT_EQ(St->ConIn->ReadKeyStroke(St->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'y');
  EXPECT_EQ(Print(u" on"), EFI_SUCCESS) << "no hold without the flag";
}

TEST_P(ConsoleLoggerTest, RefusedOutputLeavesTheScreen) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = St->ConOut;
  ASSERT_EQ(Print(u"before"), EFI_SUCCESS);
  const std::string Screen = PlatformConsoleScreenText();

  ShellInfoObject.ShellInitSettings.Bits.NoConsoleOut = 1;
  EXPECT_EQ(Print(u"text"), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->ClearScreen(Out), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->SetCursorPosition(Out, 1, 1), EFI_UNSUPPORTED);
  // Lifted before the next part, where the error has to come from the failed allocation and not
  // from this setting.
  ShellInfoObject.ShellInitSettings.Bits.NoConsoleOut = 0;

  // Paged output needs a copy of the text to cut.
  ShellInfoObject.PageBreakEnabled = TRUE;
  // Zero makes the very next pool allocation fail; MAX_UINT64 below in effect lifts the limit
  // again.
  PlatformFailPoolAfter(0);
  EXPECT_EQ(Print(u"text\r\n"), EFI_OUT_OF_RESOURCES);
  PlatformFailPoolAfter(MAX_UINT64);
  EXPECT_EQ(PlatformConsoleScreenText(), Screen);
}

TEST_P(ConsoleLoggerTest, InstallingWithoutMemoryLeavesTheConsoleAsItWas) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Real = Logger->RealConOut;
  ASSERT_EQ(ConsoleLoggerUninstall(Logger), EFI_SUCCESS);
  // Keeps TearDown from uninstalling twice should an assertion end the test early, and lets the
  // loop below start.
  Logger = nullptr;
  const UINTN Pool = PlatformOutstandingAllocations(nullptr).Allocations.size();
  const UINT32 Crc = St->Hdr.CRC32;
  // Allows one more allocation in each round, so the install fails once at each allocation it
  // makes before it succeeds. A failed install that left a pointer behind would end the loop too,
  // after the EXPECT on Logger has reported it.
  for (UINT64 Allowed = 0; Logger == nullptr; Allowed++) {
    PlatformFailPoolAfter(Allowed);
    const EFI_STATUS Status = ConsoleLoggerInstall(3, &Logger);
    // Lifted before the checks, so the limit cannot affect them or what follows.
    PlatformFailPoolAfter(MAX_UINT64);
    if (Status == EFI_SUCCESS) {
      break;
    }
    ASSERT_EQ(Status, EFI_OUT_OF_RESOURCES) << Allowed;
    EXPECT_EQ(Logger, nullptr);
    EXPECT_EQ(St->ConOut, Real);
    EXPECT_EQ(St->Hdr.CRC32, Crc);
    ASSERT_EQ(PlatformOutstandingAllocations(nullptr).Allocations.size(), Pool) << Allowed;
  }
  // The logger from the successful round stays installed, and TearDown removes it as usual.
  EXPECT_EQ(St->ConOut, &Logger->LoggerConOut);
  EXPECT_EQ(St->ConsoleOutHandle, Image);
  EXPECT_TRUE(TableCrcIsGood(St));
}

TEST_P(ConsoleLoggerTest, AResetOrAModeChangeStartsAnEmptyHistory) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = St->ConOut;
  // Rows is the screen height expected after the change. The mode change stands last because it
  // leaves the console with 50 rows, which the fixture's own Rows no longer matches.
  const struct {
    const char *Name;
    EFI_STATUS (*Change)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out);
    UINTN Rows;
  } Cases[] = {
    {"reset", [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out) { return Out->Reset(Out, FALSE); }, Rows},
    {"extended reset", [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out) { return Out->Reset(Out, TRUE); }, Rows},
    {"80 x 50", [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out) { return Out->SetMode(Out, 1); }, 50},
  };
  for (const auto &Case : Cases) {
    // Two screens of lines, so there are older rows that the change has to drop.
    PrintLines(1, 2 * Rows);
    ASSERT_EQ(Case.Change(Out), EFI_SUCCESS) << Case.Name;
    EXPECT_EQ(Logger->RowsPerScreen, Case.Rows) << Case.Name;
    ASSERT_EQ(Print(u"after\r\n"), EFI_SUCCESS);
    const std::vector<TEXT_CELL> Shown = Grid();
    ASSERT_EQ(Logger->RealConOut->ClearScreen(Logger->RealConOut), EFI_SUCCESS);
    ASSERT_EQ(LoggerRefresh(Logger), EFI_SUCCESS);
    ExpectSameScreen(Shown, Grid());
    ASSERT_EQ(LoggerScroll(FALSE, Logger), EFI_SUCCESS);
    // Six characters are "after" and its line end: the text still stands in the top row after
    // scrolling back, so nothing was kept above it.
    EXPECT_EQ(PlatformConsoleScreenText().substr(0, 6), "after\n") << Case.Name << ": nothing older";
  }
}

TEST_P(ConsoleLoggerTest, AModeChangeWithoutMemoryGoesOnWithoutHistory) {
  // Take every page and every pool block the arena has left.
  EFI_BOOT_SERVICES *Bs = St->BootServices;
  std::vector<std::pair<EFI_PHYSICAL_ADDRESS, UINTN>> Pages;
  // Large chunks first to use the memory up in few calls, then smaller ones for the gaps, down to
  // single pages.
  for (UINTN Chunk : {4096u, 64u, 1u}) {
    EFI_PHYSICAL_ADDRESS Address = 0;
    while (Bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, Chunk, &Address) == EFI_SUCCESS) {
      Pages.emplace_back(Address, Chunk);
    }
  }
  std::vector<VOID *> Blocks;
  VOID *Block = nullptr;
  // Pool may still have room inside pages it already owns, so small blocks are taken until they
  // fail as well.
  while (Bs->AllocatePool(EfiBootServicesData, 64, &Block) == EFI_SUCCESS) {
    Blocks.push_back(Block);
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = St->ConOut;
  EXPECT_EQ(Out->SetMode(Out, 1), EFI_OUT_OF_RESOURCES);
  // Without a buffer the logger has no history, but the calls that follow must still succeed and
  // pass output to the console.
  EXPECT_EQ(Logger->Buffer, nullptr);
  EXPECT_EQ(Print(u"still printed\r\n"), EFI_SUCCESS);
  EXPECT_EQ(Out->ClearScreen(Out), EFI_SUCCESS);
  EXPECT_EQ(LoggerRefresh(Logger), EFI_SUCCESS);
  EXPECT_EQ(LoggerScroll(FALSE, Logger), EFI_SUCCESS);
  LoggerRestoreView(Logger);
  for (VOID *Taken : Blocks) {
    Bs->FreePool(Taken);
  }
  for (const auto &[Address, Count] : Pages) {
    // The count is kept with each address because pages are freed by the number that was allocated
    // there.
    Bs->FreePages(Address, Count);
  }
  // Memory back, the next mode change has its history again.
  ASSERT_EQ(Out->SetMode(Out, GetParam()), EFI_SUCCESS);
  PrintLines(1, 2 * Rows);
  ASSERT_EQ(LoggerScroll(FALSE, Logger), EFI_SUCCESS);
  EXPECT_EQ(TextOutputRowText(*PlatformConsoleOutput(), 0), Utf8ToUtf16("line " + std::to_string(Rows + 2 - Rows / 2)));
}

}  // namespace

// Mode 1 is left out because the mode change tests switch to it, so that switch is a real change
// in both runs.
INSTANTIATE_TEST_SUITE_P(Modes, ConsoleLoggerTest, testing::Values(0, 2),
                         [](const testing::TestParamInfo<UINTN> &Info) {
                           // Gives suffixes such as 80x25; googletest accepts only letters, digits
                           // and underscores here.
                           return std::to_string(kTextModes[Info.param].Columns) + "x" +
                                  std::to_string(kTextModes[Info.param].Rows);
                         });
