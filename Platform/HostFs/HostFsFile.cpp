// The file protocol (revision 1) of the host-folder file system.
#include "HostFsInternal.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <unordered_map>

#include "Platform/Core/Utf8.h"

namespace {

// Every handle given out and not yet closed: a closed or foreign pointer is refused.
std::unordered_map<EFI_FILE_PROTOCOL *, HOSTFS_FILE *> &LiveFiles() {
  static auto &Files = *new std::unordered_map<EFI_FILE_PROTOCOL *, HOSTFS_FILE *>;
  return Files;
}

// The interface tables of closed handles stay readable for the next few thousand closes, so
// that a call through a stale handle reaches these functions and is refused instead of
// reading freed memory.
constexpr size_t kClosedTablesKept = 4096;

std::deque<EFI_FILE_PROTOCOL *> &ClosedTables() {
  static auto &Tables = *new std::deque<EFI_FILE_PROTOCOL *>;
  return Tables;
}

EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                           UINT64 OpenMode, UINT64 Attributes);
EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *This);
EFI_STATUS EFIAPI FileDelete(EFI_FILE_PROTOCOL *This);
EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer);
EFI_STATUS EFIAPI FileGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position);
EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position);
EFI_STATUS EFIAPI FileFlush(EFI_FILE_PROTOCOL *This);

// Writing is accepted only together with reading, and creating only with both; write alone or read
// with create is refused.
bool IsValidMode(UINT64 OpenMode) {
  return OpenMode == EFI_FILE_MODE_READ || OpenMode == (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE) ||
         OpenMode == (EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE);
}

// Creates the missing last name of a lookup as a file (open in *Fd, so that a file created
// read-only can still be written through this handle) or a directory.
EFI_STATUS CreateEntry(HOSTFS_VOLUME &Volume, HOSTFS_LOOKUP &Lookup, UINT64 Attributes, int *Fd) {
  if (!HostFsIsValidName(Lookup.Missing)) {
    return EFI_INVALID_PARAMETER;
  }
  std::string Path = HostFsJoin(Lookup.Path, Utf16ToUtf8(Lookup.Missing));
  std::string HostPath = HostFsHostPath(Volume, Path);
  bool Directory = (Attributes & EFI_FILE_DIRECTORY) != 0;
  // Both calls fail with EEXIST, reported as EFI_ACCESS_DENIED, if the entry has appeared since
  // the lookup; for files it is O_EXCL that ensures this.
  if (Directory) {
    if (mkdir(HostPath.c_str(), 0777) != 0) {
      return HostFsStatusFromErrno(errno);
    }
  } else {
    *Fd = open(HostPath.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
    if (*Fd < 0) {
      return HostFsStatusFromErrno(errno);
    }
  }
  HostFsForgetAttributes(Volume, Path);  // nothing stale from an entry of that name
  // A new file is marked for archiving, as a FAT driver does.
  UINT64 Stored = Attributes | (Directory ? 0 : EFI_FILE_ARCHIVE);
  EFI_STATUS Status = HostFsSetAttributes(Volume, Path, Directory, Stored);
  if (EFI_ERROR(Status)) {
    // No handle owns the descriptor yet, so it is closed here. For a directory *Fd still holds the
    // caller's -1.
    if (*Fd >= 0) {
      close(*Fd);
      *Fd = -1;
    }
    return Status;
  }
  // The lookup now reads as if the entry had been found, so FileOpen goes on the same way for old
  // and new entries.
  Lookup = HOSTFS_LOOKUP{Path, true, Directory, std::u16string()};
  return EFI_SUCCESS;
}

// Looks the name up starting at the path of This, creates it if asked to, and wraps the result in
// a new handle. This supplies only the volume and the starting path; the right to write comes from
// OpenMode, whatever This was opened with.
EFI_STATUS EFIAPI FileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                           UINT64 OpenMode, UINT64 Attributes) {
  HOSTFS_FILE *Base = HostFsFileFromProtocol(This);
  if (Base == nullptr || NewHandle == nullptr || FileName == nullptr || !IsValidMode(OpenMode) ||
      (Attributes & ~EFI_FILE_VALID_ATTR) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  HOSTFS_VOLUME &Volume = *Base->Volume;
  bool Write = (OpenMode & EFI_FILE_MODE_WRITE) != 0;
  if (Write && Volume.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  HOSTFS_LOOKUP Lookup;
  EFI_STATUS Status = HostFsLookup(Volume, Base->Path, Base->Directory, FileName, &Lookup);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  int Fd = -1;
  if (!Lookup.Found) {
    if ((OpenMode & EFI_FILE_MODE_CREATE) == 0) {
      return EFI_NOT_FOUND;
    }
    Status = CreateEntry(Volume, Lookup, Attributes, &Fd);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  } else if (Write) {
    struct stat Info;
    if (!HostFsStatInside(Volume, Lookup.Path, &Info)) {
      return EFI_NOT_FOUND;
    }
    if ((HostFsAttributes(Volume, Lookup.Path, Info) & EFI_FILE_READ_ONLY) != 0) {
      return EFI_ACCESS_DENIED;
    }
  }
  // Directories carry no descriptor. A file just created keeps the one from CreateEntry, since
  // opening it again for writing could fail if it was created read-only.
  if (!Lookup.Directory && Fd < 0) {
    Fd = open(HostFsHostPath(Volume, Lookup.Path).c_str(), (Write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (Fd < 0) {
      return HostFsStatusFromErrno(errno);
    }
  }
  *NewHandle = HostFsNewFile(Volume, Lookup.Path, Lookup.Directory, Write, Fd)->Protocol;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileClose(EFI_FILE_PROTOCOL *This) {
  HOSTFS_FILE *File = HostFsFileFromProtocol(This);
  if (File == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The handle leaves the live table here, so closing it again right away is refused with
  // EFI_INVALID_PARAMETER.
  HostFsFreeFile(File);
  return EFI_SUCCESS;
}

// The handle is closed in every case; only a handle opened for writing deletes, and never
// the root or a directory that still has entries.
EFI_STATUS EFIAPI FileDelete(EFI_FILE_PROTOCOL *This) {
  HOSTFS_FILE *File = HostFsFileFromProtocol(This);
  if (File == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HOSTFS_VOLUME &Volume = *File->Volume;
  bool Deleted = false;
  // The empty path is the root. Writable also covers write-protected volumes, as FileOpen gives
  // out no writable handle on them.
  if (File->Writable && !File->Path.empty()) {
    std::string HostPath = HostFsHostPath(Volume, File->Path);
    Deleted = (File->Directory ? rmdir(HostPath.c_str()) : unlink(HostPath.c_str())) == 0;
  }
  if (Deleted) {
    // This needs File->Path, so it comes before HostFsFreeFile deletes the object.
    HostFsForgetAttributes(Volume, File->Path);
  }
  HostFsFreeFile(File);
  // EFI_WARN_DELETE_FAILURE is a warning, so EFI_ERROR is false for it; callers must compare the
  // value to notice.
  return Deleted ? EFI_SUCCESS : EFI_WARN_DELETE_FAILURE;
}

// One EFI_FILE_INFO per read; ".", ".." (below the root) and then the entries in name order.
EFI_STATUS ReadDirectory(HOSTFS_FILE &Directory, UINTN *BufferSize, VOID *Buffer) {
  HOSTFS_VOLUME &Volume = *Directory.Volume;
  // The listing is taken once, at the first read, and then walked with NextEntry. Entries added
  // later show up only after FileSetPosition with 0 drops it.
  if (!Directory.Listed) {
    Directory.Entries = HostFsListDirectory(Volume, Directory.Path);
    if (!Directory.Path.empty()) {
      // A folder with a and b is read as ".", "..", "a", "b"; the root starts directly with its
      // entries.
      Directory.Entries.insert(Directory.Entries.begin(), {".", ".."});
    }
    Directory.Listed = true;
  }
  while (Directory.NextEntry < Directory.Entries.size()) {
    const std::string &Name = Directory.Entries[Directory.NextEntry];
    std::string Path = Name == "."    ? Directory.Path
                       : Name == ".." ? HostFsParentOf(Directory.Path)
                                      : HostFsJoin(Directory.Path, Name);
    struct stat Info;
    if (!HostFsStatInside(Volume, Path, &Info)) {
      Directory.NextEntry++;  // gone since the listing
      continue;
    }
    EFI_STATUS Status = HostFsFillFileInfo(Volume, Path, Utf8ToUtf16(Name), Info, BufferSize, Buffer);
    // The entry is used up only when its record was delivered. After EFI_BUFFER_TOO_SMALL the
    // caller can retry with the size returned and gets the same entry.
    if (!EFI_ERROR(Status)) {
      Directory.NextEntry++;
    }
    return Status;
  }
  *BufferSize = 0;
  // Size zero with EFI_SUCCESS marks the end of the directory.
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  HOSTFS_FILE *File = HostFsFileFromProtocol(This);
  if (File == nullptr || BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (File->Directory) {
    return ReadDirectory(*File, BufferSize, Buffer);
  }
  struct stat Info;
  if (fstat(File->Fd, &Info) != 0) {
    return EFI_DEVICE_ERROR;
  }
  // Exactly at the end is allowed and reads 0 bytes; beyond it is an error. With 100 bytes,
  // position 100 succeeds and 101 fails.
  if (File->Position > static_cast<UINT64>(Info.st_size)) {
    return EFI_DEVICE_ERROR;
  }
  UINTN Done = 0;
  // pread may return less than asked, so the loop goes on until the buffer is full or the file
  // ends. From position 90 of 100 bytes with a 64-byte buffer, the first pass gives 10, the next
  // 0, and the position becomes 100.
  while (Done < *BufferSize) {
    ssize_t Count = pread(File->Fd, static_cast<UINT8 *>(Buffer) + Done, *BufferSize - Done,
                          static_cast<off_t>(File->Position + Done));
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    // Position and *BufferSize stay as they were, even if earlier passes already copied bytes.
    if (Count < 0) {
      return EFI_DEVICE_ERROR;
    }
    if (Count == 0) {
      break;
    }
    Done += static_cast<UINTN>(Count);
  }
  File->Position += Done;
  *BufferSize = Done;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FileWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer) {
  HOSTFS_FILE *File = HostFsFileFromProtocol(This);
  if (File == nullptr || BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (File->Directory) {
    return EFI_UNSUPPORTED;
  }
  // Handles on a write-protected volume are not writable either, so this test must come first for
  // the caller to get EFI_WRITE_PROTECTED.
  if (File->Volume->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (!File->Writable) {
    return EFI_ACCESS_DENIED;
  }
  UINTN Done = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  while (Done < *BufferSize) {
    ssize_t Count = pwrite(File->Fd, static_cast<const UINT8 *>(Buffer) + Done, *BufferSize - Done,
                           static_cast<off_t>(File->Position + Done));
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    // A pass that writes nothing counts as a full volume, which also keeps the loop from spinning.
    if (Count <= 0) {
      Status = Count < 0 ? HostFsStatusFromErrno(errno) : EFI_VOLUME_FULL;
      break;
    }
    Done += static_cast<UINTN>(Count);
  }
  // Bytes written before a failure still count. If 4096 of 10000 are written and then ENOSPC
  // comes, the position moves by 4096, *BufferSize is 4096 and the status is EFI_VOLUME_FULL.
  File->Position += Done;
  *BufferSize = Done;
  return Status;
}

EFI_STATUS EFIAPI FileGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  HOSTFS_FILE *File = HostFsFileFromProtocol(This);
  if (File == nullptr || Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (File->Directory) {
    return EFI_UNSUPPORTED;
  }
  *Position = File->Position;
  return EFI_SUCCESS;
}

// A directory can only go back to its first entry; a file may be positioned past its end
// (a write there grows it) or at the end with 0xFFFFFFFFFFFFFFFF.
EFI_STATUS EFIAPI FileSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  HOSTFS_FILE *File = HostFsFileFromProtocol(This);
  if (File == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (File->Directory) {
    if (Position != 0) {
      return EFI_UNSUPPORTED;
    }
    File->NextEntry = 0;
    File->Listed = false;
    return EFI_SUCCESS;
  }
  // The end is looked up once: for a 100-byte file the position becomes 100 and does not follow
  // later growth.
  if (Position == MAX_UINT64) {
    struct stat Info;
    if (fstat(File->Fd, &Info) != 0) {
      return EFI_DEVICE_ERROR;
    }
    Position = static_cast<UINT64>(Info.st_size);
  }
  File->Position = Position;
  return EFI_SUCCESS;
}

// Writes reach the host file as they are made, so there is nothing left to write out.
EFI_STATUS EFIAPI FileFlush(EFI_FILE_PROTOCOL *This) {
  HOSTFS_FILE *File = HostFsFileFromProtocol(This);
  if (File == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (File->Volume->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  return File->Writable ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}

}  // namespace

// The pointer is only compared with the live handles, never read through, so null, closed or
// foreign pointers give nullptr.
HOSTFS_FILE *HostFsFileFromProtocol(EFI_FILE_PROTOCOL *Protocol) {
  auto Found = LiveFiles().find(Protocol);
  return Found != LiveFiles().end() ? Found->second : nullptr;
}

// Takes over Fd, which HostFsFreeFile closes; directories pass -1.
HOSTFS_FILE *HostFsNewFile(HOSTFS_VOLUME &Volume, const std::string &Path, bool Directory, bool Writable, int Fd) {
  HOSTFS_FILE *File = new HOSTFS_FILE;
  // A table is reused only when more than 4096 wait: with 4097 queued the oldest is taken and 4096
  // remain.
  if (ClosedTables().size() > kClosedTablesKept) {
    File->Protocol = ClosedTables().front();
    ClosedTables().pop_front();
  } else {
    File->Protocol = new EFI_FILE_PROTOCOL;
  }
  *File->Protocol = EFI_FILE_PROTOCOL{EFI_FILE_PROTOCOL_REVISION,
                                     FileOpen,
                                     FileClose,
                                     FileDelete,
                                     FileRead,
                                     FileWrite,
                                     FileGetPosition,
                                     FileSetPosition,
                                     HostFsGetInfo,
                                     HostFsSetInfo,
                                     FileFlush,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
  File->Volume = &Volume;
  File->Path = Path;
  File->Directory = Directory;
  File->Writable = Writable;
  File->Fd = Fd;
  // Registered twice: the live table validates callers' pointers, while the volume's set lets
  // HostFsDestroyVolume close files and MoveEntry update their paths.
  LiveFiles()[File->Protocol] = File;
  Volume.Files.insert(File);
  return File;
}

// The interface table is queued and not freed; only the HOSTFS_FILE itself is deleted, so File
// must not be used afterwards.
void HostFsFreeFile(HOSTFS_FILE *File) {
  LiveFiles().erase(File->Protocol);
  ClosedTables().push_back(File->Protocol);
  File->Volume->Files.erase(File);
  if (File->Fd >= 0) {
    close(File->Fd);
  }
  delete File;
}
