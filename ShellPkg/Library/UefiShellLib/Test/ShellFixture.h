// The ground the shell library's tests stand on: the emulated platform with a headless
// console, collation and HII, a host folder mounted as fs0:, and on a fresh image handle
// either a small shell protocol and parameters protocol (backed by the real file system
// protocols) or the older shell's environment and per-image interface.
#pragma once

#include <gtest/gtest.h>

#include <Library/ShellLib.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Platform/TestSupport/ScratchFolder.h"

enum class SHELL_KIND { Current, Older, None };

class ShellLibTest : public testing::Test {
 protected:
  // Set before SetUp (in a derived fixture's constructor) to change the ground.
  SHELL_KIND Kind = SHELL_KIND::Current;
  std::string Keys;  // the key script typed at the console

  void SetUp() override;
  void TearDown() override;

  // The image handle the library binds on (gImageHandle).
  EFI_HANDLE Image = nullptr;
  SCRATCH_FOLDER Scratch{"shelllib"};
  const std::string &Folder = Scratch.Folder;  // the host folder behind fs0:
  EFI_HANDLE VolumeHandle = nullptr;

  // The command line the running command was given (Argv[0] first).
  void SetArguments(const std::vector<std::u16string> &Arguments);
  // Variables of the shell (GetEnv of either shell).
  std::map<std::u16string, std::u16string> &Environment();
  // The current directory of fs0:, such as u"fs0:\\" or u"fs0:\\dir".
  void SetCurrentDirectory(const std::u16string &Directory);
  // Standard output goes to this file of fs0: instead of the console (NULL: back to it).
  void RedirectStdOut(const CHAR16 *Name);
  // Signals the break (the shell protocol's ExecutionBreak event, or the older shell's flag).
  void RequestBreak();
  bool PageBreakEnabled() const;

  // Host files of the folder.
  void WriteHostFile(const std::string &Name, const std::string &Bytes);
  std::string ReadHostFile(const std::string &Name) const;
  bool HostPathExists(const std::string &Name) const;

  // The screen row as runs of (attribute, text), trailing blanks of the last run cut.
  std::vector<std::pair<UINT8, std::u16string>> Runs(UINTN Row) const;
  std::u16string RowText(UINTN Row) const;

  // Open handles of fs0: now (every one the library opened must be closed).
  UINTN OpenFiles() const;

 private:
  UINTN mPoolAtStart = 0;
  EFI_HANDLE mCollationHandle = nullptr;
};
