// Opening files by name (with their parent directory), wildcard opens into file lists, the
// tests for files and directories, and the search along the current directory and the path
// variable.  Through the shell protocol, or through the older shell's environment.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ShellLib.h>
#include <Library/ShellOwners.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/UnicodeCollation.h>

namespace {

// Opens files and directories by name or pattern on either kind of shell, and builds the path
// tests and searches on those opens. Each public open picks its route by whether the shell
// protocol is bound, so the library must be bound first. On the older shell a name is resolved to
// a device path and walked node by node, and matched files are copied into the newer list format,
// so callers see the same handles and lists on both. The existence and path-search helpers work by
// trying an open and closing again.
constexpr UINT64 kCreateMode = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

EFI_UNICODE_COLLATION_PROTOCOL *mFileCollation = nullptr;

// Looks the protocol up once and keeps the pointer for later calls. IsNullDevice uses it
// unchecked, so this must have succeeded first.
EFI_STATUS LocateFileCollation() {
  if (mFileCollation != nullptr) {
    return EFI_SUCCESS;
  }
  return gBS->LocateProtocol(&gEfiUnicodeCollation2ProtocolGuid, nullptr, reinterpret_cast<VOID **>(&mFileCollation));
}

// The shell's null device takes no attributes.
bool IsNullDevice(const CHAR16 *FileName) {
  return mFileCollation->StriColl(mFileCollation, FileName, u"NUL") == 0 ||
         mFileCollation->StriColl(mFileCollation, FileName, u"NULL") == 0;
}

// Makes the immediate parent of FileName; failures are the open's to report.
void MakeParentDirectory(const CHAR16 *FileName) {
  // Works on a copy because normalising and trimming change the text in place. When trimming finds
  // no element to remove, there is no parent to make.
  POOL_BUFFER<CHAR16> Parent(CloneWideString(FileName));
  if (Parent.Get() == nullptr || !TrimLastPathElement(NormalizePathText(Parent.Get()))) {
    return;
  }
  SHELL_FILE_HANDLE Directory = nullptr;
  if (!EFI_ERROR(MakeDirectory(Parent.Get(), &Directory))) {
    (void)CloseFileViaTable(&Directory);  // only its existence was wanted
  }
}

EFI_STATUS SetNewFileAttributes(const CHAR16 *FileName, SHELL_FILE_HANDLE File, UINT64 Attributes) {
  RETURN_IF_ERROR(LocateFileCollation());
  if (IsNullDevice(FileName)) {
    return EFI_SUCCESS;
  }
  // The whole record is fetched and written back with only the attributes replaced, so size, times
  // and name keep the values just read.
  POOL_BUFFER<EFI_FILE_INFO> Info(GetFileInfoViaTable(File));
  if (Info.Get() == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  Info.Get()->Attribute = Attributes;
  return mFileFunctionTable.SetFileInfo(File, Info.Get());
}

// A create request for a directory goes to MakeDirectory, and an open without create goes straight
// to the protocol. Any other create is tried first without the create bit; only if that fails are
// the parent made, the file created and its attributes set. If the attributes are refused, the
// handle is closed and nulled, though the new file itself stays.
EFI_STATUS OpenThroughShell(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                            UINT64 Attributes) {
  const bool Create = (OpenMode & EFI_FILE_MODE_CREATE) != 0;
  if (Create && (Attributes & EFI_FILE_DIRECTORY) != 0) {
    return MakeDirectory(FileName, FileHandle);
  }
  if (!Create) {
    return gShellProtocol->OpenFileByName(FileName, FileHandle, OpenMode);
  }
  // A file that is there already is opened as it is: its attributes (hidden, system,
  // archive) are not the caller's to overwrite.
  if (!EFI_ERROR(gShellProtocol->OpenFileByName(FileName, FileHandle, OpenMode & ~EFI_FILE_MODE_CREATE))) {
    return EFI_SUCCESS;
  }
  MakeParentDirectory(FileName);
  RETURN_IF_ERROR(gShellProtocol->OpenFileByName(FileName, FileHandle, OpenMode));
  const EFI_STATUS Status = SetNewFileAttributes(FileName, *FileHandle, Attributes);
  if (EFI_ERROR(Status)) {
    (void)CloseFileViaTable(FileHandle);  // the open's result is the error
    *FileHandle = nullptr;
  }
  return Status;
}

// The older shell: the name's device path, the volume under it, then one open per file-path
// node from the directory before.
EFI_STATUS OpenThroughOlderShell(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                                 UINT64 Attributes) {
  if (mEfiShellEnvironment2 == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  CHECK_OR_RETURN(FileHandle != NULL_POINTER, EFI_INVALID_PARAMETER);
  POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL> Path(mEfiShellEnvironment2->NameToPath(FileName));
  if (Path.Get() == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  // LocateDevicePath moves Node past the part that names the volume, leaving it at the first
  // file-path node. Path keeps the original start, which is the address that has to be freed.
  EFI_DEVICE_PATH_PROTOCOL *Node = Path.Get();
  EFI_HANDLE Device = nullptr;
  RETURN_IF_ERROR(gBS->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Node, &Device));
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  RETURN_IF_ERROR(gBS->HandleProtocol(Device, &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID **>(&Volume)));
  EFI_FILE_PROTOCOL *Current = nullptr;
  RETURN_IF_ERROR(Volume->OpenVolume(Volume, &Current));
  // Current holds the one directory open at any time, starting with the volume's root. If no nodes
  // remain, the loop is skipped and the root itself is returned.
  for (; !IsDevicePathEnd(Node); Node = AdvanceDevicePathNode(Node)) {
    // A node no longer than its 4-byte header has no name; letting it through would open an empty
    // name.
    if (DevicePathType(Node) != MEDIA_DEVICE_PATH || DevicePathSubType(Node) != MEDIA_FILEPATH_DP ||
        DevicePathNodeSize(Node) <= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      (void)Current->Close(Current);
      return EFI_INVALID_PARAMETER;
    }
    // The node's name need not be aligned for CHAR16.
    const UINTN NameSize = DevicePathNodeSize(Node) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
    // The extra zeroed CHAR16 guarantees a terminator even if the node has none: a 14-byte node
    // has 10 bytes of name, and the buffer gets 12.
    POOL_BUFFER<CHAR16> Name(AllocateZeroedBuffer(NameSize + sizeof(CHAR16)));
    if (Name.Get() == nullptr) {
      (void)Current->Close(Current);
      return EFI_OUT_OF_RESOURCES;
    }
    CopyMem(Name.Get(), reinterpret_cast<const UINT8 *>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL), NameSize);
    EFI_FILE_PROTOCOL *Next = nullptr;
    // Trying without the create bit first leaves an existing element as it is. Since the second
    // try happens at each level, a directory request also makes missing directories along the way.
    EFI_STATUS Status = Current->Open(Current, &Next, Name.Get(), OpenMode & ~EFI_FILE_MODE_CREATE, 0);
    if (EFI_ERROR(Status) && (OpenMode & EFI_FILE_MODE_CREATE) != 0) {
      Status = Current->Open(Current, &Next, Name.Get(), OpenMode, Attributes);
    }
    (void)Current->Close(Current);
    // Checked only after the parent has been closed, so a failed step leaves no handle open. On
    // success the child stays usable without its parent.
    RETURN_IF_ERROR(Status);
    Current = Next;
  }
  *FileHandle = Current;
  return EFI_SUCCESS;
}

// Moves the older shell's file-argument records into a shell file list; the handles pass to
// the new entries.
EFI_STATUS TakeOlderRecords(LIST_LINK *Records, EFI_SHELL_FILE_INFO **ListHead) {
  const bool HadList = *ListHead != nullptr;
  if (!HadList) {
    *ListHead = static_cast<EFI_SHELL_FILE_INFO *>(AllocateZeroedBuffer(sizeof(EFI_SHELL_FILE_INFO)));
    if (*ListHead == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    InitListHead(&(*ListHead)->Link);
  }
  for (LIST_LINK *Link = GetFirstNode(Records); !IsListHead(Records, Link); Link = GetNodeAfter(Records, Link)) {
    SHELL_FILE_ARG *Record = BASE_CR(Link, SHELL_FILE_ARG, Link);
    ASSERT_EXPANDED(Record->Signature == SHELL_FILE_ARG_SIGNATURE);
    // A record that was matched but not opened gets no entry here, unlike the shell protocol's
    // lists, where such an entry carries its own status.
    if (Record->Status != EFI_SUCCESS) {
      continue;
    }
    // The buffer owner frees only the entry itself, not the strings and information it points to;
    // that is why the failure branch below frees those one by one.
    POOL_BUFFER<EFI_SHELL_FILE_INFO> Entry(AllocateZeroedBuffer(sizeof(EFI_SHELL_FILE_INFO)));
    if (Entry.Get() != nullptr) {
      Entry.Get()->FullName = CloneWideString(Record->FullName);
      Entry.Get()->FileName = CloneWideString(Record->FileName);
      Entry.Get()->Info = Record->Info != nullptr
                            ? static_cast<EFI_FILE_INFO *>(AllocateBufferCopy(Record->Info->Size, Record->Info))
                            : nullptr;
    }
    if (Entry.Get() == nullptr || Entry.Get()->FullName == nullptr || Entry.Get()->FileName == nullptr ||
        (Record->Info != nullptr && Entry.Get()->Info == nullptr)) {
      if (Entry.Get() != nullptr) {
        FreeBuffer(const_cast<CHAR16 *>(Entry.Get()->FullName));
        FreeBuffer(const_cast<CHAR16 *>(Entry.Get()->FileName));
        FreeBuffer(Entry.Get()->Info);
      }
      (void)FreeFileInfoList(ListHead);  // the caller gets no list
      return EFI_OUT_OF_RESOURCES;
    }
    // From here on nothing can fail, so the handle moves only once the entry is complete. Nulling
    // it in the record keeps the later FreeFileList from closing a file that the new list now
    // owns.
    Entry.Get()->Status = Record->Status;
    Entry.Get()->Handle = Record->Handle;
    Record->Handle = nullptr;
    AppendListEntry(&(*ListHead)->Link, &Entry.Release()->Link);
  }
  return EFI_SUCCESS;
}

// The record list's head lives on the stack, and the records are released on success and failure
// alike. This must follow the copying, which still reads them.
EFI_STATUS OpenWildcardThroughOlderShell(CHAR16 *Pattern, EFI_SHELL_FILE_INFO **ListHead) {
  LIST_LINK Records;
  InitListHead(&Records);
  EFI_STATUS Status = mEfiShellEnvironment2->FileMetaArg(Pattern, &Records);
  if (!EFI_ERROR(Status)) {
    Status = TakeOlderRecords(&Records, ListHead);
  }
  (void)mEfiShellEnvironment2->FreeFileList(&Records);  // its records are copied or empty
  return Status;
}

// A handle whose information cannot be read counts as no directory, so callers treat it as a
// regular file.
bool IsDirectoryHandle(SHELL_FILE_HANDLE File) {
  POOL_BUFFER<EFI_FILE_INFO> Info(GetFileInfoViaTable(File));
  return Info.Get() != nullptr && (Info.Get()->Attribute & EFI_FILE_DIRECTORY) != 0;
}

// Directory, a single '\' and the name without a leading one.
CHAR16 *JoinPath(const CHAR16 *Directory, const CHAR16 *Name) {
  // "fs0:\" with "\a.nsh" gives "fs0:\a.nsh", and "fs0:\dir" with "a.nsh" gives "fs0:\dir\a.nsh".
  // An empty directory gives a path starting with the separator. The result is a new string for
  // the caller to free.
  const UINTN Length = StrLen(Directory);
  const bool Separated = Length != 0 && Directory[Length - 1] == u'\\';
  return CatPrintToNewString(nullptr, u"%s%s%s", Directory, Separated ? u"" : u"\\", Name[0] == u'\\' ? Name + 1 : Name);
}

// Candidate (which this takes) when it opens and is no directory; else NULL.
CHAR16 *KeepWhenRegularFile(CHAR16 *Candidate) {
  // Lets callers pass a fresh allocation unchecked: a shortage of memory then looks like a file
  // that was not found.
  if (Candidate == nullptr) {
    return nullptr;
  }
  if (IsRegularFile(Candidate) == EFI_SUCCESS) {
    return Candidate;
  }
  FreeBuffer(Candidate);
  return nullptr;
}

}  // namespace

EFI_STATUS OpenFileWithAttributes(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                                  UINT64 Attributes) {
  CHECK_OR_RETURN(FileName != NULL_POINTER, EFI_INVALID_PARAMETER);
  if (gShellProtocol != nullptr) {
    return OpenThroughShell(FileName, FileHandle, OpenMode, Attributes);
  }
  return OpenThroughOlderShell(FileName, FileHandle, OpenMode, Attributes);
}

// On the older shell this goes through OpenFileWithAttributes. The two cannot call each other
// endlessly, because OpenThroughShell comes back here only when the shell protocol exists, and
// then the branch above returns.
EFI_STATUS MakeDirectory(const CHAR16 *DirectoryName, SHELL_FILE_HANDLE *FileHandle) {
  if (gShellProtocol != nullptr) {
    return gShellProtocol->CreateFile(DirectoryName, EFI_FILE_DIRECTORY, FileHandle);
  }
  return OpenFileWithAttributes(DirectoryName, FileHandle, kCreateMode, EFI_FILE_DIRECTORY);
}

VOID DeleteFileIfPresent(const CHAR16 *FileName) {
  // A plain open: the name is taken as it is, never as a pattern, and nothing is created.
  SHELL_FILE_HANDLE File = nullptr;
  if (!EFI_ERROR(OpenFileWithAttributes(FileName, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
    (void)DeleteFileViaTable(&File);  // nothing is reported
  }
}

// Removes every quote, wherever it stands: "a b"\c in quotes as written becomes a b\c. The caller
// owns the copy and must free it.
EFI_STATUS CopyWithoutQuotes(const CHAR16 *Original, CHAR16 **Copy) {
  CHECK_OR_RETURN(Original != NULL_POINTER && Copy != NULL_POINTER, EFI_INVALID_PARAMETER);
  *Copy = CloneWideString(Original);
  if (*Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Compacts in place: To never gets ahead of From, so no character is overwritten before it has
  // been read.
  CHAR16 *To = *Copy;
  for (const CHAR16 *From = *Copy; *From != 0; From++) {
    if (*From != u'"') {
      *To++ = *From;
    }
  }
  *To = 0;
  return EFI_SUCCESS;
}

// Counts the separators that have something after them, starting behind the first colon if there
// is one. "fs0:\a\b" has depth 2, while "fs0:\a\" has depth 1 because its last separator ends the
// path. A path exactly at the limit is still accepted.
BOOLEAN IsBeyondTreeDepth(const CHAR16 *Path) {
  const CHAR16 *Colon = StrStr(Path, u":");
  UINTN Depth = 0;
  for (const CHAR16 *Char = Colon != nullptr ? Colon + 1 : Path; *Char != 0; Char++) {
    if (*Char == u'\\' && Char[1] != 0) {
      Depth++;
    }
  }
  return Depth > kMaxTreeDepth;
}

// Adds the matches of one pattern to the caller's list, or to a new list when *ListHead is null,
// so several arguments can be gathered by repeated calls. Quotes are removed first, since they
// would otherwise be matched as part of the name.
EFI_STATUS OpenFilesByWildcard(const CHAR16 *Arg, UINT64 OpenMode, EFI_SHELL_FILE_INFO **ListHead) {
  CHECK_OR_RETURN(Arg != NULL_POINTER, EFI_INVALID_PARAMETER);
  CHECK_OR_RETURN(ListHead != NULL_POINTER, EFI_INVALID_PARAMETER);
  CHAR16 *Unquoted = nullptr;
  RETURN_IF_ERROR(CopyWithoutQuotes(Arg, &Unquoted));
  POOL_BUFFER<CHAR16> Pattern(Unquoted);
  // Must be noted before the head is allocated below. Afterwards a list started here could not be
  // told from one the caller brought along, whose earlier entries must survive a failure reported
  // by the shell protocol.
  const bool BuiltHere = *ListHead == nullptr;
  EFI_STATUS Status;
  if (gShellProtocol != nullptr) {
    if (*ListHead == nullptr) {
      *ListHead = static_cast<EFI_SHELL_FILE_INFO *>(AllocateZeroedBuffer(sizeof(EFI_SHELL_FILE_INFO)));
      if (*ListHead == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      InitListHead(&(*ListHead)->Link);
    }
    Status = gShellProtocol->OpenFileList(Pattern.Get(), OpenMode, ListHead);
    if (!EFI_ERROR(Status)) {
      // Repeated calls can match the same file through different patterns; this leaves it in the
      // list once.
      Status = gShellProtocol->RemoveDupInFileList(ListHead);
    }
  } else if (mEfiShellEnvironment2 != nullptr) {
    Status = OpenWildcardThroughOlderShell(Pattern.Get(), ListHead);
  } else {
    return EFI_UNSUPPORTED;
  }
  // A head without entries is freed and reported as EFI_NOT_FOUND, whatever the status was, so the
  // caller is not left holding an empty list.
  if (*ListHead != nullptr && IsListEmpty(&(*ListHead)->Link)) {
    FreeBuffer(*ListHead);
    *ListHead = nullptr;
    return EFI_NOT_FOUND;
  }
  // A failure part of the way (a shortage, a damaged volume) leaves no half-built list that the
  // caller would take for none.  EFI_NOT_FOUND with entries is no such failure: what matched
  // but could not be opened is listed, each with its own Status, for the caller to report.
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND && BuiltHere && *ListHead != nullptr) {
    (void)FreeFileInfoList(ListHead);  // only frees
    *ListHead = nullptr;
  }
  return Status;
}

// With the shell protocol, the shell frees its own list. Otherwise each entry is unlinked before
// its memory goes, its file is closed, and the head is freed last because the loop keeps reading
// the link inside it.
EFI_STATUS FreeFileInfoList(EFI_SHELL_FILE_INFO **ListHead) {
  CHECK_OR_RETURN(ListHead != NULL_POINTER && *ListHead != NULL_POINTER, EFI_INVALID_PARAMETER);
  if (gShellProtocol != nullptr) {
    return gShellProtocol->FreeFileList(ListHead);
  }
  if (mEfiShellEnvironment2 == nullptr) {
    return EFI_UNSUPPORTED;
  }
  LIST_LINK *Head = &(*ListHead)->Link;
  while (!IsListEmpty(Head)) {
    auto *Entry = BASE_CR(GetFirstNode(Head), EFI_SHELL_FILE_INFO, Link);
    UnlinkListEntry(&Entry->Link);
    if (Entry->Handle != nullptr) {
      auto *File = static_cast<EFI_FILE_PROTOCOL *>(Entry->Handle);
      (void)File->Close(File);  // a failed close leaves nothing to undo
    }
    FreeBuffer(const_cast<CHAR16 *>(Entry->FullName));
    FreeBuffer(const_cast<CHAR16 *>(Entry->FileName));
    if (Entry->Info != nullptr) {
      FreeBuffer(Entry->Info);
    }
    FreeBuffer(Entry);
  }
  FreeBuffer(*ListHead);
  *ListHead = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS CheckFileExists(const CHAR16 *Name) {
  FILE_INFO_LIST List;  // also the entries of a failure
  return OpenFilesByWildcard(Name, EFI_FILE_MODE_READ, List.Out());
}

// True for "." and ".." only; ".a", "..." and an empty name give false. The tests run left to
// right, so nothing past the terminator is read.
BOOLEAN IsDotName(const CHAR16 *Name) {
  return Name[0] == u'.' && (Name[1] == 0 || (Name[1] == u'.' && Name[2] == 0));
}

// A directory gives EFI_NOT_FOUND and a failed open gives its own error, so callers have to
// compare with EFI_SUCCESS to learn that it is a file.
EFI_STATUS IsRegularFile(const CHAR16 *Name) {
  SHELL_FILE File;  // read only: its close loses nothing
  RETURN_IF_ERROR(OpenFileWithAttributes(Name, File.Out(), EFI_FILE_MODE_READ, 0));
  return IsDirectoryHandle(File.Get()) ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS IsDirectoryPath(const CHAR16 *DirName) {
  CHECK_OR_RETURN(DirName != NULL_POINTER, EFI_INVALID_PARAMETER);
  SHELL_FILE_HANDLE File = nullptr;
  const EFI_STATUS Status = OpenFileWithAttributes(DirName, &File, EFI_FILE_MODE_READ, 0);
  if (!EFI_ERROR(Status)) {
    const bool Directory = IsDirectoryHandle(File);
    (void)CloseFileViaTable(&File);
    return Directory ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  // The open failed, but the name may still be a mapping such as "fs0:". Without a colon the
  // pointer stops at the terminator and the tests below fail harmlessly.
  const CHAR16 *Colon = DirName;
  while (*Colon != 0 && *Colon != u':') {
    Colon++;
  }
  // The older shell offers no mapping lookup here, so a name that ends at its first colon is
  // accepted by its form alone.
  if (gShellProtocol == nullptr) {
    return (*Colon == u':' && Colon[1] == 0) ? EFI_SUCCESS : Status;
  }
  POOL_BUFFER<CHAR16> Map(CloneWideString(DirName));
  if (Map.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Only the volume's root may follow the mapping: "fs0:\" is "fs0:", "fs0:x" is a file name.
  if (*Colon == u':' && (Colon[1] == u'\\' || Colon[1] == u'/') && Colon[2] == 0) {
    // For "fs0:\" the colon is at index 3, so the terminator goes to index 4 and "fs0:" is looked
    // up.
    Map.Get()[Colon - DirName + 1] = 0;
  }
  // If no mapping has that name either, the caller gets the error of the original open.
  return gShellProtocol->GetDevicePathFromMap(Map.Get()) != nullptr ? EFI_SUCCESS : Status;
}

// Tries the name as given, then under the current directory, then under each entry of the path
// variable, and returns the first that opens as a regular file. The result is a new string for the
// caller to free; null means not found or out of memory.
CHAR16 *LocateFileOnPath(const CHAR16 *FileName) {
  CHECK_OR_RETURN(FileName != NULL_POINTER, nullptr);
  CHAR16 *Found = KeepWhenRegularFile(CloneWideString(FileName));
  if (Found != nullptr) {
    return Found;
  }
  const CHAR16 *Cwd = GetEnvValue(u"cwd");
  if (Cwd != nullptr && (Found = KeepWhenRegularFile(JoinPath(Cwd, FileName))) != nullptr) {
    return Found;
  }
  const CHAR16 *Path = GetEnvValue(u"path");
  if (Path == nullptr) {
    return nullptr;
  }
  // The entries are cut apart by writing terminators over the semicolons, which must not happen in
  // the shell's own copy of the variable.
  POOL_BUFFER<CHAR16> Entries(CloneWideString(Path));
  if (Entries.Get() == nullptr) {
    return nullptr;
  }
  for (CHAR16 *Entry = Entries.Get(); *Entry != 0;) {
    CHAR16 *End = Entry;
    while (*End != 0 && *End != u';') {
      End++;
    }
    // Has to be read before the terminator is written, since afterwards a semicolon and the end of
    // the text look alike. Without it, the step to End + 1 would run past the buffer after the
    // last entry.
    const bool Last = *End == 0;
    *End = 0;
    // An empty entry, as in "a;;b", is skipped; joined with the name it would search the root of
    // the current volume.
    if (*Entry != 0 && (Found = KeepWhenRegularFile(JoinPath(Entry, FileName))) != nullptr) {
      return Found;
    }
    if (Last) {
      break;
    }
    Entry = End + 1;
  }
  return nullptr;
}

// The whole search runs for the bare name before an extension is added, then again for each
// extension in turn. So "tool" in the last path directory wins over "tool.NSH" in the current one,
// and ".NSH" wins over ".EFI" wherever they lie.
CHAR16 *LocateFileOnPathWithExtensions(const CHAR16 *FileName) {
  static constexpr const CHAR16 *kExtensions[] = {u".NSH", u".EFI"};
  CHAR16 *Found = LocateFileOnPath(FileName);
  for (const CHAR16 *Extension : kExtensions) {
    if (Found != nullptr) {
      return Found;
    }
    POOL_BUFFER<CHAR16> Named(CatPrintToNewString(nullptr, u"%s%s", FileName, Extension));
    if (Named.Get() == nullptr) {
      return nullptr;
    }
    Found = LocateFileOnPath(Named.Get());
  }
  // Reached after the last extension has been tried, so this carries the ".EFI" result, found or
  // null.
  return Found;
}
