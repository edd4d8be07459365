// Reads an HFS+ or HFSX volume held in a sparse memory disk: volume header and its alternate,
// allocation file, journal info block and journal header, extents overflow and catalog B-trees,
// and the files of /private/var/vm. The input is the disk's size (u64 LE, cut to 64 MiB)
// followed by pieces: u32 LE offset, u16 LE length, that many bytes; the rest reads as zeros.
// fuzz/seeds/Fs.Hfs.sh writes small volumes in this form. Refusals must be the engine's errors;
// a map that breaks its own invariants is a finding.
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

#include "engine/core/Core.Buffer.h"
#include "engine/core/Core.Checked.h"
#include "engine/fs/Fs.Hfs.h"
#include "engine/fs/Fs.Volume.h"
#include "engine/image/Image.Container.h"

namespace {

constexpr int64_t kMaxDisk = int64_t{1} << 26;
constexpr int64_t kPage = 4096;
constexpr size_t kMaxPages = 4096;

class TSparseMemoryDisk : public TContainer {
 public:
  TSparseMemoryDisk(const uint8_t* data, size_t size) : TContainer(nullptr) {
    uint64_t declared = 0;
    if (size >= 8) std::memcpy(&declared, data, 8);
    const int64_t diskSize = static_cast<int64_t>(declared % static_cast<uint64_t>(kMaxDisk + 1));
    size_t at = size >= 8 ? 8 : size;
    while (at + 6 <= size) {
      uint32_t offset;
      uint16_t length;
      std::memcpy(&offset, data + at, 4);
      std::memcpy(&length, data + at + 4, 2);
      at += 6;
      const size_t n = std::min<size_t>(length, size - at);
      Put(offset, data + at, n, diskSize);
      at += n;
    }
    SetGeometry(cfRaw, diskSize, 512, 1048576);
  }
  std::string GetName() const override { return "fuzz disk"; }
  void ReadData(int64_t offset, void* buffer, int32_t count) override {
    auto* out = static_cast<uint8_t*>(buffer);
    for (int64_t done = 0; done < count;) {
      const int64_t pos = offset + done;
      const int64_t inPage = pos % kPage;
      const int64_t n = std::min<int64_t>(kPage - inPage, count - done);
      auto it = pages_.find(pos / kPage);
      if (it == pages_.end()) {
        std::memset(out + done, 0, static_cast<size_t>(n));
      } else {
        std::memcpy(out + done, it->second.data() + inPage, static_cast<size_t>(n));
      }
      done += n;
    }
  }
  TBlockState BlockState(int64_t block) override {
    CheckBlock(block);
    return bsPresent;
  }
  int64_t BlockFileOffset(int64_t) override { return -1; }

 private:
  void Put(int64_t offset, const uint8_t* bytes, size_t n, int64_t diskSize) {
    for (size_t i = 0; i < n; ++i) {
      const int64_t pos = offset + static_cast<int64_t>(i);
      if (pos >= diskSize) return;
      auto it = pages_.find(pos / kPage);
      if (it == pages_.end()) {
        if (pages_.size() >= kMaxPages) return;
        it = pages_.emplace(pos / kPage, TBytes(kPage, 0)).first;
      }
      it->second[static_cast<size_t>(pos % kPage)] = bytes[i];
    }
  }

  std::map<int64_t, TBytes> pages_;
};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckMap(const TVolumeMap& map, int64_t diskSize) {
  Check(map.Kind() == fkHfs && map.Allocation() != nullptr);
  Check(map.ClusterSize() >= 512 && map.Allocation()->Count() == map.ClusterCount());
  Check(map.Start() == 0 && map.Length() == diskSize && map.MappedBytes() <= map.Length());
  Check(map.Allocation()->GetBit(0));  // the volume header is always in use
  for (const TDiscardable& d : map.Discardables()) {
    Check(d.Size > 0);
    for (const TExtent& e : d.Extents) {
      Check(e.Start >= 0 && e.Length > 0 && e.End() <= map.ClusterCount());
      Check(map.Allocation()->CountRange(e.Start, e.Length) == e.Length);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TSparseMemoryDisk disk(data, size);
  const int64_t n = disk.VirtualSize();
  try {
    auto boot = disk.ReadStructure("Volume boot sector", 0, static_cast<int32_t>(std::min(n, kVolumeProbeBytes)));
    HfsReaderClass.Probe(*boot);
    CheckMap(*HfsReaderClass.Read(disk, 0, n), n);
  } catch (const EPnxError&) {
  } catch (const EArithOverflow&) {
  }
  return 0;
}
