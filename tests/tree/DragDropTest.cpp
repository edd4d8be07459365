// Drag and drop over the tree: the drop target and drop mode follow the pointer, a collapsed
// target expands after the delay, and the drop handler sees the target.
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>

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

// A press on a row whose drag OnDragAllowed permits starts a drag once the pointer moves past the
// threshold: the other tree sees this tree as the source and gets the drop; the source tree then
// finishes the press as a release. A move within the threshold stays a click.
TEST(BriselDragDrop, DraggingRowsFromTheTree) {
  struct TCase {
    const char* Name;
    bool Allowed;
    int Move;  // pixels the pointer moves before the release
    bool Dragged;
  };
  for (TCase k : {TCase{"past the threshold", true, 30, true}, TCase{"within the threshold", true, 1, false},
                  TCase{"not allowed", false, 30, false}}) {
    SCOPED_TRACE(k.Name);
    TTestTree source(10, 2, 400, 300);
    TTestTree target(10, 2, 400, 300);
    // Full-row selection (the default) drags whole rows.
    source->TreeOptions().SetSelectionOptions(source->TreeOptions().SelectionOptions() +
                                              TBriselSelectionOptions{toMultiSelect});
    source->TreeOptions().SetMiscOptions(source->TreeOptions().MiscOptions() + TBriselMiscOptions{toFullRowDrag});
    source.ShowFocused();
    source->OnDragAllowed = [&](TBaseBriselTree*, PBriselNode, TColumnIndex, bool& allowed) { allowed = k.Allowed; };
    std::string events;
    source->OnStartDrag = [&](TBaseBriselTree*) { events += "S"; };
    source->OnEndDrag = [&](TBaseBriselTree*, bool dropped) { events += dropped ? "E+" : "E-"; };
    TBaseBriselTree* seenSource = nullptr;
    PBriselNode droppedOn = nullptr;
    target->OnDragOver = [](TBaseBriselTree*, void*, TShiftState, TDragState, TPoint, TDropMode, bool& ok) {
      ok = true;
    };
    target->OnDragDrop = [&](TBaseBriselTree* tree, void* src, TShiftState, TPoint, TDropMode) {
      seenSource = TBaseBriselTree::DragSourceTree(src);
      droppedOn = tree->DropTargetNode();
    };
    // The drag loop of the test drops on row 4 of the other tree.
    const int h = static_cast<int>(target->DefaultNodeHeight());
    const TPoint over{60, target->Header().Height() + 4 * h + h / 2};
    BriselSetDragRunner([&](const void* data) {
      events += "R";
      target->CMDrag(dsDragEnter, data, over);
      target->CMDrag(dsDragMove, data, over);
      target->CMDrop(data, over);
      return true;
    });
    // Rows 1 and 2 selected; the press on row 2 keeps both for the drag.
    source->SetSelected(source.Visible(1), true);
    source->SetSelected(source.Visible(2), true);
    const QPoint press(40, source.CellPoint(2).y());
    QTest::mousePress(source.Viewport(), Qt::LeftButton, {}, press);
    QTest::mouseMove(source.Viewport(), press + QPoint(k.Move, 0));
    QTest::mouseRelease(source.Viewport(), Qt::LeftButton, {}, press + QPoint(k.Move, 0));
    BriselSetDragRunner({});
    EXPECT_EQ(events, k.Dragged ? "SRE+" : "");
    EXPECT_EQ(seenSource, k.Dragged ? source.Tree.get() : nullptr);
    EXPECT_EQ(droppedOn, k.Dragged ? target.Visible(4) : nullptr);
    EXPECT_FALSE(source->TreeStates().HasAny({tsDragPending, tsDragging, tsLeftButtonDown}));
    EXPECT_EQ(source->FocusedNode(), source.Visible(2));
    // Without a drag the press and release are a click: only the clicked row stays selected; a
    // drag keeps the selection it dragged.
    if (k.Allowed) {
      EXPECT_EQ(source->SelectionCount(), k.Dragged ? 2u : 1u);
    }
  }
  // A drag from another program names no source.
  QMimeData foreign;
  foreign.setData("application/x-brisel-drag-source", QByteArray(8, '\1'));
  EXPECT_EQ(TBaseBriselTree::DragSourceTree(&foreign), nullptr);
}
