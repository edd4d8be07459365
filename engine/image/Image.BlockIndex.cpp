/*
 * Records where blocks lie as runs, both for blocks read from an image's tables in ascending order
 * and for blocks stored in any order. TBlockIndex passes each addition through Advance, so its
 * runs are sorted as built and FileOffset can search them directly. TPlacedBlocks accepts any
 * order, notes when it is broken and sorts only when the runs are asked for.
 */
#include "engine/image/Image.BlockIndex.h"

#include <algorithm>

#include "engine/core/Core.Errors.h"

TBlockIndex::TBlockIndex(int64_t blocks, int64_t stride, int64_t maxRuns)
    : blocks_(blocks), stride_(stride), maxRuns_(maxRuns), present_(blocks), zero_(blocks) {}

void TBlockIndex::Advance(int64_t first, int64_t count) {
  // last_ starts at -1, so this also refuses negative blocks; subtracting first from blocks_
  // avoids an overflowing sum.
  if (first <= last_ || count < 1 || count > blocks_ - first) {
    throw EPnxError(rkOther, "Blocks %d+%d are added out of order (after %d, of %d)", first, count, last_, blocks_);
  }
  last_ = first + count - 1;
}

void TBlockIndex::AddPresent(int64_t block, int64_t fileOffset) {
  Advance(block, 1);
  present_.SetBit(block);
  // Summed before the early returns below, so it covers every present block even once the runs are
  // gone.
  placeSum_ += PlaceHash(block, fileOffset);
  if (!keepsOffsets_) return;
  if (!runs_.empty()) {
    TRun& r = runs_.back();
    if (r.Block + r.Count == block && r.Offset + r.Count * stride_ == fileOffset) {
      ++r.Count;
      return;
    }
  }
  if (static_cast<int64_t>(runs_.size()) >= maxRuns_) {
    keepsOffsets_ = false;
    // The swap releases the memory, which clear() would keep.
    std::vector<TRun>().swap(runs_);
    return;
  }
  runs_.push_back({block, 1, fileOffset});
}

void TBlockIndex::AddZeroRange(int64_t first, int64_t count) {
  Advance(first, count);
  zero_.SetRange(first, count, true);
}

TBlockState TBlockIndex::State(int64_t block) const {
  if (present_.GetBit(block)) return bsPresent;
  return zero_.GetBit(block) ? bsZero : bsAbsent;
}

int64_t TBlockIndex::FileOffset(int64_t block) const {
  if (!present_.GetBit(block)) return -1;
  if (!keepsOffsets_) return kOffsetUnknown;
  // The last run that starts at or before the block holds it: every present block is in a run.
  const auto it =
      std::upper_bound(runs_.begin(), runs_.end(), block, [](int64_t b, const TRun& r) { return b < r.Block; });
  const TRun& r = *(it - 1);
  return r.Offset + (block - r.Block) * stride_;
}

int64_t TBlockIndex::NextPresent(int64_t from, int64_t limit) const {
  from = std::max<int64_t>(from, 0);
  limit = std::min(limit, blocks_);
  if (from >= limit) return -1;
  return present_.FindNext(from, true, limit);
}

int64_t TPlacedBlocks::Add(int64_t block) {
  const int64_t place = count_++;
  if (!runs_.empty()) {
    TRun& r = runs_.back();
    if (r.Block + r.Count == block && r.Place + r.Count == place) {
      ++r.Count;
      return place;
    }
    // After a run of blocks 10 to 12, block 20 keeps the order, while block 5 breaks it.
    if (block < r.Block + r.Count) sorted_ = false;
  }
  runs_.push_back({block, 1, place});
  return place;
}

const std::vector<TPlacedBlocks::TRun>& TPlacedBlocks::SortedRuns() {
  if (!sorted_) {
    std::sort(runs_.begin(), runs_.end(), [](const TRun& a, const TRun& b) { return a.Block < b.Block; });
    sorted_ = true;
  }
  return runs_;
}
