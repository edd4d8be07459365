// The header's height by dragging its lower edge and by a double click, the height and fixed-width
// percentages, width distribution over columns, and auto-spring columns following the window.
#include <gtest/gtest.h>

#include <QTest>

#include "tests/tree/TreeFixture.h"

using treetest::TTestTree;

TEST(BriselHeader, DraggingTheLowerEdgeChangesTheHeight) {
  for (bool allow : {true, false}) {
    SCOPED_TRACE(allow ? "allowed" : "refused by OnHeaderHeightTracking");
    TTestTree t(20);
    t->Header().SetOptions(t->Header().Options() + TBriselHeaderOptions{hoHeightResize});
    t.ShowFocused();
    std::string events;
    t->OnBeforeHeaderHeightTracking = [&](TBaseBriselTree*, TBriselHeader*, TShiftState) { events += "B"; };
    t->OnHeaderHeightTracking = [&](TBaseBriselTree*, TBriselHeader*, TPoint&, TShiftState, bool& allowed) {
      allowed = allow;
    };
    t->OnAfterHeaderHeightTracking = [&](TBaseBriselTree*, TBriselHeader*) { events += "A"; };
    const int edge = t->Header().Height();
    QTest::mousePress(t.Viewport(), Qt::LeftButton, {}, QPoint(60, edge + 1));  // just below the header
    QTest::mouseMove(t.Viewport(), QPoint(60, 40));
    QTest::mouseMove(t.Viewport(), QPoint(60, 52));
    QTest::mouseRelease(t.Viewport(), Qt::LeftButton, {}, QPoint(60, 52));
    EXPECT_EQ(t->Header().Height(), allow ? 52 : edge);
    EXPECT_EQ(events, "BA");
    EXPECT_EQ(t->FocusedNode(), nullptr);  // the press went to the header, not to a row
    EXPECT_EQ(t->Header().SortColumn(), NoColumn);
  }
}

TEST(BriselHeader, DoubleClickOnTheLowerEdgeGoesToTheMinimum) {
  TTestTree t(20);
  t->Header().SetOptions(t->Header().Options() + TBriselHeaderOptions{hoHeightResize, hoHeightDblClickResize});
  t->Header().MinHeight = 18;
  t->Header().SetHeight(40);
  t.ShowFocused();
  QTest::mouseDClick(t.Viewport(), Qt::LeftButton, {}, QPoint(60, 39));
  EXPECT_EQ(t->Header().Height(), 18);
}

// The height percentages take precedence over MinHeight and MaxHeight.
TEST(BriselHeader, HeightPercentagesLimitTheHeight) {
  struct TCase {
    const char* Name;
    uint8_t MinPercent, MaxPercent;
    int32_t Set, Expected;
  };
  // The window is 200 pixels high.
  for (TCase k : {TCase{"no limits", 0, 0, 120, 120}, TCase{"at most a tenth", 0, 10, 120, 20},
                  TCase{"at least a fifth", 20, 0, 25, 40}, TCase{"a tenth below MinHeight", 0, 4, 30, 8}}) {
    SCOPED_TRACE(k.Name);
    TTestTree t(5, 3, 400, 200);
    t.ShowFocused();
    ASSERT_EQ(t->Window().ClientHeight(), 200);
    t->Header().FixedAreaConstraints().SetMinHeightPercent(k.MinPercent);
    t->Header().FixedAreaConstraints().SetMaxHeightPercent(k.MaxPercent);
    t->Header().SetHeight(k.Set);
    EXPECT_EQ(t->Header().Height(), k.Expected);
  }
  // Raising a minimum above its maximum lifts the maximum, and the other way round.
  TTestTree t(1, 1);
  TBriselFixedAreaConstraints& c = t->Header().FixedAreaConstraints();
  c.SetMaxWidthPercent(30);
  c.SetMinWidthPercent(50);
  EXPECT_EQ(c.MaxWidthPercent(), 50);
  c.SetMaxWidthPercent(20);
  EXPECT_EQ(c.MinWidthPercent(), 20);
}

TEST(BriselHeader, FixedColumnsKeepToTheirWidthPercentage) {
  TTestTree t(5, 4, 400, 200);
  t.ShowFocused();
  TBriselTreeColumns& cols = t->Header().Columns();
  for (TColumnIndex c : {0, 1}) cols[c]->SetOptions(cols[c]->Options() + TBriselColumnOptions{coFixed});
  ASSERT_EQ(cols.GetVisibleFixedWidth(), 230);
  // A height percentage switches the width constraints on (both are checked together).
  t->Header().FixedAreaConstraints().SetMaxHeightPercent(50);
  t->Header().FixedAreaConstraints().SetMaxWidthPercent(25);
  const int32_t maxFixed = t->ClientWidth() * 25 / 100;
  EXPECT_EQ(cols.GetVisibleFixedWidth(), maxFixed);
  EXPECT_EQ(cols[2]->Width(), 90);  // not fixed: untouched
}

// A change is spread evenly; odd pixels go to alternating columns; limits are respected.
TEST(BriselHeader, ResizeColumnsSpreadsTheChange) {
  struct TCase {
    const char* Name;
    int32_t ChangeBy;
    int32_t MaxWidth1;
    std::vector<int32_t> Widths;  // columns 1..3 afterwards (each 90 before)
    int32_t Applied;
  };
  for (TCase k : {TCase{"even", 30, 10000, {100, 100, 100}, 30}, TCase{"odd pixels from the left", 31, 10000, {101, 100, 100}, 31},
                  TCase{"shrinking, odd pixels from the right", -32, 10000, {80, 79, 79}, -32},
                  TCase{"a column at its maximum", 30, 95, {95, 103, 102}, 30}}) {
    SCOPED_TRACE(k.Name);
    TTestTree t(1, 5, 800, 200);
    TBriselTreeColumns& cols = t->Header().Columns();
    cols[1]->SetMaxWidth(k.MaxWidth1);
    const int32_t applied = t->Header().ResizeColumns(k.ChangeBy, 1, 3, TBriselColumnOptions{coVisible});
    EXPECT_EQ(applied, k.Applied);
    EXPECT_EQ((std::vector<int32_t>{cols[1]->Width(), cols[2]->Width(), cols[3]->Width()}), k.Widths);
    EXPECT_EQ(cols[0]->Width(), 140);
    EXPECT_EQ(cols[4]->Width(), 90);
  }
}

TEST(BriselHeader, AutoSpringColumnsFollowTheWindowWidth) {
  TTestTree t(5, 4, 500, 200);
  t->Header().SetOptions(t->Header().Options() + TBriselHeaderOptions{hoAutoSpring});
  TBriselTreeColumns& cols = t->Header().Columns();
  for (TColumnIndex c : {1, 3}) cols[c]->SetOptions(cols[c]->Options() + TBriselColumnOptions{coAutoSpring});
  t.ShowFocused();
  t->Header().UpdateSpringColumns();  // remembers the current width
  const int32_t w0 = cols[0]->Width(), w1 = cols[1]->Width(), w3 = cols[3]->Width();
  t->SetBounds(541, 200);  // 41 pixels wider: 20.5 each, the halves carried over
  QApplication::processEvents();
  EXPECT_EQ(cols[0]->Width(), w0);
  EXPECT_EQ(cols[1]->Width(), w1 + 20);
  EXPECT_EQ(cols[3]->Width(), w3 + 20);
  t->SetBounds(542, 200);  // 0.5 more each: the carried halves make a pixel
  QApplication::processEvents();
  EXPECT_EQ(cols[1]->Width(), w1 + 21);
  EXPECT_EQ(cols[3]->Width(), w3 + 21);
  t->SetBounds(502, 200);
  QApplication::processEvents();
  EXPECT_EQ(cols[1]->Width(), w1 + 1);
  EXPECT_EQ(cols[3]->Width(), w3 + 1);
}
