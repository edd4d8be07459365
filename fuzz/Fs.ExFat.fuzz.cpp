// Reads a exFAT volume held in a sparse memory disk (see TPieceFuzzDisk): a volume of many
// megabytes fits in a few kilobytes. Refusals must be the engine's errors; a map that breaks its
// own invariants is a finding.
#include "engine/core/Core.Checked.h"
#include "engine/fs/Fs.ExFat.h"
#include "fuzz/Fuzz.Disks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TPieceFuzzDisk disk(data, size);
  try {
    CheckMappedVolume(*FuzzReadVolume(ExFatReaderClass, disk), disk.VirtualSize(), false);
  } catch (const EPnxError&) {
  } catch (const EArithOverflow&) {
  }
  return 0;
}
