// The header's height by dragging its lower edge and by a double click, the height and fixed-width
// percentages, width distribution over columns, and auto-spring columns following the window.
#include <gtest/gtest.h>

#include <QMenu>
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
  for (TCase k : {TCase{"even", 30, 10000, {100, 100, 100}, 30},
                  TCase{"odd pixels from the left", 31, 10000, {101, 100, 100}, 31},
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

namespace {

int Ink(TBriselCanvas& c, TRect r, TColor background) {
  int n = 0;
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x) n += c.Pixel(x, y) != ColorToRGB(background) ? 1 : 0;
  return n;
}

}  // namespace

TEST(BriselHeader, HeaderImagesSitBeforeTheCaption) {
  TBriselImageList list(16, 16);
  TBriselImage red(16, 16);
  {
    TBriselCanvas c(red);
    c.FillRectColor({0, 0, 16, 16}, RGBColor(210, 0, 0));
  }
  list.Add({red});
  TTestTree t(3, 3);
  t->Header().SetImages(&list);
  t->Header().SetOptions(t->Header().Options() + TBriselHeaderOptions{hoShowImages});
  TBriselTreeColumn* col = t->Header().Columns()[1];
  col->ImageIndex = 0;
  auto c = t.Paint();
  const int mid = t->Header().Height() / 2;
  const int left = col->Left() + 2 + col->Margin;
  EXPECT_EQ(c->Pixel(left + 8, mid), ColorToRGB(RGBColor(210, 0, 0)));
  EXPECT_TRUE(col->HasImageRect);
  EXPECT_EQ(col->ImageRect.Left, left - 2);  // glyphs sit 2 pixels further left outside the main column
  EXPECT_EQ(col->ImageRect.Width(), 16);
  // Column 2 has no image: nothing red there.
  TBriselTreeColumn* plain = t->Header().Columns()[2];
  EXPECT_NE(c->Pixel(plain->Left() + 2 + plain->Margin + 8, mid), ColorToRGB(RGBColor(210, 0, 0)));
}

// With hoGroupView the header doubles its height; a band in its upper half names each run of
// columns with the same group text, the cells take the lower half.
TEST(BriselHeader, ColumnGroupsGetABandOverTheirCells) {
  TTestTree t(3, 4);
  TBriselTreeColumns& cols = t->Header().Columns();
  cols[1]->GroupText = "Savings";
  cols[2]->GroupText = "Savings";
  t->Header().SetOptions(t->Header().Options() + TBriselHeaderOptions{hoGroupView});
  EXPECT_EQ(t->Header().Height(), 50);
  EXPECT_TRUE(t->Header().HasColumnGroups());
  auto c = t.Paint();
  const TColor bg = t->Header().Background;
  // The caption is centred over the two columns, so there is ink around their common edge.
  EXPECT_GT(Ink(*c, {cols[2]->Left() - 20, 4, cols[2]->Left() + 20, 22}, bg), 20);
  // No group over column 0: its band stays plain (but its cell below has its caption).
  EXPECT_EQ(Ink(*c, {4, 2, cols[0]->Width() - 4, 22}, bg), 0);
  EXPECT_GT(Ink(*c, {4, 27, cols[0]->Width() - 4, 47}, bg), 20);
  t->Header().SetOptions(t->Header().Options() - TBriselHeaderOptions{hoGroupView});
  EXPECT_EQ(t->Header().Height(), 25);
}

TEST(BriselHeader, OwnerDrawnCellsAndElements) {
  TTestTree t(3, 3);
  t->Header().SetOptions(t->Header().Options() + TBriselHeaderOptions{hoOwnerDraw});
  t->Header().Columns()[0]->Style = vsOwnerDraw;
  const TColor green = RGBColor(0, 190, 0);
  int plain = 0;
  t->OnHeaderDraw = [&](TBaseBriselTree*, TBriselHeader*, TBriselCanvas* canvas, TBriselTreeColumn* column,
                        const TRect& r, bool, bool, TBriselDropMarkMode) {
    ++plain;
    EXPECT_EQ(column->Index(), 0);
    canvas->FillRectColor(r, green);
  };
  auto c = t.Paint();
  EXPECT_EQ(plain, 1);
  EXPECT_EQ(c->Pixel(20, 10), ColorToRGB(green));
  // With both advanced events the owner paints the elements it asks for: here column 1's caption.
  std::vector<std::string> drawn;
  t->OnHeaderDrawQueryElements = [](TBaseBriselTree*, TBriselHeader*, THeaderPaintInfo& info,
                                    THeaderPaintElements& elements) {
    if (info.Column && info.Column->Index() == 1) elements = {hpeText};
  };
  t->OnAdvancedHeaderDraw = [&](TBaseBriselTree*, TBriselHeader*, THeaderPaintInfo& info,
                                THeaderPaintElements elements) {
    EXPECT_TRUE(elements.Has(hpeText));
    EXPECT_FALSE(info.TextRectangle.IsEmpty());
    drawn.push_back(info.Column->Text());
  };
  auto d = t.Paint();
  EXPECT_EQ(drawn, std::vector<std::string>{"Col 1"});
  TBriselTreeColumn* col1 = t->Header().Columns()[1];
  EXPECT_EQ(Ink(*d, {col1->Left() + 4, 4, col1->Left() + col1->Width() - 4, 21}, t->Header().Background), 0);
}

// A new screen density scales what was set away from its default and leaves the defaults alone.
TEST(BriselHeader, AutoAdjustLayoutScalesChosenSizes) {
  TTestTree t(3, 2);
  t->SetIndent(20);
  t->Header().Columns()[1]->Margin = 6;
  t->SetNodeHeight(t.Visible(1), 40);
  t->AutoAdjustLayout(2.0, 2.0);
  EXPECT_EQ(t->Indent(), 40);
  EXPECT_EQ(t->Margin, 4);
  EXPECT_EQ(t->DefaultNodeHeight(), 25u);  // the default height stays (rows keep theirs)
  EXPECT_EQ(t->Header().Columns()[0]->Width(), 280);
  EXPECT_EQ(t->Header().Columns()[1]->Margin, 12);
  EXPECT_EQ(t->Header().Columns()[0]->Margin, 4);
  EXPECT_EQ(t->Header().Height(), 25);
  TTestTree u(3, 2, 640, 300, [](TTestTree& x) { x->SetDefaultNodeHeight(20); });
  u->AutoAdjustLayout(1.5, 1.5);
  EXPECT_EQ(u->DefaultNodeHeight(), 30u);
  EXPECT_EQ(u.Visible(2)->NodeHeight, 30u);
}

// Thick buttons and plates have raised 3-D edges (light top and left); flat buttons only a separator.
TEST(BriselHeader, HeaderStylesDrawTheirEdges) {
  struct TCase {
    const char* Name;
    TBriselHeaderStyle Style;
    TColor TopLeft, RightEdgeTop;
  };
  for (TCase k :
       {TCase{"flat", hsFlatButtons, clBtnFace, clBtnFace}, TCase{"thick", hsThickButtons, clBtnHighlight, clBtnText},
        TCase{"plates", hsPlates, clBtnHighlight, clBtnShadow}}) {
    SCOPED_TRACE(k.Name);
    TTestTree t(2, 3);
    t->Header().Style = k.Style;
    auto c = t.Paint();
    TBriselTreeColumn* col = t->Header().Columns()[1];
    EXPECT_EQ(c->Pixel(col->Left() + 5, 0), ColorToRGB(k.TopLeft));
    EXPECT_EQ(c->Pixel(col->Left(), 12), ColorToRGB(k.TopLeft));
    EXPECT_EQ(c->Pixel(col->Left() + col->Width() - 1, 1), ColorToRGB(k.RightEdgeTop));
  }
}

// The caption, header glyph and sort glyph inside a header cell's content rectangle.
TEST(BriselHeader, HeaderLayoutPlacesGlyphCaptionAndSortArrow) {
  TBriselImageList list(16, 16);
  list.Add({TBriselImage(16, 16)});
  TTestTree t(1, 3);
  t->Header().SetImages(&list);
  TBriselTreeColumn* col = t->Header().Columns()[1];
  col->SetText("Size");
  TBriselCanvas& canvas = t->MeasureCanvas();
  canvas.Font = t->Header().Font;
  const int32_t tw = canvas.TextWidth("Size") + 2;
  const TRect client{100, 2, 300, 23};  // 200 wide
  struct TCase {
    const char* Name;
    TAlignment Alignment;
    TBriselGlyphLayout Layout;
    bool Glyph, Sort;
    int32_t GlyphX, TextLeft;  // relative to the client rectangle
  };
  const int32_t m = col->Margin, sp = col->Spacing;
  for (TCase k : {TCase{"left, glyph left", taLeftJustify, blGlyphLeft, true, false, m - 2, m + sp + 16},
                  TCase{"left, glyph right", taLeftJustify, blGlyphRight, true, false, m + tw + sp - 2, m},
                  TCase{"right, sort arrow", taRightJustify, blGlyphLeft, false, true, 0, 200 - m - 29 - sp - tw},
                  TCase{"centre", taCenter, blGlyphLeft, false, false, 0, (200 - sp - tw) / 2}}) {
    SCOPED_TRACE(k.Name);
    col->SetOptions(col->Options() + TBriselColumnOptions{coUseCaptionAlignment});
    col->SetCaptionAlignment(k.Alignment);
    col->Layout = k.Layout;
    TPoint glyph, sort;
    TSize sortSize;
    TRect text;
    col->CaptionText.clear();
    col->ComputeHeaderLayout(canvas, client, k.Glyph, k.Sort, glyph, sort, sortSize, text);
    EXPECT_EQ(text.Left - client.Left, k.TextLeft);
    if (k.Glyph) {
      EXPECT_EQ(glyph.X - client.Left, k.GlyphX);
    }
    if (k.Sort) {
      EXPECT_EQ(sort.X - client.Left, 200 - m - 29);  // the arrow's place is fixed at the right
      EXPECT_LE(text.Right, sort.X - sp);
    }
  }
  // A wrapped caption takes the cell's width and several lines.
  col->SetText("A caption much too long for one line");
  col->SetOptions(col->Options() + TBriselColumnOptions{coWrapCaption});
  col->SetCaptionAlignment(taLeftJustify);
  TPoint glyph, sort;
  TSize sortSize;
  TRect text;
  col->CaptionText.clear();
  col->ComputeHeaderLayout(canvas, {0, 0, 90, 60}, false, false, glyph, sort, sortSize, text);
  EXPECT_GE(text.Height(), 2 * canvas.TextHeight());
  EXPECT_NE(col->CaptionText.find('\n'), std::string::npos);
}

// Before the window appears its size is provisional: the header's height limits wait for it.
TEST(BriselHeader, LimitsSetBeforeTheWindowAppearsApplyWhenItDoes) {
  TTestTree t(5, 3, 400, 200);
  t->Header().FixedAreaConstraints().SetMaxHeightPercent(10);
  t->Header().SetHeight(120);
  EXPECT_EQ(t->Header().Height(), 120);
  EXPECT_TRUE(t->Header().States.Has(hsNeedScaling));
  t.ShowFocused();
  EXPECT_EQ(t->Header().Height(), 20);
  EXPECT_FALSE(t->Header().States.Has(hsNeedScaling));
  t->Header().SetHeight(120);  // with the window, at once
  EXPECT_EQ(t->Header().Height(), 20);
}

TEST(BriselHeader, ParentFontFollowsTheTreesFont) {
  TTestTree t(5, 3);
  TBriselHeader& h = t->Header();
  h.SetParentFont(true);
  t->Font.PixelSize = 19;
  t->FontChanged();
  EXPECT_EQ(h.Font.PixelSize, 19);
  h.ChangeScale(2, 1);  // a parent font is scaled with the tree, not by the header
  EXPECT_EQ(h.Font.PixelSize, 19);
  TBriselFont own;
  own.PixelSize = 11;
  h.SetFont(own);
  EXPECT_FALSE(h.ParentFont());
  t->Font.PixelSize = 23;
  t->FontChanged();
  EXPECT_EQ(h.Font.PixelSize, 11);
  h.ChangeScale(2, 1);
  EXPECT_EQ(h.Font.PixelSize, 22);
}

// A right click on the header pops up the header's menu, else the one OnGetPopupMenu gives for
// the column under the pointer.
TEST(BriselHeader, RightClickPopsUpTheHeadersMenu) {
  for (bool own : {true, false}) {
    SCOPED_TRACE(own ? "the header's PopupMenu" : "OnGetPopupMenu");
    TTestTree t(5, 3);
    t.ShowFocused();
    QMenu menu;
    menu.addAction("Columns");
    TColumnIndex asked = -5;
    if (own)
      t->Header().PopupMenu = &menu;
    else
      t->OnGetPopupMenu = [&](TBaseBriselTree*, PBriselNode node, TColumnIndex column, TPoint, bool&,
                              TBriselPopupMenu*& m) {
        if (node) return;
        asked = column;
        m = &menu;
      };
    int32_t l, r;
    t->Header().Columns().GetColumnBounds(1, l, r);
    QTest::mouseClick(t.Viewport(), Qt::RightButton, {}, QPoint((l + r) / 2, 10));
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(asked, own ? -5 : 1);
    menu.hide();
  }
}
