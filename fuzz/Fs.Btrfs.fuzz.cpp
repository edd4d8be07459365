// Reads a Btrfs volume held in a sparse memory disk. The input is a u64 LE header, whose low 31
// bits give the volume's size and whose top bit asks for checksums to be put right, followed by
// any number of (u32 LE page number, 4096 page bytes) records; pages not given read as zeros.
// fuzz/seeds/Fs.Btrfs.sh writes mkfs.btrfs volumes in this form. With the top bit set, every
// superblock copy and every page that starts like a tree block of the volume gets its checksum
// recomputed before the read, so that mutations reach the tree walks instead of stopping at the
// first checksum. A refusal must be an EPnxError or a checked overflow; a map must keep its
// invariants.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "engine/core/Core.Buffer.h"
#include "engine/core/Core.Checked.h"
#include "engine/fs/Fs.Btrfs.h"
#include "engine/fs/Fs.Volume.h"
#include "fuzz/Fuzz.Disks.h"

namespace {

constexpr int64_t kPage = 4096;
constexpr uint64_t kSizeMask = (uint64_t{1} << 31) - 1;
constexpr uint64_t kFixChecksums = uint64_t{1} << 63;
constexpr int64_t kSuperCopies[2] = {65536, 67108864};
constexpr size_t kAnyPages = std::numeric_limits<size_t>::max();

class TBtrfsFuzzDisk : public TPagedFuzzDisk {
 public:
  TBtrfsFuzzDisk(const uint8_t* data, size_t size) : TPagedFuzzDisk(kPage) {
    uint64_t header = 0;
    std::memcpy(&header, data, 8);
    const int64_t diskSize = std::max<int64_t>(kPage, static_cast<int64_t>(header & kSizeMask) / kPage * kPage);
    for (size_t at = 8; at + 4 + kPage <= size; at += 4 + kPage) {
      uint32_t page = 0;
      std::memcpy(&page, data + at, 4);
      Put(static_cast<int64_t>(page) * kPage, data + at + 4, kPage, diskSize, kAnyPages);
    }
    SetGeometry(cfRaw, diskSize, 512, 1048576);
    if (header & kFixChecksums) FixChecksums();
  }

 private:
  // Gathers count bytes from offset (zeros where no page is given), lets change work on them and
  // stores them back.
  template <typename F>
  void Rewrite(int64_t offset, int64_t count, F change) {
    if (offset < 0 || offset + count > VirtualSize()) return;
    TBytes bytes(static_cast<size_t>(count));
    ReadData(offset, bytes.data(), static_cast<int32_t>(count));
    change(bytes);
    Put(offset, bytes.data(), bytes.size(), VirtualSize(), kAnyPages);
  }

  void FixChecksums() {
    const auto primary = Pages().find(kSuperCopies[0] / kPage);
    if (primary == Pages().end()) return;
    const TBytes sb = primary->second;
    const uint32_t type = GetU16LE(sb, 196);
    const uint32_t nodeSize = GetU32LE(sb, 148);
    const int64_t fsidAt = (GetU64LE(sb, 188) & 0x400) ? 571 : 32;  // the metadata UUID when there is one
    const TBytes fsid(sb.begin() + fsidAt, sb.begin() + fsidAt + 16);
    if (nodeSize >= kPage && nodeSize <= 65536 && (nodeSize & (nodeSize - 1)) == 0) {
      std::vector<int64_t> starts;
      for (const auto& [page, bytes] : Pages()) {
        if (page * kPage != kSuperCopies[0] && page * kPage != kSuperCopies[1] &&
            std::equal(fsid.begin(), fsid.end(), bytes.begin() + 32)) {
          starts.push_back(page);
        }
      }
      for (int64_t page : starts) {
        Rewrite(page * kPage, nodeSize, [&](TBytes& b) { ComputeBlockChecksum(type, b.data(), nodeSize); });
      }
    }
    for (int64_t copy : kSuperCopies) {
      if (Pages().count(copy / kPage)) {
        Rewrite(copy, kPage, [&](TBytes& b) { ComputeBlockChecksum(GetU16LE(b, 196), b.data(), kPage); });
      }
    }
  }
};

void CheckMap(const TVolumeMap& map, int64_t length) {
  FuzzCheck(map.Kind() == fkBtrfs && map.Allocation() != nullptr && map.Start() == 0 && map.Length() == length);
  FuzzCheck(map.ClusterSize() >= 4096 && map.Allocation()->Count() == map.ClusterCount());
  FuzzCheck(map.ClusterCount() <= map.Length() / map.ClusterSize());
  FuzzCheck(map.Discardables().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  TBtrfsFuzzDisk disk(data, size);
  try {
    CheckMap(*FuzzReadVolume(BtrfsReaderClass, disk), disk.VirtualSize());
  } catch (const EPnxError&) {
  } catch (const EArithOverflow&) {
  }
  return 0;
}
