// Virtual disks built from fuzz input, without files, and the checks every volume map must pass:
// the promises the trim plan relies on. A broken promise traps, so libFuzzer reports it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "engine/core/Core.Buffer.h"
#include "engine/fs/Fs.Volume.h"
#include "engine/image/Image.Container.h"

inline void FuzzCheck(bool ok) {
  if (!ok) __builtin_trap();
}

// A disk that reads through a function of (position) -> bytes; subclasses only say where bytes lie.
class TFuzzDiskBase : public TContainer {
 public:
  TFuzzDiskBase() : TContainer(nullptr) {}
  std::string GetName() const override { return "fuzz disk"; }
  TBlockState BlockState(int64_t block) override {
    CheckBlock(block);
    return bsPresent;
  }
  int64_t BlockFileOffset(int64_t) override { return -1; }
};

// The input bytes are the disk.
class TFlatFuzzDisk : public TFuzzDiskBase {
 public:
  TFlatFuzzDisk(const uint8_t* data, size_t size, int32_t sectorSize = 512) : data_(data) {
    SetGeometry(cfRaw, static_cast<int64_t>(size), sectorSize, 65536);
  }
  void ReadData(int64_t offset, void* buffer, int32_t count) override {
    std::memcpy(buffer, data_ + offset, static_cast<size_t>(count));
  }

 private:
  const uint8_t* data_;
};

// A sparse disk in pages: everything not given reads as zeros, so a volume of many megabytes
// fits in a few kilobytes and mutations land on metadata rather than on empty space.
class TPagedFuzzDisk : public TFuzzDiskBase {
 public:
  void ReadData(int64_t offset, void* buffer, int32_t count) override {
    auto* out = static_cast<uint8_t*>(buffer);
    for (int64_t done = 0; done < count;) {
      const int64_t pos = offset + done;
      const int64_t inPage = pos % page_;
      const int64_t n = std::min<int64_t>(page_ - inPage, count - done);
      auto it = pages_.find(pos / page_);
      if (it == pages_.end()) {
        std::memset(out + done, 0, static_cast<size_t>(n));
      } else {
        std::memcpy(out + done, it->second.data() + inPage, static_cast<size_t>(n));
      }
      done += n;
    }
  }

 protected:
  explicit TPagedFuzzDisk(int64_t page) : page_(page) {}
  // Writes bytes at a position below size; pages beyond the limit are dropped.
  void Put(int64_t offset, const uint8_t* bytes, size_t n, int64_t size, size_t maxPages) {
    for (size_t done = 0; done < n;) {
      const int64_t pos = offset + static_cast<int64_t>(done);
      if (pos >= size) return;
      const int64_t inPage = pos % page_;
      const auto run = static_cast<size_t>(std::min({static_cast<int64_t>(n - done), page_ - inPage, size - pos}));
      auto it = pages_.find(pos / page_);
      if (it == pages_.end()) {
        if (pages_.size() >= maxPages) return;
        it = pages_.emplace(pos / page_, TBytes(static_cast<size_t>(page_), 0)).first;
      }
      std::memcpy(it->second.data() + inPage, bytes + done, run);
      done += run;
    }
  }
  int64_t PageSize() const { return page_; }
  // The pages given so far, by page number; formats with checksums reseal them here.
  std::map<int64_t, TBytes>& Pages() { return pages_; }

 private:
  int64_t page_;
  std::map<int64_t, TBytes> pages_;
};

// Input: the disk's size (u64 LE, cut to maxDisk, 128 MiB unless a target asks otherwise), then
// pieces of (u32 LE offset, u16 LE length, that many bytes). Bits of the header in flagBits are a
// target's own flags (Header() keeps them) and do not count towards the size.
class TPieceFuzzDisk : public TPagedFuzzDisk {
 public:
  TPieceFuzzDisk(const uint8_t* data, size_t size, int64_t maxDisk = int64_t{1} << 27, uint64_t flagBits = 0)
      : TPagedFuzzDisk(4096) {
    if (size >= 8) std::memcpy(&header_, data, 8);
    const auto diskSize = static_cast<int64_t>((header_ & ~flagBits) % static_cast<uint64_t>(maxDisk + 1));
    size_t at = size >= 8 ? 8 : size;
    while (at + 6 <= size) {
      uint32_t offset;
      uint16_t length;
      std::memcpy(&offset, data + at, 4);
      std::memcpy(&length, data + at + 4, 2);
      at += 6;
      const size_t n = std::min<size_t>(length, size - at);
      Put(offset, data + at, n, diskSize, 4096);
      at += n;
    }
    SetGeometry(cfRaw, diskSize, 512, 1048576);
  }
  uint64_t Header() const { return header_; }

 private:
  uint64_t header_ = 0;
};

// Input: the volume's length (u64 LE, cut to 1 GiB, rounded up to whole sectors), then records of
// (u32 LE sector number, 512 sector bytes).
class TSectorFuzzDisk : public TPagedFuzzDisk {
 public:
  TSectorFuzzDisk(const uint8_t* data, size_t size) : TPagedFuzzDisk(512) {
    constexpr int64_t kSector = 512;
    constexpr int64_t kMaxVolume = int64_t{1} << 30;
    uint64_t length = 0;
    if (size >= 8) std::memcpy(&length, data, 8);
    length %= static_cast<uint64_t>(kMaxVolume) + 1;
    length = std::max<uint64_t>((length + kSector - 1) / kSector * kSector, kSector);
    for (size_t at = 8; at + 4 + kSector <= size; at += 4 + kSector) {
      uint32_t sector = 0;
      std::memcpy(&sector, data + at, 4);
      Put(static_cast<int64_t>(sector) * kSector, data + at + 4, kSector, static_cast<int64_t>(length), 1 << 16);
    }
    SetGeometry(cfRaw, static_cast<int64_t>(length), 512, 1048576);
  }
};

// Probes the volume at the start of the disk and reads it with one reader.
inline std::unique_ptr<TVolumeMap> FuzzReadVolume(const TVolumeReader& reader, TContainer& disk,
                                                  bool* probed = nullptr) {
  const int64_t n = disk.VirtualSize();
  const auto boot = disk.ReadStructure("Volume boot sector", 0, static_cast<int32_t>(std::min(n, kVolumeProbeBytes)));
  const bool accepted = reader.Probe(*boot);
  if (probed) *probed = accepted;
  return reader.Read(disk, 0, n);
}

// A mapped volume lies inside the disk, its bitmap has one bit per cluster and covers no more than
// the volume, and every discardable extent lies inside the map; with discardablesUsed, a
// discardable file offers only clusters the map calls used.
inline void CheckMappedVolume(const TVolumeMap& map, int64_t diskSize, bool discardablesUsed) {
  FuzzCheck(map.Allocation() != nullptr);
  FuzzCheck(map.ClusterSize() > 0 && map.Allocation()->Count() == map.ClusterCount());
  FuzzCheck(map.Start() >= 0 && map.Length() >= 0 && map.Length() <= diskSize - map.Start());
  FuzzCheck(map.ClusterCount() <= map.Length() / map.ClusterSize());
  for (const TDiscardable& d : map.Discardables()) {
    for (const TExtent& e : d.Extents) {
      FuzzCheck(e.Start >= 0 && e.Length > 0 && e.Start <= map.ClusterCount() - e.Length);
      if (discardablesUsed) FuzzCheck(map.Allocation()->CountRange(e.Start, e.Length) == e.Length);
    }
  }
}
