// The mv command: files and directories renamed within their volume (SetInfo with the new
// name) or copied to another volume and then deleted.
#include <Library/BaseMemoryLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>
#include <Library/UefiLib.h>

#include "FileCommands.h"
#include "Level2CommandsStrings.h"

namespace {

constexpr const CHAR16 *mMv = u"mv";

const PARAM_TABLE_ENTRY mMvFlags[] = {
    {nullptr, ParamFlag},
};

struct STATUS_MAPPING {
  EFI_STATUS Efi;
  SHELL_STATUS Shell;
};

// A failed rename's status; any other is SHELL_INVALID_PARAMETER.
const STATUS_MAPPING mRenameFailures[] = {
    {EFI_SECURITY_VIOLATION, SHELL_SECURITY_VIOLATION}, {EFI_WRITE_PROTECTED, SHELL_WRITE_PROTECTED},
    {EFI_OUT_OF_RESOURCES, SHELL_OUT_OF_RESOURCES},     {EFI_DEVICE_ERROR, SHELL_DEVICE_ERROR},
    {EFI_ACCESS_DENIED, SHELL_ACCESS_DENIED},
};

SHELL_STATUS RenameFailure(EFI_STATUS Status) {
  for (const STATUS_MAPPING &Mapping : mRenameFailures) {
    if (Mapping.Efi == Status) {
      return Mapping.Shell;
    }
  }
  return SHELL_INVALID_PARAMETER;
}

BOOLEAN EndsWithSeparator(const CHAR16 *Text) {
  const UINTN Length = StrLen(Text);
  return Length > 0 && Text[Length - 1] == u'\\';
}

// Where the list goes, resolved once: DestParameter as a directory ("...\") or as a new name.
// *DestAttribute is the attribute of a destination that exists.
SHELL_STATUS ResolveMoveDestination(const EFI_SHELL_FILE_INFO *List, const CHAR16 *Clean, const CHAR16 *Cwd,
                                    CHAR16 **DestPath, UINT64 *DestAttribute) {
  if (Clean[0] == u'\\') {
    if (Cwd == nullptr) {
      return SHELL_INVALID_PARAMETER;
    }
    POOL_BUFFER<CHAR16> Root(CurrentVolumeRoot());
    *DestPath = Root.Get() == nullptr ? nullptr : CatPrintToNewString(nullptr, u"%s%s", Root.Get(), Clean + 1);
    return *DestPath == nullptr ? SHELL_OUT_OF_RESOURCES : SHELL_SUCCESS;
  }
  EFI_SHELL_FILE_INFO *Found = nullptr;
  if (EFI_ERROR(OpenFilesByWildcard(Clean, EFI_FILE_MODE_READ, &Found)) && Found == nullptr) {
    if (!HasColon(Clean) && Cwd == nullptr) {
      Level2Print(STR_GEN_NO_CWD, mMv);
      return SHELL_INVALID_PARAMETER;
    }
    *DestPath = HasColon(Clean) ? CatPrintToNewString(nullptr, u"%s", Clean)
                                : CatPrintToNewString(nullptr, u"%s%s", Cwd, Clean);
    return *DestPath == nullptr ? SHELL_OUT_OF_RESOURCES : SHELL_SUCCESS;
  }
  SCOPE_GUARD FreeFound([&] { (void)FreeFileInfoList(&Found); });  // read-only handles
  LIST_LINK *First = GetFirstNode(&Found->Link);
  if (GetNodeAfter(&Found->Link, First) != &Found->Link) {
    Level2Print(STR_FILES_AMBIGUOUS, mMv, Clean);
    return SHELL_INVALID_PARAMETER;
  }
  const EFI_SHELL_FILE_INFO *Node = BASE_CR(First, EFI_SHELL_FILE_INFO, Link);
  *DestAttribute = Node->Info != nullptr ? Node->Info->Attribute : 0;
  const BOOLEAN SingleSource = GetNodeAfter(&List->Link, GetFirstNode(&List->Link)) == &List->Link;
  if ((*DestAttribute & EFI_FILE_DIRECTORY) == 0 && !SingleSource) {
    Level2Print(STR_MV_DEST_FILE, mMv, Clean);
    return SHELL_INVALID_PARAMETER;
  }
  // An existing file is the new name itself; only a directory is moved into.
  *DestPath = CatPrintToNewString(nullptr, (*DestAttribute & EFI_FILE_DIRECTORY) != 0 ? u"%s\\" : u"%s",
                                  Node->FullName);
  return *DestPath == nullptr ? SHELL_OUT_OF_RESOURCES : SHELL_SUCCESS;
}

// The refusals of one entry; SHELL_SUCCESS when it may move to Target.
SHELL_STATUS CheckMoveEntry(const EFI_SHELL_FILE_INFO *Node, const CHAR16 *Target, const CHAR16 *Cwd,
                            UINT64 DestAttribute) {
  const UINT64 Attribute = Node->Info != nullptr ? Node->Info->Attribute : 0;
  if ((Attribute & EFI_FILE_DIRECTORY) != 0 && Cwd != nullptr && RelatePaths(Cwd, Node->FullName) != PathUnrelated) {
    Level2Print(STR_MV_CWD);
    return SHELL_INVALID_PARAMETER;
  }
  if (Node->Status == EFI_WRITE_PROTECTED || ((Attribute | DestAttribute) & EFI_FILE_READ_ONLY) != 0) {
    Level2Print(STR_MV_READ_ONLY, Node->FullName);
    return SHELL_INVALID_PARAMETER;
  }
  if (Node->Handle == nullptr) {
    Level2Print(STR_MV_STATUS, mMv, Node->Status);
    return RenameFailure(Node->Status);
  }
  // By what the paths name: another letter case or another mapping of the volume is the
  // entry itself, and moving it below itself would cut the tree off the volume.
  if (RelatePaths(Target, Node->FullName) != PathUnrelated) {
    Level2Print(STR_MV_INTO_ITSELF);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// The question when Target exists.  SHELL_SUCCESS to move (the target deleted first when
// DeleteTarget); *Skip when the user said no.
SHELL_STATUS ConfirmMoveOverwrite(const CHAR16 *Target, PROMPT_ANSWER *Answer, BOOLEAN DeleteTarget, BOOLEAN *Skip) {
  *Skip = FALSE;
  if (EFI_ERROR(CheckFileExists(Target))) {
    return SHELL_SUCCESS;
  }
  PROMPT_ANSWER Reply = *Answer;
  if (Reply == AnswerNone) {
    VOID *Response = nullptr;
    (void)AskUserResponseHii(PromptYesNoAllCancel, STR_FILES_OVERWRITE, gLevel2CommandsHiiHandle, &Response);
    POOL_BUFFER<PROMPT_ANSWER> Given(Response);
    Reply = Given.Get() != nullptr ? *Given.Get() : AnswerNone;
  }
  *Answer = Reply == AnswerAll || Reply == AnswerCancel ? Reply : AnswerNone;
  if (Reply == AnswerNo) {
    *Skip = TRUE;
    return SHELL_SUCCESS;
  }
  if (Reply != AnswerYes && Reply != AnswerAll) {
    return SHELL_ABORTED;
  }
  if (DeleteTarget) {
    DeleteFileIfPresent(Target);
  }
  return SHELL_SUCCESS;
}

// Renames the entry within its volume to Target (a path of that volume).
SHELL_STATUS RenameEntry(EFI_SHELL_FILE_INFO *Node, const CHAR16 *Target) {
  const CHAR16 *Colon = StrStr(Target, u":");
  const CHAR16 *Name = Colon != nullptr ? Colon + 1 : Target;
  POOL_BUFFER<CHAR16> NewName(CatPrintToNewString(nullptr, Name[0] == u'\\' ? u"%s" : u"\\%s", Name));
  const UINTN NameSize = NewName.Get() != nullptr ? StrSize(NewName.Get()) : 0;
  POOL_BUFFER<EFI_FILE_INFO> Record(NewName.Get() != nullptr ? AllocateZeroedBuffer(SIZE_OF_EFI_FILE_INFO + NameSize)
                                                             : nullptr);
  if (Record.Get() == nullptr) {
    Level2Print(STR_MV_NO_MEMORY, mMv);
    Level2Print(STR_MV_STATUS, mMv, EFI_OUT_OF_RESOURCES);
    return SHELL_OUT_OF_RESOURCES;
  }
  CopyMem(Record.Get(), Node->Info, SIZE_OF_EFI_FILE_INFO);
  Record.Get()->Size = SIZE_OF_EFI_FILE_INFO + NameSize;
  CopyMem(Record.Get()->FileName, NewName.Get(), NameSize);
  const EFI_STATUS Status = mFileFunctionTable.SetFileInfo(Node->Handle, Record.Get());
  if (EFI_ERROR(Status)) {
    Level2Print(STR_MV_STATUS, mMv, Status);
    return RenameFailure(Status);
  }
  Level2Print(STR_FILES_OK);
  return SHELL_SUCCESS;
}

// Copies the entry to Target on another volume and deletes it; a source that stays is
// reported, never passed off as moved.
SHELL_STATUS CopyAndDeleteEntry(EFI_SHELL_FILE_INFO *Node, CHAR16 *Target, PROMPT_ANSWER *Answer) {
  for (UINTN Length = StrLen(Target); Length > 0 && Target[Length - 1] == u'\\'; Length--) {
    Target[Length - 1] = 0;
  }
  const SHELL_STATUS Copied = CopyOneEntry(Node->FullName, Target, Answer, TRUE, mMv);
  if (Copied != SHELL_SUCCESS) {
    return Copied == SHELL_ACCESS_DENIED ? SHELL_ACCESS_DENIED : SHELL_INVALID_PARAMETER;
  }
  const SHELL_STATUS Deleted = DeleteEntryTree(Node, TRUE);
  if (Deleted != SHELL_SUCCESS) {
    Level2Print(STR_MV_SOURCE_KEPT, mMv, Node->FullName);
    return Deleted;
  }
  Level2Print(STR_FILES_OK);
  return SHELL_SUCCESS;
}

SHELL_STATUS MoveEntry(EFI_SHELL_FILE_INFO *Node, const CHAR16 *DestPath, const CHAR16 *Cwd, UINT64 DestAttribute,
                       PROMPT_ANSWER *Answer) {
  const BOOLEAN IntoDirectory = !EFI_ERROR(IsDirectoryPath(DestPath));
  POOL_BUFFER<CHAR16> Target(
      IntoDirectory ? CatPrintToNewString(nullptr, u"%s%s%s", DestPath,
                                          EndsWithSeparator(DestPath) || Node->FileName[0] == u'\\' ? u"" : u"\\",
                                          Node->FileName)
                    : CatPrintToNewString(nullptr, u"%s", DestPath));
  if (Target.Get() == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  RETURN_IF_SHELL_FAILED(CheckMoveEntry(Node, Target.Get(), Cwd, DestAttribute));
  Level2Print(STR_MV_MOVING, Node->FullName, Target.Get());
  // Within one volume by what the mappings name, so that two names of it rename too.
  const BOOLEAN Rename = IsSameVolume(Node->FullName, DestPath);
  BOOLEAN Skip = FALSE;
  // Across volumes the copy replaces an existing target only once it can proceed.
  RETURN_IF_SHELL_FAILED(ConfirmMoveOverwrite(Target.Get(), Answer, Rename, &Skip));
  if (Skip) {
    return SHELL_SUCCESS;
  }
  return Rename ? RenameEntry(Node, Target.Get()) : CopyAndDeleteEntry(Node, Target.Get(), Answer);
}

SHELL_STATUS MoveFileList(EFI_SHELL_FILE_INFO *List, PROMPT_ANSWER *Answer, const CHAR16 *DestParameter) {
  const CHAR16 *CurrentDirectory = GetCurrentDirOf(nullptr);
  POOL_BUFFER<CHAR16> Cwd(CurrentDirectory == nullptr ? nullptr
                                                      : CatPrintToNewString(nullptr, u"%s\\", CurrentDirectory));
  if (CurrentDirectory != nullptr && Cwd.Get() == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  CHAR16 *Unquoted = nullptr;
  if (EFI_ERROR(CopyWithoutQuotes(DestParameter, &Unquoted))) {
    return SHELL_OUT_OF_RESOURCES;
  }
  POOL_BUFFER<CHAR16> Clean(Unquoted);
  CHAR16 *Resolved = nullptr;
  UINT64 DestAttribute = 0;
  RETURN_IF_SHELL_FAILED(ResolveMoveDestination(List, Clean.Get(), Cwd.Get(), &Resolved, &DestAttribute));
  POOL_BUFFER<CHAR16> DestPath(NormalizePathText(Resolved));
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (LIST_LINK *Link = GetFirstNode(&List->Link); !IsListHead(&List->Link, Link) && !IsBreakRequested();
       Link = GetNodeAfter(&List->Link, Link)) {
    EFI_SHELL_FILE_INFO *Node = BASE_CR(Link, EFI_SHELL_FILE_INFO, Link);
    if (IsDotName(Node->FileName)) {
      continue;
    }
    const SHELL_STATUS Status = MoveEntry(Node, DestPath.Get(), Cwd.Get(), DestAttribute, Answer);
    if (Status == SHELL_ABORTED) {
      return Status;
    }
    Result = Status != SHELL_SUCCESS ? Status : Result;
  }
  return Result;
}

SHELL_STATUS RunMv(const LIST_LINK *Package, UINTN Count) {
  if (Count == 1 && GetCurrentDirOf(nullptr) == nullptr) {
    Level2Print(STR_GEN_NO_CWD, mMv);
    return SHELL_INVALID_PARAMETER;
  }
  POOL_BUFFER<CHAR16> Destination(Count == 1 ? CatPrintToNewString(nullptr, u"%s\\", GetCurrentDirOf(nullptr))
                                             : CatPrintToNewString(nullptr, u"%s", GetPositionalParam(Package, Count)));
  if (Destination.Get() == nullptr) {
    Level2Print(STR_FILES_NO_MEMORY, mMv);
    return SHELL_OUT_OF_RESOURCES;
  }
  PROMPT_ANSWER Answer = AnswerNone;
  SHELL_STATUS Result = SHELL_SUCCESS;
  const UINTN LastSource = Count == 1 ? 1 : Count - 1;
  for (UINTN Position = 1; Position <= LastSource && !IsBreakRequested(); Position++) {
    EFI_SHELL_FILE_INFO *List = nullptr;
    SHELL_STATUS Status =
        OpenArgumentList(mMv, Package, Position, Position, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &List);
    if (List != nullptr) {
      Status = MoveFileList(List, &Answer, Destination.Get());
      if (EFI_ERROR(FreeFileInfoList(&List)) && Result == SHELL_SUCCESS && Status == SHELL_SUCCESS) {
        Level2Print(STR_FILES_FILE_ERROR, mMv, GetPositionalParam(Package, 1), EFI_ACCESS_DENIED);
        Status = SHELL_ACCESS_DENIED;
      }
    }
    // After a failure the later sources still move, but the first failure is the result.
    Result = Result == SHELL_SUCCESS ? Status : Result;
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI MvCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return RunFileCommand(mMv, mMvFlags, FALSE, TRUE, RunMv);
}
