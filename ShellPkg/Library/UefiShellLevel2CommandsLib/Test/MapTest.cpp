// map in the real Shell over FAT12, FAT16 and FAT32 volumes on SATA and USB: the table and its
// filters, user-defined names by mapping and by (hexadecimal) handle number, deletion by
// pattern, and the defaults rebuilt once a disk is gone.  Each transcript is compared whole.
#include <filesystem>

#include "FatScenario.h"

namespace {

std::string NotRecognized(const std::string &Name) {
  return "'" + Name + "' is not recognized as an internal or external command, operable program, or script file.\n";
}

const std::string kSata0 = "          PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)\n";
const std::string kUsb1 = "          PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)\n";
const std::string kSata2 = "          PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x2,0xFFFF,0x0)\n";

class MapTest : public testing::Test {
 protected:
  // FAT12 on SATA port 0, FAT16 on a USB stick at port 1, FAT32 on SATA port 2.
  void SetUp() override {
    if (!HaveFatTools()) {
      GTEST_SKIP() << "mkfs.fat, fsck.fat and mtools are needed";
    }
    for (const FAT_KIND &Kind : kFatKinds) {
      Images.push_back(MakeFatVolume(Scratch, Kind, "fat" + std::to_string(Kind.Bits) + ".img",
                                     {"printf x | mcopy -i $I - ::/x.txt"}));
      ASSERT_FALSE(Images.back().empty());
    }
  }
  void TearDown() override {
    for (const std::string &Image : Images) {
      EXPECT_EQ(FsckProblems(Image), "") << Image;
    }
  }
  std::vector<std::string> Disks() const { return {Images[0], "usb:" + Images[1], Images[2]}; }

  SCRATCH_FOLDER Scratch{"MapTest"};
  std::vector<std::string> Images;
};

TEST_F(MapTest, ShowsTheTableAndItsFilters) {
  const SHELL_RESULT Result =
      TypeAtShell(Scratch, Disks(),
                  Lines({"map", "map -c", "map -t hd,cd", "map -t fs", "map -t HD", "map -v -t hd", "map -sfo fs0:",
                         "map fs0:", "map -v fs2", "map fs*", "map nosuch", "%lasterror%", "map -v -f"}));
  EXPECT_EQ(Result.ExitCode, 111) << Result.Errors;
  const std::string Fs1 = "      FS1: Alias(s):F1a65535a:;BLK1:\n" + kSata0;
  const std::string Fs0 = "      FS0: Alias(s):HD0b0:;BLK0:\n" + kUsb1;
  const std::string Fs2 = "      FS2: Alias(s):F1c65535a:;BLK2:\n" + kSata2;
  const auto Verbose = [](const std::string &Handle, const std::string &Removable, const std::string &Name) {
    return "         Handle:      [" + Handle + "]\n         Media Type:  Unknown\n         Removable:   " + Removable +
           "\n         Current Dir: " + Name + "\n";
  };
  EXPECT_EQ(Result.Transcript,
            "Shell> map\nMapping table\n" + Fs1 + Fs0 + Fs2 +
                "Shell> map -c\nMapping table\n"
                "F1a65535a: Alias(s):FS1:;BLK1:\n" + kSata0 +
                "    HD0b0: Alias(s):FS0:;BLK0:\n" + kUsb1 +
                "F1c65535a: Alias(s):FS2:;BLK2:\n" + kSata2 +
                // Each type is a table of its own under one header; none is a CD.
                "Shell> map -t hd,cd\nMapping table\n" + Fs0 + "map: No mapping found.\n"
                "Shell> map -t fs\nmap: Invalid argument - 'fs'\n"
                "Shell> map -t HD\nmap: Invalid argument - 'HD'\n"
                "Shell> map -v -t hd\nMapping table\n" + Fs0 +
                // -sfo takes fs0: as its value: every mapping, none of the aliases.
                "Shell> map -sfo fs0:\nShellCommand,\"map\"\n"
                "Mappings,\"FS1:\",\"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)\",\"\"\n"
                "Mappings,\"FS0:\",\"PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)\",\"\"\n"
                "Mappings,\"FS2:\",\"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x2,0xFFFF,0x0)\",\"\"\n"
                "Shell> map fs0:\nMapping table\n" + Fs0 +
                "Shell> map -v fs2\nMapping table\n" + Fs2 +
                "Shell> map fs*\nMapping table\n" + Fs1 + Fs0 + Fs2 +
                "Shell> map nosuch\nMapping table\nmap: Cannot find mapped device - 'nosuch'\n"
                "Shell> %lasterror%\n" + NotRecognized("0x0") +
                "Shell> map -v -f\nMapping table\n" + Fs1 + Verbose("08", "No", "FS1:") + Fs0 +
                Verbose("09", "Yes", "FS0:") + Fs2 + Verbose("0A", "No", "FS2:") + "Shell> ");
}

// The cannot-find message is written over the header line on screen.
TEST_F(MapTest, ANameNoDeviceHasReplacesTheHeaderOnScreen) {
  const SHELL_RESULT Result = TypeAtShell(Scratch, Disks(), Lines({"map nosuch"}));
  EXPECT_NE(Result.Screen.find("Shell> map nosuch\nmap: Cannot find mapped device - 'nosuch'\nShell>"),
            std::string::npos)
      << Result.Screen;
}

TEST_F(MapTest, AddsNamesByMappingAndHexadecimalHandleAndDeletesByPattern) {
  const SHELL_RESULT Result = TypeAtShell(
      Scratch, Disks(),
      Lines({"map floppy fs0:", "floppy:", "cd", "map flo-ppy fs0:", "map floppy fs0", "map third A", "map dec 10",
             "map fs0 fs0:", "map -d floppy: -v", "map -d", "map -d floppy:", "%lasterror%", "map -d nosuch:",
             "%lasterror%", "map -d f*", "map", "map a b c"}));
  EXPECT_EQ(Result.ExitCode, 111) << Result.Errors;
  EXPECT_EQ(Result.Transcript,
            "Shell> map floppy fs0:\nMapping table\n"
            "      FS0: Alias(s):HD0b0:;BLK0:;floppy:\n" + kUsb1 +
            "Shell> floppy:\n"
            "floppy:\\> cd\n"
            "floppy:\n"
            "floppy:\\> map flo-ppy fs0:\nmap: Invalid argument - 'flo-ppy'\n"
            "floppy:\\> map floppy fs0\nmap: Invalid argument - 'fs0'\n"
            // Handle numbers are hexadecimal, as map -v and dh show them: A is FS2:'s device
            // and 10 is handle 0x10, which does not exist.
            "floppy:\\> map third A\nMapping table\n"
            "      FS2: Alias(s):F1c65535a:;BLK2:;third:\n" + kSata2 +
            "floppy:\\> map dec 10\nmap: Invalid argument - '10'\n"
            // A name given anew replaces the old one: FS0: goes, fs0: comes after the others.
            "floppy:\\> map fs0 fs0:\nMapping table\n"
            "    HD0b0: Alias(s):BLK0:;floppy:;fs0:\n" + kUsb1 +
            "floppy:\\> map -d floppy: -v\nmap: Parameters conflict.\n"
            "floppy:\\> map -d\nmap: Too few arguments.\n"
            // Deleting the current drive's name leaves no current directory.
            "floppy:\\> map -d floppy:\n"
            "Shell> %lasterror%\n" + NotRecognized("0x0") +
            "Shell> map -d nosuch:\nmap: Cannot find mapped device - 'nosuch:'\n"
            "Shell> %lasterror%\n" + NotRecognized("0x2") +
            // The pattern takes the first matching name of every device.
            "Shell> map -d f*\n"
            "Shell> map\nMapping table\n"
            "F1a65535a: Alias(s):BLK1:\n" + kSata0 +
            "    HD0b0: Alias(s):BLK0:\n" + kUsb1 +
            "F1c65535a: Alias(s):BLK2:;third:\n" + kSata2 +
            "Shell> map a b c\nmap: Too many arguments.\n"
            "Shell> ");
}

// map -r brings a deleted default name back.  The runner cannot unplug a disk while it runs:
// the second run starts without the first disk, and the other one, now on SATA port 0, is FS0:.
TEST_F(MapTest, ResetGivesTheRemainingDiskTheFirstDefaultName) {
  const std::string Keys = Lines({"map -d fs0:", "map -r"});
  const SHELL_RESULT Both = TypeAtShell(Scratch, {Images[0], Images[2]}, Keys);
  EXPECT_EQ(Both.Transcript, "Shell> map -d fs0:\nShell> map -r\nMapping table\n"
                             "      FS0: Alias(s):F0a65535a:;BLK0:\n" + kSata0 +
                             "      FS1: Alias(s):F0b65535a:;BLK1:\n"
                             "          PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)\nShell> ");
  const SHELL_RESULT Second = TypeAtShell(Scratch, {Images[2]}, Keys);
  EXPECT_EQ(Second.Transcript, "Shell> map -d fs0:\nShell> map -r\nMapping table\n"
                               "      FS0: Alias(s):F0a65535a:;BLK0:\n" + kSata0 + "Shell> ");
}

// A volume without block I/O (a host folder): deleting its name is no failure.
TEST(MapWithoutBlockDevicesTest, DeletesANameWhenNoDeviceHasBlockIo) {
  SCRATCH_FOLDER Scratch{"MapFolderTest"};
  std::filesystem::create_directories(Scratch.Path("folder"));
  const SHELL_RESULT Result =
      TypeAtShell(Scratch, {Scratch.Path("folder")}, Lines({"map -d fs0:", "%lasterror%", "map"}));
  EXPECT_EQ(Result.Transcript, "Shell> map -d fs0:\nShell> %lasterror%\n" + NotRecognized("0x0") +
                                   "Shell> map\nMapping table\n       F0: Alias(s):\n"
                                   "          VenHw(5C1F3B6A-8E21-4D0B-A73C-1E9462F04800)\nShell> ");
}

}  // namespace
