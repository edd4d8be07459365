// Feeds arbitrary bytes to the PNG/APNG decoder: false, an animation or a still image within the
// limits, or the inflate error of damaged compressed data; never a crash or a hang (headers
// within the fuzzing budget).

#include "fuzz/Fuzz.Anim.h"
#include "ui/orlix/images/Orlix.Apng.h"
#include "ui/orlix/images/Orlix.Encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 24 &&
      uint64_t(fuzzanim::Be32(data + 16)) * fuzzanim::Be32(data + 20) > uint64_t(fuzzanim::kFuzzPixelBudget))
    return 0;
  TOrlixRawAnimation anim;
  try {
    fuzzanim::CheckAnimation(DecodeApng(data, size, anim), anim);
  } catch (const EOrlixInflateError&) {
  }
  std::vector<uint8_t> pixels;
  int32_t w = 0, h = 0;
  try {
    if (DecodePng(data, size, pixels, w, h))
      fuzzanim::Check(w > 0 && h > 0 && pixels.size() == size_t(w) * size_t(h) * 4);
  } catch (const EOrlixInflateError&) {
  }
  IsAnimatedPng(data, size);
  IsKeyedRgb16Png(data, size);
  return 0;
}
