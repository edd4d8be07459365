// Letter case in the ASCII range only: names in image formats and file extensions compare this
// way whatever the locale, and bytes above 0x7F are left as they are.
#pragma once

#include <string>

char AsciiLower(char c);
std::string AsciiLower(std::string s);
// Equal when they differ at most in the case of ASCII letters.
bool SameTextAscii(const std::string& a, const std::string& b);
// Whether s ends with suffix, ASCII letters compared without case.
bool EndsWithTextAscii(const std::string& s, const std::string& suffix);
