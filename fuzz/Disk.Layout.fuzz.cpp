// Feeds arbitrary disks through the partition scanner and the disk-layout walker, with every
// registered file-system reader. An input of odd length is read with 4096-byte sectors, one of
// even length with 512-byte sectors. Bad input must end in the engine's own errors (EPnxError)
// or a checked overflow (EArithOverflow); anything else is a finding.
#include <cstdint>
#include <cstring>

#include "engine/core/Core.Checked.h"
#include "engine/disk/Disk.Scanner.h"
#include "engine/fs/Fs.Readers.h"
#include "engine/volume/Volume.Walk.h"
#include "fuzz/Fuzz.Disks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RegisterVolumeReaders();
  TFlatFuzzDisk disk(data, size, size % 2 == 1 ? 4096 : 512);
  try {
    TDiskLayout layout;
    TVolumeMapArray maps = ReadDiskLayout(disk, layout);
    // What the trim plan relies on: one map per entry, and every map inside the disk.
    FuzzCheck(maps.size() == layout.Partitions.size());
    for (size_t i = 0; i < maps.size(); ++i) {
      const TPartition& p = layout.Partitions[i];
      FuzzCheck(p.Index == static_cast<int32_t>(i + 1));
      FuzzCheck(p.Start >= 0 && p.Length >= 0 && p.Length <= disk.VirtualSize() - p.Start);
      const TVolumeMap& m = *maps[i];
      FuzzCheck(m.Start() >= 0 && m.Length() >= 0 && m.Length() <= disk.VirtualSize() - m.Start());
      if (m.Allocation() != nullptr) {
        FuzzCheck(m.ClusterSize() > 0 && m.Allocation()->Count() == m.ClusterCount());
        for (const TDiscardable& d : m.Discardables()) {
          for (const TExtent& e : d.Extents) FuzzCheck(e.Start >= 0 && e.Length >= 0 && e.End() <= m.ClusterCount());
        }
      } else {
        FuzzCheck(!m.Reason().empty());
      }
    }
  } catch (const EPnxError&) {
  } catch (const EArithOverflow&) {
  }
  return 0;
}
