// The canvas renderer: paint order, gradients (spread emulation, one stop, bounding boxes),
// patterns, masks, fitting into a box, text runs with spacing and decorations, the image cache
// key, and the pixel bound of SVG images.
#include <QFontDatabase>
#include <sstream>
#include <vector>

#include "tests/orlix/paint/CanvasFixture.h"
#include "ui/orlix/svg/Orlix.SvgRenderer.Canvas.h"

namespace {

// Offsets and colours of a layer's stops as "offset:RRGGBBAA" joined by blanks (offsets at 3 digits).
std::string Stops(const TOrlixLinearGradientLayer& l) {
  std::string s;
  for (const auto& p : l.Stops) {
    char b[32];
    std::snprintf(b, sizeof b, "%s%.3g:%s", s.empty() ? "" : " ", double(p.Offset), p.Color.ToHex().c_str());
    s += b;
  }
  return s;
}

TOrlixSvgGradient TwoStops(uint8_t spread) {
  TOrlixSvgGradient g;
  g.HasSpread = true;
  g.Spread = spread;
  g.Stops = {{0, TOrlixWebColor::Make(255, 0, 0, 255)}, {1, TOrlixWebColor::Make(0, 0, 255, 255)}};
  return g;
}

TEST(SvgSpread, ReflectCoversTheAreaWithWholePeriods) {
  TOrlixLinearGradientLayer l;
  SpreadSvgLinearStops(l, TwoStops(2), {0, 0}, {10, 0}, 0, 0, 40, 10, 1);
  EXPECT_EQ(l.StartPoint.X, 0);
  EXPECT_EQ(l.EndPoint.X, 40);
  EXPECT_EQ(Stops(l),
            "0:FF0000FF 0.25:0000FFFF 0.25:0000FFFF 0.5:FF0000FF 0.5:FF0000FF 0.75:0000FFFF 0.75:0000FFFF 1:FF0000FF");
}

TEST(SvgSpread, RepeatIsCappedAndCentred) {
  TOrlixLinearGradientLayer l;
  SpreadSvgLinearStops(l, TwoStops(1), {0, 0}, {1, 0}, 0, 0, 1000, 10, 0.5f);
  EXPECT_EQ(l.Stops.size(), 2u * kSvgMaxSpreadPeriods);
  EXPECT_EQ(l.StartPoint.X, 500 - 128);
  EXPECT_EQ(l.EndPoint.X, 500 + 128);
  EXPECT_EQ(l.Stops[0].Color.A, 128);  // opacity multiplied in
  TOrlixLinearGradientLayer pad;
  SpreadSvgLinearStops(pad, TwoStops(0), {0, 0}, {1, 0}, 0, 0, 1000, 10, 1);
  EXPECT_EQ(Stops(pad), "0:FF0000FF 1:0000FFFF");
}

TEST(SvgImages, CacheKeysOfLongDataUrls) {
  EXPECT_EQ(SvgImageCacheKey("a.png"), "a.png");
  const std::string longUri = "data:image/png;base64," + std::string(300, 'A');
  const std::string key = SvgImageCacheKey(longUri);
  EXPECT_EQ(key.rfind("data:322:", 0), 0u) << key;
  EXPECT_EQ(key.size(), 9u + 16u);
  EXPECT_NE(key, SvgImageCacheKey(longUri + "B"));
}

// Draws markup into a box of a white bitmap.
class SvgPaint : public CanvasTest {
 protected:
  void Paint(const std::string& text, int size = 40, float box = 40) {
    Begin(size, size);
    TOrlixSvgCanvasRenderer r(canvas);
    float w = 0, h = 0;
    ASSERT_TRUE(r.LoadFromText(text.data(), text.size(), w, h));
    r.Draw(0, 0, box, box);
    EXPECT_EQ(canvas.SaveCount(), 0);
  }
};

TEST_F(SvgPaint, PaintOrderStrokeFirstLetsTheFillCoverTheInnerHalf) {
  Paint(
      "<svg viewBox='0 0 40 40'><rect x='10' y='10' width='20' height='20' fill='red' stroke='blue' "
      "stroke-width='8' paint-order='stroke'/><rect x='10' y='32' width='20' height='6' fill='red' stroke='blue' "
      "stroke-width='2'/></svg>");
  EXPECT_PIXEL(12, 20, 255, 0, 0);  // inner half of the stroke, under the fill
  EXPECT_PIXEL(8, 20, 0, 0, 255);   // outer half
  EXPECT_PIXEL(20, 32, 0, 0, 255);  // normal order: the stroke over the fill
}

TEST_F(SvgPaint, GradientsOneStopBoundingBoxAndSpread) {
  Paint(
      "<svg viewBox='0 0 40 40'><defs>"
      "<linearGradient id='one'><stop offset='0.3' stop-color='lime'/></linearGradient>"
      "<linearGradient id='two' x2='0' y2='1'><stop stop-color='red'/><stop offset='1' stop-color='blue'/></linearGradient>"
      "<linearGradient id='rep' href='#two' x1='0.5' y1='0' x2='5.5' y2='0' gradientUnits='userSpaceOnUse' "
      "spreadMethod='reflect'/></defs>"
      "<rect width='10' height='10' fill='url(#one)'/>"
      "<rect x='10' width='10' height='40' fill='url(#two)'/>"
      "<rect x='20' width='20' height='10' fill='url(#rep)'/>"
      "<line x1='0' y1='20' x2='10' y2='20' stroke='url(#two)' stroke-width='4'/>"
      "<rect y='30' width='10' height='10' fill='url(#nothing)' stroke='black' stroke-width='4'/></svg>");
  EXPECT_PIXEL(5, 5, 0, 255, 0);
  EXPECT_PIXEL(15, 1, 250, 0, 5);  // top of the vertical bounding-box gradient
  EXPECT_PIXEL(15, 38, 7, 0, 248);
  EXPECT_PIXEL(20, 5, 255, 0, 0);  // reflect: red to blue over 20.5..25.5, then back
  EXPECT_PIXEL(25, 5, 0, 0, 255);
  EXPECT_PIXEL(30, 5, 255, 0, 0);
  EXPECT_PIXEL(5, 20, 255, 255, 255);  // a bounding-box gradient on a flat line paints nothing
  EXPECT_PIXEL(5, 35, 255, 255, 255);  // an unknown paint server: no fill
  EXPECT_PIXEL(1, 35, 0, 0, 0);        // but the stroke is drawn
}

// A radial gradient's focal radius (fr) is not read: the gradient starts at a point, so a pixel
// 6.5 px from the centre of a 20 px radius is a third of the way to blue, where a browser, with
// the first stop's circle 12 px wide, paints pure red.
TEST_F(SvgPaint, ARadialFocalRadiusIsNotRead) {
  std::vector<QColor> seen;
  for (const char* fr : {"", " fr='0.3'"}) {
    Paint(std::string("<svg viewBox='0 0 40 40'><radialGradient id='g'") + fr +
          "><stop stop-color='red'/><stop offset='1' stop-color='blue'/></radialGradient>"
          "<rect width='40' height='40' fill='url(#g)'/></svg>");
    seen.push_back(At(26, 20));
  }
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_PIXEL(26, 20, 172, 0, 83);
}

// A focal point outside the gradient's circle is taken on the circle's edge, so the gradient
// covers the whole shape; a browser draws the cone from the focal point to the circle and leaves
// the corners outside it unpainted.
TEST_F(SvgPaint, AFocalPointOutsideTheCircleMovesOntoIt) {
  Paint(
      "<svg viewBox='0 0 40 40'><radialGradient id='g' r='0.3' fx='0.05'><stop stop-color='red'/>"
      "<stop offset='1' stop-color='blue'/></radialGradient><rect width='40' height='40' fill='url(#g)'/></svg>");
  EXPECT_PIXEL(2, 36, 0, 0, 255);
  EXPECT_PIXEL(8, 20, 250, 0, 5);
}

TEST_F(SvgPaint, ViewBoxFitsUniformlyAndCentred) {
  // 100 x 50 into 200 x 200: scaled by 2 and moved down by 50.
  Paint("<svg viewBox='0 0 100 50'><rect width='100' height='50' fill='red'/></svg>", 200, 200);
  EXPECT_PIXEL(100, 48, 255, 255, 255);
  EXPECT_PIXEL(100, 52, 255, 0, 0);
  EXPECT_PIXEL(100, 148, 255, 0, 0);
  EXPECT_PIXEL(100, 152, 255, 255, 255);
}

TEST_F(SvgPaint, PatternTilesAndOverflowClip) {
  // Tiles of 10 x 10 (a red square of 5 in the corner) over the whole box, rendered once offscreen.
  Paint(
      "<svg viewBox='0 0 40 40' overflow='hidden'><pattern id='p' width='10' height='10' "
      "patternUnits='userSpaceOnUse'><rect width='5' height='5' fill='red'/></pattern>"
      "<pattern id='q' href='#p' patternUnits='objectBoundingBox' width='0.5' height='1'/>"
      "<rect width='40' height='20' fill='url(#p)'/><rect y='20' width='40' height='20' fill='url(#q)'/>"
      "<circle cx='40' cy='40' r='10' fill='blue'/></svg>");
  EXPECT_PIXEL(32, 2, 255, 0, 0);
  EXPECT_PIXEL(37, 7, 255, 255, 255);
  EXPECT_PIXEL(12, 12, 255, 0, 0);
  EXPECT_PIXEL(2, 22, 255, 0, 0);  // the template's content in a bounding-box tile of 20 x 20
  EXPECT_PIXEL(7, 27, 255, 255, 255);
  EXPECT_PIXEL(22, 22, 255, 0, 0);
  EXPECT_PIXEL(35, 38, 0, 0, 255);
}

TEST_F(SvgPaint, MaskedByAnImageAndClipped) {
  // A mask image: white left half, black right half, as an SVG data URL.
  const std::string maskSvg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='2' height='1'><rect width='1' height='1' fill='white'/>"
      "<rect x='1' width='1' height='1' fill='black'/></svg>";
  std::string encoded;
  for (char c : maskSvg) encoded += c == '<' ? "%3C" : (c == '>' ? "%3E" : (c == '#' ? "%23" : std::string(1, c)));
  Paint("<svg viewBox='0 0 40 40'><mask id='m'><image href=\"data:image/svg+xml," + encoded +
        "\" width='40' height='40'/></mask><clipPath id='c'><circle cx='20' cy='35' r='5'/></clipPath>"
        "<rect width='40' height='20' fill='red' mask='url(#m)'/>"
        "<rect y='20' width='40' height='20' fill='blue' clip-path='url(#c)'/></svg>");
  EXPECT_PIXEL(5, 10, 255, 0, 0);
  EXPECT_PIXEL(35, 10, 255, 255, 255);
  EXPECT_PIXEL(20, 35, 0, 0, 255);
  EXPECT_PIXEL(5, 35, 255, 255, 255);
}

// A canvas renderer that lets the tests measure and draw runs directly.
class TTextProbe : public TOrlixSvgCanvasRenderer {
 public:
  using TOrlixSvgCanvasRenderer::DrawText;
  using TOrlixSvgCanvasRenderer::MeasureText;
  using TOrlixSvgCanvasRenderer::TextBudget;
  using TOrlixSvgCanvasRenderer::TOrlixSvgCanvasRenderer;
};

TEST_F(SvgPaint, LetterSpacingAndDecorations) {
  Begin(120, 60);
  TTextProbe r(canvas);
  TOrlixSvgState s;
  s.FontFamily = "DejaVu Sans";
  s.FontSize = 20;
  const float plain = r.MeasureText("abc", s);
  ASSERT_GT(plain, 20);
  s.LetterSpacing = 2;
  EXPECT_FLOAT_EQ(r.MeasureText("abc", s), plain + 4);
  // An underline of a 20-unit font: 1 unit thick, 3 units below the baseline.
  s.LetterSpacing = 0;
  s.Decoration = 1;
  s.Fill = TOrlixWebColor::Make(255, 0, 0, 255);
  r.DrawText("__", s, 10, 30);
  EXPECT_PIXEL(20, 33, 255, 0, 0);
  EXPECT_PIXEL(20, 35, 255, 255, 255);
  // Text filled with a gradient is drawn in the first stop's colour.
  s.Decoration = 4;
  s.Fill = TOrlixWebColor::Black;
  float w = 0, h = 0;
  const std::string doc =
      "<svg><linearGradient id='g'><stop stop-color='#00f'/><stop offset='1' stop-color='red'/></linearGradient></svg>";
  ASSERT_TRUE(r.LoadFromText(doc.data(), doc.size(), w, h));
  s.FillRef = "g";
  r.DrawText("ab", s, 60, 30);
  EXPECT_PIXEL(65, 24, 0, 0, 255);  // the line-through at half the x-height
  // Letter-spaced glyphs are shaped one by one for each paint: each paint of each glyph is charged
  // to the text budget, and glyphs it no longer covers are not drawn.
  s.Decoration = 0;
  s.FillRef.clear();
  s.LetterSpacing = 2;
  s.HasStroke = true;
  s.StrokeWidth = 1;
  r.TextBudget = 100;
  r.DrawText("xyz", s, 10, 55);
  EXPECT_EQ(r.TextBudget, 94);
  const auto inked = [&] {
    int n = 0;
    for (int x = 60; x < 115; ++x) n += At(x, 48) != QColor(255, 255, 255) ? 1 : 0;
    return n;
  };
  r.TextBudget = 1;
  r.DrawText("MMM", s, 60, 55);
  EXPECT_EQ(r.TextBudget, 1);
  EXPECT_EQ(inked(), 0);
  r.TextBudget = 100;
  r.DrawText("MMM", s, 60, 55);
  EXPECT_GT(inked(), 0);
}

TEST(SvgImage, HugeIntrinsicSizeStaysWithinThePixelBound) {
  TOrlixQtCanvas canvas;
  std::istringstream stream("<svg width='44444'>");
  TOrlixImageHandle img = canvas.LoadImageFromStream(&stream);
  ASSERT_NE(img, nullptr);
  float w = 0, h = 0;
  canvas.GetImageSize(img, w, h);
  EXPECT_LE(double(w) * h, double(kOrlixMaxImagePixels));
  EXPECT_EQ(w, h);  // a square without height keeps its shape
  EXPECT_GT(w, 8000);
  canvas.FreeImage(img);
}

}  // namespace
