// Runs the Shell image headless through the runner, as a user at the console would meet it,
// and hands back what the run showed:
//
//   SCRATCH_FOLDER Scratch("echo");
//   SHELL_RESULT Result = RunShellScript(Scratch, "echo -off\r\necho hello\r\n");
//   EXPECT_EQ(Result.Transcript, "hello\n");
//
// Every run of one scratch folder shares its variable store (ShellVariableStore), so a value
// stored non-volatile by one run is there for the next, as after a reboot.  Every run fails its
// test when the Shell leaves pool behind, and when a FAT volume image it was given does not
// pass fsck.fat -n afterwards (unless the run is cut off on purpose: --kill-after-disk-writes,
// --pool-fail-after).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ScratchFolder.h"

struct SHELL_RUN {
  // The load options, the image's name first; -nomap keeps the start-up mapping table out of
  // transcripts that are not about it.
  std::string Arguments = "Shell.efi -nostartup -noversion -nomap";
  std::string Keys;                        // typed, in the runner's key syntax ({ENTER}, {CTRL-C}, {WAIT 100ms}, ...)
  std::vector<std::string> Disks;          // --disk values, fs0: first
  std::vector<std::string> RunnerOptions;  // further runner options, one word each
  // The run fails its test when the Shell leaves pool behind (the runner names it on stderr);
  // a run that means to leave some says why where it sets this.
  bool LeavesPool = false;
  // When not 0, the run is killed after this many seconds (exit 137): for scripts that may
  // loop for ever by their own design, such as generated ones.
  int TimeoutSeconds = 0;
  // The disks are damaged on purpose (a test of how the Shell meets a broken volume): fsck.fat
  // would report the damage itself, so they are not checked afterwards.
  bool DamagedDisks = false;
};

struct SHELL_RESULT {
  int ExitCode = -1;       // the runner's exit status (111: the Shell waited for a key)
  std::string Transcript;  // everything written to the console, as text
  std::string Screen;      // the screen rows when the run ended
  std::string Serial;      // the debug serial output
  std::string Errors;      // the runner's own standard error
};

SHELL_RESULT RunShell(const SCRATCH_FOLDER &Scratch, const SHELL_RUN &Run);

// The variable store that the runs of Scratch share, for a test that fills or reads it itself.
std::string ShellVariableStore(const SCRATCH_FOLDER &Scratch);

// Writes Script as fs0:\<Name> on a folder volume (Scratch/volume, made when missing) and runs
// it as the Shell's start file with -exit; Arguments go after the script's name.  More's disks
// follow fs0:, its runner options are passed on and its LeavesPool and TimeoutSeconds hold (its
// Arguments and Keys are not used).
SHELL_RESULT RunShellScript(const SCRATCH_FOLDER &Scratch, const std::string &Script, const std::string &Arguments = "",
                            const std::string &Name = "test.nsh", const SHELL_RUN &More = {});

// A FAT volume image of Kib KiB made by mkfs.fat (Bits 12, 16 or 32); FALSE without the tool.
bool MakeFatImage(const std::string &Image, int Bits, unsigned Kib);

// The wall-clock seconds that Work takes (benchmarks time whole runner runs with it).
double WallSeconds(const std::function<void()> &Work);
