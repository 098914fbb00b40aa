// The help lookup over a host folder mapped as fs0: (the current directory and the path):
// ".man" files in 8-bit and UCS-2 text, a registered command's HII page, a dynamic command's
// help, title matching, section selection, cut lines, and pool exhaustion at every step.
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/LoadedImage.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ManParserTestStrings.h"
#include "Platform/Collation/Collation.h"
#include "Platform/Core/Image.h"
#include "Platform/Core/Memory.h"
#include "Platform/Hii/Hii.h"
#include "Platform/HostFs/HostFs.h"
#include "ShellCoreFixture.h"
#include "ShellManParser.h"
#include "ShellProtocol.h"

// Asks LookupHelpText and the shell protocol's GetHelpText for pages whose source the tests
// provide, and compares status and text exactly. The fixture brings up the boot and HII services,
// then the command library and the shell protocol, mounts a temporary host folder as fs0: and
// finally notes the pool count in PoolMark. TearDown compares the pool with that mark before it
// dismantles anything, so a lookup that leaks fails its test even when its text was right.
// Whatever is meant to stay allocated has to move the mark, as RegisterMyCommand does.
extern "C" const CHAR8 gEfiCallerBaseName[] = "ShellManParserTest";

namespace {

constexpr EFI_GUID kTestPackageGuid = {0x2B8E61C4, 0x7A0D, 0x4F93, {0x8C, 0x51, 0x0E, 0x6A, 0xB7, 0x32, 0xD9, 0x4F}};

// Besides its sections the page holds what must not reach a result: a '#' line, text ahead of the
// first .SH, and a second .TH whose NAME section would show up in a lookup without a section list
// if reading did not stop there.
const std::string kLsPage =
    ".TH ls 0 \"Lists a directory.\"\n"
    "# not part of the text\n"
    "Before any section.\n"
    ".SH NAME\n"
    "ls - Lists a directory.\n"
    ".SH SYNOPSIS\n"
    "ls [-r] [file]\n"
    "\n"
    ".SH OPTIONS\n"
    "  -r  Recursive.\n"
    ".TH other 0 \"The next page.\"\n"
    ".SH NAME\n"
    "other - Not ls.\n";

// Each character is cut to one byte, which keeps the text intact only because the names and pages
// compared here are ASCII.
std::string Narrow(const std::u16string &Wide) { return std::string(Wide.begin(), Wide.end()); }

// UCS-2 with the byte-order mark and CR LF line ends.
std::string Ucs2(const std::string &Text) {
  // FF FE is U+FEFF in little-endian order, the order in which the loop writes each character: low
  // byte, then zero.
  std::string Bytes = "\xFF\xFE";
  for (char Char : Text) {
    if (Char == '\n') {
      // The length is given because a plain "\r\0" literal would end at its null and lose the
      // second byte. A line end thus becomes 0D 00 0A 00.
      Bytes += std::string("\r\0", 2);
    }
    Bytes += Char;
    Bytes += '\0';
  }
  return Bytes;
}

// Registration is given a handler, but no test here runs the command.
SHELL_STATUS EFIAPI NoHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_SUCCESS; }
// No test writes a MyCommands.man, so a page found for mycmd can only have come from its HII
// package.
const CHAR16 *EFIAPI MyManFile() { return u"MyCommands"; }
CHAR16 *EFIAPI DynamicHelp(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *, const CHAR8 *) {
  const std::u16string Page = u".TH dyn 0 \"A dynamic command.\"\n.SH NAME\ndyn - Comes from a driver.\n";
  // The page is handed out as a pool copy, terminator included, that the receiver has to free; one
  // that kept it would fail the pool check in TearDown.
  return static_cast<CHAR16 *>(AllocateBufferCopy((Page.size() + 1) * sizeof(CHAR16), Page.c_str()));
}

class ShellManParserTest : public ShellCoreTest {
 protected:
  void SetUp() override {
    ShellCoreTest::SetUp();
    EFI_HANDLE Collation = nullptr;
    ASSERT_EQ(PlatformInstallCollation(&Collation), EFI_SUCCESS);
    Image = PlatformFirmwareImageHandle();
    // Sets gBS, so it has to come before the first call through gBS below.
    UefiBootServicesTableLibConstructor(Image, St);
    ASSERT_EQ(PlatformInstallHii(), EFI_SUCCESS);
    EFI_HANDLE RoutingHandle = nullptr;  // located by the HII services, never called here
    ASSERT_EQ(gBS->InstallProtocolInterface(&RoutingHandle, &gEfiHiiConfigRoutingProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Routing),
              EFI_SUCCESS);
    // Runs after both installs because it locates the HII protocols, config routing among them, at
    // this moment.
    UefiHiiServicesLibConstructor(Image, St);
    ASSERT_EQ(ShellCommandLibConstructor(Image, St), EFI_SUCCESS);
    ASSERT_EQ(InstallShellProtocol(Image), EFI_SUCCESS);
    ASSERT_EQ(BindShellLibrary(Image), EFI_SUCCESS);

    // mkdtemp writes the final name over the X's, so the template must be a writable array and not
    // a literal.
    char Template[] = "/tmp/manparser-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Folder = Template;
    std::filesystem::create_directories(Folder + "/tools");
    HOSTFS_CONFIG Config;
    Config.Folder = Folder;
    ASSERT_EQ(PlatformMountHostFolder(Config, &Volume), EFI_SUCCESS);
    ASSERT_EQ(AddMapping(u"fs0:", GetHandleDevicePath(Volume), FALSE), EFI_SUCCESS);
    ASSERT_EQ(mShellProtocol.SetCurDir(nullptr, u"fs0:\\"), EFI_SUCCESS);
    // With the current directory at the root and only \tools on the path, a file under tools/ that
    // is named without a folder can be found through the path alone.
    ASSERT_EQ(mShellProtocol.SetEnv(u"path", u"fs0:\\tools", TRUE), EFI_SUCCESS);
    // Taken last, so that what the set-up itself holds is part of the baseline.
    PoolMark = PlatformOutstandingAllocations(nullptr).Allocations.size();
  }
  void TearDown() override {
    // Buffers recorded for a command line stay allocated until that line ends, and no line ends
    // here; without this they would count as left behind.
    FreeRecordedBuffers(&ShellInfoObject.ReturnedBuffers);
    EXPECT_EQ(PlatformOutstandingAllocations(nullptr).Allocations.size(), PoolMark) << "pool left behind";
    // Strings is set only by RegisterMyCommand, so it is null in tests that register no command.
    if (Strings != nullptr) {
      HiiUnregisterPackageList(Strings);
    }
    (void)ReleaseShellLibrary(Image);
    // These are globals and would carry this test's binding into the next one.
    gShellProtocol = nullptr;
    gShellParameters = nullptr;
    ShellCommandLibDestructor(Image, St);
    EXPECT_EQ(UninstallShellProtocol(Image), EFI_SUCCESS);
    EXPECT_EQ(PlatformUnmountHostFolder(Volume), EFI_SUCCESS);
    std::filesystem::remove_all(Folder);
    FreeEnvList(&gShellEnvList);
    // The check on the lookups is the one against PoolMark above; the inherited PoolAtStart is
    // moved to the present count just before the base class finishes.
    PoolAtStart = PlatformOutstandingAllocations(nullptr).Allocations.size();
    ShellCoreTest::TearDown();
  }

  void WriteFile(const std::string &Name, const std::string &Bytes) {
    // Binary mode keeps the bytes of Ucs2 pages unchanged, and the temporary stream closes at the
    // end of the statement, so the file is complete before a lookup opens it.
    std::ofstream(Folder + "/" + Name, std::ios::binary) << Bytes;
  }
  // The lookup's status and text ("<none>" without one).
  std::pair<EFI_STATUS, std::string> Lookup(const CHAR16 *ManFile, const CHAR16 *Command, const CHAR16 *Sections) {
    CHAR16 *Text = nullptr;
    const EFI_STATUS Status = LookupHelpText(ManFile, Command, Sections, &Text);
    const std::string Result = Text != nullptr ? Narrow(Text) : "<none>";
    if (Text != nullptr) {
      FreeBuffer(Text);
    }
    return {Status, Result};
  }

  // Registers mycmd with its page in an HII package, as a command library does; the pool
  // count starts again behind it, since commands stay registered for the shell's life.
  void RegisterMyCommand() {
    Strings = HiiRegisterPackageList(&kTestPackageGuid, Image, ManParserTestStrings, nullptr);
    ASSERT_NE(Strings, nullptr);
    ASSERT_EQ(RegisterShellCommand(u"mycmd", NoHandler, MyManFile, 0, u"", TRUE, Strings, STR_GET_HELP_MYCMD),
              EFI_SUCCESS);
    PoolMark = PlatformOutstandingAllocations(nullptr).Allocations.size();
  }

  EFI_HANDLE Image = nullptr;
  EFI_HII_HANDLE Strings = nullptr;
  EFI_HANDLE Volume = nullptr;
  // Installed by address, so it must exist for as long as the protocol stays on its handle.
  EFI_HII_CONFIG_ROUTING_PROTOCOL Routing = {};
  std::string Folder;
  UINTN PoolMark = 0;
};

TEST_F(ShellManParserTest, ManFilesGiveTheSelectedSectionsOfTheCommandsPage) {
  WriteFile("ls.man", kLsPage);
  WriteFile("tools/wide.man", Ucs2(kLsPage));  // found along the path
  // The page's title remains ls although the file is called lsx, which separates finding the file
  // from matching the title.
  WriteFile("lsx.man", kLsPage);
  WriteFile("upper.man", ".TH LS 0 \"Upper case.\"\n.SH NAME\nLS page\n");
  WriteFile("bare.man", ".TH ls\n.SH NAME\nno section number\n");
  // Results end each line with CR LF though the file has bare LF, leave out the .SH lines and keep
  // the blank line that closes SYNOPSIS.
  const std::string NameAndSynopsis = "ls - Lists a directory.\r\nls [-r] [file]\r\n\r\n";
  const std::string All = NameAndSynopsis + "  -r  Recursive.\r\n";
  struct CASE {
    const CHAR16 *ManFile;
    const CHAR16 *Command;
    const CHAR16 *Sections;
    EFI_STATUS Status;
    std::string Text;
  };
  // The section rows show how a title is sought in the argument: NAME stands at the end of
  // FULLNAME and matches, while in NAMES,SYNOPSISX both titles are followed by another letter and
  // neither does.
  const CASE Cases[] = {
    {u"ls", u"ls", u"NAME,SYNOPSIS", EFI_SUCCESS, NameAndSynopsis},
    {u"ls.man", u"ls", u"SYNOPSIS,NAME", EFI_SUCCESS, NameAndSynopsis},  // page order, ".man" not doubled
    {u"ls", u"ls", nullptr, EFI_SUCCESS, All},                           // up to the next page
    {u"ls", u"LS", u"OPTIONS", EFI_SUCCESS, "  -r  Recursive.\r\n"},
    {u"ls", u"ls", u"FULLNAME", EFI_SUCCESS, "ls - Lists a directory.\r\n"},  // found inside the argument
    {u"ls", u"ls", u"NAMES,SYNOPSISX", EFI_NOT_FOUND, "<none>"},
    {u"ls", u"ls", u"EXAMPLES", EFI_NOT_FOUND, "<none>"},
    {u"ls", u"fs0:\\tools\\ls", u"NAME", EFI_SUCCESS, "ls - Lists a directory.\r\n"},  // the last element
    {u"ls", u"other", u"NAME", EFI_NOT_FOUND, "<none>"},  // only the first title counts
    {u"wide", u"ls", u"NAME,SYNOPSIS", EFI_SUCCESS, NameAndSynopsis},
    {u"lsx", u"lsx", u"NAME", EFI_NOT_FOUND, "<none>"},   // the title ls names neither lsx
    {u"ls", u"l", u"NAME", EFI_NOT_FOUND, "<none>"},      // nor l
    {u"upper", u"ls", u"NAME", EFI_SUCCESS, "LS page\r\n"},
    {u"bare", u"ls", u"NAME", EFI_NOT_FOUND, "<none>"},   // a title word at the line's end
    {u"missing", u"missing", nullptr, EFI_NOT_FOUND, "<none>"},
    {u"", u"ls", nullptr, EFI_NOT_FOUND, "<none>"},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.ManFile) + " " + Narrow(Case.Command));
    EXPECT_EQ(Lookup(Case.ManFile, Case.Command, Case.Sections), std::make_pair(Case.Status, Case.Text));
  }
  CHAR16 *Text = nullptr;
  // Only the section list may be null, which selects the whole page as in the table above; the
  // other three pointers are required.
  EXPECT_EQ(LookupHelpText(nullptr, u"ls", nullptr, &Text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LookupHelpText(u"ls", nullptr, nullptr, &Text), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LookupHelpText(u"ls", u"ls", nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ShellManParserTest, LongLinesAreCutTo511Characters) {
  const std::string Long(700, 'w');
  WriteFile("long.man", ".TH long 0 \"x\"\n.SH NAME\n" + Long + "\nshort\n");
  WriteFile("longwide.man", Ucs2(".TH longwide 0 \"x\"\n.SH NAME\n" + Long + "\nshort\n"));
  // Of the 700 characters the last 189 are dropped, not carried over as a line of their own, so
  // "short" follows at once. Both encodings must give this same result.
  const std::pair<EFI_STATUS, std::string> Expected = {EFI_SUCCESS, std::string(511, 'w') + "\r\nshort\r\n"};
  for (const CHAR16 *Name : {u"long", u"longwide"}) {
    EXPECT_EQ(Lookup(Name, Name, nullptr), Expected) << Narrow(Name);
  }
}

TEST_F(ShellManParserTest, GetHelpTextFindsRegisteredDynamicAndOutsideCommands) {
  RegisterMyCommand();
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL Dynamic = {u"dyn", nullptr, DynamicHelp};
  EFI_HANDLE DynamicHandle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&DynamicHandle, &gEfiShellDynamicCommandProtocolGuid, EFI_NATIVE_INTERFACE,
                                          &Dynamic),
            EFI_SUCCESS);
  // hello is neither registered nor dynamic, so its page has to be found as a file, and only the
  // path leads to tools.
  WriteFile("tools/hello.man", ".TH hello 0 \"Says hello.\"\n.SH NAME\nhello - Says hello.\n");
  struct CASE {
    const CHAR16 *Command;
    EFI_STATUS Status;
    std::string Text;
  };
  const CASE Cases[] = {
    {u"MYCMD", EFI_SUCCESS, "mycmd - Does my work.\r\n"},  // the registry's page, whatever the case
    {u"dyn", EFI_SUCCESS, "dyn - Comes from a driver.\r\n"},
    {u"hello.EFI", EFI_SUCCESS, "hello - Says hello.\r\n"},  // an outside command without its ".efi"
    {u"hello", EFI_SUCCESS, "hello - Says hello.\r\n"},
    {u".efi", EFI_NOT_FOUND, "<none>"},
  };
  for (const CASE &Case : Cases) {
    CHAR16 *Text = nullptr;
    EXPECT_EQ(mShellProtocol.GetHelpText(Case.Command, u"NAME", &Text), Case.Status) << Narrow(Case.Command);
    EXPECT_EQ(Text != nullptr ? Narrow(Text) : "<none>", Case.Text) << Narrow(Case.Command);
    if (Text != nullptr) {
      FreeBuffer(Text);
    }
  }
  // Dynamic is a local whose address the handle database holds, so it must be taken out before the
  // test returns. The loop uses EXPECT and not ASSERT, so a failed case still gets here.
  EXPECT_EQ(gBS->UninstallProtocolInterface(DynamicHandle, &gEfiShellDynamicCommandProtocolGuid, &Dynamic),
            EFI_SUCCESS);
}

TEST_F(ShellManParserTest, ExhaustedPoolIsReportedAsSuchAndLeavesNothing) {
  PlatformFailPoolAfter(0);  // not even the man file's name can be made
  EXPECT_EQ(Lookup(u"ls", u"ls", u"NAME").first, EFI_OUT_OF_RESOURCES);
  PlatformFailPoolAfter(MAX_UINT64);
  RegisterMyCommand();
  // Each pass lets one more allocation succeed, which moves the failure through the lookup step by
  // step until a pass completes.
  for (UINT64 Allowed = 0;; Allowed++) {
    PlatformFailPoolAfter(Allowed);
    const auto [Status, Text] = Lookup(u"MyCommands", u"mycmd", u"SYNOPSIS");
    // The limit is lifted before anything is checked, so that only the lookup runs short of pool.
    PlatformFailPoolAfter(MAX_UINT64);
    ASSERT_EQ(PlatformOutstandingAllocations(nullptr).Allocations.size(), PoolMark) << "after " << Allowed;
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ(Text, "MYCMD [-x]\r\n");
      break;
    }
    // Without the registry's page the lookup may go on and find no file either.
    ASSERT_TRUE(Status == EFI_OUT_OF_RESOURCES || Status == EFI_NOT_FOUND) << "after " << Allowed << ": " << Status;
    // Ends the test with a failure if the lookup never succeeds; otherwise the loop would have no
    // end.
    ASSERT_LT(Allowed, 1000u);
  }
}

TEST_F(ShellManParserTest, AnImagesOwnStringsGiveItsPageAndNothingOfItStays) {
  // No .man file for TestShellApp is written, so the page must come out of the image's own
  // strings.
  std::filesystem::copy_file(TEST_SHELL_APP, Folder + "/tools/TestShellApp.efi");
  // Counts the handles that carry the loaded image protocol. The count is taken before the first
  // lookup and again after the refused one, so an image left loaded on either road shows. The
  // handle array is pool and is freed here to keep TearDown's count right.
  const auto LoadedImages = [] {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    EXPECT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, nullptr, &Count, &Handles),
              EFI_SUCCESS);
    FreeBuffer(Handles);
    return Count;
  };
  const UINTN Images = LoadedImages();
  const std::pair<EFI_STATUS, std::string> Page = {EFI_SUCCESS, "TestShellApp - answers the shell's tests.\r\n"};
  const std::pair<EFI_STATUS, std::string> None = {EFI_NOT_FOUND, "<none>"};
  EXPECT_EQ(Lookup(u"TestShellApp", u"TestShellApp", u"NAME"), Page);
  EXPECT_EQ(Lookup(u"TestShellApp.man", u"testshellapp", u"NAME"), Page);  // the image named by the man file
  // The image is found, but its page is titled for TestShellApp, and the title must match the
  // command here just as in a .man file.
  EXPECT_EQ(Lookup(u"TestShellApp", u"other", u"NAME"), None);
  CHAR16 *Text = nullptr;
  EXPECT_EQ(mShellProtocol.GetHelpText(u"TestShellApp.efi", u"NAME", &Text), EFI_SUCCESS);
  FreeBuffer(Text);
  // A refused image is unloaded unread.
  PlatformSetImagePolicy([](const void *, UINTN, const EFI_DEVICE_PATH_PROTOCOL *) -> BOOLEAN { return FALSE; });
  EXPECT_EQ(Lookup(u"TestShellApp", u"TestShellApp", u"NAME"), None);
  PlatformSetImagePolicy(nullptr);
  EXPECT_EQ(LoadedImages(), Images) << "an image stayed loaded";
}

}  // namespace
