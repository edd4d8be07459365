// Images in pages (the picture fills the content box, cut to the CSS radii; an animation's
// current frame replaces it), the animation cursor, and two canvas faults: a zero-width side of a
// square border and the serif family.
#include <QImage>
#include <fstream>

#include "tests/orlix/paint/CanvasFixture.h"
#include "tests/orlix/paint/PaintPageSupport.h"
#include "tests/support/TestSupport.h"
#include "ui/orlix/dom/Orlix.ElImage.h"
#include "ui/orlix/images/Orlix.AnimatedImage.h"

namespace {

using painttest::PaintPage;

TOrlixImageObject* Frame(int n) { return reinterpret_cast<TOrlixImageObject*>(static_cast<uintptr_t>(n)); }

TEST(AnimationCursor, AdvancesLoopsFinishesAndPauses) {
  TOrlixAnimatedImage image;
  image.AddFrame(Frame(1), 100);
  image.AddFrame(Frame(2), 5);  // raised to 20 ms
  image.LoopCount = 2;
  EXPECT_EQ(image.GetFrame(1).Delay, 20);
  TOrlixAnimationCursor c(&image, nullptr, 1000);
  EXPECT_EQ(c.GetCurrentFrame(), Frame(1));
  EXPECT_FALSE(c.Advance(1099));  // frame 1 shows until 1100
  EXPECT_TRUE(c.Advance(1150));   // late: the next due time counts from now
  EXPECT_EQ(c.GetCurrentFrame(), Frame(2));
  EXPECT_EQ(c.NextFrameTime, 1170u);
  c.Pause(1160);
  c.Resume(1260);  // 100 ms paused are not counted
  EXPECT_FALSE(c.Advance(1269));
  EXPECT_TRUE(c.Advance(1270));  // the first loop is done: back to frame 1
  EXPECT_EQ(c.GetCurrentFrame(), Frame(1));
  EXPECT_TRUE(c.Advance(1370));
  EXPECT_FALSE(c.Advance(5000));  // two loops played: the last frame stays
  EXPECT_TRUE(c.Finished);
  EXPECT_EQ(c.GetCurrentFrame(), Frame(2));
  TOrlixAnimatedImage still;
  still.AddFrame(Frame(3), 50);
  TOrlixAnimationCursor one(&still, nullptr, 0);
  EXPECT_FALSE(one.Advance(1000));  // a single frame never changes
  TOrlixAnimationCursor none(nullptr, nullptr, 0);
  EXPECT_EQ(none.GetCurrentFrame(), nullptr);
}

// A host that animates "anim.png" with two frames of its own and records start and stop.
class TAnimatingHost : public painttest::TFixedTextHost {
 public:
  using TFixedTextHost::TFixedTextHost;
  TOrlixAnimatedImage* GetAnimatedImage(const std::string& url, const std::string&) override {
    return url == "anim.png" ? &Animation : nullptr;
  }
  TOrlixAnimationCursor* StartAnimation(TOrlixElement* element, TOrlixAnimatedImage* image) override {
    ++Started;
    Cursor = std::make_unique<TOrlixAnimationCursor>(image, element, 0);
    return Cursor.get();
  }
  void StopAnimation(TOrlixAnimationCursor* cursor) override {
    if (cursor == Cursor.get()) ++Stopped;
  }
  TOrlixAnimatedImage Animation;
  std::unique_ptr<TOrlixAnimationCursor> Cursor;
  int Started = 0, Stopped = 0;
};

class ImagePaint : public PaintPage {
 protected:
  void SetUp() override {
    QImage green(10, 10, QImage::Format_ARGB32);
    green.fill(QColor(0, 160, 0));
    ASSERT_TRUE(green.save(QString::fromStdString(Dir / "green.png")));
    QImage blue(10, 10, QImage::Format_ARGB32);
    blue.fill(QColor(0, 0, 200));
    ASSERT_TRUE(blue.save(QString::fromStdString(Dir / "anim.png")));
  }
  pnxtest::TTempDir Dir;
};

TEST_F(ImagePaint, FillsTheContentBoxCutToTheRadii) {
  Render(
      "<body style='margin:0'><img id=i src='green.png' style='position:absolute; left:10px; top:10px; "
      "width:40px; height:40px; padding:5px; border-radius:25px'>",
      320, 200, Dir.Path());
  EXPECT_RGB(35, 35, 0, 160, 0);      // the middle of the content box (15..55)
  EXPECT_RGB(16, 16, 255, 255, 255);  // a corner outside the rounding
  EXPECT_RGB(53, 35, 0, 160, 0);
  EXPECT_RGB(57, 35, 255, 255, 255);  // the padding stays empty
}

TEST_F(ImagePaint, SvgPictureIsDrawnAtTheBoxSize) {
  {
    std::ofstream svg(Dir / "pic.svg");
    svg << "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='5' height='10' fill='red'/></svg>";
  }
  Render(
      "<body style='margin:0'><img id=i src='pic.svg' style='position:absolute; left:0; top:0'>"
      "<img id=j src='pic.svg' style='position:absolute; left:20px; top:0; width:40px'>",
      320, 200, Dir.Path());
  EXPECT_EQ(Content("i").Width, 10);
  EXPECT_EQ(Content("j").Height, 40);
  EXPECT_RGB(2, 5, 255, 0, 0);
  EXPECT_RGB(7, 5, 255, 255, 255);
  EXPECT_RGB(38, 35, 255, 0, 0);  // scaled up four times: the red half is 20 px wide
  EXPECT_RGB(42, 35, 255, 255, 255);
}

TEST_F(ImagePaint, AnimationFrameReplacesTheImageUntilSrcGoes) {
  Tree.reset();
  Doc.reset();
  auto host = std::make_unique<TAnimatingHost>(Canvas, Dir.Path());
  TAnimatingHost& h = *host;
  TOrlixImageHandle frame = Canvas.LoadImage(Dir / "green.png");
  h.Animation.AddFrame(frame, 100);
  h.Animation.AddFrame(frame, 100);
  Host = std::move(host);
  Doc = TOrlixDocument::CreateFromString(
      "<body style='margin:0'><img id=i src='anim.png' style='position:absolute; left:0; top:0; width:20px'>",
      Host.get(), "", "");
  Tree = std::make_unique<TOrlixRenderTree>(Doc.get());
  Tree->Build();
  Tree->Render(100);
  W = H = 40;
  Repaint();
  auto* image = static_cast<TOrlixElImage*>(El("i"));
  EXPECT_EQ(h.Started, 1);
  EXPECT_EQ(image->GetAnimation(), h.Cursor.get());
  EXPECT_RGB(10, 10, 0, 160, 0);  // the frame, not the blue still picture
  image->UpdateAnimation();       // the same Src: nothing new
  EXPECT_EQ(h.Started, 1);
  image->SetAttr("src", "");
  image->ParseAttributes();
  image->ComputeStyles(false);
  EXPECT_EQ(h.Stopped, 1);
  EXPECT_EQ(image->GetAnimation(), nullptr);
  Tree.reset();
  Doc.reset();
  Canvas.FreeImage(frame);
}

// A square border with only its left side: the other sides, of width 0, draw nothing, also at
// fractional positions.
TEST_F(CanvasTest, ZeroWidthSidesOfASquareBorderStayEmpty) {
  Begin(60, 40);
  TOrlixBoxBorders b;
  b.Left = {4, bsSolid, Rgb(200, 0, 0)};
  canvas.DrawBorders(b, {10.5f, 10.3f, 40, 20.4f}, false);
  EXPECT_PIXEL(12, 20, 200, 0, 0);
  for (int x = 16; x < 50; x += 3) {
    EXPECT_PIXEL(x, 10, 255, 255, 255);  // the top edge
    EXPECT_PIXEL(x, 30, 255, 255, 255);  // the bottom edge
  }
  for (int y = 12; y < 30; y += 3) EXPECT_PIXEL(50, y, 255, 255, 255);  // the right edge
}

TEST(CanvasFonts, SerifIsNotSans) {
  TOrlixQtCanvas canvas;
  auto width = [&](const char* family) {
    TOrlixFontDescription d;
    d.Family = family;
    d.Size = 20;
    TOrlixFontMetrics m;
    TOrlixFontHandle f = canvas.CreateFont(d, m);
    const float w = canvas.MeasureText("Illustrative Quality", f);
    canvas.DeleteFont(f);
    return w;
  };
  const float serif = width("serif"), sans = width("sans-serif");
  EXPECT_GT(serif, 0);
  EXPECT_NE(serif, sans);
  EXPECT_EQ(width("'Nope', serif"), serif);  // the generic family after a missing one
  EXPECT_EQ(width("monospace"), width("monospace, serif"));
}

// Generic families draw in the faces fontconfig picks for them, as a browser on Linux does; a
// family that is not installed falls through to the next one in the list.
TEST(CanvasFonts, GenericFamiliesFollowFontconfig) {
  if (!pnxtest::HaveTool("fc-match")) GTEST_SKIP() << "fc-match is not installed";
  TOrlixQtCanvas canvas;
  auto width = [&](const std::string& family) {
    TOrlixFontDescription d;
    d.Family = family;
    d.Size = 20;
    TOrlixFontMetrics m;
    TOrlixFontHandle f = canvas.CreateFont(d, m);
    const float w = canvas.MeasureText("Illustrative Quality 0123", f);
    canvas.DeleteFont(f);
    return w;
  };
  for (const char* generic : {"serif", "sans-serif", "monospace", "cursive", "fantasy", "system-ui"}) {
    SCOPED_TRACE(generic);
    const std::string face = pnxtest::RunOk("fc-match -f '%{family[0]}' " + std::string(generic));
    ASSERT_FALSE(face.empty());
    EXPECT_EQ(width(generic), width("\"" + face + "\""));
    EXPECT_EQ(width("\"No Such Face\", " + std::string(generic)), width(generic));
  }
}

}  // namespace
