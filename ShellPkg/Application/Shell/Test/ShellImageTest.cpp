// The Shell image started in this process on the emulated platform, so that the platform's
// accounting shows what a run leaves behind: after start-up and shut-down every pool block is
// given back and the system table has its consoles again, on the ordinary road and on the
// ways out of a start-up that fails.
#include <gtest/gtest.h>

#include <string>

#include <Guid/ShellVariableGuid.h>
#include <Protocol/LoadedImage.h>

#include "Platform/Collation/Collation.h"
#include "Platform/Console/Console.h"
#include "Platform/Core/Handle.h"
#include "Platform/Core/Image.h"
#include "Platform/Core/Memory.h"
#include "Platform/Core/SystemTable.h"
#include "Platform/DevicePath/DevicePathProtocols.h"
#include "Platform/Hii/Hii.h"

namespace {

// Every case gives one run its load options, an optional ShellOpt variable and the status the
// image must return. The fixture brings up the platform with console, collation, device path and
// HII protocols before a case and shuts it down after it. The test sets the variable, loads the
// image, writes the options into its loaded image protocol and notes the console pointers and the
// table's checksum, all before the start, so that the comparisons after the return have a state to
// measure against.
struct RUN_CASE {
  const char *Name;
  std::u16string LoadOptions;
  std::u16string ShellOpt;  // empty: none
  EFI_STATUS Status;
};

class ShellImageTest : public testing::TestWithParam<RUN_CASE> {
 protected:
  void SetUp() override {
    PlatformInit();
    ASSERT_EQ(PlatformConsoleInit({}), EFI_SUCCESS);
    EFI_HANDLE Collation = nullptr;
    ASSERT_EQ(PlatformInstallCollation(&Collation), EFI_SUCCESS);
    ASSERT_EQ(PlatformInstallDevicePathProtocols(nullptr), EFI_SUCCESS);
    ASSERT_EQ(PlatformInstallHii(), EFI_SUCCESS);
  }
  void TearDown() override {
    PlatformConsoleShutdown();
    PlatformShutdown();
  }
};

TEST_P(ShellImageTest, ARunGivesBackEverything) {
  const RUN_CASE &Case = GetParam();
  EFI_SYSTEM_TABLE *St = PlatformSystemTable();
  if (!Case.ShellOpt.empty()) {
    // The size is in bytes and leaves out the terminating null: "open with its leading quote is 5
    // characters, so 10 bytes are stored.
    ASSERT_EQ(St->RuntimeServices->SetVariable(const_cast<CHAR16 *>(u"ShellOpt"), &SHELL_VARIABLE_VENDOR_GUID,
                                               EFI_VARIABLE_BOOTSERVICE_ACCESS, Case.ShellOpt.size() * sizeof(CHAR16),
                                               const_cast<char16_t *>(Case.ShellOpt.data())),
              EFI_SUCCESS);
  }
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(PlatformLoadImageFile(SHELL_IMAGE, &Image), EFI_SUCCESS);
  auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(PlatformGetProtocol(Image, &gEfiLoadedImageProtocolGuid));
  ASSERT_NE(Loaded, nullptr);
  // The protocol gets a pointer into the case's own string, not a copy; the string belongs to the
  // test parameter and so outlives the run.
  Loaded->LoadOptions = const_cast<char16_t *>(Case.LoadOptions.c_str());
  // Here the terminating null is counted: "Shell.efi -foo" is 14 characters, which makes (14 + 1)
  // * 2 = 30 bytes.
  Loaded->LoadOptionsSize = UINT32((Case.LoadOptions.size() + 1) * sizeof(CHAR16));
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = St->ConOut;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn = St->ConIn;
  // The checksum covers the console pointers, so finding the same value afterwards shows that the
  // header was brought up to date when they were put back.
  const UINT32 Crc = St->Hdr.CRC32;
  EXPECT_EQ(CoreStartImage(Image, nullptr, nullptr), Case.Status);
  const PLATFORM_ALLOCATION_REPORT Left = PlatformOutstandingAllocations(Image);
  EXPECT_TRUE(Left.Empty()) << "left behind:\n" << Left.Text();
  EXPECT_EQ(St->ConOut, ConOut);
  EXPECT_EQ(St->ConIn, ConIn);
  EXPECT_EQ(St->Hdr.CRC32, Crc);
}

// An unknown option must end the run with EFI_INVALID_PARAMETER, but a ShellOpt whose quote never
// closes must not: that run still returns EFI_SUCCESS.
const RUN_CASE mRuns[] = {
  {"CountdownAndExit", u"Shell.efi -exit -delay 1", u"", EFI_SUCCESS},
  {"StartFileAndOptions", u"Shell.efi -noversion -exit \"my script.nsh\" a \"b c\"", u"-nomap", EFI_SUCCESS},
  {"NoConsoleIn", u"Shell.efi -noconsolein -nointerrupt", u"", EFI_SUCCESS},
  {"UnknownOption", u"Shell.efi -foo", u"", EFI_INVALID_PARAMETER},
  {"UnsplittableShellOpt", u"Shell.efi -nostartup -exit", u"\"open", EFI_SUCCESS},
};

// GoogleTest builds the test names from Name, so each must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Shell, ShellImageTest, testing::ValuesIn(mRuns),
                         [](const testing::TestParamInfo<RUN_CASE> &Info) { return std::string(Info.param.Name); });

}  // namespace
