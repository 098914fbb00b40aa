// The shell protocol's file members: opening files by shell path, volume roots, directory
// searches with wildcards, and the EFI_SHELL_FILE_INFO lists they build.
#include <Guid/ShellVariableGuid.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>
#include <Library/ShellCommandLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/SortLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UnicodeCollation.h>

#include "FileHandleWrappers.h"
#include "ShellEnvVar.h"
#include "ShellGlobalState.h"
#include "ShellProtocol.h"

namespace {

EFI_FILE_PROTOCOL *AsFile(SHELL_FILE_HANDLE Handle) { return static_cast<EFI_FILE_PROTOCOL *>(Handle); }

bool IsNamed(const CHAR16 *Name, const CHAR16 *Expected) { return StrCompare(Name, Expected) == 0; }

bool IsDotEntry(const CHAR16 *Name) { return IsNamed(Name, u".") || IsNamed(Name, u".."); }

// ---- File-list nodes ------------------------------------------------------------------------

EFI_SHELL_FILE_INFO *NodeOf(LIST_LINK *Link) { return BASE_CR(Link, EFI_SHELL_FILE_INFO, Link); }

// An empty list: a head record whose fields are all zero.
EFI_SHELL_FILE_INFO *NewListHead() {
  EFI_SHELL_FILE_INFO *Head = static_cast<EFI_SHELL_FILE_INFO *>(AllocateZeroedBuffer(sizeof(EFI_SHELL_FILE_INFO)));
  if (Head != nullptr) {
    InitListHead(&Head->Link);
  }
  return Head;
}

VOID FreeShellFileInfo(EFI_SHELL_FILE_INFO *Node) {
  const VOID *const Owned[] = {Node->Info, Node->FileName, Node->FullName};
  for (const VOID *Buffer : Owned) {
    if (Buffer != nullptr) {
      FreeBuffer(const_cast<VOID *>(Buffer));
    }
  }
  if (Node->Handle != nullptr) {
    (void)EfiShellCloseFile(Node->Handle);  // the node is going: nothing to do about a refused close
  }
  FreeBuffer(Node);
}

// A node for FileName in the directory BasePath (its full name normalised), owning Handle
// and a copy of Info (when given and not empty).  NULL on exhaustion, nothing kept.
EFI_SHELL_FILE_INFO *NewShellFileInfo(const CHAR16 *BasePath, const CHAR16 *FileName, SHELL_FILE_HANDLE Handle,
                                      const EFI_FILE_INFO *Info) {
  POOL_BUFFER<EFI_SHELL_FILE_INFO> Node(AllocateZeroedBuffer(sizeof(EFI_SHELL_FILE_INFO)));
  POOL_BUFFER<CHAR16> Name(CloneWideString(FileName));
  POOL_BUFFER<CHAR16> Full(CatPrintToNewString(nullptr, u"%s%s", BasePath, FileName));
  POOL_BUFFER<EFI_FILE_INFO> Copy;
  if (Info != nullptr && Info->Size != 0) {
    Copy.Reset(AllocateBufferCopy(static_cast<UINTN>(Info->Size), Info));
    if (Copy.Get() == nullptr) {
      return nullptr;
    }
  }
  if (Node.Get() == nullptr || Name.Get() == nullptr || Full.Get() == nullptr) {
    return nullptr;
  }
  NormalizePathText(Full.Get());
  Node.Get()->FileName = Name.Release();
  Node.Get()->FullName = Full.Release();
  Node.Get()->Info = Copy.Release();
  Node.Get()->Handle = Handle;
  return Node.Release();
}

// A copy of Node that takes over its status and handle; without KeepHandle the source lets
// go of the handle, so that it has one owner.  NULL on exhaustion.
EFI_SHELL_FILE_INFO *CopyShellFileInfo(EFI_SHELL_FILE_INFO *Node, BOOLEAN KeepHandle) {
  POOL_BUFFER<EFI_SHELL_FILE_INFO> Copy(AllocateZeroedBuffer(sizeof(EFI_SHELL_FILE_INFO)));
  POOL_BUFFER<CHAR16> Name(CloneWideString(Node->FileName));
  POOL_BUFFER<CHAR16> Full(CloneWideString(Node->FullName));
  POOL_BUFFER<EFI_FILE_INFO> Info;
  if (Node->Info != nullptr) {
    Info.Reset(AllocateBufferCopy(static_cast<UINTN>(Node->Info->Size), Node->Info));
    if (Info.Get() == nullptr) {
      return nullptr;
    }
  }
  if (Copy.Get() == nullptr || Name.Get() == nullptr || Full.Get() == nullptr) {
    return nullptr;
  }
  Copy.Get()->FileName = Name.Release();
  Copy.Get()->FullName = Full.Release();
  Copy.Get()->Info = Info.Release();
  Copy.Get()->Status = Node->Status;
  Copy.Get()->Handle = Node->Handle;
  if (!KeepHandle) {
    Node->Handle = nullptr;
  }
  return Copy.Release();
}

// Appends Node to *List, making the head first when there is none; on exhaustion Node is
// freed.
[[nodiscard]] EFI_STATUS AppendToFileList(EFI_SHELL_FILE_INFO **List, EFI_SHELL_FILE_INFO *Node) {
  if (Node == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (*List == nullptr) {
    *List = NewListHead();
    if (*List == nullptr) {
      FreeShellFileInfo(Node);
      return EFI_OUT_OF_RESOURCES;
    }
  }
  AppendListEntry(&(*List)->Link, &Node->Link);
  return EFI_SUCCESS;
}

VOID FreeWholeList(EFI_SHELL_FILE_INFO **List) {
  if (*List == nullptr) {
    return;
  }
  while (!IsListEmpty(&(*List)->Link)) {
    EFI_SHELL_FILE_INFO *Node = NodeOf(GetFirstNode(&(*List)->Link));
    UnlinkListEntry(&Node->Link);
    FreeShellFileInfo(Node);
  }
  FreeBuffer(*List);
  *List = nullptr;
}

// ---- Opening by device path -----------------------------------------------------------------

// The file path that the media file-path nodes of Remaining spell, elements joined by '\'.
// EFI_UNSUPPORTED for any other kind of node.
[[nodiscard]] EFI_STATUS FilePathOfNodes(const EFI_DEVICE_PATH_PROTOCOL *Remaining, CHAR16 **Path) {
  POOL_BUFFER<CHAR16> Text(CloneWideString(u""));
  if (Text.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Remaining; !HasDevicePathEndType(Node);
       Node = AdvanceDevicePathNode(Node)) {
    const UINTN NodeSize = DevicePathNodeSize(Node);
    if (DevicePathType(Node) != MEDIA_DEVICE_PATH || DevicePathSubType(Node) != MEDIA_FILEPATH_DP ||
        NodeSize < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return EFI_UNSUPPORTED;
    }
    // Copied out and terminated: nodes may be unaligned and need not end in a NUL.
    POOL_BUFFER<CHAR16> Piece(AllocateZeroedBuffer(NodeSize + sizeof(CHAR16)));
    if (Piece.Get() == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    CopyMem(Piece.Get(), reinterpret_cast<const UINT8 *>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL),
            NodeSize - sizeof(EFI_DEVICE_PATH_PROTOCOL));
    Text.Reset(CatPrintToNewString(Text.Get(), u"\\%s", Piece.Get()));
    if (Text.Get() == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  *Path = Text.Release();
  return EFI_SUCCESS;
}

CHAR16 *SkipSeparators(CHAR16 *Path) {
  while (*Path == u'\\') {
    ++Path;
  }
  return Path;
}

// Opens Path below Root element by element.  Without the create bit every element must
// exist.  With it, a missing element before the last is made as a directory (the file
// system is never asked to make the parents of a file by itself), and the last one with
// OpenMode and Attributes.  Each handle opened from is closed.
[[nodiscard]] EFI_STATUS OpenPathBelow(SHELL_FILE_HANDLE Root, CHAR16 *Path, UINT64 OpenMode, UINT64 Attributes,
                                       SHELL_FILE_HANDLE *FileHandle) {
  SHELL_FILE_HANDLE Current = Root;
  SCOPE_GUARD CloseCurrent([&] { (void)EfiShellCloseFile(Current); });  // a failed walk keeps nothing open
  CHAR16 RootName[] = u"\\";
  CHAR16 *Element = SkipSeparators(Path);
  if (*Element == 0) {
    Element = RootName;  // the root itself, opened anew
  }
  for (BOOLEAN Last = FALSE; !Last;) {
    CHAR16 *End = Element == RootName ? Element + 1 : Element;
    while (*End != 0 && *End != u'\\') {
      ++End;
    }
    CHAR16 *Next = SkipSeparators(End);
    Last = *Next == 0;
    *End = 0;
    EFI_FILE_PROTOCOL *Opened = nullptr;
    EFI_STATUS Status;
    if (Last) {
      Status = AsFile(Current)->Open(AsFile(Current), &Opened, Element, OpenMode, Attributes);
    } else {
      Status = AsFile(Current)->Open(AsFile(Current), &Opened, Element, OpenMode & ~EFI_FILE_MODE_CREATE, 0);
      if (EFI_ERROR(Status) && (OpenMode & EFI_FILE_MODE_CREATE) != 0) {
        Status = AsFile(Current)->Open(AsFile(Current), &Opened, Element, OpenMode, EFI_FILE_DIRECTORY);
      }
    }
    RETURN_IF_ERROR(Status);
    (void)EfiShellCloseFile(Current);  // a directory passed through: a refused close loses nothing
    Current = Opened;
    Element = Next;
  }
  CloseCurrent.Cancel();
  *FileHandle = Current;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS OpenFileByDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                              SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode, UINT64 Attributes) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_FILE_HANDLE Root = nullptr;
  RETURN_IF_ERROR(EfiShellOpenRoot(const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath), &Root));
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  CHAR16 *Path = nullptr;
  EFI_STATUS Status = LocateFileSystem(DevicePath, &Remaining) == nullptr ? EFI_NOT_FOUND
                                                                          : FilePathOfNodes(Remaining, &Path);
  if (EFI_ERROR(Status)) {
    (void)EfiShellCloseFile(Root);  // nothing was opened below it
    return Status;
  }
  POOL_BUFFER<CHAR16> Owned(Path);
  return OpenPathBelow(Root, Path, OpenMode, Attributes, FileHandle);
}

// The file of a shell path on a volume; EFI_NOT_FOUND when the path leads to none.
[[nodiscard]] EFI_STATUS OpenVolumeFile(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                                        UINT64 Attributes) {
  POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL> Path(EfiShellGetDevicePathFromFilePath(FileName));
  if (Path.Get() == nullptr) {
    return EFI_NOT_FOUND;
  }
  return OpenFileByDevicePath(Path.Get(), FileHandle, OpenMode, Attributes);
}

// ---- Searching ------------------------------------------------------------------------------

// The path of the directory open at DirHandle, found by walking up through "..": "\a\b\" (the
// root "\"), with the first mapping name in front when the handle is a recorded volume root.
[[nodiscard]] EFI_STATUS DirectoryPathOf(SHELL_FILE_HANDLE DirHandle, CHAR16 **Path) {
  POOL_BUFFER<CHAR16> Text(CloneWideString(u"\\"));
  if (Text.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_FILE_PROTOCOL *Walk = nullptr;
  EFI_STATUS Status = AsFile(DirHandle)->Open(AsFile(DirHandle), &Walk, const_cast<CHAR16 *>(u"."),
                                              EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    return Status;
  }
  while (Walk != nullptr) {
    POOL_BUFFER<EFI_FILE_INFO> Info(GetFileHandleInfo(Walk));
    if (Info.Get() == nullptr || Info.Get()->FileName[0] == 0) {
      break;  // the root has an empty name
    }
    Text.Reset(CatPrintToNewString(nullptr, u"\\%s%s", Info.Get()->FileName, Text.Get()));
    EFI_FILE_PROTOCOL *Parent = nullptr;
    Status = Text.Get() == nullptr ? EFI_OUT_OF_RESOURCES
                                   : Walk->Open(Walk, &Parent, const_cast<CHAR16 *>(u".."), EFI_FILE_MODE_READ, 0);
    (void)Walk->Close(Walk);  // a read-only handle of our own
    Walk = Parent;
    RETURN_IF_ERROR(Status);
  }
  if (Walk != nullptr) {
    (void)Walk->Close(Walk);  // as above
  }
  if (EFI_ERROR(IsFileHandleDirectory(AsFile(DirHandle)))) {
    Text.Get()[StrLen(Text.Get()) - 1] = 0;
  }
  const CHAR16 *Recorded = GetOpenFilePath(DirHandle);
  if (Recorded != nullptr) {
    UINTN MapLength = 0;
    while (Recorded[MapLength] != 0 && Recorded[MapLength] != u';') {
      ++MapLength;
    }
    POOL_BUFFER<CHAR16> MapName(CopyTextPrefix(Recorded, MapLength));
    Text.Reset(MapName.Get() == nullptr ? nullptr : CatPrintToNewString(nullptr, u"%s%s", MapName.Get(), Text.Get()));
    if (Text.Get() == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  *Path = Text.Release();
  return EFI_SUCCESS;
}

// Matches Pattern (one leading '\' skipped, elements separated by '\') below DirHandle and
// appends what matches to *FileList.  ParentNode is the node of DirHandle, NULL at the root.
[[nodiscard]] EFI_STATUS SearchFromHandle(const CHAR16 *Pattern, EFI_UNICODE_COLLATION_PROTOCOL *Collation,
                                          SHELL_FILE_HANDLE DirHandle, EFI_SHELL_FILE_INFO **FileList,
                                          EFI_SHELL_FILE_INFO *ParentNode, const CHAR16 *MapName) {
  if (*Pattern == u'\\') {
    ++Pattern;
  }
  UINTN Length = 0;
  while (Pattern[Length] != 0 && Pattern[Length] != u'\\') {
    ++Length;
  }
  const CHAR16 *Rest = Pattern + Length;  // "" or "\..."
  if (Length == 0 && *Rest == 0) {
    // The pattern ended at a directory: it is the match.
    EFI_SHELL_FILE_INFO *Node = nullptr;
    if (ParentNode != nullptr) {
      Node = CopyShellFileInfo(ParentNode, TRUE);
    } else {
      POOL_BUFFER<EFI_FILE_INFO> Info(GetFileHandleInfo(AsFile(DirHandle)));
      Node = NewShellFileInfo(MapName, u"\\", nullptr, Info.Get());
    }
    if (Node != nullptr) {
      Node->Handle = nullptr;  // the handle stays with its owner
    }
    return AppendToFileList(FileList, Node);
  }
  POOL_BUFFER<CHAR16> Element(AllocateZeroedBuffer((Length + 1) * sizeof(CHAR16)));
  if (Element.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Element.Get(), Pattern, Length * sizeof(CHAR16));
  EFI_SHELL_FILE_INFO *Listing = nullptr;
  RETURN_IF_ERROR(EfiShellFindFilesInDir(DirHandle, &Listing));
  SCOPE_GUARD FreeListing([&] { FreeWholeList(&Listing); });
  if (Listing == nullptr) {
    return EFI_SUCCESS;
  }
  for (LIST_LINK *Link = GetFirstNode(&Listing->Link); !IsListHead(&Listing->Link, Link);
       Link = GetNodeAfter(&Listing->Link, Link)) {
    EFI_SHELL_FILE_INFO *Entry = NodeOf(Link);
    if (!Collation->MetaiMatch(Collation, Entry->FileName, Element.Get())) {
      continue;
    }
    if (StrStr(Entry->FullName, u":") == nullptr) {
      CHAR16 *Full = CatPrintToNewString(nullptr, u"%s%s", MapName, Entry->FullName);
      if (Full == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      FreeBuffer(const_cast<CHAR16 *>(Entry->FullName));
      Entry->FullName = Full;
    }
    if (*Rest == 0) {
      RETURN_IF_ERROR(AppendToFileList(FileList, CopyShellFileInfo(Entry, FALSE)));
      continue;
    }
    // More elements follow: only a directory can hold them.
    if (IsDotEntry(Entry->FileName) || Entry->Info == nullptr || (Entry->Info->Attribute & EFI_FILE_DIRECTORY) == 0) {
      continue;
    }
    SHELL_FILE_HANDLE SubDir = nullptr;
    Entry->Status = EfiShellOpenFileByName(Entry->FullName, &SubDir, EFI_FILE_MODE_READ);
    if (EFI_ERROR(Entry->Status)) {
      continue;
    }
    const EFI_STATUS Status = SearchFromHandle(Rest, Collation, SubDir, FileList, Entry, MapName);
    (void)EfiShellCloseFile(SubDir);  // opened read-only for the search
    if (Status == EFI_OUT_OF_RESOURCES) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

bool IsEmptyList(const EFI_SHELL_FILE_INFO *List) { return List == nullptr || IsListEmpty(&List->Link); }

// ---- The shell's own files ------------------------------------------------------------------

bool IsVariableFileName(const CHAR16 *FileName) { return FileName[0] == u'>' && FileName[1] == u'v'; }

// A variable file for ">v<name>"; writing is refused for a non-volatile or read-only variable.
[[nodiscard]] EFI_STATUS OpenVariableFile(const CHAR16 *Name, BOOLEAN ForWriting, SHELL_FILE_HANDLE *FileHandle) {
  BOOLEAN Volatile = FALSE;
  RETURN_IF_ERROR(EnvIsVolatile(Name, &Volatile));
  if (ForWriting && (!Volatile || IsReadOnlyEnvName(Name))) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = NewVariableFile(Name);
  return *FileHandle != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

SHELL_FILE_HANDLE CurrentStdIn() {
  const EFI_SHELL_PARAMETERS_PROTOCOL *Running = ShellInfoObject.NewShellParametersProtocol;
  return Running != nullptr && Running->StdIn != nullptr ? Running->StdIn : &StdInFile;
}
SHELL_FILE_HANDLE StdOutHandle() { return &StdOutFile; }
SHELL_FILE_HANDLE StdErrHandle() { return &StdErrFile; }
SHELL_FILE_HANDLE NulHandle() { return &NulFile; }

// The static files by name, and the access each refuses.
struct SPECIAL_FILE {
  const CHAR16 *Name;
  UINT64 Refused;
  SHELL_FILE_HANDLE (*Handle)();
};
constexpr SPECIAL_FILE kSpecialFiles[] = {
  {u">i", EFI_FILE_MODE_WRITE, CurrentStdIn}, {u">o", EFI_FILE_MODE_READ, StdOutHandle},
  {u">e", EFI_FILE_MODE_READ, StdErrHandle},  {u"NUL", 0, NulHandle},
  {u"NULL", 0, NulHandle},
};

// The shell's own file for FileName (FALSE when the name is a volume path).
bool OpenSpecialFile(const CHAR16 *FileName, UINT64 OpenMode, SHELL_FILE_HANDLE *FileHandle, EFI_STATUS *Status) {
  if (IsVariableFileName(FileName)) {
    *Status = OpenVariableFile(FileName + 2, (OpenMode & EFI_FILE_MODE_WRITE) != 0, FileHandle);
    return true;
  }
  for (const SPECIAL_FILE &Special : kSpecialFiles) {
    if (ShellNamesEqual(FileName, Special.Name)) {
      *Status = (OpenMode & Special.Refused) != 0 ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
      *FileHandle = EFI_ERROR(*Status) ? nullptr : Special.Handle();
      return true;
    }
  }
  return false;
}

}  // namespace

// ---- Opening, creating, deleting and closing ------------------------------------------------

EFI_STATUS EFIAPI EfiShellOpenFileByName(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode) {
  if (FileName == nullptr || FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
  if (OpenSpecialFile(FileName, OpenMode, FileHandle, &Status)) {
    return Status;
  }
  return OpenVolumeFile(FileName, FileHandle, OpenMode, 0);
}

EFI_STATUS EFIAPI EfiShellCreateFile(const CHAR16 *FileName, UINT64 FileAttribs, SHELL_FILE_HANDLE *FileHandle) {
  if (FileName == nullptr || FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = nullptr;
  if (IsVariableFileName(FileName)) {
    return OpenVariableFile(FileName + 2, TRUE, FileHandle);
  }
  return OpenVolumeFile(FileName, FileHandle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                        FileAttribs);
}

EFI_STATUS EFIAPI EfiShellDeleteFileByName(const CHAR16 *FileName) {
  // Opened, never created: deleting a name that does not exist is EFI_NOT_FOUND.
  SHELL_FILE_HANDLE Handle = nullptr;
  RETURN_IF_ERROR(EfiShellOpenFileByName(FileName, &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE));
  (void)ForgetOpenFile(Handle);  // only roots are recorded; FALSE is the usual answer
  return EfiShellDeleteFile(Handle);
}

EFI_STATUS EFIAPI EfiShellCloseFile(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  (void)ForgetOpenFile(FileHandle);  // FALSE for every handle but a volume root
  return AsFile(FileHandle)->Close(AsFile(FileHandle));
}

// ---- The file-handle routines as members ----------------------------------------------------

EFI_FILE_INFO *EFIAPI EfiShellGetFileInfo(SHELL_FILE_HANDLE FileHandle) { return GetFileHandleInfo(AsFile(FileHandle)); }

EFI_STATUS EFIAPI EfiShellSetFileInfo(SHELL_FILE_HANDLE FileHandle, const EFI_FILE_INFO *FileInfo) {
  return SetFileHandleInfo(AsFile(FileHandle), FileInfo);
}

EFI_STATUS EFIAPI EfiShellReadFile(SHELL_FILE_HANDLE FileHandle, UINTN *ReadSize, VOID *Buffer) {
  return ReadFileHandle(AsFile(FileHandle), ReadSize, Buffer);
}

EFI_STATUS EFIAPI EfiShellWriteFile(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer) {
  return WriteFileHandle(AsFile(FileHandle), BufferSize, Buffer);
}

EFI_STATUS EFIAPI EfiShellDeleteFile(SHELL_FILE_HANDLE FileHandle) { return DeleteFileHandle(AsFile(FileHandle)); }

EFI_STATUS EFIAPI EfiShellGetFilePosition(SHELL_FILE_HANDLE FileHandle, UINT64 *Position) {
  return GetFileHandlePosition(AsFile(FileHandle), Position);
}

EFI_STATUS EFIAPI EfiShellSetFilePosition(SHELL_FILE_HANDLE FileHandle, UINT64 Position) {
  return SetFileHandlePosition(AsFile(FileHandle), Position);
}

EFI_STATUS EFIAPI EfiShellFlushFile(SHELL_FILE_HANDLE FileHandle) { return FlushFileHandle(AsFile(FileHandle)); }

EFI_STATUS EFIAPI EfiShellGetFileSize(SHELL_FILE_HANDLE FileHandle, UINT64 *Size) {
  return GetFileHandleSize(AsFile(FileHandle), Size);
}

// ---- Volume roots ---------------------------------------------------------------------------

EFI_STATUS EFIAPI EfiShellOpenRoot(EFI_DEVICE_PATH_PROTOCOL *DevicePath, SHELL_FILE_HANDLE *FileHandle) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_HANDLE Volume = LocateFileSystem(DevicePath, nullptr);
  if (Volume == nullptr) {
    return EFI_NOT_FOUND;
  }
  return EfiShellOpenRootByHandle(Volume, FileHandle);
}

EFI_STATUS EFIAPI EfiShellOpenRootByHandle(EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE *FileHandle) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(DeviceHandle, &gEfiSimpleFileSystemProtocolGuid,
                                  reinterpret_cast<VOID **>(&FileSystem), gImageHandle, nullptr,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      EFI_ERROR(gBS->OpenProtocol(DeviceHandle, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&DevicePath),
                                  gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_NOT_FOUND;
  }
  EFI_FILE_PROTOCOL *Root = nullptr;
  RETURN_IF_ERROR(FileSystem->OpenVolume(FileSystem, &Root));
  POOL_BUFFER<CHAR16> Names(CopyMapNamesOf(DevicePath));
  if (Names.Get() != nullptr && RecordOpenFilePath(Root, Names.Get()) == nullptr) {
    (void)Root->Close(Root);  // not handed out
    return EFI_OUT_OF_RESOURCES;
  }
  *FileHandle = Root;
  return EFI_SUCCESS;
}

// ---- Searches and file lists ----------------------------------------------------------------

EFI_STATUS EFIAPI EfiShellFindFilesInDir(SHELL_FILE_HANDLE FileDirHandle, EFI_SHELL_FILE_INFO **FileList) {
  if (FileDirHandle == nullptr || FileList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *FileList = nullptr;
  CHAR16 *Path = nullptr;
  RETURN_IF_ERROR(DirectoryPathOf(FileDirHandle, &Path));
  POOL_BUFFER<CHAR16> OwnedPath(Path);
  EFI_SHELL_FILE_INFO *List = nullptr;
  SCOPE_GUARD FreeList([&] { FreeWholeList(&List); });
  EFI_FILE_INFO *Entry = nullptr;
  EFI_STATUS Status = FindFirstDirectoryEntry(AsFile(FileDirHandle), &Entry);
  if (Status == EFI_NOT_FOUND) {
    return EFI_SUCCESS;  // an empty directory: no list
  }
  RETURN_IF_ERROR(Status);
  SCOPE_GUARD FreeEntry([&] {
    if (Entry != nullptr) {
      FreeBuffer(Entry);
    }
  });
  for (BOOLEAN NoFile = FALSE; !NoFile;) {
    RETURN_IF_ERROR(AppendToFileList(&List, NewShellFileInfo(Path, Entry->FileName, nullptr, Entry)));
    RETURN_IF_ERROR(FindNextDirectoryEntry(AsFile(FileDirHandle), &Entry, &NoFile));
  }
  FreeList.Cancel();
  *FileList = List;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EfiShellFindFiles(const CHAR16 *FilePattern, EFI_SHELL_FILE_INFO **FileList) {
  if (FilePattern == nullptr || FileList == nullptr || StrStr(FilePattern, u":") == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  POOL_BUFFER<CHAR16> Pattern(CloneWideString(FilePattern));
  if (Pattern.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  NormalizePathText(Pattern.Get());
  const CHAR16 *Colon = StrStr(Pattern.Get(), u":");
  POOL_BUFFER<CHAR16> MapName(CopyTextPrefix(Pattern.Get(), static_cast<UINTN>(Colon - Pattern.Get()) + 1));
  if (MapName.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = ShellCollation();
  POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL> Path(EfiShellGetDevicePathFromFilePath(Pattern.Get()));
  if (Path.Get() == nullptr || Collation == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_FILE_HANDLE Root = nullptr;
  RETURN_IF_ERROR(EfiShellOpenRoot(Path.Get(), &Root));
  const BOOLEAN HadList = *FileList != nullptr;
  const EFI_STATUS Status = SearchFromHandle(Colon + 1, Collation, Root, FileList, nullptr, MapName.Get());
  (void)EfiShellCloseFile(Root);  // opened read-only for the search
  if (EFI_ERROR(Status) || IsEmptyList(*FileList)) {
    if (!HadList) {
      FreeWholeList(FileList);  // a search that found nothing leaves no list of its own
    }
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EfiShellOpenFileList(CHAR16 *Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO **FileList) {
  if (Path == nullptr || FileList == nullptr || *FileList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  NormalizePathText(Path);
  const CHAR16 *Relative = Path;
  if (Relative[0] == u'.' && Relative[1] == u'\\') {
    Relative += 2;
  }
  POOL_BUFFER<CHAR16> Full(StrStr(Relative, u":") != nullptr ? CloneWideString(Relative)
                                                             : MakeFullPathFromCurrentDirectory(Relative));
  if (Full.Get() == nullptr) {
    return EFI_NOT_FOUND;
  }
  NormalizePathText(Full.Get());
  RETURN_IF_ERROR(EfiShellFindFiles(Full.Get(), FileList));
  BOOLEAN Opened = FALSE;
  for (LIST_LINK *Link = GetFirstNode(&(*FileList)->Link); !IsListHead(&(*FileList)->Link, Link);
       Link = GetNodeAfter(&(*FileList)->Link, Link)) {
    EFI_SHELL_FILE_INFO *Node = NodeOf(Link);
    if (Node->Status != EFI_SUCCESS || Node->Handle != nullptr) {
      continue;
    }
    Node->Status = EfiShellOpenFileByName(Node->FullName, &Node->Handle, OpenMode);
    Opened = Opened || !EFI_ERROR(Node->Status);
  }
  return Opened ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI EfiShellFreeFileList(EFI_SHELL_FILE_INFO **FileList) {
  if (FileList == nullptr || *FileList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  FreeWholeList(FileList);
  return EFI_SUCCESS;
}

namespace {

// A node of a file list and its place in it.
struct PLACED_NODE {
  EFI_SHELL_FILE_INFO *Node;
  UINTN Place;
};

INTN EFIAPI ComparePlacedNodes(const VOID *First, const VOID *Second) {
  const PLACED_NODE *A = static_cast<const PLACED_NODE *>(First);
  const PLACED_NODE *B = static_cast<const PLACED_NODE *>(Second);
  const INTN Order = ShellNamesCompare(A->Node->FullName, B->Node->FullName);
  if (Order != 0) {
    return Order;
  }
  return A->Place < B->Place ? -1 : A->Place > B->Place ? 1 : 0;
}

}  // namespace

EFI_STATUS EFIAPI EfiShellRemoveDupInFileList(EFI_SHELL_FILE_INFO **FileList) {
  if (FileList == nullptr || *FileList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Sorted by name and then by place, each run of equal names keeps its first node: the nodes
  // that a pairwise walk would remove, without its N^2 comparisons on a large directory.
  LIST_LINK *Head = &(*FileList)->Link;
  UINTN Count = 0;
  for (LIST_LINK *Link = GetFirstNode(Head); !IsListHead(Head, Link); Link = GetNodeAfter(Head, Link)) {
    Count++;
  }
  if (Count < 2) {
    return EFI_SUCCESS;
  }
  POOL_BUFFER<PLACED_NODE> Nodes(AllocateBuffer(Count * sizeof(PLACED_NODE)));
  if (Nodes.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Index = 0;
  for (LIST_LINK *Link = GetFirstNode(Head); !IsListHead(Head, Link); Link = GetNodeAfter(Head, Link)) {
    Nodes.Get()[Index] = {NodeOf(Link), Index};
    Index++;
  }
  PLACED_NODE Scratch;
  QuickSortRange(Nodes.Get(), Count, sizeof(PLACED_NODE), ComparePlacedNodes, &Scratch);
  for (Index = 1; Index < Count; Index++) {
    EFI_SHELL_FILE_INFO *Node = Nodes.Get()[Index].Node;
    if (ShellNamesEqual(Node->FullName, Nodes.Get()[Index - 1].Node->FullName)) {
      Nodes.Get()[Index].Node = Nodes.Get()[Index - 1].Node;  // the run's first node stays the one compared
      UnlinkListEntry(&Node->Link);
      FreeShellFileInfo(Node);
    }
  }
  return EFI_SUCCESS;
}
