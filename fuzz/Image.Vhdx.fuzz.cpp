// Opens arbitrary VHDX files and reads what they claim to hold. A VHDX file is megabytes of mostly
// zeros, so the input describes one compactly:
//   byte 0       flags: bit 0 reseals the checksums of both headers and both region tables, so
//                that mutations reach the metadata and the BAT behind them
//   bytes 1..4   file size in 4 KiB pages (little-endian, at most 64 MiB)
//   then pieces: page index (u32 LE), length (u16 LE), that many bytes, placed at page × 4096
// fuzz/seeds/Image.Vhdx.sh turns qemu-made images into this form. Bad input must end in the
// engine's own errors (EPnxError) or a checked overflow (EArithOverflow); anything else is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Checked.h"
#include "engine/image/Image.Vhdx.h"

namespace {

constexpr int64_t kPage = 4096;
constexpr int64_t kMaxPages = 16384;  // 64 MiB

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The file the image lives in: one memory file reused for every input.
int MemoryFile() {
  static const int fd = memfd_create("vhdx-fuzz", 0);
  if (fd < 0) __builtin_trap();
  return fd;
}

void Reseal(int fd, int64_t offset, int64_t size, int64_t fileSize) {
  if (offset + size > fileSize) return;
  TBytes s(static_cast<size_t>(size));
  if (pread(fd, s.data(), s.size(), offset) != static_cast<ssize_t>(size)) return;
  uint8_t sum[4];
  const uint32_t v = VhdxChecksum(s, 4);
  std::memcpy(sum, &v, 4);
  if (pwrite(fd, sum, 4, offset + 4) != 4) __builtin_trap();
}

bool Build(const uint8_t* data, size_t size, int fd) {
  if (size < 5) return false;
  const bool reseal = data[0] & 1;
  const int64_t fileSize = std::min<int64_t>(Le32(data + 1), kMaxPages) * kPage;
  if (ftruncate(fd, 0) != 0 || ftruncate(fd, fileSize) != 0) __builtin_trap();
  size_t pos = 5;
  while (pos + 6 <= size) {
    const int64_t at = static_cast<int64_t>(Le32(data + pos)) * kPage;
    size_t len = static_cast<size_t>(data[pos + 4] | data[pos + 5] << 8);
    pos += 6;
    len = std::min(len, size - pos);
    if (at < fileSize) {
      const size_t fit = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(len), fileSize - at));
      if (pwrite(fd, data + pos, fit, at) != static_cast<ssize_t>(fit)) __builtin_trap();
    }
    pos += len;
  }
  if (reseal) {
    Reseal(fd, kVhdxHeader1Offset, kVhdxHeaderSize, fileSize);
    Reseal(fd, kVhdxHeader2Offset, kVhdxHeaderSize, fileSize);
    Reseal(fd, kVhdxRegionTable1Offset, kVhdxRegionTableSize, fileSize);
    Reseal(fd, kVhdxRegionTable2Offset, kVhdxRegionTableSize, fileSize);
  }
  return true;
}

// What callers rely on once an image opened: states, offsets and counts agree, and stored blocks
// lie inside the file.
void Exercise(TVhdxContainer& c) {
  const TBlockCounts counts = c.CountBlocks();
  Check(counts[bsAbsent] + counts[bsZero] + counts[bsPresent] == c.BlockCount());
  Check(c.BlockCount() >= 1 && c.VirtualSize() > 0);
  const int64_t probe = std::min<int64_t>(c.BlockCount(), 64);
  TBytes buf(4096);
  for (int64_t i = 0; i < probe; ++i) {
    // The first blocks and the last ones, where short blocks and chunk ends are.
    const int64_t b = i < probe / 2 ? i : c.BlockCount() - 1 - (i - probe / 2);
    const TBlockState s = c.BlockState(b);
    const int64_t off = c.BlockFileOffset(b);
    Check((off >= 0) == (s == bsPresent));
    if (off >= 0) Check(off >= 1048576 && off < c.FileSize());
    const int64_t start = b * c.BlockSize();
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(4096, c.VirtualSize() - start));
    c.Read(start, buf.data(), n);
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
    VhdxContainerClass().Probe(*file);
    TVhdxContainer c(std::move(file));
    Exercise(c);
  } catch (const EPnxError&) {
  } catch (const EArithOverflow&) {
  }
  return 0;
}
