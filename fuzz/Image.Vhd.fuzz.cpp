// Opens arbitrary VHD files and reads what they claim to hold. A dynamic VHD is megabytes of
// mostly zeros, so the input describes one compactly:
//   byte 0       flags: bit 0 reseals the checksums of both footers and of the dynamic header the
//                footer points at, so that mutations reach the tables behind them
//   bytes 1..4   file size in 512-byte sectors (little-endian, at most 64 MiB)
//   then pieces: sector index (u32 LE), length (u16 LE), that many bytes, placed at index × 512
// fuzz/seeds/Image.Vhd.sh turns qemu-made images into this form. Bad input must end in the
// engine's own errors (EPnxError) or a checked overflow (EArithOverflow); anything else is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Checked.h"
#include "engine/image/Image.Vhd.h"

namespace {

constexpr int64_t kSector = 512;
constexpr int64_t kMaxSectors = 131072;  // 64 MiB

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

int MemoryFile() {
  static const int fd = memfd_create("vhd-fuzz", 0);
  if (fd < 0) __builtin_trap();
  return fd;
}

TBytes ReadAt(int fd, int64_t offset, int64_t size) {
  TBytes b(static_cast<size_t>(size));
  if (pread(fd, b.data(), b.size(), offset) != static_cast<ssize_t>(size)) b.clear();
  return b;
}

void Reseal(int fd, int64_t offset, int64_t size, int64_t field, int64_t fileSize) {
  if (offset < 0 || offset > fileSize - size) return;
  TBytes s = ReadAt(fd, offset, size);
  if (s.empty()) return;
  TBytes sum(4);
  PutU32BE(sum, 0, VhdChecksum(s, field));
  if (pwrite(fd, sum.data(), 4, offset + field) != 4) __builtin_trap();
}

bool Build(const uint8_t* data, size_t size, int fd) {
  if (size < 5) return false;
  const bool reseal = data[0] & 1;
  const int64_t fileSize = std::min<int64_t>(Le32(data + 1), kMaxSectors) * kSector;
  if (ftruncate(fd, 0) != 0 || ftruncate(fd, fileSize) != 0) __builtin_trap();
  size_t pos = 5;
  while (pos + 6 <= size) {
    const int64_t at = static_cast<int64_t>(Le32(data + pos)) * kSector;
    size_t len = static_cast<size_t>(data[pos + 4] | data[pos + 5] << 8);
    pos += 6;
    len = std::min(len, size - pos);
    if (at < fileSize) {
      const size_t fit = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(len), fileSize - at));
      if (pwrite(fd, data + pos, fit, at) != static_cast<ssize_t>(fit)) __builtin_trap();
    }
    pos += len;
  }
  if (reseal && fileSize >= kSector) {
    Reseal(fd, 0, kSector, 64, fileSize);
    Reseal(fd, fileSize - kSector, kSector, 64, fileSize);
    const TBytes footer = ReadAt(fd, fileSize - kSector, kSector);
    if (!footer.empty()) {
      const uint64_t header = uint64_t{GetU32BE(footer, 16)} << 32 | GetU32BE(footer, 20);
      if (header < static_cast<uint64_t>(fileSize)) Reseal(fd, static_cast<int64_t>(header), 1024, 36, fileSize);
    }
  }
  return true;
}

// What callers rely on once an image opened: states, offsets and counts agree, stored blocks lie
// inside the file, and blocks that are not stored read as zeros.
void Exercise(TVhdContainer& c) {
  const TBlockCounts counts = c.CountBlocks();
  Check(counts[bsAbsent] + counts[bsZero] + counts[bsPresent] == c.BlockCount());
  Check(counts[bsZero] == 0);
  Check(c.BlockCount() >= 1 && c.VirtualSize() > 0);
  const int64_t probe = std::min<int64_t>(c.BlockCount(), 64);
  TBytes buf(4096);
  for (int64_t i = 0; i < probe; ++i) {
    const int64_t b = i < probe / 2 ? i : c.BlockCount() - 1 - (i - probe / 2);
    const TBlockState s = c.BlockState(b);
    const int64_t off = c.BlockFileOffset(b);
    Check((off >= 0) == (s == bsPresent));
    if (off >= 0) Check(off < c.FileSize() - 512);
    const int64_t start = b * c.BlockSize();
    // A read that straddles sectors, so the bitmap masking meets partial sectors.
    const int64_t skip = std::min<int64_t>(100, c.VirtualSize() - start - 1);
    const auto n = static_cast<int32_t>(std::min<int64_t>(4096, c.VirtualSize() - start - skip));
    c.Read(start + skip, buf.data(), n);
    if (s != bsPresent) Check(IsAllZero(buf.data(), n));
  }
  Check(c.PresentBytes(0, c.VirtualSize()) <= c.VirtualSize());
  c.Description();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = MemoryFile();
  if (!Build(data, size, fd)) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  try {
    auto file = TImageFile::Open(path);
    VhdContainerClass().Probe(*file);
    TVhdContainer c(std::move(file));
    Exercise(c);
  } catch (const EPnxError&) {
  } catch (const EArithOverflow&) {
  }
  return 0;
}
