// The trim plan over volume maps shaped by the input: any start, cluster geometry, allocation and
// discardable extents a damaged reader could hand over must end in an engine error or a plan,
// never a crash; and no byte that is not free may fall into a block the plan leaves out.
#include <cstdint>
#include <cstring>

#include "engine/app/App.Plan.h"
#include "engine/core/Core.Checked.h"

namespace {

class TFuzzReader {
 public:
  TFuzzReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Take(int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | (pos_ < size_ ? data_[pos_++] : 0);
    return v;
  }
  bool Empty() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

class TFuzzDisk : public TContainer {
 public:
  TFuzzDisk(int64_t size, int64_t blockSize, uint64_t stateBits) : TContainer(nullptr), bits_(stateBits) {
    SetGeometry(cfRaw, size, 512, blockSize);
  }
  TBlockState BlockState(int64_t block) override {
    CheckBlock(block);
    return static_cast<TBlockState>((bits_ >> ((block * 2) % 62)) % 3);
  }
  int64_t BlockFileOffset(int64_t) override { return -1; }

 private:
  uint64_t bits_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzReader in(data, size);
  const int64_t diskSize = static_cast<int64_t>(in.Take(2) + 1) * 512;  // up to 32 MiB
  const int64_t sourceBlock = int64_t{512} << (in.Take(1) % 10);
  TFuzzDisk disk(diskSize, sourceBlock, in.Take(8));
  TVolumeMapArray maps;
  const int mapCount = static_cast<int>(in.Take(1) % 5);
  for (int m = 0; m < mapCount; ++m) {
    auto map = std::make_unique<TVolumeMap>();
    map->SetStart(static_cast<int64_t>(in.Take(8)));
    map->SetClusterSize(static_cast<int32_t>(in.Take(4)));
    const int64_t count = static_cast<int64_t>(in.Take(2));
    map->SetClusterCount(in.Take(1) % 8 == 0 ? static_cast<int64_t>(in.Take(8)) : count);
    map->SetVirtual(in.Take(1) % 7 == 0);
    if (in.Take(1) % 5 != 0) {
      auto bits = std::make_unique<TBitVector>(count + static_cast<int64_t>(in.Take(1) % 4 == 0));
      for (int64_t c = 0; c < bits->Count(); c += 1 + static_cast<int64_t>(in.Take(1) % 64)) bits->SetBit(c);
      map->SetAllocation(std::move(bits));
    }
    for (int d = static_cast<int>(in.Take(1) % 3); d > 0; --d) {
      TDiscardable item;
      item.Kind = static_cast<TDiscardKind>(in.Take(1) % 3);
      item.Active = in.Take(1) % 2 == 0;
      item.Extents.push_back({static_cast<int64_t>(in.Take(8)), static_cast<int64_t>(in.Take(8))});
      map->Discardables().push_back(item);
    }
    maps.push_back(std::move(map));
  }
  TDiscardChoice choice = {in.Take(1) % 2 == 0, in.Take(1) % 2 == 0, in.Take(1) % 2 == 0};
  const int64_t blockSize = in.Take(1) % 16 == 0 ? static_cast<int64_t>(in.Take(4)) : int64_t{512} << (in.Take(1) % 12);
  try {
    TTrimPlan plan(disk, maps, choice, blockSize);
    const int64_t offset = static_cast<int64_t>(in.Take(4)) % diskSize;
    const int64_t length = 1 + static_cast<int64_t>(in.Take(4)) % (diskSize - offset);
    // Every byte that is not free after the discards lies in a kept block.
    auto mustBeKept = [&](int64_t from, int64_t to) {
      for (int64_t b = from / plan.BlockSize(); to > from && b <= (to - 1) / plan.BlockSize(); ++b) {
        if (!plan.IsKept(b)) __builtin_trap();
      }
    };
    int64_t pos = offset;
    for (const TExtent& e : plan.FreeExtents(offset, length)) {
      mustBeKept(pos, e.Start);
      pos = e.End();
    }
    mustBeKept(pos, offset + length);
  } catch (const EPnxError&) {
  } catch (const EArithOverflow&) {
  }
  return 0;
}
