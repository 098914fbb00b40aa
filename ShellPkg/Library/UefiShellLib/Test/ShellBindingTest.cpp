// Binding to the shell: the protocols on the image handle or found elsewhere, release and
// rebinding, the file-function table, no shell at all, and every library routine once more
// through the older shell's environment and interface.
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleTextOut.h>

#include "Platform/Console/Console.h"
#include "Platform/Host/HostAssert.h"
#include "ShellFixture.h"

namespace {

constexpr UINT64 kRead = EFI_FILE_MODE_READ;
constexpr UINT64 kCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

class ShellBindingTest : public ShellLibTest {};

// ReinstallProtocolInterface changes only the handle database; gShellParameters keeps the old
// address until ReinitShellLibrary looks the protocol up again. Both directions are tested, since
// Next and its argument vector are locals: Old must be back on Image, and the library rebound to
// it, before the test returns and their storage ends.
TEST_F(ShellBindingTest, RebindingTakesTheParametersNowInstalled) {
  EXPECT_EQ(mFileFunctionTable.ReadFile, gShellProtocol->ReadFile) << "the shell's own members";
  EFI_SHELL_PARAMETERS_PROTOCOL *Old = gShellParameters;
  EFI_SHELL_PARAMETERS_PROTOCOL Next = *Old;
  CHAR16 Name[] = u"next";
  CHAR16 *Argv[] = {Name};
  Next.Argv = Argv;
  Next.Argc = 1;
  ASSERT_EQ(gBS->ReinstallProtocolInterface(Image, &gEfiShellParametersProtocolGuid, Old, &Next), EFI_SUCCESS);
  EXPECT_EQ(ReinitShellLibrary(), EFI_SUCCESS);
  EXPECT_EQ(gShellParameters, &Next);
  ASSERT_EQ(gBS->ReinstallProtocolInterface(Image, &gEfiShellParametersProtocolGuid, &Next, Old), EFI_SUCCESS);
  EXPECT_EQ(ReinitShellLibrary(), EFI_SUCCESS);
  EXPECT_EQ(gShellParameters, Old);
}

TEST_F(ShellBindingTest, AShellFoundElsewhereOutlivesTheRelease) {
  // Saved before the release, which clears gShellProtocol; the uninstall and the second install
  // still need the interface pointer.
  EFI_SHELL_PROTOCOL *Shell = gShellProtocol;
  ASSERT_EQ(ReleaseShellLibrary(Image), EFI_SUCCESS);
  EXPECT_EQ(gShellProtocol, nullptr);
  EXPECT_EQ(gShellParameters, nullptr);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Image, &gEfiShellProtocolGuid, Shell), EFI_SUCCESS);
  // A null handle makes the install create a new one. Image then no longer carries the protocol,
  // so the bind can succeed only by searching other handles.
  EFI_HANDLE Elsewhere = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Elsewhere, &gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE, Shell),
            EFI_SUCCESS);
  EXPECT_EQ(BindShellLibrary(Image), EFI_SUCCESS);
  EXPECT_EQ(gShellProtocol, Shell);
  EXPECT_EQ(ReleaseShellLibrary(Image), EFI_SUCCESS);
  EXPECT_EQ(gShellProtocol, Shell) << "not opened on the image, so not closed there";
  // This bind starts with gShellProtocol still set from the round before, so it shows that a
  // leftover pointer does not get in the way of binding again.
  EXPECT_EQ(BindShellLibrary(Image), EFI_SUCCESS);
  EXPECT_EQ(gShellProtocol, Shell);
}

TEST_F(ShellBindingTest, TableWrappersAndGetters) {
  WriteHostFile("data.txt", "0123456789");
  Environment()[u"path"] = u"fs0:\\bin";
  SetCurrentDirectory(u"fs0:\\work");
  EXPECT_EQ(std::u16string(GetEnvValue(u"path")), u"fs0:\\bin");
  EXPECT_EQ(GetEnvValue(u"none"), nullptr);
  EXPECT_EQ(std::u16string(GetCurrentDirOf(nullptr)), u"fs0:\\work");

  SHELL_FILE_HANDLE File = nullptr;
  ASSERT_EQ(OpenFileWithAttributes(u"fs0:\\data.txt", &File, kRead, 0), EFI_SUCCESS);
  UINT8 Bytes[4];
  // Reading three bytes moves the position off zero first; without that, the position of 0 after
  // the rewind would prove nothing.
  UINTN Size = 3;
  ASSERT_EQ(ReadFileViaTable(File, &Size, Bytes), EFI_SUCCESS);
  UINT64 Position = 0;
  ASSERT_EQ(RewindFileViaTable(File), EFI_SUCCESS);
  ASSERT_EQ(mFileFunctionTable.GetFilePosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 0u);
  UINT64 FileSize = 0;
  EXPECT_EQ(GetFileSizeViaTable(File, &FileSize), EFI_SUCCESS);
  EXPECT_EQ(FileSize, 10u);
  EXPECT_EQ(CloseFileViaTable(&File), EFI_SUCCESS);

  // The handle variable is reused for a file that does not exist yet, so kCreate is needed here
  // where kRead was enough above.
  ASSERT_EQ(OpenFileWithAttributes(u"fs0:\\gone.txt", &File, kCreate, 0), EFI_SUCCESS);
  Size = 2;
  EXPECT_EQ(WriteFileViaTable(File, &Size, const_cast<char *>("ab")), EFI_SUCCESS);
  // Deleting ends the life of the open handle as well, so no close follows.
  EXPECT_EQ(DeleteFileViaTable(&File), EFI_SUCCESS);
  EXPECT_FALSE(HostPathExists("gone.txt"));
}

class NoShellTest : public ShellLibTest {
 protected:
  // GoogleTest constructs the fixture before it calls SetUp, so the kind of shell is already
  // chosen when SetUp runs.
  NoShellTest() { Kind = SHELL_KIND::None; }
};

TEST_F(NoShellTest, NothingToBindTo) {
  // Placed before the first bind, because both the debug text and the assert count checked below
  // are taken from this capture.
  ScopedAssertCapture Capture;
  EXPECT_EQ(BindShellLibrary(Image), EFI_NOT_FOUND);
  EXPECT_NE(Capture.Text().find("Status: 0x"), std::string::npos) << "the search's failure on the debug channel";
  EXPECT_EQ(GetEnvValue(u"path"), nullptr);
  EXPECT_EQ(GetCurrentDirOf(nullptr), nullptr);
  // With both the shell protocol and the older environment null, the break test reaches its last
  // return and never touches an event.
  EXPECT_FALSE(IsBreakRequested());
  EFI_SHELL_FILE_INFO *List = nullptr;
  EXPECT_EQ(OpenFilesByWildcard(u"*", kRead, &List), EFI_UNSUPPORTED);
  // This zero is the baseline: the lookups and the wildcard open above fail without an assert, so
  // the count of 1 below comes from WriteToStdOut alone.
  EXPECT_EQ(Capture.Count(), 0u);
  EXPECT_EQ(WriteToStdOut(u"lost"), EFI_UNSUPPORTED);
  EXPECT_EQ(Capture.Count(), 1u) << "writing without a shell is a caller's fault";
}

// ---- The older shell.

class OlderShellTest : public ShellLibTest {
 protected:
  OlderShellTest() { Kind = SHELL_KIND::Older; }
  // Each pair is a text attribute and the characters printed with it, in output order.
  std::vector<std::pair<UINT8, std::u16string>> Runs0() const { return Runs(0); }
};

TEST_F(OlderShellTest, BindsToTheEnvironmentAndTheInterface) {
  EXPECT_EQ(gShellProtocol, nullptr);
  ASSERT_NE(mEfiShellEnvironment2, nullptr);
  ASSERT_NE(mEfiShellInterface, nullptr);
  // Null means that the environment was found on the image handle itself; the next test shows the
  // handle being recorded when it is found elsewhere.
  EXPECT_EQ(mLegacyEnvironmentHandle, nullptr);
  EXPECT_NE(mFileFunctionTable.ReadFile, nullptr) << "the file-handle routines";
  Environment()[u"path"] = u"fs0:\\bin";
  EXPECT_EQ(std::u16string(GetEnvValue(u"path")), u"fs0:\\bin");
  EXPECT_EQ(std::u16string(GetCurrentDirOf(nullptr)), u"fs0:\\");
  // Asked before and after the request, so the TRUE below is caused by the break. In this mode the
  // answer comes straight from GetExecutionBreak, with no event to signal again.
  EXPECT_FALSE(IsBreakRequested());
  RequestBreak();
  EXPECT_TRUE(IsBreakRequested());
}

TEST_F(OlderShellTest, AnEnvironmentOnAnotherHandleAndOneOfTheWrongRevision) {
  // The release clears the global, so this copy is what allows the same environment to be moved to
  // another handle and altered later.
  EFI_SHELL_ENVIRONMENT2 *Environment2 = mEfiShellEnvironment2;
  ASSERT_EQ(ReleaseShellLibrary(Image), EFI_SUCCESS);
  EXPECT_EQ(mEfiShellEnvironment2, nullptr);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Image, &gEfiShellEnvironment2Guid, Environment2), EFI_SUCCESS);
  EFI_HANDLE Elsewhere = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Elsewhere, &gEfiShellEnvironment2Guid, EFI_NATIVE_INTERFACE,
                                          Environment2),
            EFI_SUCCESS);
  EXPECT_EQ(BindShellLibrary(Image), EFI_SUCCESS);
  EXPECT_EQ(mEfiShellEnvironment2, Environment2);
  EXPECT_EQ(mLegacyEnvironmentHandle, Elsewhere);
  ASSERT_EQ(ReleaseShellLibrary(Image), EFI_SUCCESS);
  EXPECT_EQ(mEfiShellEnvironment2, nullptr) << "closed on the handle it was found on";
  EXPECT_EQ(mLegacyEnvironmentHandle, nullptr);

  // The environment is still installed on Elsewhere, so the failure to bind comes from the changed
  // GUID and not from a missing protocol.
  Environment2->SesGuid = gEfiShellInterfaceGuid;
  EXPECT_EQ(BindShellLibrary(Image), EFI_NOT_FOUND);
  EXPECT_EQ(mEfiShellEnvironment2, nullptr);
  // The pointer leads to the environment itself, not to a copy, so the change has to be undone by
  // hand.
  Environment2->SesGuid = gEfiShellEnvironment2ExtGuid;
}

TEST_F(OlderShellTest, PrintingCountsCharactersUnlessRedirected) {
  // Sets a known starting colour, against which the run after %N is compared; %H gives the white
  // run before it.
  gST->ConOut->SetAttribute(gST->ConOut, EFI_LIGHTGRAY);
  EXPECT_EQ(PrintFormatAt(-1, -1, u"%Hhi%N there"), EFI_SUCCESS);
  EXPECT_EQ(Runs0(), (std::vector<std::pair<UINT8, std::u16string>>{{EFI_WHITE, u"hi"}, {EFI_LIGHTGRAY, u" there"}}));
  RedirectStdOut(u"out.txt");
  EXPECT_EQ(PrintFormatAt(-1, -1, u"%s\r\n", u"file"), EFI_SUCCESS);
  RedirectStdOut(nullptr);
  // Redirected text arrives as 16-bit characters without a byte order mark: four letters, CR and
  // LF make 6 * 2 = 12 bytes. The length is passed explicitly because a string built from the bare
  // literal would end at the first zero byte.
  EXPECT_EQ(ReadHostFile("out.txt"), std::string("f\0i\0l\0e\0\r\0\n\0", 12));
}

TEST_F(OlderShellTest, ParametersAndPaging) {
  static constexpr PARAM_TABLE_ENTRY kTable[] = {{u"-r", ParamFlag}, {nullptr, ParamFlag}};
  // "-b" is not in the table, yet parsing succeeds: it is taken as the page break switch and not
  // as a positional. "cmd" is therefore position 0 and "x" position 1.
  SetArguments({u"cmd", u"-r", u"-b", u"x"});
  LIST_LINK *List = nullptr;
  ASSERT_EQ(ParseCommandLineParams(kTable, &List, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_TRUE(IsParamFlagPresent(List, u"-r"));
  EXPECT_EQ(std::u16string(GetPositionalParam(List, 1)), u"x");
  FreeParamList(List);
  // Checked after the list is freed, which shows that the page break setting does not live in the
  // parameter list.
  EXPECT_TRUE(PageBreakEnabled()) << "page break of the older environment, row 1, no wrap";
}

TEST_F(OlderShellTest, FilesThroughDevicePaths) {
  // The last line has no line end, so the reader at the end of this test must also return text
  // that stops at the end of the file.
  WriteHostFile("dir/a.txt", "one\r\ntwo");
  WriteHostFile("dir/b.txt", "b");
  SHELL_FILE_HANDLE File = nullptr;
  ASSERT_EQ(OpenFileWithAttributes(u"fs0:\\dir\\new.txt", &File, kCreate, EFI_FILE_SYSTEM), EFI_SUCCESS);
  CloseFileViaTable(&File);
  EXPECT_TRUE(HostPathExists("dir/new.txt"));
  EXPECT_EQ(IsRegularFile(u"fs0:\\dir\\a.txt"), EFI_SUCCESS);
  EXPECT_EQ(IsDirectoryPath(u"fs0:\\dir"), EFI_SUCCESS);
  EXPECT_EQ(IsDirectoryPath(u"fs0:"), EFI_SUCCESS);
  EXPECT_EQ(IsDirectoryPath(u"blk0:"), EFI_SUCCESS) << "a name that ends at its colon";
  // One character after the colon makes it a file name, so the result of the failed open is
  // returned instead of the mapping being accepted as a directory.
  EXPECT_EQ(IsDirectoryPath(u"blk0:x"), EFI_DEVICE_ERROR);
  EXPECT_EQ(OpenFileWithAttributes(u"fs0:\\dir\\none", &File, kRead, 0), EFI_NOT_FOUND);

  EFI_SHELL_FILE_INFO *List = nullptr;
  ASSERT_EQ(OpenFilesByWildcard(u"fs0:\\dir\\*.txt", kRead, &List), EFI_SUCCESS);
  UINTN Count = 0;
  // List is the head of the ring and is not visited: the walk starts at the node after it and
  // stops on coming back to it. BASE_CR gets from the embedded link to the entry that contains it.
  for (LIST_LINK *Link = GetFirstNode(&List->Link); !IsListHead(&List->Link, Link);
       Link = GetNodeAfter(&List->Link, Link)) {
    const auto *Entry = BASE_CR(Link, EFI_SHELL_FILE_INFO, Link);
    EXPECT_NE(Entry->Handle, nullptr) << "the handle passed to the entry";
    EXPECT_NE(Entry->Info, nullptr);
    Count++;
  }
  // a.txt and b.txt written at the start, and new.txt created through the library above.
  EXPECT_EQ(Count, 3u);
  EXPECT_EQ(FreeFileInfoList(&List), EFI_SUCCESS);
  EXPECT_EQ(List, nullptr);
  EXPECT_EQ(OpenFilesByWildcard(u"fs0:\\dir\\*.none", kRead, &List), EFI_NOT_FOUND);
  EXPECT_EQ(List, nullptr);

  ASSERT_EQ(OpenFileWithAttributes(u"fs0:\\dir\\a.txt", &File, kRead, 0), EFI_SUCCESS);
  BOOLEAN Ascii = FALSE;
  std::vector<std::u16string> Lines;
  // A null line ends the loop. Each line is a separate allocation, copied into Lines by the body
  // and then freed by the loop's last clause before the next read.
  for (CHAR16 *Line; (Line = ReadLineAllocated(File, &Ascii)) != nullptr; FreeBuffer(Line)) {
    Lines.emplace_back(Line);
  }
  EXPECT_EQ(Lines, (std::vector<std::u16string>{u"one", u"two"}));
  CloseFileViaTable(&File);

  // Deleted last, because the wildcard count above includes b.txt.
  DeleteFileIfPresent(u"fs0:\\dir\\b.txt");
  EXPECT_FALSE(HostPathExists("dir/b.txt"));
}

}  // namespace
