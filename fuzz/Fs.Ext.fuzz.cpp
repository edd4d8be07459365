// Feeds arbitrary volumes to the ext reader: superblock, group descriptors, bitmaps, inodes,
// extent trees and block pointers, the root directory and its swap files. Bad input must end in
// the engine's own errors (EPnxError) or a checked overflow (EArithOverflow); anything else, and
// any map that breaks the promises the trim plan relies on, is a finding.
#include "engine/core/Core.Checked.h"
#include "engine/fs/Fs.Ext.h"
#include "fuzz/Fuzz.Disks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFlatFuzzDisk volume(data, size);
  try {
    // A swap file offers only clusters the bitmaps call used.
    CheckMappedVolume(*FuzzReadVolume(ExtReaderClass, volume), volume.VirtualSize(), true);
  } catch (const EPnxError&) {
  } catch (const EArithOverflow&) {
  }
  return 0;
}
