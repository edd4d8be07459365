// Shapes, snapping, rounded boxes, paths, gradients, clips, layers and transforms of the Qt canvas.
#include <cmath>

#include "tests/orlix/paint/CanvasFixture.h"

// An edge halfway between pixels goes to the next pixel, whichever edge of the rectangle it is:
// a rectangle of a whole width at x.5 keeps its width, odd (1 px, a border's side) or even.
TEST_F(CanvasTest, FillRectSnapsEdgesToPixelsHalvesUp) {
  Begin(40, 40);
  canvas.FillRect(10.4f, 10.6f, 5.2f, 5.0f, Rgb(255, 0, 0));  // columns 10..15, rows 11..15
  canvas.FillRect(20.5f, 30, 2.0f, 2, Rgb(0, 0, 255));        // 20.5 -> 21, 22.5 -> 23
  canvas.FillRect(30.5f, 30, 1.0f, 2, Rgb(0, 255, 0));        // column 31 alone
  canvas.FillRect(33.5f, 30, 1.0f, 2, Rgb(0, 255, 0));        // column 34 alone
  EXPECT_PIXEL(10, 11, 255, 0, 0);
  EXPECT_PIXEL(15, 15, 255, 0, 0);
  EXPECT_PIXEL(9, 11, 255, 255, 255);
  EXPECT_PIXEL(16, 11, 255, 255, 255);
  EXPECT_PIXEL(10, 10, 255, 255, 255);
  EXPECT_PIXEL(10, 16, 255, 255, 255);
  EXPECT_PIXEL(20, 30, 255, 255, 255);
  EXPECT_PIXEL(21, 31, 0, 0, 255);
  EXPECT_PIXEL(22, 30, 0, 0, 255);
  EXPECT_PIXEL(23, 30, 255, 255, 255);
  for (int x : {30, 32, 33, 35}) EXPECT_PIXEL(x, 30, 255, 255, 255);
  for (int x : {31, 34}) EXPECT_PIXEL(x, 30, 0, 255, 0);
  // A transparent colour draws nothing.
  canvas.FillRect(0, 0, 40, 40, Rgb(0, 0, 0, 0));
  EXPECT_PIXEL(0, 0, 255, 255, 255);
}

TEST_F(CanvasTest, RoundedBoxUsesEightRadii) {
  Begin(120, 60);
  TOrlixCornerRadii r;
  r.TopLeftX = 40;  // an elliptic corner 40 wide, 10 high
  r.TopLeftY = 10;
  r.TopRightX = 10;  // only one radius: a square corner
  r.BottomRightX = 20;
  r.BottomRightY = 20;
  canvas.FillRoundRect(0, 0, 100, 50, r, Rgb(0, 128, 0));
  EXPECT_PIXEL(2, 2, 255, 255, 255);  // outside the 40 x 10 ellipse
  EXPECT_PIXEL(1, 9, 0, 128, 0);      // its left end is 10 down
  EXPECT_PIXEL(20, 5, 0, 128, 0);     // inside it
  EXPECT_PIXEL(99, 0, 0, 128, 0);     // square top-right corner
  EXPECT_PIXEL(97, 47, 255, 255, 255);
  EXPECT_PIXEL(90, 40, 0, 128, 0);
  EXPECT_PIXEL(0, 49, 0, 128, 0);  // square bottom-left corner
  EXPECT_PIXEL(105, 20, 255, 255, 255);
}

TEST_F(CanvasTest, EllipsesLinesAndPolylines) {
  Begin(100, 100);
  canvas.FillEllipse(10, 10, 40, 20, Rgb(255, 0, 0));
  EXPECT_PIXEL(30, 20, 255, 0, 0);
  EXPECT_PIXEL(12, 12, 255, 255, 255);
  canvas.StrokeRect(60, 10, 30, 30, Rgb(0, 0, 255), 2);
  EXPECT_PIXEL(60, 25, 0, 0, 255);
  EXPECT_PIXEL(75, 25, 255, 255, 255);
  canvas.DrawLine(0, 60.5f, 100, 60.5f, Rgb(0, 0, 0), 1, bsSolid);
  EXPECT_PIXEL(50, 60, 0, 0, 0);
  canvas.DrawLine(0, 70, 100, 70, Rgb(0, 0, 0), 4, bsDashed);  // 8 on (round caps), 8 off
  int on = 0;
  for (int x = 0; x < 100; ++x) on += At(x, 70).red() < 128;
  EXPECT_GT(on, 30);
  EXPECT_LT(on, 80);
  canvas.DrawPolyline({10, 90, 50, 90, 50}, Rgb(0, 0, 0), 2);  // two points and a stray value
  EXPECT_PIXEL(30, 90, 0, 0, 0);
  canvas.DrawPolyline({10, 95, 50}, Rgb(255, 0, 0), 2);  // one and a half points: nothing
  EXPECT_PIXEL(10, 95, 255, 255, 255);
}

TEST_F(CanvasTest, PathFillRulesAndFigures) {
  Begin(100, 60);
  auto square = [&](float x, float y, float s) {
    canvas.MoveTo(x, y);
    canvas.LineTo(x + s, y);
    canvas.LineTo(x + s, y + s);
    canvas.LineTo(x, y + s);
    canvas.ClosePath();
  };
  canvas.BeginPath();
  square(0, 0, 40);
  square(10, 10, 20);
  canvas.FillPath(Rgb(0, 0, 0), frEvenOdd);
  EXPECT_PIXEL(5, 5, 0, 0, 0);
  EXPECT_PIXEL(20, 20, 255, 255, 255);  // the hole
  canvas.BeginPath();
  square(50, 0, 40);
  square(60, 10, 20);
  canvas.FillPath(Rgb(0, 0, 0), frNonZero);
  EXPECT_PIXEL(70, 20, 0, 0, 0);
  // After a closepath, LineTo goes on from the subpath's start.
  canvas.BeginPath();
  canvas.MoveTo(0, 50);
  canvas.LineTo(10, 50);
  canvas.LineTo(10, 59);
  canvas.ClosePath();
  canvas.LineTo(0, 59);  // a new figure from (0, 50)
  canvas.LineTo(5, 59);
  canvas.FillPath(Rgb(255, 0, 0), frNonZero);
  EXPECT_PIXEL(1, 57, 255, 0, 0);  // only the second figure covers it
  // A transparent fill consumes the path; a LineTo without MoveTo then adds nothing.
  canvas.BeginPath();
  square(50, 45, 10);
  canvas.FillPath(Rgb(0, 0, 0, 0), frNonZero);
  canvas.LineTo(99, 59);
  canvas.FillPath(Rgb(0, 0, 0), frNonZero);
  EXPECT_PIXEL(55, 50, 255, 255, 255);
}

TEST_F(CanvasTest, StrokePathWithDashesCapsAndWidthZero) {
  Begin(100, 30);
  canvas.SetLineStyle(lcButt, ljMiter);
  canvas.SetDash({10, 10}, 0);
  canvas.MoveTo(0, 5);
  canvas.LineTo(100, 5);
  canvas.StrokePath(Rgb(0, 0, 0), 4);
  EXPECT_PIXEL(5, 5, 0, 0, 0);
  EXPECT_PIXEL(15, 5, 255, 255, 255);
  EXPECT_PIXEL(25, 5, 0, 0, 0);
  canvas.SetDash({10, 10}, 10);  // shifted by one dash
  canvas.MoveTo(0, 15);
  canvas.LineTo(100, 15);
  canvas.StrokePath(Rgb(0, 0, 0), 4);
  EXPECT_PIXEL(5, 15, 255, 255, 255);
  EXPECT_PIXEL(15, 15, 0, 0, 0);
  canvas.ClearDash();
  canvas.MoveTo(0, 25);
  canvas.LineTo(100, 25);
  canvas.StrokePath(Rgb(0, 0, 0), 0);  // nothing, and the path is consumed
  EXPECT_PIXEL(50, 25, 255, 255, 255);
}

namespace {

TOrlixLinearGradientLayer Linear(float x1, float y1, float x2, float y2, std::vector<TOrlixColorPoint> stops) {
  TOrlixLinearGradientLayer g;
  g.StartPoint = {x1, y1};
  g.EndPoint = {x2, y2};
  g.Stops = std::move(stops);
  return g;
}

}  // namespace

TEST_F(CanvasTest, LinearAndRadialGradients) {
  Begin(200, 100);
  const auto lin = Linear(0, 0, 100, 0, {MakeColorPoint(Rgb(255, 0, 0), 0), MakeColorPoint(Rgb(0, 0, 255), 1)});
  canvas.FillLinearGradient(0, 0, 100, 50, TOrlixCornerRadii{}, &lin);
  EXPECT_PIXEL(0, 10, 255, 0, 0);
  EXPECT_PIXEL(99, 10, 0, 0, 255);
  EXPECT_TRUE(Near(At(50, 10), 128, 0, 128, 10)) << Text(At(50, 10));
  // A hard stop: two points at one offset.
  const auto hard = Linear(0, 0, 100, 0,
                           {MakeColorPoint(Rgb(255, 0, 0), 0), MakeColorPoint(Rgb(255, 0, 0), 0.5f),
                            MakeColorPoint(Rgb(0, 255, 0), 0.5f), MakeColorPoint(Rgb(0, 255, 0), 1)});
  canvas.FillLinearGradient(0, 50, 100, 50, TOrlixCornerRadii{}, &hard);
  EXPECT_PIXEL(48, 60, 255, 0, 0);
  EXPECT_PIXEL(52, 60, 0, 255, 0);
  // A single point draws nothing.
  const auto one = Linear(0, 0, 1, 0, {MakeColorPoint(Rgb(0, 0, 0), 0)});
  canvas.FillLinearGradient(0, 0, 100, 100, TOrlixCornerRadii{}, &one);
  EXPECT_PIXEL(0, 10, 255, 0, 0);
  // Elliptic radial: equal colours at 0.8 of each radius.
  TOrlixRadialGradientLayer rad;
  rad.Center = {150, 50};
  rad.Radii = {50, 20};
  rad.Stops = {MakeColorPoint(Rgb(255, 255, 0), 0), MakeColorPoint(Rgb(0, 0, 0), 1)};
  canvas.FillRadialGradient(100, 0, 100, 100, TOrlixCornerRadii{}, &rad);
  EXPECT_TRUE(Near(At(150, 50), 255, 255, 0, 10)) << Text(At(150, 50));
  const QColor a = At(190, 50), b = At(150, 66);
  EXPECT_TRUE(Near(a, b.red(), b.green(), b.blue(), 12)) << Text(a) << " vs " << Text(b);
  EXPECT_PIXEL(150, 80, 0, 0, 0);  // beyond the vertical radius: the last colour
}

TEST_F(CanvasTest, ConicGradientWedgesFollowTheirPoints) {
  Begin(100, 100);
  TOrlixConicGradientLayer g;
  g.CenterX = 50;
  g.CenterY = 50;
  g.FromAngle = 0;
  g.Stops = {MakeColorPoint(Rgb(255, 0, 0), 0.25f), MakeColorPoint(Rgb(0, 0, 255), 0.5f)};
  canvas.FillConicGradient(0, 0, 100, 100, TOrlixCornerRadii{}, &g);
  EXPECT_PIXEL(60, 10, 255, 0, 0);  // just right of 12 o'clock: before 0.25, the first colour
  EXPECT_PIXEL(10, 50, 0, 0, 255);  // 9 o'clock, t = 0.75: the last colour
  EXPECT_PIXEL(45, 90, 0, 0, 255);  // just past 6 o'clock
  const QColor mid = At(80, 80);    // 4:30, t = 0.375: half way
  EXPECT_TRUE(Near(mid, 128, 0, 128, 20)) << Text(mid);
  // Starting at 90 degrees turns the picture a quarter clockwise.
  canvas.FillRect(0, 0, 100, 100, Rgb(255, 255, 255));
  g.FromAngle = 90;
  canvas.FillConicGradient(0, 0, 100, 100, TOrlixCornerRadii{}, &g);
  EXPECT_PIXEL(90, 60, 255, 0, 0);
  EXPECT_PIXEL(50, 10, 0, 0, 255);
}

TEST_F(CanvasTest, NestedClipsWithOpacityAndMask) {
  Begin(100, 100);
  canvas.SaveState();
  canvas.ClipRect({10, 10, 80, 80}, TOrlixCornerRadii::Uniform(30));
  canvas.SaveState();
  canvas.ClipRect({0, 0, 50, 100}, TOrlixCornerRadii{});
  canvas.PushOpacity(0.5f);
  canvas.FillRect(0, 0, 100, 100, Rgb(255, 0, 0));
  canvas.PopOpacity();
  canvas.RestoreState();
  canvas.FillRect(60, 0, 40, 100, Rgb(0, 0, 255));
  canvas.RestoreState();
  EXPECT_EQ(canvas.LayerCount(), 0);
  EXPECT_PIXEL(30, 50, 255, 128, 128);  // inside both clips at half opacity
  EXPECT_PIXEL(12, 12, 255, 255, 255);  // cut by the rounded corner
  EXPECT_PIXEL(70, 50, 0, 0, 255);      // second fill, inside the rounded clip only
  EXPECT_PIXEL(95, 50, 255, 255, 255);
  EXPECT_PIXEL(5, 50, 255, 255, 255);
  // A mask: the image's red channel, stretched to the box.
  const uint32_t px[2] = {0xFFFF0000u, 0xFF000000u};  // red (mask on), black (mask off)
  TOrlixImageHandle mask = canvas.CreateImageFromPixels(2, 1, reinterpret_cast<const uint8_t*>(px), 8);
  ASSERT_NE(mask, nullptr);
  canvas.PushMask(mask, 0, 90, 100, 10);
  canvas.FillRect(0, 90, 100, 10, Rgb(0, 128, 0));
  canvas.PopMask();
  EXPECT_PIXEL(10, 95, 0, 128, 0);
  EXPECT_PIXEL(90, 95, 255, 255, 255);
  canvas.FreeImage(mask);
  // Pops without pushes do nothing.
  canvas.PopOpacity();
  canvas.PopMask();
  EXPECT_EQ(canvas.LayerCount(), 0);
}

// Groups of one size reuse one cleared image and are composed over the rectangle they drew: each
// shows its own drawing once, to its edge pixels, and nothing of an earlier or enclosing group.
TEST_F(CanvasTest, GroupsShowOnlyTheirOwnDrawingOnce) {
  Begin(100, 100);
  canvas.PushOpacity(0.5f);
  canvas.FillRect(10, 10, 20, 20, Rgb(255, 0, 0));
  canvas.PopOpacity();
  canvas.PushOpacity(0.5f);
  canvas.FillRect(60, 60, 20, 20, Rgb(0, 0, 255));
  canvas.PushOpacity(0.5f);
  canvas.FillRect(60, 10, 10, 10, Rgb(0, 128, 0));
  canvas.PopOpacity();
  canvas.PopOpacity();
  canvas.PushOpacity(0.5f);  // draws nothing
  canvas.PopOpacity();
  EXPECT_EQ(canvas.LayerCount(), 0);
  for (const auto& [x, y] : {std::pair{10, 10}, {29, 29}, {20, 20}}) EXPECT_PIXEL(x, y, 255, 128, 128);
  for (const auto& [x, y] : {std::pair{9, 9}, {30, 30}, {30, 10}, {59, 59}, {80, 80}})
    EXPECT_PIXEL(x, y, 255, 255, 255);
  EXPECT_PIXEL(60, 60, 128, 128, 255);
  EXPECT_PIXEL(79, 79, 128, 128, 255);
  EXPECT_PIXEL(65, 15, 191, 223, 191);  // a quarter of the green: both groups' opacity
}

TEST_F(CanvasTest, SaveStackIsBoundedAndUnwindsOneStepEarly) {
  Begin(10, 10);
  for (int i = 0; i < 65; ++i) {
    canvas.SaveState();
    canvas.Transform(1, 0, 0, 1, 1, 0);
  }
  EXPECT_EQ(canvas.SaveCount(), 64);
  canvas.RestoreState();  // back to the 64th save: 63 translations
  EXPECT_DOUBLE_EQ(canvas.CurrentTransform().dx(), 63);
  for (int i = 0; i < 64; ++i) canvas.RestoreState();
  EXPECT_DOUBLE_EQ(canvas.CurrentTransform().dx(), 0);
  EXPECT_EQ(canvas.SaveCount(), 0);
}

TEST_F(CanvasTest, TransformsAndOffscreenSurfaces) {
  Begin(100, 100);
  canvas.SaveState();
  canvas.Transform(2, 0, 0, 2, 10, 10);
  canvas.FillRect(0, 0, 5, 5, Rgb(255, 0, 0));   // 10..20
  canvas.Transform(NAN, 0, 0, 1, 0, 0);          // ignored
  canvas.FillRect(10, 0, 5, 5, Rgb(0, 0, 255));  // 30..40
  float sx = 0, sy = 0;
  canvas.GetTransformScale(sx, sy);
  EXPECT_FLOAT_EQ(sx, 2);
  canvas.RestoreState();
  EXPECT_PIXEL(10, 10, 255, 0, 0);
  EXPECT_PIXEL(19, 19, 255, 0, 0);
  EXPECT_PIXEL(20, 20, 255, 255, 255);
  EXPECT_PIXEL(35, 15, 0, 0, 255);
  // A quarter turn about (50, 50): a bar right of the centre ends up below it.
  canvas.SaveState();
  canvas.Transform(0, 1, -1, 0, 100, 0);
  canvas.FillRect(60, 48, 30, 4, Rgb(0, 128, 0));
  canvas.RestoreState();
  EXPECT_PIXEL(50, 75, 0, 128, 0);
  EXPECT_PIXEL(75, 50, 255, 255, 255);
  // Offscreen: one at a time, its pushes balanced at the end.
  ASSERT_TRUE(canvas.BeginOffscreen(4, 4));
  EXPECT_FALSE(canvas.BeginOffscreen(4, 4));
  canvas.PushOpacity(0.5f);
  canvas.FillRect(0, 0, 2, 4, Rgb(0, 0, 0));
  TOrlixImageHandle img = canvas.EndOffscreen();
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(canvas.EndOffscreen(), nullptr);
  EXPECT_EQ(canvas.LayerCount(), 0);
  const QImage* px = TOrlixQtCanvas::ImagePixels(img);
  ASSERT_NE(px, nullptr);
  EXPECT_NEAR(qAlpha(px->pixel(0, 0)), 128, 1);
  EXPECT_EQ(qAlpha(px->pixel(3, 0)), 0);
  canvas.FreeImage(img);
}

namespace {

// Counts the measurements that reach the platform.
class TCountingCanvas : public TOrlixQtCanvas {
 public:
  float MeasureText(const std::string& Text, TOrlixFontHandle Font) override {
    ++Measured;
    return TOrlixQtCanvas::MeasureText(Text, Font);
  }
  int Measured = 0;
};

}  // namespace

TEST(OrlixCanvasBase, TextWidthsAreCachedPerFontUntilItIsDeleted) {
  TCountingCanvas canvas;
  TOrlixFontDescription d;
  d.Family = "DejaVu Sans";
  d.Size = 14;
  TOrlixFontMetrics m{};
  TOrlixFontHandle f = canvas.CreateFont(d, m);
  const float w = canvas.TextWidth("cached", f);
  EXPECT_EQ(canvas.TextWidth("cached", f), w);
  EXPECT_EQ(canvas.Measured, 1);
  canvas.DeleteFont(f);
  f = canvas.CreateFont(d, m);  // may reuse the address: the old entries are gone
  canvas.TextWidth("cached", f);
  EXPECT_EQ(canvas.Measured, 2);
  canvas.DeleteFont(f);
}

TEST_F(CanvasTest, BaseTilingBakesManyTilesIntoABlock) {
  // A 2 x 2 checker tiled 2 px at a time over 300 x 200: far beyond 4096 tiles, so the base tiling
  // bakes a block offscreen and tiles that; the result equals the one-fill tiling.
  const uint32_t px[4] = {0xFFFF0000u, 0xFF0000FFu, 0xFF0000FFu, 0xFFFF0000u};
  TOrlixImageHandle img = canvas.CreateImageFromPixels(2, 2, reinterpret_cast<const uint8_t*>(px), 8);
  ASSERT_NE(img, nullptr);
  Begin(300, 400);
  canvas.TOrlixCanvas::DrawImageTiled(img, 1, 1, 2, 2, 0, 0, 300, 200);
  canvas.DrawImageTiled(img, 1, 1, 2, 2, 0, 200, 300, 200);
  EXPECT_EQ(canvas.LayerCount(), 0);
  int differ = 0;
  for (int y = 0; y < 200; y += 7)
    for (int x = 0; x < 300; x += 5) differ += std::abs(At(x, y).red() - At(x, y + 200).red()) > 40;
  EXPECT_EQ(differ, 0);
  EXPECT_PIXEL(1, 1, 255, 0, 0);
  EXPECT_PIXEL(2, 1, 0, 0, 255);
  canvas.FreeImage(img);
}

TEST_F(CanvasTest, ClipOfZeroWidthWithRadiiClipsEverything) {
  Begin(20, 20);
  canvas.SaveState();
  canvas.ClipRect({5, 5, 0, 10}, TOrlixCornerRadii::Uniform(4));
  canvas.FillRect(0, 0, 20, 20, Rgb(0, 0, 0));
  canvas.RestoreState();
  EXPECT_PIXEL(5, 5, 255, 255, 255);
  EXPECT_PIXEL(10, 10, 255, 255, 255);
}
