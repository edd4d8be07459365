// The value parsers and the path geometry of the SVG renderer: numbers and their limits, lengths,
// colours, dash arrays, transform lists, path data and arcs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ui/orlix/svg/Orlix.SvgValues.h"

namespace {

// Feeds short strings to the parsers and compares plain values, without a canvas or a page.
// Malformed input is as much the subject as good input: the cases fix what is clamped, what
// becomes zero or empty, and what is reported as failure. Path data goes through two steps,
// ParsePathData and then EmitSvgPath into a recording outline, which the helpers below turn into
// text or a count so that a whole path fits in one comparison.
TEST(SvgValues, NumbersAndLengths) {
  // Huge values are clamped to 1e15 with their sign kept. The text must be a number to its end:
  // "1x" gives 0, not 1.
  const struct {
    const char* Text;
    float Value;
  } numbers[] = {{"1e40", 1e15f}, {"-1e40", -1e15f}, {"0e40", 0},  {"1e-70", 0}, {"1.5", 1.5f},
                 {"+2", 2},       {"1x", 0},         {".5", 0.5f}, {"inf", 0},   {"0x10", 0}};
  for (const auto& c : numbers) EXPECT_FLOAT_EQ(ParseSvgNumber(c.Text), c.Value) << c.Text;
  EXPECT_FLOAT_EQ(ParseLength("1in"), 96);
  EXPECT_FLOAT_EQ(ParseLength("72pt"), 96);
  EXPECT_FLOAT_EQ(ParseLength(" 2mm "), 7.5590554f);
  // An ex length counts as nothing, while em and rem below keep their bare number; only
  // ParseRelativeLength multiplies em by the size passed in.
  EXPECT_FLOAT_EQ(ParseLength("12ex"), 0);
  // Without a reference a percentage is a fraction; ParseLengthRef takes it of the length given,
  // so 25% of 200 is 50.
  EXPECT_FLOAT_EQ(ParseLength("50%"), 0.5f);
  EXPECT_FLOAT_EQ(ParseLength("3rem"), 3);
  EXPECT_FLOAT_EQ(ParseLengthRef("2em", 16), 2);
  EXPECT_FLOAT_EQ(ParseRelativeLength("2em", 16), 32);
  EXPECT_FLOAT_EQ(ParseLengthRef("25%", 200), 50);
  // Starts at 7 to show that a failed parse overwrites the output with 0 instead of leaving it
  // alone.
  float v = 7;
  EXPECT_FALSE(TryParseLength("auto", v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(TryParseLength(" -3px", v));
  EXPECT_EQ(v, -3);
}

// Channels are clamped to 0 and 255 and rounded, so 127.5 becomes 128, as does an alpha of one
// half. A var() yields its fallback, nested ones too, and fails if it has none.
TEST(SvgValues, Colours) {
  const struct {
    const char* Text;
    bool Ok;
    int R, G, B, A;
  } cases[] = {
      {"rgb(255, 0, 0, 50%)", true, 255, 0, 0, 128},
      {"rgba(100% 0% 0% / 0.5)", true, 255, 0, 0, 128},
      {"rgb(1,2)", false, 0, 0, 0, 0},
      {"rgb(300, -5, 127.5)", true, 255, 0, 128, 255},
      {"var(--x, var(--y, #00ff00))", true, 0, 255, 0, 255},
      {"var(--x)", false, 0, 0, 0, 0},
      {"none", false, 0, 0, 0, 0},
      {" red ", true, 255, 0, 0, 255},
  };
  for (const auto& c : cases) {
    TOrlixWebColor col{};
    ASSERT_EQ(ParseSvgColor(c.Text, col), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(col, TOrlixWebColor::Make(c.R, c.G, c.B, c.A)) << c.Text;
    }
  }
}

TEST(SvgValues, ListsDashesAndUrls) {
  std::vector<float> l;
  // A sign or a second decimal point starts a new number without a separator: "-3e1-4" is -30 and
  // -4, ".5.5" is 0.5 twice.
  ParseNumberList(l, "1,2.5 -3e1-4 .5.5");
  EXPECT_EQ(l, (std::vector<float>{1, 2.5f, -30, -4, 0.5f, 0.5f}));
  // The list still holds six numbers here, so an empty result also shows that the old content is
  // dropped. One negative entry voids the whole array, as do all zeros.
  ParseDashArray(l, "5 -1");
  EXPECT_TRUE(l.empty());
  ParseDashArray(l, "0 0");
  EXPECT_TRUE(l.empty());
  // An odd count is repeated to make dashes and gaps pair up.
  ParseDashArray(l, "5");
  EXPECT_EQ(l, (std::vector<float>{5, 5}));
  EXPECT_EQ(ExtractUrlId("url(#grad) red"), "grad");
  EXPECT_EQ(ExtractUrlId("url( #g )"), "g");
  EXPECT_EQ(ExtractUrlId("url(g)"), "");
  // Quotes around the argument or after the "#" are not part of the id.
  EXPECT_EQ(ExtractUrlId("url('#grad')"), "grad");
  EXPECT_EQ(ExtractUrlId("url( \"#g\" ) blue"), "g");
  EXPECT_EQ(ExtractUrlId("url(#'a')"), "a");
}

TEST(SvgValues, TransformLists) {
  // Maps one point and rounds it to whole numbers, which hides the small errors of sine and
  // cosine.
  const auto at = [](const char* t, float x, float y) {
    float ox, oy;
    AffineTransformPoint(ParseTransform(t), x, y, ox, oy);
    return std::to_string(int(std::lround(ox))) + "," + std::to_string(int(std::lround(oy)));
  };
  // The rightmost transform acts first: (1, 1) is scaled to (2, 2), then moved to (12, 22).
  EXPECT_EQ(at("translate(10,20) scale(2)", 1, 1), "12,22");
  EXPECT_EQ(at("rotate(90)", 1, 0), "0,1");
  EXPECT_EQ(at("skewX(45)", 0, 1), "1,1");
  // A matrix without its six numbers leaves the point where it was.
  EXPECT_EQ(at("matrix(1,2,3)", 5, 5), "5,5");
  EXPECT_EQ(at("rotate(180 5 5)", 0, 0), "10,10");
  // The unknown function is skipped and the rest still applies; translate with one number moves x
  // only, so (1, 1) goes to (2, 1) and then to (4, 2).
  EXPECT_EQ(at("scale(2) unknown(1,2) translate(1)", 1, 1), "4,2");
}

std::string Outline(const char* d) {
  TOrlixSvgOutline out;
  EmitSvgPath(out, ParsePathData(d));
  std::string s;
  for (const auto& op : out.Ops) {
    s += op.Kind;
    // A curve carries three points, a close none, and a move or line one.
    const int n = op.Kind == 'C' ? 6 : (op.Kind == 'Z' ? 0 : 2);
    for (int i = 0; i < n; ++i) s += " " + std::to_string(int(std::lround(op.P[i] * 100)) / 100.0).substr(0, 5);
    s += ";";
  }
  return s;
}

int CountOps(const char* d) {
  TOrlixSvgOutline out;
  EmitSvgPath(out, ParsePathData(d));
  return int(out.Ops.size());
}

TEST(SvgValues, PathData) {
  EXPECT_EQ(Outline("M0 0 L10 0 20 0"), "M 0.000 0.000;L 10.00 0.000;L 20.00 0.000;");
  // Further pairs after a move are lines, relative ones after "m": 10 + 20 gives 30 below.
  EXPECT_EQ(Outline("M0,0 10,10"), "M 0.000 0.000;L 10.00 10.00;");
  EXPECT_EQ(Outline("m 10 10 20 0"), "M 10.00 10.00;L 30.00 10.00;");
  // T mirrors the control (10, 10) through (20, 0): the second curve's quadratic control is (30, -10).
  EXPECT_EQ(Outline("M0 0 Q10 10 20 0 T40 0"),
            "M 0.000 0.000;C 6.670 6.670 13.33 6.670 20.00 0.000;C 26.67 -6.67 33.33 -6.67 40.00 0.000;");
  EXPECT_EQ(Outline("M0 0 a5,5 0 1,1 10,0").substr(0, 16), "M 0.000 0.000;C ");
  EXPECT_EQ(CountOps("M0 0 a5,5 0 1,1 10,0"), 3);                             // a half circle: two curves
  EXPECT_EQ(Outline("M0 0 a5 5 0 1110 0"), Outline("M0 0 a5,5 0 1,1 10,0"));  // compact flags
  // An arc with a zero radius becomes a straight line, and one that ends where it starts adds
  // nothing.
  EXPECT_EQ(Outline("M0 0 A0 5 0 0 1 10 0"), "M 0.000 0.000;L 10.00 0.000;");
  EXPECT_EQ(Outline("M3 3 A5 5 0 0 1 3 3"), "M 3.000 3.000;");
  // Closing returns the current point to the subpath's start, so the relative line runs from (0,
  // 0), not (5, 5).
  EXPECT_EQ(Outline("M0 0 L5 5 z l1 0"), "M 0.000 0.000;L 5.000 5.000;Z;L 1.000 0.000;");
}

TEST(SvgValues, PathEnds) {
  const TOrlixSvgPathEnds e = GetSvgPathEnds(ParsePathData("M1 2 C3 4 5 6 7 8 L9 10"));
  EXPECT_TRUE(e.Valid);
  EXPECT_EQ(e.StartX, 1);
  EXPECT_EQ(e.NextX, 3);  // the first control point fixes the start direction
  // The last segment is the line, so the point before the end is the curve's end (7, 8), not a
  // control point.
  EXPECT_EQ(e.PrevX, 7);
  EXPECT_EQ(e.EndY, 10);
}

}  // namespace
