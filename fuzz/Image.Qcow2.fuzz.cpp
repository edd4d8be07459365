// Opens arbitrary qcow2 files and reads what they claim to hold. The input describes the file
// compactly, since qemu's images are mostly zeros:
//   bytes 0..3   file size in 512-byte sectors (little-endian, at most 16 MiB)
//   then pieces: sector index (u32 LE), length (u16 LE), that many bytes, placed at index × 512
// fuzz/seeds/Image.Qcow2.sh turns qemu-made images into this form. Bad input must end in the
// engine's own errors (EPnxError) or a checked overflow (EArithOverflow); anything else is a finding.
#include <cstdint>
#include <string>

#include "engine/core/Core.Checked.h"
#include "engine/image/Image.Qcow2.h"
#include "fuzz/Fuzz.Images.h"

namespace {

constexpr int64_t kSector = 512;
constexpr int64_t kMaxSectors = 32768;  // 16 MiB

// Small images are walked whole (the counts made at open are checked against the states); every
// 16th block is read, and stored clusters lie on cluster boundaries inside the file.
void Exercise(TQcow2Container& c) {
  TFuzzWalk walk;
  walk.Probe = 4096;
  walk.ReadEvery = 16;
  walk.PresentBlocks = 4096;
  walk.OffsetFits = [](const TContainer& q, int64_t, int64_t off) {
    return off % q.BlockSize() == 0 && off < q.FileSize();
  };
  const TBlockCounts counts = FuzzExerciseContainer(c, walk);
  if (c.Version() < 3) FuzzCheck(counts[bsZero] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = FuzzMemoryFile();
  if (FuzzBuildFile(data, size, fd, kSector, kMaxSectors) < 0) return 0;
  FuzzOpenAndExercise<TQcow2Container>(fd, Qcow2ContainerClass(), Exercise);
  return 0;
}
