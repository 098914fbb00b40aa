// The records behind the host-folder file system, shared by its source files.
#pragma once

#ifndef PLATFORM_INSIDE_HOSTFS
#error "HostFsInternal.h is internal to Platform/HostFs (its sources, Test/ and Fuzz/)"
#endif

#include "HostFs.h"

#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Platform/Core/PlatformLib.h"

struct HOSTFS_FILE;

struct HOSTFS_VOLUME {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;  // the interface handed out
  std::string Root;                          // real path of the folder, without a trailing '/'
  bool ReadOnly;
  std::u16string Label;
  // Attributes the host cannot hold (hidden, system, archive; read-only of directories),
  // by relative path.  A path without an entry has the default: archive for files.
  std::map<std::string, UINT64> Attributes;
  std::set<HOSTFS_FILE *> Files;             // open handles, closed with the volume
  PLATFORM_VENDOR_DEVICE_PATH DevicePath;
  EFI_HANDLE Handle = nullptr;               // where it is installed, if it is
};

struct HOSTFS_FILE {
  EFI_FILE_PROTOCOL *Protocol;  // the interface handed out (outlives the record for a while)
  HOSTFS_VOLUME *Volume;
  std::string Path;            // relative to the root, '/'-separated, host letter case; "" = root
  bool Directory;
  bool Writable;               // opened with EFI_FILE_MODE_WRITE
  int Fd = -1;                 // regular files only
  UINT64 Position = 0;         // regular files: the byte offset
  // Directories: the entry names (host form), listed when a read starts at position 0.
  std::vector<std::string> Entries;
  size_t NextEntry = 0;
  bool Listed = false;
};

// The live record behind an interface pointer, or NULL for a closed or foreign one.
HOSTFS_FILE *HostFsFileFromProtocol(EFI_FILE_PROTOCOL *Protocol);
HOSTFS_VOLUME *HostFsVolumeFromProtocol(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Protocol);
// Makes a handle record and registers it.
HOSTFS_FILE *HostFsNewFile(HOSTFS_VOLUME &Volume, const std::string &Path, bool Directory, bool Writable, int Fd);
void HostFsFreeFile(HOSTFS_FILE *File);

// ---- Names and paths (HostFsPath.cpp) ---------------------------------------------------

std::string HostFsHostPath(const HOSTFS_VOLUME &Volume, const std::string &Path);
std::string HostFsParentOf(const std::string &Path);
std::string HostFsLastPart(const std::string &Path);
std::string HostFsJoin(const std::string &Directory, const std::string &Name);
// A file name the volume can hold: no control characters, none of " * / : < > ? |, not
// empty, not "." or "..", at most 255 characters.
bool HostFsIsValidName(const std::u16string &Name);
// stat() of an entry that stays inside the root (a symbolic link is followed only when its
// target does); false otherwise.
bool HostFsStatInside(const HOSTFS_VOLUME &Volume, const std::string &Path, struct stat *Info);

struct HOSTFS_LOOKUP {
  std::string Path;         // the entry found, or the directory the missing name would go in
  bool Found;
  bool Directory;           // of the entry found
  std::u16string Missing;   // the last name when it was not found
};
// Walks FileName from Base ('\'-rooted names from the root).  "." stays, ".." goes up and
// never above the root (EFI_NOT_FOUND), every other name must be inside a directory.
// Only the last name may be missing; EFI_NOT_FOUND for a missing earlier one.
EFI_STATUS HostFsLookup(const HOSTFS_VOLUME &Volume, const std::string &BasePath, bool BaseIsDirectory,
                        const std::u16string &FileName, HOSTFS_LOOKUP *Result);
// The host name of the entry of Directory that equals Name without regard to case (an exact
// match first); empty when there is none.
std::string HostFsFindEntry(const HOSTFS_VOLUME &Volume, const std::string &Directory, const std::u16string &Name);
// A directory's entries that a file handle can reach, sorted without regard to case.
std::vector<std::string> HostFsListDirectory(const HOSTFS_VOLUME &Volume, const std::string &Directory);

// ---- Attributes and information records (HostFsInfo.cpp) ------------------------------

UINT64 HostFsAttributes(const HOSTFS_VOLUME &Volume, const std::string &Path, const struct stat &Info);
EFI_STATUS HostFsSetAttributes(HOSTFS_VOLUME &Volume, const std::string &Path, bool Directory, UINT64 Attributes);
// Keeps the stored attributes with an entry that moves or disappears.
void HostFsMoveAttributes(HOSTFS_VOLUME &Volume, const std::string &From, const std::string &To);
void HostFsForgetAttributes(HOSTFS_VOLUME &Volume, const std::string &Path);
// Writes an EFI_FILE_INFO for the entry into Buffer (EFI_BUFFER_TOO_SMALL with the size).
EFI_STATUS HostFsFillFileInfo(const HOSTFS_VOLUME &Volume, const std::string &Path, const std::u16string &Name,
                              const struct stat &Info, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI HostFsGetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType, UINTN *BufferSize,
                                VOID *Buffer);
EFI_STATUS EFIAPI HostFsSetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType, UINTN BufferSize,
                                const VOID *Buffer);
// The host error as a file-protocol status.
EFI_STATUS HostFsStatusFromErrno(int Error);
