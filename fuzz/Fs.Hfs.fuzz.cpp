// Reads an HFS+ or HFSX volume held in a sparse memory disk: volume header and its alternate,
// allocation file, journal info block and journal header, extents overflow and catalog B-trees,
// and the files of /private/var/vm. The input is the disk's size (u64 LE, cut to 64 MiB)
// followed by pieces: u32 LE offset, u16 LE length, that many bytes; the rest reads as zeros.
// fuzz/seeds/Fs.Hfs.sh writes small volumes in this form. Refusals must be the engine's errors;
// a map that breaks its own invariants is a finding.
#include <cstdint>
#include <memory>

#include "engine/core/Core.Checked.h"
#include "engine/fs/Fs.Hfs.h"
#include "engine/fs/Fs.Volume.h"
#include "fuzz/Fuzz.Disks.h"

namespace {

void CheckMap(const TVolumeMap& map, int64_t diskSize) {
  FuzzCheck(map.Kind() == fkHfs && map.Allocation() != nullptr);
  FuzzCheck(map.ClusterSize() >= 512 && map.Allocation()->Count() == map.ClusterCount());
  FuzzCheck(map.Start() == 0 && map.Length() == diskSize && map.MappedBytes() <= map.Length());
  FuzzCheck(map.Allocation()->GetBit(0));  // the volume header is always in use
  for (const TDiscardable& d : map.Discardables()) FuzzCheck(d.Size > 0);
  CheckMappedVolume(map, diskSize, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TPieceFuzzDisk disk(data, size, int64_t{1} << 26);
  try {
    CheckMap(*FuzzReadVolume(HfsReaderClass, disk), disk.VirtualSize());
  } catch (const EPnxError&) {
  } catch (const EArithOverflow&) {
  }
  return 0;
}
