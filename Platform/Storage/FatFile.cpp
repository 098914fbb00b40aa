// The file protocol (UEFI 2.10, 13.5), revision 1: Open, Close, Delete, Read, Write,
// GetPosition, SetPosition and Flush.  GetInfo and SetInfo are in FatInfo.cpp.
//
// Every change is written in the order that keeps the volume sound if the run stops half
// way: file data first, then the allocation table, then the directory entry that points at
// them (and, when a file shrinks or goes, the entry before the clusters are freed).  The
// worst a crash leaves is lost clusters, never a file that points at free ones.
#include "FatInternal.h"

#include <Library/ScopeGuard.h>

#include <cstring>
#include <unordered_set>

namespace {

constexpr UINT64 kValidOpenModes[] = {EFI_FILE_MODE_READ, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE,
                                      EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE};

UINT64 ClustersFor(const FAT_VOLUME *Volume, UINT64 Bytes) {
  return (Bytes + Volume->ClusterSize - 1) / Volume->ClusterSize;
}

// Moves Size bytes at Position of the file between it and Buffer, a run of contiguous
// clusters per disk transfer.
EFI_STATUS TransferData(FAT_OFILE *OFile, UINT64 Position, UINT64 Size, UINT8 *Buffer, bool Write) {
  FAT_VOLUME *Volume = OFile->Volume;
  const UINT64 ClusterSize = Volume->ClusterSize;
  const std::vector<UINT32> &Chain = OFile->Chain;
  while (Size > 0) {
    UINTN Index = static_cast<UINTN>(Position / ClusterSize);
    UINT64 Within = Position % ClusterSize;
    UINTN Last = Index;
    while (Last + 1 < Chain.size() && Chain[Last + 1] == Chain[Last] + 1 &&
           (Last + 1 - Index) * ClusterSize < Within + Size) {
      Last++;
    }
    UINT64 Bytes = MIN(Size, (Last - Index + 1) * ClusterSize - Within);
    UINT64 Offset = FatClusterOffset(Volume, Chain[Index]) + Within;
    EFI_STATUS Status = Write ? FatDiskWrite(Volume, Offset, Bytes, Buffer) : FatDiskRead(Volume, Offset, Bytes, Buffer);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Position += Bytes;
    Buffer += Bytes;
    Size -= Bytes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ZeroData(FAT_OFILE *OFile, UINT64 Position, UINT64 Size) {
  static const std::vector<UINT8> Zeros(256 * 1024, 0);
  while (Size > 0) {
    UINT64 Chunk = MIN(Size, static_cast<UINT64>(Zeros.size()));
    EFI_STATUS Status = TransferData(OFile, Position, Chunk, const_cast<UINT8 *>(Zeros.data()), true);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Position += Chunk;
    Size -= Chunk;
  }
  return EFI_SUCCESS;
}

void StampWrite(FAT_DIRECTORY_ENTRY &Entry) {
  UINT8 Tenth;
  FatNow(&Entry.WriteDate, &Entry.WriteTime, &Tenth);
  Entry.AccessDate = Entry.WriteDate;
}

// Gives back the clusters an operation took before it failed.  The operation's own status is
// the one reported: a give-back that fails as well leaves lost clusters, never a file that
// points at free ones.
void GiveBack(FAT_VOLUME *Volume, std::vector<UINT32> &Chain) {
  (void)FatTruncateChain(Volume, Chain, 0);
  (void)FatCommit(Volume);
}

// A new file or directory called Name in Dir.
EFI_STATUS CreateFile(FAT_OFILE *Dir, const std::u16string &Name, UINT64 Attributes, FAT_OFILE **Created) {
  FAT_VOLUME *Volume = Dir->Volume;
  FAT_DIRECTORY_ENTRY Entry;
  std::memset(&Entry, 0, sizeof(Entry));
  bool IsDirectory = (Attributes & EFI_FILE_DIRECTORY) != 0;
  // The EFI attribute bits are the FAT ones; a new file is marked for archiving.
  Entry.Attributes = static_cast<UINT8>(Attributes & EFI_FILE_VALID_ATTR);
  if (!IsDirectory) {
    Entry.Attributes |= kFatAttrArchive;
  }
  FatNow(&Entry.CreateDate, &Entry.CreateTime, &Entry.CreateTimeTenth);
  Entry.WriteDate = Entry.CreateDate;
  Entry.WriteTime = Entry.CreateTime;
  Entry.AccessDate = Entry.CreateDate;
  std::vector<UINT32> Chain;
  if (IsDirectory) {
    EFI_STATUS Status = FatAllocateClusters(Volume, Chain, 1);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    FatSetEntryCluster(Entry, Chain[0]);
    Status = FatInitDirectoryCluster(Volume, Chain[0], FatDotDotCluster(Dir), Entry);
    if (!EFI_ERROR(Status)) {
      Status = FatCommit(Volume);
    }
    if (EFI_ERROR(Status)) {
      GiveBack(Volume, Chain);
      return Status;
    }
  }
  FAT_DIR_ITEM Item;
  EFI_STATUS Status = FatAddEntry(Dir, Name, Entry, &Item);
  if (EFI_ERROR(Status)) {
    GiveBack(Volume, Chain);  // and what the directory took if it grew
    return Status;
  }
  Status = FatCommit(Volume);  // the directory may have grown
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return FatOpenChild(Dir, Item, Created);
}

bool DirectoryIsEmpty(FAT_OFILE *Dir) {
  FAT_DIR_ITEM Item;
  UINT32 Index = 0;
  return !FatNextItem(Dir, &Index, &Item, false);
}

EFI_STATUS ReadDirectory(FAT_IFILE *IFile, UINTN *BufferSize, VOID *Buffer) {
  FAT_OFILE *Dir = IFile->OFile;
  EFI_STATUS Status = FatLoadDirectory(Dir);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 Index = static_cast<UINT32>(MIN(IFile->Position, static_cast<UINT64>(MAX_UINT32)));
  FAT_DIR_ITEM Item;
  if (!FatNextItem(Dir, &Index, &Item, true)) {
    IFile->Position = Index;
    *BufferSize = 0;
    return EFI_SUCCESS;
  }
  UINTN Needed = FatFileInfoSize(Item.Name);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  FatFillFileInfo(Dir->Volume, Item.Entry, Item.Name, false, static_cast<EFI_FILE_INFO *>(Buffer));
  IFile->Position = Index;
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

// The checks of Read and Write: UEFI makes reading or writing a file that was deleted
// through another handle a device error.
EFI_STATUS DataAccessCheck(FAT_IFILE *IFile) {
  EFI_STATUS Status = FatCheckHandle(IFile);
  return Status == EFI_NOT_FOUND && IFile->OFile->Deleted ? EFI_DEVICE_ERROR : Status;
}

// Every handle not yet closed, of every volume.
std::unordered_set<FAT_IFILE *> &OpenFiles() {
  static auto &Files = *new std::unordered_set<FAT_IFILE *>;
  return Files;
}

void CloseHandle(FAT_IFILE *IFile) {
  FAT_VOLUME *Volume = IFile->OFile->Volume;
  OpenFiles().erase(IFile);
  FatRelease(IFile->OFile);
  IFile->Signature = 0;
  delete IFile;
  Volume->OpenHandles--;
  FatFreeVolumeIfUnused(Volume);
}

EFI_STATUS EFIAPI FatOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                          UINT64 OpenMode, UINT64 Attributes) {
  FAT_IFILE *IFile = FatIFileOf(This);
  if (IFile == nullptr || NewHandle == nullptr || FileName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool ModeValid = false;
  for (UINT64 Mode : kValidOpenModes) {
    ModeValid = ModeValid || OpenMode == Mode;
  }
  if (!ModeValid || ((OpenMode & EFI_FILE_MODE_CREATE) && (Attributes & ~EFI_FILE_VALID_ATTR))) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = FatCheckHandle(IFile);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FAT_VOLUME *Volume = IFile->OFile->Volume;
  if ((OpenMode & EFI_FILE_MODE_WRITE) && Volume->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  FAT_OFILE *Dir;
  std::u16string Last;
  RETURN_IF_ERROR(FatWalkPath(IFile->OFile, FileName, &Dir, &Last));
  SCOPE_GUARD ReleaseDir([Dir] { FatRelease(Dir); });
  FAT_OFILE *Target = Dir;  // an empty last name opens the directory itself
  bool Created = false;
  if (Last.empty()) {
    FatReference(Target);
  } else {
    FAT_DIR_ITEM Item;
    Status = FatLookup(Dir, Last, &Item);
    if (!EFI_ERROR(Status)) {
      Status = FatOpenChild(Dir, Item, &Target);
    } else if (Status == EFI_NOT_FOUND && (OpenMode & EFI_FILE_MODE_CREATE)) {
      Status = FatIsValidLongName(Last) ? CreateFile(Dir, Last, Attributes, &Target) : EFI_INVALID_PARAMETER;
      Created = true;
    }
    RETURN_IF_ERROR(Status);
  }
  SCOPE_GUARD ReleaseTarget([Target] { FatRelease(Target); });  // the new handle takes its own
  bool ReadOnlyFile = (FatGetDirEntry(Target).Attributes & kFatAttrReadOnly) != 0;
  if ((OpenMode & EFI_FILE_MODE_WRITE) && ReadOnlyFile && !Created) {
    return EFI_ACCESS_DENIED;
  }
  *NewHandle = &FatNewHandle(Target, (OpenMode & EFI_FILE_MODE_WRITE) == 0)->Handle;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FatClose(EFI_FILE_PROTOCOL *This) {
  FAT_IFILE *IFile = FatIFileOf(This);
  if (IFile == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CloseHandle(IFile);
  return EFI_SUCCESS;
}

// Removes the file and closes the handle.  Whatever keeps the file (a read-only handle or
// media, the root, a directory that is not empty, a damaged chain whose clusters may
// belong to another file) closes the handle all the same and answers EFI_WARN_DELETE_FAILURE.
EFI_STATUS DeleteFile(FAT_IFILE *IFile) {
  FAT_OFILE *OFile = IFile->OFile;
  FAT_VOLUME *Volume = OFile->Volume;
  if (EFI_ERROR(FatCheckHandle(IFile)) || IFile->ReadOnly || Volume->ReadOnly || OFile == Volume->Root) {
    return EFI_WARN_DELETE_FAILURE;
  }
  if (OFile->IsDirectory && (EFI_ERROR(FatLoadDirectory(OFile)) || !DirectoryIsEmpty(OFile))) {
    return EFI_WARN_DELETE_FAILURE;
  }
  if (EFI_ERROR(FatLoadChain(OFile))) {
    return EFI_WARN_DELETE_FAILURE;
  }
  FAT_OFILE *Parent = OFile->Parent;
  FAT_DIR_ITEM Item;
  if (!FatItemAt(Parent, OFile->EntryIndex, &Item) || EFI_ERROR(FatRemoveEntry(Parent, Item))) {
    return EFI_WARN_DELETE_FAILURE;
  }
  // The entry is gone, so the file is: a table that cannot be read or written now leaves its
  // clusters lost, which a disk check gives back.
  (void)FatTruncateChain(Volume, OFile->Chain, 0);
  EFI_STATUS Status = FatCommit(Volume);
  // The other handles on the file now fail (FatCheckHandle).
  OFile->Deleted = true;
  OFile->Parent = nullptr;
  Parent->Children.erase(OFile->EntryIndex);
  FatRelease(Parent);
  return EFI_ERROR(Status) ? EFI_WARN_DELETE_FAILURE : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FatDelete(EFI_FILE_PROTOCOL *This) {
  FAT_IFILE *IFile = FatIFileOf(This);
  if (IFile == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = DeleteFile(IFile);
  CloseHandle(IFile);
  return Status;
}

EFI_STATUS EFIAPI FatRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  FAT_IFILE *IFile = FatIFileOf(This);
  if (IFile == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = DataAccessCheck(IFile);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FAT_OFILE *OFile = IFile->OFile;
  if (OFile->IsDirectory) {
    return ReadDirectory(IFile, BufferSize, Buffer);
  }
  UINT64 Size = FatGetDirEntry(OFile).FileSize;
  if (IFile->Position > Size) {
    return EFI_DEVICE_ERROR;  // UEFI: a read that starts past the end of the file
  }
  UINT64 Count = MIN(static_cast<UINT64>(*BufferSize), Size - IFile->Position);
  if (Count == 0) {
    *BufferSize = 0;
    return EFI_SUCCESS;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Status = FatLoadChain(OFile);
  if (!EFI_ERROR(Status)) {
    Status = TransferData(OFile, IFile->Position, Count, static_cast<UINT8 *>(Buffer), false);
  }
  if (EFI_ERROR(Status)) {
    *BufferSize = 0;
    return Status;
  }
  IFile->Position += Count;
  *BufferSize = static_cast<UINTN>(Count);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FatWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer) {
  FAT_IFILE *IFile = FatIFileOf(This);
  if (IFile == nullptr || BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = DataAccessCheck(IFile);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FAT_OFILE *OFile = IFile->OFile;
  FAT_VOLUME *Volume = OFile->Volume;
  if (OFile->IsDirectory) {
    return EFI_UNSUPPORTED;
  }
  if (Volume->ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (IFile->ReadOnly) {
    return EFI_ACCESS_DENIED;
  }
  UINT64 Count = *BufferSize;
  if (Count == 0) {
    return EFI_SUCCESS;
  }
  UINT64 End = IFile->Position + Count;
  if (IFile->Position > kFatMaxFileSize || End > kFatMaxFileSize) {
    *BufferSize = 0;
    return EFI_ACCESS_DENIED;  // a FAT file holds less than 4 GiB
  }
  Status = FatLoadChain(OFile);
  if (EFI_ERROR(Status)) {
    *BufferSize = 0;
    return Status;
  }
  FAT_DIRECTORY_ENTRY Entry = FatGetDirEntry(OFile);
  UINT64 Needed = ClustersFor(Volume, End);
  if (Needed > OFile->Chain.size()) {
    Status = FatAllocateClusters(Volume, OFile->Chain, static_cast<UINT32>(Needed - OFile->Chain.size()));
    if (EFI_ERROR(Status)) {
      *BufferSize = 0;
      return Status;
    }
  }
  // A write past the end leaves zeros in the gap, not what the clusters held before.
  if (IFile->Position > Entry.FileSize) {
    Status = ZeroData(OFile, Entry.FileSize, IFile->Position - Entry.FileSize);
  }
  if (!EFI_ERROR(Status)) {
    Status = TransferData(OFile, IFile->Position, Count, static_cast<UINT8 *>(const_cast<VOID *>(Buffer)), true);
  }
  if (!EFI_ERROR(Status)) {
    Status = FatCommit(Volume);
  }
  if (EFI_ERROR(Status)) {
    *BufferSize = 0;
    return Status;
  }
  Entry.FileSize = static_cast<UINT32>(MAX(static_cast<UINT64>(Entry.FileSize), End));
  FatSetEntryCluster(Entry, OFile->Chain[0]);
  Entry.Attributes |= kFatAttrArchive;
  StampWrite(Entry);
  Status = FatPutDirEntry(OFile, Entry);
  if (EFI_ERROR(Status)) {
    *BufferSize = 0;
    return Status;
  }
  IFile->Position = End;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FatGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  FAT_IFILE *IFile = FatIFileOf(This);
  if (IFile == nullptr || Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = FatCheckHandle(IFile);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (IFile->OFile->IsDirectory) {
    return EFI_UNSUPPORTED;
  }
  *Position = IFile->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FatSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  FAT_IFILE *IFile = FatIFileOf(This);
  if (IFile == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = FatCheckHandle(IFile);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (IFile->OFile->IsDirectory) {
    if (Position != 0) {
      return EFI_UNSUPPORTED;  // a directory can only be read again from its start
    }
    IFile->Position = 0;
    return EFI_SUCCESS;
  }
  IFile->Position = Position == MAX_UINT64 ? FatGetDirEntry(IFile->OFile).FileSize : Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FatFlush(EFI_FILE_PROTOCOL *This) {
  FAT_IFILE *IFile = FatIFileOf(This);
  if (IFile == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = FatCheckHandle(IFile);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (IFile->ReadOnly) {
    return EFI_ACCESS_DENIED;
  }
  FAT_VOLUME *Volume = IFile->OFile->Volume;
  Status = FatCommit(Volume);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Volume->BlockIo->FlushBlocks(Volume->BlockIo);
}

}  // namespace

FAT_IFILE *FatIFileOf(EFI_FILE_PROTOCOL *This) {
  if (This == nullptr) {
    return nullptr;
  }
  FAT_IFILE *IFile = BASE_CR(This, FAT_IFILE, Handle);
  return IFile->Signature == FAT_IFILE_SIGNATURE ? IFile : nullptr;
}

FAT_IFILE *FatNewHandle(FAT_OFILE *OFile, bool ReadOnly) {
  auto *IFile = new FAT_IFILE();
  IFile->Signature = FAT_IFILE_SIGNATURE;
  EFI_FILE_PROTOCOL &Handle = IFile->Handle;
  Handle.Revision = EFI_FILE_PROTOCOL_REVISION;
  Handle.Open = FatOpen;
  Handle.Close = FatClose;
  Handle.Delete = FatDelete;
  Handle.Read = FatRead;
  Handle.Write = FatWrite;
  Handle.GetPosition = FatGetPosition;
  Handle.SetPosition = FatSetPosition;
  Handle.GetInfo = FatGetInfo;
  Handle.SetInfo = FatSetInfo;
  Handle.Flush = FatFlush;
  Handle.OpenEx = nullptr;
  Handle.ReadEx = nullptr;
  Handle.WriteEx = nullptr;
  Handle.FlushEx = nullptr;
  IFile->OFile = OFile;
  IFile->Position = 0;
  IFile->ReadOnly = ReadOnly;
  FatReference(OFile);
  OFile->Volume->OpenHandles++;
  OpenFiles().insert(IFile);
  return IFile;
}

void FatCloseEveryHandle() {
  while (!OpenFiles().empty()) {
    CloseHandle(*OpenFiles().begin());
  }
}

EFI_STATUS FatCheckHandle(FAT_IFILE *IFile) {
  FAT_VOLUME *Volume = IFile->OFile->Volume;
  if (Volume->Gone) {
    return EFI_NO_MEDIA;
  }
  const EFI_BLOCK_IO_MEDIA *Media = Volume->BlockIo->Media;
  if (!Media->MediaPresent) {
    return EFI_NO_MEDIA;
  }
  if (Media->MediaId != Volume->MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (IFile->OFile->Deleted) {
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

EFI_STATUS FatWalkPath(FAT_OFILE *Start, const CHAR16 *Path, FAT_OFILE **DirOut, std::u16string *LastOut) {
  FAT_VOLUME *Volume = Start->Volume;
  FAT_OFILE *Current = Path[0] == '\\' ? Volume->Root : Start;
  FatReference(Current);
  SCOPE_GUARD ReleaseCurrent([&Current] { FatRelease(Current); });
  std::u16string Last;  // the last real component seen, not yet entered
  const CHAR16 *P = Path;
  while (*P != 0) {
    while (*P == '\\') {
      P++;
    }
    if (*P == 0) {
      break;
    }
    const CHAR16 *End = P;
    while (*End != 0 && *End != '\\') {
      End++;
    }
    std::u16string Component(P, End);
    P = End;
    if (!Last.empty()) {  // the component before this one must be a directory: enter it
      FAT_DIR_ITEM Item;
      RETURN_IF_ERROR(FatLookup(Current, Last, &Item));
      FAT_OFILE *Child;
      RETURN_IF_ERROR(FatOpenChild(Current, Item, &Child));
      FatRelease(Current);
      Current = Child;
      Last.clear();
    }
    if (!Current->IsDirectory || Current->Deleted) {
      return EFI_NOT_FOUND;
    }
    if (Component == u".") {
      continue;
    }
    if (Component == u"..") {
      FAT_OFILE *Parent = Current->Parent;
      if (Parent == nullptr) {
        return EFI_NOT_FOUND;  // the root has no parent
      }
      FatReference(Parent);  // before Current, which may hold the last reference to it, goes
      FatRelease(Current);
      Current = Parent;
      continue;
    }
    Last = FatTrimName(Component);
    if (Last.empty()) {
      return EFI_NOT_FOUND;  // a name of dots and blanks only
    }
  }
  ReleaseCurrent.Cancel();  // the caller's reference now
  *DirOut = Current;
  *LastOut = Last;
  return EFI_SUCCESS;
}

EFI_STATUS FatResize(FAT_OFILE *OFile, UINT64 NewSize) {
  FAT_VOLUME *Volume = OFile->Volume;
  EFI_STATUS Status = FatLoadChain(OFile);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FAT_DIRECTORY_ENTRY Entry = FatGetDirEntry(OFile);
  UINT64 OldSize = Entry.FileSize;
  UINT64 Needed = ClustersFor(Volume, NewSize);
  if (NewSize > OldSize) {
    if (Needed > OFile->Chain.size()) {
      Status = FatAllocateClusters(Volume, OFile->Chain, static_cast<UINT32>(Needed - OFile->Chain.size()));
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    Status = ZeroData(OFile, OldSize, NewSize - OldSize);
    if (!EFI_ERROR(Status)) {
      Status = FatCommit(Volume);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Entry.FileSize = static_cast<UINT32>(NewSize);
  FatSetEntryCluster(Entry, Needed == 0 ? 0 : OFile->Chain[0]);
  Entry.Attributes |= kFatAttrArchive;
  StampWrite(Entry);
  Status = FatPutDirEntry(OFile, Entry);
  if (EFI_ERROR(Status) || NewSize >= OldSize) {
    return Status;
  }
  Status = FatTruncateChain(Volume, OFile->Chain, static_cast<UINT32>(Needed));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return FatCommit(Volume);
}
