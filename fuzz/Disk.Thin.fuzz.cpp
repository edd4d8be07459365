// Thin-pool metadata. Input: a flags byte, the data volume's size (u64 LE, cut to 64 GiB), then
// the metadata volume in pieces (TPieceFuzzDisk). Unless flag bit 0 is set, the checksum of every
// block the input gives is made right for the kind of block it looks like, so that mutations reach
// the trees and space maps; unless bit 1 is set, the transaction id and data block size asked for
// are the superblock's own. A pool that is read must hold runs that the thin volumes' views can
// be built from. Bad input must end in EPnxError or EArithOverflow.
#include <cstdint>
#include <cstring>
#include <set>

#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Crc.h"
#include "engine/disk/Disk.Thin.h"
#include "engine/image/Image.View.h"
#include "engine/volume/Volume.Thin.h"
#include "fuzz/Fuzz.Disks.h"

namespace {

constexpr int64_t kBlock = 4096;

class TThinFuzzDisk : public TPieceFuzzDisk {
 public:
  TThinFuzzDisk(const uint8_t* data, size_t size) : TPieceFuzzDisk(data, size) {
    // The blocks the pieces touch, found the way the pieces are laid out.
    for (size_t at = 8; at + 6 <= size;) {
      uint32_t offset;
      uint16_t length;
      std::memcpy(&offset, data + at, 4);
      std::memcpy(&length, data + at + 4, 2);
      at += 6;
      const size_t n = std::min<size_t>(length, size - at);
      for (int64_t b = offset / kBlock;
           n > 0 && b <= (static_cast<int64_t>(offset) + static_cast<int64_t>(n) - 1) / kBlock; ++b) {
        if (touched_.size() < 4096) touched_.insert(b);
      }
      at += n;
    }
  }
  TBytes Get(int64_t offset, int64_t count) {
    TBytes b(static_cast<size_t>(count));
    Read(offset, b.data(), static_cast<int32_t>(count));
    return b;
  }
  void FixChecksums() {
    if (VirtualSize() < kBlock) return;
    const TBytes sb = Get(0, kBlock);
    const uint64_t index = GetU64LE(sb, 208);
    for (int64_t b : touched_) {
      if ((b + 1) * kBlock > VirtualSize()) continue;
      TBytes block = Get(b * kBlock, kBlock);
      const uint32_t flags = GetU32LE(block, 4);
      uint32_t kindXor = 240779;  // space map bitmap
      if (b == 0) {
        kindXor = 160774;
      } else if (static_cast<uint64_t>(b) == index) {
        kindXor = 160478;
      } else if (flags == 1 || flags == 2) {
        kindXor = 121107;
      }
      PutU32LE(block, 0, UpdateCrc32C(0xFFFFFFFF, block.data() + 4, kBlock - 4) ^ kindXor);
      Put(b * kBlock, block.data(), 4, VirtualSize(), 4096);
    }
  }

 private:
  std::set<int64_t> touched_;
};

void CheckPool(const TThinPool& pool, int64_t dataSize) {
  FuzzCheck(pool.DataBlocks >= 0 && pool.DataBlocks <= dataSize / pool.DataBlockSize);
  for (size_t i = 0; i < pool.Devices.size(); ++i) {
    const TThinDevice& d = pool.Devices[i];
    FuzzCheck(i == 0 || pool.Devices[i - 1].Id < d.Id);
    FuzzCheck(pool.IndexOfDevice(d.Id) == static_cast<int32_t>(i));
    int64_t sum = 0, next = 0;
    for (const TThinRun& r : d.Runs) {
      FuzzCheck(r.Length > 0 && r.VirtualBlock >= next && r.DataBlock >= 0);
      FuzzCheck(r.DataBlock <= pool.DataBlocks - r.Length);
      next = r.VirtualBlock + r.Length;
      sum += r.Length;
    }
    FuzzCheck(sum == d.MappedBlocks);
    // The thin volume's view over the data: the runs up to a size beyond the last one.
    const int64_t size = CheckedMul(next + 1, pool.DataBlockSize);
    const TViewPieces pieces = BuildThinPieces(d.Runs, size, pool.DataBlockSize);
    int64_t pos = 0;
    for (const TViewPiece& p : pieces) {
      FuzzCheck(p.ViewOffset == pos && p.Length > 0);
      FuzzCheck(p.DiskOffset == -1 ||
                (p.DiskOffset >= 0 && p.Length <= pool.DataBlocks * pool.DataBlockSize - p.DiskOffset));
      pos += p.Length;
    }
    FuzzCheck(pos == size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  const uint8_t flags = data[0];
  uint64_t dataSize = 0;
  std::memcpy(&dataSize, data + 1, 8);
  dataSize %= (uint64_t{1} << 36) + 1;
  try {
    TThinFuzzDisk disk(data + 9, size - 9);
    if ((flags & 1) == 0) disk.FixChecksums();
    int64_t transaction = 0, blockSize = 65536;
    if ((flags & 2) == 0 && disk.VirtualSize() >= kBlock) {
      const TBytes sb = disk.Get(0, kBlock);
      transaction = static_cast<int64_t>(GetU64LE(sb, 48));
      blockSize = static_cast<int64_t>(GetU32LE(sb, 336)) * 512;
    }
    const std::unique_ptr<TThinPool> pool = OpenThinPool(disk, static_cast<int64_t>(dataSize), transaction, blockSize);
    CheckPool(*pool, static_cast<int64_t>(dataSize));
  } catch (const EPnxError&) {
  } catch (const EArithOverflow&) {
  }
  return 0;
}
