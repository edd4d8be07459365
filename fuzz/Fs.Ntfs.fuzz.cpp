// Reads an NTFS volume held in memory (see TSectorFuzzDisk). fuzz/seeds/Fs.Ntfs.sh writes mkntfs
// volumes in that form, so mutations land on the metadata the reader walks rather than on empty
// space. A refusal must be an EPnxError or a checked overflow; a map must keep its invariants.
#include "engine/core/Core.Checked.h"
#include "engine/fs/Fs.Ntfs.h"
#include "fuzz/Fuzz.Disks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  TSectorFuzzDisk volume(data, size);
  try {
    const auto map = FuzzReadVolume(NtfsReaderClass, volume);
    FuzzCheck(map->Kind() == fkNtfs);
    CheckMappedVolume(*map, volume.VirtualSize(), false);
    // A hibernated Windows declines the whole disk; no NTFS map ever keeps an active file.
    for (const auto& d : map->Discardables()) FuzzCheck(!d.Active);
  } catch (const EPnxError&) {
  } catch (const EArithOverflow&) {
  }
  return 0;
}
