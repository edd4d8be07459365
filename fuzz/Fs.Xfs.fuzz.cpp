// Reads an XFS volume held in memory. The input is a sparse volume: an 8-byte little-endian
// volume length (cut to 1 GiB), then any number of (4-byte sector number, 512 sector bytes)
// records; sectors not given read as zeros. fuzz/seeds/Fs.Xfs.sh writes mkfs.xfs volumes in this
// form, so mutations land on the superblock, AG headers, B+tree blocks and log records the
// reader walks rather than on empty space.
// A refusal must be an EPnxError or a checked overflow; a map must keep its invariants.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

#include "engine/core/Core.Checked.h"
#include "engine/fs/Fs.Volume.h"
#include "engine/fs/Fs.Xfs.h"
#include "engine/image/Image.Container.h"

namespace {

constexpr int64_t kSector = 512;
constexpr int64_t kMaxVolume = int64_t{1} << 30;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

class TMemoryContainer : public TContainer {
 public:
  TMemoryContainer(const uint8_t* data, size_t size) : TContainer(nullptr) {
    uint64_t length = 0;
    std::memcpy(&length, data, 8);
    length %= static_cast<uint64_t>(kMaxVolume) + 1;
    length = (length + kSector - 1) / kSector * kSector;
    if (length < kSector) length = kSector;
    for (size_t at = 8; at + 4 + kSector <= size; at += 4 + kSector) {
      uint32_t sector = 0;
      std::memcpy(&sector, data + at, 4);
      if (static_cast<uint64_t>(sector) * kSector < length) sectors_[sector] = data + at + 4;
    }
    SetGeometry(cfRaw, static_cast<int64_t>(length), 512, 1048576);
  }
  std::string GetName() const override { return "memory volume"; }
  void ReadData(int64_t offset, void* buffer, int32_t count) override {
    auto* out = static_cast<uint8_t*>(buffer);
    for (int32_t done = 0; done < count;) {
      const int64_t pos = offset + done;
      const int64_t inSector = pos % kSector;
      const auto n = static_cast<int32_t>(std::min<int64_t>(kSector - inSector, count - done));
      auto it = sectors_.find(static_cast<uint32_t>(pos / kSector));
      if (it == sectors_.end()) {
        std::memset(out + done, 0, static_cast<size_t>(n));
      } else {
        std::memcpy(out + done, it->second + inSector, static_cast<size_t>(n));
      }
      done += n;
    }
  }
  TBlockState BlockState(int64_t block) override { return bsPresent; }
  int64_t BlockFileOffset(int64_t block) override { return -1; }

 private:
  std::map<uint32_t, const uint8_t*> sectors_;
};

void CheckMap(const TVolumeMap& map, int64_t length) {
  Check(map.Kind() == fkXfs && map.Allocation() != nullptr);
  Check(map.Start() == 0 && map.Length() == length);
  Check(map.ClusterSize() >= 512 && map.Allocation()->Count() == map.ClusterCount());
  Check(map.ClusterCount() <= map.Length() / map.ClusterSize());
  Check(map.Discardables().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  TMemoryContainer container(data, size);
  try {
    const int64_t probeBytes = std::min(container.VirtualSize(), kVolumeProbeBytes);
    auto boot = container.ReadStructure("Volume boot sector", 0, static_cast<int32_t>(probeBytes));
    XfsReaderClass.Probe(*boot);
    CheckMap(*XfsReaderClass.Read(container, 0, container.VirtualSize()), container.VirtualSize());
  } catch (const EPnxError&) {
  } catch (const EArithOverflow&) {
  }
  return 0;
}
