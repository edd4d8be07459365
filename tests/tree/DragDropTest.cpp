// Drag and drop over the tree: the drop target and drop mode follow the pointer, a collapsed
// target expands after the delay, and the drop handler sees the target.
#include <gtest/gtest.h>

#include "tests/tree/TreeFixture.h"

using treetest::TTestTree;

TEST(BriselDragDrop, DropModeFollowsThePointer) {
  TTestTree t(10, 0, 400, 400, [](TTestTree& x) { x.ChildCountOf = [](uint32_t id) { return id == 3 ? 2u : 0u; }; });
  t->AutoExpandDelay = 30;
  int dummy = 0;
  const int h = static_cast<int>(t->DefaultNodeHeight());
  t->DragEnterAt(&dummy, {300, 3 * h + 3});
  EXPECT_EQ(t->DropTargetNode(), t.Visible(3));
  EXPECT_EQ(t->LastDropMode(), dmAbove);
  bool accept = false;
  std::vector<TDropMode> seen;
  t->OnDragOver = [&](TBaseBriselTree*, void* src, TShiftState, TDragState, TPoint, TDropMode mode, bool& ok) {
    EXPECT_EQ(src, &dummy);
    seen.push_back(mode);
    ok = true;
  };
  t->DragMoveAt(&dummy, {300, 3 * h + h - 3}, accept);
  EXPECT_TRUE(accept);
  EXPECT_EQ(t->LastDropMode(), dmBelow);
  t->DragMoveAt(&dummy, {t->Indent() * 2 + t->Margin + 5, 3 * h + 5}, accept);
  EXPECT_EQ(t->LastDropMode(), dmOnNode);  // over the label
  // Resting over the collapsed node expands it after the delay.
  EXPECT_TRUE(treetest::WaitFor([&] { return t->Expanded(t.Visible(3)); }, 3000));
  PBriselNode dropped = nullptr;
  TDropMode droppedMode = dmNowhere;
  t->OnDragDrop = [&](TBaseBriselTree* tree, void*, TShiftState, TPoint, TDropMode mode) {
    dropped = tree->DropTargetNode();
    droppedMode = mode;
  };
  t->DragMoveAt(&dummy, {300, 6 * h + 3}, accept);
  PBriselNode target = t->DropTargetNode();
  t->DragLeave();  // a leave before the drop keeps the saved target for the drop
  EXPECT_EQ(t->DropTargetNode(), nullptr);
  t->DragDropAt(&dummy, {300, 6 * h + 3});
  EXPECT_EQ(dropped, target);
  EXPECT_EQ(droppedMode, dmAbove);
  EXPECT_EQ(t->DropTargetNode(), nullptr);
  // Below the last row there is no target.
  t->DragEnterAt(&dummy, {300, 390});
  EXPECT_EQ(t->DropTargetNode(), nullptr);
  EXPECT_EQ(t->LastDropMode(), dmNowhere);
  t->DragLeave();
}
