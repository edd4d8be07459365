// Room on the destination volumes for a set of planned outputs: needs are grouped by the
// volume that will hold them and graded enough, tight or short, so a user is warned or a trim
// declined before hours of writing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/app/App.Plan.h"
#include "engine/core/Core.ImageFile.h"
#include "engine/image/Image.Container.h"

// Grades: a higher one is worse.
constexpr uint32_t sgNotChecked = 0;
constexpr uint32_t sgEnough = 1;
constexpr uint32_t sgTight = 2;
constexpr uint32_t sgShort = 3;

struct TSpaceNeed {
  std::string Path;  // the output path (with replace: the image's own path)
  int64_t Bytes = 0;
  // What the output takes on a volume that keeps no holes (FAT, exFAT): its whole length for
  // one that leaves out free blocks as holes (raw), else Bytes. Grading counts it there.
  int64_t Whole = 0;
  uint32_t State = sgNotChecked;
  int32_t VolumeIndex = -1;  // entry of the report's Volumes, -1 when the facts were unreadable
};
using TSpaceNeedArray = std::vector<TSpaceNeed>;

struct TVolumeNeed {
  TVolumeSpace Space;
  int64_t Needed = 0;   // with the reserve; copies: the sum of the needs; replace: the largest one
  int64_t Reserve = 0;  // the part of Needed that is kept free beyond the outputs
  uint32_t State = sgNotChecked;
  int64_t Committed = 0;  // copies: the needs graded enough or tight so far
};

struct TSpaceReport {
  std::vector<TVolumeNeed> Volumes;
  uint32_t State = sgNotChecked;
  // What the outputs take as they were graded: each one's Bytes, its Whole on a volume that keeps
  // no holes. The size copies are promised at is this figure, the one their room is asked for.
  int64_t Outputs = 0;
};

// Room a trim keeps free on the destination beyond its output's estimated size: a tenth of the
// output, at least kMinSpaceReserve and at most kMaxSpaceReserve. The writers' estimates count
// their tables and round up, so the reserve is for what no estimate knows: the volume's own
// allocation as the file grows (clusters rounded up, a FAT or an allocation bitmap written, a
// journal) and the room other programs on the volume need while the copy is written. Both grow
// with the output but not without bound: a fixed reserve sized for large disks kept a floppy's
// copy off an empty stick, and a fraction alone would leave a small copy no slack at all.
constexpr int64_t kMinSpaceReserve = 1048576;   // 1 MiB
constexpr int64_t kMaxSpaceReserve = 67108864;  // 64 MiB
int64_t SpaceReserve(int64_t estimate);

// What the output planned by these figures takes, in fileCount files, as its writer lays it out:
// the kept blocks with data and the container's own tables, rounded as the writer rounds them.
// Bytes on a volume that keeps holes, Whole (the files' length) on one that keeps none. The trim
// refuses below it and its reserve, and the plans before a trim grade by the same figures, so
// that both tell the same.
struct TOutputEstimate {
  int64_t Bytes = 0;
  int64_t Whole = 0;
};
TOutputEstimate EstimateOutputSpace(const TContainerWriterClass& writer, const TTrimFigures& figures, int32_t fileCount,
                                    int64_t virtualSize);
class TAnalysis;
struct TTrimOptions;
// What the copy of an analysed image written to path with these options takes, the one figure
// of a copy's size: the room a plan of copies asks for and the size the trim dialog promises the
// copies at. From the figures the analysis counted at the block size that copy writes at, else
// (another block size) from what the image keeps. Its Whole on a volume that keeps no holes: for
// raw, which leaves out its free blocks as holes, the disk's size. stored, when given, are the
// figures of that copy with what its writer stores of the kept blocks read (ReadStoredFigures),
// for the choice of the options; else those of the analysis, which count the kept blocks whole.
TOutputEstimate EstimateCopy(const TAnalysis& analysis, const std::string& path, const TTrimOptions& options,
                             const TTrimFigures* stored = nullptr);
// Its Bytes.
int64_t EstimatedOutputSize(const TContainerWriterClass& writer, const TTrimFigures& figures, int32_t fileCount);
// An estimate with its reserve added.
int64_t SpaceNeeded(int64_t estimate);

// Needs hold the estimates (without the reserve); each is graded with the reserve added, after
// the copies before it on its volume. On a volume that keeps no holes a copy's Bytes becomes its
// Whole.
void GradeSpaceNeeds(TSpaceReport& report, TSpaceNeedArray& needs, bool replace);
// needed includes the reserve: short (the trim refuses) below it, tight below a tenth more.
uint32_t SpaceGrade(int64_t needed, int64_t freeBytes);
// value * percent / 100 without overflow for large byte counts.
int64_t PercentOfValue(int64_t value, int32_t percent);
int32_t FindVolumeNeed(const TSpaceReport& report, uint32_t state);
// output is what the outputs take, reserve what is kept free beyond them.
std::string FormatSpaceShortage(int64_t output, int64_t reserve, const TVolumeSpace& space);
