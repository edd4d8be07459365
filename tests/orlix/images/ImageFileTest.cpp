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

}  // namespace
