#include "engine/app/App.Space.h"

#include <algorithm>

#include "engine/app/App.Analyse.h"
#include "engine/app/App.Sizes.h"
#include "engine/app/App.TrimDriver.h"
#include "engine/core/Core.Checked.h"
#include "platform/Platform.Folder.h"

namespace {

std::string FolderOf(const std::string& path) { return FolderOfPath(path); }

struct TFolderSeen {
  std::string Folder;
  int32_t Index;
};

int32_t VolumeIndexFor(TSpaceReport& report, std::vector<TFolderSeen>& seen, const std::string& folder) {
  for (const auto& f : seen) {
    if (f.Folder == folder) return f.Index;
  }
  int32_t index = -1;
  TVolumeSpace space;
  if (GetVolumeSpace(folder, space)) {
    for (size_t v = 0; v < report.Volumes.size(); ++v) {
      const auto& known = report.Volumes[v].Space;
      if (known.Serial == space.Serial && known.VolumePath == space.VolumePath) {
        index = static_cast<int32_t>(v);
        break;
      }
    }
    if (index < 0) {
      TVolumeNeed entry;
      entry.Space = space;
      entry.State = sgEnough;
      report.Volumes.push_back(entry);
      index = static_cast<int32_t>(report.Volumes.size() - 1);
    }
  }
  seen.push_back({folder, index});
  return index;
}

}  // namespace

int64_t PercentOfValue(int64_t value, int32_t percent) {
  return CheckedAdd(CheckedMul(value / 100, percent), (value % 100) * percent / 100);
}

int64_t SpaceReserve(int64_t estimate) {
  return std::clamp<int64_t>(std::max<int64_t>(0, estimate) / 10, kMinSpaceReserve, kMaxSpaceReserve);
}

int64_t SpaceNeeded(int64_t estimate) { return CheckedAdd(std::max<int64_t>(0, estimate), SpaceReserve(estimate)); }

TOutputEstimate EstimateOutputSpace(const TContainerWriterClass& writer, const TTrimFigures& figures, int32_t fileCount,
                                    int64_t virtualSize) {
  TOutputEstimate e;
  e.Bytes = EstimatedOutputSize(writer, figures, fileCount);
  int64_t length =
      writer.EstimateLength(figures.BlockCount, figures.KeptDataBlocks, figures.BlockSize, fileCount, virtualSize);
  // Tables have an entry for every kept block with data, but a block whose data is zero takes
  // no room of its own: the writer marks it zero or leaves it out. A raw output is as long as
  // the disk whatever it stores.
  if (!writer.NeedsSparse()) {
    const int64_t unwritten = std::max<int64_t>(0, CheckedSub(figures.KeptDataBlocks, figures.WrittenBlocks));
    length = CheckedSub(length, CheckedMul(unwritten, figures.BlockSize));
  }
  e.Whole = std::max(e.Bytes, length);
  return e;
}

TOutputEstimate EstimateCopy(const TAnalysis& analysis, const std::string& path, const TTrimOptions& options,
                             const TTrimFigures* stored) {
  TContainerFormat format;
  TContainerLayout layout;
  ResolveOutput(path, options, analysis.Format(), analysis.Layout(), format, layout);
  const TContainerWriterClass* writer = FindWriterClass(format, layout);
  const TTrimFigures& figures = analysis.TrimFigures(options.Discard);
  const int64_t blockSize = options.BlockSize != 0 ? options.BlockSize : writer ? writer->DefaultBlockSize() : 0;
  if (writer && blockSize == figures.BlockSize) {
    const auto files = static_cast<int32_t>(writer->FileNamesFor(path, path, analysis.Facts()).size());
    TOutputEstimate e = EstimateOutputSpace(*writer, figures, files, analysis.VirtualSize());
    // Both are bounds: the one from the data read counts a page more for each run of data in a
    // block, which a block whose data is scattered may not have room for in the other's slack.
    if (stored && stored->BlockSize == figures.BlockSize) {
      const TOutputEstimate read = EstimateOutputSpace(*writer, *stored, files, analysis.VirtualSize());
      e.Bytes = std::min(e.Bytes, read.Bytes);
      e.Whole = std::min(e.Whole, read.Whole);
    }
    return e;
  }
  TOutputEstimate e;
  e.Bytes = std::max<int64_t>(0, analysis.SizeOnDisk() - analysis.ReclaimableAtTrimBlocks(options.Discard));
  e.Whole = writer && writer->NeedsSparse() ? std::max(e.Bytes, analysis.VirtualSize()) : e.Bytes;
  return e;
}

// The writer stores the blocks whose data is not all zero; a kept block whose data is zero only
// takes its entry in the tables, which the writer writes where it enters it: 8 bytes a block at
// most (two copies of 4 in a VMDK), a page before and after, never more than every table's pages.
int64_t EstimatedOutputSize(const TContainerWriterClass& writer, const TTrimFigures& figures, int32_t fileCount) {
  constexpr int64_t kPage = 4096;
  const int64_t stored = writer.EstimateSize(figures.BlockCount, figures.WrittenBlocks, figures.BlockSize, fileCount,
                                             figures.KeptDataBytes);
  const int64_t unwritten = std::max<int64_t>(0, CheckedSub(figures.KeptDataBlocks, figures.WrittenBlocks));
  if (unwritten == 0) return stored;
  const int64_t tables = CheckedAdd(CheckedRoundUp(CheckedMul(figures.BlockCount, 8), kPage), 2 * kPage);
  return CheckedAdd(stored, std::min(CheckedMul(unwritten, 2 * kPage), tables));
}

uint32_t SpaceGrade(int64_t needed, int64_t freeBytes) {
  if (freeBytes < needed) return sgShort;
  if (freeBytes < PercentOfValue(needed, 110)) return sgTight;
  return sgEnough;
}

void GradeSpaceNeeds(TSpaceReport& report, TSpaceNeedArray& needs, bool replace) {
  report = TSpaceReport();
  std::vector<TFolderSeen> seen;
  for (auto& need : needs) {
    need.State = sgNotChecked;
    need.VolumeIndex = -1;
    int32_t v = VolumeIndexFor(report, seen, FolderOf(need.Path));
    if (v < 0) {
      report.Outputs = CheckedAdd(report.Outputs, need.Bytes);
      continue;
    }
    auto& volume = report.Volumes[static_cast<size_t>(v)];
    // A replace that cannot free anything there is declined by the trim itself, before its copy.
    if (!replace && volume.Space.Sparse == 2) need.Bytes = std::max(need.Bytes, need.Whole);
    report.Outputs = CheckedAdd(report.Outputs, need.Bytes);
    // The copies before this one take their own size; the reserve is kept once, for them all.
    int64_t total;
    if (replace) {
      total = need.Bytes;
      if (SpaceNeeded(need.Bytes) > volume.Needed) {
        volume.Needed = SpaceNeeded(need.Bytes);
        volume.Reserve = SpaceReserve(need.Bytes);
      }
    } else {
      total = CheckedAdd(need.Bytes, volume.Committed);
      const int64_t all = CheckedAdd(CheckedSub(volume.Needed, volume.Reserve), need.Bytes);
      volume.Reserve = SpaceReserve(all);
      volume.Needed = CheckedAdd(all, volume.Reserve);
    }
    need.VolumeIndex = v;
    need.State = SpaceGrade(SpaceNeeded(total), volume.Space.FreeBytes);
    // A copy that will not fit does not take the room of the ones after it.
    if (!replace && need.State != sgShort) volume.Committed = total;
    volume.State = std::max(volume.State, need.State);
    report.State = std::max(report.State, need.State);
  }
}

int32_t FindVolumeNeed(const TSpaceReport& report, uint32_t state) {
  for (size_t v = 0; v < report.Volumes.size(); ++v) {
    if (report.Volumes[v].State == state) return static_cast<int32_t>(v);
  }
  return -1;
}

std::string FormatSpaceShortage(int64_t output, int64_t reserve, const TVolumeSpace& space) {
  return Fmt("Not enough space on %s: %s needed and %s kept in reserve, %s free", space.VolumePath,
             FormatByteSize(output), FormatByteSize(reserve), FormatByteSize(space.FreeBytes));
}
