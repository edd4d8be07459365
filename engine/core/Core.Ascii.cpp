/*
 * Folds ASCII case one char at a time; the suffix test passes a copy of the tail to the equality
 * test.
 */
#include "engine/core/Core.Ascii.h"

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiLower(std::string s) {
  for (char& c : s) c = AsciiLower(c);
  return s;
}

bool SameTextAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool EndsWithTextAscii(const std::string& s, const std::string& suffix) {
  // The size check comes first because a longer suffix would wrap the subtraction and make substr
  // throw.
  return s.size() >= suffix.size() && SameTextAscii(s.substr(s.size() - suffix.size()), suffix);
}
