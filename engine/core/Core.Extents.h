// Lists of (start, length) ranges with merging, lookup and intersection, and the cheap overlap
// guard of formats whose tables point at whole blocks.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/core/Core.Errors.h"

struct TExtent {
  int64_t Start = 0;
  int64_t Length = 0;
  int64_t End() const { return Start + Length; }
  bool operator==(const TExtent&) const = default;
};
using TExtentArray = std::vector<TExtent>;

class TExtentList {
 public:
  TExtentList() = default;

  void Add(int64_t start, int64_t length);
  void Normalize();
  int64_t TotalLength();
  // On a normalized list: index of the first extent that ends beyond offset, Count() when none.
  int32_t IndexAfter(int64_t offset) const;
  bool Overlaps(int64_t start, int64_t length);
  int64_t OverlapLength(int64_t start, int64_t length) const;
  TExtentArray ToArray();

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  bool Normalized() const { return normalized_; }
  const TExtent& Item(int32_t i) const { return items_.at(static_cast<size_t>(i)); }

 private:
  std::vector<TExtent> items_;
  bool normalized_ = true;
};

TExtentArray IntersectExtents(const TExtentArray& a, const TExtentArray& b);

class TClaimedRanges {
 public:
  void Add(int64_t start, int64_t length);
  void CheckNoOverlap();
  int64_t Total() const { return total_; }

 private:
  TExtentList ranges_;
  int64_t total_ = 0;
  std::array<TExtent, 4> open_{};  // ranges still being extended, not yet in ranges_
  size_t next_ = 0;                // the open range to give up next
};
