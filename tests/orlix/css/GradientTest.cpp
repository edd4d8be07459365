/*
 * Checks how image and gradient texts parse, by printing the fields of the parsed image as one
 * line and comparing it with the line a table row expects. ParseImage tokenises the text and
 * passes its single token on, and DescribeGradient prints the result, with "refused" for a null
 * image. Because flags, shapes and colour spaces are printed as plain numbers, renumbering one of
 * them breaks the rows. The remaining tests ask an image for its emptiness and family, and check
 * how FixTransparentStops rewrites the points of a layer in place.
 */
#include <gtest/gtest.h>

#include "ui/orlix/css/Orlix.CssParser.h"
#include "ui/orlix/css/Orlix.Gradient.h"

namespace {

// The caller owns the image. Null means either that the text isn't exactly one token once blocks
// are built, or that the image parser refused that token.
std::unique_ptr<TOrlixImage> ParseImage(const std::string& text) {
  TOrlixCssTokenList t = ParseCssTokens(text, cpfBuildBlocks | cpfRemoveWhitespace);
  if (t.size() != 1) return nullptr;
  return TOrlixImage::Parse(t[0].get());
}

// Kind-specific summary: flags, angle, shape/extent, from-angle, colour space, hue, stops
// (c = colour, c@ = colour with position or angle, h = hint).
std::string DescribeGradient(const std::string& text) {
  auto image = ParseImage(text);
  if (!image) return "refused";
  if (image->Kind != ikGradient) return image->Kind == ikUrl ? "url " + image->Url : "none";
  const TOrlixGradient& g = *image->Gradient;
  // The casts cut fractions off the angles, so a row can't show the difference between 45deg and
  // 45.5deg.
  std::string s = "flags " + std::to_string(g.Flags) + " angle " + std::to_string(static_cast<int>(g.Angle)) +
                  " shape " + std::to_string(g.Shape) + " extent " + std::to_string(g.Extent) + " from " +
                  std::to_string(static_cast<int>(g.FromAngle)) + " space " + std::to_string(g.ColorSpace) + " hue " +
                  std::to_string(g.HueMethod) + " stops";
  for (const auto& stop : g.Stops) {
    s += stop.IsHint ? " h" : " c";
    if (stop.HasAngle) s += "@" + std::to_string(static_cast<int>(stop.Angle)) + "deg";
    // The unit isn't printed: 10% and 10px would both read "@10". Conic stops take the angle
    // branch above instead, where a percentage has already become degrees, 50% giving 180.
    if (stop.HasPosition) s += "@" + std::to_string(static_cast<int>(stop.Position.GetValue()));
  }
  return s;
}

struct GradientCase {
  const char* name;
  const char* text;
  const char* expected;
};

class GradientTable : public ::testing::TestWithParam<GradientCase> {};

TEST_P(GradientTable, Parses) { EXPECT_EQ(DescribeGradient(GetParam().text), GetParam().expected); }

// A side such as "to left" is stored as an angle, 270, but a corner is stored as flags with the
// angle left at 180, because its real angle depends on the tile's proportions. The order of the
// two words makes no difference, so both corner rows expect flags 6. A colour with two positions
// becomes two stops. A hue method needs a colour space with a hue, hence hsl passes and srgb is
// refused. One bad part refuses the whole gradient.
const GradientCase kGradientCases[] = {
    {"Plain", "linear-gradient(red, blue)", "flags 0 angle 180 shape 2 extent 3 from 0 space 8 hue 1 stops c c"},
    {"ToTopRight", "linear-gradient(to top right, red, blue)",
     "flags 6 angle 180 shape 2 extent 3 from 0 space 8 hue 1 stops c c"},
    {"ToRightTop", "linear-gradient(to right top, red, blue)",
     "flags 6 angle 180 shape 2 extent 3 from 0 space 8 hue 1 stops c c"},
    {"ToLeft", "linear-gradient(to left, red, blue)",
     "flags 0 angle 270 shape 2 extent 3 from 0 space 8 hue 1 stops c c"},
    {"ToLeftLeft", "linear-gradient(to left left, red, blue)", "refused"},
    {"ToAlone", "linear-gradient(to, red, blue)", "refused"},
    {"HslLongerHue", "linear-gradient(in hsl longer hue, red, blue)",
     "flags 0 angle 180 shape 2 extent 3 from 0 space 12 hue 2 stops c c"},
    {"SrgbNoHue", "linear-gradient(in srgb longer hue, red, blue)", "refused"},
    {"AngleThenSpace", "linear-gradient(45deg in oklab, red, blue)",
     "flags 0 angle 45 shape 2 extent 3 from 0 space 8 hue 1 stops c c"},
    {"SpaceThenAngle", "linear-gradient(in oklab 45deg, red, blue)",
     "flags 0 angle 45 shape 2 extent 3 from 0 space 8 hue 1 stops c c"},
    {"OnlyAngle", "linear-gradient(45deg)", "refused"},
    {"OneStop", "linear-gradient(red)", "refused"},
    {"HintAtEnd", "linear-gradient(red, 50%)", "refused"},
    {"TwoPositions", "linear-gradient(red 10% 20%, blue)",
     "flags 0 angle 180 shape 2 extent 3 from 0 space 8 hue 1 stops c@10 c@20 c"},
    {"Hint", "repeating-linear-gradient(red, 30%, blue)",
     "flags 0 angle 180 shape 2 extent 3 from 0 space 8 hue 1 stops c h@30 c"},
    {"CircleLength", "radial-gradient(circle 10px, red, blue)",
     "flags 48 angle 180 shape 1 extent 0 from 0 space 8 hue 1 stops c c"},
    {"LengthIsCircle", "radial-gradient(10px, red, blue)",
     "flags 48 angle 180 shape 1 extent 0 from 0 space 8 hue 1 stops c c"},
    {"TwoLengthsEllipse", "radial-gradient(10px 20px, red, blue)",
     "flags 48 angle 180 shape 2 extent 0 from 0 space 8 hue 1 stops c c"},
    {"EllipseOneLength", "radial-gradient(ellipse 10px, red, blue)", "refused"},
    {"CircleTwoLengths", "radial-gradient(circle 10% 20%, red, blue)", "refused"},
    {"CirclePercent", "radial-gradient(circle 50%, red, blue)", "refused"},
    {"AtTopLeft", "radial-gradient(at top left, red, blue)",
     "flags 5 angle 180 shape 2 extent 3 from 0 space 8 hue 1 stops c c"},
    {"ExtentKeyword", "radial-gradient(closest-side circle, red, blue)",
     "flags 48 angle 180 shape 1 extent 2 from 0 space 8 hue 1 stops c c"},
    {"ConicFromAt", "conic-gradient(from 90deg at 25% 75%, red, blue)",
     "flags 192 angle 180 shape 2 extent 3 from 90 space 8 hue 1 stops c c"},
    {"ConicStops", "conic-gradient(red 0.25turn, blue 50%)",
     "flags 48 angle 180 shape 2 extent 3 from 0 space 8 hue 1 stops c@90deg c@180deg"},
    {"NoneAnyCase", "NONE", "none"},
    {"QuotedUrl", "url('a.png')", "url a.png"},
    {"OtherToken", "12px", "refused"},
    {"UnknownFunction", "cross-fade(red, blue)", "refused"},
    {"NoArguments", "linear-gradient()", "refused"},
};

INSTANTIATE_TEST_SUITE_P(Cases, GradientTable, ::testing::ValuesIn(kGradientCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Gradient, EmptinessAndKinds) {
  auto none = ParseImage("none");
  EXPECT_TRUE(none->IsEmpty());
  auto url = ParseImage("url(x.png)");
  EXPECT_FALSE(url->IsEmpty());
  auto g = ParseImage("repeating-radial-gradient(red, blue)");
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->Gradient->IsRadial());
  EXPECT_FALSE(g->Gradient->IsLinear());
  EXPECT_FALSE(g->IsEmpty());
}

}  // namespace

#include "ui/orlix/css/Orlix.GradientLayer.h"

namespace {

TEST(Gradient, FixTransparentStops) {
  TOrlixLinearGradientLayer layer;
  const TOrlixWebColor red = TOrlixWebColor::Make(255, 0, 0, 255), blue = TOrlixWebColor::Make(0, 0, 255, 255);
  layer.Stops = {MakeColorPoint(red, 0), MakeColorPoint(TOrlixWebColor::Transparent, 0.5f), MakeColorPoint(blue, 1)};
  FixTransparentStops(layer);
  // The clear middle point becomes two points at the same offset, one with red's channels and one
  // with blue's, both with alpha 0. Each half then fades its own colour out, where blending
  // towards the channels of plain transparent would darken it.
  ASSERT_EQ(layer.Stops.size(), 4u);
  EXPECT_EQ(layer.Stops[0].Color, red);
  EXPECT_EQ(layer.Stops[1].Color, TOrlixWebColor::Make(255, 0, 0, 0));
  EXPECT_FLOAT_EQ(layer.Stops[1].Offset, 0.5f);
  EXPECT_EQ(layer.Stops[2].Color, TOrlixWebColor::Make(0, 0, 255, 0));
  EXPECT_FLOAT_EQ(layer.Stops[2].Offset, 0.5f);
  EXPECT_EQ(layer.Stops[3].Color, blue);
  TOrlixRadialGradientLayer ends;
  ends.Stops = {MakeColorPoint(TOrlixWebColor::Transparent, 0), MakeColorPoint(blue, 0.5f),
                MakeColorPoint(TOrlixWebColor::Transparent, 1)};
  FixTransparentStops(ends);
  // A clear point at either end has one neighbour, so it is recoloured in place and the count
  // stays at 3.
  ASSERT_EQ(ends.Stops.size(), 3u);
  EXPECT_EQ(ends.Stops[0].Color, TOrlixWebColor::Make(0, 0, 255, 0));
  EXPECT_EQ(ends.Stops[2].Color, TOrlixWebColor::Make(0, 0, 255, 0));
}

}  // namespace
