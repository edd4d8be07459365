/*
 * Adapts the document model's text helpers to the CSS readers' int32_t positions and explicit
 * length.
 */
#include "ui/orlix/css/Orlix.CssText.h"

#include <string_view>

#include "ui/orlix/dom/Orlix.Utils.h"

uint32_t CssReadChar(const std::string& s, int32_t length, int32_t& pos) {
  if (pos < 1 || pos > length) return 0;
  size_t p = static_cast<size_t>(pos);
  // The view ends at length, so padding bytes are no part of a sequence cut short there.
  const uint32_t c = Utf8ReadChar(std::string_view(s.data(), static_cast<size_t>(length)), p);
  pos = static_cast<int32_t>(p);
  return c;
}

void CssAppendChar(std::string& s, uint32_t codePoint) { Utf8AppendChar(s, codePoint); }

std::string CssAsciiLower(const std::string& s) { return AsciiLowerCase(s); }
