// Arbitrary bytes opened as an image through detection, then read the way an analysis reads a
// container. The first input byte chooses the format asked for (low three bits) and the file's
// extension (the next three), so the raw fallback and the extension refusals are reached too.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "engine/core/Core.Checked.h"
#include "engine/image/Image.Formats.h"
#include "engine/image/Image.Open.h"
#include "fuzz/Fuzz.Images.h"

namespace {

const char* const kExtensions[] = {"", ".img", ".vhdx", ".vhd", ".vdi", ".vmdk", ".qcow2", ".txt"};

void WriteWhole(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = FuzzCreateFile(path);
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) __builtin_trap();
    data += n;
    size -= static_cast<size_t>(n);
  }
  ::close(fd);
}

// Read the way an analysis reads a container: the first 256 blocks in 64 KiB pieces, with the
// counts and what the file takes on disk, and the last sector as a structure.
void Exercise(TContainer& c) {
  TFuzzWalk walk;
  walk.Probe = 256;
  walk.ReadBytes = 65536;
  FuzzExerciseContainer(c, walk);
  c.FileSize();
  c.SizeOnDisk();
  if (c.VirtualSize() >= 512) c.ReadStructure("last sector", c.VirtualSize() - 512, 512);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (RegisterContainerFormats(), true);
  (void)registered;
  if (size < 1) return 0;
  const auto format = static_cast<TContainerFormat>((data[0] & 7) % 7);
  const std::string path = std::string(FuzzScratchFolder()) + "/image" + kExtensions[(data[0] >> 3) & 7];
  WriteWhole(path, data + 1, size - 1);
  try {
    auto container = OpenImage(path, format);
    Exercise(*container);
  } catch (const EPnxError&) {
  } catch (const EArithOverflow&) {
  }
  ::unlink(path.c_str());
  return 0;
}
