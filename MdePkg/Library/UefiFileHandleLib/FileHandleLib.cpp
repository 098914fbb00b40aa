// Checked wrappers over the file protocol, file information and directory walking.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>

namespace {

// An information record with a name of up to 260 characters and its terminator: every FAT
// name fits, longer ones make the buffer grow.
constexpr UINTN kDirectoryEntrySize = SIZE_OF_EFI_FILE_INFO + 261 * sizeof(CHAR16);
// 80 bytes of fixed record plus 261 x 2 = 522 bytes of name and terminator.
static_assert(kDirectoryEntrySize == 602);

// Reads the next entry into Buffer, which holds at least kDirectoryEntrySize bytes.  An
// entry that does not fit gets a larger buffer (never smaller than kDirectoryEntrySize, so
// the next read may offer that size again) in place of the old one.
EFI_STATUS ReadDirectoryEntry(EFI_FILE_PROTOCOL *DirHandle, POOL_BUFFER<EFI_FILE_INFO> &Buffer, UINTN *ReadSize) {
  *ReadSize = kDirectoryEntrySize;
  // ReadSize goes in as the room offered and comes back as the bytes used, the bytes needed, or 0
  // after the last entry.
  EFI_STATUS Status = DirHandle->Read(DirHandle, ReadSize, Buffer.Get());
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  // A 300-character name, for example, reports 80 + 602 = 682 bytes.
  const UINTN Needed = MAX(*ReadSize, kDirectoryEntrySize);
  VOID *Larger = AllocateZeroedBuffer(Needed);
  if (Larger == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The old buffer is replaced only once the larger one exists, so a failed allocation leaves the
  // caller's buffer as it was.
  Buffer.Reset(Larger);
  *ReadSize = Needed;
  // A read that fails for lack of room does not move the directory on, so this one gets the same
  // entry.
  return DirHandle->Read(DirHandle, ReadSize, Buffer.Get());
}

}  // namespace

EFI_STATUS CloseFileHandle(EFI_FILE_PROTOCOL *FileHandle) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->Close(FileHandle);
}

// The file protocol closes the handle whether or not the deletion works, so the handle must not be
// used or closed afterwards. A file that could not be deleted is reported as a warning, which
// EFI_ERROR does not catch.
EFI_STATUS DeleteFileHandle(EFI_FILE_PROTOCOL *FileHandle) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->Delete(FileHandle);
}

EFI_STATUS FlushFileHandle(EFI_FILE_PROTOCOL *FileHandle) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->Flush(FileHandle);
}

// BufferSize is both input and output: the room on entry, the bytes read on return. At the end of
// a file the read succeeds with 0 bytes.
EFI_STATUS ReadFileHandle(EFI_FILE_PROTOCOL *FileHandle, UINTN *BufferSize, VOID *Buffer) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->Read(FileHandle, BufferSize, Buffer);
}

EFI_STATUS WriteFileHandle(EFI_FILE_PROTOCOL *FileHandle, UINTN *BufferSize, const VOID *Buffer) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->Write(FileHandle, BufferSize, Buffer);
}

EFI_STATUS GetFileHandlePosition(EFI_FILE_PROTOCOL *FileHandle, UINT64 *Position) {
  if (FileHandle == nullptr || Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->GetPosition(FileHandle, Position);
}

// For a directory the protocol accepts only position 0, which restarts the listing.
EFI_STATUS SetFileHandlePosition(EFI_FILE_PROTOCOL *FileHandle, UINT64 Position) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->SetPosition(FileHandle, Position);
}

EFI_STATUS SetFileHandleInfo(EFI_FILE_PROTOCOL *FileHandle, const EFI_FILE_INFO *FileInfo) {
  if (FileHandle == nullptr || FileInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The record's own Size field is passed as the buffer length, so the caller must have set it to
  // cover the name and its terminator.
  return FileHandle->SetInfo(FileHandle, &gEfiFileInfoGuid, static_cast<UINTN>(FileInfo->Size), FileInfo);
}

EFI_FILE_INFO *GetFileHandleInfo(EFI_FILE_PROTOCOL *FileHandle) {
  if (FileHandle == nullptr) {
    return nullptr;
  }
  UINTN Size = 0;
  // The first call offers no room and serves only to learn the size. Any answer other than "too
  // small" leaves no size to work with, so it ends in null.
  if (FileHandle->GetInfo(FileHandle, &gEfiFileInfoGuid, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  POOL_BUFFER<EFI_FILE_INFO> Info(AllocateZeroedBuffer(Size));
  if (Info.Get() == nullptr) {
    return nullptr;
  }
  const EFI_STATUS Status = FileHandle->GetInfo(FileHandle, &gEfiFileInfoGuid, &Size, Info.Get());
  // On success the pool passes to the caller, who frees it with FreeBuffer.
  return EFI_ERROR(Status) ? nullptr : Info.Release();
}

EFI_STATUS GetFileHandleSize(EFI_FILE_PROTOCOL *FileHandle, UINT64 *Size) {
  if (FileHandle == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  POOL_BUFFER<EFI_FILE_INFO> Info(GetFileHandleInfo(FileHandle));
  if (Info.Get() == nullptr) {
    // Any failure to get the information becomes this one status, as GetFileHandleInfo reports no
    // reason.
    return EFI_DEVICE_ERROR;
  }
  *Size = Info.Get()->FileSize;
  return EFI_SUCCESS;
}

// A null handle is caught through GetFileHandleInfo, which returns null for it. EFI_NOT_FOUND
// means that the information was read and names something other than a directory.
EFI_STATUS IsFileHandleDirectory(EFI_FILE_PROTOCOL *FileHandle) {
  POOL_BUFFER<EFI_FILE_INFO> Info(GetFileHandleInfo(FileHandle));
  if (Info.Get() == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return (Info.Get()->Attribute & EFI_FILE_DIRECTORY) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS FindFirstDirectoryEntry(EFI_FILE_PROTOCOL *DirHandle, EFI_FILE_INFO **Buffer) {
  if (DirHandle == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = nullptr;
  // The output is already null here, so each failure from now on leaves the caller nothing to
  // free. EFI_NOT_FOUND can mean either "not a directory" or, further down, "no entries".
  RETURN_IF_ERROR(IsFileHandleDirectory(DirHandle));
  POOL_BUFFER<EFI_FILE_INFO> Entry(AllocateZeroedBuffer(kDirectoryEntrySize));
  if (Entry.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // An earlier walk may have left the handle midway or at its end.
  RETURN_IF_ERROR(SetFileHandlePosition(DirHandle, 0));
  UINTN ReadSize = 0;
  RETURN_IF_ERROR(ReadDirectoryEntry(DirHandle, Entry, &ReadSize));
  if (ReadSize == 0) {
    return EFI_NOT_FOUND;
  }
  *Buffer = Entry.Release();
  return EFI_SUCCESS;
}

EFI_STATUS FindNextDirectoryEntry(EFI_FILE_PROTOCOL *DirHandle, EFI_FILE_INFO **Buffer, BOOLEAN *NoFile) {
  if (DirHandle == nullptr || Buffer == nullptr || *Buffer == nullptr || NoFile == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Takes over the caller's buffer, which must come from FindFirstDirectoryEntry: the read offers
  // kDirectoryEntrySize bytes without knowing the real size. Pointers into the previous entry are
  // stale after this call.
  POOL_BUFFER<EFI_FILE_INFO> Entry(*Buffer);
  UINTN ReadSize = 0;
  const EFI_STATUS Status = ReadDirectoryEntry(DirHandle, Entry, &ReadSize);
  // A successful read of 0 bytes marks the end. NoFile is written only here, so the caller has to
  // start it as FALSE.
  if (!EFI_ERROR(Status) && ReadSize == 0) {
    Entry.Reset(nullptr);
    *NoFile = TRUE;
  }
  // The caller keeps the buffer, grown perhaps, until the last entry has been read.
  *Buffer = Entry.Release();
  // After a failed read *Buffer is still set, and the caller has to free it.
  return Status;
}

CHAR16 *PrependGrowString(CHAR16 **Destination, UINTN *CurrentSize, const CHAR16 *Source) {
  if (Destination == nullptr) {
    return nullptr;
  }
  if (Source == nullptr) {
    return *Destination;
  }
  UINTN DestinationStartSize = 0;
  if (*Destination != nullptr) {
    ASSERT(CurrentSize != 0);
    DestinationStartSize = StrSize(*Destination);
    if (CurrentSize == nullptr) {
      return nullptr;
    }
    ASSERT(DestinationStartSize <= *CurrentSize);
    // The recorded size must cover the existing text, or resizing would cut it short.
    if (DestinationStartSize > *CurrentSize) {
      return nullptr;
    }
  }

  const UINTN SourceSize = StrSize(Source);
  // Both sizes include a terminator, so Needed is one character more than the joined text takes.
  const UINTN Needed = DestinationStartSize + SourceSize;
  CHAR16 *Grown;
  if (CurrentSize != nullptr) {
    UINTN NewSize = *CurrentSize;
    // Growing by twice the source leaves room for later calls. With "cd" in 6 bytes and "ab" put
    // in front, 12 are needed and 6 + 12 = 18 are allocated.
    while (NewSize < Needed) {
      NewSize += 2 * SourceSize;
    }
    Grown = static_cast<CHAR16 *>(ResizeBuffer(*CurrentSize, NewSize, *Destination));
    if (Grown == nullptr) {
      return nullptr;
    }
    *CurrentSize = NewSize;
  } else {
    // Only a null *Destination gets here, as text without a size was refused above. The zeroed
    // buffer reads as an empty string, so the shift below moves just a terminator.
    Grown = static_cast<CHAR16 *>(AllocateZeroedBuffer(SourceSize + sizeof(CHAR16)));
    if (Grown == nullptr) {
      return nullptr;
    }
  }

  // Shift the old text (terminator included) behind the new one; CopyMem handles overlap.
  const UINTN SourceLength = StrLen(Source);
  // The shift must come first, or the new text would overwrite the old. For "ab" before "cd", 6
  // bytes move up by 4, and then 4 bytes are copied in without a terminator.
  CopyMem(Grown + SourceLength, Grown, StrSize(Grown));
  CopyMem(Grown, Source, SourceLength * sizeof(CHAR16));
  *Destination = Grown;
  return Grown;
}
