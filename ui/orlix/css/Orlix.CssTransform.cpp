/*
 * Parses CSS transform text into a flat list of two-dimensional operations, and transform-origin
 * text into a pair of lengths. ParseTransformList cuts the text into functions, SplitTransformArgs
 * cuts their arguments, and both lengths and angles pass through SplitNumberUnit and then
 * ParseCssNumber. Bad input raises no error: unreadable numbers become 0, and functions that are
 * unknown or can't be flattened are left out while the rest of the list is kept. The functions
 * share no state, so they can be called in any order.
 */
#include "ui/orlix/css/Orlix.CssTransform.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "ui/orlix/dom/Orlix.Utils.h"

namespace {

// Strips control characters as well as spaces. The unsigned cast keeps bytes of 0x80 and up, as in
// UTF-8 text, from comparing as negative and being trimmed.
std::string Trim(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && static_cast<unsigned char>(text[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(text[b - 1]) <= ' ') --b;
  return text.substr(a, b - a);
}

bool IsTransformDigit(char c) { return c >= '0' && c <= '9'; }

// Starts from values that change nothing, a zero offset and a scale of 1, so callers set only the
// axes their function names.
TOrlixTransformOp MakeOp(uint8_t kind) {
  TOrlixTransformOp op;
  op.Kind = kind;
  op.X = op.Y = TOrlixCssLength::Make(0, cssUnitsPx);
  if (kind == otkScale) op.Values[0] = op.Values[1] = 1;
  return op;
}

}  // namespace

bool ParseCssNumber(const std::string& text, float& value) {
  value = 0;
  std::string s = Trim(text);
  if (s.empty()) return false;
  if (s[0] == '.')
    s.insert(0, "0");
  else if (s.size() > 1 && (s[0] == '-' || s[0] == '+') && s[1] == '.')
    s.insert(1, "0");
  // Only the CSS number characters; strtod would also take hex, inf and nan.
  for (char c : s) {
    if (!IsTransformDigit(c) && c != '.' && c != '+' && c != '-' && c != 'e' && c != 'E') return false;
  }
  char* end = nullptr;
  const double d = std::strtod(s.c_str(), &end);
  // Rejects text that strtod reads only in part, such as "1e" or "1-2"; value is then still 0.
  if (end != s.c_str() + s.size()) return false;
  value = static_cast<float>(d);
  return true;
}

void SplitNumberUnit(const std::string& text, std::string& number, std::string& units) {
  const std::string s = Trim(text);
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && (IsTransformDigit(s[i]) || s[i] == '.')) ++i;
  // An "e" belongs to the number only if digits follow, with or without a sign: "2e3px" splits
  // into "2e3" and "px", but "1.5em" into "1.5" and "em".
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && IsTransformDigit(s[j])) {
      while (j < s.size() && IsTransformDigit(s[j])) ++j;
      i = j;
    }
  }
  number = s.substr(0, i);
  units = AsciiLowerCase(Trim(s.substr(i)));
}

TOrlixCssLength ParseCssLengthText(const std::string& text) {
  std::string number, units;
  SplitNumberUnit(text, number, units);
  float v = 0;
  if (!ParseCssNumber(number, v)) return TOrlixCssLength::Make(0, cssUnitsPx);
  if (units.empty()) return TOrlixCssLength::Make(v, cssUnitsPx);
  if (units == "%") return TOrlixCssLength::Make(v, cssUnitsPercentage);
  // The position in this list is cast straight to TOrlixCssUnits, so its order must match that
  // enum: "cm" gives 3. Unknown units, and "none" at 0, fall back to pixels.
  const int32_t index = ListIndexOf(
      units, "none;%;in;cm;mm;em;ex;pt;pc;px;vw;vh;vmin;vmax;rem;ch;fr;cqw;cqh;cqi;cqb;cqmin;cqmax", -1, ';');
  if (index <= 0) return TOrlixCssLength::Make(v, cssUnitsPx);
  return TOrlixCssLength::Make(v, static_cast<TOrlixCssUnits>(index));
}

float ParseNumberOrZero(const std::string& text) {
  float v = 0;
  return ParseCssNumber(Trim(text), v) ? v : 0;
}

// Gives degrees for a bare number or an unlisted unit too; 0.25turn and 100grad both come to 90.
float ParseAngleDegrees(const std::string& text) {
  std::string number, units;
  SplitNumberUnit(text, number, units);
  float v = 0;
  if (!ParseCssNumber(number, v)) return 0;
  if (units == "rad") return static_cast<float>(v * 180 / std::numbers::pi);
  if (units == "turn") return v * 360;
  if (units == "grad") return v * 0.9f;
  return v;
}

// Splits only at commas outside parentheses, so a nested call stays one argument. Blank pieces are
// dropped, so empty parentheses give no arguments at all.
TOrlixArgArray SplitTransformArgs(const std::string& text) {
  TOrlixArgArray args;
  const std::string s = Trim(text);
  int32_t depth = 0;
  size_t start = 0;
  auto add = [&](size_t end) {
    const std::string piece = Trim(s.substr(start, end - start));
    if (!piece.empty()) args.push_back(piece);
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '(')
      ++depth;
    else if (s[i] == ')')
      --depth;
    else if (s[i] == ',' && depth <= 0) {
      add(i);
      start = i + 1;
    }
  }
  add(s.size());
  return args;
}

TOrlixTransformOps ParseTransformList(const std::string& text) {
  TOrlixTransformOps ops;
  const std::string s = AsciiLowerCase(text);
  size_t i = 0;
  while (true) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == ',' || s[i] == '\r' || s[i] == '\n' || s[i] == '\f'))
      ++i;
    if (i >= s.size()) break;
    const size_t open = s.find('(', i);
    // Text without a parenthesis, such as "none", ends the parse with the operations found so far.
    if (open == std::string::npos) break;
    const std::string name = Trim(s.substr(i, open - i));
    size_t j = open + 1;
    int32_t depth = 1;
    while (j < s.size()) {
      if (s[j] == '(')
        ++depth;
      else if (s[j] == ')' && --depth == 0)
        break;
      ++j;
    }
    const TOrlixArgArray a = SplitTransformArgs(s.substr(open + 1, j - open - 1));
    // Moves past the closing parenthesis before the name is looked at, because the branches below
    // use continue to drop a function and would otherwise loop forever. With no closing
    // parenthesis, j is the text's end and this is the last round.
    i = j < s.size() ? j + 1 : j;
    const size_t n = a.size();
    auto angle = [&](size_t k) { return n > k ? ParseAngleDegrees(a[k]) : 0.0f; };
    TOrlixTransformOp op;
    if (name == "translate" || name == "translate3d" || name == "translatex" || name == "translatey") {
      op = MakeOp(otkTranslate);
      if (name == "translatey") {
        if (n >= 1) op.Y = ParseCssLengthText(a[0]);
      } else {
        if (n >= 1) op.X = ParseCssLengthText(a[0]);
        if (n >= 2 && name != "translatex") op.Y = ParseCssLengthText(a[1]);
      }
    } else if (name == "scale" || name == "scale3d") {
      op = MakeOp(otkScale);
      // A single factor applies to both axes; a second one then replaces the vertical.
      if (n >= 1) op.Values[0] = op.Values[1] = ParseNumberOrZero(a[0]);
      if (n >= 2) op.Values[1] = ParseNumberOrZero(a[1]);
    } else if (name == "scalex" || name == "scaley") {
      op = MakeOp(otkScale);
      if (n >= 1) op.Values[name == "scalex" ? 0 : 1] = ParseNumberOrZero(a[0]);
    } else if (name == "rotate" || name == "rotatez") {
      op = MakeOp(otkRotate);
      op.Values[0] = angle(0);
    } else if (name == "rotate3d") {
      if (n < 4) continue;
      const float x = ParseNumberOrZero(a[0]), y = ParseNumberOrZero(a[1]), z = ParseNumberOrZero(a[2]);
      // Only a turn about the z axis stays in the plane. The length of the axis doesn't matter but
      // its sign does: rotate3d(0, 0, -1, 90deg) gives -90.
      if (x != 0 || y != 0 || z == 0) continue;
      op = MakeOp(otkRotate);
      op.Values[0] = z < 0 ? -angle(3) : angle(3);
    } else if (name == "rotatex" || name == "rotatey") {
      // Turning about an axis in the plane shows, flattened, as a squeeze along the other axis.
      op = MakeOp(otkScale);
      // rotatex(60deg) becomes a vertical scale of cos 60° = 0.5, with the horizontal left at 1.
      if (n >= 1)
        op.Values[name == "rotatex" ? 1 : 0] = static_cast<float>(std::cos(angle(0) * std::numbers::pi / 180));
    } else if (name == "skew" || name == "skewx" || name == "skewy") {
      op = MakeOp(otkSkew);
      if (name == "skewy") {
        op.Values[1] = angle(0);
      } else {
        op.Values[0] = angle(0);
        if (name == "skew") op.Values[1] = angle(1);
      }
    } else if (name == "matrix") {
      if (n < 6) continue;
      op = MakeOp(otkMatrix);
      for (size_t k = 0; k < 6; ++k) op.Values[k] = ParseNumberOrZero(a[k]);
    } else if (name == "matrix3d") {
      if (n < 16) continue;
      op = MakeOp(otkMatrix);
      // The sixteen values come column by column, so these are the x and y parts of the first,
      // second and fourth columns, in the order matrix() takes its six.
      const size_t pick[6] = {0, 1, 4, 5, 12, 13};
      for (size_t k = 0; k < 6; ++k) op.Values[k] = ParseNumberOrZero(a[pick[k]]);
    } else {
      continue;
    }
    ops.push_back(op);
  }
  return ops;
}

// Matches lower-case words only, so the caller must lower the case first.
TOrlixCssLength PositionKeywordToLength(const std::string& text) {
  if (text == "left" || text == "top") return TOrlixCssLength::Make(0, cssUnitsPercentage);
  if (text == "right" || text == "bottom") return TOrlixCssLength::Make(100, cssUnitsPercentage);
  if (text == "center") return TOrlixCssLength::Make(50, cssUnitsPercentage);
  return ParseCssLengthText(text);
}

void ParseTransformOrigin(const std::string& text, TOrlixCssLength& x, TOrlixCssLength& y) {
  // Set first, so empty text means the centre and a single word leaves the other axis at 50%.
  x = y = TOrlixCssLength::Make(50, cssUnitsPercentage);
  const std::string s = AsciiLowerCase(Trim(text));
  if (s.empty()) return;
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) words.push_back(s.substr(i, j - i));
    i = j;
  }
  if (words.empty()) return;
  if (words.size() == 1) {
    if (words[0] == "top" || words[0] == "bottom")
      y = PositionKeywordToLength(words[0]);
    else
      x = PositionKeywordToLength(words[0]);
    return;
  }
  // Keywords may come vertical first: "top left" and "center left" are both swapped, the latter
  // giving x 0% and y 50%. Words after the second are ignored.
  const bool swapped = words[0] == "top" || words[0] == "bottom" || words[1] == "left" || words[1] == "right";
  x = PositionKeywordToLength(words[swapped ? 1 : 0]);
  y = PositionKeywordToLength(words[swapped ? 0 : 1]);
}
