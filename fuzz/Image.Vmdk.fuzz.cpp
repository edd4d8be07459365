// Opens arbitrary VMDK sparse extents, descriptor texts and split disks. Byte 0 chooses:
//   0  a monolithic sparse extent          1  a sparse extent opened as a piece of a split disk
//   2  a descriptor text, parsed, checked and rewritten
//   3  a split disk: u16 LE descriptor length, the descriptor, then one extent that is written
//      under the names a.vmdk and b.vmdk beside it
// Extents are described compactly, since qemu's are mostly zeros:
//   bytes 0..3   file size in 512-byte sectors (little-endian, at most 32 MiB)
//   then pieces: sector index (u32 LE), length (u16 LE), that many bytes, placed at index × 512
// fuzz/seeds/Image.Vmdk.sh writes qemu-made seeds of every kind. Bad input must end in the
// engine's own errors (EPnxError) or a checked overflow (EArithOverflow); anything else is a finding.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/core/Core.Bits.h"
#include "engine/core/Core.Checked.h"
#include "engine/image/Image.Vmdk.h"
#include "engine/image/Image.VmdkSplit.h"

namespace {

constexpr int64_t kSector = 512;
constexpr int64_t kMaxSectors = 65536;  // 32 MiB

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

int MemoryFile() {
  static const int fd = memfd_create("vmdk-fuzz", 0);
  if (fd < 0) __builtin_trap();
  return fd;
}

// A folder of its own for the split disks, on a memory file system when there is one.
const std::string& Folder() {
  static const std::string folder = [] {
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string templ = base + "/vmdk-fuzz.XXXXXX";
    if (!mkdtemp(templ.data())) __builtin_trap();
    return templ;
  }();
  return folder;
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

int CreateFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) __builtin_trap();
  return fd;
}

// What callers rely on once a disk opened: states, offsets and counts agree, and blocks that are
// not stored read as zeros.
void Exercise(TContainer& c) {
  const TBlockCounts counts = c.CountBlocks();
  Check(counts[bsAbsent] + counts[bsZero] + counts[bsPresent] == c.BlockCount());
  const int64_t probe = std::min<int64_t>(c.BlockCount(), 64);
  TBytes buf(4096);
  for (int64_t i = 0; i < probe; ++i) {
    const int64_t b = i < probe / 2 ? i : c.BlockCount() - 1 - (i - probe / 2);
    const TBlockState s = c.BlockState(b);
    const int64_t off = c.BlockFileOffset(b);
    Check((off >= 0) == (s == bsPresent));
    const int64_t start = b * c.BlockSize();
    const auto n = static_cast<int32_t>(std::min<int64_t>(4096, c.VirtualSize() - start));
    c.Read(start, buf.data(), n);
    if (s != bsPresent) Check(IsAllZero(buf.data(), n));
  }
  Check(c.PresentBytes(0, c.VirtualSize()) <= c.VirtualSize());
  c.Description();
  c.GetFacts();
}

void Extent(const uint8_t* data, size_t size, bool piece) {
  const int fd = MemoryFile();
  if (!Build(data, size, fd)) return;
  auto file = TImageFile::Open("/proc/self/fd/" + std::to_string(fd));
  VmdkContainerClass().Probe(*file);
  TVmdkContainer c(std::move(file), piece);
  Exercise(c);
}

template <typename F>
void Try(F&& f) {
  try {
    f();
  } catch (const EPnxError&) {
  } catch (const EArithOverflow&) {
  }
}

void Descriptor(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  IsDescriptorText(text);
  TVmdkDescriptor d(text);
  d.ParseExtents();
  Check(static_cast<int32_t>(d.Extents().size()) == d.ExtentCount());
  for (int32_t i = 0; i < d.ExtentCount(); ++i) {
    Try([&] { d.CheckExtent(i, i % 2 == 0); });
    std::string name, back;
    if (d.DecodeFileName(d.Extents()[static_cast<size_t>(i)].FileName, name)) d.EncodeFileName(name, back);
  }
  Try([&] { d.CheckChain(); });
  d.DescriptionText();
  const std::vector<std::string> lines = d.Rewrite({ExtentLine(8, "x.vmdk")}, "monolithicSparse", d.AllLinesAscii());
  // A rewritten descriptor parses again.
  TVmdkDescriptor again(JoinLines(lines));
  Check(again.ExtentCount() == (d.ExtentCount() > 0 ? 1 : 0));
}

void Split(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const size_t length = std::min<size_t>(data[0] | data[1] << 8, size - 2);
  const std::string& folder = Folder();
  const int d = CreateFile(folder + "/d.vmdk");
  if (write(d, data + 2, length) != static_cast<ssize_t>(length)) __builtin_trap();
  close(d);
  for (const char* name : {"/a.vmdk", "/b.vmdk"}) {
    const int fd = CreateFile(folder + name);
    const bool built = Build(data + 2 + length, size - 2 - length, fd);
    close(fd);
    if (!built) return;
  }
  TVmdkSplitContainer c(TImageFile::Open(folder + "/d.vmdk"));
  Exercise(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Try([&] {
    switch (data[0] & 3) {
      case 0:
        Extent(data + 1, size - 1, false);
        break;
      case 1:
        Extent(data + 1, size - 1, true);
        break;
      case 2:
        Descriptor(data + 1, size - 1);
        break;
      default:
        Split(data + 1, size - 1);
        break;
    }
  });
  return 0;
}
