// The painting, header and row events: their order around a paint, custom-drawn rows and
// background, tree-line places, and the header's tracking, fitting and dragging events.
#include <gtest/gtest.h>

#include <QTest>

#include "tests/tree/TreeFixture.h"

using treetest::TTestTree;

TEST(BriselEvents, PaintEventsFrameEachRowAndThePaint) {
  TTestTree t(3, 2, 400, 200);
  std::string log;
  t->OnBeforePaint = [&](TBaseBriselTree*, TBriselCanvas*) { log += "["; };
  t->OnAfterPaint = [&](TBaseBriselTree*, TBriselCanvas*) { log += "]"; };
  t->OnBeforeItemPaint = [&](TBaseBriselTree*, TBriselCanvas* c, PBriselNode node, const TRect& r, bool& custom) {
    log += "b";
    if (node->Index == 1) {  // the application paints this row itself
      c->FillRectColor(r, RGBColor(0, 0, 200));
      custom = true;
    }
  };
  t->OnAfterItemErase = [&](TBaseBriselTree*, TBriselCanvas*, PBriselNode, const TRect&) { log += "e"; };
  t->OnAfterItemPaint = [&](TBaseBriselTree*, TBriselCanvas*, PBriselNode, const TRect&) { log += "a"; };
  t->OnPaintBackground = [&](TBaseBriselTree*, TBriselCanvas* c, const TRect& r, bool& handled) {
    log += "g";
    c->FillRectColor(r, RGBColor(0, 150, 0));
    handled = true;
  };
  auto c = t.Paint();
  EXPECT_EQ(log,
            "[bea"
            "b"
            "beag]");
  const int h = static_cast<int>(t->DefaultNodeHeight()), top = t->Header().Height();
  EXPECT_EQ(c->Pixel(300, top + h + h / 2), ColorToRGB(RGBColor(0, 0, 200)));
  EXPECT_EQ(c->Pixel(300, top + 3 * h + 10), ColorToRGB(RGBColor(0, 150, 0)));
}

TEST(BriselEvents, TreeLinesGoWhereTheHandlerPutsThem) {
  TTestTree t(3, 0, 400, 200, [](TTestTree& x) { x.ChildCountOf = [](uint32_t id) { return id == 0 ? 2u : 0u; }; });
  t->SetExpanded(t.Visible(0), true);
  std::vector<int32_t> levels;
  t->OnBeforeDrawTreeLine = [&](TBaseBriselTree*, PBriselNode node, int32_t level, int32_t& posX) {
    if (node->Parent != t->RootNode()) levels.push_back(level);
    posX += 200;  // far right of where it would be
  };
  auto c = t.Paint();
  EXPECT_EQ(levels, (std::vector<int32_t>{0, 1, 0, 1}));  // two children, two levels each
  // A child's line now runs at 200 + Indent + Indent / 2 instead of Indent + Indent / 2.
  const int h = static_cast<int>(t->DefaultNodeHeight());
  const TColor line = ColorToRGB(t->Colors().TreeLineColor());
  int ink = 0;
  for (int y = h; y < 3 * h; ++y) ink += c->Pixel(200 + t->Indent() + t->Indent() / 2, y) == line ? 1 : 0;
  EXPECT_GT(ink, 10);
}

TEST(BriselEvents, HeaderTrackingFittingAndDragging) {
  TTestTree t(20);
  t.ShowFocused();
  std::string log;
  t->OnBeforeColumnWidthTracking = [&](TBaseBriselTree*, TBriselHeader*, TColumnIndex c, TShiftState) {
    log += "B" + std::to_string(c);
  };
  int tracked = 0;
  t->OnColumnWidthTracking = [&](TBaseBriselTree*, TBriselHeader*, TColumnIndex, TShiftState, TPoint&, TPoint p,
                                 bool& allowed) {
    ++tracked;
    allowed = p.X < 200;  // not wider than 200 - left edge
  };
  TBriselTreeColumn* col = t->Header().Columns()[0];
  QTest::mousePress(t.Viewport(), Qt::LeftButton, {}, QPoint(141, 10));
  QTest::mouseMove(t.Viewport(), QPoint(180, 10));
  QTest::mouseMove(t.Viewport(), QPoint(240, 10));  // refused
  QTest::mouseRelease(t.Viewport(), Qt::LeftButton, {}, QPoint(240, 10));
  EXPECT_EQ(log, "B0");
  EXPECT_EQ(tracked, 2);
  EXPECT_EQ(col->Width(), 180);
  // A double click on the splitter fits the column, between the fitting events; a refusal keeps it.
  t->Header().SetOptions(t->Header().Options() + TBriselHeaderOptions{hoDblClickResize});
  log.clear();
  t->OnBeforeAutoFitColumns = [&](TBaseBriselTree*, TBriselHeader*) { log += "("; };
  t->OnBeforeAutoFitColumn = [&](TBaseBriselTree*, TBriselHeader*, TColumnIndex c, TSmartAutoFitType&, bool& allowed) {
    log += "f" + std::to_string(c);
    allowed = true;
  };
  t->OnAfterAutoFitColumn = [&](TBaseBriselTree*, TBriselHeader*, TColumnIndex c) { log += "F" + std::to_string(c); };
  t->OnAfterAutoFitColumns = [&](TBaseBriselTree*, TBriselHeader*) { log += ")"; };
  QTest::mouseDClick(t.Viewport(), Qt::LeftButton, {}, QPoint(181, 10));
  EXPECT_NE(log.find("(f0F0)"), std::string::npos) << log;
  EXPECT_EQ(col->Width(), t->GetMaxColumnWidth(0));
  // A column drag the handler refuses does not move the column.
  bool asked = false;
  t->OnHeaderDragging = [&](TBaseBriselTree*, TBriselHeader*, TColumnIndex c, bool& allowed) {
    asked = true;
    EXPECT_EQ(c, 1);
    allowed = false;
  };
  const int32_t left1 = t->Header().Columns()[1]->Left();
  QTest::mousePress(t.Viewport(), Qt::LeftButton, {}, QPoint(left1 + 20, 10));
  QTest::mouseMove(t.Viewport(), QPoint(left1 + 60, 10));
  QTest::mouseMove(t.Viewport(), QPoint(left1 + 120, 10));
  QTest::mouseRelease(t.Viewport(), Qt::LeftButton, {}, QPoint(left1 + 120, 10));
  EXPECT_TRUE(asked);
  EXPECT_EQ(t->Header().Columns()[1]->Position(), 1);
}

TEST(BriselEvents, CursorAndScrollBarEvents) {
  TTestTree t(3, 2, 400, 200);
  t.ShowFocused();
  std::vector<std::pair<TScrollBarKind, bool>> bars;
  t->OnShowScrollBar = [&](TBaseBriselTree*, TScrollBarKind bar, bool show) { bars.push_back({bar, show}); };
  t->SetRootNodeCount(30);  // now taller than the window
  ASSERT_FALSE(bars.empty());
  EXPECT_EQ(bars.back(), (std::pair<TScrollBarKind, bool>{sbVertical, true}));
  t->SetRootNodeCount(2);
  EXPECT_EQ(bars.back(), (std::pair<TScrollBarKind, bool>{sbVertical, false}));
  // Over a hot row the hot cursor shows, and OnGetCursor sees it first.
  t->TreeOptions().SetPaintOptions(t->TreeOptions().PaintOptions() + TBriselPaintOptions{toHotTrack});
  t->HotCursor = crHandPoint;
  TBriselCursor seen = crDefault;
  t->OnGetCursor = [&](TBaseBriselTree*, TBriselCursor& cursor) { seen = cursor; };
  QTest::mouseMove(t.Viewport(), t.CellPoint(1));
  EXPECT_EQ(seen, crHandPoint);
  EXPECT_EQ(t.Viewport()->cursor().shape(), Qt::PointingHandCursor);
}

TEST(BriselEvents, MaxColumnWidthEventsChooseTheRowsAndChangeTheResult) {
  TTestTree t(200);
  // Only a row far below the view has a long text in column 1.
  t->OnGetText = [](TBaseBriselTree* tree, PBriselNode node, TColumnIndex column, TBriselTextType type,
                    std::string& text) {
    if (type != ttNormal) return;
    text = treetest::CellText(tree, node, column);
    if (column == 1 && node->Index == 150) text += " and a good deal more text than any other row holds";
  };
  const int32_t all = t->GetMaxColumnWidth(1);
  const int32_t inView = t->GetMaxColumnWidth(1, true);
  ASSERT_LT(inView, all);
  std::string log;
  t->OnStartOperation = [&](TBaseBriselTree*, TBriselOperationKind k) {
    if (k == okGetMaxColumnWidth) log += "(";
  };
  t->OnEndOperation = [&](TBaseBriselTree*, TBriselOperationKind k) {
    if (k == okGetMaxColumnWidth) log += ")";
  };
  t->OnBeforeGetMaxColumnWidth = [&](TBaseBriselTree*, TBriselHeader* h, TColumnIndex c, bool& smart) {
    log += "b" + std::to_string(c);
    EXPECT_EQ(h, &t->Header());
    EXPECT_FALSE(smart);
    smart = true;  // the handler asks for the rows in view only
  };
  t->OnAfterGetMaxColumnWidth = [&](TBaseBriselTree*, TBriselHeader*, TColumnIndex c, int32_t& width) {
    log += "a" + std::to_string(c);
    EXPECT_EQ(width, inView);
    width += 7;
  };
  EXPECT_EQ(t->GetMaxColumnWidth(1), inView + 7);
  EXPECT_EQ(log, "(b1a1)");
  // A cell content margin the application asks for counts on both sides.
  t->OnBeforeGetMaxColumnWidth = nullptr;
  t->OnAfterGetMaxColumnWidth = nullptr;
  t->OnBeforeCellPaint = [](TBaseBriselTree*, TBriselCanvas*, PBriselNode, TColumnIndex, TBriselCellPaintMode mode,
                            const TRect&, TRect& content) {
    if (mode != cpmGetContentMargin) return;
    content.Left += 5;
    content.Right -= 6;
  };
  EXPECT_EQ(t->GetMaxColumnWidth(1), all + 11);
}
