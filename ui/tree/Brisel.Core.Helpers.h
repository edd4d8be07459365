// Small helpers that the sources of the tree control (Brisel.Core*.cpp) share; not for use
// outside them.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/tree/Brisel.Core.h"

namespace {

constexpr uint32_t kCacheThreshold = 2000;

inline int32_t RoundHalfEven(double v) { return static_cast<int32_t>(std::nearbyint(v)); }
// a * b / c rounded to nearest, halves away from zero; -1 for a divisor of 0.
inline int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  double v = static_cast<double>(a) * b / c;
  return static_cast<int32_t>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

inline bool IsMarked(PBriselNode p) { return (reinterpret_cast<uintptr_t>(p) & 1) != 0; }
inline PBriselNode Marked(PBriselNode p) { return reinterpret_cast<PBriselNode>(reinterpret_cast<uintptr_t>(p) | 1); }

// UTF-8 helpers: byte offsets of character starts.
inline std::vector<size_t> CharStarts(const std::string& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  return starts;
}

inline std::string Utf8Of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

inline std::string DropLastChar(const std::string& s) {
  auto starts = CharStarts(s);
  return starts.empty() ? std::string() : s.substr(0, starts.back());
}

// Left and right alignment exchanged (a right-to-left cell).
inline TAlignment Mirrored(TAlignment a) {
  return a == taLeftJustify ? taRightJustify : a == taRightJustify ? taLeftJustify : a;
}

}  // namespace
