#include "engine/app/App.Verify.h"

#include <algorithm>
#include <cstring>

#include "engine/app/Trim.Plan.h"
#include "engine/core/Core.Bits.h"
#include "engine/disk/Image.View.h"
#include "engine/image/Image.Open.h"

namespace {

constexpr int64_t kWindow = 4194304;   // 4 MiB
constexpr int64_t kSkipFree = 1048576;  // free ranges from 1 MiB on are not read

void CompareGeometry(TContainer& source, TContainer& output) {
  if (output.VirtualSize() != source.VirtualSize()) {
    throw EVerifyFailed(rkVerifyFailed, "Output is %d bytes, the source %d", output.VirtualSize(), source.VirtualSize());
  }
  if (output.SectorSize() != source.SectorSize()) throw EVerifyFailed(rkVerifyFailed, "Output changed the sector size");
  if (output.Format() == source.Format() && output.Description() != source.Description()) {
    throw EVerifyFailed(rkVerifyFailed, "Output changed the disk identity");
  }
}

// Compares one window's buffers over [from, to) (virtual offsets).
void CompareRange(const TBytes& a, const TBytes& b, int64_t window, int64_t from, int64_t to) {
  if (to <= from) return;
  const size_t i = static_cast<size_t>(from - window);
  const size_t n = static_cast<size_t>(to - from);
  if (std::memcmp(a.data() + i, b.data() + i, n) == 0) return;
  size_t k = 0;
  while (a[i + k] == b[i + k]) ++k;
  throw EVerifyFailed(rkVerifyFailed, "%s differs at virtual offset %d", "Output", window + static_cast<int64_t>(i + k));
}

void CheckZero(const TBytes& b, int64_t window, int64_t from, int64_t to) {
  if (to <= from) return;
  const size_t i = static_cast<size_t>(from - window);
  const size_t n = static_cast<size_t>(to - from);
  if (IsAllZero(b.data() + i, static_cast<int64_t>(n))) return;
  size_t k = 0;
  while (b[i + k] == 0) ++k;
  throw EVerifyFailed(rkVerifyFailed, "%s differs at virtual offset %d", "A free cluster is not zero: output",
                      window + static_cast<int64_t>(i + k));
}

class TWindowCompare {
 public:
  TWindowCompare(TContainer& source, TContainer& output, bool zeroFree, TVerifyResult& result)
      : source_(source), output_(output), zeroFree_(zeroFree), result_(result),
        a_(static_cast<size_t>(kWindow)), b_(static_cast<size_t>(kWindow)) {}

  void Run(int64_t pos, int64_t len, const TExtentArray& free) {
    const int64_t end = pos + len;
    int64_t cur = pos;
    size_t k = 0;
    while (true) {
      size_t j = k;
      while (j < free.size() && free[j].Length < kSkipFree) ++j;
      const int64_t segEnd = j < free.size() ? free[j].Start : end;
      const bool present =
          source_.AnyBlockPresent(cur, segEnd - cur) || output_.AnyBlockPresent(cur, segEnd - cur);
      if (present) {
        source_.Read(cur, a_.data() + (cur - pos), static_cast<int32_t>(segEnd - cur));
        output_.Read(cur, b_.data() + (cur - pos), static_cast<int32_t>(segEnd - cur));
      }
      int64_t b = cur;
      for (size_t r = k; r < j; ++r) {
        if (present) CompareRange(a_, b_, pos, b, free[r].Start);
        result_.BytesCompared += free[r].Start - b;
        if (zeroFree_) {
          if (present) CheckZero(b_, pos, free[r].Start, free[r].End());
          result_.BytesZeroChecked += free[r].Length;
        }
        b = free[r].End();
      }
      if (present) CompareRange(a_, b_, pos, b, segEnd);
      result_.BytesCompared += segEnd - b;
      if (j >= free.size()) break;
      const TExtent& skip = free[j];
      if (zeroFree_) {
        if (output_.AnyBlockPresent(skip.Start, skip.Length)) {
          output_.Read(skip.Start, b_.data() + (skip.Start - pos), static_cast<int32_t>(skip.Length));
          CheckZero(b_, pos, skip.Start, skip.End());
        }
        result_.BytesZeroChecked += skip.Length;
      }
      cur = skip.End();
      k = j + 1;
      if (cur >= end) break;
    }
  }

 private:
  TContainer& source_;
  TContainer& output_;
  bool zeroFree_;
  TVerifyResult& result_;
  TBytes a_;
  TBytes b_;
};

}  // namespace

void CompareVolumeMaps(int32_t number, const TVolumeMap& source, const TVolumeMap& output) {
  if (output.Kind() != source.Kind() || output.Start() != source.Start() || output.Length() != source.Length() ||
      output.Virtual() != source.Virtual()) {
    throw EVerifyFailed(rkVerifyFailed, "Volume %d changed kind or bounds", number);
  }
  if ((output.Allocation() != nullptr) != (source.Allocation() != nullptr)) {
    throw EVerifyFailed(rkVerifyFailed, "Volume %d is mapped on one side only", number);
  }
  if (!source.Allocation()) return;
  if (output.ClusterSize() != source.ClusterSize() || output.ClusterCount() != source.ClusterCount()) {
    throw EVerifyFailed(rkVerifyFailed, "Volume %d changed its cluster geometry", number);
  }
  if (output.UsedClusters() != source.UsedClusters()) {
    throw EVerifyFailed(rkVerifyFailed, "Volume %d has %d allocated clusters, the source %d", number,
                        output.UsedClusters(), source.UsedClusters());
  }
  if (output.Discardables().size() != source.Discardables().size()) {
    throw EVerifyFailed(rkVerifyFailed, "Volume %d lost or gained a discardable file", number);
  }
}

TVerifyResult VerifyOutput(TContainer& source, const TVolumeMapArray& sourceMaps, const std::string& outputPath,
                           TContainerFormat format, const TDiscardChoice& discard, bool zeroFree, TProgressSink* sink) {
  TVerifyResult result;
  std::unique_ptr<TContainer> output = OpenImage(outputPath, format);
  CompareGeometry(source, *output);
  TDiskLayout layout;
  TVolumeMapArray outputMaps = ReadDiskLayout(*output, layout);
  if (outputMaps.size() != sourceMaps.size()) {
    throw EVerifyFailed(rkVerifyFailed, "Output has %d partitions, the source %d", outputMaps.size(), sourceMaps.size());
  }
  for (size_t i = 0; i < outputMaps.size(); ++i) {
    CompareVolumeMaps(static_cast<int32_t>(i + 1), *sourceMaps[i], *outputMaps[i]);
    if (outputMaps[i]->Allocation()) ++result.VolumesCompared;
  }
  TTrimPlan sourcePlan(source, sourceMaps, discard, 0);
  TTrimPlan outputPlan(*output, outputMaps, discard, 0);
  TWindowCompare compare(source, *output, zeroFree, result);
  const int64_t size = source.VirtualSize();
  int64_t pos = 0;
  while (pos < size) {
    if (sink) sink->Report(ppVerifying, pos, size);
    const int64_t len = std::min(kWindow, size - pos);
    const TExtentArray free = IntersectExtents(sourcePlan.FreeExtents(pos, len), outputPlan.FreeExtents(pos, len));
    compare.Run(pos, len, free);
    pos += len;
  }
  if (sink) sink->Report(ppVerifying, pos, size);
  return result;
}
