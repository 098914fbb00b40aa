// A booted platform with what a level-3 command needs to run in the test's own process: a
// console, HII, a collation, the command registry, the real shell protocol, the level-3
// library registered, and a shell-parameters record on the image whose streams are the
// shell's own (a test may point them elsewhere before it runs a command).
#pragma once

#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiHiiServicesLib.h>

#include <string>
#include <vector>

#include "FileHandleWrappers.h"
#include "Platform/Collation/Collation.h"
#include "Platform/Console/Console.h"
#include "Platform/Core/Image.h"
#include "Platform/Hii/Hii.h"
#include "ShellCoreFixture.h"
#include "ShellLibraryConstructors.h"
#include "ShellProtocol.h"
#include "UefiShellLevel3CommandsLib.h"

class LEVEL3_COMMAND_TEST : public ShellCoreTest {
 protected:
  void SetUp() override {
    ShellCoreTest::SetUp();
    ASSERT_EQ(PlatformConsoleInit({}), EFI_SUCCESS);
    ASSERT_EQ(PlatformInstallHii(), EFI_SUCCESS);
    EFI_HANDLE RoutingHandle = nullptr;  // located by the HII services, never called here
    ASSERT_EQ(gBS->InstallProtocolInterface(&RoutingHandle, &gEfiHiiConfigRoutingProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &mRouting),
              EFI_SUCCESS);
    EFI_HANDLE Collation = nullptr;
    ASSERT_EQ(PlatformInstallCollation(&Collation), EFI_SUCCESS);
    Image = PlatformFirmwareImageHandle();
    UefiBootServicesTableLibConstructor(Image, St);
    UefiHiiServicesLibConstructor(Image, St);
    ASSERT_EQ(ShellCommandLibConstructor(Image, St), EFI_SUCCESS);
    ASSERT_EQ(InstallShellProtocol(Image), EFI_SUCCESS);
    ASSERT_EQ(RegisterCommandLibrary(&gLevel3CommandsLibrary, Image), EFI_SUCCESS);
    Parameters.StdIn = &StdInFile;
    Parameters.StdOut = &StdOutFile;
    Parameters.StdErr = &StdErrFile;
    ASSERT_EQ(gBS->InstallProtocolInterface(&Image, &gEfiShellParametersProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Parameters),
              EFI_SUCCESS);
  }
  void TearDown() override {
    ReleaseShellLibrary(Image);
    EXPECT_EQ(gBS->UninstallProtocolInterface(Image, &gEfiShellParametersProtocolGuid, &Parameters), EFI_SUCCESS);
    UnregisterCommandLibrary(&gLevel3CommandsLibrary);
    ShellCommandLibDestructor(Image, St);
    EXPECT_EQ(UninstallShellProtocol(Image), EFI_SUCCESS);
    PlatformConsoleShutdown();
    ShellCoreTest::TearDown();
  }

  // Runs Handler with Words (the command's name first) as its arguments.
  SHELL_STATUS RunHandler(SHELL_RUN_COMMAND Handler, std::vector<std::u16string> Words) {
    std::vector<CHAR16 *> Argv;
    for (std::u16string &Word : Words) {
      Argv.push_back(Word.data());
    }
    Parameters.Argv = Argv.data();
    Parameters.Argc = Argv.size();
    const SHELL_STATUS Status = Handler(nullptr, St);
    FreeRecordedBuffers(&ShellInfoObject.ReturnedBuffers);
    return Status;
  }

  EFI_HII_CONFIG_ROUTING_PROTOCOL mRouting = {};
  EFI_HANDLE Image = nullptr;
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
};
