// Checks that the image fuzz targets share: a decoded animation keeps the limits it promises.
#pragma once

#include <cstdlib>

#include "ui/orlix/images/Orlix.AnimatedImage.h"

namespace fuzzanim {

inline void Check(bool ok) {
  if (!ok) std::abort();
}

// Frames of whole canvases within the pixel, frame and byte limits; empty after a failure.
inline void CheckAnimation(bool ok, const TOrlixRawAnimation& anim) {
  if (!ok) {
    Check(anim.Frames.empty() && anim.Width == 0 && anim.Height == 0);
    return;
  }
  Check(anim.Width > 0 && anim.Height > 0 && int64_t(anim.Width) * anim.Height <= kOrlixMaxCanvasPixels);
  Check(!anim.Frames.empty() && anim.Frames.size() <= kOrlixMaxRawFrames);
  const size_t frame = size_t(anim.Width) * size_t(anim.Height) * 4;
  Check(anim.Frames.size() == 1 || anim.Frames.size() * frame <= kOrlixMaxRawBytes);
  for (const TOrlixRawAnimFrame& f : anim.Frames) Check(f.Pixels.size() == frame);
}

}  // namespace fuzzanim
