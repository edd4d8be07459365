#include "engine/app/App.Space.h"

#include <algorithm>

#include "engine/app/App.Sizes.h"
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
  e.Whole = std::max(e.Bytes, writer.EstimateLength(figures.BlockCount, figures.KeptDataBlocks, figures.BlockSize,
                                                    fileCount, virtualSize));
  return e;
}

int64_t EstimatedOutputSize(const TContainerWriterClass& writer, const TTrimFigures& figures, int32_t fileCount) {
  return writer.EstimateSize(figures.BlockCount, figures.KeptDataBlocks, figures.BlockSize, fileCount,
                             figures.KeptDataBytes);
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
    if (v < 0) continue;
    auto& volume = report.Volumes[static_cast<size_t>(v)];
    // A replace that cannot free anything there is declined by the trim itself, before its copy.
    if (!replace && volume.Space.Sparse == 2) need.Bytes = std::max(need.Bytes, need.Whole);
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
