#include "ShellRun.h"

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "HostTool.h"

namespace {

std::string Slurp(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

// Single quotes for /bin/sh: the word stands as it is.
std::string Quoted(const std::string &Word) {
  std::string Text = "'";
  for (char Character : Word) {
    Text += Character == '\'' ? std::string("'\\''") : std::string(1, Character);
  }
  return Text + "'";
}

// A disk argument's file when it is a bare FAT volume image ("usb:" and the other buses
// stripped), else "": a folder, a partitioned image or a CD image is not checked.
std::string FatVolumeOf(const std::string &Disk) {
  std::string Path = Disk;
  for (const char *Bus : {"sata:", "usb:", "iscsi:", "cdrom:"}) {
    if (Path.rfind(Bus, 0) == 0) {
      Path.erase(0, std::string(Bus).size());
    }
  }
  if (!std::filesystem::is_regular_file(Path)) {
    return "";
  }
  std::string Sector(512, '\0');
  std::ifstream In(Path, std::ios::binary);
  Sector.resize(In.read(Sector.data(), 512) ? 512 : 0);
  const bool Fat = Sector.size() == 512 && Sector[510] == '\x55' && Sector[511] == '\xAA' &&
                   (Sector.compare(0x36, 3, "FAT") == 0 || Sector.compare(0x52, 5, "FAT32") == 0);
  return Fat ? Path : "";
}

// What the Shell wrote must leave the volume consistent.
void CheckFatVolume(const std::string &Disk) {
  const std::string Volume = FatVolumeOf(Disk);
  if (Volume.empty() || RunTool("which fsck.fat >/dev/null") != 0) {
    return;
  }
  std::string Report;
  if (RunTool("fsck.fat -n " + Quoted(Volume), &Report) != 0) {
    ADD_FAILURE() << "fsck.fat -n " << Volume << " after the run:\n" << Report;
  }
}

}  // namespace

std::string ShellVariableStore(const SCRATCH_FOLDER &Scratch) { return Scratch.Path("vars.bin"); }

SHELL_RESULT RunShell(const SCRATCH_FOLDER &Scratch, const SHELL_RUN &Run) {
  const std::string Keys = Scratch.Path("keys.txt");
  std::ofstream(Keys, std::ios::binary) << Run.Keys;
  std::string Command = (Run.TimeoutSeconds > 0 ? "timeout -s KILL " + std::to_string(Run.TimeoutSeconds) + " " : "") +
                        std::string(RUNNER) + " --headless --vars " + ShellVariableStore(Scratch) + " --transcript " +
                        Scratch.Path("transcript.txt") + " --screen " + Scratch.Path("screen.txt") + " --serial-log " +
                        Scratch.Path("serial.log") + " --keys-file " + Keys;
  for (const std::string &Disk : Run.Disks) {
    Command += " --disk " + Quoted(Disk);
  }
  for (const std::string &Option : Run.RunnerOptions) {
    Command += ' ';  // not " " + Quoted(...): GCC 12 at -O3 warns falsely of an overlapping copy there
    Command += Quoted(Option);
  }
  Command += " --app " + std::string(SHELL_IMAGE);
  // Each blank-separated word as it stands (a backslash stays one), as the runner joins them.
  std::istringstream Words(Run.Arguments);
  for (std::string Word; Words >> Word;) {
    Command += ' ';  // as above
    Command += Quoted(Word);
  }
  Command += " 2>" + Scratch.Path("stderr.txt");
  SHELL_RESULT Result;
  const int Status = std::system(Command.c_str());
  Result.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  Result.Transcript = Slurp(Scratch.Path("transcript.txt"));
  Result.Screen = Slurp(Scratch.Path("screen.txt"));
  Result.Serial = Slurp(Scratch.Path("serial.log"));
  Result.Errors = Slurp(Scratch.Path("stderr.txt"));
  if (!Run.LeavesPool && Result.Errors.find(" bytes) behind:") != std::string::npos) {
    ADD_FAILURE() << "the Shell left pool behind (" << Run.Arguments << "):\n" << Result.Errors;
  }
  // A run cut off on purpose (killed after some disk writes, or short of pool part of the way)
  // leaves what fsck.fat mends, which its own test checks.
  const bool CutOff = std::any_of(Run.RunnerOptions.begin(), Run.RunnerOptions.end(), [](const std::string &Option) {
    return Option == "--kill-after-disk-writes" || Option == "--pool-fail-after";
  });
  for (const std::string &Disk : Run.Disks) {
    if (!CutOff && !Run.DamagedDisks) {
      CheckFatVolume(Disk);
    }
  }
  return Result;
}

SHELL_RESULT RunShellScript(const SCRATCH_FOLDER &Scratch, const std::string &Script, const std::string &Arguments,
                            const std::string &Name, const SHELL_RUN &More) {
  std::filesystem::create_directories(Scratch.Path("volume"));
  std::ofstream(Scratch.Path("volume/" + Name), std::ios::binary) << Script;
  SHELL_RUN Run;
  Run.Arguments = "Shell.efi -nostartup -noversion -nomap -exit fs0:\\" + Name + (Arguments.empty() ? "" : " " + Arguments);
  Run.Disks = {Scratch.Path("volume")};
  Run.Disks.insert(Run.Disks.end(), More.Disks.begin(), More.Disks.end());
  Run.RunnerOptions = More.RunnerOptions;
  Run.LeavesPool = More.LeavesPool;
  Run.TimeoutSeconds = More.TimeoutSeconds;
  return RunShell(Scratch, Run);
}

bool MakeFatImage(const std::string &Image, int Bits, unsigned Kib) {
  std::filesystem::remove(Image);
  return RunTool("mkfs.fat -F " + std::to_string(Bits) + " -C " + Image + " " + std::to_string(Kib) + " >/dev/null") == 0;
}

double WallSeconds(const std::function<void()> &Work) {
  const auto Start = std::chrono::steady_clock::now();
  Work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}
