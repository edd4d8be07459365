// WebP decoding against dwebp on files that cwebp, img2webp and gif2webp make at test time:
// lossless pictures at every effort (predictor, colour and subtract-green transforms, colour
// caches), colour indexing with 2, 4, 16 and 256 colours; the alpha chunks of lossy files, raw
// and compressed, with each prediction filter; animations, against the coalesced frames of the
// GIF that gif2webp turned into WebP.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/orlix/images/ImageOracles.h"
#include "ui/orlix/images/Orlix.WebP.h"

namespace {

using imgtest::Shell;
using pnxtest::RunOk;

struct TWebPCase {
  std::string What;
  std::string Make;  // writes out.webp
};

// Pictures: a photo-like plasma with a soft alpha ramp, and flat shapes.
const std::string kPlasma = "M -seed 11 -size 67x45 plasma:fractal -alpha set -channel A -fx '(i+j)/(w+h)' +channel ";

std::vector<TWebPCase> LosslessCases() {
  std::vector<TWebPCase> cases;
  for (int z : {0, 3, 6, 9})
    cases.push_back({"effort " + std::to_string(z), kPlasma + "p.png && cwebp -quiet -lossless -exact -z " +
                                                        std::to_string(z) + " p.png -o out.webp"});
  for (int colours : {2, 4, 16, 256})
    cases.push_back({"indexed " + std::to_string(colours) + " colours",
                     "M -seed 12 -size 53x37 plasma:fractal -colors " + std::to_string(colours) +
                         " -type Palette p.png && cwebp -quiet -lossless -z 6 p.png -o out.webp"});
  cases.push_back(
      {"odd size opaque", "M -seed 13 -size 1x97 plasma:fractal p.png && cwebp -quiet -lossless p.png -o out.webp"});
  cases.push_back(
      {"noise", "M -seed 14 -size 129x65 xc: +noise Random p.png && cwebp -quiet -lossless -m 6 p.png -o out.webp"});
  cases.push_back({"near lossless", kPlasma + "p.png && cwebp -quiet -lossless -near_lossless 40 p.png -o out.webp"});
  return cases;
}

bool DecodeWebPFile(const std::string& path, std::vector<uint8_t>& bgra, int32_t& w, int32_t& h) {
  const std::vector<uint8_t> bytes = pnxtest::ReadFileBytes(path);
  return DecodeWebP(bytes.data(), int64_t(bytes.size()), bgra, w, h);
}

class WebPVersusDwebp : public ::testing::TestWithParam<TWebPCase> {};

TEST_P(WebPVersusDwebp, LosslessPixelsAreExact) {
  pnxtest::TTempDir dir;
  RunOk(Shell(dir.Path(), GetParam().Make + " && dwebp -quiet out.webp -pam -o ref.pam"));
  std::vector<uint8_t> bgra, ref;
  int32_t w = 0, h = 0;
  int rw = 0, rh = 0;
  ASSERT_TRUE(DecodeWebPFile(dir / "out.webp", bgra, w, h));
  ASSERT_TRUE(imgtest::ReadPam(dir / "ref.pam", rw, rh, ref));
  ASSERT_EQ(w, rw);
  ASSERT_EQ(h, rh);
  EXPECT_EQ(imgtest::CompareToRgba(ref, bgra, w), "");
}

INSTANTIATE_TEST_SUITE_P(Lossless, WebPVersusDwebp, ::testing::ValuesIn(LosslessCases()), pnxtest::TCaseNamer());

// The payload of the first top-level chunk with the tag.
bool FindChunk(const std::vector<uint8_t>& file, const char* tag, const uint8_t*& payload, size_t& size) {
  for (size_t pos = 12; pos + 8 <= file.size();) {
    const uint32_t len = uint32_t(file[pos + 4]) | uint32_t(file[pos + 5]) << 8 | uint32_t(file[pos + 6]) << 16 |
                         uint32_t(file[pos + 7]) << 24;
    if (std::memcmp(&file[pos], tag, 4) == 0 && len <= file.size() - pos - 8) {
      payload = &file[pos + 8];
      size = len;
      return true;
    }
    pos += 8 + size_t(len) + (len & 1);
  }
  return false;
}

struct TAlphaCase {
  std::string What;
  std::string Options;
  int Method, Filter;  // as the chunk's header byte must state them; filter -1: any filter
};

class WebPAlphaVersusDwebp : public ::testing::TestWithParam<TAlphaCase> {};

// The alpha plane of a lossy file equals dwebp's alpha channel exactly.
TEST_P(WebPAlphaVersusDwebp, AlphaPlaneIsExact) {
  const TAlphaCase& c = GetParam();
  pnxtest::TTempDir dir;
  RunOk(Shell(dir.Path(), kPlasma + "-resize 61x43! p.png && cwebp -quiet -q 70 " + c.Options +
                              " p.png -o out.webp && dwebp -quiet out.webp -pam -o ref.pam"));
  const std::vector<uint8_t> file = pnxtest::ReadFileBytes(dir / "out.webp");
  const uint8_t* alph = nullptr;
  size_t size = 0;
  ASSERT_TRUE(FindChunk(file, "ALPH", alph, size));
  ASSERT_EQ(alph[0] & 3, c.Method);
  if (c.Filter >= 0) {
    ASSERT_EQ((alph[0] >> 2) & 3, c.Filter);
  } else if (c.Filter == -1) {
    ASSERT_NE((alph[0] >> 2) & 3, 0);
  }
  std::vector<uint8_t> ref;
  int w = 0, h = 0;
  ASSERT_TRUE(imgtest::ReadPam(dir / "ref.pam", w, h, ref));
  const std::vector<uint8_t> plane = DecodeWebPAlpha(alph, size, w, h);
  ASSERT_EQ(plane.size(), size_t(w) * size_t(h));
  size_t differ = 0;
  for (size_t i = 0; i < plane.size(); ++i) differ += plane[i] != ref[i * 4 + 3];
  EXPECT_EQ(differ, 0u);
}

const TAlphaCase kAlphaCases[] = {
    {"raw unfiltered", "-alpha_method 0 -alpha_filter none", 0, 0},
    {"raw filtered", "-alpha_method 0 -alpha_filter fast", 0, -2},
    {"compressed unfiltered", "-alpha_method 1 -alpha_filter none", 1, 0},
    {"compressed fast filter", "-alpha_method 1 -alpha_filter fast", 1, -1},
    {"compressed best filter", "-alpha_method 1 -alpha_filter best -alpha_q 60", 1, -1},
};

INSTANTIATE_TEST_SUITE_P(Alpha, WebPAlphaVersusDwebp, ::testing::ValuesIn(kAlphaCases), pnxtest::TCaseNamer());

// A lossless picture of one colour as cwebp codes it (a palette, eight pixels to a coded one, codes
// of no bits that never run out), its header then saying Width x Height: the limit of 67,108,864
// pixels counts the declared size, not the narrower coded one.
TEST(WebPLimits, LosslessDeclaredSizeCountsBeforeColourIndexing) {
  pnxtest::TTempDir dir;
  RunOk(Shell(dir.Path(), "M -size 16x16 xc:'#3060c0' p.png && cwebp -quiet -lossless p.png -o out.webp"));
  const std::vector<uint8_t> file = pnxtest::ReadFileBytes(dir / "out.webp");
  ASSERT_GT(file.size(), 25u);
  ASSERT_EQ(std::string(file.begin() + 12, file.begin() + 16), "VP8L");
  const struct {
    int32_t W, H;
    bool Decoded;
  } cases[] = {{16, 16, true}, {160, 16, true}, {8192, 8193, false}, {16384, 16384, false}};
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = file;
    const uint32_t sides = uint32_t(c.W - 1) | uint32_t(c.H - 1) << 14;
    for (int i = 0; i < 4; ++i)
      bytes[size_t(21 + i)] = uint8_t((bytes[size_t(21 + i)] & (i == 3 ? 0xF0 : 0)) | sides >> (8 * i));
    std::vector<uint8_t> bgra;
    int32_t w = 0, h = 0;
    EXPECT_EQ(DecodeWebP(bytes.data(), int64_t(bytes.size()), bgra, w, h), c.Decoded) << c.W << " x " << c.H;
    if (c.Decoded) {
      EXPECT_EQ(bgra.size(), size_t(c.W) * size_t(c.H) * 4);
    }
  }
}

// gif2webp keeps the GIF's composition: the WebP frames equal ImageMagick's coalesced GIF frames.
TEST(WebPVersusDwebp, AnimationFramesEqualTheCoalescedGif) {
  pnxtest::TTempDir dir;
  RunOk(Shell(dir.Path(),
              "M -seed 5 -size 61x41 plasma:fractal -colors 64 f0.gif && "
              "M -size 25x19 xc:none -fill '#c03080' -draw 'circle 12,9 12,2' f1.gif && "
              "M -seed 9 -size 31x17 plasma:fractal -colors 16 f2.gif && "
              "gifsicle --loopcount=2 --delay 7 f0.gif --disposal background -p 10,6 f1.gif --delay 30 "
              "--disposal previous -p 30,20 f2.gif -p 4,4 f1.gif > a.gif && "
              "gif2webp -quiet a.gif -o out.webp && "
              "M a.gif -coalesce rgba:ref.raw"));
  const std::vector<uint8_t> bytes = pnxtest::ReadFileBytes(dir / "out.webp");
  TOrlixRawAnimation anim;
  ASSERT_TRUE(DecodeWebPAnimation(bytes.data(), bytes.size(), anim));
  EXPECT_EQ(anim.LoopCount, 3);  // gif2webp counts the first play too: the GIF's 2 repeats are 3 plays
  const auto ref = imgtest::ReadRawFrames(dir / "ref.raw", anim.Width, anim.Height);
  ASSERT_EQ(anim.Frames.size(), ref.size());
  const int32_t delays[] = {70, 70, 300, 300};
  for (size_t i = 0; i < ref.size(); ++i) {
    EXPECT_EQ(imgtest::CompareToRgba(ref[i], anim.Frames[i].Pixels, anim.Width), "") << "frame " << i;
    EXPECT_EQ(anim.Frames[i].Delay, delays[i]) << "frame " << i;
  }
}

}  // namespace
