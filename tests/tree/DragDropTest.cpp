// Drag and drop over the tree: the drop target and drop mode follow the pointer, a collapsed
// target expands after the delay, and the drop handler sees the target.
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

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

TEST(BriselDragDrop, ToolkitDropsReachTheHandlers) {
  TTestTree t(10, 0, 400, 300);
  t.ShowFocused();
  QMimeData data;
  data.setText("/images/disk.vhdx");
  const QMimeData* seen = nullptr;
  PBriselNode target = nullptr;
  t->OnDragOver = [](TBaseBriselTree*, void*, TShiftState, TDragState, TPoint, TDropMode mode, bool& ok) {
    ok = mode != dmNowhere;
  };
  t->OnDragDrop = [&](TBaseBriselTree* tree, void* source, TShiftState, TPoint, TDropMode) {
    seen = static_cast<const QMimeData*>(source);
    target = tree->DropTargetNode();
  };
  const int h = static_cast<int>(t->DefaultNodeHeight());
  QPoint p(300, 2 * h + 3);
  QDragEnterEvent enter(p, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(t.Viewport(), &enter);
  QDragMoveEvent move(p, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(t.Viewport(), &move);
  EXPECT_TRUE(move.isAccepted());
  EXPECT_EQ(t->DropTargetNode(), t.Visible(2));
  QDropEvent drop(p, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(t.Viewport(), &drop);
  EXPECT_EQ(seen, &data);
  EXPECT_EQ(target, t.Visible(2));
  EXPECT_EQ(t->DropTargetNode(), nullptr);
  // Below the last row nothing accepts.
  QPoint below(300, 290);
  QDragMoveEvent nowhere(below, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(t.Viewport(), &nowhere);
  EXPECT_FALSE(nowhere.isAccepted());
}
