// Painting speed of the Orlix canvas: a 1024 x 768 page of 200 boxes with rounded borders and
// gradient backgrounds and 2,000 words of text, painted frame after frame into an image. The peer,
// timed in the same run, paints the same page with QPainter directly. Prints the median frames per
// second of each with their spread and the paired ratio (canvas time / peer time); exits 1 when
// the canvas paints fewer than 60 frames per second. With an argument, the page is also saved there as PNG.
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "ui/orlix/paint/Orlix.Canvas.Qt.h"

namespace {

constexpr int kCols = 10, kRows = 20, kWordsPerBox = 10, kFrames = 20, kRounds = 7;
constexpr float kBoxW = 98, kBoxH = 34, kStepX = 102, kStepY = 38;
const char* kWords[] = {"virtual", "disk", "image", "blocks", "trim", "used", "free", "verify", "copy", "sparse"};

TOrlixWebColor C(uint8_t r, uint8_t g, uint8_t b) { return TOrlixWebColor::Make(r, g, b, 255); }

struct TBox {
  float X, Y;
  bool Mixed;
};

std::vector<TBox> Boxes() {
  std::vector<TBox> boxes;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) boxes.push_back({4 + c * kStepX, 4 + r * kStepY, (r * kCols + c) % 10 == 0});
  return boxes;
}

void PaintCanvas(TOrlixQtCanvas& canvas, TOrlixFontHandle font, const TOrlixFontMetrics& m,
                 const std::vector<TBox>& boxes) {
  TOrlixLinearGradientLayer g;
  g.Stops = {MakeColorPoint(C(240, 244, 255), 0), MakeColorPoint(C(200, 214, 240), 1)};
  TOrlixBoxBorders b;
  b.SetAll(bsSolid, C(70, 90, 140), 2);
  b.Radii = TOrlixCornerRadii::Uniform(6);
  TOrlixBoxBorders mixed = b;
  mixed.Left.Color = C(200, 60, 60);
  mixed.Top.Style = bsDashed;
  for (const TBox& box : boxes) {
    g.StartPoint = {box.X, box.Y};
    g.EndPoint = {box.X, box.Y + kBoxH};
    canvas.FillLinearGradient(box.X, box.Y, kBoxW, kBoxH, b.Radii, &g);
    canvas.DrawBorders(box.Mixed ? mixed : b, {box.X, box.Y, kBoxW, kBoxH}, false);
    float x = box.X + 5, y = box.Y + 4 + m.Ascent;
    for (int w = 0; w < kWordsPerBox; ++w) {
      const std::string word = std::string(kWords[w]) + " ";
      const float width = canvas.TextWidth(word, font);
      if (x + width > box.X + kBoxW - 4) {
        x = box.X + 5;
        y += m.Height;
      }
      canvas.DrawTextAtBaseline(word, font, m, C(20, 20, 30), x, y);
      x += width;
    }
  }
}

// The same page with QPainter calls only (the mixed borders as plain rings).
void PaintPeer(QPainter& p, const QFont& font, double ascent, double height, const std::vector<TBox>& boxes) {
  p.setFont(font);
  const QFontMetricsF fm(font);
  for (const TBox& box : boxes) {
    QPainterPath outer, ring;
    outer.addRoundedRect(QRectF(box.X, box.Y, kBoxW, kBoxH), 6, 6);
    ring = outer;
    ring.addRoundedRect(QRectF(box.X + 2, box.Y + 2, kBoxW - 4, kBoxH - 4), 4, 4);
    ring.setFillRule(Qt::OddEvenFill);
    QLinearGradient g(box.X, box.Y, box.X, box.Y + kBoxH);
    g.setColorAt(0, QColor(240, 244, 255));
    g.setColorAt(1, QColor(200, 214, 240));
    p.fillPath(outer, g);
    p.fillPath(ring, QColor(70, 90, 140));
    p.setPen(QColor(20, 20, 30));
    double x = box.X + 5, y = box.Y + 4 + ascent;
    for (int w = 0; w < kWordsPerBox; ++w) {
      const QString word = QString::fromLatin1(kWords[w]) + " ";
      const double width = fm.horizontalAdvance(word);
      if (x + width > box.X + kBoxW - 4) {
        x = box.X + 5;
        y += height;
      }
      p.drawText(QPointF(x, y), word);
      x += width;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  const std::vector<TBox> boxes = Boxes();
  TOrlixQtCanvas canvas;
  TOrlixFontDescription d;
  d.Family = "DejaVu Sans";
  d.Size = 11;
  TOrlixFontMetrics m{};
  TOrlixFontHandle font = canvas.CreateFont(d, m);
  QFont qfont("DejaVu Sans");
  qfont.setPixelSize(11);
  QImage target(1024, 768, QImage::Format_ARGB32_Premultiplied);
  target.setDotsPerMeterX(3780);
  target.setDotsPerMeterY(3780);
  std::vector<double> ours, peer, ratio;
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < kFrames; ++f) {
      target.fill(Qt::white);
      canvas.BeginPaint(&target);
      PaintCanvas(canvas, font, m, boxes);
      canvas.EndPaint();
    }
    auto t1 = std::chrono::steady_clock::now();
    for (int f = 0; f < kFrames; ++f) {
      target.fill(Qt::white);
      QPainter p(&target);
      p.setRenderHint(QPainter::Antialiasing, true);
      PaintPeer(p, qfont, m.Ascent, m.Height, boxes);
    }
    auto t2 = std::chrono::steady_clock::now();
    ours.push_back(kFrames / Seconds(t0, t1));
    peer.push_back(kFrames / Seconds(t1, t2));
    ratio.push_back(Seconds(t0, t1) / Seconds(t1, t2));
  }
  if (argc > 1) {  // the canvas's page, to look at
    target.fill(Qt::white);
    canvas.BeginPaint(&target);
    PaintCanvas(canvas, font, m, boxes);
    canvas.EndPaint();
    target.save(QString::fromLocal8Bit(argv[1]), "png");
  }
  canvas.DeleteFont(font);
  const TStats o = Stats(ours), p = Stats(peer), r = Stats(ratio);
  std::printf("page of 200 boxes and 2000 words, 1024x768, %d rounds of %d frames\n", kRounds, kFrames);
  std::printf("canvas:  %.1f frames/s (%.1f .. %.1f)\n", o.Median, o.Min, o.Max);
  std::printf("QPainter peer: %.1f frames/s (%.1f .. %.1f)\n", p.Median, p.Min, p.Max);
  std::printf("ratio canvas/peer time: %.2f (aim: canvas over 60 frames/s)\n", r.Median);
  return o.Median >= 60 ? 0 : 1;
}
