// Painting checked by pixels: row bands, selection in focused and unfocused colours, the focus
// rectangle, tree lines and expand buttons, sort glyphs, the empty-list message, light and dark.
#include <gtest/gtest.h>

#include <QTest>

#include "tests/tree/TreeFixture.h"

using treetest::TTestTree;

namespace {

class BriselPaint : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { BriselSetDarkPalette(GetParam()); }
  void TearDown() override { BriselSetDarkPalette(false); }
};

// The row's top in the painted image (rows start below the header).
int RowTop(TTestTree& t, int row) { return t->Header().Height() + row * static_cast<int>(t->DefaultNodeHeight()); }

int CountPixels(TBriselCanvas& c, TRect r, TColor color) {
  int n = 0;
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x) n += c.Pixel(x, y) == ColorToRGB(color) ? 1 : 0;
  return n;
}

}  // namespace

TEST_P(BriselPaint, RowBandsFollowTheTopLevelNodes) {
  TTestTree t(6, 2, 640, 300, [](TTestTree& x) { x.ChildCountOf = [](uint32_t id) { return id == 0 ? 1u : 0u; }; });
  const TColor odd = RGBColor(200, 10, 10);
  t->Colors().SetColor(17, odd);
  t->SetExpanded(t.Visible(0), true);  // row 0, its child, then rows 1..5
  auto c = t.Paint();
  const int x = 300;  // right of both columns: no text there
  EXPECT_EQ(c->Pixel(x, RowTop(t, 0) + 3), ColorToRGB(odd));
  EXPECT_EQ(c->Pixel(x, RowTop(t, 1) + 3), ColorToRGB(odd));  // the child shares its parent's band
  EXPECT_EQ(c->Pixel(x, RowTop(t, 2) + 3), ColorToRGB(clWindow));
  EXPECT_EQ(c->Pixel(x, RowTop(t, 3) + 3), ColorToRGB(odd));
  EXPECT_EQ(c->Pixel(x, RowTop(t, 4) + 3), ColorToRGB(clWindow));  // row 3
  // Hiding a top-level node shifts the bands of the later ones: row 3 moves up and turns odd.
  t->SetVisible(t.Visible(2), false);
  auto d = t.Paint();
  EXPECT_EQ(d->Pixel(x, RowTop(t, 2) + 3), ColorToRGB(clWindow));
  EXPECT_EQ(d->Pixel(x, RowTop(t, 3) + 3), ColorToRGB(odd));
}

TEST_P(BriselPaint, SelectionUsesFocusedAndUnfocusedColours) {
  TTestTree t(5, 2);
  t.ShowFocused();
  ASSERT_TRUE(t->Focused());
  t->SetSelected(t.Visible(1), true);
  auto focused = t.Paint();
  const int x = 300, y = RowTop(t, 1) + 3;
  EXPECT_EQ(focused->Pixel(x, y), ColorToRGB(t->Colors().FocusedSelectionColor()));
  EXPECT_EQ(focused->Pixel(x, RowTop(t, 0) + 3), ColorToRGB(clWindow));
  t->Widget()->clearFocus();
  QApplication::processEvents();
  ASSERT_FALSE(t->Focused());
  auto unfocused = t.Paint();
  EXPECT_EQ(unfocused->Pixel(x, y), ColorToRGB(t->Colors().UnfocusedSelectionColor()));
  EXPECT_NE(ColorToRGB(t->Colors().UnfocusedSelectionColor()), ColorToRGB(t->Colors().FocusedSelectionColor()));
  // Selected text is drawn in the selection text colour while focused.
  TRect text{20, RowTop(t, 1), 130, RowTop(t, 2)};
  EXPECT_GT(CountPixels(*focused, text, clHighlightText), 5);
}

TEST_P(BriselPaint, FocusRectangleIsDottedAroundTheFocusedCell) {
  TTestTree t(5, 2);
  t->TreeOptions().SetPaintOptions(t->TreeOptions().PaintOptions() - TBriselPaintOptions{toHideFocusRect});
  t.ShowFocused();
  t->SetFocusedNode(t.Visible(2));
  auto c = t.Paint();
  // The top edge of the focused row alternates between inverted and background pixels.
  const int y = RowTop(t, 2);
  const TColor bg = ColorToRGB(clWindow);
  int inverted = 0, plain = 0;
  for (int x = 40; x < 120; ++x) (c->Pixel(x, y) == bg ? plain : inverted)++;
  EXPECT_GT(inverted, 20);
  EXPECT_GT(plain, 20);
  // Only the focused column's cell gets it; another row's top edge is untouched.
  for (int x = 160; x < 220; ++x) EXPECT_EQ(c->Pixel(x, y), bg);
  for (int x = 40; x < 120; ++x) EXPECT_EQ(c->Pixel(x, RowTop(t, 4)), bg);
}

TEST_P(BriselPaint, TreeLinesAndExpandButtons) {
  TTestTree t(3, 1, 640, 300, [](TTestTree& x) { x.ChildCountOf = [](uint32_t id) { return id == 0 ? 2u : 0u; }; });
  auto collapsed = t.Paint();
  // The button of row 0 sits in the first indent; its border is drawn, its middle shows a plus.
  const int button = static_cast<int>(t->GetButtonSize());
  const int bx = (t->Indent() - button) / 2 + 1 + 1, by = RowTop(t, 0) + 6;
  TRect box{bx - 1, by - 1, bx + button + 1, by + button + 1};
  const TColor bg = ColorToRGB(clWindow);
  int nonBackground = 0;
  for (int y = box.Top; y < box.Bottom; ++y)
    for (int x = box.Left; x < box.Right; ++x) nonBackground += collapsed->Pixel(x, y) != bg;
  EXPECT_GT(nonBackground, 4 * button - 4);
  TBriselCanvas buttonOnly(t->Window().ClientWidth(), t->Window().ClientHeight());
  t->SetExpanded(t.Visible(0), true);
  auto expanded = t.Paint();
  // Plus and minus differ: the vertical bar of the plus is gone.
  int differ = 0;
  for (int y = box.Top; y < box.Bottom; ++y)
    for (int x = box.Left; x < box.Right; ++x) differ += collapsed->Pixel(x, y) != expanded->Pixel(x, y);
  EXPECT_GT(differ, 2);
  // Dotted tree lines in the second indent of the children: every other pixel in the line colour.
  const int lineX = t->Indent() + (t->Indent() + 1) / 2;
  int dots = 0;
  for (int y = RowTop(t, 1); y < RowTop(t, 2); ++y) {
    for (int x = lineX - 1; x <= lineX + 1; ++x)
      dots += expanded->Pixel(x, y) == ColorToRGB(t->Colors().TreeLineColor());
  }
  EXPECT_GE(dots, 10);
}

TEST_P(BriselPaint, SortGlyphShowsTheDirection) {
  TTestTree t(3, 3);
  TBriselHeader& h = t->Header();
  h.SetSortColumn(1);
  h.SetSortDirection(sdAscending);
  auto up = t.Paint();
  h.SetSortDirection(sdDescending);
  auto down = t.Paint();
  int32_t l, r;
  h.Columns().GetColumnBounds(1, l, r);
  // The arrow's reserved place: 29 to 18 pixels left of the content's right edge.
  TRect glyph{r - 2 - 29 - 3, 0, r - 2 - 18 + 3, h.Height()};
  const TColor bg = ColorToRGB(h.Background);
  int ink = 0, differ = 0, upTop = 0, downTop = 0;
  const int mid = h.Height() / 2;
  for (int y = glyph.Top; y < glyph.Bottom; ++y) {
    for (int x = glyph.Left; x < glyph.Right; ++x) {
      ink += up->Pixel(x, y) != bg;
      differ += up->Pixel(x, y) != down->Pixel(x, y);
      if (y < mid) {
        upTop += up->Pixel(x, y) != bg;
        downTop += down->Pixel(x, y) != bg;
      }
    }
  }
  EXPECT_GT(ink, 10);
  EXPECT_GT(differ, 10);
  EXPECT_LT(upTop, downTop);  // the ascending arrow is narrow at the top, the descending one wide
  // No glyph on the other columns.
  h.Columns().GetColumnBounds(2, l, r);
  for (int y = 4; y < mid + 4; ++y)
    for (int x = r - 30; x < r - 16; ++x) EXPECT_EQ(up->Pixel(x, y), bg) << x << "," << y;
}

TEST_P(BriselPaint, EmptyListShowsItsMessageCentredInGrey) {
  TTestTree t(0, 0, 400, 200);
  t->SetEmptyListMessage("Nothing to show");
  auto c = t.Paint();
  const TColor grey = ColorToRGB(clGrayText);
  const TColor bg = ColorToRGB(clWindow);
  int ink = 0, outside = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 400; ++x) {
      if (c->Pixel(x, y) == bg) continue;
      bool centre = x > 120 && x < 280 && y > 85 && y < 115;
      (centre ? ink : outside)++;
    }
  }
  EXPECT_GT(ink, 50);
  EXPECT_EQ(outside, 0);
  EXPECT_GT(CountPixels(*c, {0, 0, 400, 200}, grey), 5);
  // One hidden top-level node: no message, no rows.
  t->SetRootNodeCount(1);
  t->SetVisible(t->GetFirst(), false);
  auto d = t.Paint();
  EXPECT_EQ(CountPixels(*d, {0, 0, 400, 200}, bg), 400 * 200);
}

// Scrolled to the end of a long list by the keyboard, the client's height is no whole number of
// rows: the first visible row is cut by the header's lower edge and must not paint over it.
TEST_P(BriselPaint, ARowCutByTheHeaderLeavesTheHeaderWhole) {
  TTestTree t(1000, 3, 500, 301);
  const int header = t->Header().Height();
  const int rowH = static_cast<int>(t->DefaultNodeHeight());
  ASSERT_NE(t->ClientHeight() % rowH, 0) << "the rows must not fill the client exactly";
  t.ShowFocused();
  auto top = t.Paint();
  QTest::keyClick(t->Widget(), Qt::Key_End, Qt::ControlModifier);  // scrolls to the end
  ASSERT_EQ(-t->OffsetY(), 1000 * rowH - t->ClientHeight());
  ASSERT_NE(-t->OffsetY() % rowH, 0) << "the list must end scrolled by part of a row";
  auto end = t.Paint();
  int differ = 0;
  for (int y = 0; y < header; ++y)
    for (int x = 0; x < 500; ++x) differ += top->Pixel(x, y) != end->Pixel(x, y);
  EXPECT_EQ(differ, 0);
  // The cut row's visible part is painted: the band right under the header is a row, not blank.
  const TColor bg = ColorToRGB(clWindow);
  int ink = 0;
  for (int y = header; y < header + rowH; ++y)
    for (int x = 0; x < 140; ++x) ink += end->Pixel(x, y) != bg;
  EXPECT_GT(ink, 0);
}

TEST_P(BriselPaint, BackgroundFollowsTheScheme) {
  TTestTree t(2, 1);
  auto c = t.Paint();
  TColor px = c->Pixel(300, RowTop(t, 1) + 2);
  EXPECT_EQ(px, ColorToRGB(clWindow));
  double lum = (0.2126 * RedOf(px) + 0.7152 * GreenOf(px) + 0.0722 * BlueOf(px)) / 255.0;
  EXPECT_EQ(lum < 0.5, GetParam());
  EXPECT_EQ(IsWindowThemeDark(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Schemes, BriselPaint, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Dark") : std::string("Light"); });

TEST(BriselThemes, LuminanceThreshold) {
  EXPECT_FALSE(IsDarkColor(RGBColor(255, 255, 255)));
  EXPECT_TRUE(IsDarkColor(RGBColor(0, 0, 0)));
  EXPECT_FALSE(IsDarkColor(RGBColor(128, 128, 128)));
  EXPECT_TRUE(IsDarkColor(RGBColor(127, 127, 127)));
}

TEST(BriselPlatform, TintingTowardsAColourKeepsAlpha) {
  uint8_t px[4] = {255, 255, 255, 200};
  AlphaBlendLineMasterAndColor(px, 1, 128, RGBColor(0, 0, 0));
  EXPECT_EQ(px[0], 127);
  EXPECT_EQ(px[1], 127);
  EXPECT_EQ(px[2], 127);
  EXPECT_EQ(px[3], 200);
  uint8_t s[4] = {10, 20, 30, 40}, d[4] = {100, 100, 100, 100};
  AlphaBlendLineConstant(s, d, 1, 0, 0);
  EXPECT_EQ(d[0], 100);
  AlphaBlendLineConstant(s, d, 1, 256, 0);
  EXPECT_EQ(d[0], 10);
  EXPECT_EQ(d[3], 40);
}

TEST(BriselIcons, SizesAndNames) {
  TIconCache cache;
  EXPECT_EQ(IconResourceName(itWindowsPlusNormal, tmLight, 9), "BR_WINPLUS_NORMAL_LIGHT_9");
  EXPECT_EQ(CheckResourceName(3, tmDark, 16), "BR_CHECK_03_DARK_16");
  EXPECT_EQ(cache.GetIcon(itWindowsPlusNormal, tmLight, 8)->Width(), 9);
  EXPECT_EQ(cache.GetIcon(itWindowsPlusNormal, tmLight, 50)->Width(), 49);
  EXPECT_EQ(cache.GetIcon(itWindowsPlusNormal, tmLight, 14)->Width(), 13);
  EXPECT_EQ(cache.GetIcon(itSortAscending, tmDark, 11)->Width(), 16);
  EXPECT_EQ(cache.GetIcon(itSortAscending, tmDark, 30)->Width(), 32);
  EXPECT_EQ(cache.GetIcon(itSortAscending, tmDark, 41)->Width(), 48);
  EXPECT_EQ(cache.GetIcon(itSortAscending, tmDark, 41), cache.GetIcon(itSortAscending, tmDark, 41));
  EXPECT_EQ(NormalizeIconSize(11, 1.5), 16);
  EXPECT_EQ(NormalizeIconSize(11, 2.0), 24);
  ASSERT_NE(GetCheckImageListFor(ckDark), nullptr);
  EXPECT_EQ(GetCheckImageListFor(ckDark)->Count(), 25);
  EXPECT_EQ(GetCheckImageListFor(ckSystem), nullptr);
  EXPECT_TRUE(LoadIconResource("BR_NOT_OURS_LIGHT_9").IsEmpty());
}

// The cell content margin the application reports moves the text rectangle when asked for; an
// unclipped rectangle lower than a text line grows back around its middle.
TEST(BriselPaintRoutines, ContentMarginMovesTheTextRectangle) {
  TTestTree t(3, 2);
  PBriselNode n = t.Visible(1);
  const TRect plain = t->GetDisplayRect(n, 1, true, false, true);
  int32_t top = 3, bottom = 3;
  t->OnBeforeCellPaint = [&](TBaseBriselTree*, TBriselCanvas*, PBriselNode, TColumnIndex, TBriselCellPaintMode mode,
                             const TRect&, TRect& content) {
    if (mode != cpmGetContentMargin) return;
    content.Left += 6;
    content.Top += top;
    content.Bottom -= bottom;
  };
  EXPECT_EQ(t->GetDisplayRect(n, 1, true, false, false), plain);
  const TRect margin = t->GetDisplayRect(n, 1, true, false, true);
  EXPECT_EQ(margin.Left, plain.Left + 6);
  EXPECT_EQ(margin.Top, plain.Top + 3);
  EXPECT_EQ(margin.Bottom, plain.Bottom - 3);
  top = bottom = 10;  // 5 pixels left of a 25-pixel row
  const TRect grown = t->GetDisplayRect(n, 1, true, true, true);
  const int32_t line = t->TextHeight();
  EXPECT_EQ(grown.Height(), 5 + 2 * ((line - 5 + 1) / 2));
  EXPECT_EQ(grown.Top + grown.Bottom, plain.Top + plain.Bottom);
}

// Line mode "bands": a leaf row closes its own level at its bottom; the last child also closes
// the levels that end with it.
TEST(BriselPaintRoutines, BandLinesCloseUnderTheRowsThatEndALevel) {
  TTestTree t(3, 2, 640, 300, [](TTestTree& x) { x.ChildCountOf = [](uint32_t id) { return id == 1 ? 2u : 0u; }; });
  t->LineMode = lmBands;
  t->SetExpanded(t.Visible(1), true);  // rows: R0, R1, C1.1, C1.2, R2
  auto c = t.Paint();
  const TColor grid = ColorToRGB(t->Colors().GridLineColor());
  const int32_t h = static_cast<int32_t>(t->DefaultNodeHeight()), in = t->Indent();
  auto lastRowInk = [&](int row, int level) {
    const int y = t->Header().Height() + (row + 1) * h - 1;
    return CountPixels(*c, {level * in + 2, y, (level + 1) * in - 2, y + 1}, grid);
  };
  EXPECT_GT(lastRowInk(2, 1), 3);  // C1.1 closes level 1
  EXPECT_EQ(lastRowInk(2, 0), 0);  // ... but its parent's level goes on
  EXPECT_GT(lastRowInk(3, 1), 3);  // C1.2 closes level 1
  EXPECT_GT(lastRowInk(3, 0), 3);  // and, as the last child, level 0 too
  EXPECT_EQ(lastRowInk(1, 0), 0);  // the expanded parent leaves its band open
}

// A right-to-left cell mirrors its content: button, indentation and text start at the right
// edge; hit positions and the text rectangle follow.
TEST(BriselPaintRoutines, RightToLeftCellsMirrorTheirContent) {
  TTestTree t(3, 0, 300, 200, [](TTestTree& x) { x.ChildCountOf = [](uint32_t id) { return id == 0 ? 1u : 0u; }; });
  t->SetBiDiMode(bdRightToLeft);
  t->SetExpanded(t.Visible(0), true);
  PBriselNode child = t.Visible(1);
  const int32_t h = static_cast<int32_t>(t->DefaultNodeHeight());
  const int32_t w = t->ClientWidth();
  // The text rectangle ends at the right edge less the margin and the indentation.
  const TRect text = t->GetDisplayRect(child, NoColumn, true);
  EXPECT_EQ(text.Right, w - t->Margin - 2 * t->Indent());
  EXPECT_EQ(text.Width(), t->DoGetNodeWidth(child, NoColumn));
  auto c = t.Paint();
  // Text ink only in the right part of the row; the expand button of row 0 near the right edge.
  int leftInk = 0, rightInk = 0;
  for (int y = h + 2; y < 2 * h - 2; ++y)
    for (int x = 0; x < w; ++x) {
      if (c->Pixel(x, y) == ColorToRGB(clWindow)) continue;
      (x < w / 2 ? leftInk : rightInk) += 1;
    }
  EXPECT_EQ(leftInk, 0);
  EXPECT_GT(rightInk, 30);
  struct TCase {
    int32_t Row, X;
    THitPosition Expected;
  };
  for (TCase k : {TCase{0, w - t->Indent() / 2, hiOnItemButton}, TCase{1, text.Left + 5, hiOnItemLabel},
                  TCase{1, 10, hiOnItemLeft}}) {
    THitInfo hit;
    t->GetHitTestInfoAt(k.X, k.Row * h + h / 2, true, hit);
    EXPECT_TRUE(hit.HitPositions.Has(k.Expected)) << "row " << k.Row << " x " << k.X;
  }
}
