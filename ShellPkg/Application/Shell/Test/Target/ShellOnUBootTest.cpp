// The aarch64 Shell on firmware it was not written with: U-Boot's UEFI layer on QEMU's virt
// machine boots \EFI\BOOT\BOOTAA64.EFI from a FAT disk, the Shell runs startup.nsh, and its
// console transcript matches the same script run headless on the host build, after
// normalising only what must differ: the firmware's vendor and revision, the map table's device
// paths and consistent names, the clock (ls dates and times), the sizes that the firmware's file system gives directories, and the countdown,
// whose length depends on when the key arrives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "HostTool.h"
#include "NetBed.h"
#include "QemuSession.h"
#include "ShellRun.h"

namespace {

const std::string kStartup =
  "fs0:\r\n"
  "echo TARGET-BEGIN\r\n"
  "set greeting hello\r\n"
  "echo %greeting% world\r\n"
  "for %a in one two three\r\n"
  "  echo item %a\r\n"
  "endfor\r\n"
  "if %greeting% == hello then\r\n"
  "  echo the greeting is set\r\n"
  "endif\r\n"
  "ls\r\n"
  "ls data\r\n"
  "type readme.txt\r\n"
  "cp data\\one.txt copy.txt\r\n"
  "rm data\\two.txt\r\n"
  "ls data\r\n"
  "type copy.txt\r\n"
  "help ls\r\n"
  "drvcfg\r\n"
  "load drivers\\LinkCheck.efi\r\n"
  "load drivers\\Norvik.efi\r\n"
  "echo TARGET-END\r\n"
  "exit 7\r\n";

// The partition starts at 1 MiB: U-Boot looks for its boot file on partition 1 only.
constexpr const char *kPartition = "@@1M";

std::string Quoted(const std::string &Path) { return "'" + Path + "'"; }

// A 33 MiB disk with an MBR and one FAT16 partition holding Files (name on the disk, text).
void MakeDisk(const SCRATCH_FOLDER &Scratch, const std::string &Disk,
              const std::vector<std::pair<std::string, std::string>> &Files) {
  const std::string Volume = Quoted(Disk + kPartition);
  ASSERT_EQ(RunTool("truncate -s 33M " + Quoted(Disk) + " && echo 'start=2048, type=e' | sfdisk -q " + Quoted(Disk) +
                    " && mkfs.fat -F 16 --offset 2048 " + Quoted(Disk) + " 32768 >/dev/null"),
            0);
  for (const auto &[Name, Text] : Files) {
    for (size_t Slash = Name.find('/'); Slash != std::string::npos; Slash = Name.find('/', Slash + 1)) {
      (void)RunTool("mmd -i " + Volume + " ::" + Name.substr(0, Slash));  // fails when it exists
    }
    std::ofstream(Scratch.Path("file"), std::ios::binary) << Text;
    ASSERT_EQ(RunTool("mcopy -i " + Volume + " " + Scratch.Path("file") + " ::" + Name), 0) << Name;
  }
}

std::string Slurp(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

std::vector<std::string> QemuArguments(const std::string &Disk) {
  return {"qemu-system-aarch64", "-M", "virt", "-cpu", "cortex-a57", "-m", "512", "-nographic", "-nic", "none",
          "-bios", UBOOT, "-drive", "if=none,format=raw,id=disk,file=" + Disk, "-device",
          "virtio-blk-device,drive=disk"};
}

// The console as text: terminal control sequences dropped, lines ended by "\n" alone.
std::string ConsoleText(const std::string &Serial) {
  static const std::regex Controls("\x1b(\\[[0-9;?]*[ -/]*[@-~]|[78])|\r");
  return std::regex_replace(Serial, Controls, "");
}

// U-Boot's own lines on the shared console: it keeps non-volatile variables in a file on an EFI
// system partition, which this disk does not have, and says so after each SetVariable.
std::string WithoutFirmwareLines(const std::string &Text) {
  static const std::regex Lines("\nNo EFI system partition\nFailed to persist EFI variables\n");
  return std::regex_replace(Text, Lines, "\n");
}

// The debug UART of the virt machine is its console: Norvik's report that a disk is no
// firmware volume reaches the U-Boot console, and the host's serial log.
constexpr const char *kNorvikReport = "Norvik - not loaded from a firmware volume: no PCD database\n";

std::string WithoutDebugLines(const std::string &Text) {
  std::string Out = Text;
  for (size_t At = Out.find(kNorvikReport); At != std::string::npos; At = Out.find(kNorvikReport)) {
    Out.erase(At, std::strlen(kNorvikReport));
  }
  return Out;
}

// Every entry of the disk's volume, one per line.
std::string Entries(const std::string &Disk) {
  std::string Listing;
  EXPECT_EQ(RunTool("mdir -/ -b -i " + Quoted(Disk + kPartition) + " ::", &Listing), 0) << Listing;
  return Listing;
}

// From the banner to the end of the line that names the end marker last; then normalised.
std::string Compared(const std::string &Transcript) {
  const size_t Begin = Transcript.find("UEFI Interactive Shell");
  const size_t Marker = Transcript.rfind("TARGET-END");
  if (Begin == std::string::npos || Marker == std::string::npos || Marker < Begin) {
    return "(no transcript between the markers)\n" + Transcript;
  }
  std::string Text = Transcript.substr(Begin, Transcript.find('\n', Marker) + 1 - Begin);
  static const std::pair<std::regex, const char *> Normalised[] = {
    {std::regex("(UEFI v[0-9.]+) \\([^()\n]*, 0x[0-9A-Fa-f]+\\)"), "$1 (VENDOR, REVISION)"},
    {std::regex("[0-9]{2}/[0-9]{2}/[0-9]{4}  [0-9]{2}:[0-9]{2}"), "MM/DD/YYYY  hh:mm"},
    // The map table: the device paths of the disk, and the consistent names made from them.
    {std::regex("(\n {10})[A-Z][A-Za-z0-9]*\\([^\n]*"), "$1DEVICE-PATH"},
    {std::regex("(Alias\\(s\\):)[A-Z]+[0-9][0-9a-z]*:;"), "$1CONSISTENT:;"},
    // A directory's size is the firmware's choice: U-Boot gives 0, the host its clusters.
    {std::regex("<DIR> +[0-9,]+"), "<DIR>        SIZE"},
    {std::regex("(Press ESC in [0-9]+ seconds? to skip startup.nsh or any other key to continue.)+"), "COUNTDOWN"},
  };
  for (const auto &[Pattern, Replacement] : Normalised) {
    Text = std::regex_replace(Text, Pattern, Replacement);
  }
  return Text;
}

// Typed at U-Boot's prompt: the image from the disk's partition, then started.
void BootFromPrompt(QemuSession &Qemu, const std::string &Image) {
  ASSERT_NE(Qemu.WaitFor("Hit any key to stop autoboot", 120), std::string::npos) << Qemu.Output();
  Qemu.Type("\r");
  const size_t Prompt = Qemu.WaitFor("=> ", 30);
  ASSERT_NE(Prompt, std::string::npos) << Qemu.Output();
  Qemu.Type("load virtio 0:1 ${kernel_addr_r} " + Image + "\r");
  const size_t Loaded = Qemu.WaitFor("=> ", 30, Prompt);
  ASSERT_NE(Loaded, std::string::npos) << Qemu.Output();
  Qemu.Type("bootefi ${kernel_addr_r}\r");
}

// The debug channel at the virt machine's PL011: a message and an assertion report arrive.
TEST(ShellOnUBoot, DebugMessageAndAssertionReachTheSerialConsole) {
  SCRATCH_FOLDER Scratch("UartProbe");
  const std::string Disk = Scratch.Path("disk.img");
  ASSERT_NO_FATAL_FAILURE(MakeDisk(Scratch, Disk, {{"UartProbe.efi", Slurp(VIRT_UART_PROBE)}}));
  QemuSession Qemu;
  ASSERT_TRUE(Qemu.Start(QemuArguments(Disk)));
  ASSERT_NO_FATAL_FAILURE(BootFromPrompt(Qemu, "UartProbe.efi"));
  const std::string Report = "ASSERT [UartProbe] ShellPkg/Application/Shell/Test/Target/UartProbe.cpp(10): "
                             "SystemTable == NULL_POINTER";
  const size_t Reported = Qemu.WaitFor(Report, 60);
  ASSERT_NE(Reported, std::string::npos) << Qemu.Output();
  Qemu.WaitFor("\n", 5, Reported);
  EXPECT_NE(ConsoleText(Qemu.Output()).find("\nUartProbe: debug UART at 0x9000000\n" + Report + "\n"), std::string::npos)
    << Qemu.Output();
}

TEST(ShellOnUBoot, StartupScriptMatchesTheHostRun) {
  SCRATCH_FOLDER Scratch("ShellOnUBoot");
  const std::string Disk = Scratch.Path("disk.img");
  // The same files on both disks, the driver built for each machine; drivers\ is not listed,
  // since the two images differ in size.
  const auto Files = [](const char *Driver, const char *Norvik) {
    return std::vector<std::pair<std::string, std::string>>{
      {"EFI/BOOT/BOOTAA64.EFI", Slurp(VIRT_SHELL)},
      {"startup.nsh", kStartup},
      {"readme.txt", "A disk for the Shell on U-Boot.\r\n"},
      {"data/one.txt", "the first file\r\n"},
      {"data/two.txt", "the second file\r\n"},
      {"drivers/LinkCheck.efi", Slurp(Driver)},
      {"drivers/Norvik.efi", Slurp(Norvik)}};
  };
  ASSERT_NO_FATAL_FAILURE(MakeDisk(Scratch, Disk, Files(VIRT_LINK_CHECK, VIRT_NORVIK)));
  ASSERT_NO_FATAL_FAILURE(MakeDisk(Scratch, Scratch.Path("host.img"), Files(HOST_LINK_CHECK, HOST_NORVIK)));

  SHELL_RUN Host;
  Host.Arguments = "Shell.efi";  // as a boot manager starts it: no options
  Host.Keys = "{ENTER}";         // ends the countdown, as typed on the serial console below
  Host.Disks = {Scratch.Path("host.img")};
  const SHELL_RESULT HostRun = RunShell(Scratch, Host);

  QemuSession Qemu;
  ASSERT_TRUE(Qemu.Start(QemuArguments(Disk)));
  // Words between the countdown's colour changes.
  const size_t Countdown = Qemu.WaitFor(" seconds to skip ", 120);
  ASSERT_NE(Countdown, std::string::npos) << ConsoleText(Qemu.Output());
  Qemu.Type("\r");
  // exit 7 ends the Shell with status 7, which U-Boot reports before it goes back to its prompt.
  const size_t Exited = Qemu.WaitFor("## Application failed, r = 7", 120, Countdown);
  EXPECT_NE(Exited, std::string::npos) << ConsoleText(Qemu.Output());
  EXPECT_NE(Qemu.WaitFor("=> ", 60, Exited), std::string::npos) << ConsoleText(Qemu.Output());
  Qemu.Stop();
  EXPECT_EQ(HostRun.ExitCode, 64 + 7) << "the runner's status for the warning 7\n" << HostRun.Errors;

  // Norvik, loaded from the disk, finds no database of its own and refuses on both machines.
  EXPECT_NE(ConsoleText(Qemu.Output()).find(kNorvikReport), std::string::npos) << ConsoleText(Qemu.Output());
  EXPECT_NE(HostRun.Serial.find("Norvik - not loaded from a firmware volume: no PCD database"), std::string::npos)
    << HostRun.Serial;
  EXPECT_NE(HostRun.Transcript.find("load drivers\\Norvik.efi\n"), std::string::npos) << HostRun.Transcript;
  EXPECT_EQ(Compared(WithoutDebugLines(WithoutFirmwareLines(ConsoleText(Qemu.Output())))),
            Compared(HostRun.Transcript))
    << HostRun.Serial;
  // cp and rm changed the disk as they did on the host.
  const std::string Changed = Entries(Disk);
  EXPECT_NE(Changed.find("::/copy.txt\n"), std::string::npos) << Changed;
  EXPECT_EQ(Changed.find("::/data/two.txt"), std::string::npos) << Changed;
  EXPECT_EQ(Changed, Entries(Scratch.Path("host.img")));
}

// The network stack images on U-Boot's simple network protocol (virtio-net on a TAP in the
// bed's namespace, QEMU started there): the Shell loads them from the disk, and the probe
// finds Linux through ARP and dnsmasq's lease through DHCP4.  U-Boot's adapter reports 1522
// bytes and no media detection; the link gives Ethernet its 1500.
TEST(ShellOnUBoot, NetworkImagesRunOnTheFirmwaresAdapter) {
  NET_BED_REQUIRE("dnsmasq");
  NET_BED Bed(600);
  ASSERT_TRUE(Bed.AddTap("tap0", "10.77.0.1/24"));
  Bed.StartDhcpServer("tap0");
  const std::string Disk = Bed.Scratch.Path("disk.img");
  std::vector<std::pair<std::string, std::string>> Files = {
    {"EFI/BOOT/BOOTAA64.EFI", Slurp(VIRT_SHELL)},
    {"startup.nsh", "fs0:\r\nload NetDeferredCall.efi\r\nload NetLink.efi\r\nload NetArp.efi\r\nload NetDhcp4.efi\r\n"
                    "NetProbe.efi\r\nexit 7\r\n"}};
  for (const char *Image : {"NetDeferredCall", "NetLink", "NetArp", "NetDhcp4", "NetProbe"}) {
    Files.emplace_back(std::string(Image) + ".efi", Slurp(std::string(VIRT_NET_DIR) + "/" + Image + ".efi"));
  }
  ASSERT_NO_FATAL_FAILURE(MakeDisk(Bed.Scratch, Disk, Files));
  std::vector<std::string> Arguments = {"ip", "netns", "exec", Bed.Name()};
  for (const std::string &Argument : QemuArguments(Disk)) {
    if (Argument == "-nic") {
      Arguments.insert(Arguments.end(), {"-netdev", "tap,id=n0,ifname=tap0,script=no,downscript=no", "-device",
                                         "virtio-net-device,netdev=n0"});
    } else if (Argument != "none") {
      Arguments.push_back(Argument);
    }
  }
  QemuSession Qemu;
  const pid_t Dump = Bed.StartPeer({"tcpdump", "-i", "tap0", "--immediate-mode", "-l", "-n", "-e", "arp"}, "dump.out");
  ASSERT_TRUE(Qemu.Start(Arguments));
  const size_t Countdown = Qemu.WaitFor(" seconds to skip ", 120);
  ASSERT_NE(Countdown, std::string::npos) << ConsoleText(Qemu.Output());
  Qemu.Type("\r");
  const size_t End = Qemu.WaitFor("## Application failed, r = 7", 180, Countdown);
  const std::string Console = ConsoleText(Qemu.Output());
  Qemu.Stop();
  ASSERT_NE(End, std::string::npos) << Console;
  std::string TapMac;
  Bed.Run({"cat", "/sys/class/net/tap0/address"}, &TapMac);
  TapMac = TapMac.substr(0, 17);
  std::transform(TapMac.begin(), TapMac.end(), TapMac.begin(), ::toupper);
  EXPECT_NE(Console.find("adapter: max packet 1522, media present supported 0, receive filters 0x0\n"),
            std::string::npos) << Console;
  EXPECT_NE(Console.find("link: max packet 1500\n"), std::string::npos) << Console;
  Bed.StopPeer(Dump);
  EXPECT_NE(Console.find("arp: 10.77.0.1 is at " + TapMac + "\n"), std::string::npos) << Console << Slurp(Bed.Scratch.Path("dump.out"));
  EXPECT_TRUE(std::regex_search(Console, std::regex("dhcp: Success, address 10\\.77\\.0\\.1[0-5][0-9], mask "
                                                    "255\\.255\\.255\\.0, router 10\\.77\\.0\\.1\n")))
    << Console;
  EXPECT_NE(Slurp(Bed.Scratch.Path("leases")).find("52:54:00:12:34:56"), std::string::npos)
    << Slurp(Bed.Scratch.Path("dnsmasq.log"));
}

// A script that runs itself on the target's own stack: the Shell refuses the line that would
// nest deeper than its bound, reports it, and every caller goes on; no exception.  The debug
// channel says how much stack the levels took on this firmware.
TEST(ShellOnUBoot, SelfCallingScriptStopsAtTheNestingBound) {
  SCRATCH_FOLDER Scratch("ShellOnUBootNesting");
  const std::string Disk = Scratch.Path("disk.img");
  ASSERT_NO_FATAL_FAILURE(MakeDisk(Scratch, Disk,
                                   {{"EFI/BOOT/BOOTAA64.EFI", Slurp(VIRT_SHELL)},
                                    {"startup.nsh", "fs0:\r\n@echo -off\r\nself.nsh\r\necho NESTING-END\r\nexit 3\r\n"},
                                    {"self.nsh", "self.nsh\r\n"}}));
  QemuSession Qemu;
  ASSERT_TRUE(Qemu.Start(QemuArguments(Disk)));
  const size_t Countdown = Qemu.WaitFor(" seconds to skip ", 120);
  ASSERT_NE(Countdown, std::string::npos) << ConsoleText(Qemu.Output());
  Qemu.Type("\r");
  const size_t Exited = Qemu.WaitFor("## Application failed, r = 3", 120, Countdown);
  EXPECT_NE(Exited, std::string::npos) << ConsoleText(Qemu.Output());
  Qemu.Stop();
  const std::string Console = ConsoleText(Qemu.Output());
  static const std::regex Refusal("Shell: command lines nested 33 deep \\(([0-9]+) bytes of stack\\): the line is refused");
  std::smatch Found;
  ASSERT_TRUE(std::regex_search(Console, Found, Refusal)) << Console;
  // The bound was chosen to fit 128 KiB, the least stack UEFI gives an application.
  const long Bytes = std::stol(Found[1]);
  EXPECT_LT(Bytes, 64 * 1024) << Console;
  RecordProperty("StackOf32Levels", std::to_string(Bytes));
  std::printf("32 nested command lines took %ld bytes of the target's stack\n", Bytes);
  EXPECT_NE(Console.find("Script Error Status: Out of Resources (line number 1)\nNESTING-END\n"), std::string::npos)
    << Console;
  EXPECT_EQ(Console.find("Synchronous Abort"), std::string::npos) << Console;
}

}  // namespace
