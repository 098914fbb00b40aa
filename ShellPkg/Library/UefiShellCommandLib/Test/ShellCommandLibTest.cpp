// The command library over the emulated platform: the collation chosen by PlatformLang among
// real instances (English, French), the registry's order, refusals and profiles, built-in
// aliases, a dynamic command offered by a loaded driver, the script stack, the exit request,
// open-file paths and the end-of-file test.  Every test ends with the library's destructor and
// checks that no pool is left behind.
#include <gtest/gtest.h>

#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Collation/Collation.h"
#include "Platform/Core/Image.h"
#include "Platform/Core/Memory.h"
#include "Platform/Core/SystemTable.h"
#include "Platform/Host/HostAssert.h"

extern "C" const CHAR8 gEfiCallerBaseName[] = "ShellCommandLibTest";

namespace {

using INSTALLER = EFI_STATUS (*)(EFI_HANDLE *Handle);
const INSTALLER En = PlatformInstallCollation;
const INSTALLER Fr = PlatformInstallFrenchCollation;

constexpr UINT32 kNv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

SHELL_STATUS EFIAPI Handler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) { return SHELL_SUCCESS; }
SHELL_STATUS EFIAPI OtherHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) { return SHELL_ABORTED; }
const CHAR16 *EFIAPI ManFile() { return u"ShellCommands"; }

// A terminated value, as a firmware writes PlatformLang.
std::string Tag(const char *Text) { return std::string(Text) + '\0'; }

std::u16string Text(const CHAR16 *String) { return String != nullptr ? std::u16string(String) : u"<null>"; }

CHAR16 *Copy(const std::u16string &Text) {
  return static_cast<CHAR16 *>(AllocateBufferCopy((Text.size() + 1) * sizeof(CHAR16), Text.c_str()));
}

class ShellCommandLibTest : public testing::Test {
 protected:
  void TearDown() override { Shutdown(); }

  // Boots the platform with these collations (in handle order) and PlatformLang (nullopt:
  // none), then runs the library's constructor.
  EFI_STATUS Boot(const std::vector<INSTALLER> &Collations = {En}, std::optional<std::string> PlatformLang = Tag("en-US")) {
    PlatformInit();
    for (INSTALLER Install : Collations) {
      EFI_HANDLE Handle = nullptr;
      EXPECT_EQ(Install(&Handle), EFI_SUCCESS);
    }
    EFI_SYSTEM_TABLE *St = PlatformSystemTable();
    // The library opens protocols as the shell would; the platform's own image stands in.
    UefiBootServicesTableLibConstructor(PlatformFirmwareImageHandle(), St);
    UefiRuntimeServicesTableLibConstructor(PlatformFirmwareImageHandle(), St);
    SetPlatformLang(PlatformLang);
    mPoolBefore = PlatformOutstandingAllocations(nullptr).Allocations.size();
    return ShellCommandLibConstructor(PlatformFirmwareImageHandle(), St);
  }

  // The destructor gives back everything the library (and what a test handed it) took.
  void Shutdown() {
    if (!PlatformIsUp()) {
      return;
    }
    ShellCommandLibDestructor(PlatformFirmwareImageHandle(), PlatformSystemTable());
    const PLATFORM_ALLOCATION_REPORT Left = PlatformOutstandingAllocations(nullptr);
    EXPECT_EQ(Left.Allocations.size(), mPoolBefore) << Left.Text();
    EXPECT_TRUE(PlatformBadFrees().empty());
    PlatformShutdown();
  }

  void SetPlatformLang(const std::optional<std::string> &Value) {
    if (!Value) {
      gRT->SetVariable(u"PlatformLang", &gEfiGlobalVariableGuid, kNv, 0, nullptr);
      return;
    }
    ASSERT_EQ(gRT->SetVariable(u"PlatformLang", &gEfiGlobalVariableGuid, kNv, Value->size(), Value->data()),
              EFI_SUCCESS);
  }

  static std::string Chosen() {
    EFI_UNICODE_COLLATION_PROTOCOL *Collation = GetCommandCollation();
    return Collation != nullptr ? Collation->SupportedLanguages : "<none>";
  }

  static std::vector<std::u16string> CommandNames() {
    std::vector<std::u16string> Names;
    const LIST_LINK *List = GetRegisteredCommands();
    for (const LIST_LINK *Node = List->ForwardLink; Node != List; Node = Node->ForwardLink) {
      Names.push_back(BASE_CR(Node, SHELL_COMMAND_RECORD, Link)->CommandString);
    }
    return Names;
  }

  static std::vector<std::u16string> Aliases() {
    std::vector<std::u16string> Names;
    const LIST_LINK *List = GetBuiltInAliases();
    for (const LIST_LINK *Node = List->ForwardLink; Node != List; Node = Node->ForwardLink) {
      const ALIAS_RECORD *Record = BASE_CR(Node, ALIAS_RECORD, Link);
      Names.push_back(std::u16string(Record->Alias) + u"=" + Record->CommandString);
    }
    return Names;
  }

  static EFI_STATUS Register(const CHAR16 *Name, UINT32 Level = 0, const CHAR16 *Profile = u"") {
    return RegisterShellCommand(Name, Handler, ManFile, Level, Profile, TRUE, nullptr, 0);
  }

  UINTN mPoolBefore = 0;
};

// PlatformLang picks the instance; a value that names none, or none at all, falls back to
// the first instance in handle order, by status and without an assertion.  The registry is
// then sorted by that instance: the English one orders by upper-case code (É after Z), the
// French one as a dictionary (été between est and ls).
TEST_F(ShellCommandLibTest, TheCollationChosenByPlatformLangSortsTheRegistry) {
  const std::vector<std::u16string> EnglishOrder = {u"attrib", u"cd", u"est", u"ls", u"zap", u"\u00E9t\u00E9"};
  const std::vector<std::u16string> FrenchOrder = {u"attrib", u"cd", u"est", u"\u00E9t\u00E9", u"ls", u"zap"};
  struct CASE {
    const char *What;
    std::vector<INSTALLER> Collations;
    std::optional<std::string> PlatformLang;
    const char *Chosen;
  };
  const CASE Cases[] = {
    {"en-US, English only", {En}, Tag("en-US"), "en"},
    {"fr-FR with a French instance", {En, Fr}, Tag("fr-FR"), "fr"},
    {"fr with a French instance", {En, Fr}, Tag("fr"), "fr"},
    {"unterminated fr-FR", {En, Fr}, std::string("fr-FR"), "fr"},
    {"fr-FR without a French instance", {En}, Tag("fr-FR"), "en"},
    {"no instance for de-DE: the first", {En, Fr}, Tag("de-DE"), "en"},
    {"no instance for de-DE: the first, French", {Fr, En}, Tag("de-DE"), "fr"},
    {"no PlatformLang", {Fr, En}, std::nullopt, "fr"},
    {"a language list is no tag", {En, Fr}, Tag("de;fr"), "en"},
    {"over-long", {En, Fr}, Tag(std::string(900, 'f').c_str()), "en"},
  };
  for (const CASE &Case : Cases) {
    ScopedAssertCapture Capture;
    EXPECT_EQ(Boot(Case.Collations, Case.PlatformLang), EFI_SUCCESS) << Case.What;
    EXPECT_EQ(Chosen(), Case.Chosen) << Case.What;
    for (const CHAR16 *Name : {u"ls", u"zap", u"\u00E9t\u00E9", u"cd", u"est", u"attrib"}) {
      EXPECT_EQ(Register(Name), EFI_SUCCESS) << Case.What;
    }
    EXPECT_EQ(CommandNames(), std::string(Case.Chosen) == "fr" ? FrenchOrder : EnglishOrder) << Case.What;
    // Chosen once for the whole run.
    SetPlatformLang(Tag(std::string(Case.Chosen) == "fr" ? "en-US" : "fr-FR"));
    EXPECT_EQ(SelectCollationForPlatformLang(), EFI_SUCCESS) << Case.What;
    EXPECT_EQ(Chosen(), Case.Chosen) << Case.What;
    EXPECT_EQ(Capture.Count(), 0u) << Case.What;
    Shutdown();
  }
}

// A platform without any collation: the constructor's failure is asserted, and every name
// operation answers by status instead of comparing through a NULL collation.
TEST_F(ShellCommandLibTest, WithoutAnyCollationNamesAreRefusedByStatus) {
  {
    ScopedAssertCapture Capture;
    EXPECT_EQ(Boot({}), EFI_DEVICE_ERROR);
    EXPECT_EQ(Capture.Expressions(), std::vector<std::string>{"!EFI_ERROR (Status)"});
  }
  ScopedAssertCapture Capture;
  EXPECT_EQ(SelectCollationForPlatformLang(), EFI_UNSUPPORTED);
  EXPECT_EQ(Register(u"ls"), EFI_NOT_READY);
  EXPECT_EQ(AddBuiltInAlias(u"ls", u"dir"), EFI_NOT_READY);
  EXPECT_FALSE(IsCommandKnown(u"ls"));
  EXPECT_FALSE(IsAliasDefined(u"dir"));
  EXPECT_EQ(FindDynamicCommand(u"ls"), nullptr);
  EXPECT_EQ(Capture.Count(), 2u) << "the refused registrations are reported";

  // A collation that comes later is taken by the next call.
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(PlatformInstallCollation(&Handle), EFI_SUCCESS);
  EXPECT_EQ(SelectCollationForPlatformLang(), EFI_SUCCESS);
  EXPECT_EQ(Register(u"ls"), EFI_SUCCESS);
}

TEST_F(ShellCommandLibTest, RegistrationKeepsTheRecordAndRefusesTakenNamesAndHighLevels) {
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  for (const CHAR16 *Name : {u"ls", u"cd", u"attrib"}) {
    EXPECT_EQ(Register(Name, 2), EFI_SUCCESS);
  }
  EXPECT_EQ(RegisterShellCommand(u"set", OtherHandler, ManFile, 3, u"", FALSE, reinterpret_cast<EFI_HII_HANDLE>(0x55),
                                 0x90),
            EFI_SUCCESS);
  EXPECT_EQ(CommandNames(), (std::vector<std::u16string>{u"attrib", u"cd", u"ls", u"set"}));

  const SHELL_COMMAND_RECORD *Set = FindRegisteredCommand(u"SET");
  ASSERT_NE(Set, nullptr);
  EXPECT_EQ(Set->CommandHandler, OtherHandler);
  EXPECT_EQ(Set->GetManFileName, ManFile);
  EXPECT_FALSE(Set->CanAffectLastError);
  EXPECT_EQ(Set->HiiHandle, reinterpret_cast<EFI_HII_HANDLE>(0x55));
  EXPECT_EQ(Set->HelpStringId, 0x90);

  struct CASE {
    const CHAR16 *Name;
    UINT32 Level;
    EFI_STATUS Status;
  };
  const CASE Refused[] = {
    {u"ls", 0, EFI_ALREADY_STARTED},
    {u"LS", 0, EFI_ALREADY_STARTED},  // names differ only in case
    {u"date", 4, EFI_UNSUPPORTED},
  };
  for (const CASE &Case : Refused) {
    EXPECT_EQ(Register(Case.Name, Case.Level, u"Driver1"), Case.Status) << Text(Case.Name).size();
  }
  EXPECT_EQ(CommandNames().size(), 4u);
  EXPECT_EQ(GetProfileList(), nullptr) << "a refused command names no profile";
  EXPECT_FALSE(IsCommandKnown(u"date"));
  EXPECT_TRUE(IsCommandKnown(u"Attrib"));
  EXPECT_EQ(FindRegisteredCommand(u"dir"), nullptr);

  ScopedAssertCapture Capture;
  EXPECT_EQ(RegisterShellCommand(nullptr, Handler, ManFile, 0, u"", TRUE, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RegisterShellCommand(u"x", nullptr, ManFile, 0, u"", TRUE, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RegisterShellCommand(u"x", Handler, nullptr, 0, u"", TRUE, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RegisterShellCommand(u"x", Handler, ManFile, 0, nullptr, TRUE, nullptr, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Capture.Expressions(),
            (std::vector<std::string>{"CommandString != ((void *) 0)", "CommandHandler != ((void *) 0)",
                                      "GetManFileName != ((void *) 0)", "ProfileName != ((void *) 0)"}));
  EXPECT_FALSE(IsCommandKnown(u"x"));
}

// Every registered name is found in any case, again and again, and no name that sorts
// before, between or after them; a registry built anew answers from its own records.
TEST_F(ShellCommandLibTest, LookupsFindEachNameInAnyCaseAndNothingBetween) {
  for (const INSTALLER Collation : {En, Fr}) {
    ASSERT_EQ(Boot({Collation}), EFI_SUCCESS);
    for (const CHAR16 *Name : {u"ls", u"zz", u"cd", u"attrib"}) {
      ASSERT_EQ(Register(Name), EFI_SUCCESS);
    }
    const std::pair<const CHAR16 *, const CHAR16 *> Cases[] = {
      {u"LS", u"ls"}, {u"ls", u"ls"}, {u"Cd", u"cd"}, {u"ATTRIB", u"attrib"}, {u"zz", u"zz"}, {u"zZ", u"zz"},
      {u"a", nullptr}, {u"cp", nullptr}, {u"l", nullptr}, {u"zzz", nullptr}, {u"", nullptr},
      {u"a-name-longer-than-thirty-two-characters", nullptr},
    };
    for (int Round = 0; Round < 2; Round++) {
      for (const auto &[Name, Found] : Cases) {
        const SHELL_COMMAND_RECORD *Record = FindRegisteredCommand(Name);
        EXPECT_EQ(Text(Record != nullptr ? Record->CommandString : nullptr), Text(Found)) << Text(Name).size();
      }
    }
    Shutdown();
  }
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  ASSERT_EQ(Register(u"cd"), EFI_SUCCESS);
  EXPECT_EQ(FindRegisteredCommand(u"ls"), nullptr);
  const SHELL_COMMAND_RECORD *Cd = FindRegisteredCommand(u"Cd");
  ASSERT_NE(Cd, nullptr);
  EXPECT_EQ(Text(Cd->CommandString), u"cd");
}

// Each profile once, searched as a whole name between semicolons: Debug after Debug1 is a
// profile of its own.
TEST_F(ShellCommandLibTest, ProfileListHoldsEachNameOnce) {
  struct CASE {
    std::vector<const CHAR16 *> Profiles;
    std::u16string Expected;
  };
  const CASE Cases[] = {
    {{u"Driver1", u"Driver1", u"network1"}, u";Driver1;network1;"},
    {{u"", u""}, u"<null>"},
    {{u"Debug1", u"Debug"}, u";Debug1;Debug;"},
    {{u"Debug", u"Debug1", u"ebug1", u"Debug"}, u";Debug;Debug1;ebug1;"},
    {{u"Debug1", u"debug1"}, u";Debug1;debug1;"},  // case-sensitive
    {{u"Driver1", u"acpiview", u"Debug1", u"Debug1", u"network1"}, u";Driver1;acpiview;Debug1;network1;"},
  };
  for (const CASE &Case : Cases) {
    ASSERT_EQ(Boot(), EFI_SUCCESS);
    for (UINTN Index = 0; Index < Case.Profiles.size(); Index++) {
      const std::u16string Name = {u'c', static_cast<char16_t>(u'a' + Index)};
      EXPECT_EQ(Register(Name.c_str(), 0, Case.Profiles[Index]), EFI_SUCCESS);
    }
    EXPECT_EQ(Text(GetProfileList()), Case.Expected);
    Shutdown();
  }
}

TEST_F(ShellCommandLibTest, BuiltInAliasesAreSortedAndProtectBothNames) {
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  const std::pair<const CHAR16 *, const CHAR16 *> BuiltIn[] = {
    {u"rm", u"del"},   {u"ls", u"dir"},     {u"cp", u"copy"},   {u"mkdir", u"md"},  {u"cd ..", u"cd.."},
    {u"cd \\", u"cd\\"}, {u"mv", u"ren"},   {u"mv", u"move"},   {u"map", u"mount"}, {u"type", u"cat"},
    {u"dmem", u"mem"},  {u"vol", u"dir"},  // a second dir: duplicates stay, in the order added
  };
  for (const auto &[Command, Alias] : BuiltIn) {
    EXPECT_EQ(AddBuiltInAlias(Command, Alias), EFI_SUCCESS);
  }
  EXPECT_EQ(Aliases(), (std::vector<std::u16string>{u"cat=type", u"cd..=cd ..", u"cd\\=cd \\", u"copy=cp", u"del=rm",
                                                   u"dir=ls", u"dir=vol", u"md=mkdir", u"mem=dmem", u"mount=map",
                                                   u"move=mv", u"ren=mv"}));
  struct CASE {
    const CHAR16 *Name;
    bool Defined;
  };
  const CASE Cases[] = {
    {u"dir", true}, {u"DIR", true}, {u"ls", true},  {u"cd..", true}, {u"CD ..", true}, {u"mem", true},
    {u"dmem", true}, {u"cd", false}, {u"ls2", false}, {u"", false},
  };
  for (const CASE &Case : Cases) {
    EXPECT_EQ(IsAliasDefined(Case.Name) != FALSE, Case.Defined) << Text(Case.Name).size();
  }
  ScopedAssertCapture Capture;
  EXPECT_EQ(AddBuiltInAlias(nullptr, u"x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AddBuiltInAlias(u"x", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(IsAliasDefined(nullptr));
  EXPECT_EQ(Capture.Count(), 3u);
}

// The test driver offers "hello"; the registry finds it by the collation, counts it as known
// (so a built-in may not take its name), and forgets it once the driver is unloaded.
TEST_F(ShellCommandLibTest, DynamicCommandsOfALoadedDriverAreKnown) {
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_EQ(FindDynamicCommand(u"hello"), nullptr);
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(PlatformLoadImageFile(std::string(TEST_MODULES) + "/TestDynamicCommand.so", &Image), EFI_SUCCESS);
  ASSERT_EQ(gBS->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);

  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Hello = FindDynamicCommand(u"HeLLo");
  ASSERT_NE(Hello, nullptr);
  EXPECT_EQ(Text(Hello->CommandName), u"hello");
  EXPECT_TRUE(IsCommandKnown(u"HELLO"));
  EXPECT_EQ(FindRegisteredCommand(u"hello"), nullptr);
  EXPECT_EQ(Register(u"Hello"), EFI_ALREADY_STARTED);
  EXPECT_EQ(FindDynamicCommand(u"hell"), nullptr);
  for (const auto &[Language, Start] : {std::pair{"fr-FR", u".TH hello 0 \"Dit bonjour.\""},
                                        std::pair{"en-US", u".TH hello 0 \"Says hello.\""}}) {
    CHAR16 *Help = Hello->GetHelp(Hello, Language);
    ASSERT_NE(Help, nullptr);
    EXPECT_EQ(std::u16string(Help).substr(0, std::u16string(Start).size()), Start) << Language;
    gBS->FreePool(Help);
  }

  ASSERT_EQ(gBS->UnloadImage(Image), EFI_SUCCESS);
  EXPECT_EQ(FindDynamicCommand(u"hello"), nullptr);
  EXPECT_FALSE(IsCommandKnown(u"hello"));
  EXPECT_EQ(Register(u"hello"), EFI_SUCCESS);
}

// A script record as the script runner builds it: Argc slots with the first ten filled (an
// empty slot, as shift leaves it, included), lines with and without Data, loop variables.
SCRIPT_FILE_RECORD *MakeScript(const std::u16string &Name, UINTN Argc, UINTN Lines, UINTN LoopVariables) {
  auto *Script = static_cast<SCRIPT_FILE_RECORD *>(AllocateZeroedBuffer(sizeof(SCRIPT_FILE_RECORD)));
  Script->ScriptName = Copy(Name);
  Script->Argc = Argc;
  Script->Argv = static_cast<CHAR16 **>(AllocateZeroedBuffer(Argc * sizeof(CHAR16 *)));
  for (UINTN Index = 0; Index < Argc && Index < 10; Index++) {
    Script->Argv[Index] = Index == 3 ? nullptr : Copy(u"arg");
  }
  InitListHead(&Script->CommandList);
  InitListHead(&Script->LoopVariables);
  for (UINTN Index = 0; Index < Lines; Index++) {
    auto *Line = static_cast<SCRIPT_LINE_RECORD *>(AllocateZeroedBuffer(sizeof(SCRIPT_LINE_RECORD)));
    Line->LineNumber = Index + 1;
    Line->CommandLine = Copy(u"echo line");
    Line->Data = Index % 2 == 0 ? AllocateZeroedBuffer(24) : nullptr;
    AppendListEntry(&Script->CommandList, &Line->Link);
  }
  for (UINTN Index = 0; Index < LoopVariables; Index++) {
    auto *Variable = static_cast<ALIAS_RECORD *>(AllocateZeroedBuffer(sizeof(ALIAS_RECORD)));
    Variable->Alias = Copy(u"%a");
    Variable->CommandString = Copy(u"value");
    AppendListEntry(&Script->LoopVariables, &Variable->Link);
  }
  return Script;
}

// Pops free the script with everything it holds (the teardown finds no pool left), also one
// that ended inside a for loop and one still running when the shell ends.
TEST_F(ShellCommandLibTest, ScriptStackRunsTheInnermostScript) {
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EXPECT_EQ(GetRunningScript(), nullptr);
  EXPECT_EQ(PushOrPopScript(nullptr), nullptr) << "a pop on an empty stack";
  SCRIPT_FILE_RECORD *A = MakeScript(u"a.nsh", 2, 3, 0);
  SCRIPT_FILE_RECORD *B = MakeScript(u"b.nsh", 12, 4, 2);
  EXPECT_EQ(PushOrPopScript(A), A);
  EXPECT_EQ(PushOrPopScript(B), B);
  EXPECT_EQ(GetRunningScript(), B);
  EXPECT_EQ(PushOrPopScript(nullptr), A);
  EXPECT_EQ(GetRunningScript(), A);
  EXPECT_EQ(PushOrPopScript(nullptr), nullptr);
  EXPECT_EQ(GetRunningScript(), nullptr);
  FreeScriptRecord(nullptr);
  FreeScriptRecord(MakeScript(u"c.nsh", 0, 0, 1));
  SCRIPT_FILE_RECORD *Left = MakeScript(u"left.nsh", 1, 1, 1);
  EXPECT_EQ(PushOrPopScript(Left), Left);
}

// A pending request is never cancelled or weakened: Shell -exit x.nsh, where x.nsh runs
// exit 7, asks for a full exit twice and must keep 7.  Only the script runner clears it.
TEST_F(ShellCommandLibTest, ExitRequestsNeverCancel) {
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  struct REQUEST {
    BOOLEAN ScriptOnly;
    UINT64 Code;
  };
  struct CASE {
    std::vector<REQUEST> Requests;
    BOOLEAN ScriptOnly;
    UINT64 Code;
  };
  const CASE Cases[] = {
    {{{FALSE, 7}}, FALSE, 7},
    {{{FALSE, 7}, {FALSE, 0}}, FALSE, 7},
    {{{TRUE, 4}}, TRUE, 4},
    {{{TRUE, 4}, {TRUE, 5}}, TRUE, 4},
    {{{TRUE, 4}, {FALSE, 9}}, FALSE, 9},  // a full exit outranks a script-only one
    {{{FALSE, 7}, {TRUE, 1}}, FALSE, 7},
  };
  for (const CASE &Case : Cases) {
    ClearShellExitRequest();
    EXPECT_FALSE(IsShellExitPending());
    for (const REQUEST &Request : Case.Requests) {
      RequestShellExit(Request.ScriptOnly, Request.Code);
    }
    EXPECT_TRUE(IsShellExitPending()) << Case.Requests.size();
    EXPECT_EQ(ShellCommandGetScriptExit(), Case.ScriptOnly) << Case.Requests.size();
    EXPECT_EQ(GetShellExitCode(), Case.Code) << Case.Requests.size();
  }
  ClearShellExitRequest();
  EXPECT_FALSE(IsShellExitPending());
  EXPECT_FALSE(ShellCommandGetScriptExit());
}

TEST_F(ShellCommandLibTest, OpenFilePathsAreFoundNewestFirst) {
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  const SHELL_FILE_HANDLE One = reinterpret_cast<SHELL_FILE_HANDLE>(0x10);
  const SHELL_FILE_HANDLE Two = reinterpret_cast<SHELL_FILE_HANDLE>(0x20);
  EXPECT_EQ(RecordOpenFilePath(One, u"fs0:\\a.txt"), One);
  EXPECT_EQ(RecordOpenFilePath(Two, u"fs0:\\b.txt"), Two);
  EXPECT_EQ(RecordOpenFilePath(One, u"fs0:\\c.txt"), One);
  EXPECT_EQ(Text(GetOpenFilePath(One)), u"fs0:\\c.txt");
  EXPECT_EQ(Text(GetOpenFilePath(Two)), u"fs0:\\b.txt");
  EXPECT_TRUE(ForgetOpenFile(One));
  EXPECT_EQ(Text(GetOpenFilePath(One)), u"fs0:\\a.txt");
  EXPECT_TRUE(ForgetOpenFile(One));
  EXPECT_FALSE(ForgetOpenFile(One));
  EXPECT_EQ(GetOpenFilePath(One), nullptr);

  const SHELL_FILE_HANDLE Three = reinterpret_cast<SHELL_FILE_HANDLE>(0x30);
  EXPECT_EQ(RecordOpenFilePath(Three, nullptr), Three);
  EXPECT_EQ(GetOpenFilePath(Three), nullptr);
  EXPECT_FALSE(ForgetOpenFile(Three));
  // Two stays recorded: the destructor frees it.
}

// A file behind the shell protocol's position and information members.  A variable file
// answers neither; GetInfo here moves the position, which IsFileAtEnd must put back.
struct FAKE_FILE {
  UINT64 Position;
  UINT64 Size;
  bool PositionUnsupported;
  bool InfoUnavailable;
};

EFI_STATUS EFIAPI FakeGetPosition(SHELL_FILE_HANDLE Handle, UINT64 *Position) {
  auto *File = static_cast<FAKE_FILE *>(Handle);
  if (File->PositionUnsupported) {
    return EFI_UNSUPPORTED;
  }
  *Position = File->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeSetPosition(SHELL_FILE_HANDLE Handle, UINT64 Position) {
  auto *File = static_cast<FAKE_FILE *>(Handle);
  if (File->PositionUnsupported) {
    return EFI_UNSUPPORTED;
  }
  File->Position = Position;
  return EFI_SUCCESS;
}

EFI_FILE_INFO *EFIAPI FakeGetInfo(SHELL_FILE_HANDLE Handle) {
  auto *File = static_cast<FAKE_FILE *>(Handle);
  if (File->InfoUnavailable) {
    return nullptr;
  }
  auto *Info = static_cast<EFI_FILE_INFO *>(AllocateZeroedBuffer(sizeof(EFI_FILE_INFO)));
  Info->Size = sizeof(EFI_FILE_INFO);
  Info->FileSize = File->Size;
  File->Position = 0;
  return Info;
}

TEST_F(ShellCommandLibTest, IsFileAtEndStopsEveryReader) {
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  EFI_SHELL_PROTOCOL Shell = {};
  Shell.GetFilePosition = FakeGetPosition;
  Shell.SetFilePosition = FakeSetPosition;
  Shell.GetFileInfo = FakeGetInfo;
  EFI_SHELL_PROTOCOL *Saved = gShellProtocol;
  gShellProtocol = &Shell;
  struct CASE {
    FAKE_FILE File;
    bool AtEnd;
  };
  const CASE Cases[] = {
    {{10, 10, false, false}, true},
    {{3, 10, false, false}, false},
    {{0, 0, false, false}, true},
    {{12, 10, false, false}, true},
    {{0, 10, true, false}, true},  // a variable file: nothing to tell, so stop
    {{3, 10, false, true}, true},
  };
  for (const CASE &Case : Cases) {
    FAKE_FILE File = Case.File;
    EXPECT_EQ(IsFileAtEnd(&File) != FALSE, Case.AtEnd) << Case.File.Position << "/" << Case.File.Size;
    EXPECT_EQ(File.Position, Case.File.Position) << "the position is left as it was";
  }
  ScopedAssertCapture Capture;
  EXPECT_TRUE(IsFileAtEnd(nullptr));
  EXPECT_EQ(Capture.Expressions(), std::vector<std::string>{"Handle != ((void *) 0)"});
  gShellProtocol = nullptr;
  FAKE_FILE File = {3, 10, false, false};
  EXPECT_TRUE(IsFileAtEnd(&File)) << "without a shell";
  gShellProtocol = Saved;
}

// Takes every pool block the platform can still give, largest first; the blocks go back with
// FreeBuffer.
std::vector<VOID *> ExhaustPool() {
  std::vector<VOID *> Blocks;
  for (UINTN Size = UINTN(1) << 30; Size != 0;) {
    VOID *Block = AllocateBuffer(Size);
    if (Block == nullptr) {
      Size /= 2;
      continue;
    }
    Blocks.push_back(Block);
  }
  return Blocks;
}

// With the pool exhausted every operation that must allocate fails by status, and the lists
// are as they were.
TEST_F(ShellCommandLibTest, ExhaustedPoolLeavesTheListsAsTheyWere) {
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  const SHELL_FILE_HANDLE One = reinterpret_cast<SHELL_FILE_HANDLE>(0x10);
  const SHELL_FILE_HANDLE Two = reinterpret_cast<SHELL_FILE_HANDLE>(0x20);
  ASSERT_EQ(Register(u"ls", 0, u"Driver1"), EFI_SUCCESS);
  ASSERT_EQ(AddBuiltInAlias(u"ls", u"dir"), EFI_SUCCESS);
  ASSERT_EQ(RecordOpenFilePath(One, u"fs0:\\a"), One);
  SCRIPT_FILE_RECORD *Script = MakeScript(u"a.nsh", 1, 1, 0);

  const std::vector<VOID *> Hog = ExhaustPool();
  ASSERT_FALSE(Hog.empty());
  EXPECT_EQ(Register(u"cd", 0, u"network1"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(AddBuiltInAlias(u"cd", u"chdir"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(RecordOpenFilePath(Two, u"fs0:\\b"), nullptr);
  EXPECT_EQ(PushOrPopScript(Script), nullptr);
  EXPECT_EQ(GetRunningScript(), nullptr);
  for (VOID *Block : Hog) {
    FreeBuffer(Block);
  }

  EXPECT_EQ(CommandNames(), std::vector<std::u16string>{u"ls"});
  EXPECT_EQ(Aliases(), std::vector<std::u16string>{u"dir=ls"});
  EXPECT_EQ(Text(GetProfileList()), u";Driver1;");
  EXPECT_EQ(Text(GetOpenFilePath(One)), u"fs0:\\a");
  EXPECT_EQ(GetOpenFilePath(Two), nullptr);
  FreeScriptRecord(Script);  // still the caller's
}

}  // namespace
