// Opens arbitrary VDI files and reads what they claim to hold. The input describes the file
// compactly, since qemu's images are mostly zeros:
//   bytes 0..3   file size in 512-byte sectors (little-endian, at most 32 MiB)
//   then pieces: sector index (u32 LE), length (u16 LE), that many bytes, placed at index × 512
// fuzz/seeds/Image.Vdi.sh turns qemu-made images into this form. Bad input must end in the
// engine's own errors (EPnxError) or a checked overflow (EArithOverflow); anything else is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Checked.h"
#include "engine/image/Image.Vdi.h"

namespace {

constexpr int64_t kSector = 512;
constexpr int64_t kMaxSectors = 65536;  // 32 MiB

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

int MemoryFile() {
  static const int fd = memfd_create("vdi-fuzz", 0);
  if (fd < 0) __builtin_trap();
  return fd;
}

bool Build(const uint8_t* data, size_t size, int fd) {
  if (size < 4) return false;
  const int64_t fileSize = std::min<int64_t>(Le32(data), kMaxSectors) * kSector;
  if (ftruncate(fd, 0) != 0 || ftruncate(fd, fileSize) != 0) __builtin_trap();
  size_t pos = 4;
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
  return true;
}

// What callers rely on once an image opened: states, offsets and counts agree, stored blocks lie
// inside the file, and blocks that are not stored read as zeros.
void Exercise(TVdiContainer& c) {
  const TBlockCounts counts = c.CountBlocks();
  Check(counts[bsAbsent] + counts[bsZero] + counts[bsPresent] == c.BlockCount());
  Check(counts[bsPresent] == c.AllocatedBlocks());
  const int64_t probe = std::min<int64_t>(c.BlockCount(), 64);
  TBytes buf(4096);
  for (int64_t i = 0; i < probe; ++i) {
    const int64_t b = i < probe / 2 ? i : c.BlockCount() - 1 - (i - probe / 2);
    const TBlockState s = c.BlockState(b);
    const int64_t off = c.BlockFileOffset(b);
    Check((off >= 0) == (s == bsPresent));
    if (off >= 0) Check(off + std::min(c.BlockSize(), c.VirtualSize() - b * c.BlockSize()) <= c.FileSize());
    const int64_t start = b * c.BlockSize();
    const auto n = static_cast<int32_t>(std::min<int64_t>(4096, c.VirtualSize() - start));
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
    VdiContainerClass().Probe(*file);
    TVdiContainer c(std::move(file));
    Exercise(c);
  } catch (const EPnxError&) {
  } catch (const EArithOverflow&) {
  }
  return 0;
}
