// Feeds arbitrary bytes to the GIF decoder: false or an animation within its limits, never a
// crash, a hang or an allocation beyond the bounds (screens within the fuzzing budget).
#include <sstream>
#include <string>

#include "fuzz/Fuzz.Anim.h"
#include "ui/orlix/images/Orlix.Gif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 10 && int64_t(fuzzanim::Le(data + 6, 2)) * fuzzanim::Le(data + 8, 2) > fuzzanim::kFuzzPixelBudget)
    return 0;
  TOrlixRawAnimation anim;
  fuzzanim::CheckAnimation(DecodeGifBytes(data, size, anim), anim);
  std::istringstream s(std::string(reinterpret_cast<const char*>(data), size));
  const bool gif = IsGifStream(s);
  fuzzanim::Check(s.tellg() == 0);
  if (gif) fuzzanim::Check(DecodeGif(s, anim) == !anim.Frames.empty());
  return 0;
}
