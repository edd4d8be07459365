// A right-to-left tree mirrors its whole layout: columns in reverse order kept to the right edge,
// the view starting at the right end of wide content, scroll requests moving the view the same
// way on the screen as left to right, splitters at the left edges, the selection rectangle
// measured from the right and header captions with their sort arrow mirrored.
#include <gtest/gtest.h>

#include <QTest>

#include "tests/tree/TreeFixture.h"

using treetest::TTestTree;

namespace {

void MakeRightToLeft(TTestTree& t) {
  t->TreeOptions().SetAutoOptions(t->TreeOptions().AutoOptions() + TBriselAutoOptions{toAutoBidiColumnOrdering});
  t->SetBiDiMode(bdRightToLeft);
}

}  // namespace

TEST(BriselRightToLeft, ColumnsRunFromTheRightEdge) {
  TTestTree t(30, 3, 640, 300);  // widths 140, 90, 90: narrower than the client
  t.ShowFocused();
  MakeRightToLeft(t);
  const int32_t w = t->ClientWidth();
  TBriselTreeColumns& cols = t->Header().Columns();
  EXPECT_EQ(cols.PositionToIndex, (std::vector<TColumnIndex>{2, 1, 0}));
  int32_t l, r;
  cols.GetColumnBounds(0, l, r);
  EXPECT_EQ(r, w);  // the main column ends at the right edge
  EXPECT_EQ(l, w - 140);
  cols.GetColumnBounds(2, l, r);
  EXPECT_EQ(l, w - 320);
  // Hit tests, the display rectangle and the painted header agree with those bounds.
  THitInfo hit;
  t->GetHitTestInfoAt(w - 10, t->Header().Height() + 5, true, hit);
  EXPECT_EQ(hit.HitColumn, 0);
  EXPECT_EQ(hit.HitNode, t.Visible(0));
  t->GetHitTestInfoAt(w - 330, t->Header().Height() + 5, true, hit);
  EXPECT_EQ(hit.HitColumn, InvalidColumn);
  EXPECT_EQ(t->GetDisplayRect(t.Visible(0), 1, false).Right, w - 140 - 1);
  auto c = t.Paint();
  int leftInk = 0;
  for (int y = 2; y < t->Header().Height() - 2; ++y)
    for (int x = 0; x < w - 330; ++x) leftInk += c->Pixel(x, y) != ColorToRGB(t->Header().Background);
  EXPECT_EQ(leftInk, 0);  // nothing painted left of the columns
  // Back to left to right: the natural order from the left edge.
  t->SetBiDiMode(bdLeftToRight);
  EXPECT_EQ(cols.PositionToIndex, (std::vector<TColumnIndex>{0, 1, 2}));
  cols.GetColumnBounds(0, l, r);
  EXPECT_EQ(l, 0);
}

// Wide content starts at its right end, and every horizontal scroll request moves the view the
// same way on the screen as it does left to right.
TEST(BriselRightToLeft, ScrollRequestsMoveTheViewAsOnTheScreen) {
  struct TCase {
    const char* Name;
    std::function<void(TTestTree&)> Act;
  };
  const TCase cases[] = {
      {"line left", [](TTestTree& t) { t->WMScroll(sbHorizontal, SB_LINEUP, 0); }},
      {"line right", [](TTestTree& t) { t->WMScroll(sbHorizontal, SB_LINEDOWN, 0); }},
      {"page left", [](TTestTree& t) { t->WMScroll(sbHorizontal, SB_PAGEUP, 0); }},
      {"thumb at 37", [](TTestTree& t) { t->WMScroll(sbHorizontal, SB_THUMBTRACK, 37); }},
      {"left end", [](TTestTree& t) { t->WMScroll(sbHorizontal, SB_TOP, 0); }},
      {"right end", [](TTestTree& t) { t->WMScroll(sbHorizontal, SB_BOTTOM, 0); }},
      {"Ctrl+Left", [](TTestTree& t) { t->WMKeyDown(VK_LEFT, ssCtrl); }},
      {"Ctrl+Right", [](TTestTree& t) { t->WMKeyDown(VK_RIGHT, ssCtrl); }},
      {"wheel with Shift",
       [](TTestTree& t) {
         t->WMMouseWheel(120, ssShift, {10, 40});
       }},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    int32_t moved[2];
    for (int rtl = 0; rtl < 2; ++rtl) {
      TTestTree t(50, 6, 400, 300);  // 590 pixels of columns in 400
      t.ShowFocused();
      if (rtl) {
        MakeRightToLeft(t);
        ASSERT_EQ(t->EffectiveOffsetX(), t->RangeX() - t->ClientWidth());  // the right end
      }
      // Start in the middle so that both directions can move.
      t->WMScroll(sbHorizontal, SB_THUMBTRACK, 90);
      ASSERT_EQ(t->EffectiveOffsetX(), 90);
      k.Act(t);
      moved[rtl] = t->EffectiveOffsetX() - 90;
    }
    EXPECT_EQ(moved[1], moved[0]);
    EXPECT_NE(moved[0], 0);
  }
}

TEST(BriselRightToLeft, SplitterIsAtTheColumnsLeftEdge) {
  TTestTree t(10, 3, 640, 300);
  t.ShowFocused();
  MakeRightToLeft(t);
  int32_t l, r;
  t->Header().Columns().GetColumnBounds(0, l, r);
  // Dragging the main column's left edge to the left widens it.
  QTest::mousePress(t.Viewport(), Qt::LeftButton, {}, QPoint(l + 1, 10));
  QTest::mouseMove(t.Viewport(), QPoint(l - 20, 12));
  QTest::mouseMove(t.Viewport(), QPoint(l - 30, 12));
  QTest::mouseRelease(t.Viewport(), Qt::LeftButton, {}, QPoint(l - 30, 12));
  EXPECT_EQ(t->Header().Columns()[0]->Width(), r - (l - 30));
  t->Header().Columns().GetColumnBounds(0, l, r);
  // Near the right edge of a column there is no splitter any more.
  EXPECT_FALSE(t->Header().DetermineSplitterIndex({r - 1, 10}));
  EXPECT_TRUE(t->Header().DetermineSplitterIndex({l + 1, 10}));
}

// The rectangle selects by the text, which sits at the right of the main column.
TEST(BriselRightToLeft, SelectionRectangleMeasuresFromTheRight) {
  TTestTree t(10, 1, 400, 300, [](TTestTree& x) {
    x->TreeOptions().SetSelectionOptions(x->TreeOptions().SelectionOptions() + TBriselSelectionOptions{toMultiSelect} -
                                         TBriselSelectionOptions{toSimpleDrawSelection, toFullRowSelect});
  });
  t->Header().Columns()[0]->SetWidth(400);
  t.ShowFocused();
  MakeRightToLeft(t);
  const int32_t w = t->ClientWidth();
  const int top = t->Header().Height();
  auto drag = [&](int x0, int x1) {
    t->ClearSelection();
    QTest::mousePress(t.Viewport(), Qt::LeftButton, {}, QPoint(x0, top + 30));
    QTest::mouseMove(t.Viewport(), QPoint((x0 + x1) / 2, top + 60));
    QTest::mouseMove(t.Viewport(), QPoint(x1, top + 90));
    QTest::mouseRelease(t.Viewport(), Qt::LeftButton, {}, QPoint(x1, top + 90));
    return t->SelectionCount();
  };
  EXPECT_EQ(drag(10, 120), 0u);  // only the empty left part of the rows
  const TRect text = t->GetDisplayRect(t.Visible(1), 0, true);
  EXPECT_GT(text.Left, w / 2);
  EXPECT_EQ(drag(10, text.Left + 5), 3u);  // reaches into the texts of rows 1 to 3
}

// Right to left the caption keeps to the right and the sort arrow moves to the left.
TEST(BriselRightToLeft, HeaderCaptionAndSortArrowAreMirrored) {
  TTestTree t(10, 1, 400, 300);
  t->Header().Columns()[0]->SetWidth(300);
  t->Header().SetSortColumn(0);
  t.ShowFocused();
  TBriselTreeColumn* col = t->Header().Columns()[0];
  TBriselCanvas canvas(10, 10);
  canvas.Font = t->Header().Font;
  const TRect client{0, 0, 296, 21};
  TPoint glyph, sort;
  TSize sortSize;
  TRect text[2];
  for (int rtl = 0; rtl < 2; ++rtl) {
    t->SetBiDiMode(rtl ? bdRightToLeft : bdLeftToRight);
    col->CaptionText.clear();
    col->ComputeHeaderLayout(canvas, client, false, true, glyph, sort, sortSize, text[rtl]);
    if (rtl)
      EXPECT_EQ(sort.X, col->Margin);
    else
      EXPECT_EQ(sort.X, client.Width() - col->Margin - 29);
  }
  EXPECT_EQ(text[0].Left, col->Margin);
  EXPECT_EQ(text[1].Right, client.Width() - col->Margin);
  EXPECT_EQ(text[1].Width(), text[0].Width());
}

// Right to left, Home aims at the far end of the list and End at the near one.
TEST(BriselRightToLeft, HomeAndEndSwapTheirEnds) {
  TTestTree t(40, 3, 640, 300);
  t.ShowFocused();
  MakeRightToLeft(t);
  t->WMKeyDown(VK_HOME, 0);
  EXPECT_EQ(t->FocusedNode(), t->GetLastVisible());
  t->WMKeyDown(VK_END, 0);
  EXPECT_EQ(t->FocusedNode(), t->GetFirstVisible());
}

// Without a horizontal bar the view stays at the reading start: the right end of wide content.
TEST(BriselRightToLeft, WithoutAHorizontalBarTheViewStaysAtTheRightEnd) {
  TTestTree t(10, 6, 400, 300);
  t->ScrollBarOptions().ScrollBars = ssVertical;
  t.ShowFocused();
  MakeRightToLeft(t);
  t->Header().Columns()[3]->SetWidth(120);  // an update of the ranges
  ASSERT_GT(t->RangeX(), t->ClientWidth());
  EXPECT_EQ(t->EffectiveOffsetX(), t->RangeX() - t->ClientWidth());
  int32_t l, r;
  t->Header().Columns().GetColumnBounds(0, l, r);
  EXPECT_EQ(r, t->ClientWidth());
}
