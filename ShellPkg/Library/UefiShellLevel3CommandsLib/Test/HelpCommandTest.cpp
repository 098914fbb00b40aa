// The help command over the emulated platform with the real shell protocol, a few registered
// commands and the test driver's dynamic command "hello".  The help lookup behind the shell
// protocol's GetHelpText is stood in for by a double that names the command and the sections
// asked for, so each case shows which pages help asks for, in which order, and how it
// prints them.  And the man pages of the library's package pass groff without warnings.
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Level3CommandFixture.h"
#include "Level3CommandsStrings.h"
#include "Platform/Core/Memory.h"

extern "C" const CHAR8 gEfiCallerBaseName[] = "HelpCommandTest";

namespace {

std::string Narrow(const std::u16string &Wide) { return std::string(Wide.begin(), Wide.end()); }
std::u16string Widen(const std::string &Narrow) { return std::u16string(Narrow.begin(), Narrow.end()); }

// The console transcript keeps line feeds only.
std::string Lf(std::string Text) {
  std::erase(Text, '\r');
  return Text;
}

SHELL_STATUS EFIAPI Idle(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_SUCCESS; }

// The lookup double: "<name> [<sections>]" followed by blanks and line ends that help must
// cut; a name beginning with "corrupt" has a badly formed page; a command neither registered nor dynamic has none.
EFI_STATUS EFIAPI HelpTextDouble(const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **HelpText) {
  const std::u16string Name = Command;
  if (Name.rfind(u"corrupt", 0) == 0) {
    return EFI_DEVICE_ERROR;
  }
  if (FindRegisteredCommand(Command) == nullptr && FindDynamicCommand(Command) == nullptr) {
    return EFI_NOT_FOUND;
  }
  const std::u16string Text = Name + u" [" + (Sections != nullptr ? Sections : u"all") + u"] \r\n\r\n";
  *HelpText = static_cast<CHAR16 *>(AllocateBufferCopy((Text.size() + 1) * sizeof(CHAR16), Text.c_str()));
  return *HelpText != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

class HelpCommandTest : public LEVEL3_COMMAND_TEST {
 protected:
  void SetUp() override {
    LEVEL3_COMMAND_TEST::SetUp();
    RealGetHelpText = mShellProtocol.GetHelpText;
    mShellProtocol.GetHelpText = HelpTextDouble;
    for (const CHAR16 *Name : {u"ping", u"ls", u"Parse", u"corrupt"}) {
      ASSERT_EQ(RegisterShellCommand(Name, Idle, GetLevel3ManFileName, 3, u"", TRUE, gLevel3CommandsHiiHandle, 1),
                EFI_SUCCESS);
    }
    ASSERT_EQ(mShellProtocol.SetAlias(u"ls", u"dir", FALSE, TRUE), EFI_SUCCESS);
  }
  void TearDown() override {
    mShellProtocol.GetHelpText = RealGetHelpText;
    if (Hello != nullptr) {
      EXPECT_EQ(gBS->UnloadImage(Hello), EFI_SUCCESS);
    }
    LEVEL3_COMMAND_TEST::TearDown();
  }

  void LoadHello() {
    ASSERT_EQ(PlatformLoadImageFile(std::string(TEST_MODULES) + "/TestDynamicCommand.so", &Hello), EFI_SUCCESS);
    ASSERT_EQ(gBS->StartImage(Hello, nullptr, nullptr), EFI_SUCCESS);
  }

  // Runs help with the blank-separated arguments; the status, and the transcript in Output.
  SHELL_STATUS Run(const std::string &Line) {
    std::vector<std::u16string> Words = {u"help"};
    for (size_t Start = 0; Start < Line.size();) {
      const size_t End = std::min(Line.find(' ', Start), Line.size());
      Words.push_back(Widen(Line.substr(Start, End - Start)));
      Start = End + 1;
    }
    const size_t Before = PlatformConsoleTranscript().size();
    const SHELL_STATUS Status = RunHandler(HelpCommandHandler, Words);
    Output = PlatformConsoleTranscript().substr(Before);
    return Status;
  }

  decltype(EFI_SHELL_PROTOCOL::GetHelpText) RealGetHelpText = nullptr;
  EFI_HANDLE Hello = nullptr;
  std::string Output;
};

const char kUsage[] = "\r\nHelp usage:help [cmd|pattern|special] [-usage] [-verbose] [-section name][-b]\r\n";

// The command list: registered and dynamic names in collation order (case ignored), each
// with its NAME section padded to 14 columns, then the usage line.
TEST_F(HelpCommandTest, ListsEveryCommandInCollationOrderThenTheUsageLine) {
  LoadHello();
  for (const char *Line : {"", "-usage -v", "-b"}) {
    EXPECT_EQ(Run(Line), SHELL_SUCCESS) << Line;
    EXPECT_EQ(Output, Lf(std::string(
                        "alias         - alias [NAME]\r\n"
                        "cls           - cls [NAME]\r\n"
                        "No help could be found for command 'corrupt'.\r\n"
                        "echo          - echo [NAME]\r\n"
                        "getmtc        - getmtc [NAME]\r\n"
                        "hello         - hello [NAME]\r\n"
                        "help          - help [NAME]\r\n"
                        "ls            - ls [NAME]\r\n"
                        "Parse         - Parse [NAME]\r\n"
                        "pause         - pause [NAME]\r\n"
                        "ping          - ping [NAME]\r\n"
                        "touch         - touch [NAME]\r\n"
                        "type          - type [NAME]\r\n"
                        "ver           - ver [NAME]\r\n") +
                        kUsage))
      << Line;
  }
}

struct HELP_CASE {
  const char *Arguments;
  SHELL_STATUS Status;
  const char *Output;
};

TEST_F(HelpCommandTest, PrintsTheSectionsOfEveryMatchingCommandOrReportsWhy) {
  LoadHello();
  const HELP_CASE Cases[] = {
    {"ls", SHELL_SUCCESS, "ls [NAME,SYNOPSIS,OPTIONS,DESCRIPTION,EXAMPLES]\r\n"},
    {"LS -usage", SHELL_SUCCESS, "ls [NAME,SYNOPSIS]\r\n"},
    {"ls -verbose", SHELL_SUCCESS, "ls [all]\r\n"},
    {"ls -v -usage", SHELL_SUCCESS, "ls [NAME,SYNOPSIS]\r\n"},  // -usage before -verbose
    {"ls -section EXAMPLES", SHELL_SUCCESS, "ls [EXAMPLES]\r\n"},
    {"ls -section NAME,OPTIONS -usage", SHELL_SUCCESS, "ls [NAME,OPTIONS]\r\n"},
    {"dir -usage", SHELL_SUCCESS, "ls [NAME,SYNOPSIS]\r\n"},  // an alias stands for its command
    {"p* -usage", SHELL_SUCCESS, "Parse [NAME,SYNOPSIS]\r\npause [NAME,SYNOPSIS]\r\nping [NAME,SYNOPSIS]\r\n"},
    {"hello -usage", SHELL_SUCCESS, "hello [NAME,SYNOPSIS]\r\n"},
    {"-?", SHELL_SUCCESS, "help [NAME,SYNOPSIS,OPTIONS,DESCRIPTION,EXAMPLES]\r\n"},
    {"nosuchcommand", SHELL_NOT_FOUND, "No help could be found for command 'nosuchcommand'.\r\n"},
    {"corrupt", SHELL_SUCCESS,  // a listed name counts as found; the dynamic commands have no page either
     "No help could be found for command 'corrupt'.\r\n"},
    {"corrupted", SHELL_NOT_FOUND, "The help data for command 'corrupted' was incorrect format.\r\n"},
    {"-usage -section NAME -v", SHELL_INVALID_PARAMETER, "help: Parameters conflict\r\n"},
    {"ls pause", SHELL_INVALID_PARAMETER, "help: Too many arguments\r\n"},
    {"-x ls", SHELL_INVALID_PARAMETER, "help: Unknown flag - '-x'\r\n"},
  };
  for (const HELP_CASE &Case : Cases) {
    EXPECT_EQ(Run(Case.Arguments), Case.Status) << Case.Arguments;
    EXPECT_EQ(Output, Lf(Case.Output)) << Case.Arguments;
  }
}

// Through the shell's own help lookup, the registered help finds its man page in the
// library's package: the NAME section is its line of the command list.
TEST_F(HelpCommandTest, TheRealLookupReadsTheLibrarysOwnPage) {
  mShellProtocol.GetHelpText = RealGetHelpText;
  EXPECT_EQ(Run("help -usage"), SHELL_SUCCESS);
  EXPECT_EQ(Output, "Displays the UEFI Shell command list or verbose command help.\n"
                    "HELP [cmd | pattern | special] [-usage] [-verbose] [-section sectionname][-b]\n");
  EXPECT_EQ(Run(""), SHELL_SUCCESS);
  EXPECT_NE(Output.find("\nhelp          - Displays the UEFI Shell command list or verbose command help.\n"),
            std::string::npos)
    << Output;
}

TEST_F(HelpCommandTest, SpecialPrintsTheTableOfSpecialCharacters) {
  EXPECT_EQ(Run("SPECIAL"), SHELL_SUCCESS);
  EXPECT_EQ(Output,
            Lf("Character    Description\r\n"
            "---------    ---------------------------------------------- \r\n"
            "<newline>    Ends a command line.\r\n"
            "<space>      Ends an argument, if it is not in a quotation.\r\n"
            "#            Starts a comment.\r\n"
            ">            Used for output redirection.\r\n"
            "<            Used for input redirection.\r\n"
            "|            Used for pipe command support.\r\n"
            "%            Used to delimit a variable or an argument.\r\n"
            "\"            Used to delimit a quotation.\r\n"
            "^            Prevents the next character from being\r\n"
            "             interpreted as having special meaning.\r\n"
            "             Can be used inside quoted strings.\r\n"
            "*, ?, [, ]   Wildcards to specify multiple similar file names.\r\n"));
}

// The sorted list keeps equal names (after the one present) and ignores empty ones; when it
// cannot grow it is freed and reads as empty, its size 0.
TEST_F(HelpCommandTest, SortedNamesGrowInOrderAndEmptyWhenPoolRunsOut) {
  CHAR16 *List = nullptr;
  UINTN Size = 0;
  for (const CHAR16 *Name : {u"mm", u"B", u"", u"zz", u"b", u"a"}) {
    ASSERT_EQ(InsertSortedName(&List, &Size, Name), EFI_SUCCESS);
  }
  ASSERT_EQ(InsertSortedName(&List, &Size, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Size, 12 * sizeof(CHAR16));
  EXPECT_EQ(std::u16string(List, Size / sizeof(CHAR16)), std::u16string(u"a\0B\0b\0mm\0zz\0", 12));

  PlatformFailPoolAfter(0);
  EXPECT_EQ(InsertSortedName(&List, &Size, u"c"), EFI_OUT_OF_RESOURCES);
  PlatformFailPoolAfter(MAX_UINT64);
  EXPECT_EQ(List, nullptr);
  EXPECT_EQ(Size, 0u);
}

// Every man page of the package: a title line naming its command and the sections the library
// promises (groff reads it without a warning: CheckManPages.py checks every page of the tree).
TEST_F(HelpCommandTest, ManPagesHaveTheirTitleAndSections) {
  const std::pair<EFI_STRING_ID, const char *> Pages[] = {
    {STR_GET_HELP_HELP, "help"},     {STR_GET_HELP_ALIAS, "alias"}, {STR_GET_HELP_CLS, "cls"},
    {STR_GET_HELP_ECHO, "echo"},     {STR_GET_HELP_GETMTC, "getmtc"}, {STR_GET_HELP_PAUSE, "pause"},
    {STR_GET_HELP_TOUCH, "touch"},   {STR_GET_HELP_TYPE, "type"},   {STR_GET_HELP_VER, "ver"},
  };
  EXPECT_EQ(STR_GET_HELP_HELP, 32);
  EXPECT_EQ(STR_GET_HELP_VER, 40);
  for (const auto &[Id, Name] : Pages) {
    CHAR16 *Page = HiiFetchString(gLevel3CommandsHiiHandle, Id, nullptr);
    ASSERT_NE(Page, nullptr) << Name;
    std::string Text = Narrow(Page);
    FreeBuffer(Page);
    std::erase(Text, '\r');
    EXPECT_EQ(Text.rfind(std::string(".TH ") + Name + " 0 \"", 0), 0u) << Name;
    for (const char *Section : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXAMPLES"}) {
      EXPECT_NE(Text.find(std::string("\n.SH ") + Section + "\n"), std::string::npos) << Name << " " << Section;
    }
  }
}

}  // namespace
