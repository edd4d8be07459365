// The IDAT writer of the PNG files the engine writes: which deflate approach each band of filtered
// rows gets, and that a stream changing approach from band to band inflates to the very bytes
// written, whatever the sizes of the pieces handed in.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "ui/orlix/images/Orlix.Apng.h"
#include "ui/orlix/images/Orlix.Encoding.h"
#include "ui/orlix/images/Orlix.ImageFile.h"
#include "ui/orlix/images/Orlix.PngDeflate.h"

namespace {

using M = TPngDeflateMode;

// Bands of filtered bytes of the kinds a picture gives.
struct TBands {
  std::mt19937 Random{7};

  // The residuals of a photograph: small differences, mostly within a few steps of zero.
  std::vector<uint8_t> Photo(size_t n) {
    std::geometric_distribution<int> size(0.35);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(Random() & 1 ? size(Random) : -size(Random));
    return v;
  }
  // Uniform noise: nothing saves anything.
  std::vector<uint8_t> Noise(size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(Random());
    return v;
  }
  // A photograph beside flat colour: rows of residuals broken by runs of zeros.
  std::vector<uint8_t> Framed(size_t n) {
    std::vector<uint8_t> v = Photo(n);
    for (size_t i = 0; i < n; i += 250) std::fill(v.begin() + long(i), v.begin() + long(std::min(n, i + 100)), 0);
    return v;
  }
  // Drawn content: a few glyph-like strings of varied bytes over and over.
  std::vector<uint8_t> Drawn(size_t n) {
    std::vector<std::vector<uint8_t>> glyphs;
    for (int g = 0; g < 12; ++g) glyphs.push_back(Noise(20 + Random() % 40));
    std::vector<uint8_t> v;
    while (v.size() < n) {
      const auto& g = glyphs[Random() % glyphs.size()];
      v.insert(v.end(), g.begin(), g.end());
    }
    v.resize(n);
    return v;
  }
};

// The stream inside the IDAT chunk the writer left at the end of Png (after Prefix bytes), its
// length and checksum checked.
std::vector<uint8_t> IdatStream(const std::vector<uint8_t>& png, size_t prefix) {
  const uint8_t* c = png.data() + prefix;
  const size_t length = size_t(c[0]) << 24 | size_t(c[1]) << 16 | size_t(c[2]) << 8 | c[3];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c + 4), 4), "IDAT");
  EXPECT_EQ(png.size(), prefix + 12 + length);
  if (png.size() != prefix + 12 + length) return {};
  const uint8_t* crc = c + 8 + length;
  EXPECT_EQ(uint32_t(crc32(0, c + 4, uInt(length + 4))),
            uint32_t(crc[0]) << 24 | uint32_t(crc[1]) << 16 | uint32_t(crc[2]) << 8 | crc[3]);
  return std::vector<uint8_t>(c + 8, c + 8 + length);
}

}  // namespace

TEST(PngDeflate, EachKindOfBandGetsItsApproach) {
  TBands b;
  const size_t n = 0x10000;
  struct TCase {
    const char* What;
    std::vector<uint8_t> Bytes;
    M Mode;
  } cases[] = {
      {"photograph", b.Photo(n), M::pdFrequencies},
      {"noise", b.Noise(n), M::pdFrequencies},
      {"photograph beside flat colour", b.Framed(n), M::pdRuns},
      {"drawn", b.Drawn(n), M::pdMatches},
      {"all zero", std::vector<uint8_t>(n, 0), M::pdRuns},
      {"short band", b.Photo(1000), M::pdMatches},
      {"one byte", {5}, M::pdMatches},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(int(ChoosePngDeflateMode(c.Bytes.data(), c.Bytes.size())), int(c.Mode)) << c.What;
  EXPECT_EQ(int(ChoosePngDeflateMode(nullptr, 5000)), int(M::pdMatches));
}

// Bands of every kind in turn, so that the stream changes approach at band boundaries, handed in
// as pieces of many sizes (a band may end inside a piece, a piece may hold several bands).
TEST(PngDeflate, AStreamChangingApproachInflatesToTheBytesWritten) {
  TBands b;
  std::vector<uint8_t> plain;
  for (int round = 0; round < 3; ++round)
    for (const auto& part : {b.Photo(90000), b.Drawn(70000), b.Framed(100000), b.Noise(30000), b.Photo(65536),
                             b.Framed(200), b.Drawn(150000)})
      plain.insert(plain.end(), part.begin(), part.end());
  for (size_t piece : {size_t(1) << 20, size_t(7681), size_t(65537), size_t(3)}) {
    std::vector<uint8_t> png{1, 2, 3};
    TPngIdatWriter idat(png);
    ASSERT_TRUE(idat.Open());
    for (size_t at = 0; at < plain.size(); at += piece)
      ASSERT_TRUE(idat.Write(plain.data() + at, std::min(piece, plain.size() - at)));
    ASSERT_TRUE(idat.Finish());
    for (M mode : {M::pdFrequencies, M::pdRuns, M::pdMatches}) EXPECT_GT(idat.BandsOf(mode), 0u) << piece;
    std::vector<uint8_t> out;
    ASSERT_TRUE(InflateBytes(IdatStream(png, 3), out, int64_t(plain.size()))) << piece;
    EXPECT_TRUE(out == plain) << piece;
    EXPECT_EQ(png[0], 1);
  }
}

// The band-by-band choice buys no speed with size: on each kind of content, and on all of them
// in turn, the stream is at most a hair larger than the level-6 match search alone would make it
// (on photographs it is smaller).
TEST(PngDeflate, NoContentComesOutLargerThanWithTheMatchSearchAlone) {
  TBands b;
  const size_t n = 400000;
  std::vector<uint8_t> mixed;
  for (const auto& part : {b.Photo(n / 4), b.Drawn(n / 4), b.Framed(n / 4), b.Photo(n / 4)})
    mixed.insert(mixed.end(), part.begin(), part.end());
  struct TCase {
    const char* What;
    std::vector<uint8_t> Bytes;
  } cases[] = {{"photograph", b.Photo(n)},
               {"noise", b.Noise(n)},
               {"photograph beside flat colour", b.Framed(n)},
               {"drawn", b.Drawn(n)},
               {"all zero", std::vector<uint8_t>(n, 0)},
               {"each in turn", mixed}};
  for (const TCase& c : cases) {
    std::vector<uint8_t> png;
    TPngIdatWriter idat(png);
    ASSERT_TRUE(idat.Open());
    ASSERT_TRUE(idat.Write(c.Bytes.data(), c.Bytes.size()));
    ASSERT_TRUE(idat.Finish());
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15, 8, Z_FILTERED), Z_OK);
    std::vector<uint8_t> plain(deflateBound(&z, uLong(c.Bytes.size())));
    z.next_in = const_cast<Bytef*>(c.Bytes.data());
    z.avail_in = uInt(c.Bytes.size());
    z.next_out = plain.data();
    z.avail_out = uInt(plain.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    const size_t level6 = z.total_out;
    deflateEnd(&z);
    EXPECT_LE(png.size() - 12, level6 + level6 / 100 + 64) << c.What;
  }
}

TEST(PngDeflate, AnEmptyStreamIsStillWhole) {
  std::vector<uint8_t> png;
  TPngIdatWriter idat(png);
  ASSERT_TRUE(idat.Open());
  ASSERT_TRUE(idat.Finish());
  std::vector<uint8_t> out;
  const std::vector<uint8_t> stream = IdatStream(png, 0);
  uLongf size = 16;
  out.resize(size);
  EXPECT_EQ(uncompress(out.data(), &size, stream.data(), uLong(stream.size())), Z_OK);
  EXPECT_EQ(size, 0u);
}

// A whole picture through EncodePngRgba and back through the engine's own PNG decoder: a
// photograph above, text-like rows below, flat colour at the bottom, with and without alpha.
TEST(PngDeflate, PicturesOfMixedContentComeBackPixelForPixel) {
  TBands b;
  const int w = 300, h = 400;
  for (bool alpha : {false, true}) {
    std::vector<uint8_t> bgra(size_t(w) * h * 4);
    const std::vector<uint8_t> noise = b.Noise(bgra.size()), drawn = b.Drawn(bgra.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = (size_t(y) * w + size_t(x)) * 4;
        for (int k = 0; k < 3; ++k)
          bgra[i + k] = y < 150   ? uint8_t((x * 3 + y * 2 + k * 40 + noise[i + k] % 9) & 0xFF)
                        : y < 300 ? drawn[i + k]
                                  : uint8_t(200 + k);
        bgra[i + 3] = alpha ? uint8_t(x ^ y) : 255;
      }
    std::vector<uint8_t> png, pixels;
    ASSERT_TRUE(EncodePngRgba(bgra.data(), w, h, png));
    int32_t dw = 0, dh = 0;
    ASSERT_TRUE(DecodePng(png.data(), png.size(), pixels, dw, dh)) << alpha;
    EXPECT_EQ(std::make_pair(dw, dh), std::make_pair(w, h));
    EXPECT_TRUE(pixels == bgra) << alpha;
  }
}
