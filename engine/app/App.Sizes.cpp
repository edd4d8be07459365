/*
 * Scales byte counts to tenths of a binary unit in whole-number arithmetic, for display as text,
 * and works out percentages.
 */
#include "engine/app/App.Sizes.h"

#include "engine/core/Core.Checked.h"
#include "engine/core/Core.Errors.h"

const char* const ByteSizeUnits[5] = {"B", "KB", "MB", "GB", "TB"};

void ScaleByteSize(int64_t bytes, int64_t& value, int32_t& unitIndex) {
  unitIndex = 0;
  value = bytes;
  if (bytes < 1024) return;
  value = CheckedMul(bytes, 10) / 1024;
  unitIndex = 1;
  // 1536 bytes give 15360 / 1024 = 15 tenths, shown as 1.5 KB. Above 1023.9 the next unit takes
  // over, up to TB.
  while (value > 10239 && unitIndex < 4) {
    value /= 1024;
    ++unitIndex;
  }
}

std::string FormatByteSize(int64_t bytes) {
  int64_t value;
  int32_t unit;
  ScaleByteSize(bytes, value, unit);
  if (unit == 0) return Fmt("%d %s", value, ByteSizeUnits[0]);
  return Fmt("%d.%d %s", value / 10, value % 10, ByteSizeUnits[unit]);
}

int32_t PercentOf(int64_t part, int64_t whole) {
  if (whole < 1) return -1;
  int64_t p = CheckedMul(part, 100) / whole;
  if (p > INT32_MAX || p < INT32_MIN) RaiseOverflow("percentage");
  return static_cast<int32_t>(p);
}
