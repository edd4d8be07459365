// A virtual disk held in memory, for tests of what reads disks (partition tables, volume
// readers) without an image file. Header-only: only test areas that link the image library use it.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "engine/core/Core.Buffer.h"
#include "engine/image/Image.Container.h"

namespace pnxtest {

class TMemoryDisk : public TContainer {
 public:
  explicit TMemoryDisk(TBytes bytes, int32_t sectorSize = 512, int64_t blockSize = 65536)
      : TContainer(nullptr), bytes_(std::move(bytes)) {
    SetGeometry(cfRaw, static_cast<int64_t>(bytes_.size()), sectorSize, blockSize);
  }
  std::string GetName() const override { return "memory disk"; }
  void ReadData(int64_t offset, void* buffer, int32_t count) override {
    std::memcpy(buffer, bytes_.data() + offset, static_cast<size_t>(count));
  }
  // Blocks of zeros count as absent, so views over the disk can be told apart by their state.
  TBlockState BlockState(int64_t block) override {
    CheckBlock(block);
    const int64_t from = block * BlockSize();
    const int64_t n = std::min(BlockSize(), VirtualSize() - from);
    for (int64_t i = 0; i < n; ++i) {
      if (bytes_[static_cast<size_t>(from + i)] != 0) return bsPresent;
    }
    return bsAbsent;
  }
  int64_t BlockFileOffset(int64_t block) override { return -1; }
  TBytes& Bytes() { return bytes_; }

 private:
  TBytes bytes_;
};

}  // namespace pnxtest
