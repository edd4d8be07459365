// Reads an APFS container held in a sparse memory disk: container superblock, checkpoint ring,
// checkpoint maps and ephemeral objects, space manager, chunk-info and address blocks, chunk
// bitmaps, reserved areas, the free-queue tree and the object map with the volume superblocks.
// The input is a u64 LE header (the disk size, cut to 1 GiB, in the low bits; bit 63 asks for
// every 4 KiB block with an object type to get its Fletcher-64 recomputed, so mutations reach
// past the checksums) followed by pieces: u32 LE offset, u16 LE length, that many bytes; the rest
// reads as zeros. fuzz/seeds/Fs.Apfs.sh writes mkapfs containers in this form.
// Refusals must be the engine's errors; a map that breaks its own invariants is a finding.
#include <cstdint>
#include <memory>

#include "engine/core/Core.Buffer.h"
#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Crc.h"
#include "engine/fs/Fs.Apfs.h"
#include "engine/fs/Fs.Volume.h"
#include "fuzz/Fuzz.Disks.h"

namespace {

constexpr uint64_t kReseal = uint64_t{1} << 63;

class TApfsFuzzDisk : public TPieceFuzzDisk {
 public:
  TApfsFuzzDisk(const uint8_t* data, size_t size) : TPieceFuzzDisk(data, size, int64_t{1} << 30, kReseal) {
    if (Header() & kReseal) Reseal();
  }

 private:
  void Reseal() {
    for (auto& [page, bytes] : Pages()) {
      if (GetU32LE(bytes, 24) == 0) continue;
      PutU64LE(bytes, 0, Fletcher64(bytes.data() + 8, bytes.size() - 8));
    }
  }
};

void CheckMap(TVolumeMap& map, int64_t diskSize) {
  FuzzCheck(map.Kind() == fkApfs && map.Allocation() != nullptr);
  FuzzCheck(map.ClusterSize() >= 4096 && map.Allocation()->Count() == map.ClusterCount());
  FuzzCheck(map.Start() == 0 && map.Length() == diskSize && map.MappedBytes() <= map.Length());
  FuzzCheck(map.Allocation()->GetBit(0));  // the container superblock is always in use
  FuzzCheck(map.Discardables().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TApfsFuzzDisk disk(data, size);
  try {
    auto map = FuzzReadVolume(ApfsReaderClass, disk);
    CheckMap(*map, disk.VirtualSize());
  } catch (const EPnxError&) {
  } catch (const EArithOverflow&) {
  }
  return 0;
}
