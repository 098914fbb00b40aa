// The shell protocol: the one EFI_SHELL_PROTOCOL record that the shell publishes for its
// commands and for the images it starts.  Environment, aliases, mappings, directories,
// paths and the small members live in ShellProtocol.cpp; files and file lists in
// ShellProtocolFile.cpp; running images in ShellProtocolExecute.cpp.
//
// Texts returned by GetEnv, GetEnvEx, GetAlias, GetCurDir, GetMapFromDevicePath and
// GetGuidName belong to the shell until the command line that asked for them has finished
// (ShellInfoObject.ReturnedBuffers); GetFilePathFromDevicePath and GetDeviceName hand new
// pool memory to the caller.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include <Protocol/Shell.h>

// The protocol record; its ExecutionBreak event exists while the protocol is installed.
extern EFI_SHELL_PROTOCOL mShellProtocol;

// Creates ExecutionBreak and publishes mShellProtocol: over every shell protocol already
// installed (an enclosing shell's, remembered on ShellInfoObject.OldShellList), else on
// ImageHandle.  Sets ShellInfoObject.NewEfiShellProtocol.
EFI_STATUS InstallShellProtocol(EFI_HANDLE ImageHandle);
// Takes mShellProtocol away again: the enclosing shells' instances are put back, or it is
// uninstalled from ImageHandle; closes ExecutionBreak.  Always EFI_SUCCESS.
EFI_STATUS UninstallShellProtocol(EFI_HANDLE ImageHandle);

// TRUE for the environment names no one may set: cwd, lasterror, profiles, uefishellsupport,
// uefishellversion, uefiversion (any case), and nonesting unless the shell runs with -nonest.
// Every way of writing a shell variable (SetEnv, ">v" files, redirection) asks it.
BOOLEAN IsReadOnlyEnvName(const CHAR16 *Name);

// A new copy of the current directory of Mapping ("fs0:\dir"; NULL: the value of cwd), or
// NULL when there is none.  The caller frees it.
CHAR16 *CopyCurrentDirectory(const CHAR16 *Mapping);
// A new full path for Path, which has no mapping name: the current directory, "\" and Path;
// when Path begins with '\', only the current directory's mapping name goes in front.  NULL
// without a current directory or pool.
CHAR16 *MakeFullPathFromCurrentDirectory(const CHAR16 *Path);
// The simple file system handle that DevicePath leads to, and the nodes below it in
// *Remaining (when asked for); NULL when there is none.
EFI_HANDLE LocateFileSystem(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_DEVICE_PATH_PROTOCOL **Remaining);
// The collation that name comparisons and wildcard matches of the shell use; NULL when the
// platform has none.
struct EFI_UNICODE_COLLATION_PROTOCOL;
EFI_UNICODE_COLLATION_PROTOCOL *ShellCollation();
// Equal without regard to case, by the shell's collation (by A-Z folding without one).
BOOLEAN ShellNamesEqual(const CHAR16 *First, const CHAR16 *Second);
// The collation's order of two names without regard to case (ASCII folding without one).
INTN ShellNamesCompare(const CHAR16 *First, const CHAR16 *Second);
// A new copy of the first Length characters of Text; NULL on exhaustion.
CHAR16 *CopyTextPrefix(const CHAR16 *Text, UINTN Length);
// The names of the mappings of exactly DevicePath (by text, without regard to case), joined
// by ";", in a new text; NULL when none maps it.
CHAR16 *CopyMapNamesOf(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// ---- Members (as named in the record, with the prefix EfiShell) ----------------------------

const CHAR16 *EFIAPI EfiShellGetEnv(const CHAR16 *Name);
const CHAR16 *EFIAPI EfiShellGetEnvEx(const CHAR16 *Name, UINT32 *Attributes);
EFI_STATUS EFIAPI EfiShellSetEnv(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile);
const CHAR16 *EFIAPI EfiShellGetAlias(const CHAR16 *Alias, BOOLEAN *Volatile);
EFI_STATUS EFIAPI EfiShellSetAlias(const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Replace, BOOLEAN Volatile);
const EFI_DEVICE_PATH_PROTOCOL *EFIAPI EfiShellGetDevicePathFromMap(const CHAR16 *Mapping);
const CHAR16 *EFIAPI EfiShellGetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL **DevicePath);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI EfiShellGetDevicePathFromFilePath(const CHAR16 *Path);
CHAR16 *EFIAPI EfiShellGetFilePathFromDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path);
EFI_STATUS EFIAPI EfiShellSetMap(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const CHAR16 *Mapping);
const CHAR16 *EFIAPI EfiShellGetCurDir(const CHAR16 *FileSystemMapping);
EFI_STATUS EFIAPI EfiShellSetCurDir(const CHAR16 *FileSystem, const CHAR16 *Dir);

EFI_STATUS EFIAPI EfiShellOpenFileByName(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode);
EFI_STATUS EFIAPI EfiShellCreateFile(const CHAR16 *FileName, UINT64 FileAttribs, SHELL_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI EfiShellDeleteFileByName(const CHAR16 *FileName);
EFI_STATUS EFIAPI EfiShellCloseFile(SHELL_FILE_HANDLE FileHandle);
EFI_FILE_INFO *EFIAPI EfiShellGetFileInfo(SHELL_FILE_HANDLE FileHandle);
EFI_STATUS EFIAPI EfiShellSetFileInfo(SHELL_FILE_HANDLE FileHandle, const EFI_FILE_INFO *FileInfo);
EFI_STATUS EFIAPI EfiShellReadFile(SHELL_FILE_HANDLE FileHandle, UINTN *ReadSize, VOID *Buffer);
EFI_STATUS EFIAPI EfiShellWriteFile(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI EfiShellDeleteFile(SHELL_FILE_HANDLE FileHandle);
EFI_STATUS EFIAPI EfiShellGetFilePosition(SHELL_FILE_HANDLE FileHandle, UINT64 *Position);
EFI_STATUS EFIAPI EfiShellSetFilePosition(SHELL_FILE_HANDLE FileHandle, UINT64 Position);
EFI_STATUS EFIAPI EfiShellFlushFile(SHELL_FILE_HANDLE FileHandle);
EFI_STATUS EFIAPI EfiShellGetFileSize(SHELL_FILE_HANDLE FileHandle, UINT64 *Size);
EFI_STATUS EFIAPI EfiShellOpenRoot(EFI_DEVICE_PATH_PROTOCOL *DevicePath, SHELL_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI EfiShellOpenRootByHandle(EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI EfiShellFindFiles(const CHAR16 *FilePattern, EFI_SHELL_FILE_INFO **FileList);
EFI_STATUS EFIAPI EfiShellFindFilesInDir(SHELL_FILE_HANDLE FileDirHandle, EFI_SHELL_FILE_INFO **FileList);
EFI_STATUS EFIAPI EfiShellOpenFileList(CHAR16 *Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO **FileList);
EFI_STATUS EFIAPI EfiShellFreeFileList(EFI_SHELL_FILE_INFO **FileList);
EFI_STATUS EFIAPI EfiShellRemoveDupInFileList(EFI_SHELL_FILE_INFO **FileList);

EFI_STATUS EFIAPI EfiShellExecute(EFI_HANDLE *ParentImageHandle, CHAR16 *CommandLine, CHAR16 **Environment,
                                  EFI_STATUS *StatusCode);
