// Handle numbers: the small numbers that users type and read instead of handle values.  The
// list is built on first use and only grows; a number whose handle is gone stays dead.
#include <Library/BaseLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

struct HANDLE_INDEX_NODE {
  LIST_LINK Link;
  EFI_HANDLE Handle;  // NULL once the handle was found gone
  UINTN Index;        // from 1
};

LIST_LINK mHandleIndexList = INITIALIZE_LIST_HEAD_VARIABLE(mHandleIndexList);
// The number the next new handle receives; 0 until the list is built.
UINTN mNextHandleIndex;

HANDLE_INDEX_NODE *NodeOf(LIST_LINK *Link) { return BASE_CR(Link, HANDLE_INDEX_NODE, Link); }

// Asks the firmware whether the handle still exists; a stale value is never dereferenced.
BOOLEAN HandleExists(EFI_HANDLE Handle) {
  EFI_GUID **Protocols;
  UINTN Count;
  if (EFI_ERROR(gBS->ProtocolsPerHandle(Handle, &Protocols, &Count))) {
    return FALSE;
  }
  gBS->FreePool(Protocols);
  return TRUE;
}

BOOLEAN AppendNode(EFI_HANDLE Handle, UINTN Index) {
  auto *Node = static_cast<HANDLE_INDEX_NODE *>(AllocateZeroedBuffer(sizeof(HANDLE_INDEX_NODE)));
  if (Node == nullptr) {
    return FALSE;
  }
  Node->Handle = Handle;
  Node->Index = Index;
  AppendListEntry(&mHandleIndexList, &Node->Link);
  return TRUE;
}

}  // namespace

EFI_STATUS BuildHandleIndexList() {
  if (mNextHandleIndex != 0) {
    return EFI_SUCCESS;
  }
  InitListHead(&mHandleIndexList);
  mNextHandleIndex = 1;
  UINTN Count;
  EFI_HANDLE *Handles;
  RETURN_IF_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles));
  // A node that cannot be had leaves its number unused.
  for (UINTN Index = 1; Index <= Count; Index++) {
    (void)AppendNode(Handles[Index - 1], Index);
  }
  mNextHandleIndex = Count + 1;
  gBS->FreePool(Handles);
  return EFI_SUCCESS;
}

EFI_HANDLE LookupHandleByIndex(UINTN TheIndex) {
  if (mNextHandleIndex == 0) {
    (void)BuildHandleIndexList();  // a failed build leaves the list empty: nothing is found
  }
  if (TheIndex >= mNextHandleIndex) {
    return nullptr;
  }
  // Every handle a listing shows is looked up: the links are followed directly, since the list
  // routines check the whole list at each step.
  for (LIST_LINK *Link = mHandleIndexList.ForwardLink; Link != &mHandleIndexList; Link = Link->ForwardLink) {
    HANDLE_INDEX_NODE *Node = NodeOf(Link);
    if (Node->Index != TheIndex || Node->Handle == nullptr) {
      continue;
    }
    if (!HandleExists(Node->Handle)) {
      Node->Handle = nullptr;
      return nullptr;
    }
    return Node->Handle;
  }
  return nullptr;
}

UINTN LookupHandleIndex(EFI_HANDLE TheHandle) {
  if (TheHandle == nullptr) {
    return 0;
  }
  if (mNextHandleIndex == 0) {
    (void)BuildHandleIndexList();
  }
  // As above.
  for (LIST_LINK *Link = mHandleIndexList.ForwardLink; Link != &mHandleIndexList; Link = Link->ForwardLink) {
    HANDLE_INDEX_NODE *Node = NodeOf(Link);
    if (Node->Handle != TheHandle) {
      continue;
    }
    if (!HandleExists(TheHandle)) {
      UnlinkListEntry(&Node->Link);
      FreeBuffer(Node);
      return 0;
    }
    return Node->Index;
  }
  if (!HandleExists(TheHandle) || !AppendNode(TheHandle, mNextHandleIndex)) {
    return 0;
  }
  return mNextHandleIndex++;
}

VOID FreeHandleIndexList() {
  if (mNextHandleIndex == 0) {
    return;
  }
  while (!IsListEmpty(&mHandleIndexList)) {
    LIST_LINK *Link = GetFirstNode(&mHandleIndexList);
    UnlinkListEntry(Link);
    FreeBuffer(NodeOf(Link));
  }
  mNextHandleIndex = 0;
}
