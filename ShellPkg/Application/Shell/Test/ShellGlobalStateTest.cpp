// Returned buffers bracketed by command lines (nested as a script runs them), shared copies
// for a program that polls, and the core string package as the HII database serves it.
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiHiiServicesLib.h>

#include <cstring>
#include <string>

#include "Platform/Hii/Hii.h"
#include "ShellCoreFixture.h"
#include "ShellStrings.h"

extern "C" const CHAR8 gEfiCallerBaseName[] = "ShellGlobalStateTest";

namespace {

using ShellGlobalStateTest = ShellCoreTest;

CHAR16 *Text(const std::u16string &Value) {
  return static_cast<CHAR16 *>(AllocateBufferCopy((Value.size() + 1) * 2, Value.c_str()));
}

UINTN Recorded() {
  UINTN Count = 0;
  const LIST_LINK *Head = &ShellInfoObject.ReturnedBuffers;
  for (LIST_LINK *Link = GetFirstNode(Head); !IsListHead(Head, Link); Link = GetNodeAfter(Head, Link)) {
    Count++;
  }
  return Count;
}

TEST_F(ShellGlobalStateTest, BuffersLiveUntilTheirCommandLineEnds) {
  EXPECT_EQ(RecordReturnedBuffer(nullptr), nullptr);
  CHAR16 *Prompt = Text(u"fs0:\\");
  EXPECT_EQ(RecordReturnedBuffer(Prompt), Prompt);

  // A line begins (the prompt loop or the script runner saves the head), and a script line
  // inside it begins in turn.
  const LIST_LINK Outer = ShellInfoObject.ReturnedBuffers;
  InitListHead(&ShellInfoObject.ReturnedBuffers);
  CHAR16 *First = Text(u"first");
  ASSERT_EQ(RecordReturnedBuffer(First), First);
  const LIST_LINK Inner = ShellInfoObject.ReturnedBuffers;
  InitListHead(&ShellInfoObject.ReturnedBuffers);
  ASSERT_NE(RecordReturnedBuffer(Text(u"inner 1")), nullptr);
  ASSERT_NE(RecordReturnedBuffer(Text(u"inner 2")), nullptr);
  EXPECT_EQ(Recorded(), 2u);

  RestoreRecordedBuffers(&Inner);
  EXPECT_EQ(Recorded(), 1u);
  EXPECT_EQ(std::u16string(First), u"first") << "the outer line's text is still alive";
  RestoreRecordedBuffers(&Outer);
  EXPECT_EQ(Recorded(), 1u);
  EXPECT_EQ(std::u16string(Prompt), u"fs0:\\");

  // An empty saved head comes back empty.
  FreeRecordedBuffers(&ShellInfoObject.ReturnedBuffers);
  const LIST_LINK EmptyHead = ShellInfoObject.ReturnedBuffers;
  ASSERT_NE(RecordReturnedBuffer(Text(u"x")), nullptr);
  RestoreRecordedBuffers(&EmptyHead);
  EXPECT_TRUE(IsListEmpty(&ShellInfoObject.ReturnedBuffers));
  FreeRecordedBuffers(nullptr);
}

TEST_F(ShellGlobalStateTest, PollingOneValueDoesNotGrowThePool) {
  const std::u16string Value = u"fs0:\\efi\\tools;fs0:\\";
  const CHAR16 *Kept = static_cast<CHAR16 *>(RecordReturnedData(Text(Value), (Value.size() + 1) * 2));
  ASSERT_NE(Kept, nullptr);
  const UINTN Pool = PlatformOutstandingAllocations(nullptr).Allocations.size();
  for (int Poll = 0; Poll < 1000; Poll++) {
    ASSERT_EQ(RecordReturnedData(Text(Value), (Value.size() + 1) * 2), Kept);
  }
  EXPECT_EQ(PlatformOutstandingAllocations(nullptr).Allocations.size(), Pool);

  // Other bytes, or the same bytes at another size, are recorded apart; so is anything
  // recorded as a plain buffer, which is never shared.
  const std::u16string Changed = u"fs1:\\";
  EXPECT_NE(RecordReturnedData(Text(Changed), (Changed.size() + 1) * 2), Kept);
  CHAR16 *Block = Text(Value);  // a block of names is longer than its first string
  EXPECT_EQ(RecordReturnedData(Block, (Value.size() + 1) * 2 - 4), Block);
  CHAR16 *Plain = Text(Value);
  EXPECT_EQ(RecordReturnedBuffer(Plain), Plain);
  EXPECT_EQ(RecordReturnedData(nullptr, 4), nullptr);
  EXPECT_EQ(Recorded(), 4u);
}

class CoreStringsTest : public ShellCoreTest {
 protected:
  EFI_HII_CONFIG_ROUTING_PROTOCOL mRouting = {};

  void SetUp() override {
    ShellCoreTest::SetUp();
    ASSERT_EQ(PlatformInstallHii(), EFI_SUCCESS);
    EFI_HANDLE RoutingHandle = nullptr;  // located by the HII services, never called here
    ASSERT_EQ(St->BootServices->InstallProtocolInterface(&RoutingHandle, &gEfiHiiConfigRoutingProtocolGuid,
                                                         EFI_NATIVE_INTERFACE, &mRouting),
              EFI_SUCCESS);
    UefiHiiServicesLibConstructor(kImage, St);
  }
};

TEST_F(CoreStringsTest, TheCorePackageHoldsTheTwentyStrings) {
  const EFI_HII_HANDLE Handle = HiiRegisterPackageList(&gShellCoreStringPackageGuid, kImage, ShellStrings, nullptr);
  ASSERT_NE(Handle, nullptr);
  const struct {
    EFI_STRING_ID Id;
    const CHAR16 *Text;
  } Cases[] = {
    {1, u"English"},
    {STR_SHELL_CURDIR, u"%E%s\\> %N"},
    {STR_SHELL_SHELL, u"%EShell> %N"},
    {STR_SHELL_QUIT_CONT, u"%NPress ENTER to continue or 'Q' break:%E"},
    {STR_SHELL_CRLF, u"\r\n"},
    {STR_SHELL_ERROR_SCRIPT, u"%NScript Error Status: %r (line number %d)\r\n"},
    {STR_VER_OUTPUT_MAIN_UEFI, u"UEFI v%d.%02d (%s, 0x%08x)\r\n"},
    {STR_SHELL_IMAGE_NOT_APP, u"The image is not an application.\r\n"},
  };
  for (const auto &Case : Cases) {
    CHAR16 *String = HiiFetchString(Handle, Case.Id, "en-US");
    ASSERT_NE(String, nullptr) << Case.Id;
    EXPECT_EQ(std::u16string(String), Case.Text) << Case.Id;
    FreeBuffer(String);
  }
  EXPECT_EQ(STR_SHELL_CURDIR, 2);
  EXPECT_EQ(STR_SHELL_ENTER_TO_CONT, 6);
  EXPECT_EQ(STR_SHELL_QUIT_CONT, 7);
  EXPECT_EQ(STR_SHELL_IMAGE_NOT_APP, 20);
  EXPECT_EQ(HiiFetchString(Handle, 21, "en-US"), nullptr);
  HiiUnregisterPackageList(Handle);
}

}  // namespace
