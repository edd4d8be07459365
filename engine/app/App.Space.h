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
  uint32_t State = sgNotChecked;
  int32_t VolumeIndex = -1;  // entry of the report's Volumes, -1 when the facts were unreadable
};
using TSpaceNeedArray = std::vector<TSpaceNeed>;

struct TVolumeNeed {
  TVolumeSpace Space;
  int64_t Needed = 0;  // with the margin; copies: the sum of the needs; replace: the largest one
  uint32_t State = sgNotChecked;
  int64_t Committed = 0;  // copies: the needs graded enough or tight so far
};

struct TSpaceReport {
  std::vector<TVolumeNeed> Volumes;
  uint32_t State = sgNotChecked;
};

// Room a trim keeps free on the destination beyond its output's estimated size.
constexpr int64_t kSpaceMargin = 67108864;  // 64 MiB

// The room a trim asks for on its destination before it writes: its writer's estimate of the
// output planned by these figures, in fileCount files, and the margin. The trim refuses below
// it and the plans before a trim grade by it, so that both tell the same figure.
int64_t SpaceNeededFor(const TContainerWriterClass& writer, const TTrimFigures& figures, int32_t fileCount);
// The same without the margin: the writer's estimate alone.
int64_t EstimatedOutputSize(const TContainerWriterClass& writer, const TTrimFigures& figures, int32_t fileCount);
// An estimate with the margin added.
int64_t SpaceNeeded(int64_t estimate);

// Needs hold the estimates (without the margin); each is graded with the margin added, after
// the copies before it on its volume.
void GradeSpaceNeeds(TSpaceReport& report, TSpaceNeedArray& needs, bool replace);
// needed includes the margin: short (the trim refuses) below it, tight below a tenth more.
uint32_t SpaceGrade(int64_t needed, int64_t freeBytes);
// value * percent / 100 without overflow for large byte counts.
int64_t PercentOfValue(int64_t value, int32_t percent);
int32_t FindVolumeNeed(const TSpaceReport& report, uint32_t state);
std::string FormatSpaceShortage(int64_t needed, const TVolumeSpace& space);
