// The SVG renderer (sniffing, sizes, the drawn subset) and the inline svg element (its markup and
// its painting in a page).
#include "tests/orlix/paint/CanvasFixture.h"
#include "tests/orlix/paint/PaintPageSupport.h"
#include "ui/orlix/dom/Orlix.ElSvg.h"
#include "ui/orlix/svg/Orlix.SvgRenderer.Canvas.h"

namespace {

// Two table-driven suites check what can be told before drawing: whether a text counts as SVG, and
// the size LoadFromText reports for it. The drawing tests then take markup through load, current
// colour and Draw onto a small bitmap, and sample pixels whose colour tells one shape or rule from
// another. The page tests go a longer way: Render lays out HTML with an inline svg, and
// SerializeSvg turns the element into markup with the declared CSS written in, so both the text
// and the painted pixels are compared.
struct TSniffCase {
  const char* Name;
  const char* Text;
  bool Svg;
};

class SvgSniffing : public testing::TestWithParam<TSniffCase> {};

TEST_P(SvgSniffing, Recognises) { EXPECT_EQ(IsSvgText(GetParam().Text), GetParam().Svg); }

// Only the start of the root's name counts, in either case, so "<svgfoo>" passes. The prolog case
// hides a ">" inside a quoted entity value and a "] >" inside a comment: a scan that ended the
// DOCTYPE at either would meet leftover text instead of "<svg".
const TSniffCase kSniffCases[] = {
    {"Plain", "<svg/>", true},
    {"UpperCase", "<SVG width='1'>", true},
    {"NameBeginningWithSvg", "<svgfoo>", true},
    {"Prolog", "\xEF\xBB\xBF <?xml version='1.0'?><!-- c --><!DOCTYPE svg [<!ENTITY a \"x>y\"> <!-- ] > -->]>\n<svg>",
     true},
    {"HtmlFirst", "<html><svg>", false},
    {"TooShort", "<sv", false},
    {"TextFirst", "hello <svg>", false},
    {"UnclosedComment", "<!-- <svg>", false},
};

// The case name becomes part of the test's name, so it must be unique in its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SvgSniffing, testing::ValuesIn(kSniffCases),
                         [](const testing::TestParamInfo<TSniffCase>& info) { return std::string(info.param.Name); });

struct TSizeCase {
  const char* Name;
  const char* Text;
  float Width, Height;
  bool Loads;
};

class SvgSize : public testing::TestWithParam<TSizeCase> {};

TEST_P(SvgSize, IntrinsicSize) {
  const TSizeCase& c = GetParam();
  TOrlixQtCanvas canvas;
  // Loading draws nothing, so the canvas needs no Begin here.
  TOrlixSvgCanvasRenderer r(canvas);
  // No case expects -1, so a size left unwritten shows up, also when loading fails and both must
  // come back as 0.
  float w = -1, h = -1;
  const std::string text = c.Text;
  EXPECT_EQ(r.LoadFromText(text.data(), text.size(), w, h), c.Loads);
  EXPECT_NEAR(w, c.Width, 0.01);
  EXPECT_NEAR(h, c.Height, 0.01);
}

// With a view box the missing side follows its ratio: 10cm is 10 * 96 / 2.54 = 377.953, and half
// of that is the height for 100 by 50. Without one, the only usable side serves for both, as the
// 20 does beside the ignored 50%. With neither, the size is 300 by 150.
const TSizeCase kSizeCases[] = {
    {"CentimetresAndViewBox", "<svg width='10cm' viewBox='0 0 100 50'/>", 377.953f, 188.976f, true},
    {"NothingGiven", "<svg/>", 300, 150, true},
    {"PercentCountsAsAbsent", "<svg width='50%' height='20'/>", 20, 20, true},
    {"ViewBoxOnly", "<svg viewBox='1 2 30 40'></svg>", 30, 40, true},
    {"NoRootElement", "<!-- only a comment -->", 0, 0, false},
    {"Empty", "", 0, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, SvgSize, testing::ValuesIn(kSizeCases),
                         [](const testing::TestParamInfo<TSizeCase>& info) { return std::string(info.param.Name); });

// Draws SVG markup into a 20 x 20 box of a white 24 x 24 bitmap.
class SvgDrawing : public CanvasTest {
 protected:
  // Begin gives a fresh white bitmap, and the current colour has to be set before Draw, which
  // resolves currentColor with it. A failed ASSERT leaves only this helper, so the caller's pixel
  // checks still run. The save count must be back at 0, since a state left open would carry its
  // clip or transform into later drawing.
  void DrawSvg(const std::string& text, TOrlixWebColor current = Rgb(0, 0, 0)) {
    Begin(24, 24);
    TOrlixSvgCanvasRenderer r(canvas);
    float w = 0, h = 0;
    ASSERT_TRUE(r.LoadFromText(text.data(), text.size(), w, h));
    r.SetCurrentColor(current);
    r.Draw(0, 0, 20, 20);
    EXPECT_EQ(canvas.SaveCount(), 0);
  }
};

// The view box of 10 fills a box of 20, so a pixel is twice the user coordinate: (15, 10) is the
// circle's centre (7.5, 5).
TEST_F(SvgDrawing, ShapesInTheViewBox) {
  DrawSvg(
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'>"
      "<rect width='5' height='10' fill='red'/>"
      "<circle cx='7.5' cy='5' r='2' style='fill: blue'/>"
      "<path d='M5 0 h5 v2 h-5 z' fill='#0f0'/>"
      "<polygon points='5,8 10,8 10,10 5,10' fill='currentColor'/>"
      "<g display='none'><rect width='10' height='10'/></g></svg>",
      Rgb(255, 0, 255));
  EXPECT_PIXEL(4, 10, 255, 0, 0);
  EXPECT_PIXEL(15, 10, 0, 0, 255);
  EXPECT_PIXEL(15, 1, 0, 255, 0);
  EXPECT_PIXEL(15, 18, 255, 0, 255);
  // Outside the circle and every other visible shape, yet inside the group with display none,
  // which would turn it black if it were drawn.
  EXPECT_PIXEL(11, 6, 255, 255, 255);
  EXPECT_PIXEL(22, 10, 255, 255, 255);  // outside the box
}

// The scale is 2 again. The half opaque rect starts at pixel 12, just where the disc ends, so it
// blends with white alone: half of 255 gives 128.
TEST_F(SvgDrawing, TransformsArcsStrokesAndOpacity) {
  DrawSvg(
      "<svg viewBox='0 0 10 10'>"
      "<g transform='translate(5 0)'><rect width='5' height='3' fill='red'/></g>"
      "<path d='M0 8 A3 3 0 0 1 6 8 Z' fill='blue'/>"
      "<line x1='0' y1='4' x2='4' y2='4' stroke='black' stroke-width='1'/>"
      "<rect x='6' y='6' width='4' height='4' fill='black' opacity='0.5'/></svg>");
  EXPECT_PIXEL(15, 2, 255, 0, 0);
  // The rect would cover this pixel if the translation were lost.
  EXPECT_PIXEL(2, 2, 255, 255, 255);
  EXPECT_PIXEL(6, 13, 0, 0, 255);      // inside the half disc above the chord
  EXPECT_PIXEL(6, 17, 255, 255, 255);  // below it
  EXPECT_PIXEL(4, 8, 0, 0, 0);         // the stroked line, 2 px wide at this scale
  EXPECT_PIXEL(16, 16, 128, 128, 128);
}

// The smaller of the two scales, 20 / 10 and 20 / 5, is used for both axes, which leaves 5 pixels
// free above and below.
TEST_F(SvgDrawing, AspectRatioMeetCentres) {
  DrawSvg("<svg viewBox='0 0 10 5'><rect width='10' height='5' fill='red'/></svg>");
  EXPECT_PIXEL(10, 10, 255, 0, 0);
  EXPECT_PIXEL(10, 3, 255, 255, 255);  // the 20 x 10 picture stands centred in the 20 x 20 box
  EXPECT_PIXEL(10, 16, 255, 255, 255);
}

using painttest::PaintPage;

TEST_F(PaintPage, InlineSvgCarriesCssAsPresentationAttributes) {
  Render(
      "<style>circle { fill: red }</style><body style='margin:0'>"
      "<svg id=s width='20' height='20' style='position:absolute; left:0; top:0'>"
      "<circle cx='10' cy='10' r='8'/></svg>");
  std::string markup;
  SerializeSvg(*El("s"), markup);
  // Attributes come out in name order rather than source order, and the fill from the rule follows
  // them. The svg has no fill declared on it, so it gets none.
  EXPECT_EQ(markup,
            "<svg height=\"20\" id=\"s\" style=\"position:absolute; left:0; top:0\" width=\"20\">"
            "<circle cx=\"10\" cy=\"10\" r=\"8\" fill=\"red\"/></svg>");
  EXPECT_EQ(Content("s").Width, 20);
  EXPECT_RGB(10, 10, 255, 0, 0);
  EXPECT_RGB(1, 1, 255, 255, 255);
}

// Inline, a presentation attribute is the page's weakest declaration: any rule or style attribute
// beats it, an inherited value does not, and the declared value replaces it in the markup.
TEST_F(PaintPage, InlineSvgPresentationAttributesRankBelowRules) {
  // Css goes into the page's style element and Shape inside the svg; R, G and B are the colour
  // wanted at the centre.
  struct TCase {
    const char* Name;
    const char* Css;
    const char* Shape;
    int R, G, B;
  } cases[] = {
      {"attribute alone", "", "<rect width='20' height='20' fill='red'/>", 255, 0, 0},
      {"rule beats attribute", "rect { fill: #00f }", "<rect width='20' height='20' fill='red'/>", 0, 0, 255},
      {"id rule beats attribute", "#r { fill: #00f }", "<rect id=r width='20' height='20' fill='red'/>", 0, 0, 255},
      {"style attribute beats rule", "rect { fill: #00f }",
       "<rect width='20' height='20' fill='red' style='fill: #0f0'/>", 0, 255, 0},
      {"attribute beats inherited", "g { fill: #00f }", "<g><rect width='20' height='20' fill='red'/></g>", 255, 0, 0},
      {"rule on the svg", "svg { fill: #00f }", "<rect width='20' height='20'/>", 0, 0, 255},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The grey fill on the svg is what a shape inherits if its own declaration gets lost, and no
    // case expects grey.
    Render(std::string("<style>") + c.Css + "</style><body style='margin:0'><svg id=s width='20' height='20' " +
           "fill='#888' style='position:absolute; left:0; top:0'>" + c.Shape + "</svg>");
    EXPECT_RGB(10, 10, c.R, c.G, c.B);
  }
  // The page of the last case is still loaded. Its rule has replaced #888 on the svg, while the
  // rect, which merely inherits the colour, is written without a fill.
  std::string markup;
  SerializeSvg(*El("s"), markup);
  EXPECT_EQ(markup,
            "<svg height=\"20\" id=\"s\" style=\"position:absolute; left:0; top:0\" width=\"20\" fill=\"#00f\">"
            "<rect height=\"20\" width=\"20\"/></svg>");
}

// The colour is set on the body, so it has to be inherited by the svg and then reach currentColor
// inside the picture.
TEST_F(PaintPage, InlineSvgFollowsTheCssColour) {
  Render(
      "<body style='margin:0; color: #00f'><svg width='20' height='20' style='position:absolute'>"
      "<rect width='20' height='20' fill='currentColor'/></svg>");
  EXPECT_RGB(10, 10, 0, 0, 255);
}

}  // namespace
