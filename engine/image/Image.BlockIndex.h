// What a format's block tables say, kept from the one reading of them at open, so that walks
// over the disk (analysis, plan, copy, read-back) never read a table again: one bit per block
// for the present blocks and one for the zero blocks, in sparse bit vectors (a stretch without
// such blocks, or with nothing else, costs next to nothing), and where the present blocks lie in
// the file, as runs of blocks stored one after the other. A fragmented image whose runs pass a
// bound keeps the bits only; the place of a block then comes from the format's tables again.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/Core.Bits.h"
#include "engine/image/Image.Container.h"

class TBlockIndex {
 public:
  // 262,144 runs of 24 bytes: 6 MiB.
  static constexpr int64_t kMaxRuns = 262144;
  // FileOffset of a present block once the runs were given up.
  static constexpr int64_t kOffsetUnknown = -2;

  // stride: how far apart in the file two blocks stored one after the other begin.
  TBlockIndex(int64_t blocks, int64_t stride, int64_t maxRuns = kMaxRuns);

  // Blocks are added once each, in ascending order.
  void AddPresent(int64_t block, int64_t fileOffset);
  void AddZero(int64_t block) { AddZeroRange(block, 1); }
  void AddZeroRange(int64_t first, int64_t count);

  TBlockState State(int64_t block) const;
  // The file offset of a present block's data; -1 for a block that is not present.
  int64_t FileOffset(int64_t block) const;
  // The first present block in [from, limit), -1 when none.
  int64_t NextPresent(int64_t from, int64_t limit) const;
  bool KeepsOffsets() const { return keepsOffsets_; }
  int64_t RunCount() const { return static_cast<int64_t>(runs_.size()); }

 private:
  struct TRun {
    int64_t Block = 0;
    int64_t Count = 0;
    int64_t Offset = 0;
  };
  void Advance(int64_t first, int64_t count);

  int64_t blocks_ = 0;
  int64_t stride_ = 0;
  int64_t maxRuns_ = 0;
  int64_t last_ = -1;
  TBitVector present_;
  TBitVector zero_;
  std::vector<TRun> runs_;
  bool keepsOffsets_ = true;
};
