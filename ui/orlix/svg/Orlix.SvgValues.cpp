/*
 * Turns the text of SVG attribute values into numbers, lengths, colours, ids, matrices and
 * outlines. Numeric text goes through ParseSvgNumber, which reads malformed text as 0 and keeps
 * large values within kSvgNumberLimit, so the readers built on it carry on past bad input. Path
 * data takes two steps: ParsePathData splits it into commands with raw arguments, then EmitSvgPath
 * replays the list as moves, lines, cubics and closes, with SvgArcTo converting the arcs.
 * GetSvgPathEnds walks the same list for the points that give the directions at both ends. The
 * functions keep no state between calls.
 */
#include "ui/orlix/svg/Orlix.SvgValues.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "ui/orlix/dom/Orlix.Utils.h"

namespace {

bool IsSvgDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSep(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ','; }
// NaN is the one value that differs from itself; it becomes 0, because std::clamp would let it
// through. Clamping happens in double, before the narrowing to float.
float Clamp15(double v) {
  if (!(v == v)) return 0;
  return static_cast<float>(std::clamp(v, -double(kSvgNumberLimit), double(kSvgNumberLimit)));
}

// Sign, digits with at most one point (at least one digit), optional exponent with digits.
bool IsDecimalText(std::string_view s) {
  // Keeps out words such as "inf" and "nan", which std::from_chars would read. "5." and ".5" pass;
  // ".", "1e" and "1.2.3" do not.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    if (IsSvgDigit(s[i])) {
      digits = true;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return false;
  if (i == s.size()) return true;
  if (s[i] != 'e' && s[i] != 'E') return false;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (!IsSvgDigit(s[i])) return false;
  }
  return true;
}

// Reads one number token of path data or transform arguments at pos.
std::string_view NumberToken(std::string_view s, size_t& pos) {
  // CanStartNumber must hold at pos, so that at least one character is consumed and the caller's
  // loop moves on. A second point, or a sign outside the exponent, ends the token: "1.5.5-3" is
  // read as "1.5", ".5" and "-3".
  const size_t start = pos;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
  bool point = false;
  while (pos < s.size()) {
    const char c = s[pos];
    if (IsSvgDigit(c)) {
      ++pos;
    } else if (c == '.' && !point) {
      point = true;
      ++pos;
    } else if (c == 'e' || c == 'E') {
      ++pos;
      if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
    } else {
      break;
    }
  }
  return s.substr(start, pos - start);
}

bool CanStartNumber(char c) { return IsSvgDigit(c) || c == '.' || c == '+' || c == '-'; }

}  // namespace

// Every byte up to 32 counts as blank, control characters included. The unsigned cast keeps UTF-8
// bytes, negative where char is signed, from being trimmed.
std::string_view SvgTrim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

std::string SvgLower(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return r;
}

// Only s is lowered, so lowerPrefix must already be in lower case to match.
bool SvgStartsWithLower(std::string_view s, std::string_view lowerPrefix) {
  return s.size() >= lowerPrefix.size() && SvgLower(s.substr(0, lowerPrefix.size())) == lowerPrefix;
}

// Utf8ReadChar is given Pos + 1 and its position is taken back by one, so positions here count
// from 0. A result equal to Pos means that the reader did not advance, and a loop over the text
// must end there.
size_t SvgNextChar(std::string_view Text, size_t Pos, uint32_t& Cp) {
  size_t p = Pos + 1;
  Cp = Utf8ReadChar(Text, p);
  return Cp == 0 && p == Pos + 1 ? Pos : p - 1;
}

float ParseSvgNumber(std::string_view S) {
  // A first pass counts the integer digits and reads the exponent, so that the magnitude is known
  // before converting. Otherwise std::from_chars would report a huge value as out of range, and it
  // would read as 0 instead of the limit.
  int intDigits = 0, exponent = 0;
  bool nonZero = false, beforePoint = true;
  for (size_t i = 0; i < S.size(); ++i) {
    const char c = S[i];
    if (c == 'e' || c == 'E') {
      // Looking at six characters at most keeps v from overflowing. An exponent that is not all
      // digits leaves 0 here, and IsDecimalText refuses the text below.
      const std::string_view e = S.substr(i + 1, 6);
      int v = 0;
      size_t k = 0;
      bool neg = false;
      if (k < e.size() && (e[k] == '+' || e[k] == '-')) neg = e[k++] == '-';
      const bool ok = k < e.size() && std::all_of(e.begin() + long(k), e.end(), IsSvgDigit);
      if (ok) {
        for (; k < e.size(); ++k) v = v * 10 + (e[k] - '0');
        exponent = neg ? -v : v;
      }
      break;
    }
    if (c == '.') beforePoint = false;
    if (IsSvgDigit(c)) {
      if (beforePoint) ++intDigits;
      if (c != '0') nonZero = true;
    }
  }
  // "1e40" has one integer digit and exponent 40; 41 exceeds 30, so it becomes kSvgNumberLimit,
  // and "-1e40" the negative limit. A mantissa of zeros stays 0, as in "0e99".
  if (intDigits + exponent > 30) {
    if (!nonZero) return 0;
    return !S.empty() && S[0] == '-' ? -kSvgNumberLimit : kSvgNumberLimit;
  }
  if (exponent < -60) return 0;
  if (!IsDecimalText(S)) return 0;
  std::string_view t = S;
  // std::from_chars accepts a leading minus but no plus. IsDecimalText has already ruled out an
  // empty t.
  if (t[0] == '+') t.remove_prefix(1);
  double v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return 0;
  return Clamp15(v);
}

float ParseLength(std::string_view S) {
  S = SvgTrim(S);
  // No reference length is known here, so a percentage becomes a fraction: "50%" gives 0.5.
  if (S.size() > 1 && S.back() == '%') return Clamp15(double(ParseSvgNumber(S.substr(0, S.size() - 1))) / 100);
  double factor = 1;
  // Tested before the two-letter units, because "2rem" also ends in "em" and would leave "2r",
  // which reads as 0. Both em and rem keep factor 1; ParseRelativeLength applies the reference.
  if (S.size() > 2 && S.substr(S.size() - 3) == "rem") {
    S.remove_suffix(3);
  } else if (S.size() > 2) {
    // Units match in lower case only. Any other suffix stays on the text, which ParseSvgNumber
    // then reads as 0.
    static const struct {
      const char* Unit;
      double Factor;
    } kUnits[] = {{"px", 1},         {"cm", 37.795277}, {"mm", 3.7795277}, {"in", 96},
                  {"pt", 1.3333334}, {"pc", 16},        {"em", 1}};
    const std::string_view tail = S.substr(S.size() - 2);
    for (const auto& u : kUnits) {
      if (tail == u.Unit) {
        factor = u.Factor;
        S.remove_suffix(2);
        break;
      }
    }
  }
  return Clamp15(double(ParseSvgNumber(SvgTrim(S))) * factor);
}

// Differs from ParseLength only for percentages: with a Ref of 200, "25%" gives 50 while "25px"
// gives 25.
float ParseLengthRef(std::string_view S, float Ref) {
  S = SvgTrim(S);
  if (S.size() >= 2 && S.back() == '%') {
    return Clamp15(double(ParseSvgNumber(S.substr(0, S.size() - 1))) / 100 * Ref);
  }
  return ParseLength(S);
}

bool TryParseLength(std::string_view S, float& V) {
  V = 0;
  size_t i = 0;
  while (i < S.size() && static_cast<unsigned char>(S[i]) <= 32) ++i;
  // Only the first character that is not blank decides. "auto" fails with V at 0; text that starts
  // like a number succeeds with whatever ParseLength makes of it.
  if (i >= S.size() || !CanStartNumber(S[i])) return false;
  V = ParseLength(S);
  return true;
}

bool IsRelativeLength(std::string_view S) {
  while (!S.empty() && static_cast<unsigned char>(S.back()) <= 32) S.remove_suffix(1);
  if (!S.empty() && S.back() == '%') return true;
  return S.size() >= 2 && (S[S.size() - 2] == 'e' || S[S.size() - 2] == 'E') && (S.back() == 'm' || S.back() == 'M');
}

float ParseRelativeLength(std::string_view S, float Ref) {
  // ParseLength returns the bare multiple for both kinds, so with a Ref of 16 "1.5em" and "150%"
  // both give 24. A rem length ends in "em" too and is scaled by the same Ref.
  if (IsRelativeLength(S)) return Clamp15(double(Ref) * ParseLength(S));
  return ParseLength(S);
}

// Replaces the list's content. Numbers need no separators and units are passed over: "10-5.5.5"
// gives 10, -5.5 and 0.5, and "10px 20px" gives 10 and 20.
void ParseNumberList(std::vector<float>& List, std::string_view S) {
  List.clear();
  size_t i = 0;
  while (i < S.size()) {
    if (!CanStartNumber(S[i])) {  // separators and stray characters
      ++i;
      continue;
    }
    const size_t start = i;
    if (S[i] == '+' || S[i] == '-') ++i;
    bool point = false;
    while (i < S.size() && i - start < 200) {
      const char c = S[i];
      if (IsSvgDigit(c)) {
        ++i;
      } else if (c == '.' && !point) {
        point = true;
        ++i;
      } else if ((c == 'e' || c == 'E') && i + 1 < S.size() &&
                 (IsSvgDigit(S[i + 1]) ||
                  ((S[i + 1] == '+' || S[i + 1] == '-') && i + 2 < S.size() && IsSvgDigit(S[i + 2])))) {
        // The condition has seen a digit after the e or after its sign, so both characters belong
        // to the number. An e without digits ends the token instead, which is why "2em" gives 2.
        i += 2;
        while (i < S.size() && IsSvgDigit(S[i]) && i - start < 200) ++i;
        break;
      } else {
        break;
      }
    }
    const std::string_view tok = S.substr(start, i - start);
    if (tok == "-" || tok == "+" || tok == ".") continue;
    List.push_back(ParseSvgNumber(tok));
  }
}

// Values that are missing stay 0 and those after the fourth are ignored. "0 0 100" gives a height
// of 0, so callers must check the size before dividing by it.
void ParseViewBox(std::string_view S, float& X, float& Y, float& W, float& H) {
  float v[4] = {0, 0, 0, 0};
  size_t i = 0;
  for (int n = 0; n < 4; ++n) {
    while (i < S.size() && IsSep(S[i])) ++i;
    const size_t start = i;
    while (i < S.size() && !IsSep(S[i])) ++i;
    if (start == i) break;
    v[n] = ParseLength(S.substr(start, i - start));
  }
  X = v[0];
  Y = v[1];
  W = v[2];
  H = v[3];
}

// The list ends up either empty (nothing read, a negative entry, or only zeros) or with an even
// count and at least one positive entry.
void ParseDashArray(std::vector<float>& Dashes, std::string_view S) {
  ParseNumberList(Dashes, S);
  bool allZero = true;
  for (float d : Dashes) {
    if (d < 0) {
      Dashes.clear();
      return;
    }
    if (d != 0) allZero = false;
  }
  if (allZero) {
    Dashes.clear();
    return;
  }
  // An odd list is repeated so that dashes and gaps pair up: "5 3 2" becomes 5 3 2 5 3 2. The
  // count is taken first because the list grows inside the loop.
  if (Dashes.size() % 2 == 1) {
    const size_t n = Dashes.size();
    for (size_t k = 0; k < n; ++k) Dashes.push_back(Dashes[k]);
  }
}

namespace {

// Commas, blanks and a slash all separate, so "rgb(255, 0, 0)" and "rgb(255 0 0 / 50%)" take the
// same path. Fewer than three values give false and leave C untouched.
bool ParseRgbFunction(std::string_view s, TOrlixWebColor& C) {
  size_t i = s.find('(');
  if (i == std::string_view::npos) return false;
  ++i;
  double v[4] = {0, 0, 0, 0};
  bool pct[4] = {false, false, false, false};
  int n = 0;
  while (n < 4) {
    while (i < s.size() && (s[i] == '\t' || s[i] == ' ' || s[i] == ',' || s[i] == '/')) ++i;
    if (i >= s.size() || s[i] == ')') break;
    const size_t start = i;
    while (i < s.size() && (s[i] == '-' || s[i] == '.' || IsSvgDigit(s[i]))) ++i;
    if (i == start) break;
    v[n] = ParseSvgNumber(s.substr(start, i - start));
    if (i < s.size() && s[i] == '%') {
      pct[n] = true;
      ++i;
    }
    ++n;
  }
  if (n < 3) return false;
  auto channel = [](double x) { return static_cast<uint8_t>(std::clamp(std::nearbyint(x), 0.0, 255.0)); };
  for (int k = 0; k < 3; ++k) {
    if (pct[k]) v[k] = v[k] * 255 / 100;
  }
  C = TOrlixWebColor::Make(channel(v[0]), channel(v[1]), channel(v[2]), 255);
  // Alpha runs from 0 to 1 where the channels run from 0 to 255: 0.5 and 50% both give 127.5,
  // rounded to 128.
  if (n == 4) C.A = channel(pct[3] ? v[3] * 255 / 100 : v[3] * 255);
  return true;
}

}  // namespace

// Custom properties are not looked up: var() stands for its fallback, and without one the result
// is false. Each round peels off one var(), so "var(--a, var(--b, red))" becomes "var(--b, red)"
// and then "red".
bool ParseSvgColor(std::string_view S, TOrlixWebColor& C) {
  for (int guard = 0; guard < 64; ++guard) {
    S = SvgTrim(S);
    if (S.empty() || S == "none") return false;
    if (!SvgStartsWithLower(S, "var(")) break;
    // var(--name, fallback): the fallback after the first comma at depth 1.
    int depth = 0;
    size_t comma = std::string_view::npos;
    for (size_t i = 0; i < S.size(); ++i) {
      if (S[i] == '(') ++depth;
      if (S[i] == ')') {
        if (--depth == 0) break;
      }
      if (S[i] == ',' && depth == 1) {
        comma = i;
        break;
      }
    }
    if (comma == std::string_view::npos) return false;
    S = SvgTrim(S.substr(comma + 1));
    if (!S.empty() && S.back() == ')') S.remove_suffix(1);
  }
  // Holds only when 64 rounds did not reach the innermost fallback.
  if (SvgStartsWithLower(S, "var(")) return false;
  if (SvgStartsWithLower(S, "rgb(") || SvgStartsWithLower(S, "rgba(")) return ParseRgbFunction(S, C);
  return TOrlixWebColor::FromString(S, C);
}

// Reads from the first "#" on, so "url(#a)" and a bare "#a" both give "a", and text without "#"
// gives an empty id. A hex colour would yield an id too, so the caller has to tell the two apart.
std::string ExtractUrlId(std::string_view S) {
  const size_t hash = S.find('#');
  if (hash == std::string_view::npos) return {};
  std::string_view rest = S.substr(hash + 1);
  const size_t close = rest.find(')');
  if (close != std::string_view::npos) rest = rest.substr(0, close);
  rest = SvgTrim(rest);
  // Quotes around the whole argument (url('#a')) or after the "#" (url(#'a')) are not the id's.
  const auto quote = [](char c) { return c == '\'' || c == '"'; };
  if (!rest.empty() && quote(rest.front())) rest.remove_prefix(1);
  if (!rest.empty() && quote(rest.back())) rest.remove_suffix(1);
  return std::string(rest);
}

TOrlixAffineMatrix ParseTransform(std::string_view S) {
  TOrlixAffineMatrix m = AffineIdentity();
  size_t i = 0;
  while (i < S.size()) {
    if (IsSep(S[i])) {
      ++i;
      continue;
    }
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isLetter(S[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < S.size() && isLetter(S[i])) ++i;
    const std::string name = SvgLower(S.substr(start, i - start));
    const size_t open = S.find('(', i);
    if (open == std::string_view::npos) break;
    i = open + 1;
    float a[6] = {0, 0, 0, 0, 0, 0};
    int n = 0;
    while (i < S.size() && S[i] != ')') {
      if (!CanStartNumber(S[i])) {  // separators and stray characters
        ++i;
        continue;
      }
      const std::string_view tok = NumberToken(S, i);
      // Arguments past the sixth are consumed and counted but not stored, which keeps the writes
      // inside the array.
      if (n < 6) a[n] = ParseSvgNumber(tok);
      ++n;
    }
    if (i < S.size()) ++i;
    TOrlixAffineMatrix t = AffineIdentity();
    bool use = true;
    if (name == "translate") {
      // A missing second argument means 0 for translate but a repeat of the first for scale, so
      // "scale(2)" enlarges both axes. rotate uses a centre only when all three arguments are
      // present.
      t = AffineTranslation(a[0], n < 2 ? 0 : a[1]);
    } else if (name == "scale") {
      t = AffineScaling(a[0], n < 2 ? a[0] : a[1]);
    } else if (name == "rotate") {
      t = n < 3 ? AffineRotation(a[0]) : AffineRotationAround(a[0], a[1], a[2]);
    } else if (name == "skewx") {
      t.C = static_cast<float>(std::tan(double(a[0]) * M_PI / 180));
    } else if (name == "skewy") {
      t.B = static_cast<float>(std::tan(double(a[0]) * M_PI / 180));
    } else if (name == "matrix" && n >= 6) {
      t = TOrlixAffineMatrix{a[0], a[1], a[2], a[3], a[4], a[5]};
    } else {
      // An unknown name, or a matrix with fewer than six numbers, is skipped; the functions after
      // it still apply.
      use = false;
    }
    // Matrix products depend on order, so the product so far must stay the first operand.
    if (use) m = AffineMultiply(m, t);
  }
  return m;
}

// Arguments are stored as written, relative ones included, and their count is not checked; the
// functions that walk the list use whole groups only.
std::vector<TOrlixSvgPathCmd> ParsePathData(std::string_view D) {
  static constexpr std::string_view kLetters = "ACHLMQSTVZachlmqstvz";
  std::vector<TOrlixSvgPathCmd> cmds;
  size_t i = 0;
  while (i < D.size()) {
    const char c = D[i];
    if (kLetters.find(c) == std::string_view::npos) {
      ++i;  // separators and stray characters
      continue;
    }
    ++i;
    TOrlixSvgPathCmd cmd;
    cmd.Cmd = c;
    const bool arc = c == 'A' || c == 'a';
    for (;;) {
      while (i < D.size() && IsSep(D[i])) ++i;
      if (i >= D.size() || kLetters.find(D[i]) != std::string_view::npos) break;
      const size_t slot = cmd.Args.size() % 7;
      // Arc flags are single characters that may touch what follows. In "a5 5 0 0110 10" slots 3
      // and 4 take "0" and "1", leaving 10 and 10 as the end point. The remainder by 7 repeats
      // this for each further arc.
      if (arc && (slot == 3 || slot == 4) && (D[i] == '0' || D[i] == '1')) {
        cmd.Args.push_back(D[i] == '1' ? 1.0f : 0.0f);
        ++i;
        continue;
      }
      // A stray character ends the arguments, and the outer loop then drops everything up to the
      // next command letter.
      if (!CanStartNumber(D[i])) break;
      cmd.Args.push_back(ParseSvgNumber(NumberToken(D, i)));
    }
    cmds.push_back(std::move(cmd));
  }
  return cmds;
}

void TOrlixSvgOutline::Map(const TOrlixAffineMatrix& M) {
  for (TOp& op : Ops) {
    // A cubic holds two control points and its end point, a close holds none. Mapping control
    // points is enough, because an affine map of a Bézier curve is the curve of the mapped points.
    const int points = op.Kind == 'C' ? 3 : (op.Kind == 'Z' ? 0 : 1);
    for (int k = 0; k < points; ++k)
      AffineTransformPoint(M, op.P[2 * k], op.P[2 * k + 1], op.P[2 * k], op.P[2 * k + 1]);
  }
}

namespace {

// Control arm of a quarter circle as a fraction of the radius, 4/3·tan(22.5°); SvgArcTo computes
// the same value for a quarter turn.
constexpr float kCircleK = 0.55228478f;

}  // namespace

// Four quarter curves from the top through right, bottom and left (with y downwards). The outline
// returns to its first point but adds no Close, which is left to the caller.
void AddSvgEllipse(TOrlixSvgOutline& Out, float cx, float cy, float rx, float ry) {
  const float k = kCircleK;
  Out.MoveTo(cx, cy - ry);
  Out.CurveTo(cx + rx * k, cy - ry, cx + rx, cy - ry * k, cx + rx, cy);
  Out.CurveTo(cx + rx, cy + ry * k, cx + rx * k, cy + ry, cx, cy + ry);
  Out.CurveTo(cx - rx * k, cy + ry, cx - rx, cy + ry * k, cx - rx, cy);
  Out.CurveTo(cx - rx, cy - ry * k, cx - rx * k, cy - ry, cx, cy - ry);
}

// Goes from end points to a centre: the half chord is turned into the ellipse's axes, the centre
// and angles are found there, and each piece is turned back as a cubic. Unusable radii or angles
// give a straight line; an unusable end point, or one on top of the start, adds nothing.
void SvgArcTo(TOrlixSvgOutline& Out, bool LargeArc, bool Sweep, float X0, float Y0, float Rx, float Ry, float Angle,
              float X, float Y) {
  const auto bad = [](double v) { return !std::isfinite(v) || std::fabs(v) > 1e9; };
  if (bad(X) || bad(Y)) return;
  if (bad(X0) || bad(Y0) || bad(Rx) || bad(Ry) || bad(Angle)) {
    Out.LineTo(X, Y);
    return;
  }
  if (std::fabs(X - X0) < 0.001f && std::fabs(Y - Y0) < 0.001f) return;
  if (std::fabs(Rx) < 0.001f || std::fabs(Ry) < 0.001f) {
    Out.LineTo(X, Y);
    return;
  }
  double rx = std::fabs(double(Rx)), ry = std::fabs(double(Ry));
  const double phi = double(Angle) * M_PI / 180, cp = std::cos(phi), sp = std::sin(phi);
  const double dx = (double(X0) - X) / 2, dy = (double(Y0) - Y) / 2;
  const double x1 = cp * dx + sp * dy, y1 = -sp * dx + cp * dy;
  // Above 1 the radii are too short to span the chord and are enlarged until they just do. From
  // (0, 0) to (100, 0) with radii 10, x1 is -50 and lambda 25, so both radii grow by 5 to 50 and
  // the centre falls on the midpoint.
  const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double l = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  if (l <= 0) {
    Out.LineTo(X, Y);
    return;
  }
  // Rounding can take the quotient slightly below 0 once the radii were enlarged, hence the max.
  // Two centres fit the chord, and the flags choose between them through the sign.
  double coef = std::sqrt(std::max(0.0, (rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1) / l));
  if (LargeArc == Sweep) coef = -coef;
  const double cxp = coef * rx * y1 / ry, cyp = -coef * ry * x1 / rx;
  const double cx = cp * cxp - sp * cyp + (double(X0) + X) / 2, cy = sp * cxp + cp * cyp + (double(Y0) + Y) / 2;
  const double ux = (x1 - cxp) / rx, uy = (y1 - cyp) / ry, vx = (-x1 - cxp) / rx, vy = (-y1 - cyp) / ry;
  const double ul = std::hypot(ux, uy), vl = std::hypot(vx, vy);
  // The clamp keeps rounding from taking the cosine outside -1 to 1, where acos gives NaN. acos
  // cannot tell the half planes apart, so uy supplies the sign.
  double theta1 = std::acos(std::clamp(ux / std::max(ul, 1e-4), -1.0, 1.0));
  if (uy < 0) theta1 = -theta1;
  double delta = std::acos(std::clamp((ux * vx + uy * vy) / std::max(ul * vl, 1e-4), -1.0, 1.0));
  if (ux * vy - uy * vx < 0) delta = -delta;
  // delta is the shorter turn so far, and Sweep demands a positive one. With Sweep off, +90
  // degrees becomes -270, the long way round.
  if (Sweep && delta < 0) delta += 2 * M_PI;
  if (!Sweep && delta > 0) delta -= 2 * M_PI;
  // One cubic covers at most a quarter turn. Taking off 1e-9 keeps a half turn that rounding left
  // just above 180 degrees at two pieces.
  const int n = std::max(1, int(std::ceil(std::fabs(delta) / (M_PI / 2) - 1e-9)));
  const double t = 4.0 / 3.0 * std::tan(delta / (4.0 * n));
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(theta1) || !std::isfinite(t) || std::fabs(cx) > 1e9 ||
      std::fabs(cy) > 1e9 || n > 4) {
    Out.LineTo(X, Y);
    return;
  }
  const auto rot = [&](double px, double py, float& ox, float& oy) {
    ox = static_cast<float>(cp * px - sp * py + cx);
    oy = static_cast<float>(sp * px + cp * py + cy);
  };
  for (int i = 0; i < n; ++i) {
    const double a = theta1 + i * delta / n, b = a + delta / n;
    float p[6];
    // Each control point lies on the tangent at its end of the piece, t radii along. t has the
    // sign of delta, so the same formula serves both directions.
    rot(rx * (std::cos(a) - t * std::sin(a)), ry * (std::sin(a) + t * std::cos(a)), p[0], p[1]);
    rot(rx * (std::cos(b) + t * std::sin(b)), ry * (std::sin(b) - t * std::cos(b)), p[2], p[3]);
    rot(rx * std::cos(b), ry * std::sin(b), p[4], p[5]);
    Out.CurveTo(p[0], p[1], p[2], p[3], p[4], p[5]);
  }
}

namespace {

// Arguments that one segment takes, for an upper-case letter; 0 makes the callers skip the
// command.
int GroupSize(char upper) {
  switch (upper) {
    case 'M':
    case 'L':
    case 'T':
      return 2;
    case 'H':
    case 'V':
      return 1;
    case 'C':
      return 6;
    case 'S':
    case 'Q':
      return 4;
    case 'A':
      return 7;
    default:
      return 0;
  }
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

// Tracks the current point, the subpath start and the last cubic and quadratic control points, all
// in absolute coordinates. prev tells whether a smooth command may mirror the stored control
// point.
void EmitSvgPath(TOrlixSvgOutline& Out, const std::vector<TOrlixSvgPathCmd>& Cmds) {
  float cx = 0, cy = 0, sx = 0, sy = 0, c2x = 0, c2y = 0, qx = 0, qy = 0;
  char prev = 0;
  for (const TOrlixSvgPathCmd& cmd : Cmds) {
    const char u = Upper(cmd.Cmd);
    const bool rel = cmd.Cmd != u;
    if (u == 'Z') {
      Out.Close();
      // Drawing resumes at the subpath start, so a relative command right after Z is measured from
      // there.
      cx = sx;
      cy = sy;
      prev = cmd.Cmd;
      continue;
    }
    const size_t g = size_t(GroupSize(u));
    if (g == 0) continue;
    // The division drops an incomplete last group: "L 10 20 30" draws one line.
    const size_t groups = cmd.Args.size() / g;
    for (size_t k = 0; k < groups; ++k) {
      const float* a = &cmd.Args[k * g];
      // Taken anew for each group, so in "l 5 0 5 0" the second pair starts where the first ended.
      const float ox = rel ? cx : 0, oy = rel ? cy : 0;
      switch (u) {
        case 'M':
          if (k == 0) {
            Out.MoveTo(a[0] + ox, a[1] + oy);
            sx = a[0] + ox;
            sy = a[1] + oy;
          } else {
            // Further pairs of a move are lines, and the subpath start stays at the first pair,
            // where Z returns.
            Out.LineTo(a[0] + ox, a[1] + oy);
          }
          cx = a[0] + ox;
          cy = a[1] + oy;
          break;
        case 'L':
          cx = a[0] + ox;
          cy = a[1] + oy;
          Out.LineTo(cx, cy);
          break;
        case 'H':
          cx = a[0] + ox;
          Out.LineTo(cx, cy);
          break;
        case 'V':
          cy = a[0] + oy;
          Out.LineTo(cx, cy);
          break;
        case 'C':
          Out.CurveTo(a[0] + ox, a[1] + oy, a[2] + ox, a[3] + oy, a[4] + ox, a[5] + oy);
          c2x = a[2] + ox;
          c2y = a[3] + oy;
          cx = a[4] + ox;
          cy = a[5] + oy;
          break;
        case 'S': {
          // The mirror image holds only after another cubic. With the current point (10, 10) and
          // the last control point (8, 6), the new one is (12, 14); otherwise it is the current
          // point itself.
          const bool mirror = prev == 'C' || prev == 'S' || prev == 'c' || prev == 's';
          const float x1 = mirror ? 2 * cx - c2x : cx, y1 = mirror ? 2 * cy - c2y : cy;
          Out.CurveTo(x1, y1, a[0] + ox, a[1] + oy, a[2] + ox, a[3] + oy);
          c2x = a[0] + ox;
          c2y = a[1] + oy;
          cx = a[2] + ox;
          cy = a[3] + oy;
          // Set inside the loop so that the next group of the same command mirrors this one's
          // control point.
          prev = cmd.Cmd;
          break;
        }
        case 'Q':
        case 'T': {
          float px, py;
          if (u == 'Q') {
            qx = a[0] + ox;
            qy = a[1] + oy;
            px = a[2] + ox;
            py = a[3] + oy;
          } else {
            const bool mirror = prev == 'Q' || prev == 'T' || prev == 'q' || prev == 't';
            qx = mirror ? 2 * cx - qx : cx;
            qy = mirror ? 2 * cy - qy : cy;
            px = a[0] + ox;
            py = a[1] + oy;
          }
          // The exact cubic for a quadratic has its controls two thirds of the way to the
          // quadratic's one: (0, 0), (3, 3), (6, 0) gives controls (2, 2) and (4, 2).
          Out.CurveTo(cx + 2.0f / 3 * (qx - cx), cy + 2.0f / 3 * (qy - cy), px + 2.0f / 3 * (qx - px),
                      py + 2.0f / 3 * (qy - py), px, py);
          cx = px;
          cy = py;
          if (u == 'T') prev = cmd.Cmd;
          break;
        }
        case 'A': {
          const float x = a[5] + ox, y = a[6] + oy;
          // Only the end point is relative; radii, angle and flags are used as written.
          SvgArcTo(Out, a[3] != 0, a[4] != 0, cx, cy, a[0], a[1], a[2], x, y);
          cx = x;
          cy = y;
          break;
        }
        default:
          break;
      }
    }
    prev = cmd.Cmd;
  }
}

// Next is the point the first segment heads for and Prev the one the last segment comes from.
// Without any segment Valid stays as constructed and neither is set, so callers must test it
// first.
TOrlixSvgPathEnds GetSvgPathEnds(const std::vector<TOrlixSvgPathCmd>& Cmds) {
  TOrlixSvgPathEnds e;
  float cx = 0, cy = 0, sx = 0, sy = 0;
  bool first = true;
  const auto line = [&](float x, float y) {
    e.PrevX = cx;
    e.PrevY = cy;
    if (!e.Valid) {
      e.NextX = x;
      e.NextY = y;
      e.Valid = true;
    }
    cx = x;
    cy = y;
  };
  const auto curve = [&](float x1, float y1, float x2, float y2, float x, float y) {
    if (!e.Valid) {
      e.NextX = x1;
      e.NextY = y1;
      e.Valid = true;
    }
    e.PrevX = x2;
    e.PrevY = y2;
    cx = x;
    cy = y;
  };
  for (const TOrlixSvgPathCmd& cmd : Cmds) {
    const char u = Upper(cmd.Cmd);
    const bool rel = cmd.Cmd != u;
    // The current point is still (0, 0) at the first command, so a relative m needs no offset.
    if (first && u == 'M' && cmd.Args.size() >= 2) {
      e.StartX = cmd.Args[0];
      e.StartY = cmd.Args[1];
    }
    first = false;
    if (u == 'Z') {
      // A closing edge counts as a segment only if it has length. "M0 0 L10 0 L10 10 Z" ends at
      // (0, 0) with Prev at (10, 10).
      if (cx != sx || cy != sy) line(sx, sy);
      continue;
    }
    const size_t g = size_t(GroupSize(u));
    if (g == 0) continue;
    for (size_t k = 0; k + g <= cmd.Args.size(); k += g) {
      const float* a = &cmd.Args[k];
      const float ox = rel ? cx : 0, oy = rel ? cy : 0;
      switch (u) {
        case 'M':
          if (k == 0) {
            cx = sx = a[0] + ox;
            cy = sy = a[1] + oy;
          } else {
            line(a[0] + ox, a[1] + oy);
          }
          break;
        case 'L':
          line(a[0] + ox, a[1] + oy);
          break;
        case 'H':
          line(a[0] + ox, cy);
          break;
        case 'V':
          line(cx, a[0] + oy);
          break;
        case 'C':
          curve(a[0] + ox, a[1] + oy, a[2] + ox, a[3] + oy, a[4] + ox, a[5] + oy);
          break;
        case 'S':
          // The one control point written out serves for both ends; the mirrored one is not
          // computed here.
          curve(a[0] + ox, a[1] + oy, a[0] + ox, a[1] + oy, a[2] + ox, a[3] + oy);
          break;
        case 'Q':
          curve(a[0] + ox, a[1] + oy, a[0] + ox, a[1] + oy, a[2] + ox, a[3] + oy);
          break;
        case 'T':
          line(a[0] + ox, a[1] + oy);
          break;
        case 'A':
          // An arc counts as its chord, as T does above, so its direction is that of the straight
          // line between its end points.
          line(a[5] + ox, a[6] + oy);
          break;
        default:
          break;
      }
    }
  }
  e.EndX = cx;
  e.EndY = cy;
  return e;
}
