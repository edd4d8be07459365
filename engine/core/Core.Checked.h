// Checked 64-bit arithmetic for offsets, sizes and counts taken from disk. An overflow is a
// programming or input fault outside the engine's exception family (its reason is rkOther).
#pragma once

#include <cstdint>
#include <stdexcept>

class EArithOverflow : public std::overflow_error {
 public:
  using std::overflow_error::overflow_error;
};

[[noreturn]] void RaiseOverflow(const char* what);

inline int64_t CheckedAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) RaiseOverflow("addition");
  return r;
}
inline int64_t CheckedSub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) RaiseOverflow("subtraction");
  return r;
}
inline int64_t CheckedMul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) RaiseOverflow("multiplication");
  return r;
}
// Unsigned on-disk value into a signed 64-bit quantity.
inline int64_t CheckedI64(uint64_t v) {
  if (v > static_cast<uint64_t>(INT64_MAX)) RaiseOverflow("conversion");
  return static_cast<int64_t>(v);
}
// Rounds up to a multiple of a positive unit.
inline int64_t CheckedRoundUp(int64_t v, int64_t unit) {
  int64_t r = v % unit;
  return r == 0 ? v : CheckedAdd(v, unit - r);
}
inline int64_t CeilDiv(int64_t v, int64_t d) { return v / d + (v % d != 0 ? 1 : 0); }
