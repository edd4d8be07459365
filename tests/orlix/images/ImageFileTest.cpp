// The image library's one door: the kind of a file by its first bytes, and which kinds its own
// decoders take (the others go to the toolkit's readers, in a page and in the tool alike).
#include <gtest/gtest.h>

#include <string>

#include "ui/orlix/images/Orlix.ImageFile.h"

namespace {

using K = TOrlixImageFileKind;

TOrlixImageFileKind Sniff(const std::string& s) {
  return SniffImageKind(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(ImageFile, KindsAreSniffedFromTheFirstBytes) {
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  const std::string ihdr = std::string("\0\0\0\x0dIHDR", 8) + std::string(17, '\0');
  const std::string actl = std::string(
                               "\0\0\0\x08"
                               "acTL",
                               8) +
                           std::string(12, '\0');
  const std::string idat = std::string("\0\0\0\0IDAT", 8) + std::string(4, '\0');
  const std::string riff("RIFF\0\0\0\0WEBP", 12);
  struct TCase {
    std::string Bytes;
    TOrlixImageFileKind Kind;
  } cases[] = {
      {png + ihdr, K::ikPng},
      {png + ihdr + actl + idat, K::ikApng},
      {png + ihdr + idat + actl, K::ikPng},  // an acTL after the image data is not read
      {"\x89PNG\r\n", K::ikUnknown},
      {"\xFF\xD8\xFF\xE0", K::ikJpeg},
      {std::string("BM\0\0", 4), K::ikBmp},
      {"GIF89a", K::ikGif},
      {"GIF87a", K::ikGif},
      {"GIF88a", K::ikUnknown},
      {"<svg xmlns", K::ikSvg},
      {"<?xml v", K::ikSvg},
      {"\xEF\xBB\xBF<svg", K::ikSvg},
      {riff + "VP8 ", K::ikWebP},
      {riff + std::string("VP8X\x0a\0\0\0\x10", 9), K::ikWebP},
      {riff + std::string("VP8X\x0a\0\0\0\x02", 9), K::ikWebPAnimated},
      {std::string("RIFF\0\0\0\0WAVE", 12), K::ikUnknown},
      {"BM", K::ikUnknown},
      {"<html>", K::ikUnknown},
  };
  for (const TCase& c : cases) EXPECT_EQ(int(Sniff(c.Bytes)), int(c.Kind)) << c.Bytes;
  EXPECT_EQ(int(SniffImageKind(nullptr, 10)), int(K::ikUnknown));
}

TEST(ImageFile, OwnDecodersTakeGifApngAndWebPOnly) {
  for (K kind : {K::ikGif, K::ikApng, K::ikWebP, K::ikWebPAnimated}) EXPECT_TRUE(IsOwnImageKind(kind)) << int(kind);
  for (K kind : {K::ikUnknown, K::ikSvg, K::ikPng, K::ikJpeg, K::ikBmp})
    EXPECT_FALSE(IsOwnImageKind(kind)) << int(kind);
  // A still PNG is the toolkit's even when it is sound: the door leaves it alone.
  std::vector<uint8_t> png;
  const uint8_t pixel[4] = {1, 2, 3, 255};
  ASSERT_TRUE(EncodePngRgba(pixel, 1, 1, png));
  TOrlixRawAnimation anim;
  bool animated = true;
  EXPECT_FALSE(DecodeImageFile(png.data(), png.size(), anim, animated));
  EXPECT_TRUE(anim.Frames.empty());
}

// A PNG's signature and IHDR of Depth and ColorType, then the chunks named (empty bodies).
std::string PngWith(int depth, int colorType, std::initializer_list<const char*> chunks) {
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x01", 24);
  png += char(depth), png += char(colorType), png += std::string(7, '\0');
  for (const char* type : chunks) png += std::string("\0\0\0\0", 4) + type + std::string(4, '\0');
  return png;
}

// Only 16-bit RGB with a transparent colour before the image data leaves the toolkit (whose reader
// gets 16-bit grey with one right).
TEST(ImageFile, SixteenBitRgbPngWithATransparentColourIsTheEngines) {
  struct TCase {
    std::string Bytes;
    bool Own;
  } cases[] = {
      {PngWith(16, 2, {"tRNS", "IDAT"}), true},
      {PngWith(16, 2, {"gAMA", "tRNS", "IDAT"}), true},
      {PngWith(16, 0, {"tRNS", "IDAT"}), false},
      {PngWith(16, 2, {"IDAT", "tRNS"}), false},  // after the image data: not read
      {PngWith(16, 2, {"IDAT"}), false},
      {PngWith(8, 2, {"tRNS", "IDAT"}), false},
      {PngWith(16, 6, {"tRNS", "IDAT"}), false},
      {PngWith(16, 4, {"tRNS", "IDAT"}), false},
      {PngWith(16, 2, {"acTL", "tRNS", "IDAT"}), true},  // an APNG, the engine's anyway
      {PngWith(16, 2, {"tRNS"}).substr(0, 40), false},   // the chunk cut short
  };
  for (const TCase& c : cases) {
    const auto* data = reinterpret_cast<const uint8_t*>(c.Bytes.data());
    EXPECT_EQ(IsOwnImageFile(data, c.Bytes.size()), c.Own) << testing::PrintToString(c.Bytes);
  }
  EXPECT_FALSE(IsOwnImageFile(nullptr, 100));
}

TEST(ImageFile, DeclaredSizesAreReadFromTheHeaders) {
  const std::string riff("RIFF\0\0\0\0WEBP", 12);
  struct TCase {
    std::string Bytes;
    bool Read;
    int64_t W, H;
  } cases[] = {
      {std::string("GIF89a\xff\xff\x02\x01", 10), true, 65535, 258},
      {"GIF89a\x01", false, 0, 0},
      {PngWith(8, 6, {}).substr(0, 24), true, 2, 1},
      {std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\x7f\xff\xff\xff\0\x01\0\0", 24), true, 0x7FFFFFFF, 65536},
      {PngWith(8, 6, {}).substr(0, 23), false, 0, 0},
      // the extended header's canvas, 24-bit sides less one
      {riff + std::string("VP8X\x0a\0\0\0\x10\0\0\0\xff\x3f\0\x00\x01\x00", 18), true, 16384, 257},
      // lossless: 14-bit sides less one after the signature byte
      {riff + std::string("VP8L\x05\0\0\0\x2f\xff\xff\xff\x0f", 13), true, 16384, 16384},
      {riff + std::string("VP8L\x05\0\0\0\x2f\x09\x40\x00\x00", 13), true, 10, 2},
      // lossy: a key frame's start code, then 14-bit sides (the top two bits are scaling)
      {riff + std::string("VP8 \x0a\0\0\0\0\0\0\x9d\x01\x2a\xff\xff\x20\xc0", 18), true, 16383, 32},
      {riff + std::string("VP8 \x0a\0\0\0\0\0\0\x9d\x01\x2b\xff\xff\x20\xc0", 18), false, 0, 0},
      {std::string("\xFF\xD8\xFF\xE0", 4), false, 0, 0},
  };
  for (const TCase& c : cases) {
    int64_t w = 0, h = 0;
    const bool read = ReadImageFileSize(reinterpret_cast<const uint8_t*>(c.Bytes.data()), c.Bytes.size(), w, h);
    EXPECT_EQ(read, c.Read) << testing::PrintToString(c.Bytes);
    if (read && c.Read) {
      EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.W, c.H)) << testing::PrintToString(c.Bytes);
    }
  }
}

}  // namespace
