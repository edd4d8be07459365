// Room on the destination volumes for a set of planned outputs: needs are grouped by the
// volume that will hold them and graded enough, tight or short, so a user is warned or a trim
// declined before hours of writing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/Core.ImageFile.h"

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
  int64_t Needed = 0;  // copies: the sum of the needs; replace: the largest one
  uint32_t State = sgNotChecked;
  int64_t Committed = 0;  // copies: the needs graded enough or tight so far
};

struct TSpaceReport {
  std::vector<TVolumeNeed> Volumes;
  uint32_t State = sgNotChecked;
};

void GradeSpaceNeeds(TSpaceReport& report, TSpaceNeedArray& needs, bool replace);
uint32_t SpaceGrade(int64_t needed, int64_t freeBytes);
// value * percent / 100 without overflow for large byte counts.
int64_t PercentOfValue(int64_t value, int32_t percent);
int32_t FindVolumeNeed(const TSpaceReport& report, uint32_t state);
std::string FormatSpaceShortage(int64_t needed, const TVolumeSpace& space);
