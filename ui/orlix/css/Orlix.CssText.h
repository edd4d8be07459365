// The few text operations the CSS readers share, on top of the document model's UTF-8 helpers:
// reading stays inside the text's own length even when the buffer carries look-ahead padding.
#pragma once

#include <cstdint>
#include <string>

// Reads the code point at the 1-based byte position pos of s (only the first length bytes count)
// and moves pos past it, never beyond length + 1. Malformed UTF-8 reads as U+FFFD; 0 at the end.
uint32_t CssReadChar(const std::string& s, int32_t length, int32_t& pos);
void CssAppendChar(std::string& s, uint32_t codePoint);
std::string CssAsciiLower(const std::string& s);
