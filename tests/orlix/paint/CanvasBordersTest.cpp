// CSS borders of the Qt canvas: the ten styles, mitred joins and rounded corners; and the border
// records' own helpers.
#include "tests/orlix/paint/CanvasFixture.h"

namespace {

TOrlixBoxBorders All(uint8_t style, TOrlixWebColor color, float width) {
  TOrlixBoxBorders b;
  b.SetAll(style, color, width);
  return b;
}

}  // namespace

TEST(OrlixBorderRecords, FitShadeAndTest) {
  TOrlixCornerRadii r;
  r.TopLeftX = 80;
  r.TopLeftY = 80;
  r.TopRightX = 100;
  r.TopRightY = 10;
  r.BottomLeftY = 80;
  r.FitToBox(100, 100);
  EXPECT_FLOAT_EQ(r.TopLeftX, 50);
  EXPECT_FLOAT_EQ(r.TopLeftY, 50);
  EXPECT_FLOAT_EQ(r.TopRightX, 50);
  EXPECT_FLOAT_EQ(r.TopRightY, 5);
  EXPECT_FLOAT_EQ(r.BottomLeftX, 0);
  EXPECT_FLOAT_EQ(r.BottomLeftY, 50);
  TOrlixCornerRadii d = TOrlixCornerRadii::Uniform(4);
  d.Deflate({10, 10, 10, 10});
  EXPECT_FALSE(d.IsRounded());
  TOrlixBoxBorders b = All(bsInset, Rgb(200, 100, 0), 2);
  EXPECT_TRUE(b.HasWidth());
  EXPECT_FALSE(b.Radii.IsRounded());
  b.ShadeInsetOutset();
  EXPECT_EQ(b.Top.Style, bsSolid);
  EXPECT_EQ(b.Top.Color.R, 100);
  EXPECT_EQ(b.Left.Color.G, 50);
  EXPECT_EQ(b.Bottom.Color.R, 227);
  EXPECT_EQ(b.Right.Color.G, 177);
  EXPECT_EQ(b.Right.Color.B, 127);
}

struct BorderCase {
  const char* Name;
  uint8_t Style;
  // Pixel probes across the top side of a 60 x 40 box at (10, 10) with width 6: rows 10..15.
  std::vector<std::tuple<int, int, int, int, int>> Probes;  // x, y, r, g, b
};

class BorderStyleTest : public CanvasTest, public testing::WithParamInterface<BorderCase> {};

TEST_P(BorderStyleTest, PaintsItsStyle) {
  const BorderCase& c = GetParam();
  Begin(80, 60);
  canvas.DrawBorders(All(c.Style, Rgb(200, 100, 0), 6), {10, 10, 60, 40}, false);
  for (const auto& [x, y, r, g, b] : c.Probes) EXPECT_PIXEL(x, y, r, g, b);
  EXPECT_PIXEL(40, 30, 255, 255, 255);  // the inside is never painted
  EXPECT_PIXEL(5, 5, 255, 255, 255);
  EXPECT_EQ(canvas.LayerCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Styles, BorderStyleTest,
    testing::Values(
        BorderCase{"None", bsNone, {{40, 12, 255, 255, 255}}},
        BorderCase{"Hidden", bsHidden, {{40, 12, 255, 255, 255}}},
        // The centre line runs 13 .. 67: n = Round(54 / 12) = 4 (halves to even), dots
        // of 6 px every 13.5 px.
        BorderCase{"Dotted", bsDotted, {{13, 13, 200, 100, 0}, {20, 13, 255, 255, 255}, {26, 13, 200, 100, 0}}},
        // n = Round(60 / 18) = 3: period 20, dash 13.3 centred on each corner and every 20 px.
        BorderCase{"Dashed", bsDashed, {{12, 12, 200, 100, 0}, {20, 12, 255, 255, 255}, {30, 12, 200, 100, 0}}},
        BorderCase{"Solid", bsSolid, {{40, 10, 200, 100, 0}, {40, 15, 200, 100, 0}, {40, 16, 255, 255, 255}}},
        BorderCase{"Double", bsDouble, {{40, 11, 200, 100, 0}, {40, 13, 255, 255, 255}, {40, 15, 200, 100, 0}}},
        // Groove: the outer half takes the inset shading (top dark), the inner half outset.
        BorderCase{"Groove", bsGroove, {{40, 11, 100, 50, 0}, {40, 14, 227, 177, 127}, {40, 47, 227, 177, 127}}},
        BorderCase{"Ridge", bsRidge, {{40, 11, 227, 177, 127}, {40, 14, 100, 50, 0}, {40, 47, 100, 50, 0}}},
        BorderCase{"Inset",
                   bsInset,
                   {{40, 12, 100, 50, 0}, {12, 30, 100, 50, 0}, {40, 47, 227, 177, 127}, {67, 30, 227, 177, 127}}},
        BorderCase{"Outset", bsOutset, {{40, 12, 227, 177, 127}, {12, 30, 227, 177, 127}, {40, 47, 100, 50, 0}}}),
    [](const testing::TestParamInfo<BorderCase>& i) { return std::string(i.param.Name); });

TEST_F(CanvasTest, MixedSidesMeetOnMitredDiagonals) {
  Begin(80, 60);
  TOrlixBoxBorders b = All(bsSolid, Rgb(255, 0, 0), 10);
  b.Left.Color = Rgb(0, 0, 255);
  b.Bottom.Style = bsHidden;  // invisible, and insets nothing
  canvas.DrawBorders(b, {10, 10, 60, 40}, false);
  EXPECT_PIXEL(17, 12, 255, 0, 0);  // above the top-left diagonal: top
  EXPECT_PIXEL(12, 17, 0, 0, 255);  // below it: left
  EXPECT_PIXEL(12, 48, 0, 0, 255);  // the left side runs to the bottom
  EXPECT_PIXEL(40, 48, 255, 255, 255);
}

TEST_F(CanvasTest, RoundedBordersFollowTheirCorners) {
  Begin(100, 80);
  TOrlixBoxBorders b = All(bsSolid, Rgb(0, 0, 0), 4);
  b.Radii = TOrlixCornerRadii::Uniform(20);
  canvas.DrawBorders(b, {10, 10, 80, 60}, false);
  EXPECT_PIXEL(11, 11, 255, 255, 255);  // the corner is cut
  EXPECT_PIXEL(50, 11, 0, 0, 0);
  EXPECT_PIXEL(17, 17, 0, 0, 0);  // on the arc
  // Mixed colours with radii: each side clipped to its wedge.
  Begin(100, 80);
  b.Left.Color = Rgb(0, 0, 255);
  b.Top.Style = bsDotted;
  canvas.DrawBorders(b, {10, 10, 80, 60}, false);
  EXPECT_PIXEL(11, 40, 0, 0, 255);
  EXPECT_PIXEL(88, 40, 0, 0, 0);
  EXPECT_EQ(canvas.LayerCount(), 0);
}
