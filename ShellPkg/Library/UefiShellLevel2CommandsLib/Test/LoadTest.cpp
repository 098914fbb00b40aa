// load through the real Shell with the platform's test modules on the volume: a driver stays
// loaded, an application and an image the security policy refuses do not, every controller is
// connected unless -nc is given, and each failure reaches lasterror with its own status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>

#include "ShellRun.h"

namespace {

class LoadTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Scratch.Path("volume"));
    for (const char *Module : {"TestShellDriver", "TestShellApp", "TestHybridDriver"}) {
      std::filesystem::copy_file(std::string(TEST_MODULES) + "/" + Module + ".so",
                                 Scratch.Path("volume/") + Module + ".so");
    }
  }
  // The script's transcript from the line after "fs0:" on, load addresses shown as "@".
  std::string Run(const std::string &Lines, const SHELL_RUN &More = {}) {
    const SHELL_RESULT Result = RunShellScript(Scratch, "fs0:\r\n" + Lines, "", "test.nsh", More);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
    const std::string Shown = std::regex_replace(Result.Transcript, std::regex("loaded at [0-9A-F]+"), "loaded at @");
    return Shown.substr(Shown.find("FS0:\\> ") == std::string::npos ? 0 : Shown.find("FS0:\\> "));
  }
  // Which test modules the loaded-image handles name.
  static std::string LoadedModules(const std::string &Transcript) {
    std::string Modules;
    for (const char *Module : {"TestShellDriver", "TestShellApp", "TestHybridDriver"}) {
      if (Transcript.find(std::string("LoadedImage(\\") + Module) != std::string::npos) {
        Modules += std::string(Module) + " ";
      }
    }
    return Modules;
  }

  SCRATCH_FOLDER Scratch{"LoadTest"};
};

TEST_F(LoadTest, ArgumentErrorsAndMissingFiles) {
  EXPECT_EQ(Run("load\r\nset lasterror\r\nload nothing.efi\r\nset lasterror\r\n"
                "load -nc TestShellDriver.so nothing.efi\r\nset lasterror\r\nload -x\r\n"),
            "FS0:\\> load\nload: Too few arguments.\n"
            "FS0:\\> set lasterror\nlasterror = 0x2\n"
            "FS0:\\> load nothing.efi\nload: File not found - 'nothing.efi'\n"
            "FS0:\\> set lasterror\nlasterror = 0xE\n"
            "FS0:\\> load -nc TestShellDriver.so nothing.efi\n"
            "Image 'FS0:\\TestShellDriver.so' loaded at @ - Success\n"
            "load: File not found - 'nothing.efi'\n"
            "FS0:\\> set lasterror\nlasterror = 0xE\n"
            "FS0:\\> load -x\nload: Unknown flag - '-x'\n");
}

// An application is not started and not kept; a failure of any file counts, not only of the
// last argument's.
TEST_F(LoadTest, AnApplicationIsRefusedAndUnloaded) {
  const std::string Shown =
      Run("load -nc TestShellApp.so TestShellDriver.so\r\nset lasterror\r\ndh -p LoadedImage\r\n");
  EXPECT_EQ(Shown.substr(0, Shown.find("FS0:\\> dh")),
            "FS0:\\> load -nc TestShellApp.so TestShellDriver.so\n"
            "Image 'FS0:\\TestShellApp.so' is not a driver.\n"
            "Image 'FS0:\\TestShellDriver.so' loaded at @ - Success\n"
            "FS0:\\> set lasterror\nlasterror = 0x2\n");
  EXPECT_EQ(LoadedModules(Shown), "TestShellDriver ");
}

// LoadImage hands back a refused image loaded all the same: load unloads it and reports
// SHELL_SECURITY_VIOLATION (26), and the next file is still loaded.
TEST_F(LoadTest, AnImageTheSecurityPolicyRefusesIsNotKept) {
  SHELL_RUN More;
  More.RunnerOptions = {"--deny-image", "TestHybridDriver"};
  const std::string Shown =
      Run("load -nc TestHybridDriver.so TestShellDriver.so\r\nset lasterror\r\ndh -p LoadedImage\r\n", More);
  EXPECT_EQ(Shown.substr(0, Shown.find("FS0:\\> dh")),
            "FS0:\\> load -nc TestHybridDriver.so TestShellDriver.so\n"
            "Image 'FS0:\\TestHybridDriver.so' refused by the security policy - Security Violation\n"
            "Image 'FS0:\\TestShellDriver.so' loaded at @ - Success\n"
            "FS0:\\> set lasterror\nlasterror = 0x1A\n");
  EXPECT_EQ(LoadedModules(Shown), "TestShellDriver ");
}

TEST_F(LoadTest, WildcardsLoadEveryMatchingDriver) {
  const std::string Shown = Run("load -nc Test*Driver.so\r\nset lasterror\r\ndh -p LoadedImage\r\n");
  EXPECT_NE(Shown.find("Image 'FS0:\\TestHybridDriver.so' loaded at @ - Success\n"), std::string::npos) << Shown;
  EXPECT_NE(Shown.find("Image 'FS0:\\TestShellDriver.so' loaded at @ - Success\n"), std::string::npos) << Shown;
  EXPECT_NE(Shown.find("lasterror = 0x0\n"), std::string::npos) << Shown;
  EXPECT_EQ(LoadedModules(Shown), "TestShellDriver TestHybridDriver ");
}

// The runner leaves the controllers unconnected: the FAT image on the second disk has a file
// system only once load has connected every controller, which -nc does not.
TEST_F(LoadTest, ConnectsEveryControllerUnlessToldNotTo) {
  ASSERT_TRUE(MakeFatImage(Scratch.Path("fat.img"), 12, 1024));
  SHELL_RUN More;
  More.Disks = {Scratch.Path("fat.img")};
  More.RunnerOptions = {"--no-connect"};
  const std::pair<const char *, int> Cases[] = {{"load -nc TestShellDriver.so", 1}, {"load TestShellDriver.so", 2}};
  for (const auto &[Line, FileSystems] : Cases) {
    const std::string Shown = Run(std::string(Line) + "\r\ndh -p SimpleFileSystem\r\n", More);
    const std::string Listing = Shown.substr(Shown.find("FS0:\\> dh"));
    EXPECT_EQ(std::count(Listing.begin(), Listing.end(), '\n') - 2, FileSystems) << Line << "\n" << Listing;
  }
}

}  // namespace
