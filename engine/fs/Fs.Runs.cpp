/*
 * Builds run lists for files stored in clusters, reads bytes through them and follows
 * allocation-table chains. TRunList numbers runs in file order and merges neighbours, which lets
 * WalkChain turn single clusters into compact runs. ReadThroughRuns takes such an array and uses
 * TRunGeometry to turn an Lcn into a container offset. TClusterChain keeps one window of the
 * table, and LoadTable must bring bytes into it before WindowByte can return them.
 */
#include "engine/fs/Fs.Runs.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Errors.h"

namespace {

constexpr int64_t kMaxReadStep = 268435456;  // bytes moved by one container read
constexpr int64_t kWindowAlign = 65536;
// A 4-byte entry that starts at offset 65535 ends at 65538, so it can be decoded from one window
// without joining two reads.
constexpr int64_t kWindowBytes = 65540;  // 64 KiB and 4 more, so an entry at the edge fits

}  // namespace

void TRunList::Append(const TRun& run) {
  // Capacity grows 16, 48, 112 and so on, which keeps appends cheap for long, fragmented files.
  if (runs_.size() == runs_.capacity()) runs_.reserve(2 * runs_.size() + 16);
  runs_.push_back(run);
}

int64_t TRunList::AddRun(int64_t lcn, int64_t length) {
  if (lcn < 0 || length < 1) throw EPnxError(rkOther, "Invalid run %d+%d", lcn, length);
  // Worked out before the list changes, so an overflow raises while runs_ and total_ still agree.
  const int64_t newTotal = CheckedAdd(total_, length);
  // Without the IsHole test, a one-cluster hole (Lcn -1) would seem to end at cluster 0 and absorb
  // a run that starts there. For real runs, 100+2 followed by 102+3 becomes the single run 100+5.
  if (!runs_.empty() && !runs_.back().IsHole() && CheckedAdd(runs_.back().Lcn, runs_.back().Length) == lcn) {
    runs_.back().Length += length;
  } else {
    Append(TRun{total_, lcn, length});
  }
  total_ = newTotal;
  return total_;
}

int64_t TRunList::AddHole(int64_t length) {
  if (length < 1) throw EPnxError(rkOther, "Invalid hole of %d clusters", length);
  const int64_t newTotal = CheckedAdd(total_, length);
  if (!runs_.empty() && runs_.back().IsHole()) {
    runs_.back().Length += length;
  } else {
    Append(TRun{total_, -1, length});
  }
  total_ = newTotal;
  return total_;
}

TRunArray TRunList::ToArray() const { return TRunArray(runs_.begin(), runs_.end()); }

TRunGeometry MakeRunGeometry(TContainer& container, int64_t start, int32_t clusterSize, int64_t clusterCount) {
  TRunGeometry g;
  g.Container = &container;
  g.Start = start;
  g.ClusterSize = clusterSize;
  g.ClusterCount = clusterCount;
  return g;
}

void CheckRunsContiguous(const TRunArray& runs, int64_t size, int32_t clusterSize, const std::string& name) {
  int64_t v = 0;
  for (const TRun& r : runs) {
    if (r.Vcn != v) throw EParseError(rkDamaged, "%s: data runs are not contiguous at VCN %d", name, v);
    v = CheckedAdd(v, r.Length);
  }
  // The last cluster may be partly used: with 4096-byte clusters a size of 10000 needs three
  // clusters (12288 bytes), and two (8192) raise the error.
  if (CheckedMul(v, clusterSize) < size) {
    throw EParseError(rkDamaged, "%s: data runs cover %d clusters, less than the %d-byte size", name, v, size);
  }
}

// Copies the range piece by piece, each piece lying within one run. The runs must be sorted by Vcn
// for the binary search to work. Bytes past validSize are zeroed without looking up a run, so the
// runs need not reach that far.
void ReadThroughRuns(const TRunGeometry& geometry, const TRunArray& runs, int64_t validSize, int64_t fileOffset,
                     void* buffer, int32_t count, const std::string& name) {
  const int64_t cs = geometry.ClusterSize;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t pos = fileOffset;
  int64_t done = 0;
  while (done < count) {
    if (pos >= validSize) {
      std::memset(out + done, 0, static_cast<size_t>(count - done));
      return;
    }
    // The run holding pos: the last run whose first byte is at or before pos.
    auto it = std::upper_bound(runs.begin(), runs.end(), pos,
                               [cs](int64_t p, const TRun& r) { return p < CheckedMul(r.Vcn, cs); });
    // Catches a pos before the first run, in a gap between runs or past the last one.
    if (it == runs.begin() || pos >= CheckedMul(CheckedAdd(std::prev(it)->Vcn, std::prev(it)->Length), cs)) {
      throw EParseError(rkDamaged, "%s at offset %d has no run", name, pos);
    }
    const TRun& run = *std::prev(it);
    const int64_t runStart = CheckedMul(run.Vcn, cs);
    const int64_t runEnd = CheckedMul(CheckedAdd(run.Vcn, run.Length), cs);
    int64_t n = std::min(runEnd - pos, count - done);
    n = std::min(n, validSize - pos);
    // Also keeps n small enough for the int32_t length that the container read takes.
    n = std::min(n, kMaxReadStep);
    if (run.IsHole()) {
      std::memset(out + done, 0, static_cast<size_t>(n));
    } else {
      // Comparing by subtraction avoids overflowing Lcn + Length when the run comes from damaged
      // data.
      if (run.Lcn > geometry.ClusterCount || geometry.ClusterCount - run.Lcn < run.Length || run.Length < 0) {
        throw EParseError(rkDamaged, "%s: run at cluster %d (%d clusters) lies outside the volume", name, run.Lcn,
                          run.Length);
      }
      // With 4096-byte clusters, a run at Vcn 2 and Lcn 100 starts at file byte 8192, so pos 9000
      // is read from Start + 409600 + 808.
      const int64_t at = CheckedAdd(CheckedAdd(geometry.Start, CheckedMul(run.Lcn, cs)), pos - runStart);
      geometry.Container->Read(at, out + done, static_cast<int32_t>(n));
    }
    done += n;
    pos += n;
  }
}

int64_t TotalRunLength(const TRunArray& runs) {
  int64_t total = 0;
  for (const TRun& r : runs) total = CheckedAdd(total, r.Length);
  return total;
}

// Holes occupy no clusters and are left out. With fromVcn 5, a run at Vcn 3, Lcn 100, Length 4 has
// skip 2 and gives clusters 102 and 103; a run wholly before fromVcn gives nothing.
TExtentArray RunsToExtents(const TRunArray& runs, int64_t fromVcn) {
  TExtentList list;
  for (const TRun& r : runs) {
    if (r.IsHole()) continue;
    int64_t skip = CheckedSub(fromVcn, r.Vcn);
    if (skip >= r.Length) continue;
    if (skip < 0) skip = 0;
    list.Add(CheckedAdd(r.Lcn, skip), r.Length - skip);
  }
  return list.ToArray();
}

TClusterChain::TClusterChain(TContainer& container, int64_t tableOffset, int64_t tableSize, int64_t clusterCount,
                             uint32_t endMarker, uint32_t badMarker)
    : container_(&container),
      tableOffset_(tableOffset),
      tableSize_(tableSize),
      clusterCount_(clusterCount),
      endMarker_(endMarker),
      badMarker_(badMarker) {}

void TClusterChain::LoadTable(int64_t offset, int64_t count) {
  if (offset < 0 || count < 0 || offset > tableSize_ || tableSize_ - offset < count) {
    throw EPnxError(rkOther, "Table entry at %d lies outside the %d-byte table", offset, tableSize_);
  }
  const auto cached = static_cast<int64_t>(window_.size());
  // The window is reused only if it holds the whole requested range, not just its first byte.
  if (windowStart_ >= 0 && offset >= windowStart_ && offset - windowStart_ <= cached &&
      cached - (offset - windowStart_) >= count) {
    return;
  }
  const int64_t start = offset - offset % kWindowAlign;
  const int64_t bytes = std::min(tableSize_ - start, kWindowBytes);
  windowStart_ = -1;  // nothing valid cached should the read fail
  window_.assign(static_cast<size_t>(bytes), 0);
  container_->Read(CheckedAdd(tableOffset_, start), window_.data(), static_cast<int32_t>(bytes));
  windowStart_ = start;
}

uint8_t TClusterChain::WindowByte(int64_t offset) const {
  if (windowStart_ < 0 || offset < windowStart_) throw std::out_of_range("Table byte is not in the window");
  return window_.at(static_cast<size_t>(offset - windowStart_));
}

// Table entries come from the subclass through NextCluster. Clusters 5, 6, 9 give the runs 3+2 and
// 7+1, since cluster 2 is Lcn 0. Each step adds one cluster to the total, so a looping chain
// reaches most and raises instead of running forever.
TRunArray TClusterChain::WalkChain(int64_t first, int64_t most, const std::string& name) {
  TRunList list;
  int64_t c = first;
  for (;;) {
    if (c < 2 || c > clusterCount_ + 1) {
      throw EParseError(rkDamaged, "%s: chain reaches cluster %d, outside the volume", name, c);
    }
    if (list.Total() >= most) throw EParseError(rkDamaged, "%s: chain runs past %d clusters", name, most);
    list.AddRun(c - 2, 1);
    const uint32_t e = NextCluster(c);
    // Any value from endMarker_ upwards ends the chain, and the cluster that held it is already in
    // the list.
    if (e >= endMarker_) break;
    if (e == badMarker_) throw EParseError(rkDamaged, "%s: chain runs into a bad cluster after %d", name, c);
    if (e == 0) throw EParseError(rkDamaged, "%s: chain ends in a free cluster after %d", name, c);
    c = e;
  }
  return list.ToArray();
}
