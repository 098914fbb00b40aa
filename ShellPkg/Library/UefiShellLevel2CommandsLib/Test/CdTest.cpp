// cd in the real Shell on FAT12, FAT16 and FAT32 volumes: the prompt shows where each line
// left the current directory, and %lasterror% (typed as a command, so the Shell names it)
// shows that a failed cd reports an error status to scripts.
#include "FatScenario.h"

namespace {

// Builds the Shell's complaint about an unknown command, which the test uses to read a status:
// %lasterror% typed alone expands to a value such as 0xE, and the Shell quotes that value back.
// The cd script runs in one Shell session, so each line starts in the directory the previous one
// left, and inserting or moving a line changes the prompts expected after it.
std::string NotRecognized(const std::string &Name) {
  return "'" + Name + "' is not recognized as an internal or external command, operable program, or script file.\n";
}

class CdTest : public testing::TestWithParam<FAT_KIND> {
 protected:
  SCRATCH_FOLDER Scratch{"CdTest"};
};

TEST_P(CdTest, ChangesWithinTheCurrentVolumeAndReportsFailures) {
  REQUIRE_FAT_TOOLS();
  // ::/efi is listed before ::/efi/boot because a parent must exist first. The inner quotes keep
  // "my dir" one argument for the host's shell.
  const std::string Image = MakeFatVolume(Scratch, GetParam(), "fs0.img",
                                          {"mmd -i $I ::/efi ::/efi/boot '::/my dir'",
                                           "printf x | mcopy -i $I - ::/efi/a.txt"});
  ASSERT_FALSE(Image.empty());
  const SHELL_RESULT Result = TypeAtShell(Scratch, {Image},
                                          Lines({"fs0:", "cd", "cd efi\\boot", "cd", "cd ..", "cd..", "cd \"my dir\"",
                                                 "cd\\", "cd fs1:\\x", "%lasterror%", "cd efi\\a.txt", "%lasterror%",
                                                 "cd nodir", "cd -x", "cd fs0:efi", "%lasterror%", "cd FS0:\\",
                                                 "cd \"my\"\" dir\"", "cd a b", "cd fs0:"}));
  // 111 means the Shell was still waiting for input when the keys ran out, so no cd line ended it
  // early.
  EXPECT_EQ(Result.ExitCode, 111) << Result.Errors;
  // A bare cd prints "FS0:" at the root, without the backslash the prompt shows, but the full path
  // elsewhere. With one disk attached, fs1: has no mapping. Each %lasterror% directly follows the
  // cd it checks, and the 0x0 after "cd fs0:efi" shows that a success replaces the error left by
  // earlier lines. The quoted pieces "my" and " dir" join into one name, and "cd fs0:" neither
  // moves nor prints.
  EXPECT_EQ(Result.Transcript, "Shell> fs0:\n"
                               "FS0:\\> cd\n"
                               "FS0:\n"
                               "FS0:\\> cd efi\\boot\n"
                               "FS0:\\efi\\boot\\> cd\n"
                               "FS0:\\efi\\boot\n"
                               "FS0:\\efi\\boot\\> cd ..\n"
                               "FS0:\\efi\\> cd..\n"
                               "FS0:\\> cd \"my dir\"\n"
                               "FS0:\\my dir\\> cd\\\n"
                               "FS0:\\> cd fs1:\\x\n"
                               "cd: No mapping found.\n"
                               "FS0:\\> %lasterror%\n" +
                                   NotRecognized("0xE") +
                                   "FS0:\\> cd efi\\a.txt\n"
                                   "cd: 'FS0:\\efi\\a.txt' is not a directory.\n"
                                   "FS0:\\> %lasterror%\n" +
                                   NotRecognized("0xE") +
                                   "FS0:\\> cd nodir\n"
                                   "cd: 'FS0:\\nodir' is not a directory.\n"
                                   "FS0:\\> cd -x\n"
                                   "cd: Unknown flag - '-x'\n"
                                   "FS0:\\> cd fs0:efi\n"
                                   "FS0:\\efi\\> %lasterror%\n" +
                                   NotRecognized("0x0") +
                                   "FS0:\\efi\\> cd FS0:\\\n"
                                   "FS0:\\> cd \"my\"\" dir\"\n"
                                   "FS0:\\my dir\\> cd a b\n"
                                   "cd: Too many arguments.\n"
                                   "FS0:\\my dir\\> cd fs0:\n"
                                   "FS0:\\my dir\\> ");
  // Changing directory, even when it fails, must leave the volume consistent.
  EXPECT_EQ(FsckProblems(Image), "");
}

// Runs the whole script once per FAT kind, and the same transcript must hold for all three.
INSTANTIATE_TEST_SUITE_P(Shell, CdTest, testing::ValuesIn(kFatKinds), FatKindName);

}  // namespace
