// Intrusive circular doubly linked lists.  Every operation checks the list it touches
// first, where it touches it: the head's links must be there and point back at it.  The
// whole-list walk (InternalBaseLibIsListValid) runs in every operation only in a build with
// UEFI_LIST_FULL_CHECK (cmake -DUEFI_LIST_FULL_CHECK=ON), for hunting a broken list: run by
// every step, it makes each walk and each list built node by node quadratic (a directory of
// 10,000 files takes minutes to list).  After a report the readers go on with a list they can
// still read; an operation that would write through a broken list, or read through no list
// at all, returns without doing so.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>

namespace {

// List and both its links are there (each missing one reported).
BOOLEAN HasLinks(const LIST_LINK *List) {
  ASSERT (List != ((void *) 0));
  if (List == nullptr) {
    return FALSE;
  }
  ASSERT (List->ForwardLink != ((void *) 0));
  ASSERT (List->BackLink != ((void *) 0));
  return (BOOLEAN)(List->ForwardLink != nullptr && List->BackLink != nullptr);
}

}  // namespace

// Valid when the forward walk from List comes back to it in fewer than the maximum
// number of steps; a broken or foreign chain ends the walk at the maximum instead.
BOOLEAN InternalBaseLibIsListValid(const LIST_LINK *List) {
  if (!HasLinks(List)) {
    return FALSE;
  }
  const UINTN Maximum = PcdGet32 (PcdMaximumLinkedListLength);
  const LIST_LINK *Node = List;
  UINTN Count = 0;
  do {
    Node = Node->ForwardLink;
    Count++;
  } while (Node != List && Count < Maximum);
  return (BOOLEAN)(Count < Maximum);
}

// The check of every operation: List and its links are there, and its neighbours link back
// to it.  A chain broken next to the head (a node freed or overwritten there) fails it.
BOOLEAN InternalBaseLibIsListLinked(const LIST_LINK *List) {
  return (BOOLEAN)(HasLinks(List) && List->ForwardLink->BackLink == List && List->BackLink->ForwardLink == List);
}

// The check of every operation, reported with its own expression.
#if defined(UEFI_LIST_FULL_CHECK)
#define ASSERT_LIST(List) ASSERT (InternalBaseLibIsListValid (List))
#define CHECK_LIST_OR_RETURN(List, Result) CHECK_OR_RETURN(InternalBaseLibIsListValid (List), Result)
#else
#define ASSERT_LIST(List) ASSERT (InternalBaseLibIsListLinked (List))
#define CHECK_LIST_OR_RETURN(List, Result) CHECK_OR_RETURN(InternalBaseLibIsListLinked (List), Result)
#endif

LIST_LINK *InitListHead(LIST_LINK *ListHead) {
  ASSERT (ListHead != ((void *) 0));
  if (ListHead == nullptr) {
    return nullptr;
  }
  ListHead->ForwardLink = ListHead;
  ListHead->BackLink = ListHead;
  return ListHead;
}

LIST_LINK *AppendListEntry(LIST_LINK *ListHead, LIST_LINK *Entry) {
  CHECK_LIST_OR_RETURN(ListHead, ListHead);
  Entry->ForwardLink = ListHead;
  Entry->BackLink = ListHead->BackLink;
  Entry->BackLink->ForwardLink = Entry;
  ListHead->BackLink = Entry;
  return ListHead;
}

LIST_LINK *PrependListEntry(LIST_LINK *ListHead, LIST_LINK *Entry) {
  CHECK_LIST_OR_RETURN(ListHead, ListHead);
  Entry->ForwardLink = ListHead->ForwardLink;
  Entry->BackLink = ListHead;
  Entry->ForwardLink->BackLink = Entry;
  ListHead->ForwardLink = Entry;
  return ListHead;
}

LIST_LINK *GetFirstNode(const LIST_LINK *List) {
  ASSERT_LIST(List);
  if (List == nullptr) {
    return nullptr;
  }
  return List->ForwardLink;
}

LIST_LINK *GetNodeAfter(const LIST_LINK *List, const LIST_LINK *Node) {
  ASSERT_LIST(List);
  return Node->ForwardLink;
}

LIST_LINK *GetNodeBefore(const LIST_LINK *List, const LIST_LINK *Node) {
  ASSERT_LIST(List);
  return Node->BackLink;
}

// No list at all has nothing in it, so that a loop that empties a list ends.
BOOLEAN IsListEmpty(const LIST_LINK *ListHead) {
  ASSERT_LIST(ListHead);
  if (ListHead == nullptr) {
    return TRUE;
  }
  return (BOOLEAN)(ListHead->ForwardLink == ListHead);
}

BOOLEAN IsListHead(const LIST_LINK *List, const LIST_LINK *Node) {
  ASSERT_LIST(List);
  return (BOOLEAN)(List == Node);
}

BOOLEAN IsLastNode(const LIST_LINK *List, const LIST_LINK *Node) {
  ASSERT_LIST(List);
  if (List == nullptr) {
    return FALSE;
  }
  return (BOOLEAN)(Node != List && List->BackLink == Node);
}

// Entry keeps its own links, so a walk that removes the current node can go on from it.
LIST_LINK *UnlinkListEntry(LIST_LINK *Entry) {
  ASSERT (!IsListEmpty (Entry));
  Entry->ForwardLink->BackLink = Entry->BackLink;
  Entry->BackLink->ForwardLink = Entry->ForwardLink;
  return Entry->ForwardLink;
}

LIST_LINK *ExchangeListNodes(LIST_LINK *FirstEntry, LIST_LINK *SecondEntry) {
  CHECK_LIST_OR_RETURN(FirstEntry, SecondEntry);
  if (FirstEntry == SecondEntry) {
    return SecondEntry;
  }
  LIST_LINK *Next = UnlinkListEntry (FirstEntry);
  // FirstEntry came right after SecondEntry: put it back in front of it.
  if (Next->BackLink == SecondEntry) {
    AppendListEntry (SecondEntry, FirstEntry);
    return SecondEntry;
  }
  PrependListEntry (SecondEntry, FirstEntry);
  // SecondEntry came right after FirstEntry: moving FirstEntry behind it was the exchange.
  if (Next == SecondEntry) {
    return SecondEntry;
  }
  UnlinkListEntry (SecondEntry);
  AppendListEntry (Next, SecondEntry);
  return SecondEntry;
}
