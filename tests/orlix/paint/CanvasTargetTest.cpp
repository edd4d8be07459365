// Frames of the Qt canvas on its targets: a widget during its paint event and an image at a
// device-pixel scale.
#include <QPaintEvent>
#include <QWidget>

#include "tests/orlix/paint/CanvasFixture.h"

namespace {

class TCanvasWidget : public QWidget {
 public:
  void paintEvent(QPaintEvent*) override {
    canvas.BeginPaint(this);
    canvas.FillRect(0, 0, 20, 10, Rgb(255, 0, 0));
    canvas.PushOpacity(0.5f);  // left open: the frame's end pops it
    canvas.FillRect(20, 0, 20, 10, Rgb(0, 0, 255));
    canvas.EndPaint();
  }
  TOrlixQtCanvas canvas;
};

}  // namespace

TEST(OrlixCanvasTargets, WidgetPaintEventFrame) {
  TCanvasWidget w;
  w.resize(40, 10);
  const QImage img = w.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(img.isNull());
  const int r = img.width() / 40;  // the device-pixel ratio
  EXPECT_EQ(QColor(img.pixel(5 * r, 5 * r)).red(), 255);
  const QColor half = img.pixelColor(30 * r, 5 * r);
  const QColor back = w.palette().window().color();  // half blue over the window's background
  EXPECT_NEAR(half.blue(), (255 + back.blue()) / 2, 3);
  EXPECT_NEAR(half.red(), back.red() / 2, 3);
  EXPECT_EQ(w.canvas.LayerCount(), 0);
}

TEST(OrlixCanvasTargets, ScaleAppliesAtBeginPaintAndSnapsToDevicePixels) {
  QImage img(100, 100, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::white);
  TOrlixQtCanvas canvas;
  canvas.SetScale(2);
  canvas.BeginPaint(&img);
  canvas.FillRect(10.3f, 10.3f, 5, 5, Rgb(0, 0, 0));  // device 20.6 .. 30.6 -> 21 .. 31
  canvas.EndPaint();
  canvas.FillRect(0, 0, 100, 100, Rgb(255, 0, 0));  // after the frame: nothing
  EXPECT_EQ(qRed(img.pixel(21, 21)), 0);
  EXPECT_EQ(qRed(img.pixel(30, 30)), 0);
  EXPECT_EQ(qRed(img.pixel(20, 25)), 255);
  EXPECT_EQ(qRed(img.pixel(31, 25)), 255);
  EXPECT_EQ(qGreen(img.pixel(0, 0)), 255);
}

TEST(OrlixCanvasTargets, GroupsKeepTheResolutionOfAHighDensityTarget) {
  QImage img(40, 40, QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(2);  // 20 x 20 pixels of two device pixels each
  img.fill(Qt::white);
  TOrlixQtCanvas canvas;
  canvas.BeginPaint(&img);
  canvas.PushOpacity(1.0f);
  canvas.BeginPath();  // half a pixel wide: one device column
  canvas.MoveTo(10, 0);
  canvas.LineTo(10.5f, 0);
  canvas.LineTo(10.5f, 20);
  canvas.LineTo(10, 20);
  canvas.FillPath(Rgb(0, 0, 0), frNonZero);
  canvas.PopOpacity();
  canvas.EndPaint();
  EXPECT_EQ(qRed(img.pixel(20, 10)), 0);
  EXPECT_EQ(qRed(img.pixel(21, 10)), 255);
  EXPECT_EQ(qRed(img.pixel(19, 10)), 255);
}

TEST(OrlixCanvasTargets, FramesThroughTheAbstractCanvasPaintTheGivenTarget) {
  QImage img(10, 10, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::white);
  TOrlixQtCanvas qt;
  TOrlixCanvas& canvas = qt;
  canvas.BeginPaint();  // no target yet: the frame draws nothing
  canvas.FillRect(0, 0, 10, 10, Rgb(0, 0, 0));
  canvas.EndPaint();
  EXPECT_EQ(qRed(img.pixel(5, 5)), 255);
  qt.SetTarget(&img);
  canvas.BeginPaint();
  canvas.FillRect(0, 0, 10, 10, Rgb(0, 0, 0));
  canvas.EndPaint();
  EXPECT_EQ(qRed(img.pixel(5, 5)), 0);
}

// Taking the bitmap render's pixels ends the render (open layers composed) and leaves no painter on
// them, so copies share them.
TEST_F(CanvasTest, TakenRenderImageIsFinishedAndNotPainted) {
  Begin(20, 10, Rgb(255, 255, 255));
  canvas.FillRect(0, 0, 10, 10, Rgb(255, 0, 0));
  canvas.PushOpacity(0.5f);  // left open: taking the pixels composes it
  canvas.FillRect(10, 0, 10, 10, Rgb(0, 0, 255));
  const QImage image = canvas.TakeRenderImage();
  EXPECT_EQ(canvas.RenderImage(), nullptr);
  ASSERT_EQ(image.size(), QSize(20, 10));
  EXPECT_FALSE(image.paintingActive());
  EXPECT_TRUE(Near(image.pixelColor(5, 5), 255, 0, 0));
  EXPECT_TRUE(Near(image.pixelColor(15, 5), 127, 127, 255));
  EXPECT_TRUE(canvas.TakeRenderImage().isNull());
}
