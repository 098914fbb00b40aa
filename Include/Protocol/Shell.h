// The shell protocol (UEFI Shell Specification 2.2, section 2.2): the services a running shell
// offers the commands and applications it starts.  The UEFI Shell Specification fixes the member order.
#pragma once

#include <Uefi.h>
#include <Guid/FileInfo.h>
#include <Library/BaseLib.h>
#include <Protocol/DevicePath.h>

inline constexpr EFI_GUID gEfiShellProtocolGuid = {
  0x6302D008, 0x7F9B, 0x4F30, {0x87, 0xAC, 0x60, 0xC9, 0xFE, 0xF5, 0xDA, 0x4E}};

// A file opened through the shell: a real file, a standard stream or one of the shell's own
// file objects.  Only the shell looks behind it.
typedef VOID *SHELL_FILE_HANDLE;

// The 32-bit status a command returns: an EFI_STATUS error with its top bit cleared.
enum SHELL_STATUS : UINT32 {
  SHELL_SUCCESS = 0,
  SHELL_LOAD_ERROR = 1,
  SHELL_INVALID_PARAMETER = 2,
  SHELL_UNSUPPORTED = 3,
  SHELL_BAD_BUFFER_SIZE = 4,
  SHELL_BUFFER_TOO_SMALL = 5,
  SHELL_NOT_READY = 6,
  SHELL_DEVICE_ERROR = 7,
  SHELL_WRITE_PROTECTED = 8,
  SHELL_OUT_OF_RESOURCES = 9,
  SHELL_VOLUME_CORRUPTED = 10,
  SHELL_VOLUME_FULL = 11,
  SHELL_NO_MEDIA = 12,
  SHELL_MEDIA_CHANGED = 13,
  SHELL_NOT_FOUND = 14,
  SHELL_ACCESS_DENIED = 15,
  SHELL_TIMEOUT = 18,
  SHELL_NOT_STARTED = 19,
  SHELL_ALREADY_STARTED = 20,
  SHELL_ABORTED = 21,
  SHELL_INCOMPATIBLE_VERSION = 25,
  SHELL_SECURITY_VIOLATION = 26,
  SHELL_NOT_EQUAL = 27,
};

// One node of a file list returned by OpenFileList, FindFiles and FindFilesInDir.
struct EFI_SHELL_FILE_INFO {
  LIST_ENTRY Link;           // in the caller's list; the head is a LIST_ENTRY of its own
  EFI_STATUS Status;         // of opening this file
  const CHAR16 *FullName;    // path including the mapping
  const CHAR16 *FileName;    // last component
  SHELL_FILE_HANDLE Handle;  // open handle, or NULL
  EFI_FILE_INFO *Info;       // the file's information
};

typedef UINT32 EFI_SHELL_DEVICE_NAME_FLAGS;
#define EFI_DEVICE_NAME_USE_COMPONENT_NAME 0x00000001
#define EFI_DEVICE_NAME_USE_DEVICE_PATH    0x00000002

struct EFI_SHELL_PROTOCOL {
  EFI_STATUS(EFIAPI *Execute)(EFI_HANDLE *ParentImageHandle, CHAR16 *CommandLine, CHAR16 **Environment,
                              EFI_STATUS *StatusCode);
  const CHAR16 *(EFIAPI *GetEnv)(const CHAR16 *Name);
  EFI_STATUS(EFIAPI *SetEnv)(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile);
  const CHAR16 *(EFIAPI *GetAlias)(const CHAR16 *Alias, BOOLEAN *Volatile);
  EFI_STATUS(EFIAPI *SetAlias)(const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Replace, BOOLEAN Volatile);
  EFI_STATUS(EFIAPI *GetHelpText)(const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **HelpText);
  const EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *GetDevicePathFromMap)(const CHAR16 *Mapping);
  const CHAR16 *(EFIAPI *GetMapFromDevicePath)(EFI_DEVICE_PATH_PROTOCOL **DevicePath);
  EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *GetDevicePathFromFilePath)(const CHAR16 *Path);
  CHAR16 *(EFIAPI *GetFilePathFromDevicePath)(const EFI_DEVICE_PATH_PROTOCOL *Path);
  EFI_STATUS(EFIAPI *SetMap)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const CHAR16 *Mapping);
  const CHAR16 *(EFIAPI *GetCurDir)(const CHAR16 *FileSystemMapping);
  EFI_STATUS(EFIAPI *SetCurDir)(const CHAR16 *FileSystem, const CHAR16 *Dir);
  EFI_STATUS(EFIAPI *OpenFileList)(CHAR16 *Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO **FileList);
  EFI_STATUS(EFIAPI *FreeFileList)(EFI_SHELL_FILE_INFO **FileList);
  EFI_STATUS(EFIAPI *RemoveDupInFileList)(EFI_SHELL_FILE_INFO **FileList);
  BOOLEAN(EFIAPI *BatchIsActive)();
  BOOLEAN(EFIAPI *IsRootShell)();
  VOID(EFIAPI *EnablePageBreak)();
  VOID(EFIAPI *DisablePageBreak)();
  BOOLEAN(EFIAPI *GetPageBreak)();
  EFI_STATUS(EFIAPI *GetDeviceName)(EFI_HANDLE DeviceHandle, EFI_SHELL_DEVICE_NAME_FLAGS Flags, CHAR8 *Language,
                                    CHAR16 **BestDeviceName);
  EFI_FILE_INFO *(EFIAPI *GetFileInfo)(SHELL_FILE_HANDLE FileHandle);
  EFI_STATUS(EFIAPI *SetFileInfo)(SHELL_FILE_HANDLE FileHandle, const EFI_FILE_INFO *FileInfo);
  EFI_STATUS(EFIAPI *OpenFileByName)(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode);
  EFI_STATUS(EFIAPI *CloseFile)(SHELL_FILE_HANDLE FileHandle);
  EFI_STATUS(EFIAPI *CreateFile)(const CHAR16 *FileName, UINT64 FileAttribs, SHELL_FILE_HANDLE *FileHandle);
  EFI_STATUS(EFIAPI *ReadFile)(SHELL_FILE_HANDLE FileHandle, UINTN *ReadSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *WriteFile)(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *DeleteFile)(SHELL_FILE_HANDLE FileHandle);
  EFI_STATUS(EFIAPI *DeleteFileByName)(const CHAR16 *FileName);
  EFI_STATUS(EFIAPI *GetFilePosition)(SHELL_FILE_HANDLE FileHandle, UINT64 *Position);
  EFI_STATUS(EFIAPI *SetFilePosition)(SHELL_FILE_HANDLE FileHandle, UINT64 Position);
  EFI_STATUS(EFIAPI *FlushFile)(SHELL_FILE_HANDLE FileHandle);
  EFI_STATUS(EFIAPI *FindFiles)(const CHAR16 *FilePattern, EFI_SHELL_FILE_INFO **FileList);
  EFI_STATUS(EFIAPI *FindFilesInDir)(SHELL_FILE_HANDLE FileDirHandle, EFI_SHELL_FILE_INFO **FileList);
  EFI_STATUS(EFIAPI *GetFileSize)(SHELL_FILE_HANDLE FileHandle, UINT64 *Size);
  EFI_STATUS(EFIAPI *OpenRoot)(EFI_DEVICE_PATH_PROTOCOL *DevicePath, SHELL_FILE_HANDLE *FileHandle);
  EFI_STATUS(EFIAPI *OpenRootByHandle)(EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE *FileHandle);
  EFI_EVENT ExecutionBreak;  // signalled while a break (Ctrl-C) is pending
  UINT32 MajorVersion;
  UINT32 MinorVersion;
  // Version 2.1 and later.
  EFI_STATUS(EFIAPI *RegisterGuidName)(const EFI_GUID *Guid, const CHAR16 *GuidName);
  EFI_STATUS(EFIAPI *GetGuidName)(const EFI_GUID *Guid, const CHAR16 **GuidName);
  EFI_STATUS(EFIAPI *GetGuidFromName)(const CHAR16 *GuidName, EFI_GUID *Guid);
  const CHAR16 *(EFIAPI *GetEnvEx)(const CHAR16 *Name, UINT32 *Attributes);
};

static_assert(offsetof(EFI_SHELL_PROTOCOL, ExecutionBreak) == 39 * sizeof(VOID *));
static_assert(offsetof(EFI_SHELL_PROTOCOL, RegisterGuidName) == 41 * sizeof(VOID *));
static_assert(sizeof(EFI_SHELL_PROTOCOL) == 45 * sizeof(VOID *));

#define SHELL_MAJOR_VERSION 2
#define SHELL_MINOR_VERSION 2
