// Feeds arbitrary bytes to the lossy decoder as a "VP8 " payload, with the key-frame bit and the
// start code put in so that the search spends its time in the partitions, the modes, the tokens
// and the filters: false and no pixels on failure, a whole frame in the asked layout on success,
// never a crash or a hang.
#include <vector>

#include "fuzz/Fuzz.Anim.h"
#include "ui/orlix/images/Orlix.Vp8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int format = data[0] % 5;
  std::vector<uint8_t> payload(data + 1, data + size);
  if (payload.size() >= 6) {
    payload[0] &= 0xFE;
    payload[3] = 0x9D, payload[4] = 0x01, payload[5] = 0x2A;
  }
  if (fuzzanim::Vp8Pixels(payload.data(), payload.size()) > fuzzanim::kFuzzPixelBudget) return 0;
  std::vector<uint8_t> pixels;
  int32_t w = 0, h = 0;
  if (DecodeVp8(payload.data(), payload.size(), format, pixels, w, h))
    fuzzanim::Check(w > 0 && h > 0 && pixels.size() == size_t(w) * size_t(h) * (format >= 3 ? 3 : 4));
  else
    fuzzanim::Check(pixels.empty());
  return 0;
}
