// Checked wrappers over the file protocol, directory walking and file-information helpers,
// a growable string, and the path-text routines of the shell.
#pragma once

#include <Uefi.h>
#include <Guid/FileInfo.h>
#include <Protocol/SimpleFileSystem.h>

// Each passes the call to the member of the same name; EFI_INVALID_PARAMETER for a NULL
// handle (or NULL Position / FileInfo) without calling the file system.
EFI_STATUS CloseFileHandle(EFI_FILE_PROTOCOL *FileHandle);
EFI_STATUS DeleteFileHandle(EFI_FILE_PROTOCOL *FileHandle);
EFI_STATUS FlushFileHandle(EFI_FILE_PROTOCOL *FileHandle);
EFI_STATUS ReadFileHandle(EFI_FILE_PROTOCOL *FileHandle, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS WriteFileHandle(EFI_FILE_PROTOCOL *FileHandle, UINTN *BufferSize, const VOID *Buffer);
EFI_STATUS GetFileHandlePosition(EFI_FILE_PROTOCOL *FileHandle, UINT64 *Position);
EFI_STATUS SetFileHandlePosition(EFI_FILE_PROTOCOL *FileHandle, UINT64 Position);
// SetInfo with the record's own Size field as the size.
EFI_STATUS SetFileHandleInfo(EFI_FILE_PROTOCOL *FileHandle, const EFI_FILE_INFO *FileInfo);

// A new copy of the file's information record (freed by the caller), or NULL.
EFI_FILE_INFO *GetFileHandleInfo(EFI_FILE_PROTOCOL *FileHandle);
// EFI_DEVICE_ERROR when the information cannot be read.
EFI_STATUS GetFileHandleSize(EFI_FILE_PROTOCOL *FileHandle, UINT64 *Size);
// EFI_SUCCESS for a directory, EFI_NOT_FOUND for a file, EFI_INVALID_PARAMETER when the
// information cannot be read.
EFI_STATUS IsFileHandleDirectory(EFI_FILE_PROTOCOL *FileHandle);

// Directory walking.  FindFirstDirectoryEntry rewinds the directory and returns its first
// entry in a new buffer (EFI_NOT_FOUND and no buffer for an empty directory or a file).
// FindNextDirectoryEntry reads the next entry into that buffer; the buffer grows (and so may
// move) for an entry with a long name.  At the end of the directory it frees the buffer,
// sets *Buffer to NULL and *NoFile to TRUE.  On an error the buffer stays the caller's.
EFI_STATUS FindFirstDirectoryEntry(EFI_FILE_PROTOCOL *DirHandle, EFI_FILE_INFO **Buffer);
EFI_STATUS FindNextDirectoryEntry(EFI_FILE_PROTOCOL *DirHandle, EFI_FILE_INFO **Buffer, BOOLEAN *NoFile);

// Puts Source in front of the pool string *Destination, growing it as needed; *CurrentSize,
// when given, is the buffer's size in bytes and is updated.  The string, or NULL when the
// buffer could not grow (the old one is then kept).
CHAR16 *PrependGrowString(CHAR16 **Destination, UINTN *CurrentSize, const CHAR16 *Source);

// Paths: '\' separates elements, an optional mapping name ending in ':' comes first.
// Cuts the last element in place, keeping its separator ("fs0:\a\b" -> "fs0:\a\");
// FALSE when nothing can be cut.
BOOLEAN TrimLastPathElement(CHAR16 *Path);
// In place: '/' becomes '\', "." elements go, ".." elements take the element before them
// with them, and doubled separators become one.  Path itself; NULL for NULL.
CHAR16 *NormalizePathText(CHAR16 *Path);
