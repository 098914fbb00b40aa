// The rm command: files and directory trees deleted, with a question before a directory that
// still has contents.  DeleteEntryTree also serves mv after a copy to another volume.
#include <Library/FileHandleLib.h>
#include <Library/ListRange.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>
#include <Library/UefiLib.h>

#include "FileCommands.h"
#include "Level2CommandsStrings.h"

namespace {

constexpr const CHAR16 *mRm = u"rm";

const PARAM_TABLE_ENTRY mRmFlags[] = {
    {u"-q", ParamFlag},
    {nullptr, ParamFlag},
};

enum class DIRECTORY_CONTENT { Empty, NotEmpty, Unreadable };

// Whether the directory holds anything but "." and "..".
DIRECTORY_CONTENT ExamineDirectory(SHELL_FILE_HANDLE Handle) {
  EFI_FILE_PROTOCOL *Directory = static_cast<EFI_FILE_PROTOCOL *>(Handle);
  EFI_FILE_INFO *Entry = nullptr;
  EFI_STATUS Status = FindFirstDirectoryEntry(Directory, &Entry);
  if (Status == EFI_NOT_FOUND) {
    return DIRECTORY_CONTENT::Empty;
  }
  if (EFI_ERROR(Status)) {
    return DIRECTORY_CONTENT::Unreadable;
  }
  SCOPE_GUARD FreeEntry([&] {
    if (Entry != nullptr) {
      FreeBuffer(Entry);
    }
  });
  for (BOOLEAN NoFile = FALSE; !NoFile;) {
    if (!IsDotName(Entry->FileName)) {
      return DIRECTORY_CONTENT::NotEmpty;
    }
    if (EFI_ERROR(FindNextDirectoryEntry(Directory, &Entry, &NoFile))) {
      return DIRECTORY_CONTENT::Unreadable;
    }
  }
  return DIRECTORY_CONTENT::Empty;
}

// Opens a child of the directory open at Parent through that handle, so that the child is the
// one listed there whatever the current directory; its full name is rebuilt below the
// parent's.
SHELL_STATUS OpenChild(const EFI_SHELL_FILE_INFO *Parent, EFI_SHELL_FILE_INFO *Child) {
  CHAR16 *FullName = CatPrintToNewString(nullptr, u"%s\\%s", Parent->FullName, Child->FileName);
  if (FullName == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  FreeBuffer(const_cast<CHAR16 *>(Child->FullName));
  Child->FullName = NormalizePathText(FullName);
  EFI_FILE_PROTOCOL *Directory = static_cast<EFI_FILE_PROTOCOL *>(Parent->Handle);
  EFI_FILE_PROTOCOL *Opened = nullptr;
  Child->Status = Directory->Open(Directory, &Opened, const_cast<CHAR16 *>(Child->FileName),
                                  EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  Child->Handle = EFI_ERROR(Child->Status) ? nullptr : Opened;
  return SHELL_SUCCESS;
}

// Deletes what the directory of Node holds, after the question unless Quiet.
SHELL_STATUS DeleteContents(EFI_SHELL_FILE_INFO *Node, BOOLEAN Quiet) {
  if (!Quiet) {
    Level2Print(STR_RM_SUBTREE, Node->FullName);
    VOID *Response = nullptr;
    const EFI_STATUS Asked = AskUserResponse(PromptYesNo, nullptr, &Response);
    POOL_BUFFER<PROMPT_ANSWER> Answer(Response);
    if (EFI_ERROR(Asked) || Answer.Get() == nullptr || *Answer.Get() != AnswerYes) {
      return SHELL_ABORTED;
    }
  }
  EFI_SHELL_FILE_INFO *Children = nullptr;
  const EFI_STATUS Listed = gShellProtocol->FindFilesInDir(Node->Handle, &Children);
  if (EFI_ERROR(Listed)) {
    Level2Print(STR_RM_DELETE_ERROR, Listed);
    return SHELL_DEVICE_ERROR;
  }
  SCOPE_GUARD FreeChildren([&] {
    if (Children != nullptr) {
      (void)gShellProtocol->FreeFileList(&Children);
    }
  });
  if (Children == nullptr) {
    return SHELL_SUCCESS;
  }
  for (EFI_SHELL_FILE_INFO *Child : LIST_RANGE<EFI_SHELL_FILE_INFO>(&Children->Link)) {
    if (IsBreakRequested()) {
      return SHELL_ABORTED;  // between entries, as the other file commands stop
    }
    if (IsDotName(Child->FileName)) {
      continue;
    }
    RETURN_IF_SHELL_FAILED(OpenChild(Node, Child));
    const BOOLEAN ReadOnly = Child->Info != nullptr && (Child->Info->Attribute & EFI_FILE_READ_ONLY) != 0;
    if (Child->Handle == nullptr && !ReadOnly) {
      Level2Print(STR_RM_OPEN_ERROR, Child->Status);
      return ShellStatusOf(Child->Status);
    }
    RETURN_IF_SHELL_FAILED(DeleteEntryTree(Child, Quiet));
  }
  return SHELL_SUCCESS;
}

// The refusals of one argument's entry before anything of it is deleted.
SHELL_STATUS CheckRmTarget(const EFI_SHELL_FILE_INFO *Node) {
  const BOOLEAN ReadOnly = Node->Info != nullptr && (Node->Info->Attribute & EFI_FILE_READ_ONLY) != 0;
  if (EFI_ERROR(Node->Status) && !ReadOnly) {
    Level2Print(STR_RM_OPEN_ERROR, Node->Status);
    return SHELL_ACCESS_DENIED;
  }
  const CHAR16 *Colon = StrStr(Node->FullName, u":");
  if (Colon != nullptr && StrLen(Colon) <= 2) {
    Level2Print(STR_RM_INVALID_TARGET, Node->FullName);
    return SHELL_INVALID_PARAMETER;
  }
  // The current directory and its ancestors stay, under any name of their volume.
  const CHAR16 *Cwd = GetCurrentDirOf(nullptr);
  if (Cwd != nullptr && Node->Info != nullptr && (Node->Info->Attribute & EFI_FILE_DIRECTORY) != 0 &&
      RelatePaths(Cwd, Node->FullName) != PathUnrelated) {
    Level2Print(STR_RM_INVALID_TARGET, Node->FullName);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// Every entry of the list is deleted in turn; the first failure is the result, so that a
// refusal is not hidden by a later success.
SHELL_STATUS DeleteList(EFI_SHELL_FILE_INFO *List, BOOLEAN Quiet) {
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (LIST_LINK *Link = GetFirstNode(&List->Link); !IsListHead(&List->Link, Link) && !IsBreakRequested();
       Link = GetNodeAfter(&List->Link, Link)) {
    EFI_SHELL_FILE_INFO *Node = BASE_CR(Link, EFI_SHELL_FILE_INFO, Link);
    if (IsDotName(Node->FileName)) {
      continue;
    }
    const SHELL_STATUS Refused = CheckRmTarget(Node);
    if (Refused != SHELL_SUCCESS) {
      return Result != SHELL_SUCCESS ? Result : Refused;  // a refused target ends the command
    }
    const SHELL_STATUS Status = DeleteEntryTree(Node, Quiet);
    if (Result == SHELL_SUCCESS) {
      Result = Status;
    }
  }
  return Result == SHELL_SUCCESS && IsBreakRequested() ? SHELL_ABORTED : Result;  // a break stops the list
}

SHELL_STATUS RunRm(const LIST_LINK *Package, UINTN Count) {
  EFI_SHELL_FILE_INFO *List = nullptr;
  SCOPE_GUARD FreeList([&] {
    if (List != nullptr) {
      (void)FreeFileInfoList(&List);  // what is left open was not deleted
    }
  });
  RETURN_IF_SHELL_FAILED(OpenArgumentList(mRm, Package, 1, Count, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &List));
  return List == nullptr ? SHELL_ABORTED : DeleteList(List, IsParamFlagPresent(Package, u"-q"));
}

}  // namespace

SHELL_STATUS DeleteEntryTree(EFI_SHELL_FILE_INFO *Node, BOOLEAN Quiet) {
  if (Node->Info != nullptr && (Node->Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
    Level2Print(STR_RM_READ_ONLY, mRm, Node->FullName);
    return SHELL_ACCESS_DENIED;
  }
  if (Node->Handle == nullptr) {
    Level2Print(STR_RM_OPEN_ERROR, Node->Status);
    return SHELL_ACCESS_DENIED;
  }
  // A directory that cannot be read is not taken for empty: it is asked about and listed like
  // any other, and its listing's failure is reported.
  const BOOLEAN Directory = Node->Info != nullptr && (Node->Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  if (Directory && IsBeyondTreeDepth(Node->FullName)) {
    Level2Print(STR_GEN_TREE_DEEP, mRm, Node->FullName);
    return SHELL_VOLUME_CORRUPTED;
  }
  if (Directory && ExamineDirectory(Node->Handle) != DIRECTORY_CONTENT::Empty) {
    RETURN_IF_SHELL_FAILED(DeleteContents(Node, Quiet));
  }
  if (!Quiet) {
    Level2Print(STR_RM_DELETING, Node->FullName);
  }
  // A file system that keeps the file answers the warning EFI_WARN_DELETE_FAILURE: only
  // EFI_SUCCESS means that it is gone.
  const EFI_STATUS Status = gShellProtocol->DeleteFile(Node->Handle);
  Node->Handle = nullptr;
  if (Status != EFI_SUCCESS) {
    Level2Print(STR_RM_DELETE_ERROR, Status);
    return SHELL_ACCESS_DENIED;
  }
  if (!Quiet) {
    Level2Print(STR_RM_DELETED);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI RmCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return RunFileCommand(mRm, mRmFlags, FALSE, FALSE, RunRm);
}
