// Feeds arbitrary volumes to the ext reader: superblock, group descriptors, bitmaps, inodes,
// extent trees and block pointers, the root directory and its swap files. Bad input must end in
// the engine's own errors (EPnxError) or a checked overflow (EArithOverflow); anything else, and
// any map that breaks the promises the trim plan relies on, is a finding.
#include <cstdint>
#include <cstring>

#include "engine/core/Core.Checked.h"
#include "engine/fs/Fs.Ext.h"
#include "engine/image/Image.Container.h"

namespace {

// The input as a virtual disk holding one volume, without a file.
class TFuzzVolume : public TContainer {
 public:
  TFuzzVolume(const uint8_t* data, size_t size) : TContainer(nullptr), data_(data) {
    SetGeometry(cfRaw, static_cast<int64_t>(size), 512, 65536);
  }
  std::string GetName() const override { return "fuzz volume"; }
  void ReadData(int64_t offset, void* buffer, int32_t count) override {
    std::memcpy(buffer, data_ + offset, static_cast<size_t>(count));
  }
  TBlockState BlockState(int64_t block) override {
    CheckBlock(block);
    return bsPresent;
  }
  int64_t BlockFileOffset(int64_t block) override { return -1; }

 private:
  const uint8_t* data_;
};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzVolume volume(data, size);
  const int64_t length = volume.VirtualSize();
  try {
    const auto boot =
        volume.ReadStructure("Volume boot sector", 0, static_cast<int32_t>(std::min<int64_t>(length, 69632)));
    ExtReaderClass.Probe(*boot);
    const auto map = ExtReaderClass.Read(volume, 0, length);
    Check(map->Allocation() != nullptr && map->ClusterSize() > 0);
    Check(map->Allocation()->Count() == map->ClusterCount());
    Check(map->Start() >= 0 && map->Length() >= 0 && map->Length() <= length - map->Start());
    Check(map->ClusterCount() <= map->Length() / map->ClusterSize());
    for (const TDiscardable& d : map->Discardables()) {
      for (const TExtent& e : d.Extents) {
        Check(e.Start >= 0 && e.Length > 0 && e.End() <= map->ClusterCount());
        // A swap file offers only clusters the bitmaps call used.
        Check(map->Allocation()->FindNext(e.Start, false, e.End()) < 0);
      }
    }
  } catch (const EPnxError&) {
  } catch (const EArithOverflow&) {
  }
  return 0;
}
