// The GIF decoder against ImageMagick's coalesced frames, on files that ImageMagick and gifsicle
// make at test time: every LZW code size, full tables, interlace, global and local palettes,
// transparency, every disposal and frames smaller than the screen. (ImageMagick paints what the
// first frame leaves uncovered in the background colour, which the decoder leaves transparent: the
// first frames here cover the screen.)
#include <gtest/gtest.h>

#include <sstream>

#include "tests/orlix/images/ImageOracles.h"
#include "ui/orlix/images/Orlix.Gif.h"

namespace {

using imgtest::Shell;
using pnxtest::RunOk;

struct TGifCase {
  std::string What;
  std::string Make;  // shell commands run in a fresh folder, writing out.gif ("M" is ImageMagick)
  int32_t Loops;
  bool Frames = false;  // the folder holds the frames of kFrames first
};

// Frames for the animations: a plasma of 64 colours, shapes on transparent ground, a plasma of
// 16 colours (its own palette), all of odd sizes.
const char* kFrames =
    "M -seed 5 -size 61x41 plasma:fractal -colors 64 f0.gif && "
    "M -size 25x19 xc:none -fill '#c03080' -draw 'circle 12,9 12,2' -fill '#20e0a0' -draw 'rectangle 0,0 6,4' f1.gif && "
    "M -seed 9 -size 31x17 plasma:fractal -colors 16 f2.gif && "
    "M -size 21x21 xc:none -fill '#ffd000' -draw 'rectangle 3,3 17,12' f3.gif && ";

std::vector<TGifCase> Cases() {
  std::vector<TGifCase> cases;
  for (int bits = 1; bits <= 8; ++bits)
    cases.push_back(
        {"code size " + std::to_string(std::max(bits, 2)) + " from " + std::to_string(1 << bits) + " colours",
         "M -seed " + std::to_string(bits) + " -size 37x23 plasma:fractal -colors " + std::to_string(1 << bits) +
             " out.gif",
         1});
  cases.push_back(
      {"full tables of a noisy picture", "M -seed 3 -size 301x203 xc: +noise Random -colors 256 out.gif", 1});
  cases.push_back({"interlaced", "M -seed 4 -size 45x29 plasma:fractal -colors 32 -interlace GIF out.gif", 1});
  cases.push_back({"every disposal with offsets transparency and local palettes",
                   "gifsicle --loopcount=3 --delay 7 --disposal none f0.gif --disposal background "
                   "--position 10,6 f1.gif --disposal previous --position 30,20 f2.gif --disposal none "
                   "--position 40,20 f3.gif --delay 1 --disposal background --position 5,5 f1.gif "
                   "--delay 12 --disposal previous --position 0,0 f3.gif > out.gif",
                   3, true});
  cases.push_back({"interlaced animation without a loop block",
                   "gifsicle --interlace --no-loopcount --delay 3 f0.gif --disposal background -p 4,2 f1.gif "
                   "--disposal previous -p 1,1 f3.gif -p 2,0 f1.gif > out.gif",
                   1, true});
  cases.push_back({"endless loop", "gifsicle --loopcount=forever f0.gif -p 7,7 f1.gif > out.gif", 0, true});
  return cases;
}

bool DecodeFile(const std::string& path, TOrlixRawAnimation& anim) {
  const std::vector<uint8_t> bytes = pnxtest::ReadFileBytes(path);
  return DecodeGif(bytes.data(), bytes.size(), anim);
}

class GifVersusImageMagick : public ::testing::TestWithParam<TGifCase> {
 protected:
  // The frames are made once for the table: ImageMagick's dithering (-colors) takes over a
  // processor-second a picture.
  static void SetUpTestSuite() {
    frames_ = new pnxtest::TTempDir;
    RunOk(Shell(frames_->Path(), std::string(kFrames) + "true"));
  }
  static void TearDownTestSuite() {
    delete frames_;
    frames_ = nullptr;
  }
  static pnxtest::TTempDir* frames_;
};

pnxtest::TTempDir* GifVersusImageMagick::frames_ = nullptr;

TEST_P(GifVersusImageMagick, FramesDelaysAndLoopsAreExact) {
  const TGifCase& c = GetParam();
  pnxtest::TTempDir dir;
  if (c.Frames) RunOk("cp " + pnxtest::Quote(frames_->Path()) + "/f?.gif " + pnxtest::Quote(dir.Path()));
  RunOk(Shell(dir.Path(), c.Make));
  TOrlixRawAnimation anim;
  ASSERT_TRUE(DecodeFile(dir / "out.gif", anim));
  RunOk(Shell(dir.Path(), "M out.gif -coalesce rgba:ref.raw"));
  const auto ref = imgtest::ReadRawFrames(dir / "ref.raw", anim.Width, anim.Height);
  ASSERT_EQ(anim.Frames.size(), ref.size());
  std::istringstream delays(RunOk(Shell(dir.Path(), imgtest::Identify() + " -format '%T\\n' out.gif")));
  for (size_t i = 0; i < ref.size(); ++i) {
    EXPECT_EQ(imgtest::CompareToRgba(ref[i], anim.Frames[i].Pixels, anim.Width), "") << "frame " << i;
    int centiseconds = -1;
    delays >> centiseconds;
    EXPECT_EQ(anim.Frames[i].Delay, centiseconds * 10) << "frame " << i;
  }
  EXPECT_EQ(anim.LoopCount, c.Loops);
}

INSTANTIATE_TEST_SUITE_P(Files, GifVersusImageMagick, ::testing::ValuesIn(Cases()), pnxtest::TCaseNamer());

// A file cut at any length ends in a failure or in the frames completed before the cut, each
// exactly as in the whole file.
TEST(GifVersusImageMagick, TruncationAtEveryLengthKeepsOnlyWholeFrames) {
  pnxtest::TTempDir dir;
  RunOk(Shell(dir.Path(), std::string(kFrames) + "gifsicle f2.gif -p 3,3 f1.gif --disposal previous f3.gif > out.gif"));
  const std::vector<uint8_t> bytes = pnxtest::ReadFileBytes(dir / "out.gif");
  TOrlixRawAnimation whole;
  ASSERT_TRUE(DecodeGif(bytes.data(), bytes.size(), whole));
  for (size_t len = 0; len < bytes.size(); ++len) {
    TOrlixRawAnimation part;
    if (!DecodeGif(bytes.data(), len, part)) continue;
    ASSERT_LE(part.Frames.size(), whole.Frames.size()) << len;
    for (size_t i = 0; i < part.Frames.size(); ++i)
      ASSERT_EQ(part.Frames[i].Pixels, whole.Frames[i].Pixels) << "cut at " << len << ", frame " << i;
  }
}

}  // namespace
