// The records of a list, in order, for a range-based for:
//
//   for (EFI_SHELL_FILE_INFO *Node : LIST_RANGE<EFI_SHELL_FILE_INFO>(&List->Link)) { ... }
//
// RECORD holds its LIST_LINK in a member named Link.  The next node is read before the body
// runs, so the body may unlink and free the record it is given.  Header-only and freestanding.
#pragma once

#include <Library/BaseLib.h>

template <typename RECORD> class LIST_RANGE {
public:
  explicit LIST_RANGE(const LIST_LINK *Head) : mHead(Head) {}

  class ITERATOR {
  public:
    ITERATOR(const LIST_LINK *Head, const LIST_LINK *Node) : mHead(Head), mNode(Node), mNext(Node->ForwardLink) {}
    RECORD *operator*() const { return BASE_CR(mNode, RECORD, Link); }
    ITERATOR &operator++() {
      mNode = mNext;
      mNext = mNode != mHead ? mNode->ForwardLink : nullptr;
      return *this;
    }
    bool operator!=(const ITERATOR &Other) const { return mNode != Other.mNode; }

  private:
    const LIST_LINK *mHead;
    const LIST_LINK *mNode;
    const LIST_LINK *mNext;
  };

  ITERATOR begin() const { return ITERATOR(mHead, mHead->ForwardLink); }
  ITERATOR end() const { return ITERATOR(mHead, mHead); }

private:
  const LIST_LINK *mHead;
};
