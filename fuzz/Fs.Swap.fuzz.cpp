// Feeds arbitrary volumes to the swap reader. Bad input must end in the engine's own errors or a
// checked overflow; a map must keep the header page and offer exactly one discardable area.
#include "engine/core/Core.Checked.h"
#include "engine/fs/Fs.Swap.h"
#include "fuzz/Fuzz.Disks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFlatFuzzDisk volume(data, size);
  try {
    bool probed = false;
    const auto map = FuzzReadVolume(SwapReaderClass, volume, &probed);
    FuzzCheck(probed && map->Kind() == fkSwap);
    CheckMappedVolume(*map, volume.VirtualSize(), false);
    FuzzCheck(map->Discardables().size() == 1);
    for (const TExtent& e : map->Discardables()[0].Extents) FuzzCheck(e.Start >= 1);  // the header page stays
  } catch (const EPnxError&) {
  } catch (const EArithOverflow&) {
  }
  return 0;
}
