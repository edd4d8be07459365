// Text of numbered list markers and of CSS counter() values.
#pragma once

#include <cstdint>
#include <string>

// The value formatted in the list-style-type style with that keyword index (0 none .. 20
// upper-roman); styles without a numbering of their own give the decimal text.
std::string ListMarkerText(int32_t value, int32_t styleIndex);
