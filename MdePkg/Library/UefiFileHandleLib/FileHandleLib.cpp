// Checked wrappers over the file protocol, file information and directory walking.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// An information record with a name of up to 260 characters and its terminator: every FAT
// name fits, longer ones make the buffer grow.
constexpr UINTN kDirectoryEntrySize = SIZE_OF_EFI_FILE_INFO + 261 * sizeof(CHAR16);
static_assert(kDirectoryEntrySize == 602);

// Reads the next entry into *Buffer, which holds at least kDirectoryEntrySize bytes.  An
// entry that does not fit gets a larger buffer (never smaller than kDirectoryEntrySize, so
// the next read may offer that size again); the old one is freed.
EFI_STATUS ReadDirectoryEntry(EFI_FILE_PROTOCOL *DirHandle, EFI_FILE_INFO **Buffer, UINTN *ReadSize) {
  *ReadSize = kDirectoryEntrySize;
  EFI_STATUS Status = DirHandle->Read(DirHandle, ReadSize, *Buffer);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  const UINTN Needed = MAX(*ReadSize, kDirectoryEntrySize);
  auto *Larger = static_cast<EFI_FILE_INFO *>(AllocateZeroedBuffer(Needed));
  if (Larger == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  FreeBuffer(*Buffer);
  *Buffer = Larger;
  *ReadSize = Needed;
  return DirHandle->Read(DirHandle, ReadSize, Larger);
}

}  // namespace

EFI_STATUS CloseFileHandle(EFI_FILE_PROTOCOL *FileHandle) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FileHandle->Close(FileHandle);
}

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
  return FileHandle->SetInfo(FileHandle, &gEfiFileInfoGuid, static_cast<UINTN>(FileInfo->Size), FileInfo);
}

EFI_FILE_INFO *GetFileHandleInfo(EFI_FILE_PROTOCOL *FileHandle) {
  if (FileHandle == nullptr) {
    return nullptr;
  }
  UINTN Size = 0;
  if (FileHandle->GetInfo(FileHandle, &gEfiFileInfoGuid, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  auto *Info = static_cast<EFI_FILE_INFO *>(AllocateZeroedBuffer(Size));
  if (Info == nullptr) {
    return nullptr;
  }
  if (EFI_ERROR(FileHandle->GetInfo(FileHandle, &gEfiFileInfoGuid, &Size, Info))) {
    FreeBuffer(Info);
    return nullptr;
  }
  return Info;
}

EFI_STATUS GetFileHandleSize(EFI_FILE_PROTOCOL *FileHandle, UINT64 *Size) {
  if (FileHandle == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_INFO *Info = GetFileHandleInfo(FileHandle);
  if (Info == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  *Size = Info->FileSize;
  FreeBuffer(Info);
  return EFI_SUCCESS;
}

EFI_STATUS IsFileHandleDirectory(EFI_FILE_PROTOCOL *FileHandle) {
  EFI_FILE_INFO *Info = GetFileHandleInfo(FileHandle);
  if (Info == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const BOOLEAN Directory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  FreeBuffer(Info);
  return Directory ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS FindFirstDirectoryEntry(EFI_FILE_PROTOCOL *DirHandle, EFI_FILE_INFO **Buffer) {
  if (DirHandle == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = nullptr;
  EFI_STATUS Status = IsFileHandleDirectory(DirHandle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Entry = static_cast<EFI_FILE_INFO *>(AllocateZeroedBuffer(kDirectoryEntrySize));
  if (Entry == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = SetFileHandlePosition(DirHandle, 0);
  UINTN ReadSize = 0;
  if (!EFI_ERROR(Status)) {
    Status = ReadDirectoryEntry(DirHandle, &Entry, &ReadSize);
  }
  if (!EFI_ERROR(Status) && ReadSize != 0) {
    *Buffer = Entry;
    return EFI_SUCCESS;
  }
  FreeBuffer(Entry);
  return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
}

EFI_STATUS FindNextDirectoryEntry(EFI_FILE_PROTOCOL *DirHandle, EFI_FILE_INFO **Buffer, BOOLEAN *NoFile) {
  if (DirHandle == nullptr || Buffer == nullptr || *Buffer == nullptr || NoFile == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN ReadSize = 0;
  const EFI_STATUS Status = ReadDirectoryEntry(DirHandle, Buffer, &ReadSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (ReadSize == 0) {
    FreeBuffer(*Buffer);
    *Buffer = nullptr;
    *NoFile = TRUE;
  }
  return EFI_SUCCESS;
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
    if (DestinationStartSize > *CurrentSize) {
      return nullptr;
    }
  }

  const UINTN SourceSize = StrSize(Source);
  const UINTN Needed = DestinationStartSize + SourceSize;
  CHAR16 *Grown;
  if (CurrentSize != nullptr) {
    UINTN NewSize = *CurrentSize;
    while (NewSize < Needed) {
      NewSize += 2 * SourceSize;
    }
    Grown = static_cast<CHAR16 *>(ResizeBuffer(*CurrentSize, NewSize, *Destination));
    if (Grown == nullptr) {
      return nullptr;
    }
    *CurrentSize = NewSize;
  } else {
    Grown = static_cast<CHAR16 *>(AllocateZeroedBuffer(SourceSize + sizeof(CHAR16)));
    if (Grown == nullptr) {
      return nullptr;
    }
  }

  // Shift the old text (terminator included) behind the new one; CopyMem handles overlap.
  const UINTN SourceLength = StrLen(Source);
  CopyMem(Grown + SourceLength, Grown, StrSize(Grown));
  CopyMem(Grown, Source, SourceLength * sizeof(CHAR16));
  *Destination = Grown;
  return Grown;
}
