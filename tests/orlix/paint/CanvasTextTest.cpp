// Fonts, measurement, text drawing, small caps, outlined text and web fonts of the Qt canvas.
#include <QFile>
#include <QFontDatabase>
#include <cmath>

#include "tests/orlix/paint/CanvasFixture.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/view/Orlix.NativeContainer.h"

namespace {

TOrlixFontDescription Desc(const std::string& family, float size, int weight = 400, uint8_t style = 0,
                           uint8_t variant = 0) {
  TOrlixFontDescription d;
  d.Family = family;
  d.Size = size;
  d.Weight = weight;
  d.Style = style;
  d.Variant = variant;
  return d;
}

// Dark pixels (any channel below 128) inside a rectangle of the bitmap render.
int InkIn(const QImage& img, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = std::max(0, y0); y < std::min(img.height(), y1); ++y)
    for (int x = std::max(0, x0); x < std::min(img.width(), x1); ++x) n += qGray(img.pixel(x, y)) < 128;
  return n;
}

class FontTest : public CanvasTest {
 protected:
  TOrlixFontHandle Make(const TOrlixFontDescription& d) {
    TOrlixFontHandle f = canvas.CreateFont(d, metrics);
    fonts.push_back(f);
    return f;
  }
  void TearDown() override {
    for (auto f : fonts) canvas.DeleteFont(f);
    CanvasTest::TearDown();
  }
  TOrlixFontMetrics metrics{};
  std::vector<TOrlixFontHandle> fonts;
};

}  // namespace

TEST_F(FontTest, MetricsOfTheInstalledFontsAreInRange) {
  for (const char* family : {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono"}) {
    ASSERT_NE(Make(Desc(family, 20)), nullptr) << family;
    EXPECT_TRUE(metrics.Measured);
    EXPECT_FLOAT_EQ(metrics.FontSize, 20);
    EXPECT_NEAR(metrics.Ascent, 18.6, 1.0) << family;
    EXPECT_NEAR(metrics.Descent, 4.7, 1.0) << family;
    EXPECT_GE(metrics.Height, metrics.Ascent + metrics.Descent - 0.01f);
    EXPECT_LT(metrics.Height, 30);
    EXPECT_GT(metrics.XHeight, 9);
    EXPECT_LT(metrics.XHeight, 13);
    EXPECT_FLOAT_EQ(metrics.ChWidth, 12);
    EXPECT_FLOAT_EQ(metrics.SubShift, 0.25f * metrics.Ascent);
    EXPECT_FLOAT_EQ(metrics.SuperShift, 0.35f * metrics.Ascent);
  }
  // A list whose first members are missing takes the first installed one; fractional sizes work.
  ASSERT_NE(Make(Desc("\"No Such Face\", DejaVu Serif", 13.5f)), nullptr);
  EXPECT_NEAR(metrics.Ascent, 13.5 * 0.928, 0.6);
}

TEST_F(FontTest, MeasuringCountsTrailingBlanksAndCaches) {
  TOrlixFontHandle f = Make(Desc("DejaVu Sans", 20));
  EXPECT_EQ(canvas.MeasureText("", f), 0);
  EXPECT_EQ(canvas.MeasureText("abc", nullptr), 0);
  const float a = canvas.MeasureText("a", f), space = canvas.MeasureText(" ", f);
  EXPECT_GT(space, 4);
  EXPECT_NEAR(canvas.MeasureText("a ", f), a + space, 0.01);
  EXPECT_NEAR(canvas.MeasureText("a  ", f), a + 2 * space, 0.01);
  EXPECT_GT(canvas.TextWidth("Hello world", f), canvas.TextWidth("Hello", f));
  EXPECT_EQ(canvas.TextWidth("Hello world", f), canvas.MeasureText("Hello world", f));
  // Bold is wider than regular.
  TOrlixFontHandle bold = Make(Desc("DejaVu Sans", 20, 700));
  EXPECT_GT(canvas.MeasureText("Hello world", bold), canvas.MeasureText("Hello world", f));
}

TEST_F(FontTest, SmallCapsAreCapitalsAtEightyPercent) {
  TOrlixFontHandle sc = Make(Desc("DejaVu Sans", 20, 400, 0, 1));
  TOrlixFontHandle full = Make(Desc("DejaVu Sans", 20));
  TOrlixFontHandle small = Make(Desc("DejaVu Sans", 16));
  EXPECT_NEAR(canvas.MeasureText("Ab", sc), canvas.MeasureText("A", full) + canvas.MeasureText("B", small), 0.05);
  Begin(200, 40);
  canvas.DrawText("Ab", sc, Rgb(0, 0, 0), 10, 5, 1000, 30);
  canvas.DrawText("AB", full, Rgb(0, 0, 0), 100, 5, 1000, 30);
  const QImage& img = *canvas.RenderImage();
  // Both B sit on one baseline; the small one is 80 % as tall.
  const int aw = int(canvas.MeasureText("A", full)) + 1;
  auto topInk = [&](int x0) {
    for (int y = 0; y < 40; ++y)
      if (InkIn(img, x0, y, x0 + 10, y + 1) > 0) return y;
    return 40;
  };
  auto bottomInk = [&](int x0) {
    for (int y = 39; y >= 0; --y)
      if (InkIn(img, x0, y, x0 + 10, y + 1) > 0) return y;
    return -1;
  };
  EXPECT_EQ(bottomInk(10 + aw), bottomInk(100 + aw));
  const int smallHeight = bottomInk(10 + aw) - topInk(10 + aw), fullHeight = bottomInk(100 + aw) - topInk(100 + aw);
  EXPECT_NEAR(smallHeight, 0.8 * fullHeight, 1.5);
}

TEST_F(FontTest, TextIsDrawnFromTheLineTopOrOnTheBaseline) {
  TOrlixFontHandle f = Make(Desc("DejaVu Sans", 20));
  Begin(300, 100);
  canvas.DrawText("Hxg", f, Rgb(0, 0, 0), 10, 10, 1000, 30);
  const QImage& img = *canvas.RenderImage();
  const int baseline = int(10 + metrics.Ascent);
  EXPECT_GT(InkIn(img, 10, baseline - 14, 60, baseline), 50);
  EXPECT_EQ(InkIn(img, 10, 0, 60, baseline - 16), 0);            // nothing above the cap height
  EXPECT_GT(InkIn(img, 10, baseline + 1, 60, baseline + 6), 0);  // the g's descender
  canvas.DrawTextAtBaseline("H", f, metrics, Rgb(0, 0, 0), 200, 60);
  EXPECT_GT(InkIn(img, 200, 46, 215, 60), 30);
  EXPECT_EQ(InkIn(img, 200, 61, 215, 70), 0);
  // Outlined: a big O is a ring, its middle stays empty.
  TOrlixFontHandle big = Make(Desc("DejaVu Sans", 60));
  canvas.StrokeText("O", big, metrics, Rgb(0, 0, 0), 2, 100, 90);
  EXPECT_GT(InkIn(img, 100, 40, 150, 92), 40);
  EXPECT_EQ(InkIn(img, 118, 60, 128, 70), 0);
  canvas.StrokeText("O", big, metrics, Rgb(0, 0, 0), 0, 240, 90);  // width 0: nothing
  EXPECT_EQ(InkIn(img, 240, 40, 300, 92), 0);
}

TEST_F(FontTest, PointsToPixelsTruncate) {
  EXPECT_EQ(canvas.PtToPx(10), 13);
  EXPECT_EQ(canvas.PtToPx(-1), -1);
  EXPECT_EQ(canvas.PtToPx(12), 16);
}

TEST_F(FontTest, WebFontFromMemoryIsUsedThenGone) {
  QFile file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray data = file.readAll();
  // A copy under a family name nothing else has: every "DejaVu" in its name table becomes "OrlixQ".
  data.replace(QByteArray("DejaVu"), QByteArray("OrlixQ"));
  data.replace(QByteArray("\0D\0e\0j\0a\0V\0u", 12), QByteArray("\0O\0r\0l\0i\0x\0Q", 12));
  const QString family = "OrlixQ Sans Mono";
  ASSERT_FALSE(QFontDatabase::families().contains(family));
  uintptr_t handle = 0;
  EXPECT_FALSE(canvas.LoadFontFromMemory("not a font at all", 17, handle));
  EXPECT_EQ(handle, 0u);
  ASSERT_TRUE(canvas.LoadFontFromMemory(data.constData(), uint32_t(data.size()), handle));
  EXPECT_NE(handle, 0u);
  EXPECT_TRUE(QFontDatabase::families().contains(family));
  TOrlixFontHandle f = Make(Desc("OrlixQ Sans Mono", 20));
  // Monospaced: every character as wide as the next.
  EXPECT_NEAR(canvas.MeasureText("iiii", f), canvas.MeasureText("MMMM", f), 0.01);
  canvas.UnloadFont(handle);
  EXPECT_FALSE(QFontDatabase::families().contains(family));
}

// The font system's starter (a program's toolkit application) runs once, just before the first font
// is made or loaded, and never for shapes alone.
TEST_F(FontTest, FontSystemStartsOnceBeforeTheFirstFont) {
  int starts = 0;
  canvas.StartFontsWith([&starts] { ++starts; });
  Begin(20, 20);
  canvas.FillRect(0, 0, 10, 10, Rgb(0, 0, 0));
  EXPECT_EQ(starts, 0);
  Make(Desc("DejaVu Sans", 20));
  Make(Desc("DejaVu Sans", 12));
  EXPECT_EQ(starts, 1);
  TOrlixQtCanvas other;
  other.StartFontsWith([&starts] { ++starts; });
  uintptr_t handle = 0;
  EXPECT_FALSE(other.LoadFontFromMemory("not a font at all", 17, handle));
  EXPECT_EQ(starts, 2);
}

// Decoration lines hang from their heights and fill whole rows: the overline the text box's top row,
// the underline the row at the ascent + 2, with the rows around them clear.
TEST_F(CanvasTest, DecorationLinesFillWholePixelRows) {
  TOrlixNativeContainer host(canvas);
  const auto doc = TOrlixDocument::CreateFromString(
      "<!doctype html><body style='margin:0;padding-top:10px'>"
      "<p id=p style='margin:0;color:black;text-decoration:overline underline'>H</p>",
      &host, "", "");
  doc->Render(100);
  Begin(100, 60);
  doc->Draw(canvas, 0, 0, TOrlixPosition::Make(0, 0, 100, 60));
  const int under = static_cast<int>(std::round(10 + doc->FindById("p")->GetCss().FontMetrics.Ascent + 2));
  for (int y : {10, under}) {
    EXPECT_PIXEL(0, y, 0, 0, 0);
    EXPECT_PIXEL(0, y - 1, 255, 255, 255);
    EXPECT_PIXEL(0, y + 1, 255, 255, 255);
  }
}

// A page drawn on a canvas is on a screen: its screen rules apply and its print rules do not.
TEST_F(CanvasTest, ScreenMediaRulesApply) {
  TOrlixNativeContainer host(canvas);
  const auto doc = TOrlixDocument::CreateFromString(
      "<!doctype html><style>@media screen { #s { width: 30px } } @media print { #p { width: 40px } }</style>"
      "<body><div id=s></div><div id=p style='width:10px'></div>",
      &host, "", "");
  doc->Render(100);
  EXPECT_FLOAT_EQ(doc->FindById("s")->GetCss().Width.GetValue(), 30);
  EXPECT_FLOAT_EQ(doc->FindById("p")->GetCss().Width.GetValue(), 10);
}
