#include "ShellRun.h"

#include <sys/wait.h>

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

}  // namespace

SHELL_RESULT RunShell(const SCRATCH_FOLDER &Scratch, const SHELL_RUN &Run) {
  const std::string Keys = Scratch.Path("keys.txt");
  std::ofstream(Keys, std::ios::binary) << Run.Keys;
  std::string Command = std::string(RUNNER) + " --headless --vars " + Scratch.Path("vars.bin") + " --transcript " +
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
