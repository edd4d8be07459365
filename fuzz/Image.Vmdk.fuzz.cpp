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
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/Core.Checked.h"
#include "engine/image/Image.Vmdk.h"
#include "engine/image/Image.VmdkSplit.h"
#include "fuzz/Fuzz.Images.h"

namespace {

constexpr int64_t kSector = 512;
constexpr int64_t kMaxSectors = 65536;  // 32 MiB

void Extent(const uint8_t* data, size_t size, bool piece) {
  const int fd = FuzzMemoryFile();
  if (FuzzBuildFile(data, size, fd, kSector, kMaxSectors) < 0) return;
  auto file = TImageFile::Open(FuzzFdPath(fd));
  VmdkContainerClass().Probe(*file);
  TVmdkContainer c(std::move(file), piece);
  FuzzExerciseContainer(c);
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
  FuzzCheck(static_cast<int32_t>(d.Extents().size()) == d.ExtentCount());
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
  FuzzCheck(again.ExtentCount() == (d.ExtentCount() > 0 ? 1 : 0));
}

void Split(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const size_t length = std::min<size_t>(data[0] | data[1] << 8, size - 2);
  const std::string folder = FuzzScratchFolder();
  const int d = FuzzCreateFile(folder + "/d.vmdk");
  if (write(d, data + 2, length) != static_cast<ssize_t>(length)) __builtin_trap();
  close(d);
  for (const char* name : {"/a.vmdk", "/b.vmdk"}) {
    const int fd = FuzzCreateFile(folder + name);
    const bool built = FuzzBuildFile(data + 2 + length, size - 2 - length, fd, kSector, kMaxSectors) >= 0;
    close(fd);
    if (!built) return;
  }
  TVmdkSplitContainer c(TImageFile::Open(folder + "/d.vmdk"));
  FuzzExerciseContainer(c);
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
