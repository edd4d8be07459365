// Lossy WebP against dwebp on files made at test time: cwebp at several qualities and odd sizes,
// with each loop-filter setting, segment count and alpha chunk form; VP8 key frames from vpxenc
// with 2, 4 and 8 token partitions (and its filter deltas) wrapped into WebP files; lossy
// animations from img2webp. Then the decoder's own promises: every layout, the refusals, and
// truncated data at every length.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/orlix/images/ImageOracles.h"
#include "ui/orlix/images/Orlix.Vp8.h"
#include "ui/orlix/images/Orlix.WebP.h"

namespace {

using imgtest::Shell;
using pnxtest::RunOk;

struct TLossyCase {
  std::string What;
  std::string Make;  // writes out.webp, or out.ivf (one VP8 frame) to be wrapped into out.webp
};

const std::string kPhoto = "M -seed 31 -size 333x201 plasma:fractal -blur 0x1 p.png && ";
const std::string kNoise = "M -seed 32 -size 129x97 xc: +noise Random p.png && ";
const std::string kAlpha =
    "M -seed 33 -size 75x53 plasma:fractal -alpha set -channel A -fx '(i*j)/(w*h)' +channel p.png && ";

std::string Cwebp(const std::string& options) { return "cwebp -quiet " + options + " p.png -o out.webp"; }

std::vector<TLossyCase> LossyCases() {
  std::vector<TLossyCase> cases;
  for (int q : {5, 50, 90, 100})
    cases.push_back({"quality " + std::to_string(q), kPhoto + Cwebp("-q " + std::to_string(q))});
  for (int q : {0, 30, 100})
    cases.push_back({"noise quality " + std::to_string(q), kNoise + Cwebp("-q " + std::to_string(q))});
  for (const char* size : {"1x1", "2x2", "17x13", "16x16", "33x1", "1x47"})
    cases.push_back({std::string("size ") + size,
                     "M -seed 34 -size " + std::string(size) + " plasma:fractal p.png && " + Cwebp("-q 70")});
  const char* options[][2] = {
      {"simple filter", "-nostrong -q 40"},
      {"simple filter sharpness 5", "-nostrong -sharpness 5 -f 80 -q 30"},
      {"no filter", "-f 0 -q 40"},
      {"strongest filter sharpness 7", "-f 100 -sharpness 7 -q 20"},
      {"sharpness 3", "-sharpness 3 -f 70 -q 35"},
      {"auto filter", "-af -q 50"},
      {"one segment no noise shaping", "-segments 1 -sns 0 -q 60"},
      {"two segments", "-segments 2 -q 45"},
      {"four segments strong noise shaping", "-segments 4 -sns 100 -q 25"},
      {"partition limit", "-partition_limit 100 -q 95"},
      {"fastest method", "-m 0 -q 60"},
      {"slowest method", "-m 6 -q 60"},
      {"sharp yuv", "-sharp_yuv -q 75"},
  };
  for (const auto& o : options) cases.push_back({o[0], kPhoto + Cwebp(o[1])});
  cases.push_back({"noise simple filter", kNoise + Cwebp("-nostrong -q 20")});
  const char* alpha[][2] = {
      {"alpha raw unfiltered", "-alpha_method 0 -alpha_filter none"},
      {"alpha raw filtered", "-alpha_method 0 -alpha_filter best"},
      {"alpha compressed unfiltered", "-alpha_method 1 -alpha_filter none"},
      {"alpha compressed fast filter", "-alpha_method 1 -alpha_filter fast"},
      {"alpha compressed best filter", "-alpha_method 1 -alpha_filter best -alpha_q 50"},
  };
  for (const auto& a : alpha) cases.push_back({a[0], kAlpha + Cwebp(std::string(a[1]) + " -q 60")});
  // vpxenc reads 4:2:0 planes (ImageMagick's YUV writer exits 1 even when it wrote them); its
  // key frames use filter deltas and the token partitions asked for.
  for (int parts : {1, 2, 3})
    cases.push_back(
        {std::to_string(1 << parts) + " token partitions",
         "{ M -seed 35 -size 334x202 plasma:fractal -sampling-factor 2x2 -depth 8 -colorspace YCbCr "
         "yuv:in.yuv || test -s in.yuv; } && vpxenc --codec=vp8 --i420 --width=334 --height=202 --ivf --limit=1 "
         "--end-usage=q --cq-level=" +
             std::to_string(10 + 15 * parts) + " --token-parts=" + std::to_string(parts) + " -o out.ivf in.yuv"});
  return cases;
}

void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The first frame of an IVF file as a still WebP file of one "VP8 " chunk.
std::vector<uint8_t> IvfToWebP(const std::vector<uint8_t>& ivf) {
  if (ivf.size() < 32) return {};
  const size_t header = size_t(ivf[6] | ivf[7] << 8);
  if (ivf.size() < header + 12) return {};
  const uint32_t size = uint32_t(ivf[header]) | uint32_t(ivf[header + 1]) << 8 | uint32_t(ivf[header + 2]) << 16 |
                        uint32_t(ivf[header + 3]) << 24;
  if (ivf.size() - header - 12 < size) return {};
  std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
  PutLe32(out, 12 + size + (size & 1));
  out.insert(out.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', ' '});
  PutLe32(out, size);
  out.insert(out.end(), ivf.begin() + long(header + 12), ivf.begin() + long(header + 12 + size));
  if (size & 1) out.push_back(0);
  return out;
}

// Makes the case's file in Dir (out.webp) and dwebp's decode of it (ref.pam).
void MakeFixture(const pnxtest::TTempDir& dir, const std::string& make) {
  RunOk(Shell(dir.Path(), make));
  if (std::FILE* f = std::fopen((dir / "out.ivf").c_str(), "rb")) {
    std::fclose(f);
    const std::vector<uint8_t> webp = IvfToWebP(pnxtest::ReadFileBytes(dir / "out.ivf"));
    ASSERT_FALSE(webp.empty());
    pnxtest::WriteFileBytes(dir / "out.webp", webp);
  }
  RunOk(Shell(dir.Path(), "dwebp -quiet out.webp -pam -o ref.pam"));
}

class LossyVersusDwebp : public ::testing::TestWithParam<TLossyCase> {};

TEST_P(LossyVersusDwebp, PixelsAreExact) {
  pnxtest::TTempDir dir;
  MakeFixture(dir, GetParam().Make);
  const std::vector<uint8_t> file = pnxtest::ReadFileBytes(dir / "out.webp");
  std::vector<uint8_t> bgra, ref;
  int32_t w = 0, h = 0;
  int rw = 0, rh = 0;
  ASSERT_TRUE(DecodeWebP(file.data(), int64_t(file.size()), bgra, w, h));
  ASSERT_TRUE(imgtest::ReadPam(dir / "ref.pam", rw, rh, ref));
  ASSERT_EQ(w, rw);
  ASSERT_EQ(h, rh);
  EXPECT_EQ(imgtest::CompareToRgba(ref, bgra, w), "");
}

INSTANTIATE_TEST_SUITE_P(Lossy, LossyVersusDwebp, ::testing::ValuesIn(LossyCases()), pnxtest::TCaseNamer());

// The payload of the file's "VP8 " chunk (cwebp writes it first, without an extended header).
std::vector<uint8_t> Vp8Payload(const std::vector<uint8_t>& file) {
  if (file.size() < 20 || std::memcmp(&file[12], "VP8 ", 4) != 0) return {};
  const size_t size = size_t(file[16] | file[17] << 8 | file[18] << 16 | uint32_t(file[19]) << 24);
  if (size > file.size() - 20) return {};
  return {file.begin() + 20, file.begin() + 20 + long(size)};
}

// Every layout carries the same colours: R, G, B from dwebp's decode, alpha 255 where present.
TEST(LossyVersusDwebp, EveryLayoutHoldsTheSameColours) {
  pnxtest::TTempDir dir;
  MakeFixture(dir, "M -seed 36 -size 41x23 plasma:fractal p.png && " + Cwebp("-q 60"));
  const std::vector<uint8_t> payload = Vp8Payload(pnxtest::ReadFileBytes(dir / "out.webp"));
  ASSERT_FALSE(payload.empty());
  std::vector<uint8_t> ref;
  int w = 0, h = 0;
  ASSERT_TRUE(imgtest::ReadPam(dir / "ref.pam", w, h, ref));
  // Where R, G, B and A sit in each layout (-1: absent).
  const int places[5][4] = {{0, 1, 2, 3}, {1, 2, 3, 0}, {2, 1, 0, 3}, {0, 1, 2, -1}, {2, 1, 0, -1}};
  for (int format = 0; format < 5; ++format) {
    std::vector<uint8_t> pixels;
    int32_t pw = 0, ph = 0;
    ASSERT_TRUE(DecodeVp8(payload.data(), payload.size(), format, pixels, pw, ph)) << format;
    const size_t bpp = format >= 3 ? 3 : 4;
    ASSERT_EQ(pixels.size(), size_t(w) * size_t(h) * bpp);
    size_t differ = 0;
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
      for (int c = 0; c < 4; ++c) {
        const int at = places[format][c];
        if (at >= 0) differ += pixels[i * bpp + size_t(at)] != (c == 3 ? 255 : ref[i * 4 + size_t(c)]);
      }
    EXPECT_EQ(differ, 0u) << "layout " << format;
  }
}

// Frame headers the decoder refuses, each made from a good payload by changing a byte or two;
// the size stays readable once the header holds it.
TEST(LossyVersusDwebp, BadFrameHeadersAreRefused) {
  pnxtest::TTempDir dir;
  RunOk(Shell(dir.Path(), "M -seed 37 -size 21x19 plasma:fractal p.png && " + Cwebp("-q 50")));
  const std::vector<uint8_t> good = Vp8Payload(pnxtest::ReadFileBytes(dir / "out.webp"));
  ASSERT_GT(good.size(), 20u);
  struct TBad {
    const char* What;
    size_t At;
    uint8_t Or, And;
    int32_t Width;
  };
  const TBad bad[] = {
      {"inter frame", 0, 0x01, 0xFF, 0},
      {"wrong start code", 4, 0x00, 0x00, 0},
      {"colour space 1", 10, 0x80, 0xFF, 21},
      {"zero width", 6, 0x00, 0x00, 0},
      {"first partition longer than the data", 2, 0xF0, 0xFF, 21},
  };
  for (const TBad& b : bad) {
    std::vector<uint8_t> p = good;
    p[b.At] = uint8_t((p[b.At] | b.Or) & b.And);
    if (b.At == 6) p[7] = uint8_t(p[7] & 0xC0);  // the 14 bits of the width, keeping the scale bits
    std::vector<uint8_t> pixels;
    int32_t w = -1, h = -1;
    EXPECT_FALSE(DecodeVp8(p.data(), p.size(), 0, pixels, w, h)) << b.What;
    EXPECT_TRUE(pixels.empty()) << b.What;
    EXPECT_EQ(w, b.Width) << b.What;
  }
  // 16383 x 16383 pixels are over the limit; refused before anything is decoded or allocated.
  std::vector<uint8_t> huge = good;
  huge[6] = huge[8] = 0xFF;
  huge[7] = huge[9] = 0x3F;
  std::vector<uint8_t> pixels;
  int32_t w = 0, h = 0;
  EXPECT_FALSE(DecodeVp8(huge.data(), huge.size(), 0, pixels, w, h));
  EXPECT_EQ(w, 16383);
  EXPECT_EQ(h, 16383);
  EXPECT_FALSE(DecodeVp8(good.data(), 9, 0, pixels, w, h));
}

// A payload cut at every length fails or decodes a whole frame; never more than one missing
// byte of the token partition is made up, and none of the first partition.
TEST(LossyVersusDwebp, TruncatedPayloadsFailOrDecodeWhole) {
  pnxtest::TTempDir dir;
  for (const std::string& make :
       {"M -seed 38 -size 37x29 plasma:fractal p.png && " + Cwebp("-q 80"), kNoise + Cwebp("-q 10 -nostrong")}) {
    RunOk(Shell(dir.Path(), make));
    const std::vector<uint8_t> payload = Vp8Payload(pnxtest::ReadFileBytes(dir / "out.webp"));
    ASSERT_FALSE(payload.empty());
    std::vector<uint8_t> full;
    int32_t fw = 0, fh = 0;
    ASSERT_TRUE(DecodeVp8(payload.data(), payload.size(), 0, full, fw, fh));
    const size_t firstEnd = 10 + ((payload[0] | payload[1] << 8 | payload[2] << 16) >> 5);
    size_t shortestGood = payload.size();
    for (size_t len = 0; len < payload.size(); ++len) {
      std::vector<uint8_t> cut(payload.begin(), payload.begin() + long(len));  // exact size for ASan
      std::vector<uint8_t> pixels;
      int32_t w = 0, h = 0;
      if (DecodeVp8(cut.data(), cut.size(), 0, pixels, w, h)) {
        ASSERT_EQ(pixels.size(), size_t(fw) * size_t(fh) * 4) << len;
        shortestGood = std::min(shortestGood, len);
      } else {
        EXPECT_TRUE(pixels.empty()) << len;
      }
      if (len >= 10) {
        EXPECT_EQ(w, fw) << len;
      }
    }
    // Nothing of the first partition may be missing; of the token partition, the encoder's last
    // bytes may carry no bit the decoder needs, and one more byte is made up as zero: the
    // shortest payload that decodes gives the pixels it gives with a zero byte added.
    EXPECT_GT(shortestGood, firstEnd);
    EXPECT_GE(shortestGood + 4, payload.size());
    std::vector<uint8_t> cut(payload.begin(), payload.begin() + long(shortestGood)), a, b;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(DecodeVp8(cut.data(), cut.size(), 0, a, w, h));
    cut.push_back(0);
    ASSERT_TRUE(DecodeVp8(cut.data(), cut.size(), 0, b, w, h));
    EXPECT_TRUE(a == b);
    // The container refuses a file whose chunk runs past its end.
    const std::vector<uint8_t> file = pnxtest::ReadFileBytes(dir / "out.webp");
    for (size_t len = 0; len < file.size(); len += 7) {
      std::vector<uint8_t> cut(file.begin(), file.begin() + long(len)), pixels;
      int32_t w = 0, h = 0;
      EXPECT_FALSE(DecodeWebP(cut.data(), int64_t(cut.size()), pixels, w, h)) << len;
    }
  }
}

// img2webp's lossy animation: every frame a key frame over the whole canvas, so each composed
// frame equals dwebp's decode of that frame taken out with webpmux; loops and delays as written.
TEST(LossyVersusDwebp, AnimationFramesEqualTheirStillDecodes) {
  pnxtest::TTempDir dir;
  RunOk(Shell(dir.Path(),
              "for i in 0 1 2; do M -seed $((40 + i)) -size 45x31 plasma:fractal a$i.png; done && "
              "img2webp -loop 2 -kmax 0 -lossy -q 60 -d 80 a0.png a1.png -d 30 a2.png -o out.webp && "
              "for i in 1 2 3; do webpmux -get frame $i out.webp -o f$i.webp && "
              "dwebp -quiet f$i.webp -pam -o f$i.pam; done"));
  const std::vector<uint8_t> bytes = pnxtest::ReadFileBytes(dir / "out.webp");
  TOrlixRawAnimation anim;
  ASSERT_TRUE(DecodeWebPAnimation(bytes.data(), bytes.size(), anim));
  EXPECT_EQ(anim.LoopCount, 2);
  ASSERT_EQ(anim.Frames.size(), 3u);
  const int32_t delays[] = {80, 80, 30};
  for (size_t i = 0; i < 3; ++i) {
    std::vector<uint8_t> ref;
    int w = 0, h = 0;
    ASSERT_TRUE(imgtest::ReadPam(dir / ("f" + std::to_string(i + 1) + ".pam"), w, h, ref));
    ASSERT_EQ(w, anim.Width);
    EXPECT_EQ(imgtest::CompareToRgba(ref, anim.Frames[i].Pixels, w), "") << "frame " << i;
    EXPECT_EQ(anim.Frames[i].Delay, delays[i]) << "frame " << i;
  }
}

}  // namespace
