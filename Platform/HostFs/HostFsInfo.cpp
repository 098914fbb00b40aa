// Attributes and the information records (file, volume, volume label) of the host-folder
// file system, read with GetInfo and changed with SetInfo.
#include "HostFsInternal.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <Guid/FileInfo.h>
#include <Guid/FileSystemInfo.h>
#include <Guid/FileSystemVolumeLabelInfo.h>

#include "Platform/Core/PlatformLib.h"
#include "Platform/Core/Utf8.h"

namespace {

// The allocation unit the volume reports; PhysicalSize is FileSize rounded up to it.
constexpr UINT32 kBlockSize = 4096;

// Attribute bits kept in the volume's table rather than on the host.
constexpr UINT64 kStoredAttributes = EFI_FILE_HIDDEN | EFI_FILE_SYSTEM | EFI_FILE_ARCHIVE;


EFI_TIME TimeFromHost(const struct timespec &Stamp) {
  struct tm Local;
  time_t Seconds = Stamp.tv_sec;
  localtime_r(&Seconds, &Local);
  EFI_TIME Time;
  memset(&Time, 0, sizeof(Time));
  // struct tm counts years from 1900 and months from 0: 124 and 2 become 2024 and 3.
  Time.Year = static_cast<UINT16>(Local.tm_year + 1900);
  Time.Month = static_cast<UINT8>(Local.tm_mon + 1);
  Time.Day = static_cast<UINT8>(Local.tm_mday);
  Time.Hour = static_cast<UINT8>(Local.tm_hour);
  Time.Minute = static_cast<UINT8>(Local.tm_min);
  Time.Second = static_cast<UINT8>(Local.tm_sec);
  Time.Nanosecond = static_cast<UINT32>(Stamp.tv_nsec);
  Time.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return Time;
}

// All bytes zero is how a record given to SetFileInfo says that a time is to stay as it is.
bool IsZeroTime(const EFI_TIME &Time) {
  static const EFI_TIME Zero = {};
  return memcmp(&Time, &Zero, sizeof(Time)) == 0;
}

// Each field is checked by itself, the day against 31 in every month; mktime in TimeToHost turns
// 31 April into 1 May.
bool IsValidTime(const EFI_TIME &Time) {
  return Time.Year >= 1900 && Time.Year <= 9999 && Time.Month >= 1 && Time.Month <= 12 && Time.Day >= 1 &&
         Time.Day <= 31 && Time.Hour <= 23 && Time.Minute <= 59 && Time.Second <= 59 &&
         Time.Nanosecond <= 999999999;
}

// Leaves out the nanoseconds, so writing back a time that lost its fraction does not count as a
// change.
bool SameTime(const EFI_TIME &A, const EFI_TIME &B) {
  return A.Year == B.Year && A.Month == B.Month && A.Day == B.Day && A.Hour == B.Hour && A.Minute == B.Minute &&
         A.Second == B.Second;
}

struct timespec TimeToHost(const EFI_TIME &Time) {
  struct tm Local;
  memset(&Local, 0, sizeof(Local));
  Local.tm_year = Time.Year - 1900;
  Local.tm_mon = Time.Month - 1;
  Local.tm_mday = Time.Day;
  Local.tm_hour = Time.Hour;
  Local.tm_min = Time.Minute;
  Local.tm_sec = Time.Second;
  // -1 lets mktime work out whether daylight saving applied; 0 would shift summer times by an hour
  // where it is used.
  Local.tm_isdst = -1;
  struct timespec Stamp;
  Stamp.tv_sec = mktime(&Local);
  Stamp.tv_nsec = Time.Nanosecond;
  return Stamp;
}

// The name a handle shows in its EFI_FILE_INFO: its last path part; the root has none.
std::u16string NameOf(const HOSTFS_FILE &File) { return Utf8ToUtf16(HostFsLastPart(File.Path)); }

// An open descriptor still reaches the file when its host path no longer does; directories have
// none and go by path.
bool StatFile(const HOSTFS_FILE &File, struct stat *Info) {
  if (File.Fd >= 0) {
    return fstat(File.Fd, Info) == 0;
  }
  return stat(HostFsHostPath(*File.Volume, File.Path).c_str(), Info) == 0;
}

// The label of a record, which must end within the bytes given.
bool ReadLabel(const CHAR16 *Label, UINTN Bytes, std::u16string *Out) {
  // An odd last byte is ignored: 5 bytes hold 2 characters. "AB" with its terminator in 6 bytes
  // succeeds; in 4 bytes there is no terminator and the result is false.
  UINTN Count = Bytes / sizeof(CHAR16);
  for (UINTN Index = 0; Index < Count; Index++) {
    CHAR16 Char;
    // Copied bytewise because the label may not be aligned within the caller's buffer.
    memcpy(&Char, reinterpret_cast<const UINT8 *>(Label) + Index * sizeof(CHAR16), sizeof(Char));
    if (Char == 0) {
      return true;
    }
    *Out += Char;
  }
  return false;
}

EFI_STATUS GetSystemInfo(HOSTFS_VOLUME &Volume, UINTN *BufferSize, VOID *Buffer) {
  // The label is stored with its terminator: "DISK" adds (4 + 1) * 2 = 10 bytes to the fixed part.
  UINTN Needed = SIZE_OF_EFI_FILE_SYSTEM_INFO + (Volume.Label.size() + 1) * sizeof(CHAR16);
  // The size comes before the Buffer check, so a call with size 0 and no buffer learns the size it
  // needs.
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  struct statvfs Space;
  if (statvfs(Volume.Root.c_str(), &Space) != 0) {
    return EFI_DEVICE_ERROR;
  }
  EFI_FILE_SYSTEM_INFO Info;
  memset(&Info, 0, sizeof(Info));
  Info.Size = Needed;
  Info.ReadOnly = Volume.ReadOnly ? TRUE : FALSE;
  Info.VolumeSize = static_cast<UINT64>(Space.f_blocks) * Space.f_frsize;
  // f_bavail is what ordinary users may still fill, without the blocks reserved for root.
  Info.FreeSpace = Volume.ReadOnly ? 0 : static_cast<UINT64>(Space.f_bavail) * Space.f_frsize;
  Info.BlockSize = kBlockSize;
  memcpy(Buffer, &Info, SIZE_OF_EFI_FILE_SYSTEM_INFO);
  memcpy(static_cast<UINT8 *>(Buffer) + SIZE_OF_EFI_FILE_SYSTEM_INFO, Volume.Label.c_str(),
         (Volume.Label.size() + 1) * sizeof(CHAR16));
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS GetVolumeLabel(HOSTFS_VOLUME &Volume, UINTN *BufferSize, VOID *Buffer) {
  UINTN Needed = (Volume.Label.size() + 1) * sizeof(CHAR16);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  memcpy(Buffer, Volume.Label.c_str(), Needed);
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS SetLabel(HOSTFS_VOLUME &Volume, const CHAR16 *Label, UINTN Bytes) {
  if (Volume.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  std::u16string NewLabel;
  if (!ReadLabel(Label, Bytes, &NewLabel)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  // Replaced only after the whole label was read; the change stays in the volume object and is not
  // written to the host folder.
  Volume.Label = NewLabel;
  return EFI_SUCCESS;
}

// Moves the file to the name of the record: '\'-rooted from the volume's root, otherwise
// beside the file.  Every open handle on the file or below it follows.
EFI_STATUS MoveEntry(HOSTFS_FILE &File, const std::u16string &NewName) {
  HOSTFS_VOLUME &Volume = *File.Volume;
  std::u16string Name = NewName;
  while (Name.size() > 1 && Name.back() == u'\\') {
    Name.pop_back();
  }
  size_t Split = Name.rfind(u'\\');
  std::u16string Last = Split == std::u16string::npos ? Name : Name.substr(Split + 1);
  if (!HostFsIsValidName(Last)) {
    return EFI_INVALID_PARAMETER;
  }
  // Keeping the separator tells the root from no folder at all: "\b.txt" gives "\", while "b.txt"
  // gives an empty name.
  std::u16string ParentName = Split == std::u16string::npos ? u"" : Name.substr(0, Split + 1);
  HOSTFS_LOOKUP Parent;
  // The search starts in the file's own folder, which is where a name without a leading '\'
  // belongs.
  EFI_STATUS Status = HostFsLookup(Volume, HostFsParentOf(File.Path), true, ParentName, &Parent);
  if (EFI_ERROR(Status) || !Parent.Found) {
    return EFI_NOT_FOUND;
  }
  if (!Parent.Directory) {
    return EFI_ACCESS_DENIED;
  }
  std::string Existing = HostFsFindEntry(Volume, Parent.Path, Last);
  // If the match is the file itself, the move goes on; this is what allows changing only the case,
  // as from readme.txt to README.TXT.
  if (!Existing.empty() && HostFsJoin(Parent.Path, Existing) != File.Path) {
    return EFI_ACCESS_DENIED;  // another entry has that name
  }
  std::string Target = HostFsJoin(Parent.Path, Utf16ToUtf8(Last));
  // The added "/" limits this to real descendants: moving a to a/b is refused, to ab is not.
  if (File.Directory && Target.compare(0, File.Path.size() + 1, File.Path + "/") == 0) {
    return EFI_ACCESS_DENIED;  // into itself
  }
  // The attribute table and the open handles change only after the host rename worked, so a
  // failure leaves them matching the disk.
  if (rename(HostFsHostPath(Volume, File.Path).c_str(), HostFsHostPath(Volume, Target).c_str()) != 0) {
    return HostFsStatusFromErrno(errno);
  }
  // A copy, since File is itself in Volume.Files and the loop below overwrites its Path.
  std::string Old = File.Path;
  HostFsMoveAttributes(Volume, Old, Target);
  for (HOSTFS_FILE *Open : Volume.Files) {
    if (Open->Path == Old) {
      Open->Path = Target;
    } else if (Open->Path.compare(0, Old.size() + 1, Old + "/") == 0) {
      // With a moved to b/c, an open a/x keeps its tail /x and becomes b/c/x.
      Open->Path = Target + Open->Path.substr(Old.size());
    }
  }
  return EFI_SUCCESS;
}

// Checks the whole record first, compares it with the current state to find what differs, and
// applies only those differences: name, size, times, attributes. On a writable volume, a record
// read with GetInfo and written back unchanged thus does nothing, even on the root.
EFI_STATUS SetFileInfo(HOSTFS_FILE &File, UINTN BufferSize, const VOID *Buffer) {
  HOSTFS_VOLUME &Volume = *File.Volume;
  if (BufferSize < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  EFI_FILE_INFO New;
  memcpy(&New, Buffer, SIZE_OF_EFI_FILE_INFO);
  if (New.Size < SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16) || New.Size > BufferSize) {
    return EFI_BAD_BUFFER_SIZE;
  }
  std::u16string NewName;
  if (!ReadLabel(reinterpret_cast<const CHAR16 *>(static_cast<const UINT8 *>(Buffer) + SIZE_OF_EFI_FILE_INFO),
                 New.Size - SIZE_OF_EFI_FILE_INFO, &NewName)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((New.Attribute & ~EFI_FILE_VALID_ATTR) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Volume.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  struct stat Info;
  if (!StatFile(File, &Info)) {
    return EFI_DEVICE_ERROR;
  }
  UINT64 Attributes = HostFsAttributes(Volume, File.Path, Info);
  bool Rename = NewName != NameOf(File);
  bool Resize = New.FileSize != (File.Directory ? 0 : static_cast<UINT64>(Info.st_size));
  bool NewAccess = !IsZeroTime(New.LastAccessTime) && !SameTime(New.LastAccessTime, TimeFromHost(Info.st_atim));
  bool NewModify = !IsZeroTime(New.ModificationTime) && !SameTime(New.ModificationTime, TimeFromHost(Info.st_mtim));
  if ((!IsZeroTime(New.LastAccessTime) && !IsValidTime(New.LastAccessTime)) ||
      (!IsZeroTime(New.ModificationTime) && !IsValidTime(New.ModificationTime)) ||
      (!IsZeroTime(New.CreateTime) && !IsValidTime(New.CreateTime))) {
    return EFI_INVALID_PARAMETER;
  }
  // The XOR leaves the directory bit set when record and entry disagree about it: a file cannot be
  // turned into a directory or back.
  if (((New.Attribute ^ Attributes) & EFI_FILE_DIRECTORY) != 0 || (File.Directory && Resize)) {
    return EFI_ACCESS_DENIED;
  }
  // Only the attributes may change through a read-only handle, and nothing of the root.
  bool OthersChange = Rename || Resize || NewAccess || NewModify;
  if ((OthersChange && !File.Writable) || (File.Path.empty() && (OthersChange || New.Attribute != Attributes))) {
    return EFI_ACCESS_DENIED;
  }
  // The rename comes first because it updates File.Path, which the time and attribute steps below
  // use.
  if (Rename) {
    EFI_STATUS Status = MoveEntry(File, NewName);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  // Resize implies a writable file handle by now, so Fd is open for writing; growing fills with
  // zeros.
  if (Resize && ftruncate(File.Fd, static_cast<off_t>(New.FileSize)) != 0) {
    return HostFsStatusFromErrno(errno);
  }
  // Times follow the resize, because ftruncate itself changes the modification time.
  if (NewAccess || NewModify) {
    // utimensat sets both times, so the one not being changed is passed back as it was read above.
    struct timespec Times[2] = {NewAccess ? TimeToHost(New.LastAccessTime) : Info.st_atim,
                                NewModify ? TimeToHost(New.ModificationTime) : Info.st_mtim};
    if (utimensat(AT_FDCWD, HostFsHostPath(Volume, File.Path).c_str(), Times, 0) != 0) {
      return HostFsStatusFromErrno(errno);
    }
  }
  if (New.Attribute != Attributes) {
    return HostFsSetAttributes(Volume, File.Path, File.Directory, New.Attribute);
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS HostFsStatusFromErrno(int Error) {
  switch (Error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return EFI_VOLUME_FULL;
    case EACCES:
    case EPERM:
    case EEXIST:
    case ENOTEMPTY:
    case EBUSY:
      return EFI_ACCESS_DENIED;
    case EROFS:
      return EFI_WRITE_PROTECTED;
    case ENOENT:
    case ENOTDIR:
      return EFI_NOT_FOUND;
    case ENOMEM:
      return EFI_OUT_OF_RESOURCES;
    default:
      return EFI_DEVICE_ERROR;
  }
}

UINT64 HostFsAttributes(const HOSTFS_VOLUME &Volume, const std::string &Path, const struct stat &Info) {
  bool Directory = S_ISDIR(Info.st_mode);
  auto Stored = Volume.Attributes.find(Path);
  // Entries without a stored value count as archived files or plain directories.
  UINT64 Attributes = Stored != Volume.Attributes.end() ? Stored->second : (Directory ? 0 : EFI_FILE_ARCHIVE);
  if (Directory) {
    return EFI_FILE_DIRECTORY | (Path.empty() ? 0 : Attributes);
  }
  // The read-only bit of a file comes from the host's owner write permission, so a chmod made
  // outside is seen. Mode 0444 without a table entry gives archive plus read-only.
  return (Attributes & kStoredAttributes) | ((Info.st_mode & S_IWUSR) == 0 ? EFI_FILE_READ_ONLY : 0);
}

// Read-only files lose their host write permission; directories keep the bit in the table,
// since a host directory without it could not take new entries.
EFI_STATUS HostFsSetAttributes(HOSTFS_VOLUME &Volume, const std::string &Path, bool Directory, UINT64 Attributes) {
  if (Directory) {
    Volume.Attributes[Path] = Attributes & (kStoredAttributes | EFI_FILE_READ_ONLY);
    return EFI_SUCCESS;
  }
  std::string HostPath = HostFsHostPath(Volume, Path);
  struct stat Info;
  if (stat(HostPath.c_str(), &Info) != 0) {
    return HostFsStatusFromErrno(errno);
  }
  mode_t Mode = Info.st_mode & 07777;
  // Read-only takes write permission from everyone, but clearing it returns only the owner's: 0664
  // becomes 0444 and then 0644.
  Mode = (Attributes & EFI_FILE_READ_ONLY) != 0 ? (Mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (Mode | S_IWUSR);
  if (Mode != (Info.st_mode & 07777) && chmod(HostPath.c_str(), Mode) != 0) {
    return HostFsStatusFromErrno(errno);
  }
  // Read-only is masked out, as the host mode holds it. This comes last, so a failed chmod leaves
  // the table alone.
  Volume.Attributes[Path] = Attributes & kStoredAttributes;
  return EFI_SUCCESS;
}

void HostFsMoveAttributes(HOSTFS_VOLUME &Volume, const std::string &From, const std::string &To) {
  // Renamed entries are collected apart so that the loop cannot meet them again under their new
  // keys.
  std::map<std::string, UINT64> Moved;
  for (auto Entry = Volume.Attributes.begin(); Entry != Volume.Attributes.end();) {
    const std::string &Key = Entry->first;
    // The path itself and what lies below: for a moved to b, a/x becomes b/x while ab stays.
    if (Key == From || Key.compare(0, From.size() + 1, From + "/") == 0) {
      Moved[To + Key.substr(From.size())] = Entry->second;
      Entry = Volume.Attributes.erase(Entry);
    } else {
      ++Entry;
    }
  }
  Volume.Attributes.insert(Moved.begin(), Moved.end());
}

// Also drops the entries below Path, so a later folder of that name does not inherit their
// attributes.
void HostFsForgetAttributes(HOSTFS_VOLUME &Volume, const std::string &Path) {
  for (auto Entry = Volume.Attributes.begin(); Entry != Volume.Attributes.end();) {
    const std::string &Key = Entry->first;
    bool Below = Key == Path || Key.compare(0, Path.size() + 1, Path + "/") == 0;
    Entry = Below ? Volume.Attributes.erase(Entry) : std::next(Entry);
  }
}

// Name is passed apart from Path because ReadDirectory shows the entries "." and ".." under those
// names.
EFI_STATUS HostFsFillFileInfo(const HOSTFS_VOLUME &Volume, const std::string &Path, const std::u16string &Name,
                              const struct stat &Info, UINTN *BufferSize, VOID *Buffer) {
  UINTN Needed = SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(CHAR16);
  // ReadDirectory depends on this: it passes the size on and keeps its place for the retry.
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool Directory = S_ISDIR(Info.st_mode);
  EFI_FILE_INFO Record;
  memset(&Record, 0, sizeof(Record));
  Record.Size = Needed;
  Record.FileSize = Directory ? 0 : static_cast<UINT64>(Info.st_size);
  // Rounds up to 4096: 5000 bytes report 8192, 4096 report 4096, 0 report 0.
  Record.PhysicalSize = ALIGN_VALUE(Record.FileSize, static_cast<UINT64>(kBlockSize));
  // struct stat has no creation time, so the modification time stands in for it.
  Record.CreateTime = TimeFromHost(Info.st_mtim);
  Record.LastAccessTime = TimeFromHost(Info.st_atim);
  Record.ModificationTime = TimeFromHost(Info.st_mtim);
  Record.Attribute = HostFsAttributes(Volume, Path, Info);
  memcpy(Buffer, &Record, SIZE_OF_EFI_FILE_INFO);
  memcpy(static_cast<UINT8 *>(Buffer) + SIZE_OF_EFI_FILE_INFO, Name.c_str(), (Name.size() + 1) * sizeof(CHAR16));
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostFsGetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType, UINTN *BufferSize,
                                VOID *Buffer) {
  HOSTFS_FILE *File = HostFsFileFromProtocol(This);
  // Buffer may be null here; the helpers refuse it only once the size is large enough.
  if (File == nullptr || InformationType == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (PlatformSameGuid(InformationType, &gEfiFileInfoGuid)) {
    struct stat Info;
    if (!StatFile(*File, &Info)) {
      return EFI_DEVICE_ERROR;
    }
    return HostFsFillFileInfo(*File->Volume, File->Path, NameOf(*File), Info, BufferSize, Buffer);
  }
  if (PlatformSameGuid(InformationType, &gEfiFileSystemInfoGuid)) {
    return GetSystemInfo(*File->Volume, BufferSize, Buffer);
  }
  if (PlatformSameGuid(InformationType, &gEfiFileSystemVolumeLabelInfoIdGuid)) {
    return GetVolumeLabel(*File->Volume, BufferSize, Buffer);
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI HostFsSetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType, UINTN BufferSize,
                                const VOID *Buffer) {
  HOSTFS_FILE *File = HostFsFileFromProtocol(This);
  if (File == nullptr || InformationType == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (PlatformSameGuid(InformationType, &gEfiFileInfoGuid)) {
    return SetFileInfo(*File, BufferSize, Buffer);
  }
  // Only the label is taken from this record; its other fields are not applied.
  if (PlatformSameGuid(InformationType, &gEfiFileSystemInfoGuid)) {
    if (BufferSize < SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(CHAR16)) {
      return EFI_BAD_BUFFER_SIZE;
    }
    UINT64 Size;
    memcpy(&Size, Buffer, sizeof(Size));
    if (Size < SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(CHAR16) || Size > BufferSize) {
      return EFI_BAD_BUFFER_SIZE;
    }
    // The label gets whatever Size leaves behind the fixed part, which the checks above keep at
    // one character or more.
    return SetLabel(*File->Volume,
                    reinterpret_cast<const CHAR16 *>(static_cast<const UINT8 *>(Buffer) + SIZE_OF_EFI_FILE_SYSTEM_INFO),
                    Size - SIZE_OF_EFI_FILE_SYSTEM_INFO);
  }
  if (PlatformSameGuid(InformationType, &gEfiFileSystemVolumeLabelInfoIdGuid)) {
    return SetLabel(*File->Volume, static_cast<const CHAR16 *>(Buffer), BufferSize);
  }
  return EFI_UNSUPPORTED;
}
