// The paths that open file handles were opened by, and the end-of-file test of a handle.
#include <Library/DebugLib.h>
#include <Library/ListRange.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ShellLib.h>

#include "ShellCommandLibInternal.h"

namespace {

struct OPEN_FILE_RECORD {
  SHELL_FILE_HANDLE Handle;
  CHAR16 *Path;  // owned copy of the path the handle was opened by
};

struct OPEN_FILE_NODE {
  LIST_LINK Link;
  OPEN_FILE_RECORD *Record;
};

VOID FreeNode(LIST_LINK *Link) {
  OPEN_FILE_NODE *Node = BASE_CR(Link, OPEN_FILE_NODE, Link);
  FreeBuffer(Node->Record->Path);
  FreeBuffer(Node->Record);
  FreeBuffer(Node);
}

// The newest node recorded for Handle, or NULL.
OPEN_FILE_NODE *FindNode(SHELL_FILE_HANDLE Handle) {
  for (OPEN_FILE_NODE *Node : LIST_RANGE<OPEN_FILE_NODE>(&mOpenFileRecords)) {
    if (Node->Record->Handle == Handle) {
      return Node;
    }
  }
  return nullptr;
}

}  // namespace

SHELL_FILE_HANDLE RecordOpenFilePath(SHELL_FILE_HANDLE Handle, const CHAR16 *Path) {
  if (Path == nullptr) {
    return Handle;
  }
  POOL_BUFFER<OPEN_FILE_NODE> Node(AllocateZeroedBuffer(sizeof(OPEN_FILE_NODE)));
  POOL_BUFFER<OPEN_FILE_RECORD> Record(AllocateZeroedBuffer(sizeof(OPEN_FILE_RECORD)));
  POOL_BUFFER<CHAR16> Copy(AllocateBufferCopy(StrSize(Path), Path));
  if (Node.Get() == nullptr || Record.Get() == nullptr || Copy.Get() == nullptr) {
    return nullptr;
  }
  Record.Get()->Handle = Handle;
  Record.Get()->Path = Copy.Release();
  Node.Get()->Record = Record.Release();
  PrependListEntry(&mOpenFileRecords, &Node.Release()->Link);
  return Handle;
}

const CHAR16 *GetOpenFilePath(SHELL_FILE_HANDLE Handle) {
  const OPEN_FILE_NODE *Node = FindNode(Handle);
  return Node != nullptr ? Node->Record->Path : nullptr;
}

BOOLEAN ForgetOpenFile(SHELL_FILE_HANDLE Handle) {
  OPEN_FILE_NODE *Node = FindNode(Handle);
  if (Node == nullptr) {
    return FALSE;
  }
  UnlinkListEntry(&Node->Link);
  FreeNode(&Node->Link);
  return TRUE;
}

// A handle whose position or size cannot be read counts as at its end: a reader that loops
// until the end (script lines, help text, parse) stops instead of looping for ever.
BOOLEAN IsFileAtEnd(SHELL_FILE_HANDLE Handle) {
  CHECK_OR_RETURN(Handle != NULL_POINTER, TRUE);
  UINT64 Position = 0;
  if (gShellProtocol == nullptr || EFI_ERROR(gShellProtocol->GetFilePosition(Handle, &Position))) {
    return TRUE;
  }
  POOL_BUFFER<EFI_FILE_INFO> Info(gShellProtocol->GetFileInfo(Handle));
  (void)gShellProtocol->SetFilePosition(Handle, Position);  // GetFileInfo need not move it, but may
  return Info.Get() == nullptr || Position >= Info.Get()->FileSize;
}

VOID InternalFreeOpenFileRecords() { InternalEmptyList(&mOpenFileRecords, FreeNode); }
