// Checks that the image fuzz targets share: a decoded animation keeps the limits it promises.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ui/orlix/images/Orlix.AnimatedImage.h"

namespace fuzzanim {

// Inputs declaring more pixels than this are skipped: a canvas near the decoders' limit of
// 0x4000000 pixels legitimately takes seconds under the sanitizers, which would drown the search
// in slow units. The limits themselves are tested in tests/orlix/images.
constexpr int64_t kFuzzPixelBudget = int64_t(1) << 20;

inline uint32_t Le(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
inline uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The pixels a lossless payload (signature byte first) declares.
inline int64_t Vp8lPixels(const uint8_t* p, size_t size) {
  if (size < 5) return 0;
  const uint32_t bits = Le(p + 1, 4);
  return int64_t((bits & 0x3FFF) + 1) * int64_t(((bits >> 14) & 0x3FFF) + 1);
}

// The pixels a lossy payload declares in its frame header.
inline int64_t Vp8Pixels(const uint8_t* p, size_t size) {
  if (size < 10) return 0;
  return int64_t(Le(p + 6, 2) & 0x3FFF) * int64_t(Le(p + 8, 2) & 0x3FFF);
}

// The largest canvas or image that a WebP file declares in its extended header or in any
// lossless or lossy header found in it.
inline int64_t WebPDeclaredPixels(const uint8_t* data, size_t size) {
  int64_t most = 0;
  for (size_t i = 0; i + 8 < size; ++i) {
    if (std::memcmp(data + i, "VP8X", 4) == 0 && i + 18 <= size)
      most = std::max(most, int64_t(Le(data + i + 12, 3) + 1) * int64_t(Le(data + i + 15, 3) + 1));
    if (std::memcmp(data + i, "VP8L", 4) == 0) most = std::max(most, Vp8lPixels(data + i + 8, size - i - 8));
    if (std::memcmp(data + i, "VP8 ", 4) == 0) most = std::max(most, Vp8Pixels(data + i + 8, size - i - 8));
  }
  return most;
}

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
