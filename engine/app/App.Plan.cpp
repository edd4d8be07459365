#include "engine/app/App.Plan.h"

#include <algorithm>
#include <cstring>

#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Hash.h"

namespace {

constexpr int64_t kProgressStep = 4194304;  // 4 MiB

// Reports progress when at least 4 MiB were done since the last report (the first call always
// reports); a stop request raises from the report.
void ReportEvery(TProgressSink* sink, int64_t done, int64_t total, int64_t& lastReport) {
  if (sink && done - lastReport >= kProgressStep) {
    sink->Report(ppWriting, done, total);
    lastReport = done;
  }
}

bool IsPowerOfTwo(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

// A map the plan maps: it has an allocation and a place of its own on the disk.
bool PlanMaps(const TVolumeMap& map) { return map.Allocation() != nullptr && !map.Virtual(); }

}  // namespace

TTrimPlan::TTrimPlan(TContainer& container, const TVolumeMapArray& maps, const TDiscardChoice& choice,
                     int64_t blockSize)
    : container_(&container), maps_(&maps) {
  blockSize_ = blockSize == 0 ? container.BlockSize() : blockSize;
  if (!IsPowerOfTwo(blockSize_)) throw EPnxError(rkOther, "Block size %d is not a power of two", blockSize_);
  blockCount_ = CeilDiv(container.VirtualSize(), blockSize_);
  allocation_.resize(maps.size());
  MapVolumes();
  ReleaseDiscards(choice);
  MarkKept();
  Count();
}

void TTrimPlan::MapVolumes() {
  const int64_t size = container_->VirtualSize();
  TExtentList mapped;
  for (size_t i = 0; i < maps_->size(); ++i) {
    const TVolumeMap& map = *(*maps_)[i];
    if (!PlanMaps(map)) continue;
    // Readers promise a positive cluster size and one bit per cluster; a map that breaks that
    // would make the plan keep too little.
    if (map.ClusterSize() <= 0 || map.ClusterCount() < 0 || map.Allocation()->Count() != map.ClusterCount()) {
      throw EPnxError(rkOther, "Volume %d has an inconsistent cluster map", i);
    }
    const int64_t length = CheckedMul(map.ClusterSize(), map.ClusterCount());
    const int64_t start = map.Start();
    if (start < 0 || length < 0 || start > size || length > size - start) {
      throw EPnxError(rkOther, "Volume %d maps beyond the disk", i);
    }
    if (mapped.Overlaps(start, length)) throw EPnxError(rkOther, "Volume %d overlaps another mapped volume", i);
    mapped.Add(start, length);
    allocation_[i] = map.Allocation()->Clone();
  }
  mapped.Normalize();
  mapped_ = mapped.ToArray();
}

void TTrimPlan::ReleaseDiscards(const TDiscardChoice& choice) {
  for (size_t i = 0; i < maps_->size(); ++i) {
    if (!allocation_[i]) continue;
    const TVolumeMap& map = *(*maps_)[i];
    for (const TDiscardable& d : map.Discardables()) {
      if (!ShouldDiscard(d, choice)) continue;
      for (const TExtent& e : d.Extents) {
        allocation_[i]->SetRange(e.Start, e.Length, false);
        discardedClusters_ = CheckedAdd(discardedClusters_, e.Length);
        discardedBytes_ = CheckedAdd(discardedBytes_, CheckedMul(e.Length, map.ClusterSize()));
      }
    }
  }
}

void TTrimPlan::KeepRange(int64_t offset, int64_t length) {
  if (length <= 0) return;
  const int64_t first = offset / blockSize_;
  const int64_t last = (offset + length - 1) / blockSize_;
  kept_->SetRange(first, last - first + 1, true);
}

void TTrimPlan::MarkKept() {
  kept_ = std::make_unique<TBitVector>(blockCount_);
  int64_t pos = 0;
  for (const TExtent& e : mapped_) {
    KeepRange(pos, e.Start - pos);
    pos = e.End();
  }
  KeepRange(pos, container_->VirtualSize() - pos);
  for (size_t i = 0; i < maps_->size(); ++i) {
    if (!allocation_[i]) continue;
    const TVolumeMap& map = *(*maps_)[i];
    const TBitVector& bits = *allocation_[i];
    const int64_t cluster = map.ClusterSize();
    const int64_t end = map.Start() + cluster * map.ClusterCount();
    // One step per run of used clusters, which keeps every block it touches at once (a file
    // system's tables are long runs); the next run is sought from the next block boundary.
    int64_t c = bits.FindNext(0, true);
    while (c >= 0) {
      int64_t u = bits.FindNext(c, false);
      if (u < 0) u = map.ClusterCount();
      const int64_t offset = map.Start() + c * cluster;
      KeepRange(offset, (u - c) * cluster);
      const int64_t next = ((map.Start() + u * cluster - 1) / blockSize_ + 1) * blockSize_;
      if (next >= end) break;
      c = bits.FindNext((next - map.Start()) / cluster, true);
    }
  }
}

// Only blocks that hold stored source data are visited; every other block counts as kept or
// left out from the kept map alone.
void TTrimPlan::Count() {
  keptBlocks_ = kept_->CountSet();
  for (int64_t b = NextDataBlock(0); b >= 0; b = NextDataBlock(b + 1)) {
    const int64_t p = PresentBytesInBlock(b);
    if (p <= 0) continue;
    ++dataBlocks_;
    if (kept_->GetBit(b)) {
      ++keptDataBlocks_;
      keptDataBytes_ += p;
    } else {
      ++freedBlocks_;
      reclaimable_ += p;
    }
  }
}

int64_t TTrimPlan::NextDataBlock(int64_t from) const {
  if (from < 0 || from >= blockCount_) return -1;
  const int64_t sourceBlock = container_->BlockSize();
  const int64_t first = BlockOffset(from) / sourceBlock;
  const int64_t b = container_->NextPresentBlock(first, container_->BlockCount());
  if (b < 0) return -1;
  return std::max(from, b * sourceBlock / blockSize_);
}

int64_t TTrimPlan::NextKeptDataBlock(int64_t from) const {
  int64_t b = NextKeptBlock(from);
  while (b >= 0) {
    const int64_t d = NextDataBlock(b);
    if (d == b || d < 0) return d;
    b = NextKeptBlock(d);
  }
  return -1;
}

int64_t TTrimPlan::NextKeptBlock(int64_t from) const {
  if (from < 0 || from >= blockCount_) return -1;
  return kept_->FindNext(from, true);
}

int64_t TTrimPlan::BlockLength(int64_t block) const {
  return std::min(blockSize_, container_->VirtualSize() - block * blockSize_);
}

bool TTrimPlan::BlockHasData(int64_t block) const {
  return container_->AnyBlockPresent(BlockOffset(block), BlockLength(block));
}

int64_t TTrimPlan::PresentBytesInBlock(int64_t block) const {
  return container_->PresentBytes(BlockOffset(block), BlockLength(block));
}

TExtentArray TTrimPlan::FreeExtents(int64_t offset, int64_t length) const {
  TExtentList list;
  const int64_t end = CheckedAdd(offset, length);
  for (size_t i = 0; i < maps_->size(); ++i) {
    if (!allocation_[i]) continue;
    const TVolumeMap& map = *(*maps_)[i];
    const TBitVector& bits = *allocation_[i];
    const int64_t cluster = map.ClusterSize();
    const int64_t mapEnd = map.Start() + cluster * map.ClusterCount();
    const int64_t lo = std::max(map.Start(), offset);
    const int64_t hi = std::min(end, mapEnd);
    if (lo >= hi) continue;
    const int64_t first = (lo - map.Start()) / cluster;
    const int64_t last = (hi - 1 - map.Start()) / cluster;
    int64_t c = first;
    while (c <= last) {
      const int64_t f = bits.FindNext(c, false, last + 1);
      if (f < 0) break;
      int64_t u = bits.FindNext(f, true, last + 1);
      if (u < 0) u = last + 1;
      const int64_t from = std::max(lo, map.Start() + f * cluster);
      const int64_t to = std::min(hi, map.Start() + u * cluster);
      list.Add(from, to - from);
      c = u;
    }
  }
  list.Normalize();
  return list.ToArray();
}

namespace {

constexpr int64_t kSumPiece = 4096;

// Calls f(from, to) for the 4 KiB pieces (offsets inside the block) that some stored range
// meets; every other piece reads as zero.
template <typename F>
void ForStoredPieces(int64_t offset, int64_t length, const TExtentArray& stored, F&& f) {
  int64_t next = 0;  // pieces before this one were visited
  for (const TExtent& e : stored) {
    int64_t p = std::max(next, (e.Start - offset) / kSumPiece * kSumPiece);
    const int64_t end = std::min(length, e.End() - offset);
    for (; p < end; p += kSumPiece) f(p, std::min(length, p + kSumPiece));
    next = std::max(next, p);
  }
}

// The pieces of a part read into buffer (bytes [offset, offset + length) of the disk) that the
// stored ranges meet and that are not all zero, as merged ranges of the disk: the one look at
// every byte read. The pieces left out read as zero, so the checksum, which skips zero pieces,
// comes out the same over these ranges, and the writer need not look at them again.
TExtentArray NonZeroPieces(int64_t offset, const uint8_t* buffer, int64_t length, const TExtentArray& stored) {
  TExtentArray out;
  ForStoredPieces(offset, length, stored, [&](int64_t p, int64_t q) {
    if (IsAllZero(buffer + p, q - p)) return;
    if (!out.empty() && out.back().End() == offset + p) {
      out.back().Length += q - p;
    } else {
      out.push_back({offset + p, q - p});
    }
  });
  return out;
}

// Hands a part to the writer: an output that leaves holes gets its zero pieces as gaps (it
// would otherwise look at every byte again to find them), any other the part in one piece.
void WriteNonZero(TContainerWriter& writer, const uint8_t* buffer, int64_t offset, int64_t length,
                  const TExtentArray& data) {
  if (!writer.LeavesHoles()) {
    writer.WritePart(buffer, static_cast<int32_t>(length));
    return;
  }
  int64_t pos = offset;
  for (const TExtent& e : data) {
    writer.WritePart(nullptr, static_cast<int32_t>(e.Start - pos));
    writer.WritePart(buffer + (e.Start - offset), static_cast<int32_t>(e.Length));
    pos = e.End();
  }
  writer.WritePart(nullptr, static_cast<int32_t>(offset + length - pos));
}

// Notes in a log where the source's blocks are read from while the object lives.
class TPlaceLogging {
 public:
  TPlaceLogging(TContainer& source, TPlaceLog& log) : source_(source) { source_.SetPlaceLog(&log); }
  ~TPlaceLogging() { source_.SetPlaceLog(nullptr); }
  TPlaceLogging(const TPlaceLogging&) = delete;
  TPlaceLogging& operator=(const TPlaceLogging&) = delete;

 private:
  TContainer& source_;
};

// Appends sorted ranges that begin at or after the end of the last one, merging those that touch.
void AppendRanges(TExtentArray& to, const TExtentArray& ranges) {
  for (const TExtent& e : ranges) {
    if (!to.empty() && to.back().End() == e.Start) {
      to.back().Length += e.Length;
    } else {
      to.push_back(e);
    }
  }
}

}  // namespace

void ReadStored(TContainer& container, int64_t offset, int64_t length, uint8_t* buffer, const TExtentArray& stored) {
  int64_t pos = offset;
  for (const TExtent& e : stored) {
    std::memset(buffer + (pos - offset), 0, static_cast<size_t>(e.Start - pos));
    container.Read(e.Start, buffer + (e.Start - offset), static_cast<int32_t>(e.Length));
    pos = e.End();
  }
  std::memset(buffer + (pos - offset), 0, static_cast<size_t>(offset + length - pos));
}

void ReadStoredForSum(TContainer& container, int64_t offset, int64_t length, uint8_t* buffer,
                      const TExtentArray& stored) {
  int64_t done = 0;  // bytes of the part before this are read or cleared
  for (const TExtent& e : stored) {
    const int64_t from = e.Start - offset;
    const int64_t to = e.End() - offset;
    const int64_t head = std::max(done, from / kSumPiece * kSumPiece);
    if (from > head) std::memset(buffer + head, 0, static_cast<size_t>(from - head));
    container.Read(e.Start, buffer + from, static_cast<int32_t>(e.Length));
    // A following range that starts inside this piece is read over the cleared bytes.
    done = std::min(length, CheckedRoundUp(to, kSumPiece));
    std::memset(buffer + to, 0, static_cast<size_t>(done - to));
  }
}

TStoredScan::TStoredScan(TContainer& container, const TTrimPlan& plan, int64_t budget, const std::atomic<bool>* stop)
    : blockSize_(plan.BlockSize()) {
  TBytes buffer(static_cast<size_t>(std::min(plan.BlockSize(), kBlockPart)));
  for (int64_t b = plan.NextKeptDataBlock(0); b >= 0 && bytesRead_ < budget; b = plan.NextKeptDataBlock(b + 1)) {
    if (stop && *stop) {
      stopped_ = true;
      return;
    }
    const int64_t present = plan.PresentBytesInBlock(b);
    if (present <= 0) continue;  // as the plan counts
    const int64_t offset = plan.BlockOffset(b);
    const int64_t length = plan.BlockLength(b);
    const TExtentArray stored = container.StoredRanges(offset, length);
    int64_t written = 0, runs = 0;
    for (int64_t from = 0; from < length; from += kBlockPart) {
      const int64_t n = std::min<int64_t>(kBlockPart, length - from);
      const TExtentArray part = RangesWithin(stored, offset + from, n);
      if (part.empty()) continue;
      // Only the pieces the stored ranges meet are read and looked at, as the rebuild does.
      ReadStoredForSum(container, offset + from, n, buffer.data(), part);
      for (const TExtent& e : NonZeroPieces(offset + from, buffer.data(), n, part)) {
        written += e.Length;
        ++runs;
      }
      for (const TExtent& e : part) bytesRead_ = CheckedAdd(bytesRead_, e.Length);
    }
    // A writer that sets a block's data off the volume's pages (a VHD's bitmap before it) may
    // touch a page more with each run of data; the estimates count that for one run a block.
    if (runs > 1) written = CheckedAdd(written, CheckedMul(runs - 1, kSumPiece));
    blocks_.push_back({b, present, written});
  }
}

TTrimFigures TStoredScan::Refine(const TTrimPlan& plan) const {
  TTrimFigures figures = plan.Figures();
  if (plan.BlockSize() != blockSize_) return figures;
  for (const TBlockStore& s : blocks_) {
    if (s.Block >= plan.BlockCount() || !plan.IsKept(s.Block)) continue;
    if (s.Written == 0) --figures.WrittenBlocks;
    figures.KeptDataBytes = CheckedAdd(CheckedSub(figures.KeptDataBytes, s.Present), s.Written);
  }
  return figures;
}

TBlockSum::TBlockSum(const TTrimPlan& plan, int64_t block, bool zeroFree)
    : plan_(plan), offset_(plan.BlockOffset(block)), length_(plan.BlockLength(block)), zeroFree_(zeroFree) {}

void TBlockSum::Add(int64_t from, uint8_t* part, int64_t count, const TExtentArray& stored) {
  const int64_t at = offset_ + from;
  if (!zeroFree_) {
    for (const TExtent& e : plan_.FreeExtents(at, count)) {
      std::memset(part + (e.Start - at), 0, static_cast<size_t>(e.Length));
    }
  }
  // The pieces that are not all zero, each as its place and its own hash: pieces outside the
  // stored ranges are zero, so only stored bytes are looked at, and the sum does not depend on
  // which side's ranges were used.
  ForStoredPieces(at, count, stored, [&](int64_t p, int64_t q) {
    if (IsAllZero(part + p, q - p)) return;
    parts_.push_back(static_cast<uint64_t>(from + p));
    parts_.push_back(XxHash64(part + p, static_cast<size_t>(q - p)));
  });
}

uint64_t TBlockSum::Finish() const {
  std::vector<uint64_t> all = parts_;
  all.push_back(static_cast<uint64_t>(length_));
  return XxHash64(all.data(), all.size() * sizeof(uint64_t));
}

uint64_t WrittenBlockSum(const TTrimPlan& plan, int64_t block, uint8_t* buffer, bool zeroFree,
                         const TExtentArray& stored) {
  TBlockSum sum(plan, block, zeroFree);
  sum.Add(0, buffer, plan.BlockLength(block), stored);
  return sum.Finish();
}

TExtentArray RangesWithin(const TExtentArray& stored, int64_t offset, int64_t length) {
  TExtentArray out;
  const int64_t end = offset + length;
  auto it = std::upper_bound(stored.begin(), stored.end(), offset,
                             [](int64_t off, const TExtent& e) { return off < e.End(); });
  for (; it != stored.end() && it->Start < end; ++it) {
    const int64_t from = std::max(it->Start, offset);
    out.push_back({from, std::min(it->End(), end) - from});
  }
  return out;
}

TRebuildResult Rebuild(TContainer& source, const TTrimPlan& plan, const std::string& outputPath,
                       const TRebuildOptions& options, TProgressSink* sink) {
  TRebuildResult result;
  const TContainerFormat format = options.Format == cfAuto ? source.Format() : options.Format;
  const TContainerWriterClass* cls = GetWriterClass(format, options.Layout);
  std::unique_ptr<TContainerWriter> writer = cls->Create(outputPath, source, plan.BlockSize());
  if (!options.FinalName.empty()) writer->SetFinalName(options.FinalName);
  const bool zeroBlocks = writer->SupportsZeroBlocks();
  TBytes buffer(static_cast<size_t>(std::min(plan.BlockSize(), kBlockPart)));
  TPlaceLog places;
  const TPlaceLogging logging(source, places);
  int64_t done = 0;
  const int64_t total = CheckedMul(plan.BlockSize(), plan.KeptBlocks());
  int64_t lastReport = -kProgressStep;
  int64_t counted = 0;  // kept blocks before this one are in done
  // A kept block the source never stored reads as zero there, and will in the output: only kept
  // blocks with stored data are visited.
  for (int64_t b = plan.NextKeptDataBlock(0); b >= 0; b = plan.NextKeptDataBlock(b + 1)) {
    done += plan.BlockSize() * plan.Kept().CountRange(counted, b - counted);
    counted = b;
    ReportEvery(sink, done, total, lastReport);
    done += plan.BlockSize();
    counted = b + 1;
    const int64_t offset = plan.BlockOffset(b);
    const int32_t length = static_cast<int32_t>(plan.BlockLength(b));
    // Only the bytes the source stores are read and looked at; the rest of the block is zero.
    // The block goes through in parts: it is handed to the writer from its first part that is
    // not all zero on (the zero parts before it as zeros), and left out when none is.
    const TExtentArray stored = source.StoredRanges(offset, length);
    AppendRanges(result.ReadRanges, stored);
    TBlockSum sum(plan, b, options.ZeroFree);
    bool begun = false;
    int64_t zeroBefore = 0;
    for (int64_t from = 0; from < length; from += kBlockPart) {
      const int64_t n = std::min<int64_t>(kBlockPart, length - from);
      const TExtentArray part = RangesWithin(stored, offset + from, n);
      // A part the source stores nothing of is zero: nothing to read, look at or copy (a large
      // block of a sparse image is mostly such parts).
      if (part.empty() && !options.ZeroFree) {
        if (begun) {
          writer->WritePart(nullptr, static_cast<int32_t>(n));
        } else {
          zeroBefore += n;
        }
        continue;
      }
      ReadStored(source, offset + from, n, buffer.data(), part);
      if (options.ZeroFree) {
        for (const TExtent& e : plan.FreeExtents(offset + from, n)) {
          std::memset(buffer.data() + (e.Start - offset - from), 0, static_cast<size_t>(e.Length));
          result.BytesZeroed += e.Length;
        }
      }
      const TExtentArray data = NonZeroPieces(offset + from, buffer.data(), n, part);
      if (data.empty() && !begun) {
        zeroBefore += n;
        continue;
      }
      if (!begun) {
        writer->BeginBlock(b, length);
        writer->WritePart(nullptr, static_cast<int32_t>(zeroBefore));
        begun = true;
      }
      WriteNonZero(*writer, buffer.data(), offset + from, n, data);
      sum.Add(from, buffer.data(), n, data);
    }
    if (begun) {
      writer->EndBlock();
      result.Written.push_back({b, sum.Finish()});
    } else {
      if (zeroBlocks) writer->SkipBlock(b);
      if (!result.ZeroRuns.empty() && result.ZeroRuns.back().End() == b) {
        ++result.ZeroRuns.back().Length;
      } else {
        result.ZeroRuns.push_back({b, 1});
      }
    }
  }
  result.PlaceSum = places.Sum();
  result.PlacesConsistent = places.Consistent();
  result.ReadNoted = true;
  done = total;
  if (sink) sink->Report(ppWriting, done, total);
  writer->Finish();
  result.OutputSize = writer->FileSize();
  result.OutputSizeOnDisk = writer->SizeOnDisk();
  result.OutputFiles = writer->FileNames();
  result.BlocksWritten = writer->WrittenCount();
  result.BlocksZero = writer->SkippedCount();
  result.BlocksLeftOut = writer->BlockCount() - result.BlocksWritten - result.BlocksZero;
  return result;
}
