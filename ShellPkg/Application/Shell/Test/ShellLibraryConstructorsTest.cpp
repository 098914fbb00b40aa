// How a command library registers: its strings, its commands in table order with what the
// registry refuses left out, its aliases and profile; a library whose preparation or string
// package fails registers nothing.  And the ACPI viewer's parser registry.
#include <Library/HiiLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ShellCommandLib.h>
#include <Library/UefiHiiServicesLib.h>

#include "Platform/Collation/Collation.h"
#include "Platform/Core/Image.h"
#include "Platform/Hii/Hii.h"
#include "ShellCoreFixture.h"
#include "ShellLibraryConstructors.h"
#include "ShellStrings.h"

extern "C" const CHAR8 gEfiCallerBaseName[] = "ShellLibraryConstructorsTest";

namespace {

SHELL_STATUS EFIAPI Handler(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_SUCCESS; }
SHELL_STATUS EFIAPI OtherHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_ABORTED; }
const CHAR16 *EFIAPI ManFile() { return u"TestCommands"; }
EFI_STATUS Refuse() { return EFI_UNSUPPORTED; }

constexpr EFI_GUID kPackageGuid = {0x1D6E2C44, 0x58A1, 0x4C0B, {0x9F, 0x33, 0x70, 0x2A, 0xB1, 0x0C, 0x4E, 0x91}};

const SHELL_COMMAND_ENTRY mCommands[] = {
  {u"zeta", Handler, 3, TRUE, 0x30},
  {u"beyond", Handler, 4, TRUE, 0x31},      // no such support level: left out
  {u"ZETA", OtherHandler, 1, FALSE, 0x32},  // the name is taken (by the collation): left out
  {u"alpha", OtherHandler, 0, FALSE, 0x33},
};
const SHELL_ALIAS_ENTRY mAliases[] = {{u"zeta", u"z"}};

EFI_HII_HANDLE mHandle;

SHELL_COMMAND_LIBRARY Library(const UINT8 *Strings, EFI_STATUS (*Prepare)() = nullptr) {
  return {&kPackageGuid, Strings, &mHandle, ManFile, u"Test", mCommands, 4, mAliases, 1, Prepare};
}

class ShellLibraryConstructorsTest : public ShellCoreTest {
 protected:
  void SetUp() override {
    ShellCoreTest::SetUp();
    ASSERT_EQ(PlatformInstallHii(), EFI_SUCCESS);
    EFI_HANDLE RoutingHandle = nullptr;  // located by the HII services, never called here
    ASSERT_EQ(St->BootServices->InstallProtocolInterface(&RoutingHandle, &gEfiHiiConfigRoutingProtocolGuid,
                                                         EFI_NATIVE_INTERFACE, &mRouting),
              EFI_SUCCESS);
    EFI_HANDLE Collation = nullptr;
    ASSERT_EQ(PlatformInstallCollation(&Collation), EFI_SUCCESS);
    // The collation is opened by the image; the platform's own stands in for it.
    UefiBootServicesTableLibConstructor(PlatformFirmwareImageHandle(), St);
    UefiHiiServicesLibConstructor(kImage, St);
    ASSERT_EQ(ShellCommandLibConstructor(kImage, St), EFI_SUCCESS);
  }
  void TearDown() override {
    ShellCommandLibDestructor(kImage, St);
    ShellCoreTest::TearDown();
  }
  EFI_HII_CONFIG_ROUTING_PROTOCOL mRouting = {};
};

TEST_F(ShellLibraryConstructorsTest, ALibraryRegistersItsCommandsAliasesAndProfile) {
  const SHELL_COMMAND_LIBRARY Test = Library(ShellStrings);
  ASSERT_EQ(RegisterCommandLibrary(&Test, kImage), EFI_SUCCESS);
  ASSERT_NE(mHandle, nullptr);
  const SHELL_COMMAND_RECORD *Zeta = FindRegisteredCommand(u"Zeta");
  ASSERT_NE(Zeta, nullptr);
  EXPECT_EQ(Zeta->CommandHandler, Handler);
  EXPECT_EQ(Zeta->GetManFileName, ManFile);
  EXPECT_EQ(Zeta->HiiHandle, mHandle);
  EXPECT_EQ(Zeta->HelpStringId, 0x30);
  EXPECT_TRUE(Zeta->CanAffectLastError);
  const SHELL_COMMAND_RECORD *Alpha = FindRegisteredCommand(u"alpha");
  ASSERT_NE(Alpha, nullptr);
  EXPECT_FALSE(Alpha->CanAffectLastError);
  EXPECT_EQ(FindRegisteredCommand(u"beyond"), nullptr);
  EXPECT_TRUE(IsAliasDefined(u"z"));
  EXPECT_EQ(std::u16string(GetProfileList()), u";Test;");
  // The package is really registered: the library's messages come from it.
  POOL_BUFFER<CHAR16> Text(HiiFetchString(mHandle, STR_SHELL_SHELL, "en-US"));
  ASSERT_NE(Text.Get(), nullptr);
  EXPECT_EQ(std::u16string(Text.Get()), u"%EShell> %N");
  UnregisterCommandLibrary(&Test);
  EXPECT_EQ(mHandle, nullptr);
  UnregisterCommandLibrary(&Test);  // twice: nothing left to remove
}

TEST_F(ShellLibraryConstructorsTest, ALibraryThatCannotStartRegistersNothing) {
  const SHELL_COMMAND_LIBRARY Cases[] = {Library(ShellStrings, Refuse), Library(nullptr)};
  const EFI_STATUS Expected[] = {EFI_UNSUPPORTED, EFI_DEVICE_ERROR};
  for (UINTN Index = 0; Index < 2; Index++) {
    mHandle = reinterpret_cast<EFI_HII_HANDLE>(1);
    EXPECT_EQ(RegisterCommandLibrary(&Cases[Index], kImage), Expected[Index]);
    EXPECT_EQ(mHandle, nullptr);
    EXPECT_TRUE(IsListEmpty(GetRegisteredCommands()));
    EXPECT_TRUE(IsListEmpty(GetBuiltInAliases()));
    EXPECT_EQ(GetProfileList(), nullptr);
  }
}

VOID Parser(BOOLEAN, const UINT8 *, UINT32, UINT8) {}

TEST(AcpiTableParserRegistryTest, SlotsFillInOrderAndRefuseDuplicatesAndOverflow) {
  EXPECT_EQ(RegisterAcpiTableParser(0, Parser), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RegisterAcpiTableParser(SIGNATURE_32('F', 'A', 'C', 'P'), nullptr), EFI_INVALID_PARAMETER);
  for (UINT32 Index = 0; Index < MAX_ACPI_TABLE_PARSERS; Index++) {
    ASSERT_EQ(RegisterAcpiTableParser(0x100 + Index, Parser), EFI_SUCCESS);
    EXPECT_EQ(mAcpiTableParserRegistry[Index].Signature, 0x100 + Index);
  }
  EXPECT_EQ(RegisterAcpiTableParser(0x105, Parser), EFI_ALREADY_STARTED);
  EXPECT_EQ(RegisterAcpiTableParser(0x200, Parser), EFI_OUT_OF_RESOURCES);
  mAcpiTableParserRegistry[3] = {};  // a freed slot is taken again
  EXPECT_EQ(RegisterAcpiTableParser(0x200, Parser), EFI_SUCCESS);
  EXPECT_EQ(mAcpiTableParserRegistry[3].Signature, 0x200u);
}

}  // namespace
