// MakeUnusedDefaultFileName over the real shell protocol and a FAT volume made by mkfs.fat and
// mtools: the first unused name in the current directory.
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/SimpleFileSystem.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Platform/Collation/Collation.h"
#include "Platform/Console/Console.h"
#include "Platform/Core/Image.h"
#include "Platform/Hii/Hii.h"
#include "Platform/Storage/Storage.h"
#include "Platform/TestSupport/HostTool.h"
#include "ShellPkg/Application/Shell/Test/ShellCoreFixture.h"
#include "ShellProtocol.h"
#include "UefiShellDebug1CommandsLib.h"

extern "C" const CHAR8 gEfiCallerBaseName[] = "UefiShellDebug1CommandsLibTest";

namespace {

// The shell protocol over a booted platform with the English collation and the command
// library started; a FAT volume mapped as fs0: with its subdirectory sub the current one.
class Debug1FrameTest : public ShellCoreTest {
 protected:
  void SetUp() override {
    ShellCoreTest::SetUp();
    ASSERT_EQ(PlatformConsoleInit(PLATFORM_CONSOLE_CONFIG{}), EFI_SUCCESS);
    EFI_HANDLE Collation = nullptr;
    ASSERT_EQ(PlatformInstallCollation(&Collation), EFI_SUCCESS);
    Image = PlatformFirmwareImageHandle();
    UefiBootServicesTableLibConstructor(Image, St);
    ASSERT_EQ(PlatformInstallHii(), EFI_SUCCESS);
    ASSERT_EQ(UefiHiiServicesLibConstructor(Image, St), EFI_SUCCESS);
    ASSERT_EQ(ShellCommandLibConstructor(Image, St), EFI_SUCCESS);
    ASSERT_EQ(InstallShellProtocol(Image), EFI_SUCCESS);
    ASSERT_EQ(BindShellLibrary(Image), EFI_SUCCESS);
  }
  void TearDown() override {
    ReleaseShellLibrary(Image);
    gShellProtocol = nullptr;
    ShellCommandLibDestructor(Image, St);
    EXPECT_EQ(UninstallShellProtocol(Image), EFI_SUCCESS);
    StorageShutdown();
    PlatformConsoleShutdown();
    ShellCoreTest::TearDown();
    std::remove(ImagePath.c_str());
  }

  // A 2 MiB FAT12 volume whose directory sub holds the empty files Files.
  void MakeVolume(const std::vector<std::string> &Files) {
    ImagePath = "/tmp/debug1-frame-" + std::to_string(getpid()) + ".img";
    std::remove(ImagePath.c_str());
    ASSERT_EQ(RunTool("mkfs.fat -F 12 -s 4 -C " + ImagePath + " 2048 >/dev/null && mmd -i " + ImagePath + " ::sub"), 0);
    for (const std::string &Name : Files) {
      ASSERT_EQ(RunTool("mcopy -i " + ImagePath + " /dev/null ::sub/" + Name), 0) << Name;
    }
    ASSERT_EQ(StorageInstallDrivers(), EFI_SUCCESS);
    EFI_HANDLE Disk = StorageAttachDiskImage(ImagePath.c_str());
    ASSERT_NE(Disk, nullptr);
    ASSERT_EQ(gBS->ConnectController(Disk, nullptr, nullptr, TRUE), EFI_SUCCESS);
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles),
              EFI_SUCCESS);
    ASSERT_EQ(Count, 1u);
    EFI_HANDLE Volume = Handles[0];
    FreeBuffer(Handles);
    ASSERT_EQ(AddMapping(u"fs0:", GetHandleDevicePath(Volume), FALSE), EFI_SUCCESS);
    ASSERT_EQ(mShellProtocol.SetCurDir(nullptr, u"fs0:\\sub"), EFI_SUCCESS);
  }

  std::string Made(const CHAR16 *Extension) {
    CHAR16 *Name = MakeUnusedDefaultFileName(Extension);
    if (Name == nullptr) {
      return "(none)";
    }
    const std::u16string Wide(Name);
    FreeBuffer(Name);
    return std::string(Wide.begin(), Wide.end());
  }

  EFI_HANDLE Image = nullptr;
  std::string ImagePath;
};

struct NAME_CASE {
  const char *Name;
  std::vector<std::string> Files;
  std::string Expected;
};

const NAME_CASE mNameCases[] = {
  {"EmptyFolder", {}, "NewFile0.txt"},
  {"FirstTwoTaken", {"NewFile0.txt", "NewFile1.txt"}, "NewFile2.txt"},
  {"OtherExtensionsDoNotCount", {"NewFile0.bin", "NewFile1.txt"}, "NewFile0.txt"},
};

TEST_F(Debug1FrameTest, MakeUnusedDefaultFileName) {
  for (const NAME_CASE &Case : mNameCases) {
    SCOPED_TRACE(Case.Name);
    ASSERT_NO_FATAL_FAILURE(MakeVolume(Case.Files));
    EXPECT_EQ(Made(u"txt"), Case.Expected);
    StorageShutdown();
    FreeMapList();
  }
}

}  // namespace
