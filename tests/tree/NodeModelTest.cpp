// The node model: creation, initialisation on demand, counts and heights, deletion with its
// events, iteration, node data, sorting and the update bracket.
#include <gtest/gtest.h>

#include <QTest>
#include <vector>

#include "tests/tree/TreeFixture.h"

using treetest::TTestTree;

// Each case builds its own tree, either a bare string tree or the TTestTree fixture, which
// supplies rows, columns and texts, so no state passes from one case to the next. A case attaches
// the handlers it needs, drives the tree through its public calls, and then compares links,
// counts, heights and recorded events. Locals captured by event handlers are declared before the
// tree, so they outlive it and stay valid if an event fires during its destruction. Where a
// handler is attached matters too: events raised by earlier setup calls are not counted.
TEST(BriselNodeModel, AddChildToEmptyTreeInitialisesOnFirstReach) {
  int inits = 0;
  // Starts as a non-null marker, so the later null check proves that the handler ran and was given
  // null, not the hidden root, as a top-level node's parent.
  PBriselNode seenParent = reinterpret_cast<PBriselNode>(1);
  TBriselStringTree tree;
  tree.OnInitNode = [&](TBaseBriselTree*, PBriselNode parent, PBriselNode, TBriselNodeInitStates&) {
    ++inits;
    seenParent = parent;
  };
  PBriselNode node = tree.AddChild(nullptr);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Index, 0u);
  EXPECT_EQ(tree.RootNodeCount(), 1u);
  EXPECT_EQ(tree.GetFirst(), node);
  // The repeated call finds the node already initialised, so the count below stays at one.
  EXPECT_EQ(tree.GetFirst(), node);
  EXPECT_EQ(inits, 1);
  EXPECT_EQ(seenParent, nullptr);
  EXPECT_TRUE(node->States.Has(vsInitialized));
}

TEST(BriselNodeModel, UserDataNeedsRoomForAPointer) {
  TBriselStringTree tree;
  // Four bytes cannot hold a 64-bit pointer, so AddChild with user data has to throw; the same
  // call succeeds once the size is 8.
  tree.SetNodeDataSize(4);
  int value = 7;
  EXPECT_THROW(
      {
        try {
          tree.AddChild(nullptr, &value);
        } catch (const EBriselTreeError& e) {
          EXPECT_STREQ(e.what(), "Cannot set initial user data because there is not enough user data space allocated.");
          // Rethrown because EXPECT_THROW checks the type; swallowing the exception here would
          // make it report that nothing was thrown.
          throw;
        }
      },
      EBriselTreeError);
  EXPECT_EQ(tree.RootNodeCount(), 1u);  // the child stays
  tree.SetNodeDataSize(8);
  PBriselNode n = tree.AddChild(nullptr, &value);
  // The node's data holds the pointer itself, so reading it back gives the address of value, not a
  // copy of 7.
  EXPECT_EQ(*tree.GetNodeData<int*>(n), &value);
}

TEST(BriselNodeModel, NodeDataAndFreeEvents) {
  std::vector<PBriselNode> freed;
  int structureChanges = 0;
  TChangeReason reason = crIgnore;
  TBriselStringTree tree;
  // Without automatic sorting nothing initialises the new rows.
  // and with a column the horizontal range comes from the header, not from measuring rows.
  tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() - TBriselAutoOptions{toAutoSort});
  tree.Header().Columns().Add();
  tree.SetNodeDataSize(8);
  // The hidden root carries no user data, even with a data size set.
  EXPECT_EQ(tree.GetNodeData(tree.RootNode()), nullptr);
  tree.OnFreeNode = [&](TBaseBriselTree*, PBriselNode n) { freed.push_back(n); };
  tree.SetRootNodeCount(3);
  // GetFirst would initialise the row it returns; this variant and the plain sibling links leave
  // all three rows untouched.
  PBriselNode first = tree.GetFirstNoInit();
  PBriselNode second = first->NextSibling;
  PBriselNode third = second->NextSibling;
  tree.GetNodeData(second);  // handed out without initialising
  EXPECT_FALSE(second->States.Has(vsInitialized));
  // Attached only now, so that creating the three rows is not counted.
  tree.OnStructureChange = [&](TBaseBriselTree*, PBriselNode, TChangeReason r) {
    ++structureChanges;
    reason = r;
  };
  // Shrinking removes rows from the end: going from 3 to 1 drops second and third and keeps first.
  tree.SetRootNodeCount(1);
  // The third row was never initialised and its data never handed out: no event for it.
  ASSERT_EQ(freed.size(), 1u);
  EXPECT_EQ(freed[0], second);
  (void)third;
  // Two rows went, yet they are reported as one accumulated change.
  EXPECT_EQ(structureChanges, 1);
  EXPECT_EQ(reason, crAccumulated);
  EXPECT_EQ(tree.TotalCount(), 1u);
}

TEST(BriselNodeModel, CountsHeightsAndVisibleCountFollowExpansion) {
  // Only the row with id 2 has children, four of them, so expanding it takes the visible count
  // from 10 to 14.
  TTestTree t(10, 6, 640, 300, [](TTestTree& x) { x.ChildCountOf = [](uint32_t id) { return id == 2 ? 4u : 0u; }; });
  TBriselStringTree& tree = *t;
  EXPECT_EQ(tree.VisibleCount(), 10u);
  PBriselNode third = t.Visible(2);
  tree.SetExpanded(third, true);
  EXPECT_EQ(tree.VisibleCount(), 14u);
  EXPECT_EQ(tree.TotalCount(), 14u);
  // An expanded node's total height covers its own row and its visible children: 1 + 4 rows.
  EXPECT_EQ(third->TotalHeight, 5 * tree.DefaultNodeHeight());
  EXPECT_EQ(static_cast<uint32_t>(tree.RangeY()), 14 * tree.DefaultNodeHeight());
  tree.SetExpanded(third, false);
  EXPECT_EQ(tree.VisibleCount(), 10u);
  EXPECT_EQ(tree.TotalCount(), 14u);  // the children stay, hidden
  // Collapsing takes the children out of the height although they still count in TotalCount.
  EXPECT_EQ(third->TotalHeight, tree.DefaultNodeHeight());
  tree.DeleteChildren(third);
  EXPECT_EQ(tree.TotalCount(), 10u);
  // The root's total height includes one default row height for the root itself, 11 in all for 10
  // rows; RangeY above has no such extra row.
  EXPECT_EQ(tree.RootNode()->TotalHeight, 10 * tree.DefaultNodeHeight() + tree.DefaultNodeHeight());
}

TEST(BriselNodeModel, DeletingTheOnlyChildCollapsesTheParent) {
  TTestTree t(3, 6, 640, 300, [](TTestTree& x) { x.ChildCountOf = [](uint32_t id) { return id == 1 ? 1u : 0u; }; });
  TBriselStringTree& tree = *t;
  PBriselNode parent = t.Visible(1);
  tree.SetExpanded(parent, true);
  ASSERT_EQ(parent->ChildCount, 1u);
  // Removing the sole child must clear both flags on the parent, and the visible count drops from
  // 4 back to 3.
  tree.DeleteNode(parent->FirstChild);
  EXPECT_FALSE(parent->States.Has(vsExpanded));
  EXPECT_FALSE(parent->States.Has(vsHasChildren));
  EXPECT_EQ(tree.VisibleCount(), 3u);
}

TEST(BriselNodeModel, DeletingTheFocusedNodeReportsTheFocusChangeBeforeFreeing) {
  std::vector<std::string> events;
  TTestTree t(3);
  TBriselStringTree& tree = *t;
  PBriselNode node = t.Visible(1);
  // Focus is set before the handlers are attached, so only the events caused by the deletion are
  // recorded.
  tree.SetFocusedNode(node);
  tree.OnFocusChanged = [&](TBaseBriselTree*, PBriselNode n, TColumnIndex) {
    events.push_back(n ? "focus node" : "focus none");
  };
  tree.OnFreeNode = [&](TBaseBriselTree*, PBriselNode) { events.push_back("free"); };
  tree.DeleteNode(node);
  EXPECT_EQ(tree.FocusedNode(), nullptr);
  ASSERT_EQ(events.size(), 2u);
  // The handler is told of the lost focus with null while the node still exists, so it never
  // receives a node that is already freed.
  EXPECT_EQ(events[0], "focus none");
  EXPECT_EQ(events[1], "free");
  EXPECT_EQ(t.Visible(1)->Index, 1u);  // reindexed
}

// One parameter set; Name becomes the suffix of the generated test's name.
struct TSortCase {
  const char* Name;
  TSortDirection Direction;
};

class BriselSortStability : public ::testing::TestWithParam<TSortCase> {};

TEST_P(BriselSortStability, EqualNodesKeepTheirOrder) {
  TBriselStringTree tree;
  tree.SetRootNodeCount(3);
  std::vector<PBriselNode> before{tree.GetFirstNoInit(), tree.GetFirstNoInit()->NextSibling,
                                  tree.GetFirstNoInit()->NextSibling->NextSibling};
  // Every pair compares as equal, so any movement comes from the sort itself. Getting descending
  // order by reversing an ascending result would give 2, 1, 0 and fail here.
  tree.OnCompareNodes = [](TBaseBriselTree*, PBriselNode, PBriselNode, TColumnIndex, int32_t& r) { r = 0; };
  tree.Sort(nullptr, 0, GetParam().Direction);
  PBriselNode n = tree.GetFirstNoInit();
  for (uint32_t i = 0; i < 3; ++i, n = n->NextSibling) {
    EXPECT_EQ(n, before[i]);
    EXPECT_EQ(n->Index, i);
  }
}

INSTANTIATE_TEST_SUITE_P(Directions, BriselSortStability,
                         ::testing::Values(TSortCase{"Ascending", sdAscending}, TSortCase{"Descending", sdDescending}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(BriselNodeModel, SortOrdersSiblingsAndRelinksThem) {
  TTestTree t(1000);
  TBriselStringTree& tree = *t;
  tree.Sort(nullptr, 1, sdDescending);
  // Starting prev at the maximum lets the first row pass the descending check without a special
  // case.
  uint32_t prev = UINT32_MAX, index = 0;
  PBriselNode last = nullptr;
  for (PBriselNode n = tree.GetFirst(); n; n = tree.GetNextSibling(n)) {
    uint32_t v = std::stoul(t.TextOf(n, 1));
    EXPECT_LE(v, prev);
    EXPECT_EQ(n->Index, index++);
    // Backward links are checked along with the forward walk; the first row must have null here.
    EXPECT_EQ(n->PrevSibling, last);
    prev = v;
    last = n;
  }
  // The parent's end pointer has to be relinked as well, or appending and backward walks would
  // start from the wrong node.
  EXPECT_EQ(tree.RootNode()->LastChild, last);
}

TEST(BriselNodeModel, IterationEndsWithNullAndNeverReturnsTheRoot) {
  TTestTree t(3, 6, 640, 300, [](TTestTree& x) { x.ChildCountOf = [](uint32_t id) { return id == 2 ? 2u : 0u; }; });
  TBriselStringTree& tree = *t;
  tree.FullExpand();
  std::vector<std::string> all;
  for (PBriselNode n = tree.GetFirst(); n; n = tree.GetNext(n)) all.push_back(t.TextOf(n));
  EXPECT_EQ(all,
            (std::vector<std::string>{"Row 000000", "Row 000001", "Row 000002", "Child 000002.1", "Child 000002.2"}));
  std::vector<std::string> back;
  for (PBriselNode n = tree.GetLastVisible(); n; n = tree.GetPreviousVisible(n)) back.push_back(t.TextOf(n));
  EXPECT_EQ(back.size(), 5u);
  EXPECT_EQ(back.front(), "Child 000002.2");
  EXPECT_EQ(back.back(), "Row 000000");
  EXPECT_EQ(tree.GetFirstSelected(), nullptr);
}

TEST(BriselNodeModel, ChangesInsideAnUpdateAreReportedOnceAtTheEnd) {
  int changes = 0;
  TTestTree t(5);
  TBriselStringTree& tree = *t;
  tree.OnChange = [&](TBaseBriselTree*, PBriselNode) { ++changes; };
  tree.BeginUpdate();
  tree.SetSelected(t.Visible(0), true);
  tree.SetSelected(t.Visible(1), true);
  EXPECT_EQ(changes, 0);
  tree.EndUpdate();
  EXPECT_EQ(changes, 1);
}

TEST(BriselNodeModel, NodeMemoryIsTheRecordTheInternalAreaAndTheUserData) {
  TTestTree t(0);
  // 64-byte record, the string tree's cached text width (4 bytes, kept 8-aligned), 4 bytes of data,
  // padded to the records' 8-byte alignment.
  EXPECT_EQ(t->NodeBlockSize(), 64u + 8u + 8u);
  t->SetNodeDataSize(8);
  // Four bytes of data were already padded to eight, so asking for eight leaves the block at 80
  // bytes.
  EXPECT_EQ(t->NodeBlockSize(), 64u + 8u + 8u);
}

// With toChildrenAbove, walks that consider it, the rows on screen, hit tests and the arrow keys
// put children before their parent; plain walks keep parents first.
TEST(BriselNodeModel, ChildrenAboveTheirParent) {
  TTestTree t(3, 2, 640, 300, [](TTestTree& x) { x.ChildCountOf = [](uint32_t id) { return id == 1 ? 2u : 0u; }; });
  t->TreeOptions().SetPaintOptions(t->TreeOptions().PaintOptions() + TBriselPaintOptions{toChildrenAbove});
  PBriselNode r1 = t->GetNextSibling(t->GetFirst());
  t->SetExpanded(r1, true);
  const std::vector<std::string> above{"Row 000000", "Child 000001.1", "Child 000001.2", "Row 000001", "Row 000002"};
  const std::vector<std::string> parentsFirst{"Row 000000", "Row 000001", "Child 000001.1", "Child 000001.2",
                                              "Row 000002"};
  // Collects the texts along a walk; the cap of 10, twice the five expected rows, stops a walk
  // that runs in circles.
  auto walk = [&](PBriselNode first, auto next) {
    std::vector<std::string> out;
    for (PBriselNode n = first; n && out.size() < 10; n = next(n)) out.push_back(t.TextOf(n));
    return out;
  };
  EXPECT_EQ(walk(t->GetFirstVisible(), [&](PBriselNode n) { return t->GetNextVisible(n); }), above);
  // Passing true makes the walk honour toChildrenAbove; without it, as in the next check, parents
  // come first despite the option.
  EXPECT_EQ(walk(t->GetFirst(true), [&](PBriselNode n) { return t->GetNext(n, true); }), above);
  EXPECT_EQ(walk(t->GetFirst(), [&](PBriselNode n) { return t->GetNext(n); }), parentsFirst);
  auto backwards = walk(t->GetLastVisible(), [&](PBriselNode n) { return t->GetPreviousVisible(n); });
  EXPECT_EQ(std::vector<std::string>(backwards.rbegin(), backwards.rend()), above);
  // With children above, nothing follows the last top-level node, so the backward walk can start
  // there directly.
  auto back = walk(t->RootNode()->LastChild, [&](PBriselNode n) { return t->GetPrevious(n, true); });
  EXPECT_EQ(std::vector<std::string>(back.rbegin(), back.rend()), above);
  // On screen: the parent's row comes after its children's.
  const int32_t h = static_cast<int32_t>(t->DefaultNodeHeight());
  const int32_t header = t->Header().Height();
  // Row 0 and the two children come first, so the parent is at position 3; this rectangle includes
  // the header's height.
  EXPECT_EQ(t->GetDisplayRect(r1, -1, false).Top, header + 3 * h);
  // Two pixels into the second row, which is the first child; the header is not added here.
  EXPECT_EQ(t.TextOf(t->GetNodeAt(10, h + 2)), "Child 000001.1");  // node-area coordinates
  t->SetFocusedNode(t->GetFirst());
  t.ShowFocused();
  QTest::keyClick(t->Widget(), Qt::Key_Down);
  EXPECT_EQ(t.TextOf(t->FocusedNode()), "Child 000001.1");
  // End moves to Row 000002, and Up from there must reach the parent, not its last child.
  QTest::keyClick(t->Widget(), Qt::Key_End);
  QTest::keyClick(t->Widget(), Qt::Key_Up);
  EXPECT_EQ(t.TextOf(t->FocusedNode()), "Row 000001");
}
