// Feeds arbitrary bytes to the canvas image loaders, the image door's header readers and to zlib
// inflate. Bad input must end in null, false or EOrlixInflateError: never a crash, a hang or an
// allocation beyond the bounds (67,108,864 pixels per image, 256 MiB of inflated bytes).
#include <QGuiApplication>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "fuzz/Fuzz.Anim.h"
#include "ui/orlix/images/Orlix.Encoding.h"
#include "ui/orlix/images/Orlix.ImageFile.h"
#include "ui/orlix/paint/Orlix.Canvas.Loaders.h"
#include "ui/orlix/paint/Orlix.Canvas.Qt.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QGuiApplication app(*argc, *argv);  // image format plugins need an application
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 3;
  const std::vector<uint8_t> rest(data + 1, data + size);
  if (mode == 0 || mode == 1) {
    // Unknown size, or a known size from the next two bytes.
    int64_t expected = 0;
    std::vector<uint8_t> input = rest;
    if (mode == 1 && input.size() >= 2) {
      expected = (int64_t(input[0]) << 8 | input[1]) * 16;
      input.erase(input.begin(), input.begin() + 2);
    }
    std::vector<uint8_t> out;
    try {
      const bool ok = InflateBytes(input, out, expected);
      Check(ok ? !out.empty() : out.empty());
      if (ok && expected >= 1) Check(int64_t(out.size()) == expected);
      Check(int64_t(out.size()) < kOrlixInflateLimit);
    } catch (const EOrlixInflateError&) {
      Check(out.empty());
    }
    return 0;
  }
  int64_t declaredW = 0, declaredH = 0;
  if (ReadImageFileSize(rest.data(), rest.size(), declaredW, declaredH))
    Check(declaredW >= 0 && declaredH >= 0 && declaredW <= 0xFFFFFFFFll && declaredH <= 0xFFFFFFFFll);
  IsOwnImageFile(rest.data(), rest.size());
  TOrlixQtCanvas canvas;
  std::istringstream stream(std::string(rest.begin(), rest.end()));
  TOrlixImageHandle img = canvas.LoadImageFromStream(&stream);
  if (img != nullptr) {
    float w = 0, h = 0;
    canvas.GetImageSize(img, w, h);
    Check(w >= 1 && h >= 1 && double(w) * h <= double(kOrlixMaxImagePixels));
    canvas.FreeImage(img);
  }
  if (TOrlixAnimatedImage* anim = canvas.LoadAnimatedImage(rest.data(), rest.size())) {
    Check(anim->FrameCount() > 0 && int64_t(anim->Width) * anim->Height <= kOrlixMaxCanvasPixels);
    for (int32_t i = 0; i < anim->FrameCount(); ++i) canvas.FreeImage(anim->GetFrame(i).Image);
    delete anim;
  }
  // Under a page's budget too small for whole frames a picture keeps a reduced copy of its first
  // frame or nothing, and never more than the budget; decoded to fit a box it is one frame no
  // larger than the box. Only for pictures that declare a small canvas: the decodes above have
  // tried the large ones already, and three decodes of such a canvas under the sanitizers take
  // longer than a unit may.
  if (declaredW * declaredH > fuzzanim::kFuzzPixelBudget) return 0;
  auto budget = std::make_shared<TOrlixFrameBudget>(4096, 8);
  TOrlixRawAnimation raw;
  if (DecodeImagePremultiplied(rest.data(), rest.size(), raw, budget)) {
    Check(budget->Used() <= budget->Limit());
    Check(raw.Deferred ? raw.Frames.empty() && raw.FullWidth > 0 : !raw.Frames.empty());
  }
  raw.Clear();
  Check(budget->Used() == 0);
  if (DecodeFirstFrameToFit(rest.data(), rest.size(), 7, 5, raw)) {
    Check(raw.Frames.size() == 1 && raw.Width >= 1 && raw.Width <= 7 && raw.Height >= 1 && raw.Height <= 5);
    Check(raw.Frames[0].Pixels.size() == size_t(raw.Width) * size_t(raw.Height) * 4);
  }
  return 0;
}
