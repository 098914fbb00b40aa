// What the scenario tests of cd, map, attrib, vol, date, time and timezone share: FAT volumes
// made by mkfs.fat and filled by mtools, the Shell typed at through the runner, and the
// check that fsck.fat finds every volume clean afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/TestSupport/HostTool.h"
#include "ShellRun.h"

// The three FAT kinds, each at a size that mkfs.fat makes of that kind.
struct FAT_KIND {
  int Bits;
  unsigned Kib;
};
inline constexpr FAT_KIND kFatKinds[] = {{12, 2048}, {16, 16384}, {32, 34000}};

inline std::string FatKindName(const testing::TestParamInfo<FAT_KIND> &Info) {
  return "Fat" + std::to_string(Info.param.Bits);
}

inline bool HaveFatTools() { return RunTool("which mkfs.fat fsck.fat mmd mcopy mattrib minfo mlabel >/dev/null") == 0; }

// Replaces every "$I" of Command with Image.
inline std::string OnImage(std::string Command, const std::string &Image) {
  for (size_t At; (At = Command.find("$I")) != std::string::npos;) {
    Command.replace(At, 2, Image);
  }
  return Command;
}

// A FAT volume of that kind at Scratch/Name, filled by these mtools commands ("$I" stands
// for the image).  Empty when the tools fail.
inline std::string MakeFatVolume(const SCRATCH_FOLDER &Scratch, const FAT_KIND &Kind, const std::string &Name,
                                 const std::vector<std::string> &Commands) {
  const std::string Image = Scratch.Path(Name);
  if (!MakeFatImage(Image, Kind.Bits, Kind.Kib)) {
    return "";
  }
  for (const std::string &Command : Commands) {
    if (RunTool(OnImage(Command, Image)) != 0) {
      ADD_FAILURE() << OnImage(Command, Image);
      return "";
    }
  }
  return Image;
}

// fsck.fat -n over the image: empty when it is clean, else what it said.
inline std::string FsckProblems(const std::string &Image) {
  std::string Output;
  return RunTool("fsck.fat -n " + Image, &Output) == 0 ? "" : Output;
}

// The Shell started on these disks (fs0: first) without start-up script or mapping table,
// the keys typed at its prompt; the run ends when the keys run out (111).
inline SHELL_RESULT TypeAtShell(const SCRATCH_FOLDER &Scratch, const std::vector<std::string> &Disks,
                                const std::string &Keys, const std::vector<std::string> &RunnerOptions = {}) {
  SHELL_RUN Run;
  Run.Arguments = "Shell.efi -nostartup -noversion -nomap";
  Run.Disks = Disks;
  Run.Keys = Keys;
  Run.RunnerOptions = RunnerOptions;
  return RunShell(Scratch, Run);
}

// Keys for these command lines, each ended by Enter.
inline std::string Lines(const std::vector<std::string> &CommandLines) {
  std::string Keys;
  for (const std::string &Line : CommandLines) {
    Keys += Line + "{ENTER}";
  }
  return Keys;
}

#define REQUIRE_FAT_TOOLS()                                        \
  if (!HaveFatTools()) {                                           \
    GTEST_SKIP() << "mkfs.fat, fsck.fat and mtools are needed";    \
  }
