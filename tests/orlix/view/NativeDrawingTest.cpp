// What the native container draws for the document: list markers, background image layers with
// their repeat modes, and text-transform, checked on a canvas that records its calls, and on pixels
// where the whole page is involved.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/orlix/css/Orlix.Background.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.ElInput.h"
#include "ui/orlix/paint/Orlix.Canvas.Qt.h"
#include "ui/orlix/paint/Orlix.PaintBackground.h"
#include "ui/orlix/paint/Orlix.RecordingCanvas.h"
#include "ui/orlix/view/Orlix.HtmlView.h"
#include "ui/orlix/view/Orlix.NativeContainer.h"
#include "ui/orlix/view/Orlix.PageImage.h"

namespace {

// Records the calls as text over a canvas that decodes the images; draws nothing (no target).
class TDrawingRecord {
 public:
  // The calls since the last Clear, " | " between them, without the state saves and restores,
  // which are counted instead.
  std::string Joined() {
    std::string s;
    for (const auto& l : Canvas.Lines()) {
      if (l == "save" || l == "restore") {
        ++(l == "save" ? Saves : Restores);
        continue;
      }
      s += (s.empty() ? "" : " | ") + l;
    }
    Canvas.Clear();
    return s;
  }
  void Clear() { Joined(); }
  TOrlixQtCanvas Images;
  TOrlixRecordingCanvas Canvas{&Images};
  int Saves = 0, Restores = 0;
};

// A w x h PNG, blue in its left blueWidth columns (all of it by default), transparent after.
std::string StripPngBytes(int w, int h, int blueWidth = -1) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < (blueWidth < 0 ? w : blueWidth); ++x) image.setPixelColor(x, y, QColor(0, 0, 255));
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

class NativeDrawing : public testing::Test {
 protected:
  TOrlixFontObject* Font() {
    TOrlixFontDescription d;
    d.Family = "sans-serif";
    d.Size = 16;
    TOrlixFontMetrics metrics;
    if (!FontHandle) FontHandle = Host.CreateFont(d, nullptr, metrics);
    return FontHandle;
  }
  void TearDown() override {
    if (FontHandle) Host.DeleteFont(FontHandle);
  }

  TDrawingRecord Record;
  TOrlixRecordingCanvas& Canvas = Record.Canvas;
  TOrlixNativeContainer Host{Canvas};
  TOrlixFontObject* FontHandle = nullptr;
};

TEST_F(NativeDrawing, OrdinalMarkersAreTextInTheListsNumbering) {
  struct TCase {
    uint8_t Type;
    int32_t Ordinal;
    const char* Text;
  } cases[] = {
      {cssListStyleTypeDecimal, 12, "12."},
      {cssListStyleTypeDecimalLeadingZero, 7, "07."},
      {cssListStyleTypeLowerAlpha, 28, "ab."},
      {cssListStyleTypeUpperLatin, 26, "Z."},
      {cssListStyleTypeLowerRoman, 1994, "mcmxciv."},
      {cssListStyleTypeUpperRoman, 4000, "4000."},  // past the roman range: decimal
      {cssListStyleTypeLowerGreek, 3, "\xCE\xB3."},
      {cssListStyleTypeArmenian, 5, "5."},  // no numbering of its own: decimal
  };
  for (const TCase& c : cases) {
    Record.Clear();
    TOrlixListMarker marker;
    marker.Box = TOrlixPosition::Make(4, 20, 30, 18);
    marker.ListStyleType = c.Type;
    marker.Index = c.Ordinal;
    marker.Font = Font();
    Host.DrawListMarker(Canvas, marker);
    EXPECT_EQ(Record.Joined(), std::string("text \"") + c.Text + "\" 4,20 30x18 #00000000") << int(c.Type);
    // Without a font there is nothing to write the ordinal with.
    Record.Clear();
    marker.Font = nullptr;
    Host.DrawListMarker(Canvas, marker);
    EXPECT_EQ(Record.Joined(), "");
  }
  TOrlixListMarker none;
  none.ListStyleType = cssListStyleTypeNone;
  none.Font = Font();
  none.Box = TOrlixPosition::Make(0, 0, 10, 10);
  Host.DrawListMarker(Canvas, none);
  EXPECT_EQ(Record.Joined(), "");
}

TEST_F(NativeDrawing, BackgroundImagesTileAsTheirRepeatSays) {
  Host.AddImage("tile", StripPngBytes(8, 6));
  // An image layer as the elements draw it: the host finds the image, the painting rules tile it.
  const auto draw = [&](const TOrlixBackgroundLayerParams& params, const char* url) {
    TOrlixLayerPaint layer;
    layer.Kind = lkImage;
    layer.Image = Host.FindImage(url, "");
    PaintBackgroundLayer(Canvas, params, layer);
  };
  struct TCase {
    uint8_t Repeat;
    const char* Expected;
  } cases[] = {
      {cssBackgroundRepeatRepeat, "clip 0,0 100x50 | image-tiles 10,5 8x6 over 0,0 100x50"},
      {cssBackgroundRepeatRepeatX, "clip 0,0 100x50 | image-tiles 10,5 8x6 over 0,5 100x6"},
      {cssBackgroundRepeatRepeatY, "clip 0,0 100x50 | image-tiles 10,5 8x6 over 10,0 8x50"},
      {cssBackgroundRepeatNoRepeat, "clip 0,0 100x50 | image 10,5 8x6"},
  };
  for (const TCase& c : cases) {
    Record.Clear();
    TOrlixBackgroundLayerParams p;
    p.BorderBox = p.ClipBox = TOrlixPosition::Make(0, 0, 100, 50);
    p.OriginBox = TOrlixPosition::Make(10, 5, 8, 6);
    p.Repeat = c.Repeat;
    draw(p, "#tile");
    EXPECT_EQ(Record.Joined(), c.Expected) << int(c.Repeat);
  }
  EXPECT_EQ(Record.Saves, 4);
  EXPECT_EQ(Record.Restores, 4);
  // Rounded corners cut the tiles; an empty tile or a missing image draws nothing and leaves the
  // state alone.
  Record.Clear();
  TOrlixBackgroundLayerParams p;
  p.ClipBox = TOrlixPosition::Make(0, 0, 40, 40);
  p.OriginBox = TOrlixPosition::Make(0, 0, 8, 6);
  p.Radii.TopLeftX = p.Radii.TopLeftY = 5;
  draw(p, "#tile");
  EXPECT_EQ(Record.Joined(), "clip 0,0 40x40 radii 5/5 0/0 0/0 0/0 | image-tiles 0,0 8x6 over 0,0 40x40");
  Record.Clear();
  p.OriginBox.Width = 0;
  draw(p, "#tile");
  p.OriginBox.Width = 8;
  draw(p, "#missing");
  EXPECT_EQ(Record.Joined(), "");
  // Spaced tiles are drawn one by one, the gap after each, both ways from the first tile over the
  // clip box; so many that the gaps are slivers are tiled by the canvas without them.
  TOrlixBackgroundLayerParams s;
  s.ClipBox = TOrlixPosition::Make(0, 0, 30, 20);
  s.OriginBox = TOrlixPosition::Make(10, 0, 8, 6);
  s.Repeat = cssBackgroundRepeatRepeat;
  s.SpaceX = 2;
  s.SpaceY = 4;
  draw(s, "#tile");
  EXPECT_EQ(Record.Joined(),
            "clip 0,0 30x20 | image 0,0 8x6 | image 10,0 8x6 | image 20,0 8x6 | image 0,10 8x6 | image 10,10 8x6 | "
            "image 20,10 8x6");
  Record.Clear();
  s.ClipBox = TOrlixPosition::Make(0, 0, 4000, 4000);
  s.SpaceX = s.SpaceY = 0.01f;
  draw(s, "#tile");
  EXPECT_EQ(Record.Joined(), "clip 0,0 4000x4000 | image-tiles 10,0 8x6 over 0,0 4000x4000");
  EXPECT_EQ(Record.Saves, Record.Restores);
}

TEST_F(NativeDrawing, TextTransformMapsCaseByCharacters) {
  struct TCase {
    const char* Text;
    uint8_t Transform;
    const char* Expected;
  } cases[] = {
      {"hello wide\tworld", cssTextTransformCapitalize, "Hello Wide\tWorld"},
      {"\xC3\xA9lan vITAL", cssTextTransformCapitalize, "\xC3\x89lan VITAL"},  // é -> É; the rest kept
      {"  x\ny", cssTextTransformCapitalize, "  X\nY"},
      {"stra\xC3\x9F"
       "e",
       cssTextTransformUppercase, "STRASSE"},  // ß becomes two letters
      {"\xC3\x89T\xC3\x89", cssTextTransformLowercase, "\xC3\xA9t\xC3\xA9"},
      {"Mixed Case", cssTextTransformNone, "Mixed Case"},
  };
  for (const TCase& c : cases) {
    std::string text = c.Text;
    Host.TransformText(text, c.Transform);
    EXPECT_EQ(text, c.Expected) << c.Text;
  }
}

// The transform reaches the page: runs measure and draw their transformed text, text content keeps
// the source, and button labels are transformed too.
TEST(NativeDrawingPage, TextTransformAppliesToRunsAndButtonLabels) {
  TOrlixHtmlView view;
  view.resize(400, 200);
  view.LoadHtml(
      "<p id=p style='text-transform:uppercase'>quiet words</p>"
      "<p style='text-transform:capitalize'>two words</p>"
      "<button id=b style='text-transform:uppercase'>go on</button><button id=e "
      "style='text-transform:lowercase'></button>");
  view.GetCore().LayoutIfNeeded();
  TOrlixDocument* doc = view.GetDocument();
  ASSERT_NE(doc, nullptr);
  std::string content;
  doc->GetRoot()->AppendTextContent(content);
  EXPECT_NE(content.find("quiet words"), std::string::npos);
  std::vector<std::string> words;
  std::function<void(TOrlixElement*)> walk = [&](TOrlixElement* e) {
    if (e->IsText() && !e->IsSpace()) words.push_back(e->GetText());
    for (TOrlixElement* child : e->GetChildren()) walk(child);
  };
  walk(doc->GetRoot());
  EXPECT_EQ(words, (std::vector<std::string>{"QUIET", "WORDS", "Two", "Words", "GO", "ON"}));
  auto* button = dynamic_cast<TOrlixElButton*>(doc->FindById("b"));
  auto* empty = dynamic_cast<TOrlixElButton*>(doc->FindById("e"));
  ASSERT_TRUE(button && empty);
  EXPECT_EQ(button->GetLabel(), "GO ON");
  EXPECT_EQ(empty->GetLabel(), "button");
}

// A repeat-x strip of blue tiles across the top of a box: the row under it stays white.
TEST(NativeDrawingPage, RepeatXPaintsOneRowAcrossTheBox) {
  TOrlixHtmlView view;
  view.resize(200, 100);
  view.AddImage("strip", StripPngBytes(10, 10));
  view.LoadHtml(
      "<body style='margin:0'><div style='width:150px;height:60px;background:url(#strip) repeat-x 0 20px'>"
      "</div></body>");
  const QImage shot = view.grab().toImage();
  EXPECT_EQ(shot.pixelColor(5, 25), QColor(0, 0, 255));
  EXPECT_EQ(shot.pixelColor(145, 25), QColor(0, 0, 255));
  EXPECT_EQ(shot.pixelColor(5, 15), QColor(255, 255, 255));
  EXPECT_EQ(shot.pixelColor(5, 35), QColor(255, 255, 255));
  EXPECT_EQ(shot.pixelColor(155, 25), QColor(255, 255, 255));  // beyond the box
}

// space and round on a page. space: 10 px tiles in a 46 x 25 box, four across with 2 px between
// and two down with 5 px between. round: tiles blue in their left half in a 44 x 20 box, four
// across stretched to 11 px (blue to 5.5 px into each), two down as they are.
TEST(NativeDrawingPage, SpaceAndRoundFitWholeTiles) {
  TOrlixHtmlView view;
  view.resize(100, 60);
  view.AddImage("tile", StripPngBytes(10, 10));
  const auto shot = [&](const char* repeat) {
    view.LoadHtml(std::string("<body style='margin:0'><div style='width:46px;height:25px;background:url(#tile) ") +
                  repeat + "'></div></body>");
    return view.grab().toImage();
  };
  const QColor blue(0, 0, 255), white(255, 255, 255);
  const QImage space = shot("space");
  for (int x : {0, 9, 12, 21, 24, 36, 45}) EXPECT_EQ(space.pixelColor(x, 2), blue) << "space x " << x;
  for (int x : {10, 11, 22, 23, 34, 35, 46}) EXPECT_EQ(space.pixelColor(x, 2), white) << "space x " << x;
  for (int y : {0, 9, 15, 24}) EXPECT_EQ(space.pixelColor(2, y), blue) << "space y " << y;
  for (int y : {10, 14, 25}) EXPECT_EQ(space.pixelColor(2, y), white) << "space y " << y;
  const QImage spaceX = shot("space no-repeat 0 100%");
  EXPECT_EQ(spaceX.pixelColor(45, 20), blue);
  EXPECT_EQ(spaceX.pixelColor(45, 10), white);  // one row, at the bottom: the position still counts down
  view.AddImage("half", StripPngBytes(10, 10, 5));
  view.LoadHtml("<body style='margin:0'><div style='width:44px;height:20px;background:url(#half) round'></div></body>");
  const QImage round = view.grab().toImage();
  // Stretched tiles blend a little with their neighbour at the edges.
  const auto near = [](const QColor& c, const QColor& want) {
    return std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) + std::abs(c.blue() - want.blue()) <= 32;
  };
  for (int x : {0, 4, 11, 15, 22, 26, 33, 37}) EXPECT_TRUE(near(round.pixelColor(x, 15), blue)) << "round x " << x;
  for (int x : {7, 17, 29, 40}) EXPECT_TRUE(near(round.pixelColor(x, 15), white)) << "round x " << x;
}

// The developer tool's page image and the view are one host and one painting road: a tiled
// background image read from the page's folder gives the same pixels through both, for every
// repeat mode, and the tiles really repeat (the third tile across and down is there).
TEST(NativeDrawingPage, ThePageImageAndTheViewTileAlike) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  {
    QFile file(dir.filePath("tile.png"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(StripPngBytes(10, 10, 4)));
  }
  const std::string folder = dir.path().toStdString();
  TOrlixHtmlView view;
  view.resize(160, 100);
  TOrlixPageImage page(160, 100);
  for (const char* repeat : {"repeat", "repeat-x", "repeat-y", "no-repeat", "space", "round", "repeat 3px 2px"}) {
    const std::string html = std::string("<body style='margin:0'><div style='width:107px;height:64px;background:") +
                             "url(tile.png) " + repeat + "'></div><p style='margin:0;height:20px'></p></body>";
    view.LoadHtml(html, folder);
    page.Load(html, folder);
    const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage image = page.Paint().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(160, 84)) << repeat;
    EXPECT_EQ(image, shot.copy(0, 0, 160, 84)) << repeat;
  }
  const QImage tiled = page.Paint();  // repeat 3px 2px: the first tile at 3, 2
  EXPECT_EQ(tiled.pixelColor(3 + 20 + 1, 2 + 20 + 1), QColor(0, 0, 255));
  EXPECT_EQ(tiled.pixelColor(3 + 20 + 6, 2 + 20 + 1), QColor(255, 255, 255));
}

}  // namespace
