// Pictures drawn inside pictures: a picture that refers to itself, two that refer to each other
// and a page that shows such a pair draw each picture once and stop, and a chain of distinct
// pictures stops at the nesting bound. The cycles are the files of tests/orlix/svg/cycles, whose
// references are relative to that folder (the working folder while a test draws them). And the
// time a picture may take: what is left when it is up, inside nested pictures too, is not drawn.
#include <QDir>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/orlix/paint/CanvasFixture.h"
#include "ui/orlix/svg/Orlix.SvgRenderer.Canvas.h"
#include "ui/orlix/view/Orlix.PageImage.h"

namespace {

const std::string kCycles = std::string(PNX_SOURCE_DIR) + "/tests/orlix/svg/cycles";

// Makes the cycles' folder the working folder for the life of the object.
class TInCyclesFolder {
 public:
  TInCyclesFolder() : Saved(QDir::currentPath()) { QDir::setCurrent(QString::fromStdString(kCycles)); }
  ~TInCyclesFolder() { QDir::setCurrent(Saved); }

 private:
  QString Saved;
};

std::string ReadCycleFile(const std::string& name) {
  std::ifstream in(kCycles + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Percent-escapes what a data: URL in an attribute cannot hold as it is.
std::string DataUrl(const std::string& svg) {
  std::string out = "data:image/svg+xml,";
  for (char c : svg) {
    if (c == '<' || c == '>' || c == '#' || c == '%' || c == '"') {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", unsigned(uint8_t(c)));
      out += b;
    } else {
      out += c;
    }
  }
  return out;
}

class SvgNesting : public CanvasTest {
 protected:
  void Draw(const std::string& text) {
    Begin(40, 40);
    TOrlixSvgCanvasRenderer r(canvas);
    float w = 0, h = 0;
    ASSERT_TRUE(r.LoadFromText(text.data(), text.size(), w, h));
    r.Draw(0, 0, 40, 40);
    EXPECT_EQ(canvas.SaveCount(), 0);
    EXPECT_TRUE(canvas.PictureChain().empty());
  }
};

TEST_F(SvgNesting, APictureThatDrawsItselfIsDrawnOnce) {
  TInCyclesFolder here;
  Draw(ReadCycleFile("self.svg"));
  EXPECT_PIXEL(10, 20, 255, 0, 0);
  EXPECT_PIXEL(30, 20, 255, 255, 255);  // the nested copy of itself draws nothing
}

TEST_F(SvgNesting, TwoPicturesThatDrawEachOtherAreEachDrawnOnce) {
  TInCyclesFolder here;
  Draw(ReadCycleFile("ping.svg"));
  EXPECT_PIXEL(5, 20, 0, 255, 0);       // ping
  EXPECT_PIXEL(15, 20, 0, 0, 255);      // pong inside ping
  EXPECT_PIXEL(22, 20, 255, 255, 255);  // ping inside pong would be green here
}

// Five distinct pictures, each filling one row of eight units and drawing the next over the whole
// box: the first four are drawn, the fifth is past the nesting bound.
TEST_F(SvgNesting, AChainOfDistinctPicturesStopsAtTheNestingBound) {
  std::string next;
  for (int level = 4; level >= 0; --level) {
    const std::string y = std::to_string(level * 8);
    next = "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'><rect y='" + y +
           "' width='40' height='8' fill='#00f'/>" +
           (next.empty() ? std::string() : "<image href=\"" + DataUrl(next) + "\" width='40' height='40'/>") + "</svg>";
  }
  Draw(next);
  for (int level = 0; level < int(kSvgMaxPictureNesting); ++level) EXPECT_PIXEL(20, level * 8 + 4, 0, 0, 255);
  EXPECT_PIXEL(20, 36, 255, 255, 255);
}

// Eight rows, then a picture of twenty more; the clock moves one millisecond whenever it is read,
// and the outermost picture may take ten: its rows are drawn, but the time is up before the nested
// picture's first element (with a clock of its own the nested one would draw nine rows).
TEST_F(SvgNesting, TheTimeIsUpForPicturesInsideTheOutermostToo) {
  std::string nested = "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'>";
  for (int y = 0; y < 20; ++y) nested += "<rect y='" + std::to_string(y) + "' width='40' height='1' fill='#00f'/>";
  nested += "</svg>";
  std::string outer = "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'>";
  for (int y = 0; y < 8; ++y) outer += "<rect y='" + std::to_string(y) + "' width='40' height='1' fill='#f00'/>";
  outer += "<image href=\"" + DataUrl(nested) + "\" y='20' width='40' height='20'/></svg>";
  uint64_t now = 0;
  canvas.PictureTimeLimit = {[&now] { return now++; }, 10};
  Draw(outer);
  EXPECT_PIXEL(20, 7, 255, 0, 0);
  EXPECT_PIXEL(20, 20, 255, 255, 255);
  canvas.EndBitmapRender();
  canvas.PictureTimeLimit = {};
  Draw(outer);
  EXPECT_PIXEL(20, 20, 0, 0, 255);
  EXPECT_PIXEL(20, 39, 0, 0, 255);
}

// The page shows ping (which draws pong, which would draw ping) and the picture of itself.
TEST(SvgNestingPage, APageWithPictureCyclesDrawsEachPictureOnce) {
  TInCyclesFolder here;
  TOrlixPageImage page(40, 100);
  page.Load(ReadCycleFile("page.html"), kCycles);
  const QImage image = page.Paint();
  ASSERT_EQ(image.height(), 80);
  EXPECT_EQ(image.pixelColor(5, 20), QColor(0, 255, 0));
  EXPECT_EQ(image.pixelColor(15, 20), QColor(0, 0, 255));
  EXPECT_EQ(image.pixelColor(22, 20), QColor(255, 255, 255));
  EXPECT_EQ(image.pixelColor(10, 60), QColor(255, 0, 0));
  EXPECT_EQ(image.pixelColor(30, 60), QColor(255, 255, 255));
}

}  // namespace
