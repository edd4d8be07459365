// Painting at a scale factor: a bitmap that stands for part of a device draws on that device's
// pixels, so that the tree's rows and header are as sharp as what a painter draws on the device
// itself, wherever their logical points fall between device pixels, and meet without seams.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QImage>
#include <QPainter>
#include <cmath>

#include "tests/tree/TreeFixture.h"

using treetest::TTestTree;

namespace {

// A device at a ratio: an image of that many pixels per logical pixel, white.
QImage Device(int width, int height, double ratio) {
  QImage image(static_cast<int>(std::ceil(width * ratio)), static_cast<int>(std::ceil(height * ratio)),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::white);
  return image;
}

// A picture with detail in every pixel (a blurred or enlarged copy loses it).
TBriselImage Checkers(int size) {
  TBriselImage image(size, size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) image.Image().setPixel(x, y, (x + y) % 2 ? 0xFF2060C0u : 0xFFF0E040u);
  return image;
}

// Something of everything a row or a header cell holds: a background, text, one-pixel lines, a
// frame, dots, a glyph path and a picture.
void Scene(TBriselCanvas& c, const TBriselImage& picture) {
  c.FillRectColor({0, 0, 120, 23}, RGBColor(230, 240, 250));
  c.Font.Color = clBlack;
  TRect text{4, 0, 84, 23};
  c.DrawText("Raw TYPE Il|1", text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  c.PenColor = RGBColor(0, 0, 200);
  c.Line(0, 22, 120, 22);
  c.Line(101, 2, 101, 21);
  c.FrameRect({103, 3, 117, 17});
  c.BrushColor = RGBColor(128, 128, 128);
  c.DottedHLine(0, 120, 20);
  TBriselPath glyph;
  glyph.MoveTo(105, 5);
  glyph.LineTo(115, 10);
  glyph.LineTo(105, 15);
  glyph.Close();
  c.FillPath(glyph, RGBColor(200, 0, 0));
  c.StretchDraw({84, 4, 100, 20}, picture);
}

int Differences(const QImage& a, const QImage& b) {
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
  return n;
}

// The tree's widget painted onto a device of the ratio with its corner at logical (3, 5): the
// rows then start between device pixels at every fractional ratio.
const QPoint kAt(3, 5);
QImage Render(TTestTree& t, double ratio) {
  QWidget* w = t->Widget();
  QImage device = Device(w->width() + 10, w->height() + 10, ratio);
  QPainter p(&device);
  w->render(&p, kAt);
  return device;
}

// The device pixels a logical span covers on a device of the ratio, drawn at logical Offset.
int DeviceEdge(int logical, int offset, double ratio) { return qRound((logical + offset) * ratio); }

}  // namespace

// The scene drawn into a bitmap that matches a device at a point, then copied there, gives the
// very pixels that drawing it on the device directly gives: text, lines and pictures at full
// resolution, all of it where the device puts it, at every ratio and offset.
TEST(BriselDevicePixels, AMatchedBitmapDrawsWhatTheDeviceDraws) {
  for (double ratio : {1.0, 1.25, 1.5, 1.75, 2.0}) {
    const TBriselImage picture = Checkers(qRound(16 * ratio));
    for (QPoint at : {QPoint(0, 0), QPoint(1, 1), QPoint(3, 2), QPoint(5, 7)}) {
      SCOPED_TRACE(testing::Message() << "ratio " << ratio << " at " << at.x() << "," << at.y());
      QImage direct = Device(130, 32, ratio), copied = Device(130, 32, ratio);
      {
        QPainter p(&direct);
        TBriselCanvas device(&p);
        device.SetWindowOrg(-at.x(), -at.y());
        EXPECT_EQ(device.DeviceRatio(), ratio);
        Scene(device, picture);
      }
      {
        QPainter p(&copied);
        TBriselCanvas device(&p);
        TBriselCanvas bitmap(120, 23);
        bitmap.MatchDevice(device, {at.x(), at.y()});
        EXPECT_EQ(bitmap.DeviceRatio(), ratio);
        Scene(bitmap, picture);
        device.CopyFrom(bitmap, {0, 0, 120, 23}, {at.x(), at.y()});
      }
      EXPECT_EQ(Differences(direct, copied), 0);
    }
  }
}

// What the tree's rows and header show at a ratio is what a painter draws on a device of that
// ratio: text drawn in a cell and in an owner-drawn header cell matches the same text drawn by a
// painter directly, pixel for pixel (an enlarged logical picture repeats rows and columns).
TEST(BriselDevicePixels, RowsAndHeaderShowTextAsThePainterDrawsIt) {
  TTestTree t(6, 2);
  t->Header().SetOptions(t->Header().Options() + TBriselHeaderOptions{hoOwnerDraw});
  t->Header().Columns()[0]->Style = vsOwnerDraw;
  const TRect probe{4, 2, 84, 17};  // inside a cell (90 wide) or a header cell
  auto drawProbe = [&](TBriselCanvas* c, TRect cell) {
    TRect r{cell.Left + probe.Left, cell.Top + probe.Top, cell.Left + probe.Right, cell.Top + probe.Bottom};
    c->FillRectColor(r, clWhite);
    c->Font.Family = "DejaVu Sans";
    c->Font.PixelSize = 12;
    c->Font.Color = clBlack;
    c->DrawText("Raw Type 0.5", r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  };
  t->OnHeaderDraw = [&](TBaseBriselTree*, TBriselHeader*, TBriselCanvas* c, TBriselTreeColumn*, const TRect& r, bool,
                        bool, TBriselDropMarkMode) { drawProbe(c, r); };
  t->OnAfterCellPaint = [&](TBaseBriselTree*, TBriselCanvas* c, PBriselNode node, TColumnIndex column, const TRect& r) {
    if (column == 1 && (node == t.Visible(1) || node == t.Visible(2))) drawProbe(c, r);
  };
  t->Widget()->show();
  const int header = t->Header().Height(), rowH = static_cast<int>(t->DefaultNodeHeight());
  const int col1 = t->Header().Columns()[1]->Left();
  for (double ratio : {1.25, 1.5, 1.75, 2.0}) {
    const QImage tree = Render(t, ratio);
    for (QPoint cell : {QPoint(0, 0), QPoint(col1, header + rowH), QPoint(col1, header + 2 * rowH)}) {
      SCOPED_TRACE(testing::Message() << "ratio " << ratio << " cell " << cell.x() << "," << cell.y());
      QImage reference =
          Device(static_cast<int>(tree.width() / ratio) + 1, static_cast<int>(tree.height() / ratio) + 1, ratio);
      QPainter p(&reference);
      QFont font("DejaVu Sans");
      font.setPixelSize(12);
      p.setFont(font);
      const QRect r(kAt + cell + QPoint(probe.Left, probe.Top), QSize(probe.Width(), probe.Height()));
      p.setClipRect(r);
      p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, "Raw Type 0.5");
      p.end();
      int ink = 0, differ = 0;
      for (int y = DeviceEdge(r.top(), 0, ratio); y < DeviceEdge(r.bottom() + 1, 0, ratio); ++y) {
        for (int x = DeviceEdge(r.left(), 0, ratio); x < DeviceEdge(r.right() + 1, 0, ratio); ++x) {
          ink += qRed(reference.pixel(x, y)) < 128;
          differ += tree.pixel(x, y) != reference.pixel(x, y);
        }
      }
      EXPECT_GT(ink, 60);
      EXPECT_EQ(differ, 0);
    }
  }
}

// Rows, scrolled by part of a row, meet each other and the header's lower edge on whole device
// pixels: every device row under the header belongs to exactly one row of the tree, none is left
// blank or shows another row's colour.
TEST(BriselDevicePixels, RowsMeetWithoutSeams) {
  TTestTree t(40, 2);
  const TColor odd = RGBColor(200, 10, 10);
  t->Colors().SetColor(17, odd);
  t->Widget()->show();
  t->SetOffsetY(-7);
  ASSERT_EQ(t->OffsetY(), -7);
  const int header = t->Header().Height(), rowH = static_cast<int>(t->DefaultNodeHeight());
  const int height = t->ClientHeight();
  for (double ratio : {1.25, 1.5, 1.75, 2.0}) {
    SCOPED_TRACE(testing::Message() << "ratio " << ratio);
    const QImage tree = Render(t, ratio);
    const int x = DeviceEdge(300, kAt.x(), ratio);  // right of both columns: only the rows' colour
    // The header's lower edge is its last device row; the rows start on the next.
    const int rowsTop = DeviceEdge(header, kAt.y(), ratio);
    const QRgb edge = tree.pixel(x, rowsTop - 1);
    EXPECT_EQ(RGBColor(qRed(edge), qGreen(edge), qBlue(edge)), ColorToRGB(clBtnShadow));
    int wrong = 0;
    for (int y = rowsTop; y < DeviceEdge(height, kAt.y(), ratio); ++y) {
      // The tree row whose span, rounded to device rows, holds this device row.
      int row = 0;
      while (DeviceEdge(header + t->OffsetY() + (row + 1) * rowH, kAt.y(), ratio) <= y) ++row;
      const TColor want = ColorToRGB(row % 2 == 0 ? odd : clWindow);
      const QRgb px = tree.pixel(x, y);
      wrong += RGBColor(qRed(px), qGreen(px), qBlue(px)) != want;
    }
    EXPECT_EQ(wrong, 0);
  }
}

// A scroll in steps moves the pixels as far as one scroll over the whole distance, also when a
// step is a fraction of a device pixel more or less than a whole number of them.
TEST(BriselDevicePixels, ScrollStepsAddUpToTheirDistance) {
  for (double ratio : {1.25, 1.5, 1.75}) {
    SCOPED_TRACE(testing::Message() << "ratio " << ratio);
    TBriselCanvas steps(40, 60, ratio), once(40, 60, ratio);
    for (TBriselCanvas* c : {&steps, &once})
      for (int y = 0; y < 60; ++y) c->FillRectColor({0, y, 40, y + 1}, RGBColor(y * 4, 255 - y * 4, y % 3 * 100));
    int moved = 0;
    for (int i = 0; i < 10; ++i, ++moved) steps.ScrollRect({0, 0, 40, 60}, 1, moved);
    once.ScrollRect({0, 0, 40, 60}, 10);
    const int from = qRound(10 * ratio), to = qRound(60 * ratio);
    int differ = 0;
    for (int y = from; y < to; ++y) differ += steps.Pixel(5, y) != once.Pixel(5, y);
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(once.Pixel(5, from), RGBColor(0, 255, 0));  // logical row 0 now at logical row 10
  }
}
