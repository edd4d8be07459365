// Reads an APFS container held in a sparse memory disk: container superblock, checkpoint ring,
// checkpoint maps and ephemeral objects, space manager, chunk-info and address blocks, chunk
// bitmaps, reserved areas, the free-queue tree and the object map with the volume superblocks.
// The input is a u64 LE header (the disk size, cut to 1 GiB, in the low bits; bit 63 asks for
// every 4 KiB block with an object type to get its Fletcher-64 recomputed, so mutations reach
// past the checksums) followed by pieces: u32 LE offset, u16 LE length, that many bytes; the rest
// reads as zeros. fuzz/seeds/Fs.Apfs.sh writes mkapfs containers in this form.
// Refusals must be the engine's errors; a map that breaks its own invariants is a finding.
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

#include "engine/core/Core.Buffer.h"
#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Crc.h"
#include "engine/fs/Fs.Apfs.h"
#include "engine/fs/Fs.Volume.h"
#include "engine/image/Image.Container.h"

namespace {

constexpr int64_t kMaxDisk = int64_t{1} << 30;
constexpr int64_t kPage = 4096;
constexpr size_t kMaxPages = 4096;

class TSparseMemoryDisk : public TContainer {
 public:
  TSparseMemoryDisk(const uint8_t* data, size_t size) : TContainer(nullptr) {
    uint64_t header = 0;
    if (size >= 8) std::memcpy(&header, data, 8);
    const int64_t diskSize =
        static_cast<int64_t>((header & ~(uint64_t{1} << 63)) % static_cast<uint64_t>(kMaxDisk + 1));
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
    if (header >> 63) Reseal();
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
  void Reseal() {
    for (auto& [page, bytes] : pages_) {
      if (GetU32LE(bytes, 24) == 0) continue;
      PutU64LE(bytes, 0, Fletcher64(bytes.data() + 8, bytes.size() - 8));
    }
  }

  std::map<int64_t, TBytes> pages_;
};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckMap(TVolumeMap& map, int64_t diskSize) {
  Check(map.Kind() == fkApfs && map.Allocation() != nullptr);
  Check(map.ClusterSize() >= 4096 && map.Allocation()->Count() == map.ClusterCount());
  Check(map.Start() == 0 && map.Length() == diskSize && map.MappedBytes() <= map.Length());
  Check(map.Allocation()->GetBit(0));  // the container superblock is always in use
  Check(map.Discardables().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TSparseMemoryDisk disk(data, size);
  const int64_t n = disk.VirtualSize();
  try {
    auto boot = disk.ReadStructure("Volume boot sector", 0, static_cast<int32_t>(std::min(n, kVolumeProbeBytes)));
    ApfsReaderClass.Probe(*boot);
    auto map = ApfsReaderClass.Read(disk, 0, n);
    CheckMap(*map, n);
  } catch (const EPnxError&) {
  } catch (const EArithOverflow&) {
  }
  return 0;
}
