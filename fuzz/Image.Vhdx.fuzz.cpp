// Opens arbitrary VHDX files and reads what they claim to hold. A VHDX file is megabytes of mostly
// zeros, so the input describes one compactly:
//   byte 0       flags: bit 0 reseals the checksums of both headers and both region tables, so
//                that mutations reach the metadata and the BAT behind them
//   bytes 1..4   file size in 4 KiB pages (little-endian, at most 64 MiB)
//   then pieces: page index (u32 LE), length (u16 LE), that many bytes, placed at page × 4096
// fuzz/seeds/Image.Vhdx.sh turns qemu-made images into this form. Bad input must end in the
// engine's own errors (EPnxError) or a checked overflow (EArithOverflow); anything else is a finding.
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/core/Core.Checked.h"
#include "engine/image/Image.Vhdx.h"
#include "fuzz/Fuzz.Images.h"

namespace {

constexpr int64_t kPage = 4096;
constexpr int64_t kMaxPages = 16384;  // 64 MiB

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
  if (size < 1) return false;
  const bool reseal = data[0] & 1;
  const int64_t fileSize = FuzzBuildFile(data + 1, size - 1, fd, kPage, kMaxPages);
  if (fileSize < 0) return false;
  if (reseal) {
    Reseal(fd, kVhdxHeader1Offset, kVhdxHeaderSize, fileSize);
    Reseal(fd, kVhdxHeader2Offset, kVhdxHeaderSize, fileSize);
    Reseal(fd, kVhdxRegionTable1Offset, kVhdxRegionTableSize, fileSize);
    Reseal(fd, kVhdxRegionTable2Offset, kVhdxRegionTableSize, fileSize);
  }
  return true;
}

// The first blocks and the last ones are walked, where short blocks and chunk ends are; stored
// blocks lie past the first MiB of headers and inside the file.
void Exercise(TVhdxContainer& c) {
  TFuzzWalk walk;
  walk.OffsetFits = [](const TContainer& v, int64_t, int64_t off) { return off >= 1048576 && off < v.FileSize(); };
  FuzzExerciseContainer(c, walk);
  FuzzCheck(c.BlockCount() >= 1 && c.VirtualSize() > 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = FuzzMemoryFile();
  if (!Build(data, size, fd)) return 0;
  FuzzOpenAndExercise<TVhdxContainer>(fd, VhdxContainerClass(), Exercise);
  return 0;
}
