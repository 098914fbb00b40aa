// ShellInfoObject and the list of texts handed out by the shell protocol's getters.
#include "ShellGlobalState.h"

#include <Library/BaseMemoryLib.h>
#include <Library/ListRange.h>
#include <Library/MemoryAllocationLib.h>

// The list heads start empty (pointing to themselves, a constant initialisation), so a getter
// called before the entry's start-up finds a sound list; everything else starts zeroed.
// The members left out are zero by the language's rule, which is the point, not an omission.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
SHELL_GLOBAL_STATE ShellInfoObject = {
  .ReturnedBuffers = {&ShellInfoObject.ReturnedBuffers, &ShellInfoObject.ReturnedBuffers},
  .LineHistory = {&ShellInfoObject.LineHistory, &ShellInfoObject.LineHistory},
  .OldShellList = {&ShellInfoObject.OldShellList, &ShellInfoObject.OldShellList},
  .SplitList = {&ShellInfoObject.SplitList, &ShellInfoObject.SplitList},
};
#pragma GCC diagnostic pop

namespace {

VOID *Record(VOID *Buffer, UINTN Size) {
  auto *Node = static_cast<RECORDED_BUFFER *>(AllocateZeroedBuffer(sizeof(RECORDED_BUFFER)));
  if (Node == nullptr) {
    return nullptr;
  }
  Node->Buffer = Buffer;
  Node->Size = Size;
  AppendListEntry(&ShellInfoObject.ReturnedBuffers, &Node->Link);
  return Buffer;
}

}  // namespace

VOID *RecordReturnedBuffer(VOID *Buffer) {
  if (Buffer == nullptr) {
    return nullptr;
  }
  return Record(Buffer, 0);
}

VOID *RecordReturnedData(VOID *Buffer, UINTN Size) {
  if (Buffer == nullptr) {
    return nullptr;
  }
  LIST_LINK *Head = &ShellInfoObject.ReturnedBuffers;
  for (const RECORDED_BUFFER *Node : LIST_RANGE<RECORDED_BUFFER>(Head)) {
    if (Node->Size == Size && Size != 0 && CompareMem(Node->Buffer, Buffer, Size) == 0) {
      FreeBuffer(Buffer);
      return Node->Buffer;
    }
  }
  return Record(Buffer, Size);
}

VOID FreeRecordedBuffers(LIST_LINK *List) {
  if (List == nullptr) {
    return;
  }
  while (!IsListEmpty(List)) {
    LIST_LINK *Link = GetFirstNode(List);
    UnlinkListEntry(Link);
    RECORDED_BUFFER *Node = BASE_CR(Link, RECORDED_BUFFER, Link);
    if (Node->Buffer != nullptr) {
      FreeBuffer(Node->Buffer);
    }
    FreeBuffer(Node);
  }
}

VOID RestoreRecordedBuffers(const LIST_LINK *SavedHead) {
  FreeRecordedBuffers(&ShellInfoObject.ReturnedBuffers);
  ShellInfoObject.ReturnedBuffers = *SavedHead;
}
