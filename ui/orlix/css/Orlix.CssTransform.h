// The transform and transform-origin properties as the computed style keeps them: the text the
// author wrote turned into a list of 2-D operations and an origin, plus the small number, length
// and angle readers that work on that text. Plain values, no toolkit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/orlix/dom/Orlix.CssLength.h"

enum TOrlixTransformKind : uint8_t {
  otkTranslate = 0,  // X, Y
  otkScale = 1,      // V0 = x, V1 = y
  otkRotate = 2,     // V0 = degrees, clockwise
  otkSkew = 3,       // V0 = x angle, V1 = y angle, degrees
  otkMatrix = 4,     // V0..V5 = a, b, c, d, e, f (x' = a x + c y + e, y' = b x + d y + f)
};

struct TOrlixTransformOp {
  uint8_t Kind = otkTranslate;
  TOrlixCssLength X, Y;
  float Values[6] = {0, 0, 0, 0, 0, 0};

  bool operator==(const TOrlixTransformOp&) const = default;
};

using TOrlixTransformOps = std::vector<TOrlixTransformOp>;
using TOrlixArgArray = std::vector<std::string>;

// The whole text (trimmed) as a decimal number; value 0 and false when any of it is left over.
bool ParseCssNumber(const std::string& text, float& value);
// "1.5e2px" -> "1.5e2" and "px"; the units trimmed and lower-cased.
void SplitNumberUnit(const std::string& text, std::string& number, std::string& units);
// A length with its units; no units is px; anything unreadable is 0 px.
TOrlixCssLength ParseCssLengthText(const std::string& text);
float ParseNumberOrZero(const std::string& text);
// deg (or no unit), rad, turn or grad, in degrees; 0 when not a number.
float ParseAngleDegrees(const std::string& text);
// The arguments of one function: cut at the commas outside parentheses, trimmed, empties dropped.
TOrlixArgArray SplitTransformArgs(const std::string& text);
// The operations of a transform value in the order written; functions that have no 2-D meaning
// here, or too few arguments, are dropped.
TOrlixTransformOps ParseTransformList(const std::string& text);
// left/top 0%, right/bottom 100%, center 50%, anything else a length.
TOrlixCssLength PositionKeywordToLength(const std::string& text);
// The origin, 50% 50% unless the text says otherwise.
void ParseTransformOrigin(const std::string& text, TOrlixCssLength& x, TOrlixCssLength& y);
