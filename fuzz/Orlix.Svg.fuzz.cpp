// Feeds arbitrary bytes to the SVG renderer drawn on a small bitmap: loading (entities, sizes, the
// id index, style sheets), the walk (use, symbol, switch, nested svg), geometry and markers, paint
// servers, patterns, clips, masks, text and images. Bad input must end in a failed load or a
// drawing that stops: never a crash, a hang or an unbounded allocation, and the canvas's saved
// states balance. Images may name the pictures of the working folder (Orlix.PictureFolder.h),
// the input itself among them, so that pictures drawing themselves or each other are reached.
#include <cmath>
#include <cstdlib>
#include <string>

#include "fuzz/Orlix.PictureFolder.h"
#include "ui/orlix/paint/Orlix.Canvas.Qt.h"
#include "ui/orlix/svg/Orlix.SvgRenderer.Canvas.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  orlixfuzz::StartPainting(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  orlixfuzz::WritePicture("input.svg", text);
  TOrlixQtCanvas canvas;
  TOrlixSvgCanvasRenderer renderer(canvas);
  float w = -1, h = -1;
  if (!renderer.LoadFromText(text.data(), text.size(), w, h)) {
    Check(w == 0 && h == 0);
    return 0;
  }
  Check(w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h));
  canvas.BeginBitmapRender(32, 32, TOrlixWebColor::Make(255, 255, 255, 255));
  renderer.SetCurrentColor(TOrlixWebColor::Make(10, 20, 30, 255));
  renderer.Draw(1, 1, 30, 30);
  Check(canvas.SaveCount() == 0 && canvas.PictureChain().empty());
  canvas.EndBitmapRender();
  return 0;
}
