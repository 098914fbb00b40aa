// The debug-1 commands of the aarch64 Shell on U-Boot's UEFI layer: smbiosview of U-Boot's own
// SMBIOS table against dmidecode reading the same bytes (taken from guest memory with QEMU's
// monitor and found by their anchor), and comp and setsize on U-Boot's FAT driver, the disk
// checked with fsck.fat and mdir afterwards.  The test takes the label "target" with the other
// U-Boot tests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "HostTool.h"
#include "QemuSession.h"
#include "ShellRun.h"

namespace {

constexpr const char *kPartition = "@@1M";
constexpr unsigned long long kRamBase = 0x40000000;
constexpr unsigned long long kRamSize = 512ull << 20;

const std::string kStartup =
  "fs0:\r\n"
  "echo TARGET-BEGIN\r\n"
  "smbiosview -s\r\n"
  "smbiosview -t 1\r\n"
  "setsize 300 new.bin\r\n"
  "setsize 5 readme.txt\r\n"
  "comp readme.txt same.txt\r\n"
  "comp same.txt same.txt\r\n"
  "echo TARGET-END\r\n";

// A file's bytes, read whole (the memory dump is 512 MiB).
std::string Slurp(const std::string &Path) {
  std::error_code Error;
  std::string Bytes(std::filesystem::file_size(Path, Error), '\0');
  if (Error) {
    return "";
  }
  std::ifstream(Path, std::ios::binary).read(Bytes.data(), std::streamsize(Bytes.size()));
  return Bytes;
}

void MakeDisk(const SCRATCH_FOLDER &Scratch, const std::string &Disk,
              const std::vector<std::pair<std::string, std::string>> &Files) {
  const std::string Volume = Disk + kPartition;
  ASSERT_EQ(RunTool("truncate -s 33M " + Disk + " && echo 'start=2048, type=e' | sfdisk -q " + Disk +
                    " && mkfs.fat -F 16 --offset 2048 " + Disk + " 32768 >/dev/null && mmd -i " + Volume +
                    " ::EFI ::EFI/BOOT"),
            0);
  for (const auto &[Name, Text] : Files) {
    std::ofstream(Scratch.Path("file"), std::ios::binary) << Text;
    ASSERT_EQ(RunTool("mcopy -i " + Volume + " " + Scratch.Path("file") + " ::" + Name), 0) << Name;
  }
}

unsigned Sum(const std::string &Bytes, size_t At, size_t Length) {
  unsigned Total = 0;
  for (size_t Index = 0; Index < Length; Index++) {
    Total += static_cast<unsigned char>(Bytes[At + Index]);
  }
  return Total & 0xFF;
}

template <typename T> T ReadAt(const std::string &Bytes, size_t At) {
  T Value;
  std::memcpy(&Value, Bytes.data() + At, sizeof(Value));
  return Value;
}

// The SMBIOS entry point in a dump of guest memory, as a dmidecode dump file (entry point at 0,
// table at 0x20, the address and checksums made to fit); empty when there is none.
std::string SmbiosDumpOf(const std::string &Ram) {
  // UEFI places the entry point anywhere, not on a paragraph as the legacy search wants.
  for (size_t At = Ram.find("_SM"); At != std::string::npos && At + 32 <= Ram.size(); At = Ram.find("_SM", At + 1)) {
    const bool Is64 = Ram.compare(At, 5, "_SM3_") == 0;
    if (!Is64 && Ram.compare(At, 4, "_SM_") != 0) {
      continue;
    }
    const size_t EntryLength = Is64 ? 0x18 : 0x1F;
    if (Sum(Ram, At, EntryLength) != 0) {
      continue;
    }
    std::string Entry = Ram.substr(At, EntryLength);
    const unsigned long long Address = Is64 ? ReadAt<unsigned long long>(Ram, At + 16) : ReadAt<unsigned>(Ram, At + 24);
    const size_t Length = Is64 ? ReadAt<unsigned>(Ram, At + 12) : ReadAt<unsigned short>(Ram, At + 22);
    if (Address < kRamBase || Address - kRamBase + Length > Ram.size()) {
      continue;
    }
    const unsigned Dumped = 0x20;
    std::memcpy(&Entry[Is64 ? 16 : 24], &Dumped, sizeof(Dumped));
    if (Is64) {
      std::memset(&Entry[20], 0, 4);
      Entry[5] = 0;
      Entry[5] = char(0x100 - Sum(Entry, 0, EntryLength));
    } else {
      Entry[21] = 0;
      Entry[21] = char(0x100 - Sum(Entry, 16, 15));
      Entry[4] = 0;
      Entry[4] = char(0x100 - Sum(Entry, 0, EntryLength));
    }
    return Entry + std::string(0x20 - EntryLength, '\0') + Ram.substr(Address - kRamBase, Length);
  }
  return "";
}

std::string ConsoleText(const std::string &Serial) {
  static const std::regex Controls("\x1b(\\[[0-9;?]*[ -/]*[@-~]|[78])|\r");
  return std::regex_replace(Serial, Controls, "");
}

TEST(Debug1OnUBoot, SmbiosViewAgreesWithDmidecodeAndCompAndSetSizeMeetItsFat) {
  SCRATCH_FOLDER Scratch("Debug1OnUBoot");
  const std::string Disk = Scratch.Path("disk.img");
  ASSERT_NO_FATAL_FAILURE(MakeDisk(Scratch, Disk,
                                   {{"EFI/BOOT/BOOTAA64.EFI", Slurp(VIRT_SHELL)},
                                    {"startup.nsh", kStartup},
                                    {"readme.txt", "A disk for the Shell on U-Boot.\r\n"},
                                    {"same.txt", "A disk for the Shell on U-Boot.\r\n"}}));
  QemuSession Qemu;
  ASSERT_TRUE(Qemu.Start({"qemu-system-aarch64", "-M", "virt", "-cpu", "cortex-a57", "-m", "512", "-nographic", "-nic",
                          "none", "-bios", UBOOT, "-drive", "if=none,format=raw,id=disk,file=" + Disk, "-device",
                          "virtio-blk-device,drive=disk"}));
  const size_t Countdown = Qemu.WaitFor(" seconds to skip ", 120);
  ASSERT_NE(Countdown, std::string::npos) << ConsoleText(Qemu.Output());
  Qemu.Type("\r");
  // The marker's echo, then the prompt after it: the script is done.
  const size_t End = Qemu.WaitFor("\nTARGET-END", 180, Countdown);
  ASSERT_NE(End, std::string::npos) << ConsoleText(Qemu.Output());
  ASSERT_NE(Qemu.WaitFor("FS0:\\> ", 30, End), std::string::npos);
  // QEMU's monitor (Ctrl-A c) saves the guest's memory while the Shell waits at its prompt.
  Qemu.Type("\x01" "c");
  ASSERT_NE(Qemu.WaitFor("(qemu) ", 10, End), std::string::npos);
  // A short name in the emulator's folder: the monitor takes no long line.  It redraws its
  // prompt as the line is typed, so the file's size tells when the copy is done.
  const std::string Ram = "ram-" + std::to_string(getpid()) + ".bin";
  Qemu.Type("pmemsave 0x40000000 0x20000000 " + Ram + "\n");
  std::error_code Error;
  const auto Saved = [&] {
    const std::uintmax_t Size = std::filesystem::file_size(Ram, Error);
    return !Error && Size >= kRamSize;
  };
  for (int Tick = 0; Tick < 600 && !Saved(); Tick++) {
    Qemu.WaitFor("\x01", 0, Qemu.Output().size());
    usleep(100 * 1000);
  }
  Qemu.Type("quit\n");
  Qemu.Stop();
  const std::string Console = ConsoleText(Qemu.Output());

  const std::string Dump = SmbiosDumpOf(Slurp(Ram));
  std::filesystem::remove(Ram, Error);
  ASSERT_FALSE(Dump.empty()) << "no SMBIOS entry point in guest memory\n" << Console;
  std::ofstream(Scratch.Path("smbios.bin"), std::ios::binary) << Dump;
  std::string Decoded;
  ASSERT_EQ(RunTool("dmidecode --from-dump " + Scratch.Path("smbios.bin"), &Decoded), 0) << Decoded;
  // -s: one line per handle dmidecode finds, in its order, of its type.
  const std::regex Theirs(R"(Handle 0x([0-9A-F]{4}), DMI type (\d+), (\d+) bytes)");
  const std::regex Ours(R"(Index=(\d+)   Type=(\d+)   Handle=0x([0-9A-F]+)   Offset=0x[0-9A-F]+   Length=0x[0-9A-F]+)");
  std::vector<std::pair<unsigned long, unsigned long>> TheirHandles, OurHandles;
  for (auto It = std::sregex_iterator(Decoded.begin(), Decoded.end(), Theirs); It != std::sregex_iterator(); ++It) {
    TheirHandles.emplace_back(std::stoul((*It)[2]), std::stoul((*It)[1], nullptr, 16));
  }
  for (auto It = std::sregex_iterator(Console.begin(), Console.end(), Ours); It != std::sregex_iterator(); ++It) {
    OurHandles.emplace_back(std::stoul((*It)[2]), std::stoul((*It)[3], nullptr, 16));
  }
  EXPECT_FALSE(TheirHandles.empty()) << Decoded;
  EXPECT_EQ(OurHandles, TheirHandles) << Console << Decoded;
  // The system information strings as dmidecode reads them.
  const std::regex Manufacturer("System Information\n\tManufacturer: ([^\n]*)\n\tProduct Name: ([^\n]*)\n");
  std::smatch Match;
  ASSERT_TRUE(std::regex_search(Decoded, Match, Manufacturer)) << Decoded;
  EXPECT_NE(Console.find("Manufacturer: " + Match[1].str() + "\nProductName: " + Match[2].str() + "\n"),
            std::string::npos)
    << Console;

  // comp and setsize on U-Boot's FAT driver.  U-Boot's file protocol refuses a new size in
  // SetInfo (it makes the file but changes only names and attributes), which setsize reports;
  // the volume stays sound and the files as they were.
  EXPECT_NE(Console.find("FS0:\\> setsize 300 new.bin\nsetsize: Unable to change size on 'new.bin'\n"
                         "FS0:\\> setsize 5 readme.txt\nsetsize: Unable to change size on 'readme.txt'\n"
                         "FS0:\\> comp readme.txt same.txt\n[no differences encountered]\n"
                         "FS0:\\> comp same.txt same.txt\n[no differences encountered]\n"),
            std::string::npos)
    << Console;
  std::string Check;
  const std::string Partition = Scratch.Path("partition.img");
  EXPECT_EQ(RunTool("dd if=" + Disk + " of=" + Partition + " bs=512 skip=2048 count=65536 2>/dev/null && fsck.fat -n " +
                    Partition, &Check), 0)
    << Check;
  std::string Listing;
  ASSERT_EQ(RunTool("mdir -b -i " + Disk + kPartition + " ::", &Listing), 0) << Listing;
  EXPECT_NE(Listing.find("::/new.bin\n"), std::string::npos) << Listing;
  ASSERT_EQ(RunTool("mcopy -n -i " + Disk + kPartition + " ::readme.txt " + Scratch.Path("readme.txt")), 0);
  EXPECT_EQ(Slurp(Scratch.Path("readme.txt")), "A disk for the Shell on U-Boot.\r\n");
}

}  // namespace
