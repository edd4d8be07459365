// Arbitrary bytes opened as an image through detection, then read the way an analysis reads a
// container. The first input byte chooses the format asked for (low three bits) and the file's
// extension (the next three), so the raw fallback and the extension refusals are reached too.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/Core.Checked.h"
#include "engine/image/Image.Formats.h"
#include "engine/image/Image.Open.h"

namespace {

const char* const kExtensions[] = {"", ".img", ".vhdx", ".vhd", ".vdi", ".vmdk", ".qcow2", ".txt"};

// One folder for the process (kept in a static buffer that outlives the exit handlers), removed
// at exit; the image file in it is deleted after every input.
char gScratch[256];

const char* ScratchFolder() {
  if (gScratch[0] == 0) {
    const char* tmp = std::getenv("TMPDIR");
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp ? tmp : "/tmp");
    std::snprintf(gScratch, sizeof gScratch, "%s/pnxfuzz.XXXXXX", base);
    if (!::mkdtemp(gScratch)) std::abort();
    std::atexit([] { ::rmdir(gScratch); });
  }
  return gScratch;
}

void WriteWhole(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) std::abort();
    data += n;
    size -= static_cast<size_t>(n);
  }
  ::close(fd);
}

void Exercise(TContainer& c) {
  c.GetFacts();
  c.Description();
  c.FileSize();
  c.SizeOnDisk();
  c.CountBlocks();
  c.PresentBytes(0, c.VirtualSize());
  std::vector<uint8_t> buf(65536);
  const int64_t blocks = std::min<int64_t>(c.BlockCount(), 256);
  for (int64_t b = 0; b < blocks; ++b) {
    c.BlockState(b);
    c.BlockFileOffset(b);
    const int64_t start = b * c.BlockSize();
    const auto n = static_cast<int32_t>(std::min<int64_t>({c.BlockSize(), c.VirtualSize() - start, 65536}));
    c.Read(start, buf.data(), n);
  }
  if (c.VirtualSize() >= 512) c.ReadStructure("last sector", c.VirtualSize() - 512, 512);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (RegisterContainerFormats(), true);
  (void)registered;
  if (size < 1) return 0;
  const auto format = static_cast<TContainerFormat>((data[0] & 7) % 7);
  const std::string path = std::string(ScratchFolder()) + "/image" + kExtensions[(data[0] >> 3) & 7];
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
