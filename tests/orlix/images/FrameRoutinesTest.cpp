// The frame routines every animation decoder composes with, and the bounds on hostile input:
// declared sizes beyond the pixel limit are refused before anything of that size is allocated
// (ASan would report the allocation), and LZW data that breaks the rules fails its image.
#include <gtest/gtest.h>

#include <string>

#include "ui/orlix/images/Orlix.Apng.h"
#include "ui/orlix/images/Orlix.Gif.h"
#include "ui/orlix/images/Orlix.Vp8L.h"
#include "ui/orlix/images/Orlix.WebP.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(FrameRoutines, CanvasAndFrameLimits) {
  std::vector<uint8_t> buffer;
  EXPECT_FALSE(AllocFrameBuffer(buffer, 8193, 8192));
  EXPECT_FALSE(AllocFrameBuffer(buffer, 0, 10));
  EXPECT_FALSE(AllocFrameBuffer(buffer, -1, 10));
  EXPECT_FALSE(AllocFrameBuffer(buffer, 0x4000001, 1));
  ASSERT_TRUE(AllocFrameBuffer(buffer, 0x4000000, 1));
  ASSERT_TRUE(AllocFrameBuffer(buffer, 1, 1));
  TOrlixRawAnimFrameArray frames;
  for (int i = 0; i < 4096; ++i) ASSERT_TRUE(AddRawFrame(buffer, i, frames));
  EXPECT_FALSE(AddRawFrame(buffer, 0, frames));
  EXPECT_EQ(frames.size(), 4096u);
}

TEST(FrameRoutines, ClearAndBlendClipToTheCanvas) {
  std::vector<uint8_t> canvas(8 * 2 * 4, 9);
  ClearFrameRect(canvas, 8, 2, -5, 0, 10, 1);  // columns 0 to 4 of row 0
  for (int x = 0; x < 8; ++x) EXPECT_EQ(canvas[size_t(x) * 4], x < 5 ? 0 : 9) << x;
  ClearFrameRect(canvas, 8, 2, 8, 0, 4, 4);  // wholly outside
  EXPECT_EQ(canvas[7 * 4], 9);

  // Source pixels: half-transparent red, clear, opaque blue.
  const std::vector<uint8_t> src = {0, 0, 200, 128, 50, 50, 50, 0, 255, 0, 0, 255};
  std::vector<uint8_t> clear(3 * 4, 0), opaque = {0, 100, 0, 255, 0, 100, 0, 255, 0, 100, 0, 255};
  BlendFrameRect(clear, 3, src.data(), src.size(), 0, 0, 3, 1, true);
  EXPECT_EQ(clear, (std::vector<uint8_t>{0, 0, 200, 128, 0, 0, 0, 0, 255, 0, 0, 255}));
  BlendFrameRect(opaque, 3, src.data(), src.size(), 0, 0, 3, 1, true);
  EXPECT_EQ(opaque, (std::vector<uint8_t>{0, 50, 100, 255, 0, 100, 0, 255, 255, 0, 0, 255}));
  std::vector<uint8_t> copy(3 * 4, 7);
  BlendFrameRect(copy, 3, src.data(), src.size(), -1, 0, 3, 1, false);  // the first column falls off
  EXPECT_EQ(copy, (std::vector<uint8_t>{50, 50, 50, 0, 255, 0, 0, 255, 7, 7, 7, 7}));
}

// The reduced copy a picture past the page's budget keeps: proportions kept, never grown, and
// each pixel the mean of those it covers with colours weighted by alpha, so a transparent
// neighbour thins an edge without darkening it.
TEST(FrameRoutines, ReducedCopiesKeepProportionsAndColours) {
  struct TFit {
    int64_t W, H, MaxW, MaxH;
    int32_t OutW, OutH;
  } fits[] = {{4096, 4096, 512, 512, 512, 512}, {4096, 1024, 512, 512, 512, 128}, {1000, 3000, 512, 512, 171, 512},
              {300, 200, 512, 512, 300, 200},   {8192, 1, 512, 512, 512, 1},      {40, 40, 30, 30, 30, 30}};
  for (const TFit& f : fits) {
    int32_t w = 0, h = 0;
    FitWithin(f.W, f.H, f.MaxW, f.MaxH, w, h);
    EXPECT_EQ(w, f.OutW) << f.W << "x" << f.H;
    EXPECT_EQ(h, f.OutH) << f.W << "x" << f.H;
  }
  // 4 x 2: opaque red beside clear black, then half-transparent blue beside opaque white; 2 x 1 out.
  const std::vector<uint8_t> src = {0, 0, 255, 255, 0, 0, 0, 0, 0,   0, 0, 0,   0,   0,   0,   0,
                                    0, 0, 0,   0,   0, 0, 0, 0, 255, 0, 0, 128, 255, 255, 255, 255};
  std::vector<uint8_t> out;
  ASSERT_TRUE(ReduceFrameBuffer(src, 4, 2, 2, 1, out));
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 255, 64, 255, 170, 170, 96}));
  EXPECT_FALSE(ReduceFrameBuffer(src, 4, 2, 5, 1, out));  // never grown
  EXPECT_FALSE(ReduceFrameBuffer(src, 4, 3, 2, 1, out));  // the size does not match the buffer
  EXPECT_TRUE(out.empty());
}

TEST(HostileImages, DeclaredSizesOverTheLimitAreRefusedBeforeAllocating) {
  TOrlixRawAnimation anim;
  // A 65535 × 65535 GIF screen.
  const auto gif = Bytes(std::string("GIF89a\xff\xff\xff\xff\x80\0\0", 13) + std::string(6, '\0') + ";");
  EXPECT_FALSE(DecodeGif(gif.data(), gif.size(), anim));
  // A GIF image of 65535 × 65535 on a small screen.
  const auto image = Bytes(std::string("GIF89a\x02\0\x02\0\x80\0\0", 13) + std::string(6, '\0') +
                           std::string(",\0\0\0\0\xff\xff\xff\xff\0\x02\x02\x4c\x01\0;", 17));
  EXPECT_FALSE(DecodeGif(image.data(), image.size(), anim));
  // An APNG of 100000 × 100000.
  const auto png =
      Bytes(std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x06\0\0\0\0\0\0\0", 33) +
            std::string("\0\0\0\x08"
                        "acTL\0\0\0\x01\0\0\0\0\0\0\0\0",
                        20));
  EXPECT_FALSE(DecodeApng(png.data(), png.size(), anim));
  std::vector<uint8_t> pixels;
  int32_t w = 0, h = 0;
  EXPECT_FALSE(DecodePng(png.data(), png.size(), pixels, w, h));
  // A lossless image of 16384 × 16384 whose codes are one-symbol codes that read no bits.
  const auto vp8l = Bytes(std::string("\x2f\xff\xff\xff\x0f\x88\x88\x08\0\0\0\0", 12));
  EXPECT_FALSE(DecodeVp8L(vp8l.data(), vp8l.size(), pixels, w, h));
  EXPECT_EQ(w, 16384);
  // An animated WebP canvas of 2^24 × 2^24 with a frame.
  const auto webp = Bytes(std::string("RIFF\0\0\0\0WEBPVP8X\x0a\0\0\0\x02\0\0\0\xff\xff\xff\xff\xff\xff", 30) +
                          std::string("ANMF\x12\0\0\0", 8) + std::string(18, '\0'));
  EXPECT_FALSE(DecodeWebPAnimation(webp.data(), webp.size(), anim));
}

TEST(GifLzw, CodesThatBreakTheRulesFailTheImage) {
  std::vector<uint8_t> indices(4);
  // Code size 2: clear (4), then 6 = Next with no previous code.
  const uint8_t firstIsNext[] = {0x34, 0x00};
  EXPECT_FALSE(GifLzwDecode(firstIsNext, sizeof firstIsNext, 2, indices));
  // Clear, 1, 1, 6 (the "1 1" just defined), end: the four pixels 1 1 1 1.
  const uint8_t ok[] = {0x4c, 0x5c};
  ASSERT_TRUE(GifLzwDecode(ok, sizeof ok, 2, indices));
  EXPECT_EQ(indices, (std::vector<uint8_t>{1, 1, 1, 1}));
  // The same without the end code: complete once the pixels are all there.
  const uint8_t noEnd[] = {0x4c, 0x0c};
  indices.assign(4, 0);
  EXPECT_TRUE(GifLzwDecode(noEnd, sizeof noEnd, 2, indices));
  EXPECT_EQ(indices, (std::vector<uint8_t>{1, 1, 1, 1}));
  // Cut before the image is complete.
  EXPECT_FALSE(GifLzwDecode(ok, 1, 2, indices));
  EXPECT_FALSE(GifLzwDecode(ok, sizeof ok, 9, indices));
  EXPECT_EQ(GifInterlaceRows(10), (std::vector<int32_t>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}));
}

}  // namespace
