// The cp command: files and, with -r, directory trees copied to a file or into a directory,
// asking before an existing file is replaced.  CopyOneEntry also serves mv across volumes.
#include <Guid/FileSystemInfo.h>
#include <Library/FileHandleLib.h>
#include <Library/ListRange.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>
#include <Library/ShellCommandLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SimpleFileSystem.h>

#include "FileCommands.h"
#include "Level2CommandsStrings.h"

namespace {

constexpr const CHAR16 *mCp = u"cp";

const PARAM_TABLE_ENTRY mCpFlags[] = {
    {u"-r", ParamFlag},
    {u"-q", ParamFlag},
    {nullptr, ParamFlag},
};

// Large transfers keep the FAT driver's per-call work small against the data moved.
constexpr UINTN kCopyBufferSize = 1024 * 1024;

BOOLEAN IsDirectory(const CHAR16 *Path) { return !EFI_ERROR(IsDirectoryPath(Path)); }

BOOLEAN IsDirectoryNode(const EFI_SHELL_FILE_INFO *Node) {
  return Node->Info != nullptr && (Node->Info->Attribute & EFI_FILE_DIRECTORY) != 0;
}

BOOLEAN EndsWithSeparator(const CHAR16 *Text) {
  const UINTN Length = StrLen(Text);
  return Length > 0 && Text[Length - 1] == u'\\';
}

// Every directory that Path lies in exists (the mapping itself is not opened).
EFI_STATUS CheckParentDirectoriesExist(const CHAR16 *Path) {
  POOL_BUFFER<CHAR16> Prefix(CatPrintToNewString(nullptr, u"%s", Path));
  if (Prefix.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 1; Path[Index] != 0; Index++) {
    if (Path[Index] != u'\\' || Path[Index - 1] == u':') {
      continue;
    }
    Prefix.Get()[Index] = 0;
    SHELL_FILE_HANDLE Directory = nullptr;
    RETURN_IF_ERROR(OpenFileWithAttributes(Prefix.Get(), &Directory, EFI_FILE_MODE_READ, 0));
    (void)CloseFileViaTable(&Directory);  // read-only: nothing to lose
    Prefix.Get()[Index] = u'\\';
  }
  return EFI_SUCCESS;
}

// The question before Dest is replaced.  SHELL_SUCCESS to copy; *Skip when the user said no.
SHELL_STATUS ConfirmOverwrite(PROMPT_ANSWER *Answer, BOOLEAN *Skip) {
  *Skip = FALSE;
  if (*Answer == AnswerAll) {
    return SHELL_SUCCESS;
  }
  if (*Answer == AnswerCancel) {
    return SHELL_ABORTED;
  }
  VOID *Response = nullptr;
  (void)AskUserResponseHii(PromptYesNoAllCancel, STR_FILES_OVERWRITE, gLevel2CommandsHiiHandle, &Response);
  POOL_BUFFER<PROMPT_ANSWER> Given(Response);
  const PROMPT_ANSWER Reply = Given.Get() != nullptr ? *Given.Get() : AnswerNone;
  if (Reply == AnswerAll || Reply == AnswerCancel) {
    *Answer = Reply;
  }
  if (Reply == AnswerNo) {
    *Skip = TRUE;
  }
  return Reply == AnswerYes || Reply == AnswerAll || Reply == AnswerNo ? SHELL_SUCCESS : SHELL_ABORTED;
}

UINT64 SizeOf(SHELL_FILE_HANDLE File) {
  UINT64 Size = 0;
  return EFI_ERROR(GetFileSizeViaTable(File, &Size)) ? 0 : Size;
}

// The free bytes of the volume behind File; FALSE when the volume does not tell.
BOOLEAN ReadFreeSpace(SHELL_FILE_HANDLE Handle, UINT64 *FreeSpace) {
  EFI_FILE_PROTOCOL *File = static_cast<EFI_FILE_PROTOCOL *>(Handle);
  UINTN Size = 0;
  if (File->GetInfo(File, &gEfiFileSystemInfoGuid, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return FALSE;
  }
  POOL_BUFFER<EFI_FILE_SYSTEM_INFO> Info(AllocateZeroedBuffer(Size));
  if (Info.Get() == nullptr || EFI_ERROR(File->GetInfo(File, &gEfiFileSystemInfoGuid, &Size, Info.Get()))) {
    return FALSE;
  }
  *FreeSpace = Info.Get()->FreeSpace;
  return TRUE;
}

SHELL_STATUS OpenFailure(EFI_STRING_ID StringId, const CHAR16 *CommandName, const CHAR16 *Name) {
  Level2Print(StringId, CommandName, Name);
  return SHELL_ACCESS_DENIED;
}

SHELL_STATUS CopyData(SHELL_FILE_HANDLE Source, SHELL_FILE_HANDLE Dest, const CHAR16 *SourceName,
                      const CHAR16 *DestName, const CHAR16 *CommandName) {
  POOL_BUFFER<UINT8> Buffer(AllocateBuffer(kCopyBufferSize));
  if (Buffer.Get() == nullptr) {
    Level2Print(STR_FILES_NO_MEMORY, CommandName);
    return SHELL_OUT_OF_RESOURCES;
  }
  for (UINTN Read = kCopyBufferSize; Read == kCopyBufferSize;) {
    EFI_STATUS Status = ReadFileViaTable(Source, &Read, Buffer.Get());
    if (EFI_ERROR(Status)) {
      Level2Print(STR_CP_READ_ERROR, CommandName, SourceName);
      return ShellStatusOf(Status);
    }
    UINTN Written = Read;
    Status = WriteFileViaTable(Dest, &Written, Buffer.Get());
    if (EFI_ERROR(Status)) {
      Level2Print(STR_CP_WRITE_ERROR, CommandName, DestName);
      return ShellStatusOf(Status);
    }
  }
  return SHELL_SUCCESS;
}

// An existing Dest is replaced only here, once the source is open and the volume is known to
// have room: a refused copy leaves the old file as it was.  A Dest this copy made is removed
// again when the volume is too small for it.
SHELL_STATUS CopyFile(const CHAR16 *Source, const CHAR16 *Dest, const CHAR16 *CommandName) {
  SHELL_FILE_HANDLE From = nullptr;
  if (EFI_ERROR(OpenFileWithAttributes(Source, &From, EFI_FILE_MODE_READ, 0))) {
    return OpenFailure(STR_CP_SOURCE_OPEN, CommandName, Source);
  }
  SCOPE_GUARD CloseFrom([&] { (void)CloseFileViaTable(&From); });  // read-only: nothing to lose
  SHELL_FILE_HANDLE To = nullptr;
  SCOPE_GUARD CloseTo([&] {
    if (To != nullptr) {
      (void)CloseFileViaTable(&To);
    }
  });
  const BOOLEAN Existed = !EFI_ERROR(OpenFileWithAttributes(Dest, &To, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0));
  if (!Existed && EFI_ERROR(OpenFileWithAttributes(
                      Dest, &To, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0))) {
    To = nullptr;
    return OpenFailure(STR_CP_DEST_OPEN, CommandName, Dest);
  }
  POOL_BUFFER<EFI_FILE_INFO> DestInfo(GetFileInfoViaTable(To));
  if (DestInfo.Get() == nullptr || (DestInfo.Get()->Attribute & EFI_FILE_DIRECTORY) != 0) {
    return OpenFailure(STR_CP_DEST_OPEN, CommandName, Dest);  // a directory is never replaced by a file
  }
  const UINT64 SourceSize = SizeOf(From);
  const UINT64 DestSize = DestInfo.Get()->FileSize;
  const UINT64 Needed = SourceSize > DestSize ? SourceSize - DestSize : 0;
  UINT64 FreeSpace = 0;
  if (ReadFreeSpace(To, &FreeSpace) && FreeSpace < Needed) {
    Level2Print(STR_CP_VOLUME_FULL, CommandName);
    if (!Existed) {
      (void)DeleteFileViaTable(&To);  // the empty file this copy made: nothing of the user's
      To = nullptr;
    }
    return SHELL_VOLUME_FULL;
  }
  if (Existed) {
    // Emptied in place rather than deleted and made again: its name never goes missing.
    DestInfo.Get()->FileSize = 0;
    if (EFI_ERROR(mFileFunctionTable.SetFileInfo(To, DestInfo.Get()))) {
      return OpenFailure(STR_CP_DEST_OPEN, CommandName, Dest);
    }
  }
  RETURN_IF_SHELL_FAILED(CopyData(From, To, Source, Dest, CommandName));
  const EFI_STATUS Closed = CloseFileViaTable(&To);
  To = nullptr;
  if (EFI_ERROR(Closed)) {
    Level2Print(STR_CP_WRITE_ERROR, CommandName, Dest);
    return ShellStatusOf(Closed);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS CopyFileList(EFI_SHELL_FILE_INFO *List, const CHAR16 *DestDir, BOOLEAN Silent, BOOLEAN Recursive,
                          const PROMPT_ANSWER *Inherited);

SHELL_STATUS CopyDirectory(const CHAR16 *Source, const CHAR16 *Dest, PROMPT_ANSWER *Answer, BOOLEAN Silent,
                           const CHAR16 *CommandName) {
  if (IsBeyondTreeDepth(Source)) {
    Level2Print(STR_GEN_TREE_DEEP, CommandName, Source);
    return SHELL_VOLUME_CORRUPTED;
  }
  SHELL_FILE_HANDLE Made = nullptr;
  if (EFI_ERROR(MakeDirectory(Dest, &Made))) {
    Level2Print(STR_CP_DIR_CREATE, CommandName, Dest);
    return SHELL_ACCESS_DENIED;
  }
  (void)CloseFileViaTable(&Made);  // only its existence was wanted
  POOL_BUFFER<CHAR16> Pattern(CatPrintToNewString(nullptr, u"%s\\*", Source));
  POOL_BUFFER<CHAR16> Into(CatPrintToNewString(nullptr, u"%s\\", Dest));
  if (Pattern.Get() == nullptr || Into.Get() == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  EFI_SHELL_FILE_INFO *List = nullptr;
  if (EFI_ERROR(OpenFilesByWildcard(Pattern.Get(), EFI_FILE_MODE_READ, &List)) && List == nullptr) {
    return SHELL_SUCCESS;  // an empty directory
  }
  SCOPE_GUARD FreeList([&] { (void)FreeFileInfoList(&List); });  // read-only handles
  return CopyFileList(List, Into.Get(), Silent, TRUE, Answer);
}

// Where one entry of the list goes: Clean itself (one entry to a new name) or Clean's
// directory and the entry's name.
CHAR16 *DestinationOf(const EFI_SHELL_FILE_INFO *Node, const CHAR16 *Clean, BOOLEAN IntoDirectory) {
  const CHAR16 *Cwd = GetCurrentDirOf(nullptr);
  if (!IntoDirectory) {
    if (HasColon(Clean)) {
      return CatPrintToNewString(nullptr, u"%s", Clean);
    }
    return Cwd == nullptr ? nullptr
                          : CatPrintToNewString(nullptr, u"%s\\%s", Cwd, Clean[0] == u'\\' ? Clean + 1 : Clean);
  }
  POOL_BUFFER<CHAR16> Directory(nullptr);
  if (Clean[0] == u'\\') {
    POOL_BUFFER<CHAR16> Root(CurrentVolumeRoot());
    Directory.Reset(Root.Get() == nullptr ? nullptr : CatPrintToNewString(nullptr, u"%s%s", Root.Get(), Clean + 1));
  } else if (!HasColon(Clean)) {
    Directory.Reset(Cwd == nullptr ? nullptr : CatPrintToNewString(nullptr, u"%s\\%s", Cwd, Clean));
  } else {
    Directory.Reset(CatPrintToNewString(nullptr, u"%s", Clean));
  }
  if (Directory.Get() == nullptr) {
    return nullptr;
  }
  return CatPrintToNewString(nullptr, u"%s%s%s", Directory.Get(), EndsWithSeparator(Directory.Get()) ? u"" : u"\\",
                             Node->FileName);
}

// The refusals before one entry is copied; SHELL_SUCCESS when it may be.
SHELL_STATUS CheckCopyTarget(const EFI_SHELL_FILE_INFO *Node, const CHAR16 *DestPath) {
  if (EFI_ERROR(CheckParentDirectoriesExist(DestPath))) {
    Level2Print(STR_CP_PATH_NF, mCp, DestPath);
    return SHELL_DEVICE_ERROR;
  }
  // By what the paths name, not by their text: another mapping of the same volume, or
  // another letter case, is the same entry.
  if (IsDirectoryNode(Node) && IsDirectory(DestPath) && RelatePaths(Node->FullName, DestPath) != PathUnrelated) {
    Level2Print(STR_CP_DEST_PARENT, mCp);
    return SHELL_INVALID_PARAMETER;
  }
  if (RelatePaths(DestPath, Node->FullName) != PathUnrelated) {
    Level2Print(STR_CP_SAME, mCp);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// The checks of the whole list before anything is copied.
SHELL_STATUS CheckCopyList(EFI_SHELL_FILE_INFO *List, const CHAR16 *Clean, BOOLEAN IntoDirectory,
                           BOOLEAN Recursive) {
  if (!IntoDirectory && GetNodeAfter(&List->Link, GetFirstNode(&List->Link)) != &List->Link) {
    Level2Print(STR_GEN_NOT_DIR, mCp, Clean);
    return SHELL_INVALID_PARAMETER;
  }
  for (const EFI_SHELL_FILE_INFO *Node : LIST_RANGE<EFI_SHELL_FILE_INFO>(&List->Link)) {
    if (IsDotName(Node->FileName) || !IsDirectoryNode(Node)) {
      continue;
    }
    if (!Recursive) {
      Level2Print(STR_CP_DIR_REQ, mCp);
      return SHELL_INVALID_PARAMETER;
    }
    if (!IntoDirectory) {
      Level2Print(STR_GEN_NOT_DIR, mCp, Clean);
      return SHELL_INVALID_PARAMETER;
    }
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS CopyFileList(EFI_SHELL_FILE_INFO *List, const CHAR16 *DestDir, BOOLEAN Silent, BOOLEAN Recursive,
                          const PROMPT_ANSWER *Inherited) {
  PROMPT_ANSWER Answer = Inherited != nullptr ? *Inherited : AnswerNone;
  CHAR16 *Unquoted = nullptr;
  if (EFI_ERROR(CopyWithoutQuotes(DestDir, &Unquoted))) {
    return SHELL_OUT_OF_RESOURCES;
  }
  POOL_BUFFER<CHAR16> Clean(Unquoted);
  const BOOLEAN IntoDirectory = IsDirectory(Clean.Get());
  RETURN_IF_SHELL_FAILED(CheckCopyList(List, Clean.Get(), IntoDirectory, Recursive));
  for (LIST_LINK *Link = GetFirstNode(&List->Link); !IsListHead(&List->Link, Link) && !IsBreakRequested();
       Link = GetNodeAfter(&List->Link, Link)) {
    const EFI_SHELL_FILE_INFO *Node = BASE_CR(Link, EFI_SHELL_FILE_INFO, Link);
    if (IsDotName(Node->FileName)) {
      continue;
    }
    POOL_BUFFER<CHAR16> DestPath(DestinationOf(Node, Clean.Get(), IntoDirectory));
    if (DestPath.Get() == nullptr) {
      Level2Print(STR_GEN_DIR_NF, mCp, Clean.Get());
      return SHELL_INVALID_PARAMETER;
    }
    RETURN_IF_SHELL_FAILED(CheckCopyTarget(Node, DestPath.Get()));
    NormalizePathText(DestPath.Get());
    if (!Silent) {
      Level2Print(STR_CP_COPYING, Node->FullName, DestPath.Get());
    }
    RETURN_IF_SHELL_FAILED(CopyOneEntry(Node->FullName, DestPath.Get(), &Answer, Silent, mCp));
  }
  if (IsBreakRequested()) {
    return SHELL_ABORTED;  // what was not copied gets no "[ok]"
  }
  if (Inherited == nullptr) {
    Level2Print(STR_FILES_OK);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS ResolveCopyDestination(EFI_SHELL_FILE_INFO *List, const CHAR16 *Destination, BOOLEAN Silent,
                                    BOOLEAN Recursive) {
  EFI_SHELL_FILE_INFO *Found = nullptr;
  if (EFI_ERROR(OpenFilesByWildcard(Destination, EFI_FILE_MODE_READ, &Found)) && Found == nullptr) {
    return CopyFileList(List, Destination, Silent, Recursive, nullptr);
  }
  SCOPE_GUARD FreeFound([&] { (void)FreeFileInfoList(&Found); });  // read-only handles
  LIST_LINK *First = GetFirstNode(&Found->Link);
  if (GetNodeAfter(&Found->Link, First) != &Found->Link) {
    Level2Print(STR_FILES_AMBIGUOUS, mCp, Destination);
    return SHELL_INVALID_PARAMETER;
  }
  const EFI_SHELL_FILE_INFO *Node = BASE_CR(First, EFI_SHELL_FILE_INFO, Link);
  if (Node->Info != nullptr && (Node->Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
    Level2Print(STR_CP_DEST_RO, mCp);
    return SHELL_ACCESS_DENIED;
  }
  return CopyFileList(List, Node->FullName, Silent, Recursive, nullptr);
}

SHELL_STATUS RunCp(const LIST_LINK *Package, UINTN Count) {
  const BOOLEAN Silent = gShellProtocol->BatchIsActive() || IsParamFlagPresent(Package, u"-q");
  const BOOLEAN Recursive = IsParamFlagPresent(Package, u"-r");
  if (Count == 1 && GetCurrentDirOf(nullptr) == nullptr) {
    Level2Print(STR_GEN_NO_CWD, mCp);
    return SHELL_INVALID_PARAMETER;
  }
  // cp never writes its sources: they are opened for reading, so a read-only file copies too.
  EFI_SHELL_FILE_INFO *List = nullptr;
  SCOPE_GUARD FreeList([&] {
    if (List != nullptr) {
      (void)FreeFileInfoList(&List);  // read-only handles
    }
  });
  const UINTN LastSource = Count == 1 ? 1 : Count - 1;
  RETURN_IF_SHELL_FAILED(OpenArgumentList(mCp, Package, 1, LastSource, EFI_FILE_MODE_READ, &List));
  if (List == nullptr) {
    return SHELL_ABORTED;  // a break before the first source
  }
  POOL_BUFFER<CHAR16> Destination(
      CatPrintToNewString(nullptr, u"%s", Count == 1 ? GetCurrentDirOf(nullptr) : GetPositionalParam(Package, Count)));
  if (Destination.Get() == nullptr) {
    Level2Print(STR_FILES_NO_MEMORY, mCp);
    return SHELL_OUT_OF_RESOURCES;
  }
  NormalizePathText(Destination.Get());
  return ResolveCopyDestination(List, Destination.Get(), Silent, Recursive);
}

}  // namespace

SHELL_STATUS CopyOneEntry(const CHAR16 *Source, const CHAR16 *Dest, PROMPT_ANSWER *Answer, BOOLEAN Silent,
                          const CHAR16 *CommandName) {
  if (RelatePaths(Source, Dest) == PathSame) {
    return SHELL_SUCCESS;  // the entry itself, under any of its names
  }
  if (!Silent && !EFI_ERROR(CheckFileExists(Dest))) {
    BOOLEAN Skip = FALSE;
    RETURN_IF_SHELL_FAILED(ConfirmOverwrite(Answer, &Skip));
    if (Skip) {
      return SHELL_SUCCESS;
    }
  }
  if (IsDirectory(Source)) {
    return CopyDirectory(Source, Dest, Answer, Silent, CommandName);
  }
  return CopyFile(Source, Dest, CommandName);
}

SHELL_STATUS EFIAPI CpCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return RunFileCommand(mCp, mCpFlags, TRUE, TRUE, RunCp);
}
