// Gradient background layers built for one tile: the gradient line, centre and radii, and the
// colour points with their placement, hints and repetition.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "ui/orlix/css/Orlix.CssParser.h"
#include "ui/orlix/css/Orlix.GradientBuilder.h"
#include "ui/orlix/dom/Orlix.StringId.h"

namespace {

// Building blocks makes a function and its arguments one token, so the commas and spaces inside a
// gradient don't raise the count. The check is an EXPECT because the ASSERT macros can't be used
// in a function that returns a value, so a text without tokens goes on and leaves Images empty.
TOrlixBackground OneLayer(const std::string& text) {
  TOrlixBackground b;
  TOrlixCssTokenList t = ParseCssTokens(text, cpfBuildBlocks | cpfRemoveWhitespace);
  EXPECT_EQ(t.size(), 1u) << text;
  if (!t.empty()) b.Images.push_back(TOrlixImage::Parse(t[0].get()));
  return b;
}

// Sets just the origin box and leaves the other parameters at their defaults. x and y move the
// tile, and the layer's points or centre move with it.
TOrlixBackgroundLayerParams Tile(float w, float h, float x = 0, float y = 0) {
  TOrlixBackgroundLayerParams p;
  p.OriginBox = {x, y, w, h};
  return p;
}

// "offset:#rrggbb" for each point, offsets with three decimals.
std::string Points(const TOrlixGradientBase& layer) {
  std::string s;
  for (const TOrlixColorPoint& p : layer.Stops) {
    char b[40];
    // Prints three significant digits without trailing zeros, so a third reads 0.333 and a half
    // 0.5. Alpha is left out, so these texts can't tell a transparent point from an opaque one.
    std::snprintf(b, sizeof b, "%s%.3g:%02x%02x%02x", s.empty() ? "" : " ", static_cast<double>(p.Offset), p.Color.R,
                  p.Color.G, p.Color.B);
    s += b;
  }
  return s;
}

struct TPointCase {
  const char* name;
  const char* gradient;
  const char* expected;
};

class GradientPoints : public ::testing::TestWithParam<TPointCase> {};

TEST_P(GradientPoints, OnA100PxLine) {
  // A 90deg gradient on a 100 x 50 tile has a 100 px line.
  const TOrlixBackground b = OneLayer(GetParam().gradient);
  auto layer = CreateLinearLayer(b, 0, Tile(100, 50), TOrlixWebColor::Black);
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(Points(*layer), GetParam().expected);
}

// PxStops: 10px and 60px become 0.1 and 0.6, and the added points at 0 and 1 repeat the nearest
// colour. NonDecreasing: lime at 5% is raised to blue's 10%. RepeatingCopies: a 50 px period fits
// twice, so 0.5 ends one copy and starts the next. RepeatingTooFineIsFlat: a 0.0001 px period
// would need a million copies, so both points get the mean of red and blue, 127.5 rounded up to
// 128, hex 80.
const TPointCase kPointCases[] = {
    {"TwoColours", "linear-gradient(90deg, red, blue)", "0:ff0000 1:0000ff"},
    {"EndsAdded", "linear-gradient(90deg, red 20%, blue 40%, lime)", "0:ff0000 0.2:ff0000 0.4:0000ff 1:00ff00"},
    {"NonDecreasing", "linear-gradient(90deg, red, blue 10%, lime 5%)", "0:ff0000 0.1:0000ff 0.1:00ff00 1:00ff00"},
    {"EvenSpread", "linear-gradient(90deg, red, blue, lime, yellow)", "0:ff0000 0.333:0000ff 0.667:00ff00 1:ffff00"},
    {"PxStops", "linear-gradient(90deg, red 10px, blue 60px)", "0:ff0000 0.1:ff0000 0.6:0000ff 1:0000ff"},
    {"CurrentColor", "linear-gradient(90deg, currentcolor, blue)", "0:000000 1:0000ff"},
    {"RepeatingCopies", "repeating-linear-gradient(90deg, red 0, blue 50px)",
     "0:ff0000 0.5:0000ff 0.5:ff0000 1:0000ff"},
    {"RepeatingTooFineIsFlat", "repeating-linear-gradient(90deg, red 0, blue 0.0001px)", "0:800080 1:800080"},
};

INSTANTIATE_TEST_SUITE_P(Cases, GradientPoints, ::testing::ValuesIn(kPointCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GradientGeometry, LinearLineAndCornerAngles) {
  auto down =
      CreateLinearLayer(OneLayer("linear-gradient(red, blue)"), 0, Tile(100, 50, 10, 20), TOrlixWebColor::Black);
  ASSERT_NE(down, nullptr);
  // With no direction given the line runs down, from y 20 to 20 + 50. X stays at the tile's left
  // edge, which changes no colour in a vertical gradient.
  EXPECT_FLOAT_EQ(down->StartPoint.X, 10);
  EXPECT_FLOAT_EQ(down->StartPoint.Y, 20);
  EXPECT_FLOAT_EQ(down->EndPoint.Y, 70);
  // To the top right corner of a square: 45 degrees, the line from bottom left to top right.
  auto corner =
      CreateLinearLayer(OneLayer("linear-gradient(to top right, red, blue)"), 0, Tile(100, 100), TOrlixWebColor::Black);
  ASSERT_NE(corner, nullptr);
  EXPECT_NEAR(corner->StartPoint.X, 0, 1e-3);
  EXPECT_NEAR(corner->StartPoint.Y, 100, 1e-3);
  EXPECT_NEAR(corner->EndPoint.X, 100, 1e-3);
  EXPECT_NEAR(corner->EndPoint.Y, 0, 1e-3);
  TOrlixPoint s, e;
  // The "to top right" angle of a 200 x 100 tile: the end is the foot of the perpendicular from the
  // top right corner, so both other corners lie on the lines through start and end.
  LinearGradientPoints(200, 100, s, e, 26.565051f);
  // The line is 200 * sin + 100 * cos = 178.9 px long and centred on (100, 50). Half of it along
  // (0.447, -0.894) adds (40, -80), which gives (140, -30); the start mirrors it at (60, 130). Y
  // grows downwards.
  EXPECT_NEAR(e.X, 140, 0.01);
  EXPECT_NEAR(e.Y, -30, 0.01);
  EXPECT_NEAR(s.X, 60, 0.01);
  EXPECT_NEAR(s.Y, 130, 0.01);
  LinearGradientPoints(100, 100, s, e, -90);  // 270: right to left
  EXPECT_FLOAT_EQ(s.X, 100);
  EXPECT_FLOAT_EQ(e.X, 0);
}

struct TRadialCase {
  const char* name;
  const char* gradient;
  float rx, ry;
};

class RadialRadii : public ::testing::TestWithParam<TRadialCase> {};

TEST_P(RadialRadii, InA100x60Tile) {
  auto layer = CreateRadialLayer(OneLayer(GetParam().gradient), 0, Tile(100, 60), TOrlixWebColor::Black);
  ASSERT_NE(layer, nullptr);
  EXPECT_NEAR(layer->Radii.X, GetParam().rx, 0.01);
  EXPECT_NEAR(layer->Radii.Y, GetParam().ry, 0.01);
}

const TRadialCase kRadialCases[] = {
    {"CircleClosestSide", "radial-gradient(circle closest-side, red, blue)", 30, 30},
    {"EllipseFarthestSide", "radial-gradient(ellipse farthest-side, red, blue)", 50, 30},
    {"CircleFarthestCorner", "radial-gradient(circle, red, blue)", 58.31f, 58.31f},
    {"EllipseFarthestCorner", "radial-gradient(red, blue)", 70.71f, 42.43f},
    {"ExplicitCircle", "radial-gradient(circle 20px, red, blue)", 20, 20},
    {"ExplicitEllipse", "radial-gradient(10px 50%, red, blue)", 10, 30},
    {"ZeroRaised", "radial-gradient(circle closest-side at left top, red, blue)", 0.01f, 0.01f},
};

INSTANTIATE_TEST_SUITE_P(Cases, RadialRadii, ::testing::ValuesIn(kRadialCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GradientGeometry, ConicCentreReachAndAngles) {
  auto layer = CreateConicLayer(OneLayer("conic-gradient(from 90deg at 25% 50%, red, blue 90deg, lime)"), 0,
                                Tile(100, 60, 10, 0), TOrlixWebColor::Black);
  ASSERT_NE(layer, nullptr);
  EXPECT_FLOAT_EQ(layer->CenterX, 35);
  EXPECT_FLOAT_EQ(layer->CenterY, 30);
  EXPECT_FLOAT_EQ(layer->FromAngle, 90);
  // The reach is the distance from the centre to the farthest corner, 75 px across and 30 px up or
  // down.
  EXPECT_NEAR(layer->Radius, std::hypot(75.0, 30.0), 0.01);
  // The from angle isn't added to the offsets: blue at 90deg is 90 / 360 = 0.25 although FromAngle
  // is 90.
  EXPECT_EQ(Points(*layer), "0:ff0000 0.25:0000ff 1:00ff00");
}

TEST(GradientGeometry, WrongFamilyOrNoGradientGivesNothing) {
  const TOrlixBackground b = OneLayer("linear-gradient(red, blue)");
  EXPECT_EQ(CreateRadialLayer(b, 0, Tile(10, 10), TOrlixWebColor::Black), nullptr);
  EXPECT_EQ(CreateLinearLayer(b, 1, Tile(10, 10), TOrlixWebColor::Black), nullptr);
  EXPECT_EQ(CreateLinearLayer(OneLayer("url(a.png)"), 0, Tile(10, 10), TOrlixWebColor::Black), nullptr);
  TOrlixLinearGradientLayer layer;
  EXPECT_FALSE(BuildColorPoints(layer, osid_linear_gradient, {}, TOrlixWebColor::Black, 100));
}

TEST(GradientHints, ClampedIntoTheirSegmentAndDroppedAtTheEnd) {
  TOrlixLinearGradientLayer layer;
  std::vector<TOrlixGradientColorStop> stops = {
      TOrlixGradientColorStop::CreateColorAt(TOrlixWebColor::Black, TOrlixCssLength::Make(0, cssUnitsPercentage)),
      TOrlixGradientColorStop::CreateHint(TOrlixCssLength::Make(90, cssUnitsPercentage)),
      TOrlixGradientColorStop::CreateColorAt(TOrlixWebColor::Black, TOrlixCssLength::Make(50, cssUnitsPercentage)),
      TOrlixGradientColorStop::CreateHint(TOrlixCssLength::Make(70, cssUnitsPercentage)),
  };
  ASSERT_TRUE(BuildColorPoints(layer, osid_linear_gradient, stops, TOrlixWebColor::Black, 100));
  ASSERT_EQ(layer.Stops.size(), 3u);  // the end point at 1 is added
  // The hint at 90% lies past the next colour at 50% and is pulled back to 0.5. The hint at 70%
  // has no colour after it and vanishes, so the point at 0.5 carries none.
  EXPECT_TRUE(layer.Stops[0].HasHint);
  EXPECT_FLOAT_EQ(layer.Stops[0].HintOffset, 0.5f);
  EXPECT_FALSE(layer.Stops[1].HasHint);
}

TEST(GradientAverage, AlphaWeighted) {
  TOrlixLinearGradientLayer layer;
  TOrlixWebColor clear = TOrlixWebColor::Transparent;
  layer.Stops = {MakeColorPoint(TOrlixWebColor::Make(255, 0, 0, 255), 0), MakeColorPoint(clear, 1)};
  // Alpha averages to 127.5 and rounds to 128. Red stays 255 because the clear point weighs
  // nothing; a plain mean of the channels would halve it.
  const TOrlixWebColor c = AverageColor(layer, 1);
  EXPECT_EQ(c.R, 255);
  EXPECT_EQ(c.A, 128);
}

}  // namespace
