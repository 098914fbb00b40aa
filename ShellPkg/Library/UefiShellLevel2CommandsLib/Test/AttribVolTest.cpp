// attrib and vol in the real Shell on FAT12, FAT16 and FAT32 volumes: what they show and
// change is what mattrib, mlabel and fsck.fat read from the image afterwards.
#include "FatScenario.h"

namespace {

// Each case fills a fresh FAT image with mtools, types a script of commands at the Shell, compares
// the whole transcript, then reads the same image back with host tools. The transcript shows what
// the Shell claims and the read-back shows what reached the disk, so both must agree. The image
// has to be complete before the Shell starts, because the Shell run changes it in place.
class AttribVolTest : public testing::TestWithParam<FAT_KIND> {
 protected:
  SCRATCH_FOLDER Scratch{"AttribVolTest"};
};

// b.txt starts read-only so that -r has something to clear, while a.txt gains both marks. The
// rejected lines in between must change nothing: after "+h -h" a.txt is still hidden and read-only
// in the last listing.
TEST_P(AttribVolTest, AttribAgreesWithMattrib) {
  // Must stand in the test body itself: the skip inside the macro returns from the function it is
  // expanded in.
  REQUIRE_FAT_TOOLS();
  const std::string Image = MakeFatVolume(Scratch, GetParam(), "fs0.img",
                                          {"mmd -i $I ::/d", "printf a | mcopy -i $I - ::/a.txt",
                                           "printf b | mcopy -i $I - ::/b.txt", "mattrib -i $I +r ::/b.txt"});
  ASSERT_FALSE(Image.empty());
  const SHELL_RESULT Result =
      TypeAtShell(Scratch, {Image},
                  Lines({"fs0:", "attrib", "attrib +h +r a.txt", "attrib -r b.txt", "attrib +h -h a.txt", "attrib +r",
                         "attrib nosuch", "%lasterror%", "cd d", "attrib", "cd ..", "attrib *.txt"}));
  // A successful change prints nothing, so the closing "attrib *.txt" is what shows it.
  // %lasterror% has to follow "attrib nosuch" directly, since it reports the status of the line
  // before it.
  EXPECT_EQ(Result.Transcript,
            "Shell> fs0:\nFS0:\\> attrib\nAttrib: D     d\nAttrib:  A    a.txt\nAttrib:  A  R b.txt\n"
            "FS0:\\> attrib +h +r a.txt\nFS0:\\> attrib -r b.txt\n"
            "FS0:\\> attrib +h -h a.txt\nattrib: Parameters conflict.\n"
            "FS0:\\> attrib +r\nattrib: Too few arguments.\n"
            "FS0:\\> attrib nosuch\nattrib: Cannot open file - 'nosuch'\n"
            "FS0:\\> %lasterror%\n'0xE' is not recognized as an internal or external command, operable program, or "
            "script file.\n"
            "FS0:\\> cd d\nFS0:\\d\\> attrib\nAttrib: D     .\nAttrib: D     ..\n"
            "FS0:\\d\\> cd ..\nFS0:\\> attrib *.txt\nAttrib:  A HR a.txt\nAttrib:  A    b.txt\nFS0:\\> ");
  std::string Attributes;
  // The single quotes keep the host's shell from expanding the pattern, so mattrib matches it
  // inside the image.
  ASSERT_EQ(RunTool("mattrib -i " + Image + " '::/*.txt'", &Attributes), 0);
  EXPECT_EQ(Attributes, "  A   HR     ::/a.txt\n  A          ::/b.txt\n");
  EXPECT_EQ(FsckProblems(Image), "");
}

// vol's sizes are the volume's clusters as fsck.fat counts them; its label is what mlabel reads.
TEST_P(AttribVolTest, VolShowsAndSetsWhatMlabelAndFsckRead) {
  REQUIRE_FAT_TOOLS();
  const std::string Image =
      MakeFatVolume(Scratch, GetParam(), "fs0.img", {"mmd -i $I ::/efi", "printf abc | mcopy -i $I - ::/efi/x.txt"});
  ASSERT_FALSE(Image.empty());
  std::string Fsck;
  RunTool("fsck.fat -n " + Image + " | tail -1", &Fsck);
  unsigned long Used = 0, Total = 0;
  // Skips to the cluster counts: from "fs0.img: 2 files, 3/502 clusters" it reads Used 3 and Total
  // 502.
  ASSERT_EQ(sscanf(Fsck.substr(Fsck.find(", ") + 2).c_str(), "%lu/%lu", &Used, &Total), 2) << Fsck;
  std::string Info;
  RunTool("minfo -i " + Image + " | grep -E '^(sector size|cluster size)'", &Info);
  unsigned long SectorSize = 0, ClusterSectors = 0;
  ASSERT_EQ(sscanf(Info.c_str(), "sector size: %lu bytes\ncluster size: %lu sectors", &SectorSize, &ClusterSectors), 2)
      << Info;
  // With 512-byte sectors and 4 sectors per cluster this is 2048, so 502 clusters with 3 used give
  // 1028096 bytes in total and 1021952 available. Sizes is worked out once, before the Shell runs,
  // and expected after each label change, so setting or clearing a label must not alter the free
  // space.
  const unsigned long Cluster = SectorSize * ClusterSectors;
  const std::string Sizes = std::to_string(Total * Cluster) + " bytes total disk space\n" +
                            std::to_string((Total - Used) * Cluster) + " bytes available on disk\n" +
                            std::to_string(Cluster) + " bytes in each allocation unit\n";
  const SHELL_RESULT Result = TypeAtShell(
      Scratch, {Image},
      Lines({"fs0:", "cd efi", "vol -n MYDISK", "vol -n TWELVECHARSX", "vol -n \"A B\"", "vol -d -n X", "vol -n",
             "vol a b"}));
  // Only the first vol succeeds. The twelve-character name, the name with a space and the
  // conflicting flags are refused, and the label read below is still MYDISK.
  EXPECT_EQ(Result.Transcript, "Shell> fs0:\nFS0:\\> cd efi\nFS0:\\efi\\> vol -n MYDISK\nVolume MYDISK (rw)\n" + Sizes +
                                   "FS0:\\efi\\> vol -n TWELVECHARSX\nvol: Bad value - 'TWELVECHARSX' for flag - '-n'\n"
                                   "FS0:\\efi\\> vol -n \"A B\"\nvol: Invalid argument - 'A B'\n"
                                   "FS0:\\efi\\> vol -d -n X\nvol: Flags conflict with - '-d' and '-n'\n"
                                   "FS0:\\efi\\> vol -n\nvol: Missing argument for flag - '-n'\n"
                                   "FS0:\\efi\\> vol a b\nvol: Too many arguments.\nFS0:\\efi\\> ");
  std::string Label;
  RunTool("mlabel -s -i " + Image + " ::", &Label);
  // mlabel pads the name to the eleven characters of a FAT label, hence five spaces after MYDISK.
  EXPECT_EQ(Label, " Volume label is MYDISK     \n");
  EXPECT_EQ(FsckProblems(Image), "");
  // Eleven characters fill the label; then vol fs0:\efi names the volume and -d clears it.
  const SHELL_RESULT Again = TypeAtShell(Scratch, {Image}, Lines({"vol fs0: -n ELEVENCHARS", "vol fs0:\\efi -d"}));
  // No drive is selected in this second run, so the prompt stays "Shell>" and vol must take the
  // volume from its argument. A cleared label leaves two spaces before "(rw)".
  EXPECT_EQ(Again.Transcript, "Shell> vol fs0: -n ELEVENCHARS\nVolume ELEVENCHARS (rw)\n" + Sizes +
                                  "Shell> vol fs0:\\efi -d\nVolume  (rw)\n" + Sizes + "Shell> ");
  RunTool("mlabel -s -i " + Image + " ::", &Label);
  EXPECT_EQ(Label, " Volume has no label\n");
  EXPECT_EQ(FsckProblems(Image), "");
}

// Two tests on three FAT kinds make six cases, with names ending in Fat12, Fat16 or Fat32.
INSTANTIATE_TEST_SUITE_P(Shell, AttribVolTest, testing::ValuesIn(kFatKinds), FatKindName);

}  // namespace
