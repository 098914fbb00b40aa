// The shell's test images in the platform, started as the shell starts them: TestShellApp
// with a command line, shell parameters on its handle and a shell protocol to write through;
// TestShellDriver, which stays loaded with its marker when it is started at all; and the HII
// package list that TestShellApp carries, installed by the loader without running it.
#include <Protocol/HiiPackageList.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>

#include <fstream>
#include <iterator>

#include "HandleFixture.h"
#include "Image.h"
#include "Platform/TestModules/TestProtocols.h"

namespace {

// Shared by the fixture and CaptureWrite, because the shell protocol's WriteFile is a plain
// function pointer with no context argument. It only grows while images run, so SetUp and each
// table case clear it; otherwise a run would be compared together with the text of earlier ones.
std::u16string mOutput;

// Size counts bytes, as the shell protocol defines it, hence the division: 12 bytes append 6
// characters. File is ignored, so text for whichever stream lands in the same string. *Size stays
// unchanged, which tells the caller that everything was written.
EFI_STATUS EFIAPI CaptureWrite(SHELL_FILE_HANDLE File, UINTN *Size, VOID *Buffer) {
  mOutput.append(static_cast<const CHAR16 *>(Buffer), *Size / sizeof(CHAR16));
  return EFI_SUCCESS;
}

const CHAR16 *EFIAPI OneVariable(const CHAR16 *Name) {
  return std::u16string(Name) == u"color" ? u"blue" : nullptr;
}

class ShellAppTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    mOutput.clear();
    Shell.WriteFile = CaptureWrite;
    Shell.GetEnv = OneVariable;
    EFI_HANDLE ShellHandle = nullptr;
    // A null handle asks for a new one. The protocol database keeps the address of Shell, so the
    // structure has to be a fixture member rather than a local of SetUp.
    ASSERT_EQ(Bs->InstallProtocolInterface(&ShellHandle, &gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE, &Shell),
              EFI_SUCCESS);
  }

  // Loads TestShellApp and starts it as the shell would run the command line Argv.
  EFI_STATUS Run(std::vector<std::u16string> Argv, std::u16string *ExitText = nullptr) {
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(PlatformLoadImageFile(TestModulePath("TestShellApp"), &Image), EFI_SUCCESS);
    std::u16string Line;
    std::vector<CHAR16 *> Pointers;
    // Arg must be a reference: Pointers holds addresses inside Argv's own strings, and these have
    // to stay valid until StartImage returns. Line is the same command joined by single spaces
    // without quoting, so "a b" is one entry in Pointers but looks like two words in Line.
    for (std::u16string &Arg : Argv) {
      Line += (Line.empty() ? u"" : u" ") + Arg;
      Pointers.push_back(Arg.data());
    }
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    EXPECT_EQ(Bs->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded)),
              EFI_SUCCESS);
    Loaded->LoadOptions = Line.data();
    // The size is in bytes and includes the terminator: "app cmdline" has 11 characters, which
    // gives 24.
    Loaded->LoadOptionsSize = UINT32((Line.size() + 1) * sizeof(CHAR16));
    // The fourth field is StdOut. It only needs some non-null handle, since CaptureWrite never
    // looks at File, so the fixture's own address serves. The structure is a local, which is
    // enough because the image runs entirely inside the StartImage call below.
    EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {Pointers.data(), Pointers.size(), nullptr, this, nullptr};
    EXPECT_EQ(Bs->InstallProtocolInterface(&Image, &gEfiShellParametersProtocolGuid, EFI_NATIVE_INTERFACE,
                                           &Parameters),
              EFI_SUCCESS);
    UINTN Size = 0;
    CHAR16 *Data = nullptr;
    EFI_STATUS Status = Bs->StartImage(Image, &Size, &Data);
    // Exit data comes from pool and belongs to the caller of StartImage, so it is freed here even
    // when no ExitText was asked for. Its size is in bytes with the terminator: "bye" arrives as 8
    // bytes, and 8 / 2 - 1 leaves 3 characters.
    if (Data != nullptr) {
      if (ExitText != nullptr) {
        *ExitText = std::u16string(Data, Size / sizeof(CHAR16) - 1);
      }
      Bs->FreePool(Data);
    }
    return Status;
  }

  // Zeroed, with only WriteFile and GetEnv filled in by SetUp. A test image that calls another
  // shell service would jump through a null pointer, so set that member first.
  EFI_SHELL_PROTOCOL Shell = {};
};

TEST_F(ShellAppTest, TheApplicationAnswersThroughTheShellsStreams) {
  struct CASE {
    std::vector<std::u16string> Argv;
    EFI_STATUS Status;
    std::u16string Output;
    std::u16string ExitText;
  };
  // An exit number becomes the status with the error bit added, so 14 is EFI_NOT_FOUND while 0
  // stays EFI_SUCCESS. The exit text travels separately from the output, which is why those rows
  // expect no output at all.
  const CASE Cases[] = {
    {{u"fs0:\\app.efi", u"args", u"a b"}, EFI_SUCCESS, u"[0]=fs0:\\app.efi\r\n[1]=args\r\n[2]=a b\r\n", u""},
    {{u"app", u"cmdline"}, EFI_SUCCESS, u"app cmdline\r\n", u""},
    {{u"app", u"env", u"color"}, EFI_SUCCESS, u"blue\r\n", u""},
    {{u"app", u"env", u"shape"}, EFI_SUCCESS, u"<none>\r\n", u""},
    {{u"app", u"exit", u"14", u"bye"}, EFI_NOT_FOUND, u"", u"bye"},
    {{u"app", u"exit", u"0", u"fine"}, EFI_SUCCESS, u"", u"fine"},
    {{u"app"}, EFI_INVALID_PARAMETER, u"", u""},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(testing::PrintToString(Case.Argv.size()) + " arguments, output " +
                 testing::PrintToString(Case.Output.size()));
    mOutput.clear();
    std::u16string ExitText;
    EXPECT_EQ(Run(Case.Argv, &ExitText), Case.Status);
    EXPECT_EQ(mOutput, Case.Output);
    EXPECT_EQ(ExitText, Case.ExitText);
  }
}

TEST_F(ShellAppTest, TheDriverBuildStaysLoadedWithItsMarkerWhenStarted) {
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(PlatformLoadImageFile(TestModulePath("TestShellDriver"), &Image), EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded)), EFI_SUCCESS);
  // Boot services code is the memory type of a boot service driver; an application would be loaded
  // as EfiLoaderCode.
  EXPECT_EQ(Loaded->ImageCodeType, EfiBootServicesCode);
  VOID *Marker = nullptr;
  // Looked up before the start as well: this shows that loading alone does not run the entry
  // point, and that the marker found afterwards comes from this start.
  EXPECT_EQ(Bs->LocateProtocol(&gTestShellDriverMarkerGuid, nullptr, &Marker), EFI_NOT_FOUND);
  ASSERT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Bs->LocateProtocol(&gTestShellDriverMarkerGuid, nullptr, &Marker), EFI_SUCCESS);
  // The handle still carries its loaded image protocol after the entry point returned, so the
  // image was not unloaded the way a finished application is.
  EXPECT_EQ(Bs->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded)), EFI_SUCCESS);
}

// The list's GUID as TestModules/CMakeLists.txt gives it.
constexpr EFI_GUID kTestShellAppPackageList = {
  0x3C1E5A27, 0x8F4B, 0x4D0A, {0x9E, 0x61, 0x7B, 0x2C, 0x0D, 0x5F, 0x1A, 0x93}};

TEST_F(ShellAppTest, TheLoaderInstallsTheImagesPackageListWithoutStartingIt) {
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(PlatformLoadImageFile(TestModulePath("TestShellApp"), &Image), EFI_SUCCESS);
  EFI_HII_PACKAGE_LIST_HEADER *List = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Image, &gEfiHiiPackageListProtocolGuid, reinterpret_cast<VOID **>(&List)),
            EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(&List->PackageListGuid, &kTestShellAppPackageList, sizeof(EFI_GUID)), 0);
  // One string package, then the end package, filling the list exactly.
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(List);
  UINT32 Strings = 0;
  // A package header is one 32-bit word: the length in the low 24 bits and the type in the top 8,
  // where 0x04 means strings. The length includes the header itself, so adding it to the package's
  // start gives the next package.
  std::memcpy(&Strings, Bytes + sizeof(*List), sizeof(Strings));
  EXPECT_EQ(Strings >> 24, 0x04u);
  UINT32 End = 0;
  std::memcpy(&End, Bytes + sizeof(*List) + (Strings & 0xFFFFFF), sizeof(End));
  EXPECT_EQ(End, 0xDF000004u);
  EXPECT_EQ(List->PackageLength, sizeof(*List) + (Strings & 0xFFFFFF) + 4);
  EXPECT_EQ(Bs->UnloadImage(Image), EFI_SUCCESS);

  // An image without one has none.
  ASSERT_EQ(PlatformLoadImageFile(TestModulePath("TestShellDriver"), &Image), EFI_SUCCESS);
  VOID *None = nullptr;
  // EFI_UNSUPPORTED says that the handle is valid but lacks the protocol; a bad handle would give
  // EFI_INVALID_PARAMETER.
  EXPECT_EQ(Bs->HandleProtocol(Image, &gEfiHiiPackageListProtocolGuid, &None), EFI_UNSUPPORTED);
  EXPECT_EQ(Bs->UnloadImage(Image), EFI_SUCCESS);
}

TEST_F(ShellAppTest, ADamagedPackageListRefusesTheImage) {
  std::ifstream In(TestModulePath("TestShellApp"), std::ios::binary);
  const std::vector<UINT8> File((std::istreambuf_iterator<char>(In)), {});
  const UINT8 *Guid = reinterpret_cast<const UINT8 *>(&kTestShellAppPackageList);
  // The list is found in the raw file by its GUID, which is the first field of the list header.
  // The list length therefore lies at +16 and the first package header at +20.
  auto Found = std::search(File.begin(), File.end(), Guid, Guid + sizeof(EFI_GUID));
  ASSERT_NE(Found, File.end());
  const UINTN ListAt = UINTN(Found - File.begin());
  UINT32 Length = 0;
  std::memcpy(&Length, &File[ListAt + 16], sizeof(Length));
  struct CASE {
    const char *Name;
    UINTN Offset;
    UINT32 Value;
  };
  // Each row overwrites one 32-bit word. Length - 4 cuts off just the end package; 0x04FFFFFF
  // keeps the string type but claims the largest length; 0x04000004 turns the end package into a
  // string package of the same 4 bytes, so the lengths still add up and only the terminator is
  // gone.
  const CASE Cases[] = {
    {"list longer than its section", ListAt + 16, 0x10000},
    {"list shorter than its packages", ListAt + 16, Length - 4},
    {"package overruns the list", ListAt + 20, 0x04FFFFFF},
    {"no end package", ListAt + Length - 4, 0x04000004},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A fresh copy for each case, so that one damage does not hide the next.
    std::vector<UINT8> Damaged = File;
    std::memcpy(&Damaged[Case.Offset], &Case.Value, sizeof(Case.Value));
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(Bs->LoadImage(FALSE, PlatformFirmwareImageHandle(), nullptr, Damaged.data(), Damaged.size(), &Image),
              EFI_LOAD_ERROR);
  }
}

}  // namespace
