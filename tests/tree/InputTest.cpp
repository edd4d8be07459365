// Input driven by simulated events: header clicks sort, dragging a header border resizes a
// column, Shift/Ctrl clicks select, keys move the focus, typing searches, check boxes propagate
// their state, hints show cut-off text, and the wheel scrolls.
#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QMenu>
#include <QTest>
#include <QWheelEvent>

#include "tests/tree/TreeFixture.h"

using treetest::TTestTree;

namespace {

// Walks on from the first visible row and stops after n rows or at the end of the tree, so the
// result can be shorter than n. The node test comes first in the condition, so n counts down only
// for rows that exist.
std::vector<std::string> FirstTexts(TTestTree& t, int n, int column = 0) {
  std::vector<std::string> out;
  for (PBriselNode node = t->GetFirstVisible(); node && n-- > 0; node = t->GetNextVisible(node)) {
    out.push_back(t.TextOf(node, column));
  }
  return out;
}

}  // namespace

TEST(BriselInput, HeaderClickSortsAndFlipsTheDirection) {
  TTestTree t(100000);
  t->Header().SetOptions(t->Header().Options() + TBriselHeaderOptions{hoHeaderClickAutoSort});
  t.ShowFocused();
  int32_t l, r;
  // The bounds give the middle of column 1's header cell, well away from its borders, where a
  // press would start a resize instead of a click.
  t->Header().Columns().GetColumnBounds(1, l, r);
  QTest::mouseClick(t.Viewport(), Qt::LeftButton, {}, QPoint((l + r) / 2, 10));
  EXPECT_EQ(t->Header().SortColumn(), 1);
  EXPECT_EQ(t->Header().SortDirection(), sdAscending);
  auto texts = FirstTexts(t, 50, 1);
  // Neighbours are compared as numbers, since as text "10" would sort before "9". Equal values may
  // stand side by side, hence less-or-equal. The loop starts at 1 because each step looks back at
  // i - 1.
  for (size_t i = 1; i < texts.size(); ++i) EXPECT_LE(std::stoul(texts[i - 1]), std::stoul(texts[i]));
  QTest::mouseClick(t.Viewport(), Qt::LeftButton, {}, QPoint((l + r) / 2, 10));
  EXPECT_EQ(t->Header().SortDirection(), sdDescending);
  texts = FirstTexts(t, 50, 1);
  for (size_t i = 1; i < texts.size(); ++i) EXPECT_GE(std::stoul(texts[i - 1]), std::stoul(texts[i]));
  // A double click never sorts.
  QTest::mouseDClick(t.Viewport(), Qt::LeftButton, {}, QPoint((l + r) / 2, 10));
  EXPECT_EQ(t->Header().SortColumn(), 1);
}

TEST(BriselInput, DraggingAHeaderBorderResizesTheColumn) {
  TTestTree t(20);
  t.ShowFocused();
  int resized = 0;
  // Adds 1 only for events about column 0; a resize reported for another column leaves the count
  // alone.
  t->OnColumnResize = [&](TBaseBriselTree*, TBriselHeader*, TColumnIndex c) { resized += c == 0; };
  TBriselTreeColumn* col = t->Header().Columns()[0];
  ASSERT_EQ(col->Width(), 140);
  const int border = 140;
  // The press lands 2 pixels right of the border at 140 and still grabs it. The border then goes
  // to the pointer itself rather than keeping that distance: the release at 140 + 62 gives a width
  // of 202, not 200.
  QTest::mousePress(t.Viewport(), Qt::LeftButton, {}, QPoint(border + 2, 10));
  QTest::mouseMove(t.Viewport(), QPoint(border + 40, 12));
  QTest::mouseMove(t.Viewport(), QPoint(border + 62, 12));
  QTest::mouseRelease(t.Viewport(), Qt::LeftButton, {}, QPoint(border + 62, 12));
  EXPECT_EQ(col->Width(), 202);
  // Column 1 starts where column 0 ends, so its left edge has to move along with the new width.
  EXPECT_EQ(t->Header().Columns()[1]->Left(), 202);
  EXPECT_GT(resized, 0);
  EXPECT_EQ(t->Header().SortColumn(), NoColumn);  // the press on the border is no click
  // 3 pixels left of the border is inside the cell: no tracking.
  QTest::mousePress(t.Viewport(), Qt::LeftButton, {}, QPoint(202 - 3, 10));
  QTest::mouseMove(t.Viewport(), QPoint(260, 12));
  QTest::mouseRelease(t.Viewport(), Qt::LeftButton, {}, QPoint(260, 12));
  EXPECT_EQ(col->Width(), 202);
}

TEST(BriselInput, ShiftAndCtrlClicksSelectRanges) {
  TTestTree t(100000);
  t->TreeOptions().SetSelectionOptions(t->TreeOptions().SelectionOptions() + TBriselSelectionOptions{toMultiSelect});
  t.ShowFocused();
  // A plain click selects one row and makes it the start of later ranges. Ctrl on row 5 then adds
  // to the selection, giving rows 2 and 5, and moves the anchor to 5.
  QTest::mouseClick(t.Viewport(), Qt::LeftButton, {}, t.CellPoint(2));
  EXPECT_EQ(t->SelectionCount(), 1u);
  EXPECT_EQ(t->FocusedNode(), t.Visible(2));
  QTest::mouseClick(t.Viewport(), Qt::LeftButton, Qt::ControlModifier, t.CellPoint(5));
  EXPECT_EQ(t->SelectionCount(), 2u);
  // Shift alone replaces the selection with the range from the anchor, which is why row 2 drops
  // out.
  QTest::mouseClick(t.Viewport(), Qt::LeftButton, Qt::ShiftModifier, t.CellPoint(8));
  EXPECT_EQ(t->SelectionCount(), 4u);  // 5..8 from the anchor the Ctrl click set
  EXPECT_TRUE(t->Selected(t.Visible(5)));
  EXPECT_FALSE(t->Selected(t.Visible(2)));
  // The Shift click on row 8 left the anchor at 5, so this range runs from 5 up to 1. With Ctrl it
  // joins the existing rows 5 to 8; row 5 is in both, which makes 8 rows and not 9.
  QTest::mouseClick(t.Viewport(), Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, t.CellPoint(1));
  EXPECT_EQ(t->SelectionCount(), 8u);  // 1..5 added to 5..8
  QTest::mouseClick(t.Viewport(), Qt::LeftButton, Qt::ControlModifier, t.CellPoint(6));
  EXPECT_EQ(t->SelectionCount(), 7u);
  EXPECT_FALSE(t->Selected(t.Visible(6)));
  // The selection array stays ordered by address.
  std::vector<PBriselNode> sel;
  // Walking the selection must reach as many nodes as SelectionCount reports. An entry lost or
  // left behind when row 6 was toggled off would change the total.
  for (PBriselNode n = t->GetFirstSelected(); n; n = t->GetNextSelected(n)) sel.push_back(n);
  EXPECT_EQ(sel.size(), 7u);
  QTest::mouseClick(t.Viewport(), Qt::LeftButton, {}, t.CellPoint(3));
  EXPECT_EQ(t->SelectionCount(), 1u);
}

TEST(BriselInput, KeyboardMovesTheFocusAndExtendsTheSelection) {
  // Only row 1 gets children, so Left and Right have one node to open, enter, leave and close. The
  // height matters for the paging step below, which depends on exactly ten rows fitting.
  TTestTree t(100000, 6, 640, 25 * 10 + 25,  // a header and ten rows
              [](TTestTree& x) { x.ChildCountOf = [](uint32_t id) { return id == 1 ? 3u : 0u; }; });
  t->TreeOptions().SetSelectionOptions(t->TreeOptions().SelectionOptions() + TBriselSelectionOptions{toMultiSelect});
  t.ShowFocused();
  QWidget* w = t->Widget();
  // With no node focused yet, the first Down goes to the first row instead of skipping to the
  // second.
  QTest::keyClick(w, Qt::Key_Down);
  EXPECT_EQ(t->FocusedNode(), t.Visible(0));
  QTest::keyClick(w, Qt::Key_Down);
  EXPECT_EQ(t->FocusedNode(), t.Visible(1));
  // Right has two stages: on a collapsed node it expands, on an expanded one it moves to the first
  // child. Left mirrors this below, going from the child to its parent first and collapsing that
  // parent on the second press.
  QTest::keyClick(w, Qt::Key_Right);
  EXPECT_TRUE(t->Expanded(t.Visible(1)));
  QTest::keyClick(w, Qt::Key_Right);
  EXPECT_EQ(t.TextOf(t->FocusedNode()), "Child 000001.1");
  QTest::keyClick(w, Qt::Key_Left);
  EXPECT_EQ(t->FocusedNode(), t.Visible(1));
  QTest::keyClick(w, Qt::Key_Left);
  EXPECT_FALSE(t->Expanded(t.Visible(1)));
  // Row 1 is collapsed again and acts as the anchor, so two steps select rows 1 to 3. Shift+Up
  // moves the far end back to row 2, which drops row 3 and leaves two rows.
  QTest::keyClick(w, Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(w, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(t->SelectionCount(), 3u);
  QTest::keyClick(w, Qt::Key_Up, Qt::ShiftModifier);
  EXPECT_EQ(t->SelectionCount(), 2u);
  QTest::keyClick(w, Qt::Key_Down);
  EXPECT_EQ(t->SelectionCount(), 1u);
  PBriselNode before = t->FocusedNode();
  QTest::keyClick(w, Qt::Key_PageDown);
  // The result is negative because the old focus lies before the new one, and its size is the
  // distance in rows: from row 3 to row 12.
  EXPECT_EQ(t->CompareNodePositions(before, t->FocusedNode()), -9);  // ten rows fit: nine further
  QTest::keyClick(w, Qt::Key_End);
  EXPECT_EQ(t.TextOf(t->FocusedNode()), "Row 099999");
  // 100000 rows of 25 pixels are 2500000 high; less the 250 pixels of rows that fit, the offset
  // ends near -2499750. The limit here is loose and only shows that the view really went to the
  // far end.
  EXPECT_LT(t->OffsetY(), -2000000);
  QTest::keyClick(w, Qt::Key_Home);
  EXPECT_EQ(t.TextOf(t->FocusedNode()), "Row 000000");
  EXPECT_EQ(t->OffsetY(), 0);
  const int32_t offset = t->OffsetY();
  // Ctrl+Down scrolls the view by one row and leaves the focus where it is, so the focused row
  // moves out of sight at the top.
  QTest::keyClick(w, Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(t->OffsetY(), offset - static_cast<int32_t>(t->DefaultNodeHeight()));
  EXPECT_EQ(t.TextOf(t->FocusedNode()), "Row 000000");
}

TEST(BriselInput, IncrementalSearchFindsByTypedPrefix) {
  TTestTree t(100000);
  t->SetIncrementalSearch(isAll);
  t->IncrementalSearchTimeout = 200;
  t.ShowFocused();
  // Ten rows, 042130 to 042139, begin with these nine characters, and the search settles on the
  // first of them.
  QTest::keyClicks(t->Widget(), "Row 04213");
  ASSERT_NE(t->FocusedNode(), nullptr);
  EXPECT_EQ(t.TextOf(t->FocusedNode()), "Row 042130");
  EXPECT_TRUE(t->Selected(t->FocusedNode()));
  EXPECT_EQ(t->SearchBuffer(), "Row 04213");
  // Backspace shortens the buffer and searches upwards from row 042130. The row just above it,
  // 042129, also begins with "Row 0421" and takes the focus, which the last check of this test
  // relies on.
  QTest::keyClick(t->Widget(), Qt::Key_Backspace);
  EXPECT_EQ(t->SearchBuffer(), "Row 0421");
  // Case matters, and after the timeout the next key starts a new search.
  ASSERT_TRUE(treetest::WaitFor([&] { return t->SearchBuffer().empty(); }, 3000));
  QTest::keyClicks(t->Widget(), "row");
  // No row begins with a lower-case r, so the typed keys find nothing, are not kept in the buffer
  // and leave the focus alone.
  EXPECT_TRUE(t->SearchBuffer().empty());
  EXPECT_EQ(t.TextOf(t->FocusedNode()), "Row 042129");  // Backspace searched backwards
}

TEST(BriselInput, CheckBoxesPropagateTriState) {
  TTestTree t(3, 6, 640, 300, [](TTestTree& x) {
    // One parent with three children is the smallest tree here that can show all of unchecked,
    // mixed and checked on the parent.
    x.ChildCountOf = [](uint32_t id) { return id == 0 ? 3u : 0u; };
    x->TreeOptions().SetMiscOptions(x->TreeOptions().MiscOptions() + TBriselMiscOptions{toCheckSupport});
    // The fixture's handler is copied before it is replaced, and captured by value because the new
    // handler outlives this lambda. Fetching it from the tree at call time would find the new
    // handler and recurse without end.
    auto init = x->OnInitNode;
    x->OnInitNode = [init](TBaseBriselTree* tree, PBriselNode parent, PBriselNode node, TBriselNodeInitStates& s) {
      init(tree, parent, node, s);
      // The parent is null for a top-level node, so row 0 gets the tri-state box and its children
      // get plain ones.
      tree->SetCheckType(node, parent ? ctCheckBox : ctTriStateCheckBox);
    };
  });
  t.ShowFocused();
  PBriselNode parent = t.Visible(0);
  t->SetExpanded(parent, true);
  int checkedEvents = 0;
  t->OnChecked = [&](TBaseBriselTree*, PBriselNode) { ++checkedEvents; };
  // A click on the first child's check box: press shows it pressed, release checks it.
  auto boxPoint = [&](int row, int level) {
    // A box sits behind one indentation per level plus one for the top level, then the margin; 8
    // more pixels reach into the box. For a child at level 1 that is two indentations, the margin
    // and 8.
    int x = t->Indent() * (level + 1) + t->Margin + 8;
    return QPoint(x, t.CellPoint(row).y());
  };
  QTest::mousePress(t.Viewport(), Qt::LeftButton, {}, boxPoint(1, 1));
  EXPECT_EQ(t->CheckState(t.Visible(1)), csUncheckedPressed);
  QTest::mouseRelease(t.Viewport(), Qt::LeftButton, {}, boxPoint(1, 1));
  EXPECT_EQ(t->CheckState(t.Visible(1)), csCheckedNormal);
  // One checked child out of three makes the parent mixed; it turns checked only after the other
  // two follow.
  EXPECT_EQ(t->CheckState(parent), csMixedNormal);
  t->SetCheckState(t.Visible(2), csCheckedNormal);
  t->SetCheckState(t.Visible(3), csCheckedNormal);
  EXPECT_EQ(t->CheckState(parent), csCheckedNormal);
  EXPECT_GT(checkedEvents, 0);
  // Space on the focused parent: tri-state goes checked -> mixed, which passes nothing down.
  t->SetFocusedNode(parent);
  // Press and release are sent separately because the pressed state exists only between them; a
  // single key click would pass over it.
  QTest::keyPress(t->Widget(), Qt::Key_Space);
  EXPECT_EQ(t->CheckState(parent), csCheckedPressed);
  QTest::keyRelease(t->Widget(), Qt::Key_Space);
  EXPECT_EQ(t->CheckState(parent), csMixedNormal);
  // Unchecking the parent unchecks every child.
  t->SetCheckState(parent, csUncheckedNormal);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(t->CheckState(t.Visible(i)), csUncheckedNormal);
  // A refusing OnChecking keeps a child's state, so the parent ends mixed.
  t->OnChecking = [&](TBaseBriselTree*, PBriselNode n, TCheckState&, bool& allowed) { allowed = n != t.Visible(2); };
  // The handler is asked for each node in turn and refuses only the second child. The first and
  // third become checked, the second stays unchecked, and the parent is worked out again from its
  // children instead of keeping the requested state.
  t->SetCheckState(parent, csCheckedNormal);
  EXPECT_EQ(t->CheckState(t.Visible(2)), csUncheckedNormal);
  EXPECT_EQ(t->CheckState(parent), csMixedNormal);
}

TEST(BriselInput, TooltipsShowOnlyCutOffText) {
  TTestTree t(20);
  t.ShowFocused();
  QPoint cutOff = t.CellPoint(1, 4);  // the long folder text in a 90-pixel column
  QPoint fits = t.CellPoint(1, 5);    // "Ready"
  // Both points lie in the same row and shift by the same 30 pixels, so the two cases differ only
  // in the column and its text.
  cutOff.setX(cutOff.x() - 30);
  fits.setX(fits.x() - 30);
  // The text that fits is asked for first: once a hint is showing, tsHint is set and the negative
  // check would prove nothing. sendEvent delivers at once, so the state can be read right after
  // it.
  QHelpEvent shortEvent(QEvent::ToolTip, fits, t.Viewport()->mapToGlobal(fits));
  QApplication::sendEvent(t.Viewport(), &shortEvent);
  EXPECT_FALSE(t->TreeStates().Has(tsHint));
  QHelpEvent longEvent(QEvent::ToolTip, cutOff, t.Viewport()->mapToGlobal(cutOff));
  QApplication::sendEvent(t.Viewport(), &longEvent);
  EXPECT_TRUE(t->TreeStates().Has(tsHint));
  EXPECT_EQ(t->LastHintText(), t.TextOf(t.Visible(1), 4));
}

TEST(BriselInput, WheelScrollsByLinesOfRows) {
  TTestTree t(1000);
  t.ShowFocused();
  QPoint p = t.CellPoint(2);
  // An angle delta of 120 is one wheel notch, and negative means towards the user. One notch moves
  // three rows; the pixel delta is left empty so that only the angle counts.
  QWheelEvent down(p, t.Viewport()->mapToGlobal(p), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
  QApplication::sendEvent(t.Viewport(), &down);
  EXPECT_EQ(t->OffsetY(), -3 * static_cast<int32_t>(t->DefaultNodeHeight()));
  // Two notches up would move six rows, but the view is only three rows down, so the offset must
  // stop at 0 and not turn positive.
  QWheelEvent up(p, t.Viewport()->mapToGlobal(p), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                 Qt::NoScrollPhase, false);
  QApplication::sendEvent(t.Viewport(), &up);
  EXPECT_EQ(t->OffsetY(), 0);
}

TEST(BriselInput, HitPositionsWithinARow) {
  // Without columns there is no header, so y = 5 already lies in the first row. Row 0 has a child
  // and therefore an expand button at the left edge.
  TTestTree t(3, 0, 400, 200, [](TTestTree& x) { x.ChildCountOf = [](uint32_t id) { return id == 0 ? 1u : 0u; }; });
  THitInfo hit;
  t->GetHitTestInfoAt(5, 5, true, hit);
  EXPECT_EQ(hit.HitNode, t.Visible(0));
  EXPECT_TRUE(hit.HitPositions.Has(hiOnItemButton));
  t->GetHitTestInfoAt(t->Indent() + t->Margin + 10, 5, true, hit);
  EXPECT_TRUE(hit.HitPositions.Has(hiOnItemLabel));
  t->GetHitTestInfoAt(380, 5, true, hit);
  EXPECT_TRUE(hit.HitPositions.Has(hiOnItemRight));
  t->GetHitTestInfoAt(-1, 5, true, hit);
  EXPECT_TRUE(hit.HitPositions.Has(hiToLeft));
  EXPECT_EQ(hit.HitNode, nullptr);
  // Three collapsed rows end well above y = 190, so no node is found there. A y above the window
  // behaves differently and yields the first row.
  EXPECT_EQ(t->GetNodeAt(0, 190), nullptr);
  EXPECT_EQ(t->GetNodeAt(0, -5), t.Visible(0));
}

TEST(BriselInput, DraggingASelectionRectangleSelectsTheRowsItTouches) {
  TTestTree t(1000);
  t->TreeOptions().SetSelectionOptions(t->TreeOptions().SelectionOptions() + TBriselSelectionOptions{toMultiSelect});
  t.ShowFocused();
  QPoint start = t.CellPoint(2, 2), end = t.CellPoint(6, 3);
  // The press alone only arms the rectangle, since it might still turn out to be a click.
  // Selecting begins once the pointer has moved far enough, here by 20 pixels each way.
  QTest::mousePress(t.Viewport(), Qt::LeftButton, {}, start);
  EXPECT_TRUE(t->TreeStates().Has(tsDrawSelPending));
  QTest::mouseMove(t.Viewport(), start + QPoint(20, 20));
  EXPECT_TRUE(t->TreeStates().Has(tsDrawSelecting));
  QTest::mouseMove(t.Viewport(), end);
  QTest::mouseRelease(t.Viewport(), Qt::LeftButton, {}, end);
  EXPECT_FALSE(t->TreeStates().Has(tsDrawSelecting));
  EXPECT_EQ(t->SelectionCount(), 5u);
  for (uint32_t row = 2; row <= 6; ++row) EXPECT_TRUE(t->Selected(t.Visible(row))) << row;
  // With Ctrl held, a rectangle over three of them inverts their selection.
  start = t.CellPoint(4, 2);
  end = t.CellPoint(8, 2);
  QTest::mousePress(t.Viewport(), Qt::LeftButton, Qt::ControlModifier, start);
  QTest::mouseMove(t.Viewport(), start + QPoint(0, 20));
  QTest::mouseMove(t.Viewport(), end);
  QTest::mouseRelease(t.Viewport(), Qt::LeftButton, Qt::ControlModifier, end);
  // The second rectangle runs from row 4 to row 8 over a selection of 2 to 6. Rows 7 and 8 were
  // unselected and join, 5 and 6 were selected and drop out, while 2 and 3 lie outside and keep
  // their state.
  for (uint32_t row : {2u, 3u, 7u, 8u}) EXPECT_TRUE(t->Selected(t.Visible(row))) << row;
  for (uint32_t row : {5u, 6u}) EXPECT_FALSE(t->Selected(t.Visible(row))) << row;
}

TEST(BriselInput, ChangeDelayGathersSelectionChangesIntoOneEvent) {
  // The handler writes to these by reference, so they are declared before the tree and outlive it,
  // even if an event comes while the tree is being destroyed.
  int changes = 0;
  PBriselNode last = nullptr;
  TTestTree t(10);
  t->ChangeDelay = 100;
  t->TreeOptions().SetSelectionOptions(t->TreeOptions().SelectionOptions() + TBriselSelectionOptions{toMultiSelect});
  t->OnChange = [&](TBaseBriselTree*, PBriselNode n) {
    ++changes;
    last = n;
  };
  t->SetSelected(t.Visible(1), true);
  t->SetSelected(t.Visible(2), true);
  t->SetSelected(t.Visible(3), true);
  // All three changes fall inside the 100 millisecond delay, so nothing may have been reported
  // yet.
  EXPECT_EQ(changes, 0);
  ASSERT_TRUE(treetest::WaitFor([&] { return changes > 0; }, 3000));
  // Waits longer than the delay after the first event, so a second, late one would be counted
  // before the check. The one event carries the node changed last.
  QTest::qWait(150);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(last, t.Visible(3));
}

TEST(BriselInput, DraggingAHeaderCellMovesTheColumn) {
  TTestTree t(10);
  t.ShowFocused();
  // 99 is no column of this tree, so it shows whether the handler ran; the handler stores the
  // index of the dragged column.
  TColumnPosition moved = 99;
  t->OnHeaderDragged = [&](TBaseBriselTree*, TBriselHeader*, TColumnIndex c, TColumnPosition) { moved = c; };
  int32_t l0, r0, l2, r2;
  t->Header().Columns().GetColumnBounds(0, l0, r0);
  t->Header().Columns().GetColumnBounds(2, l2, r2);
  QTest::mousePress(t.Viewport(), Qt::LeftButton, {}, QPoint((l0 + r0) / 2, 10));
  // The first move gets the drag going and the second chooses the target. Dropping on the right
  // half of column 2 puts column 0 behind it, so the order becomes 1, 2, 0.
  QTest::mouseMove(t.Viewport(), QPoint((l0 + r0) / 2 + 30, 10));
  QTest::mouseMove(t.Viewport(), QPoint(r2 - 10, 10));  // the right half of column 2
  QTest::mouseRelease(t.Viewport(), Qt::LeftButton, {}, QPoint(r2 - 10, 10));
  EXPECT_EQ(moved, 0u);
  // The index still names the same column after the move; only its position changes, from 0 to 2.
  EXPECT_EQ(t->Header().Columns()[0]->Position(), 2u);
  EXPECT_EQ(t->Header().Columns().ColumnFromPosition(0), 1);
  EXPECT_EQ(t->Header().SortColumn(), NoColumn);  // a drag is no click
}

TEST(BriselInput, FixedColumnsStayWhileTheRestScrolls) {
  TTestTree t(10, 6, 300, 200);
  TBriselTreeColumn* first = t->Header().Columns()[0];
  first->SetOptions(first->Options() + TBriselColumnOptions{coFixed});
  t->UpdateScrollBars(true);
  t->SetOffsetX(-100);
  // The hit tests below count on a shift of exactly 100 pixels, so the test stops if the tree
  // limited the offset.
  ASSERT_EQ(t->OffsetX(), -100);
  THitInfo hit;
  t->GetHitTestInfoAt(20, 40, true, hit);
  EXPECT_EQ(hit.HitColumn, 0);
  // x = 150 plus the scrolled 100 is 250 in unscrolled terms, inside column 2, which spans 230 to
  // 320. For x = 20 no offset is added, because the fixed column covers 0 to 140.
  t->GetHitTestInfoAt(150, 40, true, hit);
  EXPECT_EQ(hit.HitColumn, 2);  // column 1 starts at 140, scrolled by 100 it lies under column 0
  auto c = t.Paint();
  // Column 0's text is painted at its place; the scrolled columns start right of it.
  const TColor bg = ColorToRGB(clWindow);
  // Counts the pixels in column 0's part of the first row that differ from the background. A low
  // limit is enough to prove text is there without depending on the exact shapes of the font.
  int ink = 0;
  for (int y = 30; y < 45; ++y)
    for (int x = 20; x < 100; ++x) ink += c->Pixel(x, y) != bg;
  EXPECT_GT(ink, 20);
}

TEST(BriselInput, RightClickSelectsTheRowAndShowsItsMenu) {
  // The handler hands out the menu's address, so the menu is declared before the tree and
  // destroyed after it.
  QMenu menu;
  menu.addAction("Trim");
  std::vector<PBriselNode> asked;
  TTestTree t(10, 6, 640, 300, [](TTestTree& x) { x.ChildCountOf = [](uint32_t id) { return id == 1 ? 2u : 0u; }; });
  t.ShowFocused();
  t->SetExpanded(t.Visible(1), true);
  // The handler gives a menu only for top-level rows and asks the parent for children.
  t->OnGetPopupMenu = [&](TBaseBriselTree* tree, PBriselNode node, TColumnIndex, TPoint, bool& askParent,
                          TBriselPopupMenu*& m) {
    // Two calls are expected: the clicked child gets no menu, so its parent, row 1, is asked next
    // and supplies one. That ends the walk although askParent is set again.
    asked.push_back(node);
    askParent = true;
    if (node && node->Parent == tree->RootNode()) m = &menu;
  };
  QTest::mouseClick(t.Viewport(), Qt::RightButton, {}, t.CellPoint(3));  // the second child of row 1
  EXPECT_TRUE(t->Selected(t.Visible(3)));
  EXPECT_EQ(t->FocusedNode(), t.Visible(3));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], t.Visible(1));
  EXPECT_TRUE(menu.isVisible());
  menu.hide();
}

TEST(BriselInput, ApplicationsKeyShowsTheFocusedRowsMenu) {
  QMenu menu;
  menu.addAction("Trim");
  PBriselNode asked = nullptr;
  TTestTree t(10);
  t.ShowFocused();
  t->OnGetPopupMenu = [&](TBaseBriselTree*, PBriselNode node, TColumnIndex, TPoint, bool&, TBriselPopupMenu*& m) {
    asked = node;
    m = &menu;
  };
  // The key carries no position, so the menu must be asked for the focused node, row 4.
  t->SetFocusedNode(t.Visible(4));
  QTest::keyClick(t->Widget(), Qt::Key_Menu);
  EXPECT_EQ(asked, t.Visible(4));
  EXPECT_TRUE(menu.isVisible());
  menu.hide();
}

TEST(BriselInput, DraggingARowsLowerEdgeInAFixedColumnResizesTheRow) {
  TTestTree t(10);
  TBriselTreeColumn* first = t->Header().Columns()[0];
  first->SetOptions(first->Options() + TBriselColumnOptions{coFixed});
  t->TreeOptions().SetMiscOptions(t->TreeOptions().MiscOptions() +
                                  TBriselMiscOptions{toNodeHeightResize, toNodeHeightDblClickResize});
  t.ShowFocused();
  // top is the upper edge of row 2, below the header and two rows of default height.
  const int h = static_cast<int>(t->DefaultNodeHeight()), top = t->Header().Height() + 2 * h;
  // The row's last pixel line is the place to grab it. Dragging sets the height to the distance
  // from the row's top to the pointer, so the release at top + 45 gives 45.
  QPoint edge(60, top + h - 1);
  QTest::mousePress(t.Viewport(), Qt::LeftButton, {}, edge);
  QTest::mouseMove(t.Viewport(), QPoint(60, top + 40));
  QTest::mouseMove(t.Viewport(), QPoint(60, top + 45));
  QTest::mouseRelease(t.Viewport(), Qt::LeftButton, {}, QPoint(60, top + 45));
  EXPECT_EQ(t->NodeHeight(t.Visible(2)), 45u);
  // The total height has to follow at once: nine rows keep the default and one has 45, which makes
  // 270 with rows of 25.
  EXPECT_EQ(t->RangeY(), 9 * h + 45);
  EXPECT_FALSE(t->TreeStates().Has(tsNodeHeightTracking));
  // A double click on the edge returns it to the default height; outside a fixed column nothing.
  QTest::mouseDClick(t.Viewport(), Qt::LeftButton, {}, QPoint(60, top + 44));
  EXPECT_EQ(t->NodeHeight(t.Visible(2)), static_cast<uint32_t>(h));
  // Same height in the row as the first grab, but x = 200 is right of the fixed column, which ends
  // at 140.
  QTest::mousePress(t.Viewport(), Qt::LeftButton, {}, QPoint(200, top + h - 1));
  QTest::mouseMove(t.Viewport(), QPoint(200, top + 60));
  QTest::mouseRelease(t.Viewport(), Qt::LeftButton, {}, QPoint(200, top + 60));
  EXPECT_EQ(t->NodeHeight(t.Visible(2)), static_cast<uint32_t>(h));
}

// Below the header only the border between the fixed columns and the scrolling ones can be
// dragged, and only over rows; other borders there leave the rows to the mouse.
TEST(BriselInput, FixedColumnsBorderResizesBelowTheHeader) {
  struct TCase {
    const char* Name;
    int X, Y;  // Y below the header
    int32_t FixedWidth;
  };
  // Column 0 ends at 140 and column 1 at 230, so both presses on a border are 1 pixel to its
  // right. Ten rows of 25 end at 250, which puts the last case 20 pixels below them. Where the
  // drag must be ignored, the fixed width stays 140.
  const TCase cases[] = {{"fixed border over a row", 141, 30, 141 + 30},  // the border follows the pointer
                         {"border of two scrolling columns", 231, 30, 140},
                         {"fixed border below the last row", 141, 10 * 25 + 20, 140}};
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    // Each case builds its own tree, so a width changed by one cannot carry over into the next.
    TTestTree t(10, 6, 640, 400);
    TBriselTreeColumn* first = t->Header().Columns()[0];
    first->SetOptions(first->Options() + TBriselColumnOptions{coFixed});
    t.ShowFocused();
    const int y = t->Header().Height() + k.Y;
    QTest::mousePress(t.Viewport(), Qt::LeftButton, {}, QPoint(k.X, y));
    QTest::mouseMove(t.Viewport(), QPoint(k.X + 20, y));
    QTest::mouseMove(t.Viewport(), QPoint(k.X + 30, y));
    QTest::mouseRelease(t.Viewport(), Qt::LeftButton, {}, QPoint(k.X + 30, y));
    EXPECT_EQ(t->Header().Columns().GetVisibleFixedWidth(), k.FixedWidth);
    // Column 1 must keep its 90 pixels throughout: in the first case it only shifts, and in the
    // second its right border must not follow the pointer.
    EXPECT_EQ(t->Header().Columns()[1]->Width(), 90);
  }
}
