// The loop filter's lanes against its one-position path on random frames: smooth planes with
// steps and noise (so that every mask, variance and clamping branch is taken), random strengths
// over the whole range, both filters, odd macroblock counts. Every byte must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "ui/orlix/images/Orlix.Vp8LoopFilter.h"

namespace {

using vp8::TFilterInfo;
using vp8::TRowPlanes;

// A plane that mostly drifts by small steps, sometimes jumps and sometimes is pure noise.
std::vector<uint8_t> RandomPlane(std::mt19937& rng, size_t rows, size_t stride) {
  std::vector<uint8_t> plane(rows * stride);
  const int kind = int(rng() % 3);
  int v = int(rng() % 256);
  for (size_t i = 0; i < plane.size(); ++i) {
    const uint32_t r = rng();
    if (kind == 2 || r % 97 == 0)
      v = int(r >> 8) % 256;
    else
      v = std::clamp(v + int((r >> 8) % (kind == 0 ? 5 : 21)) - (kind == 0 ? 2 : 10), 0, 255);
    // Rows differ from the row above by a little, so that horizontal edges filter too.
    plane[i] =
        i >= stride && r % 3 ? uint8_t(std::clamp(plane[i - stride] + int((r >> 4) % 7) - 3, 0, 255)) : uint8_t(v);
  }
  return plane;
}

TFilterInfo RandomStrength(std::mt19937& rng) {
  TFilterInfo f;
  if (rng() % 8 == 0) return f;  // not filtered
  const int level = 1 + int(rng() % 63), inner = 1 + int(rng() % 63);
  f.Limit = uint8_t(2 * level + inner);
  f.Inner = uint8_t(inner);
  f.Hev = uint8_t(rng() % 3);
  f.InnerEdges = rng() % 4 != 0;
  return f;
}

TEST(Vp8LoopFilter, LanesEqualTheOnePositionPath) {
  std::mt19937 rng(20261216);
  int changed = 0;  // rounds where the filter moved a pixel: the frames must give it work
  for (int round = 0; round < 300; ++round) {
    const int mbw = 1 + int(rng() % 5), mbh = 1 + int(rng() % 4);
    const bool simple = rng() % 3 == 0;
    const int ys = mbw * 16, uvs = mbw * 8;
    std::vector<uint8_t> y = RandomPlane(rng, size_t(mbh) * 16, size_t(ys));
    std::vector<uint8_t> u = RandomPlane(rng, size_t(mbh) * 8, size_t(uvs));
    std::vector<uint8_t> v = RandomPlane(rng, size_t(mbh) * 8, size_t(uvs));
    std::vector<TFilterInfo> filters(size_t(mbw) * size_t(mbh));
    for (TFilterInfo& f : filters) f = RandomStrength(rng);
    const std::vector<uint8_t> before = y;
    std::vector<uint8_t> y2 = y, u2 = u, v2 = v;
    // Row by row, as the decoder filters.
    for (int m = 0; m < mbh; ++m) {
      const size_t yAt = size_t(m) * 16 * size_t(ys), uvAt = size_t(m) * 8 * size_t(uvs);
      const TFilterInfo* rowFilters = filters.data() + size_t(m) * size_t(mbw);
      vp8::FilterMacroblockRow({&y[yAt], &u[uvAt], &v[uvAt], ys, uvs, mbw}, rowFilters, simple, m > 0);
      vp8::FilterMacroblockRowScalar({&y2[yAt], &u2[uvAt], &v2[uvAt], ys, uvs, mbw}, rowFilters, simple, m > 0);
    }
    ASSERT_EQ(y, y2) << "round " << round << (simple ? " simple" : " normal");
    ASSERT_EQ(u, u2) << "round " << round;
    ASSERT_EQ(v, v2) << "round " << round;
    changed += y != before;
  }
  EXPECT_GT(changed, 250);
}

}  // namespace
