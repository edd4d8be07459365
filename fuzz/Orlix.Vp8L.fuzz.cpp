// Feeds arbitrary bytes to the lossless decoder as a "VP8L" payload (signature and size header
// put in front) and as an alpha-plane stream: false or empty on failure, never a crash, a hang
// or an allocation beyond 0x4000000 pixels (headers within the fuzzing budget).
#include <vector>

#include "fuzz/Fuzz.Anim.h"
#include "ui/orlix/images/Orlix.Vp8L.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1) {
    std::vector<uint8_t> rgba;
    int32_t w = 0, h = 0;
    std::vector<uint8_t> payload(data, data + size);
    payload[0] = 0x2F;
    if (fuzzanim::Vp8lPixels(payload.data(), payload.size()) > fuzzanim::kFuzzPixelBudget) return 0;
    if (DecodeVp8L(payload.data(), payload.size(), rgba, w, h))
      fuzzanim::Check(rgba.size() == size_t(w) * size_t(h) * 4);
  } else {
    const int32_t w = (data[0] >> 1) % 16 + 1, h = (data[0] >> 5) + 1;
    const std::vector<uint8_t> plane = DecodeVp8LAlphaPlane(data, size, w, h);
    fuzzanim::Check(plane.empty() || plane.size() == size_t(w) * size_t(h));
  }
  return 0;
}
