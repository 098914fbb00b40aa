// MakeUnusedDefaultFileName over the real shell protocol and a FAT volume made by mkfs.fat and
// mtools: the first unused name in the current directory.
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/SimpleFileSystem.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Collation/Collation.h"
#include "Platform/Console/Console.h"
#include "Platform/Core/Image.h"
#include "Platform/Hii/Hii.h"
#include <Protocol/HiiDatabase.h>
#include "Platform/Storage/Storage.h"
#include "Platform/TestSupport/HostTool.h"
#include "ShellPkg/Application/Shell/Test/ShellCoreFixture.h"
#include "ShellProtocol.h"
#include "UefiShellDebug1CommandsLib.h"

// Checks the choice of an unused default file name and the registration of the debug 1 and bcfg
// command libraries, against the real shell protocol inside the test process. The fixture brings
// up console, collation, HII and shell for each test. A test that needs files then calls
// MakeVolume, which formats an image, attaches it as a disk and makes its directory sub the
// current one. The name test builds and drops one volume per row; the registration test needs none
// and looks at the HII database, the profile list and the command list.
extern "C" const CHAR8 gEfiCallerBaseName[] = "UefiShellDebug1CommandsLibTest";
// The bcfg command's library, registered after this one by the Shell's constructor list.
extern const SHELL_COMMAND_LIBRARY gBcfgCommandLibrary;

namespace {

// The shell protocol over a booted platform with the English collation and the command
// library started; a FAT volume mapped as fs0: with its subdirectory sub the current one.
class Debug1FrameTest : public ShellCoreTest {
 protected:
  // An ASSERT here leaves at the first step that fails, so a later step can count on those before
  // it. GoogleTest then skips the test body but still calls TearDown.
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
    // Comes after StorageShutdown, so that the image file outlives the disk attached from it.
    std::remove(ImagePath.c_str());
  }

  // A 2 MiB FAT12 volume whose directory sub holds the empty files Files.
  void MakeVolume(const std::vector<std::string> &Files) {
    // The process id keeps test processes running side by side apart. Within one process the path
    // is the same for each call, and mkfs.fat -C refuses a file that exists, hence the remove.
    ImagePath = "/tmp/debug1-frame-" + std::to_string(getpid()) + ".img";
    std::remove(ImagePath.c_str());
    // mkfs.fat counts the size in blocks of 1024 bytes, so 2048 gives 2 MiB.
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
    // Handles[0] is the new volume only if it is the sole one; a volume left over from an earlier
    // row would make this 2.
    ASSERT_EQ(Count, 1u);
    EFI_HANDLE Volume = Handles[0];
    FreeBuffer(Handles);
    ASSERT_EQ(AddMapping(u"fs0:", GetHandleDevicePath(Volume), FALSE), EFI_SUCCESS);
    ASSERT_EQ(mShellProtocol.SetCurDir(nullptr, u"fs0:\\sub"), EFI_SUCCESS);
  }

  std::string Made(const CHAR16 *Extension) {
    CHAR16 *Name = MakeUnusedDefaultFileName(Extension);
    // A missing name becomes a text that no row expects, so the comparison fails and shows it.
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
    // An ASSERT inside MakeVolume returns from MakeVolume alone; this wrapper ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(MakeVolume(Case.Files));
    EXPECT_EQ(Made(u"txt"), Case.Expected);
    // Drops this row's disk and its fs0: mapping, so that the next MakeVolume starts without
    // either.
    StorageShutdown();
    FreeMapList();
  }
}

// How many package lists of the HII database carry Guid.
UINTN PackageListsOf(const EFI_GUID &Guid) {
  EFI_HII_DATABASE_PROTOCOL *Database = PlatformHiiDatabase();
  UINTN Size = 0;
  // The first call offers no buffer and learns the size in bytes. Any other status, such as that
  // for an empty database, counts as no lists.
  if (Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return 0;
  }
  std::vector<EFI_HII_HANDLE> Handles(Size / sizeof(EFI_HII_HANDLE));
  EXPECT_EQ(Database->ListPackageLists(Database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, Handles.data()),
            EFI_SUCCESS);
  UINTN Count = 0;
  for (EFI_HII_HANDLE Handle : Handles) {
    UINTN ListSize = 0;
    (void)Database->ExportPackageLists(Database, Handle, &ListSize, nullptr);
    std::vector<UINT8> List(ListSize);
    auto *Header = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data());
    // The size check comes first, as a failed size query leaves List empty with no header to read.
    if (ListSize >= sizeof(*Header) &&
        Database->ExportPackageLists(Database, Handle, &ListSize, Header) == EFI_SUCCESS &&
        std::memcmp(&Header->PackageListGuid, &Guid, sizeof(Guid)) == 0) {
      Count++;
    }
  }
  return Count;
}

// As the constructor and destructor lists do: debug 1, then bcfg in the profile Debug1, each
// package once while the libraries are registered and none after.
TEST_F(Debug1FrameTest, BcfgComesOnceAfterDebug1AndGoesWithIt) {
  constexpr EFI_GUID Debug1 = {0x25F200AA, 0xD3CB, 0x470A, {0xBF, 0x51, 0xE7, 0xD1, 0x62, 0xD2, 0x2E, 0x6F}};
  constexpr EFI_GUID Bcfg = {0x5F5F605D, 0x1583, 0x4A2D, {0xA6, 0xB2, 0xEB, 0x12, 0xDA, 0xB4, 0xA2, 0xB6}};
  ASSERT_EQ(RegisterCommandLibrary(&gDebug1CommandsLibrary, Image), EFI_SUCCESS);
  ASSERT_EQ(RegisterCommandLibrary(&gBcfgCommandLibrary, Image), EFI_SUCCESS);
  EXPECT_EQ(PackageListsOf(Debug1), 1u);
  EXPECT_EQ(PackageListsOf(Bcfg), 1u);
  const std::u16string Profiles = GetProfileList();
  EXPECT_NE(Profiles.find(u";Debug1;"), std::u16string::npos);
  // The first and the last occurrence are the same, so the name is there once although two
  // libraries use it.
  EXPECT_EQ(Profiles.find(u"Debug1"), Profiles.rfind(u"Debug1"));
  for (const CHAR16 *Command : {u"comp", u"setsize", u"smbiosview", u"bcfg"}) {
    EXPECT_NE(FindRegisteredCommand(Command), nullptr);
  }
  UnregisterCommandLibrary(&gBcfgCommandLibrary);
  UnregisterCommandLibrary(&gDebug1CommandsLibrary);
  EXPECT_EQ(PackageListsOf(Debug1), 0u);
  EXPECT_EQ(PackageListsOf(Bcfg), 0u);
}

}  // namespace
