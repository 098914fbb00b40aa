// Intrusive lists: order after each operation, the edge cases of the walk, and the
// validity check against broken and overlong chains.
#include <gtest/gtest.h>

#include <Library/BaseLib.h>

#include <string>
#include <vector>

#include "Platform/Host/HostAssert.h"

namespace {

// The check every operation reports: the whole walk in a build with the full list check.
#if defined(UEFI_LIST_FULL_CHECK)
const std::string kListCheck = "InternalBaseLibIsListValid";
#else
const std::string kListCheck = "InternalBaseLibIsListLinked";
#endif

class LinkedListTest : public testing::Test {
 protected:
  void SetUp() override { InitListHead(&Head); }

  void AppendAll(int Count) {
    for (int Index = 0; Index < Count; Index++) {
      AppendListEntry(&Head, &Nodes[Index]);
    }
  }

  // The node indexes in forward order; fails the test when a back link disagrees.
  std::vector<int> Order() {
    std::vector<int> Found;
    const LIST_LINK *Previous = &Head;
    for (LIST_LINK *Node = GetFirstNode(&Head); !IsListHead(&Head, Node); Node = GetNodeAfter(&Head, Node)) {
      EXPECT_EQ(Node->BackLink, Previous);
      Found.push_back(static_cast<int>(Node - Nodes));
      Previous = Node;
    }
    EXPECT_EQ(Head.BackLink, Previous);
    return Found;
  }

  LIST_LINK Head;
  LIST_LINK Nodes[6];
};

TEST_F(LinkedListTest, EmptyList) {
  EXPECT_TRUE(IsListEmpty(&Head));
  EXPECT_EQ(GetFirstNode(&Head), &Head);
  EXPECT_TRUE(IsListHead(&Head, GetFirstNode(&Head)));
  EXPECT_FALSE(IsLastNode(&Head, &Head));
  EXPECT_EQ(Order(), std::vector<int>{});
}

TEST_F(LinkedListTest, AppendPrependAndNeighbours) {
  AppendListEntry(&Head, &Nodes[1]);
  AppendListEntry(&Head, &Nodes[2]);
  PrependListEntry(&Head, &Nodes[0]);
  EXPECT_EQ(Order(), (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(IsListEmpty(&Head));
  EXPECT_TRUE(IsLastNode(&Head, &Nodes[2]));
  EXPECT_FALSE(IsLastNode(&Head, &Nodes[1]));
  EXPECT_EQ(GetNodeBefore(&Head, &Nodes[0]), &Head);
  EXPECT_EQ(GetNodeAfter(&Head, &Nodes[2]), &Head);
}

// Removing the current node during a walk goes on from the node UnlinkListEntry returns.
TEST_F(LinkedListTest, UnlinkDuringAWalk) {
  AppendAll(5);
  for (LIST_LINK *Node = GetFirstNode(&Head); !IsListHead(&Head, Node);) {
    const int Index = static_cast<int>(Node - Nodes);
    Node = Index % 2 == 0 ? UnlinkListEntry(Node) : GetNodeAfter(&Head, Node);
  }
  EXPECT_EQ(Order(), (std::vector<int>{1, 3}));
  // The unlinked node keeps its links.
  EXPECT_EQ(Nodes[4].BackLink, &Nodes[3]);
  EXPECT_EQ(Nodes[4].ForwardLink, &Head);
}

TEST_F(LinkedListTest, ExchangeLeavesEveryOtherNodeInPlace) {
  const struct {
    int First;
    int Second;
    std::vector<int> Expected;
  } Cases[] = {
      {0, 1, {1, 0, 2, 3}},  // adjacent, first before second
      {1, 0, {1, 0, 2, 3}},  // adjacent, first after second
      {2, 3, {0, 1, 3, 2}},  // adjacent at the tail
      {0, 3, {3, 1, 2, 0}},  // first and last
      {3, 0, {3, 1, 2, 0}},
      {0, 2, {2, 1, 0, 3}},  // apart
      {3, 1, {0, 3, 2, 1}},
      {2, 2, {0, 1, 2, 3}},  // itself
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << "exchange " << C.First << " and " << C.Second);
    InitListHead(&Head);
    AppendAll(4);
    EXPECT_EQ(ExchangeListNodes(&Nodes[C.First], &Nodes[C.Second]), &Nodes[C.Second]);
    EXPECT_EQ(Order(), C.Expected);
    EXPECT_TRUE(InternalBaseLibIsListValid(&Head));
  }
}

TEST_F(LinkedListTest, ExchangeInATwoNodeList) {
  AppendAll(2);
  ExchangeListNodes(&Nodes[1], &Nodes[0]);
  EXPECT_EQ(Order(), (std::vector<int>{1, 0}));
  ExchangeListNodes(&Nodes[1], &Nodes[0]);
  EXPECT_EQ(Order(), (std::vector<int>{0, 1}));
}

// A chain that never comes back to the head ends the walk at the limit instead of looping.
TEST_F(LinkedListTest, BrokenChainIsDetected) {
  AppendAll(2);
  Nodes[1].ForwardLink = &Nodes[1];
  EXPECT_FALSE(InternalBaseLibIsListValid(&Head));
  ScopedAssertCapture Capture;
  EXPECT_FALSE(IsListEmpty(&Head));
  EXPECT_EQ(GetFirstNode(&Head), &Nodes[0]);
  EXPECT_EQ(Capture.Expressions(), (std::vector<std::string>{kListCheck + " (ListHead)",
                                                             kListCheck + " (List)"}));
}

// With a debugger letting the reports go, no list reads as empty, and nothing is linked into
// or exchanged through a list that does not check: each report comes once.
TEST_F(LinkedListTest, ReleasedChecksDoNoHarm) {
  const std::string NullList = "List != ((void *) 0)";
  {
    ScopedAssertCapture Capture;
    EXPECT_EQ(GetFirstNode(nullptr), nullptr);
    EXPECT_TRUE(IsListEmpty(nullptr));
    EXPECT_FALSE(IsLastNode(nullptr, &Nodes[0]));
    EXPECT_EQ(Capture.Expressions(),
              (std::vector<std::string>{NullList, kListCheck + " (List)", NullList,
                                        kListCheck + " (ListHead)", NullList,
                                        kListCheck + " (List)"}));
  }
  LIST_LINK Loose = {nullptr, nullptr};
  const LIST_LINK Entry = {&Nodes[4], &Nodes[5]};
  Nodes[0] = Entry;
  {
    ScopedAssertCapture Capture;
    EXPECT_EQ(AppendListEntry(&Loose, &Nodes[0]), &Loose);
    EXPECT_EQ(PrependListEntry(&Loose, &Nodes[0]), &Loose);
    EXPECT_EQ(ExchangeListNodes(&Loose, &Nodes[0]), &Nodes[0]);
    EXPECT_EQ(Capture.Expressions(),
              (std::vector<std::string>{"List->ForwardLink != ((void *) 0)", "List->BackLink != ((void *) 0)",
                                        kListCheck + " (ListHead)",
                                        "List->ForwardLink != ((void *) 0)", "List->BackLink != ((void *) 0)",
                                        kListCheck + " (ListHead)",
                                        "List->ForwardLink != ((void *) 0)", "List->BackLink != ((void *) 0)",
                                        kListCheck + " (FirstEntry)"}));
  }
  EXPECT_EQ(Loose.ForwardLink, nullptr);
  EXPECT_EQ(Loose.BackLink, nullptr);
  EXPECT_EQ(Nodes[0].ForwardLink, Entry.ForwardLink);
  EXPECT_EQ(Nodes[0].BackLink, Entry.BackLink);

  // A chain that does not come back is left as it is.
  AppendAll(2);
  Nodes[1].ForwardLink = &Nodes[1];
  ScopedAssertCapture Capture;
  AppendListEntry(&Head, &Nodes[2]);
  EXPECT_EQ(Head.BackLink, &Nodes[1]);
  EXPECT_EQ(Nodes[1].ForwardLink, &Nodes[1]);
  EXPECT_EQ(Capture.Expressions(), std::vector<std::string>{kListCheck + " (ListHead)"});
}

// The walk back to the head must take fewer than 1,000,000 steps.
TEST(LinkedListLimitTest, LongestValidList) {
  for (const UINTN Others : {999998u, 999999u}) {
    std::vector<LIST_LINK> Ring(Others + 1);
    for (UINTN Index = 0; Index <= Others; Index++) {
      Ring[Index].ForwardLink = &Ring[(Index + 1) % Ring.size()];
      Ring[(Index + 1) % Ring.size()].BackLink = &Ring[Index];
    }
    EXPECT_EQ(InternalBaseLibIsListValid(&Ring[0]), Others == 999998u) << Others << " nodes besides the head";
  }
}

TEST(LinkedListCheckTest, MisuseIsReported) {
  ScopedAssertCapture Capture;
  EXPECT_EQ(InitListHead(nullptr), nullptr);
  EXPECT_FALSE(InternalBaseLibIsListValid(nullptr));
  LIST_LINK Loose = {nullptr, nullptr};
  EXPECT_FALSE(InternalBaseLibIsListValid(&Loose));
  LIST_LINK Lone;
  InitListHead(&Lone);
  UnlinkListEntry(&Lone);
  EXPECT_EQ(Capture.Expressions(),
            (std::vector<std::string>{"ListHead != ((void *) 0)", "List != ((void *) 0)",
                                      "List->ForwardLink != ((void *) 0)", "List->BackLink != ((void *) 0)",
                                      "!IsListEmpty (Entry)"}));
}

}  // namespace
