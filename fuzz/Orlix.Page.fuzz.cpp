// Arbitrary HTML (or SVG) painted as the view paints it, through the view's core, host and canvas:
// images are loaded and drawn, and may name the pictures of the working folder
// (Orlix.PictureFolder.h), the input itself among them, so that a page showing pictures that
// draw themselves or each other is reached. Whatever the input, loading and painting must end
// without a crash, a hang or unbounded memory.
#include <string>

#include "fuzz/Orlix.PictureFolder.h"
#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/view/Orlix.PageImage.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  orlixfuzz::StartPainting(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Layout grows with the square of floats (see Orlix.Layout): small pages keep each run short.
  if (size > 8 * 1024) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  orlixfuzz::WritePicture("input.svg", text);
  TOrlixPageImage page(120, 120);
  try {
    page.Load(text, orlixfuzz::PictureFolder());
  } catch (const EOrlixBinaryContent&) {
    return 0;
  }
  (void)page.Paint();
  return 0;
}
