// Timing helpers shared by the benchmark programs: seconds between two clock readings and the
// median with its spread over the runs of one measurement.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

inline double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

struct TStats {
  double Median, Min, Max;
};

// The median (the upper one of an even count), the smallest and the largest value; v not empty.
inline TStats Stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}
