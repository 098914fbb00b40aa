// Owners of what a command holds, each given back on every way out of a scope:
//
//   FILE_INFO_LIST List;
//   const EFI_STATUS Status = OpenFilesByWildcard(Pattern, EFI_FILE_MODE_READ, List.Out());
//   // freed also when the open failed but a list came back
//
//   PARAM_PACKAGE Package;
//   RETURN_IF_SHELL_FAILED(StartShellCommandWithParams(Row, Name, Flags, 0, Package.Out()));
//
//   SHELL_FILE File;
//   RETURN_IF_ERROR(OpenFileWithAttributes(Name, File.Out(), EFI_FILE_MODE_READ, 0));
//
//   for (EFI_SHELL_FILE_INFO *Node : LIST_RANGE<EFI_SHELL_FILE_INFO>(&List.Get()->Link)) { ... }
//
// Header-only and freestanding; each gives its object back with the shell library's routine.
#pragma once

#include <Library/ShellLib.h>

// Owns a file-info list (OpenFilesByWildcard's): its files closed and its records freed.
class FILE_INFO_LIST {
public:
  FILE_INFO_LIST() = default;
  ~FILE_INFO_LIST() { (void)Free(); }
  FILE_INFO_LIST(const FILE_INFO_LIST &) = delete;
  FILE_INFO_LIST &operator=(const FILE_INFO_LIST &) = delete;

  EFI_SHELL_FILE_INFO *Get() const { return mList; }
  // Where a routine that appends to the list writes its head.
  EFI_SHELL_FILE_INFO **Out() { return &mList; }
  // Closes and frees the list now: FreeFileInfoList's status (EFI_SUCCESS for none).
  EFI_STATUS Free() { return mList != nullptr ? FreeFileInfoList(&mList) : EFI_SUCCESS; }

private:
  EFI_SHELL_FILE_INFO *mList = nullptr;
};

// Owns a parsed command line (ParseCommandLineParams' package).
class PARAM_PACKAGE {
public:
  PARAM_PACKAGE() = default;
  ~PARAM_PACKAGE() { FreeParamList(mPackage); }
  PARAM_PACKAGE(const PARAM_PACKAGE &) = delete;
  PARAM_PACKAGE &operator=(const PARAM_PACKAGE &) = delete;

  LIST_LINK *Get() const { return mPackage; }
  LIST_LINK **Out() { return &mPackage; }

private:
  LIST_LINK *mPackage = nullptr;
};

// Owns an open file handle of the shell library, closed through the file-handle table.
class SHELL_FILE {
public:
  SHELL_FILE() = default;
  ~SHELL_FILE() { (void)Close(); }
  SHELL_FILE(const SHELL_FILE &) = delete;
  SHELL_FILE &operator=(const SHELL_FILE &) = delete;

  SHELL_FILE_HANDLE Get() const { return mHandle; }
  SHELL_FILE_HANDLE *Out() { return &mHandle; }
  // Hands the handle to the caller, who closes it.
  SHELL_FILE_HANDLE Release() {
    SHELL_FILE_HANDLE Handle = mHandle;
    mHandle = nullptr;
    return Handle;
  }
  // Closes it now: the close's status (EFI_SUCCESS for none), which a writer reports.
  EFI_STATUS Close() { return mHandle != nullptr ? CloseFileViaTable(&mHandle) : EFI_SUCCESS; }

private:
  SHELL_FILE_HANDLE mHandle = nullptr;
};
