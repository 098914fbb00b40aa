// The environment interface of the older EFI shell, as far as the shell library uses it when
// no shell protocol is present: variables, the current directory, name-to-path conversion,
// wildcard expansion into file-argument records, paging and the break query.  Only these
// members are described; a shell that offers more keeps them after the ones named here.
#pragma once

#include <Uefi.h>
#include <Guid/FileInfo.h>
#include <Library/BaseLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/SimpleFileSystem.h>

inline constexpr EFI_GUID gEfiShellEnvironment2Guid = {
  0x47C7B221, 0xC42A, 0x11D2, {0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// The value of SesGuid that marks the second revision of the environment.
inline constexpr EFI_GUID gEfiShellEnvironment2ExtGuid = {
  0xD2C18636, 0x40E5, 0x4EB5, {0xA3, 0x1B, 0x36, 0x69, 0x5F, 0xD4, 0x2C, 0x87}};

// "farg": one file found by a wildcard expansion.
inline constexpr UINT32 SHELL_FILE_ARG_SIGNATURE = 0x67726166;

struct SHELL_FILE_ARG {
  UINT32 Signature;            // SHELL_FILE_ARG_SIGNATURE
  LIST_LINK Link;              // in the list FileMetaArg fills
  EFI_STATUS Status;           // of opening this file
  EFI_FILE_PROTOCOL *Parent;   // the directory it was found in (owned by the record)
  UINT64 OpenMode;
  CHAR16 *ParentName;
  CHAR16 *FullName;            // path including the mapping
  CHAR16 *FileName;            // last component
  EFI_FILE_PROTOCOL *Handle;   // open handle, or NULL; owned by the record
  EFI_FILE_INFO *Info;
};

struct EFI_SHELL_ENVIRONMENT2 {
  CHAR16 *(EFIAPI *GetEnv)(const CHAR16 *Name);
  // The current directory of a mapping (NULL: the current mapping).
  CHAR16 *(EFIAPI *CurDir)(const CHAR16 *DeviceName);
  // Appends one SHELL_FILE_ARG per matching file to ListHead (an initialised list head).
  EFI_STATUS(EFIAPI *FileMetaArg)(const CHAR16 *Arg, LIST_LINK *ListHead);
  // Frees every record of the list and closes their handles.
  EFI_STATUS(EFIAPI *FreeFileList)(LIST_LINK *ListHead);
  // Mode 1 with AutoWrap FALSE pages output by screens.
  VOID(EFIAPI *EnablePageBreak)(INT32 StartRow, BOOLEAN AutoWrap);
  // TRUE when the user asked for a break; asking does not clear it.
  BOOLEAN(EFIAPI *GetExecutionBreak)();
  // The device path of a name such as "fs0:\a\b" (the mapping's path with a file-path node
  // per element), freed by the caller; NULL when the name cannot be resolved.
  EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *NameToPath)(const CHAR16 *Path);
  EFI_GUID SesGuid;            // gEfiShellEnvironment2ExtGuid for this revision
  UINT32 MajorVersion;
  UINT32 MinorVersion;
};
