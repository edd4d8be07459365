// Feeds arbitrary bytes to the WebP container: the declared size, still decodes, the animation
// decoder and the alpha chunk decoder. Failures are false or empty; never a crash or a hang.
#include <vector>

#include "fuzz/Fuzz.Anim.h"
#include "ui/orlix/images/Orlix.WebP.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data, --size;
  int64_t declaredW = 0, declaredH = 0;
  if (ReadWebPSize(data, size, declaredW, declaredH))
    fuzzanim::Check(declaredW >= 0 && declaredH >= 0 && declaredW <= 1 << 24 && declaredH <= 1 << 24);
  if (fuzzanim::WebPDeclaredPixels(data, size) > fuzzanim::kFuzzPixelBudget) return 0;
  if (mode % 3 == 0) {
    TOrlixRawAnimation anim;
    fuzzanim::CheckAnimation(DecodeWebPAnimation(data, size, anim), anim);
  } else if (mode % 3 == 1) {
    std::vector<uint8_t> pixels;
    int32_t w = 0, h = 0;
    if (DecodeWebP(data, int64_t(size), pixels, w, h)) fuzzanim::Check(pixels.size() == size_t(w) * size_t(h) * 4);
  } else {
    // An alpha chunk for a plane of up to 64 × 64.
    const int32_t w = (mode >> 2) % 8 * 8 + 1, h = (mode >> 5) * 8 + 1;
    const std::vector<uint8_t> plane = DecodeWebPAlpha(data, size, w, h);
    fuzzanim::Check(plane.empty() || plane.size() == size_t(w) * size_t(h));
  }
  return 0;
}
