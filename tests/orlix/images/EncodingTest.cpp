// Inflate of zlib data: known and unknown sizes, short streams, damaged data.
#include <gtest/gtest.h>
#include <zlib.h>

#include <numeric>

#include "ui/orlix/images/Orlix.Encoding.h"

namespace {

std::vector<uint8_t> Compress(const std::vector<uint8_t>& plain, bool zlibHeader = true) {
  // Zeroed before initialising, since null allocator fields make zlib use its own defaults.
  z_stream z{};
  // windowBits -15 writes raw deflate without the zlib header.
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, zlibHeader ? 15 : -15, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case lets a single deflate call with Z_FINISH complete the stream.
  std::vector<uint8_t> out(deflateBound(&z, plain.size()) + 16);
  z.next_in = const_cast<Bytef*>(plain.data());
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  // The i / 251 term stops the bytes repeating every 256: index 256 gives 1 and index 65536 gives
  // 5, where i * 7 alone would give 0 for both. A block copied to the wrong place therefore shows.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
  return v;
}

}  // namespace

TEST(OrlixInflate, KnownSizeGivesExactlyThoseBytes) {
  const auto plain = Pattern(100000);
  std::vector<uint8_t> out;
  ASSERT_TRUE(InflateBytes(Compress(plain), out, 100000));
  EXPECT_EQ(out, plain);
  // A longer stream still succeeds with the first bytes wanted.
  ASSERT_TRUE(InflateBytes(Compress(plain), out, 777));
  EXPECT_EQ(out, std::vector<uint8_t>(plain.begin(), plain.begin() + 777));
}

TEST(OrlixInflate, ShortStreamForKnownSizeFailsEmpty) {
  // Filled beforehand so that the check below proves a failure empties the output, even though 500
  // of the 501 bytes could be read.
  std::vector<uint8_t> out{1, 2, 3};
  EXPECT_FALSE(InflateBytes(Compress(Pattern(500)), out, 501));
  EXPECT_TRUE(out.empty());
  // A huge stated size with a tiny stream fails without allocating the stated size.
  EXPECT_FALSE(InflateBytes(Compress(Pattern(10)), out, int64_t(1) << 40));
  EXPECT_TRUE(out.empty());
}

TEST(OrlixInflate, UnknownSizeReadsTheWholeStream) {
  // Sizes just below, at and above 65536 exercise the edges of output growth when no size is
  // stated.
  for (size_t n : {size_t(1), size_t(65535), size_t(65536), size_t(65537), size_t(300000)}) {
    const auto plain = Pattern(n);
    std::vector<uint8_t> out;
    ASSERT_TRUE(InflateBytes(Compress(plain), out, 0)) << n;
    EXPECT_EQ(out, plain) << n;
  }
}

TEST(OrlixInflate, EmptyInputOrEmptyStreamFails) {
  std::vector<uint8_t> out;
  EXPECT_FALSE(InflateBytes({}, out, 0));
  // A valid stream that holds no bytes counts as a failure, and a negative size means unknown, as
  // 0 does.
  EXPECT_FALSE(InflateBytes(Compress({}), out, -1));
  EXPECT_TRUE(out.empty());
}

TEST(OrlixInflate, DamagedDataRaises) {
  std::vector<uint8_t> out{9};
  // Data that zlib rejects raises, unlike a stream that is merely short, which returns false. The
  // output is emptied first.
  EXPECT_THROW(InflateBytes(Compress(Pattern(1000), false), out, 0), EOrlixInflateError);
  EXPECT_TRUE(out.empty());
  auto bad = Compress(Pattern(1000));
  bad[0] = 0x12;  // not a zlib header
  EXPECT_THROW(InflateBytes(bad, out, 1000), EOrlixInflateError);
}

TEST(OrlixInflate, TruncatedStreamOfUnknownSizeKeepsWhatArrived) {
  const auto plain = Pattern(200000);
  auto z = Compress(plain);
  z.resize(z.size() / 2);
  std::vector<uint8_t> out;
  // With no stated size a cut stream succeeds with the bytes decoded so far; a stated size would
  // make the shortfall a failure.
  ASSERT_TRUE(InflateBytes(z, out, 0));
  ASSERT_FALSE(out.empty());
  // Compares only as many bytes as arrived, which relies on the output being no longer than the
  // original.
  EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin()));
}
