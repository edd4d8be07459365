// What a format's block tables say, kept from the one reading of them at open, so that walks
// over the disk (analysis, plan, copy, read-back) never read a table again: one bit per block
// for the present blocks and one for the zero blocks, in sparse bit vectors (a stretch without
// such blocks, or with nothing else, costs next to nothing), and where the present blocks lie in
// the file, as runs of blocks stored one after the other. A fragmented image whose runs pass a
// bound keeps the bits only; the place of a block then comes from the format's tables again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/core/Core.Bits.h"
#include "engine/image/Image.Container.h"
#include "engine/image/Image.PlaceLog.h"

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
  // The sum of PlaceHash over every present block as added, kept when the runs are given up.
  uint64_t PlaceSum() const { return placeSum_; }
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
  uint64_t placeSum_ = 0;
};

// The blocks a writer stored, in the order it stored them, each at the next place of its file
// (the k-th block stored is at place k): runs of blocks stored one after the other, so that a
// copy in ascending order costs one run per stretch of stored blocks, however large the disk.
class TPlacedBlocks {
 public:
  struct TRun {
    int64_t Block = 0;
    int64_t Count = 0;
    int64_t Place = 0;
  };

  // Records block as stored at the next place; returns that place.
  int64_t Add(int64_t block);
  int64_t Count() const { return count_; }
  // The runs in ascending order of their blocks.
  const std::vector<TRun>& SortedRuns();
  // Calls f(block, place) for every stored block in [first, end), in ascending order.
  template <typename F>
  void ForEachIn(int64_t first, int64_t end, F&& f) {
    const std::vector<TRun>& runs = SortedRuns();
    auto it = std::lower_bound(runs.begin(), runs.end(), first,
                               [](const TRun& r, int64_t b) { return r.Block + r.Count <= b; });
    for (; it != runs.end() && it->Block < end; ++it) {
      const int64_t from = std::max(first, it->Block);
      const int64_t to = std::min(end, it->Block + it->Count);
      for (int64_t b = from; b < to; ++b) f(b, it->Place + (b - it->Block));
    }
  }

 private:
  std::vector<TRun> runs_;
  bool sorted_ = true;
  int64_t count_ = 0;
};
