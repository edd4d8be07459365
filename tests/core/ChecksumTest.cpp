/*
 * Checks the checksums and content hashes against published values, zlib, command-line tools and a
 * freshly made file system image. The CRC tests also fix the calling convention: the update
 * functions work on the raw register, and Crc32C does the inversions itself, so its results can be
 * passed on as seeds. Comparing with independent implementations catches errors that a round trip
 * through the same code would hide.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>

#include "engine/core/Core.Buffer.h"
#include "engine/core/Core.Crc.h"
#include "engine/core/Core.Hash.h"
#include "tests/support/TestSupport.h"

using pnxtest::Quote;
using pnxtest::RunOk;
using pnxtest::TTempDir;

namespace {

const std::string kCheck = "123456789";

// The same seed gives the same bytes on every run, as the generator's output is fixed by the C++
// standard.
TBytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  TBytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(gen());
  return b;
}

std::string Hex(const TDigest256& d) {
  std::string s;
  // Two hex digits and the closing zero.
  char buf[3];
  for (uint8_t x : d) {
    snprintf(buf, sizeof buf, "%02x", x);
    s += buf;
  }
  return s;
}

// The first word a hashing tool prints for a file.
std::string ToolHash(const std::string& command, const std::string& file) {
  // Error output is dropped so that it cannot mix with the hash, and the file name after the first
  // space is cut off.
  std::string out = RunOk(command + " " + Quote(file) + " 2>/dev/null");
  return out.substr(0, out.find(' '));
}

}  // namespace

TEST(Checksums, PublishedCheckValues) {
  const void* p = kCheck.data();
  EXPECT_EQ(Crc32C(0, p, 9), 0xE3069283u);
  // The raw update needs the starting value of all ones and the final inversion from its caller,
  // while Crc32C above starts from 0.
  EXPECT_EQ(~UpdateCrc32(0xFFFFFFFFu, p, 9), 0xCBF43926u);
  EXPECT_EQ(UpdateCrc16(0, p, 9), 0xBB3Du);  // CRC-16/ARC
  // The iSCSI test patterns of CRC-32C.
  TBytes zeros(32, 0), ones(32, 0xFF), ascending(32);
  for (int i = 0; i < 32; ++i) ascending[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  EXPECT_EQ(Crc32C(0, zeros), 0x8A9136AAu);
  EXPECT_EQ(Crc32C(0, ones), 0x62A8AB43u);
  EXPECT_EQ(Crc32C(0, ascending), 0x46DD794Eu);
}

TEST(Checksums, UpdatesPassTheirArgumentThroughAndChain) {
  // No bytes means no change, and a null pointer is accepted with a length of zero.
  EXPECT_EQ(UpdateCrc32(0x12345678u, nullptr, 0), 0x12345678u);
  EXPECT_EQ(UpdateCrc32C(0x9ABCDEF0u, nullptr, 0), 0x9ABCDEF0u);
  EXPECT_EQ(UpdateCrc16(0xBEEF, nullptr, 0), 0xBEEF);
  EXPECT_EQ(Crc32C(0xDEADBEEFu, nullptr, 0), 0xDEADBEEFu);

  const TBytes b = RandomBytes(100000, 1);
  // zlib's CRC-32 is an independent implementation of the same finished CRC.
  EXPECT_EQ(~UpdateCrc32(0xFFFFFFFFu, b), static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size()))));
  // A seed carries a previous run: two halves equal the whole.
  const uint32_t half = Crc32C(0, b.data(), 40000);
  // The finished value of the first 40000 bytes seeds the remaining 60000.
  EXPECT_EQ(Crc32C(half, b.data() + 40000, b.size() - 40000), Crc32C(0, b));
}

TEST(Checksums, HfsJournalChecksumTreatsBytesAsUnsigned) {
  // Both bytes have their top bit set; read as signed they would become negative and change the
  // sum.
  const uint8_t high[] = {0xFF, 0x80};
  // 0 -> (0 << 8) ^ 255 = 0xFF -> (0xFF00) ^ (0xFF + 0x80) = 0xFE7F -> inverted.
  EXPECT_EQ(HfsJournalChecksum(high, 2), 0xFFFF0180u);
  EXPECT_EQ(HfsJournalChecksum(nullptr, 0), 0xFFFFFFFFu);
}

TEST(Checksums, Fletcher64UsesWholeWordsOnly) {
  // One whole 32-bit word and two bytes left over, which do not count.
  const uint8_t six[] = {1, 0, 0, 0, 0xAA, 0xBB};
  EXPECT_EQ(Fletcher64(six, 6), Fletcher64(six, 4));
  // One word 1: sum1 = 1, sum2 = 1; c1 = 0xFFFFFFFF - 2, c2 = 0xFFFFFFFF - (1 + c1).
  EXPECT_EQ(Fletcher64(six, 4), (uint64_t{1} << 32) | 0xFFFFFFFDu);
}

TEST(Checksums, Fletcher64MatchesTheObjectsOfARealApfsContainer) {
  PNX_REQUIRE_TOOL("mkapfs");
  TTempDir dir;
  const std::string img = dir / "apfs.img";
  // The tool may live in /sbin, which an ordinary user's PATH can lack.
  RunOk("truncate -s 128M " + Quote(img) + " && PATH=$PATH:/sbin mkapfs " + Quote(img));
  const auto bytes = pnxtest::ReadFileBytes(img);
  ASSERT_GE(bytes.size(), 4096u);
  // Every block that starts with a non-zero checksum in the first blocks is an object: the
  // container superblock at block 0 and the checkpoint area that follows it.
  int objects = 0;
  for (size_t block = 0; block < 64 && (block + 1) * 4096 <= bytes.size(); ++block) {
    const uint8_t* p = bytes.data() + block * 4096;
    const uint64_t stored = GetU64LE(TBytes(p, p + 8), 0);
    // A block without a checksum is skipped, as it holds no object to check.
    if (stored == 0) continue;
    // The checksum sits in the first eight bytes and covers only the 4088 that follow.
    EXPECT_EQ(Fletcher64(p + 8, 4096 - 8), stored) << "block " << block;
    ++objects;
  }
  // Without this the test would pass even if every block had been skipped.
  EXPECT_GT(objects, 1);
}

TEST(ContentHashes, EmptyMessagesGiveTheStandardDigests) {
  TDigest256 d;
  Sha256(nullptr, 0, d);
  EXPECT_EQ(Hex(d), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Blake2b256(nullptr, 0, d);
  EXPECT_EQ(Hex(d), "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8");
  EXPECT_EQ(XxHash64(nullptr, 0), 0xEF46DB3751D8E999u);
}

TEST(ContentHashes, AgreeWithTheCommandLineTools) {
  PNX_REQUIRE_TOOL("xxhsum");
  TTempDir dir;
  // 31 bytes are one short of the 32-byte stripe XXH64 works in, so only its short-input path
  // runs; 65537 leaves one byte after many full stripes.
  for (size_t size : {1u, 31u, 4096u, 65537u}) {
    SCOPED_TRACE(size);
    const TBytes b = RandomBytes(size, static_cast<unsigned>(size));
    const std::string file = dir / "data";
    pnxtest::WriteFileBytes(file, b);
    TDigest256 d;
    Sha256(b.data(), b.size(), d);
    EXPECT_EQ(Hex(d), ToolHash("sha256sum", file));
    Blake2b256(b.data(), b.size(), d);
    // The tool takes the digest length in bits.
    EXPECT_EQ(Hex(d), ToolHash("b2sum -l 256", file));
    char xx[17];
    // Padding to 16 digits keeps leading zeros, which the tool prints as well.
    snprintf(xx, sizeof xx, "%016llx", static_cast<unsigned long long>(XxHash64(b.data(), b.size())));
    EXPECT_EQ(xx, ToolHash("xxhsum -H1", file));
  }
}
