/*
 * Computes CRCs from tables built at compile time, and two further checksums by direct summing.
 * The CRC functions share the Update template, except that CRC-32C takes the processor's
 * instruction where the running CPU has it, with the same result. A CRC over a long buffer can be
 * made in pieces by passing each result on as the next call's start value.
 */
#include "engine/core/Core.Crc.h"

#include <array>

namespace {

// Reflected (least significant bit first) table of a polynomial, made at compile time.
template <typename T>
constexpr std::array<T, 256> MakeTable(T poly) {
  std::array<T, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    T c = static_cast<T>(i);
    // One step per bit: the bit shifted out decides whether poly is folded in. Entry 128 shifts
    // down to 1 in seven steps, and the eighth makes it poly itself.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<T>((c >> 1) ^ poly) : static_cast<T>(c >> 1);
    t[i] = c;
  }
  return t;
}

constexpr auto kCrc32CTable = MakeTable<uint32_t>(0x82F63B78u);
constexpr auto kCrc32Table = MakeTable<uint32_t>(0xEDB88320u);
constexpr auto kCrc16Table = MakeTable<uint16_t>(0xA001u);

template <typename T>
T Update(const std::array<T, 256>& table, T crc, const void* buf, size_t len) {
  const auto* p = static_cast<const uint8_t*>(buf);
  for (size_t i = 0; i < len; ++i) crc = static_cast<T>((crc >> 8) ^ table[(crc ^ p[i]) & 0xFF]);
  return crc;
}

#if defined(__x86_64__)
// The processor's CRC-32C instruction computes the same reflected update as the table, eight
// bytes at a time: the ext4 and Btrfs readers checksum every bitmap and tree block with it.
__attribute__((target("sse4.2"))) uint32_t UpdateCrc32CHardware(uint32_t crc, const void* buf, size_t len) {
  const auto* p = static_cast<const uint8_t*>(buf);
  uint64_t c = crc;
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    // The copy allows unaligned input; the first byte lands in the low bits, the order in which
    // the table loop takes them.
    __builtin_memcpy(&w, p + i, 8);
    c = __builtin_ia32_crc32di(c, w);
  }
  auto c32 = static_cast<uint32_t>(c);
  // Handles the tail: 20 bytes take two words above and four single steps here.
  for (; i < len; ++i) c32 = __builtin_ia32_crc32qi(c32, p[i]);
  return c32;
}

bool HaveCrc32CInstruction() {
  // The CPU is asked once; initialisation of a local static is thread-safe.
  static const bool have = __builtin_cpu_supports("sse4.2");
  return have;
}
#endif

}  // namespace

uint32_t UpdateCrc32(uint32_t crc, const void* buf, size_t len) { return Update(kCrc32Table, crc, buf, len); }

uint32_t UpdateCrc32C(uint32_t crc, const void* buf, size_t len) {
#if defined(__x86_64__)
  if (HaveCrc32CInstruction()) return UpdateCrc32CHardware(crc, buf, len);
#endif
  return Update(kCrc32CTable, crc, buf, len);
}

uint16_t UpdateCrc16(uint16_t crc, const void* buf, size_t len) { return Update(kCrc16Table, crc, buf, len); }

uint32_t Crc32C(uint32_t seed, const void* buf, size_t len) { return ~UpdateCrc32C(~seed, buf, len); }

uint32_t HfsJournalChecksum(const void* buf, size_t len) {
  const auto* p = static_cast<const uint8_t*>(buf);
  uint32_t c = 0;
  // Unsigned arithmetic wraps at 32 bits by design of the sum. A single byte 5 gives c = 5 and the
  // result 0xFFFFFFFA.
  for (size_t i = 0; i < len; ++i) c = (c << 8) ^ (c + p[i]);
  return ~c;
}

uint64_t Fletcher64(const void* buf, size_t len) {
  constexpr uint64_t kMod = 0xFFFFFFFFu;
  const auto* p = static_cast<const uint8_t*>(buf);
  uint64_t sum1 = 0, sum2 = 0;
  for (size_t i = 0; i + 4 <= len; i += 4) {
    const uint64_t word = static_cast<uint64_t>(p[i]) | (static_cast<uint64_t>(p[i + 1]) << 8) |
                          (static_cast<uint64_t>(p[i + 2]) << 16) | (static_cast<uint64_t>(p[i + 3]) << 24);
    sum1 = (sum1 + word) % kMod;
    sum2 = (sum2 + sum1) % kMod;
  }
  // The check words bring both sums to zero modulo kMod when c1 and then c2 are summed after the
  // data, so c1 must be found first. A single word 1 gives sums 1 and 1, c1 = 0xFFFFFFFD and c2 =
  // 1.
  const uint64_t c1 = kMod - ((sum1 + sum2) % kMod);
  const uint64_t c2 = kMod - ((sum1 + c1) % kMod);
  return (c2 << 32) | c1;
}
