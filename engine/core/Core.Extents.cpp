#include "engine/core/Core.Extents.h"

#include <algorithm>
#include <limits>

#include "engine/core/Core.Checked.h"

void TExtentList::Add(int64_t start, int64_t length) {
  if (start < 0 || length < 0 || length > std::numeric_limits<int64_t>::max() - start) {
    throw EPnxError(rkOther, "Invalid extent %d+%d", start, length);
  }
  if (length == 0) return;
  if (normalized_ && !items_.empty() && !(items_.back().End() < start)) normalized_ = false;
  items_.push_back({start, length});
}

void TExtentList::Normalize() {
  if (normalized_) return;
  std::sort(items_.begin(), items_.end(), [](const TExtent& a, const TExtent& b) { return a.Start < b.Start; });
  size_t j = 0;
  for (size_t i = 1; i < items_.size(); ++i) {
    if (items_[j].End() < items_[i].Start) {
      items_[++j] = items_[i];
    } else if (items_[i].End() > items_[j].End()) {
      items_[j].Length = items_[i].End() - items_[j].Start;
    }
  }
  if (!items_.empty()) items_.resize(j + 1);
  normalized_ = true;
}

int64_t TExtentList::TotalLength() {
  Normalize();
  int64_t sum = 0;
  for (const auto& e : items_) sum = CheckedAdd(sum, e.Length);
  return sum;
}

int32_t TExtentList::IndexAfter(int64_t offset) const {
  auto it = std::upper_bound(items_.begin(), items_.end(), offset,
                             [](int64_t off, const TExtent& e) { return off < e.End(); });
  return static_cast<int32_t>(it - items_.begin());
}

namespace {
// The end of a queried range; extents never reach past the largest 64-bit number, so a range that
// would is cut there.
int64_t RangeEnd(int64_t start, int64_t length) {
  int64_t end;
  return __builtin_add_overflow(start, length, &end) ? std::numeric_limits<int64_t>::max() : end;
}
}  // namespace

bool TExtentList::Overlaps(int64_t start, int64_t length) {
  Normalize();
  if (length <= 0) return false;
  int32_t i = IndexAfter(start);
  return i < Count() && items_[static_cast<size_t>(i)].Start < RangeEnd(start, length);
}

int64_t TExtentList::OverlapLength(int64_t start, int64_t length) const {
  int64_t sum = 0;
  if (length <= 0) return 0;
  const int64_t end = RangeEnd(start, length);
  for (int32_t i = IndexAfter(start); i < Count() && items_[static_cast<size_t>(i)].Start < end; ++i) {
    const TExtent& e = items_[static_cast<size_t>(i)];
    sum += std::min(end, e.End()) - std::max(e.Start, start);
  }
  return sum;
}

TExtentArray TExtentList::ToArray() {
  Normalize();
  return items_;
}

TExtentArray IntersectExtents(const TExtentArray& a, const TExtentArray& b) {
  TExtentArray out;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const int64_t s = std::max(a[i].Start, b[j].Start);
    const int64_t e = std::min(a[i].End(), b[j].End());
    if (s < e) out.push_back({s, e - s});
    if (a[i].End() < b[j].End()) {
      ++i;
    } else {
      ++j;
    }
  }
  return out;
}

// A range that begins where one of the last few ended extends it: tables laid out one after the
// other (the 262,144 grain tables of an 8 TB VMDK, and as many of their redundant copies, claimed
// in turns) are then a few ranges, not a list to sort.
void TClaimedRanges::Add(int64_t start, int64_t length) {
  if (start < 0 || length < 0 || length > std::numeric_limits<int64_t>::max() - start) {
    throw EPnxError(rkOther, "Invalid extent %d+%d", start, length);
  }
  total_ = CheckedAdd(total_, length);
  if (length == 0) return;
  for (TExtent& open : open_) {
    if (open.Length > 0 && open.End() == start) {
      open.Length += length;
      return;
    }
  }
  TExtent& slot = open_[next_];
  next_ = (next_ + 1) % open_.size();
  if (slot.Length > 0) ranges_.Add(slot.Start, slot.Length);
  slot = {start, length};
}

void TClaimedRanges::CheckNoOverlap() {
  for (TExtent& open : open_) {
    if (open.Length > 0) ranges_.Add(open.Start, open.Length);
    open = TExtent();
  }
  if (ranges_.TotalLength() != total_) {
    throw EParseError("A block or table overlaps another structure");
  }
}
