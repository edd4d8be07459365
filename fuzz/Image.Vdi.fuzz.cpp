// Opens arbitrary VDI files and reads what they claim to hold. The input describes the file
// compactly, since qemu's images are mostly zeros:
//   bytes 0..3   file size in 512-byte sectors (little-endian, at most 32 MiB)
//   then pieces: sector index (u32 LE), length (u16 LE), that many bytes, placed at index × 512
// fuzz/seeds/Image.Vdi.sh turns qemu-made images into this form. Bad input must end in the
// engine's own errors (EPnxError) or a checked overflow (EArithOverflow); anything else is a finding.
#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/core/Core.Checked.h"
#include "engine/image/Image.Vdi.h"
#include "fuzz/Fuzz.Images.h"

namespace {

constexpr int64_t kSector = 512;
constexpr int64_t kMaxSectors = 65536;  // 32 MiB

// Stored blocks lie inside the file (a short last block only as far as the disk goes), and the
// block map's count of allocated blocks is the count of present ones.
void Exercise(TVdiContainer& c) {
  TFuzzWalk walk;
  walk.OffsetFits = [](const TContainer& v, int64_t b, int64_t off) {
    return off + std::min(v.BlockSize(), v.VirtualSize() - b * v.BlockSize()) <= v.FileSize();
  };
  const TBlockCounts counts = FuzzExerciseContainer(c, walk);
  FuzzCheck(counts[bsPresent] == c.AllocatedBlocks());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = FuzzMemoryFile();
  if (FuzzBuildFile(data, size, fd, kSector, kMaxSectors) < 0) return 0;
  FuzzOpenAndExercise<TVdiContainer>(fd, VdiContainerClass(), Exercise);
  return 0;
}
