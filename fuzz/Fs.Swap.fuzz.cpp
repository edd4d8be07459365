// Feeds arbitrary volumes to the swap-area reader and its signature search. Bad input must end
// in the engine's own errors (EPnxError) or a checked overflow (EArithOverflow); anything else,
// and any map that breaks the promises the trim plan relies on, is a finding.
#include <cstdint>
#include <cstring>

#include "engine/core/Core.Checked.h"
#include "engine/fs/Fs.Swap.h"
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
    const bool probed = SwapReaderClass.Probe(*boot);
    const auto map = SwapReaderClass.Read(volume, 0, length);
    Check(probed);
    Check(map->Kind() == fkSwap && map->Allocation() != nullptr && map->ClusterSize() > 0);
    Check(map->Allocation()->Count() == map->ClusterCount());
    Check(map->ClusterCount() <= length / map->ClusterSize());
    Check(map->Discardables().size() == 1);
    for (const TExtent& e : map->Discardables()[0].Extents) {
      // The header page always stays.
      Check(e.Start >= 1 && e.Length > 0 && e.End() <= map->ClusterCount());
    }
  } catch (const EPnxError&) {
  } catch (const EArithOverflow&) {
  }
  return 0;
}
