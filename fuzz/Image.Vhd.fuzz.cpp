// Opens arbitrary VHD files and reads what they claim to hold. A dynamic VHD is megabytes of
// mostly zeros, so the input describes one compactly:
//   byte 0       flags: bit 0 reseals the checksums of both footers and of the dynamic header the
//                footer points at, so that mutations reach the tables behind them
//   bytes 1..4   file size in 512-byte sectors (little-endian, at most 64 MiB)
//   then pieces: sector index (u32 LE), length (u16 LE), that many bytes, placed at index × 512
// fuzz/seeds/Image.Vhd.sh turns qemu-made images into this form. Bad input must end in the
// engine's own errors (EPnxError) or a checked overflow (EArithOverflow); anything else is a finding.
#include <cstdint>
#include <string>

#include "engine/core/Core.Checked.h"
#include "engine/image/Image.Vhd.h"
#include "fuzz/Fuzz.Images.h"

namespace {

constexpr int64_t kSector = 512;
constexpr int64_t kMaxSectors = 131072;  // 64 MiB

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
  if (size < 1) return false;
  const bool reseal = data[0] & 1;
  const int64_t fileSize = FuzzBuildFile(data + 1, size - 1, fd, kSector, kMaxSectors);
  if (fileSize < 0) return false;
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

// Stored blocks lie before the footer, no block reads as known zeros, and reads straddle sectors
// so that the bitmap masking meets partial sectors.
void Exercise(TVhdContainer& c) {
  TFuzzWalk walk;
  walk.ReadSkip = 100;
  walk.OffsetFits = [](const TContainer& v, int64_t, int64_t off) { return off < v.FileSize() - 512; };
  const TBlockCounts counts = FuzzExerciseContainer(c, walk);
  FuzzCheck(counts[bsZero] == 0);
  FuzzCheck(c.BlockCount() >= 1 && c.VirtualSize() > 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = FuzzMemoryFile();
  if (!Build(data, size, fd)) return 0;
  FuzzOpenAndExercise<TVhdContainer>(fd, VhdContainerClass(), Exercise);
  return 0;
}
