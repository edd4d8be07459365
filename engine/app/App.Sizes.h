// Byte counts as users read them: binary units, one decimal, truncated, never rounded up, so
// that both front ends and every engine message print the same text for the same number.
#pragma once

#include <cstdint>
#include <string>

extern const char* const ByteSizeUnits[5];  // "B", "KB", "MB", "GB", "TB"

// Below 1024 bytes: value = bytes, unit 0. Otherwise value holds tenths of the unit.
void ScaleByteSize(int64_t bytes, int64_t& value, int32_t& unitIndex);
std::string FormatByteSize(int64_t bytes);
// part * 100 / whole, or -1 when whole is below 1.
int32_t PercentOf(int64_t part, int64_t whole);
