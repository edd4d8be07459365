// Renders one SVG file into a PNG at the size given, as a whole program run, so that the bench
// script can time it against rsvg-convert doing the same: bench_orlix_svg FILE OUT W H.
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "ui/orlix/paint/Orlix.Canvas.Qt.h"
#include "ui/orlix/svg/Orlix.SvgRenderer.Canvas.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: bench_orlix_svg FILE OUT W H\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  const int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
  // As orlix-tool svg does: the toolkit's application only once the picture needs fonts.
  std::unique_ptr<QGuiApplication> app;
  TOrlixQtCanvas canvas;
  canvas.StartFontsWith([&app, &argc, argv] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    app = std::make_unique<QGuiApplication>(argc, argv);
  });
  TOrlixSvgCanvasRenderer svg(canvas);
  float iw = 0, ih = 0;
  if (!in || w < 1 || h < 1 || !svg.LoadFromText(text.data(), text.size(), iw, ih)) {
    std::fputs("bench_orlix_svg: not an SVG picture\n", stderr);
    return 2;
  }
  canvas.BeginBitmapRender(w, h, TOrlixWebColor::Transparent);
  svg.Draw(0, 0, float(w), float(h));
  // The PNG writer takes the premultiplied pixels a row at a time, as orlix-tool svg does.
  const bool ok = canvas.TakeRenderImage().save(QString::fromLocal8Bit(argv[2]), "PNG");
  return ok ? 0 : 1;
}
