// Feeds arbitrary bytes to the GIF decoder: false or an animation within its limits, never a
// crash, a hang or an allocation beyond the bounds (screens within the fuzzing budget).

#include "fuzz/Fuzz.Anim.h"
#include "ui/orlix/images/Orlix.Gif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 10 && int64_t(fuzzanim::Le(data + 6, 2)) * fuzzanim::Le(data + 8, 2) > fuzzanim::kFuzzPixelBudget)
    return 0;
  TOrlixRawAnimation anim;
  fuzzanim::CheckAnimation(DecodeGif(data, size, anim), anim);
  return 0;
}
