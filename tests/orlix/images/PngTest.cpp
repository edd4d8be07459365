// PNG and APNG decoding against ImageMagick and apngdis. The PNG files cover every colour type
// and bit depth, Adam7 and tRNS (ImageMagick writes them); the APNG files are written here frame
// control by frame control, so that each dispose and blend operation, offsets and a default
// image outside the animation are certain to be in them. apngdis rounds the blending of
// semi-transparent pixels its own way: frames agree within 2 per channel there, exactly elsewhere.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <string>

#include "tests/orlix/images/ImageOracles.h"
#include "ui/orlix/images/Orlix.Apng.h"
#include "ui/orlix/images/Orlix.ImageFile.h"

namespace {

using imgtest::Shell;
using pnxtest::RunOk;

struct TPngCase {
  std::string What;
  std::string Options;  // ImageMagick options between the picture and the output
  int ColorType, Depth;
  std::string Writer = "PNG";  // ImageMagick's writer: PNG8 for palettes below 8 bits
};

std::vector<TPngCase> PngCases() {
  std::vector<TPngCase> cases;
  for (int depth : {1, 2, 4, 8, 16})
    cases.push_back({"grey " + std::to_string(depth),
                     "-colorspace Gray -define png:color-type=0 -define png:bit-depth=" + std::to_string(depth), 0,
                     depth});
  for (int depth : {1, 2, 4})
    cases.push_back(
        {"palette " + std::to_string(depth),
         "-colors " + std::to_string(1 << depth) + " -depth 8 -define png:bit-depth=" + std::to_string(depth), 3, depth,
         "PNG8"});
  cases.push_back({"palette 8", "-colors 64 -define png:color-type=3 -define png:bit-depth=8", 3, 8});
  for (int depth : {8, 16}) {
    const std::string d = " -define png:bit-depth=" + std::to_string(depth);
    cases.push_back({"rgb " + std::to_string(depth), "-define png:color-type=2" + d, 2, depth});
    cases.push_back({"grey alpha " + std::to_string(depth),
                     "-colorspace Gray -alpha set -channel A -fx 'i/w' +channel "
                     "-define png:color-type=4" +
                         d,
                     4, depth});
    cases.push_back({"rgba " + std::to_string(depth),
                     "-alpha set -channel A -fx 'j/h' +channel -depth 8 -define png:color-type=6" + d, 6, depth});
  }
  cases.push_back(
      {"adam7 rgba", "-alpha set -channel A -fx 'i/w' +channel -define png:color-type=6 -interlace PNG", 6, 8});
  cases.push_back({"adam7 palette 2", "-colors 4 -depth 8 -define png:bit-depth=2 -interlace PNG", 3, 2, "PNG8"});
  cases.push_back(
      {"adam7 grey 16", "-colorspace Gray -define png:color-type=0 -define png:bit-depth=16 -interlace PNG", 0, 16});
  cases.push_back(
      {"palette with trns", "-colors 16 -fill none -draw 'rectangle 3,3 9,9' -define png:color-type=3", 3, 8});
  cases.push_back({"rgb with trns",
                   "-fill '#102030' -draw 'rectangle 2,2 8,8' -transparent '#102030' "
                   "-define png:color-type=2 -define png:bit-depth=8",
                   2, 8});
  cases.push_back({"grey with trns",
                   "-colorspace Gray -fill black -draw 'rectangle 2,2 8,8' -transparent black "
                   "-define png:color-type=0 -define png:bit-depth=8",
                   0, 8});
  // Sixteen-bit samples against a 16-bit transparent colour (the engine decodes RGB stills of this
  // kind: the toolkit's reader gets them wrong).
  cases.push_back({"rgb 16 with trns",
                   "-fill '#102030' -draw 'rectangle 2,2 8,8' -transparent '#102030' "
                   "-define png:color-type=2 -define png:bit-depth=16",
                   2, 16});
  cases.push_back({"grey 16 with trns",
                   "-colorspace Gray -fill black -draw 'rectangle 2,2 8,8' -transparent black "
                   "-define png:color-type=0 -define png:bit-depth=16",
                   0, 16});
  return cases;
}

class PngVersusImageMagick : public ::testing::TestWithParam<TPngCase> {};

TEST_P(PngVersusImageMagick, PixelsAreExact) {
  const TPngCase& c = GetParam();
  pnxtest::TTempDir dir;
  // An 8-bit picture: 16-bit files then hold v × 257, whose high byte ImageMagick's 8-bit reading
  // gives too.
  RunOk(Shell(dir.Path(), "M -seed 7 -size 29x19 plasma:fractal -depth 8 " + c.Options + " " + c.Writer + ":out.png"));
  const std::vector<uint8_t> bytes = pnxtest::ReadFileBytes(dir / "out.png");
  ASSERT_GT(bytes.size(), 33u);
  ASSERT_EQ(bytes[25], c.ColorType) << "ImageMagick wrote another colour type";
  ASSERT_EQ(bytes[24], c.Depth) << "ImageMagick wrote another bit depth";
  std::vector<uint8_t> pixels;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(DecodePng(bytes.data(), bytes.size(), pixels, w, h));
  RunOk(Shell(dir.Path(), "M out.png -depth 8 rgba:ref.raw"));
  const auto ref = imgtest::ReadRawFrames(dir / "ref.raw", w, h);
  ASSERT_EQ(ref.size(), 1u);
  EXPECT_EQ(imgtest::CompareToRgba(ref[0], pixels, w), "");
}

INSTANTIATE_TEST_SUITE_P(Files, PngVersusImageMagick, ::testing::ValuesIn(PngCases()), pnxtest::TCaseNamer());

// Such a still goes through the image library's door to this decoder, as one still frame.
TEST(PngVersusImageMagick, SixteenBitStillWithATransparentColourPassesTheDoor) {
  pnxtest::TTempDir dir;
  RunOk(Shell(dir.Path(),
              "M -size 2x1 xc:red -fill '#102030' -draw 'point 0,0' -transparent '#102030' "
              "-define png:color-type=2 -define png:bit-depth=16 out.png && M out.png -depth 8 rgba:ref.raw"));
  const std::vector<uint8_t> bytes = pnxtest::ReadFileBytes(dir / "out.png");
  ASSERT_TRUE(IsOwnImageFile(bytes.data(), bytes.size()));
  TOrlixRawAnimation anim;
  bool animated = true;
  ASSERT_TRUE(DecodeImageFile(bytes.data(), bytes.size(), anim, animated));
  EXPECT_FALSE(animated);
  ASSERT_EQ(anim.Frames.size(), 1u);
  const auto ref = imgtest::ReadRawFrames(dir / "ref.raw", 2, 1);
  ASSERT_EQ(ref.size(), 1u);
  EXPECT_EQ(ref[0], (std::vector<uint8_t>{0x10, 0x20, 0x30, 0, 255, 0, 0, 255}));  // the oracle agrees
  EXPECT_EQ(imgtest::CompareToRgba(ref[0], anim.Frames[0].Pixels, 2), "");
}

// ---- APNG files written here ----

void PutU32(std::string& s, uint32_t v) {
  for (int b = 24; b >= 0; b -= 8) s += char(v >> b);
}

void PutChunk(std::string& png, const char* type, const std::string& data) {
  PutU32(png, uint32_t(data.size()));
  const std::string body = type + data;
  png += body;
  PutU32(png, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// RGBA rows, each behind a filter byte of 0, deflated.
std::string Compressed(const std::vector<uint8_t>& rgba, int w, int h) {
  std::string raw;
  for (int y = 0; y < h; ++y) {
    raw += char(y % 5);  // every filter type, undone by the decoder (the bytes are pre-filtered below)
    const uint8_t* row = rgba.data() + size_t(y) * size_t(w) * 4;
    const uint8_t* up = y > 0 ? row - w * 4 : nullptr;
    for (int i = 0; i < w * 4; ++i) {
      const int a = i >= 4 ? row[i - 4] : 0, b = up ? up[i] : 0, c = (up && i >= 4) ? up[i - 4] : 0;
      int pred = 0;
      switch (y % 5) {
        case 1:
          pred = a;
          break;
        case 2:
          pred = b;
          break;
        case 3:
          pred = (a + b) / 2;
          break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
      }
      raw += char(uint8_t(row[i] - pred));
    }
  }
  uLongf size = compressBound(uLong(raw.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()),
            9);
  out.resize(size);
  return out;
}

// A picture with opaque, semi-transparent and clear pixels, or with clear pixels only.
std::vector<uint8_t> Picture(int w, int h, int seed, bool clear = false) {
  std::vector<uint8_t> p(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* q = &p[(size_t(y) * size_t(w) + size_t(x)) * 4];
      q[0] = uint8_t(x * 17 + seed * 40), q[1] = uint8_t(y * 23 + seed * 7), q[2] = uint8_t((x ^ y) * 9 + seed);
      q[3] = uint8_t(clear || (x + y + seed) % 4 == 0 ? 0 : (x + seed) % 3 == 0 ? 255 : 60 + (x * y * 7 + seed) % 190);
    }
  return p;
}

struct TFrame {
  int W, H, X, Y, Num, Den, Dispose, Blend;
};

std::string Apng(int cw, int ch, const std::vector<TFrame>& frames, bool defaultIsFrame, int plays) {
  std::string png("\x89PNG\r\n\x1a\n", 8), ihdr, actl;
  PutU32(ihdr, uint32_t(cw));
  PutU32(ihdr, uint32_t(ch));
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  PutChunk(png, "IHDR", ihdr);
  PutU32(actl, uint32_t(frames.size()));
  PutU32(actl, uint32_t(plays));
  PutChunk(png, "acTL", actl);
  uint32_t seq = 0;
  // A default image outside the animation is clear: apngdis composes the frames on it, where the
  // animation starts from a clear canvas.
  if (!defaultIsFrame) PutChunk(png, "IDAT", Compressed(Picture(cw, ch, 99, true), cw, ch));
  for (size_t i = 0; i < frames.size(); ++i) {
    const TFrame& f = frames[i];
    std::string fctl;
    PutU32(fctl, seq++);
    for (int v : {f.W, f.H, f.X, f.Y}) PutU32(fctl, uint32_t(v));
    fctl += char(f.Num >> 8), fctl += char(f.Num), fctl += char(f.Den >> 8), fctl += char(f.Den);
    fctl += char(f.Dispose), fctl += char(f.Blend);
    PutChunk(png, "fcTL", fctl);
    const std::string data = Compressed(Picture(f.W, f.H, int(i) + 1), f.W, f.H);
    if (i == 0 && defaultIsFrame) {
      PutChunk(png, "IDAT", data);
    } else {
      std::string fdat;
      PutU32(fdat, seq++);
      PutChunk(png, "fdAT", fdat + data);
    }
  }
  PutChunk(png, "IEND", "");
  return png;
}

struct TApngCase {
  std::string What;
  bool DefaultIsFrame;
  std::vector<TFrame> Frames;
};

class ApngVersusApngdis : public ::testing::TestWithParam<TApngCase> {};

TEST_P(ApngVersusApngdis, FramesAndDelaysAreExact) {
  const TApngCase& c = GetParam();
  pnxtest::TTempDir dir;
  const int cw = 33, ch = 27;
  const std::string file = Apng(cw, ch, c.Frames, c.DefaultIsFrame, 4);
  pnxtest::WriteFileBytes(dir / "anim.png", std::vector<uint8_t>(file.begin(), file.end()));
  TOrlixRawAnimation anim;
  ASSERT_TRUE(DecodeApng(reinterpret_cast<const uint8_t*>(file.data()), file.size(), anim));
  EXPECT_EQ(anim.LoopCount, 4);
  ASSERT_EQ(anim.Frames.size(), c.Frames.size());
  RunOk(Shell(dir.Path(), "apngdis anim.png f >/dev/null"));
  for (size_t i = 0; i < c.Frames.size(); ++i) {
    const std::string name = "f" + std::to_string(i + 1);  // fewer than ten frames: no leading zero
    RunOk(Shell(dir.Path(), "M " + name + ".png -depth 8 rgba:" + name + ".raw"));
    const auto ref = imgtest::ReadRawFrames(dir / (name + ".raw"), cw, ch);
    ASSERT_EQ(ref.size(), 1u) << name;
    EXPECT_EQ(imgtest::CompareToRgba(ref[0], anim.Frames[i].Pixels, cw, 2), "") << "frame " << i;
    const TFrame& f = c.Frames[i];
    EXPECT_EQ(anim.Frames[i].Delay, f.Num * 1000 / (f.Den ? f.Den : 100)) << "frame " << i;
  }
}

// dispose 0 none, 1 background, 2 previous; blend 0 source, 1 over.
const TApngCase kApngCases[] = {
    {"dispose and blend ops with offsets",
     true,
     {{33, 27, 0, 0, 1, 10, 0, 0},
      {12, 9, 3, 4, 1, 0, 0, 1},
      {15, 10, 18, 17, 1, 2, 1, 1},
      {20, 11, 13, 2, 7, 100, 2, 0},
      {10, 10, 9, 9, 3, 50, 2, 1},
      {33, 27, 0, 0, 1, 10, 1, 1},
      {8, 6, 25, 21, 1, 10, 0, 1}}},
    {"first frame disposed to previous", true, {{33, 27, 0, 0, 1, 10, 2, 0}, {9, 9, 5, 5, 1, 10, 0, 1}}},
    {"default image outside the animation",
     false,
     {{14, 12, 2, 3, 1, 10, 1, 0}, {33, 27, 0, 0, 1, 5, 2, 1}, {11, 13, 20, 13, 1, 10, 0, 1}}},
};

INSTANTIATE_TEST_SUITE_P(Files, ApngVersusApngdis, ::testing::ValuesIn(kApngCases), pnxtest::TCaseNamer());

TEST(ApngDecode, TruncationAtEveryLengthKeepsOnlyWholeFrames) {
  const std::string file =
      Apng(12, 10, {{12, 10, 0, 0, 1, 10, 0, 0}, {5, 4, 3, 3, 1, 10, 1, 1}, {6, 6, 6, 4, 1, 10, 2, 1}}, true, 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
  TOrlixRawAnimation whole;
  ASSERT_TRUE(DecodeApng(bytes, file.size(), whole));
  for (size_t len = 0; len < file.size(); ++len) {
    TOrlixRawAnimation part;
    bool ok = false;
    try {
      ok = DecodeApng(bytes, len, part);
    } catch (const std::exception&) {
      continue;  // a cut zlib stream may read as damaged
    }
    if (!ok) continue;
    ASSERT_LE(part.Frames.size(), whole.Frames.size()) << len;
    for (size_t i = 0; i < part.Frames.size(); ++i) ASSERT_EQ(part.Frames[i].Pixels, whole.Frames[i].Pixels) << len;
  }
}

}  // namespace

namespace {

// A second header in the middle of the animation changes nothing: every frame keeps the canvas
// size of the first (the frames could otherwise disagree with the animation's size).
TEST(ApngDecode, OnlyTheFirstHeaderCounts) {
  std::string file = Apng(12, 10, {{12, 10, 0, 0, 1, 10, 0, 0}, {5, 4, 3, 3, 1, 10, 1, 1}}, true, 0);
  std::string ihdr;
  PutU32(ihdr, 40);
  PutU32(ihdr, 40);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  std::string chunk;
  PutChunk(chunk, "IHDR", ihdr);
  file.insert(file.find("fcTL", file.find("fcTL") + 4) - 4, chunk);
  TOrlixRawAnimation anim;
  ASSERT_TRUE(DecodeApng(reinterpret_cast<const uint8_t*>(file.data()), file.size(), anim));
  EXPECT_EQ(anim.Width, 12);
  ASSERT_EQ(anim.Frames.size(), 2u);
  for (const auto& f : anim.Frames) EXPECT_EQ(f.Pixels.size(), 12u * 10 * 4);
}

}  // namespace
