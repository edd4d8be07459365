/*
 * Turns CSS value tokens into lengths, angles, colours and keyword numbers, and scans values for
 * var() and for math that uses relative units. Length parsing tries the keywords first and then
 * goes by token kind; calc(), min(), max() and clamp() run through a recursive reader that reduces
 * an expression to a px part plus a percentage part. Relative units inside that math are converted
 * through the global CalcContext, which has to be set before parsing or such expressions fail. The
 * parsers report a bad value by returning false or 0.
 */
#include "ui/orlix/css/Orlix.StyleValues.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/orlix/dom/Orlix.Utils.h"

// Read by ParseCalcOperand and never assigned here. It is a plain pointer, so the object must stay
// alive while values are parsed. While it is null, calc(1in + 2px) still gives 98px but calc(1em)
// fails.
const TOrlixCalcContext* CalcContext = nullptr;

namespace {

// The order matters in three places: the kUnit constants, the literal 8 that UnitIndex returns for
// px, and the cast of index plus one to TOrlixCssUnits in ParseLengthValue. Inserting a unit in
// the middle shifts all of them.
constexpr std::string_view kUnits = "%;in;cm;mm;em;ex;pt;pc;px;vw;vh;vmin;vmax;rem;ch;fr;cqw;cqh;cqi;cqb;cqmin;cqmax";
// Bounds intermediate calc() results. It lies far above kLengthLimit so that calc(1e20px / 1e18)
// can still come out as 100px instead of being cut down halfway, and it still fits a float.
constexpr double kSubLimit = 1e30;
constexpr double kLengthLimit = 1e7;
constexpr double kNumberLimit = 1e9;

bool IsFunction(const TOrlixCssToken* t, std::string_view lower) {
  return t != nullptr && t->Kind == ctkFunctionBlock && SameTextLower(t->Value, lower);
}

// Places in kUnits of the units that calc() converts.
enum : int32_t {
  kUnitIn = 1,
  kUnitCm = 2,
  kUnitMm = 3,
  kUnitEm = 4,
  kUnitEx = 5,
  kUnitPt = 6,
  kUnitPc = 7,
  kUnitPx = 8,
  kUnitVw = 9,
  kUnitVh = 10,
  kUnitVmin = 11,
  kUnitVmax = 12,
  kUnitRem = 13,
  kUnitCh = 14,
};
int32_t UnitIndex(std::string_view unit);

// Absolute units in px at 96 px per inch; false for any other unit.
bool AbsoluteUnitFactor(int32_t unit, double& factor) {
  switch (unit) {
    case kUnitPx:
      factor = 1;
      return true;
    case kUnitPt:
      // 72pt make one inch of 96px, so 12pt becomes 16px.
      factor = 96.0 / 72.0;
      return true;
    case kUnitIn:
      factor = 96.0;
      return true;
    case kUnitCm:
      factor = 96.0 / 2.54;
      return true;
    case kUnitMm:
      factor = 96.0 / 25.4;
      return true;
    case kUnitPc:
      factor = 96.0 / 6.0;
      return true;
    default:
      return false;
  }
}

// Recursive descent over one token list: Sum handles + and -, Product handles * and /, and Factor
// reads one operand or opens a nested reader for a bracketed group. Index is the next unread
// token. Precedence comes from Sum calling Product, so 1px + 2px * 3 gives 7px.
class TCalcReader {
 public:
  explicit TCalcReader(TOrlixCssTokenSpan tokens) : Tokens(tokens) {}
  bool Sum(TOrlixCalcValue& v);
  bool AtEnd() const { return Index >= Tokens.size(); }
  void Skip() {
    while (Index < Tokens.size() && Tokens[Index]->Kind == ctkWhitespace) ++Index;
  }
  // Tokens and Index are public because ParseMathFunction steps over the commas between arguments
  // itself.
  TOrlixCssTokenSpan Tokens;
  size_t Index = 0;

 private:
  bool Product(TOrlixCalcValue& v);
  bool Factor(TOrlixCalcValue& v);
};

// Reduces one operand to px, a percentage or a plain number. A plain number is kept in Px with
// IsNumber set, so Px must not be read as a length before IsNumber is checked.
bool ParseCalcOperand(const TOrlixCssToken& t, TOrlixCalcValue& v) {
  v = TOrlixCalcValue();
  if (t.Kind == ctkPercentage) {
    v.Percent = t.Number;
    return true;
  }
  if (t.Kind == ctkNumber) {
    v.IsNumber = true;
    v.Px = t.Number;
    return true;
  }
  if (t.Kind != ctkDimension) return false;
  // The unit by its place in kUnits (folded on the stack): absolute units first, then the ones
  // that need the element's context.
  const int32_t unit = UnitIndex(t.Value);
  double factor = 0;
  if (AbsoluteUnitFactor(unit, factor)) {
    v.Px = static_cast<float>(t.Number * factor);
    return true;
  }
  const TOrlixCalcContext* c = CalcContext;
  // Relative units need the element's context; without one the whole expression is refused rather
  // than guessed.
  if (c == nullptr) return false;
  switch (unit) {
    case kUnitEm:
      factor = c->EmSize;
      break;
    case kUnitRem:
      factor = c->RemSize;
      break;
    case kUnitEx:
      factor = c->ExSize;
      break;
    case kUnitCh:
      factor = c->ChSize;
      break;
    case kUnitVw:
      // One vw is a hundredth of the viewport width: at 1200px wide, 5vw becomes 60px.
      factor = c->ViewportWidth / 100.0;
      break;
    case kUnitVh:
      factor = c->ViewportHeight / 100.0;
      break;
    case kUnitVmin:
      factor = std::min(c->ViewportWidth, c->ViewportHeight) / 100.0;
      break;
    case kUnitVmax:
      factor = std::max(c->ViewportWidth, c->ViewportHeight) / 100.0;
      break;
    default:
      return false;
  }
  // A zero ex or ch size counts as not known, so the expression fails instead of collapsing to
  // 0px.
  if ((unit == kUnitEx || unit == kUnitCh) && factor == 0) return false;
  v.Px = static_cast<float>(t.Number * factor);
  return true;
}

bool TCalcReader::Factor(TOrlixCalcValue& v) {
  Skip();
  if (AtEnd()) return false;
  const TOrlixCssToken& t = *Tokens[Index];
  // A nested calc() means the same as plain brackets. min(), max() and clamp() are not opened
  // here; they fall to ParseCalcOperand, which refuses function blocks.
  if (IsFunction(&t, "calc") || t.Kind == ctkParenBlock) {
    TCalcReader inner(t.Children);
    if (!inner.Sum(v)) return false;
  } else if (!ParseCalcOperand(t, v)) {
    return false;
  }
  ++Index;
  return true;
}

// Works left to right, so 12px / 2 * 3 gives 18px. At least one side of a multiplication must be a
// plain number, which rules out px times px.
bool TCalcReader::Product(TOrlixCalcValue& v) {
  if (!Factor(v)) return false;
  for (;;) {
    Skip();
    if (AtEnd()) return true;
    const char op = TokenDelimiter(Tokens[Index].get());
    if (op != '*' && op != '/') return true;
    ++Index;
    TOrlixCalcValue b;
    if (!Factor(b)) return false;
    if (op == '*') {
      if (b.IsNumber) {
        v.Px = ClampMagnitude(static_cast<double>(v.Px) * b.Px, kSubLimit);
        v.Percent = ClampMagnitude(static_cast<double>(v.Percent) * b.Px, kSubLimit);
      } else if (v.IsNumber) {
        // The multiplier is saved before v is overwritten. Copying b also clears IsNumber, so 2 *
        // 10px ends up as a length of 20px.
        const double k = v.Px;
        v = b;
        v.Px = ClampMagnitude(b.Px * k, kSubLimit);
        v.Percent = ClampMagnitude(b.Percent * k, kSubLimit);
      } else {
        return false;
      }
    } else {
      // The divisor must be a plain number other than zero; 10px / 2px and 10px / 0 both fail.
      if (!b.IsNumber || b.Px == 0) return false;
      v.Px = ClampMagnitude(static_cast<double>(v.Px) / b.Px, kSubLimit);
      v.Percent = ClampMagnitude(static_cast<double>(v.Percent) / b.Px, kSubLimit);
    }
  }
}

// Adds the px and percentage parts separately, since the percentage basis is not known here: 10px
// + 5% - 4px gives 6px and 5%.
bool TCalcReader::Sum(TOrlixCalcValue& v) {
  Skip();
  if (!Product(v)) return false;
  for (;;) {
    const size_t mark = Index;
    Skip();
    if (AtEnd()) return true;
    const char op = TokenDelimiter(Tokens[Index].get());
    // Anything other than + or - ends the sum without being consumed, which leaves the comma in
    // place for ParseMathFunction.
    if (op != '+' && op != '-') {
      Index = mark;
      return true;
    }
    ++Index;
    Skip();
    TOrlixCalcValue b;
    if (!Product(b)) return false;
    // A plain number and a length can't be added unless the number is zero: 0 + 10px passes, 5 +
    // 10px fails.
    if (v.IsNumber != b.IsNumber) {
      const TOrlixCalcValue& number = v.IsNumber ? v : b;
      if (number.Px != 0) return false;
    }
    const double sign = op == '+' ? 1 : -1;
    v.Px = ClampMagnitude(v.Px + sign * b.Px, kSubLimit);
    v.Percent = ClampMagnitude(v.Percent + sign * b.Percent, kSubLimit);
    // The result stays a plain number only if both sides were, so 0 + 10px counts as a length.
    v.IsNumber = v.IsNumber && b.IsNumber;
  }
}

// Depth-first search that stops at the first match. Despite the name, test sees every kind of
// token reached, not just functions; HasRelativeUnit uses it to find dimensions.
bool ContainsFunction(TOrlixCssTokenSpan list, bool (*test)(const TOrlixCssToken&)) {
  for (const auto& t : list) {
    if (test(*t)) return true;
    if (t->IsBlock() && ContainsFunction(t->Children, test)) return true;
  }
  return false;
}

// This unit list has to agree with IsRelativeUnitName, or HasRelativeMath and ScanValueBlocks
// would answer differently for the same value.
bool IsRelativeUnitToken(const TOrlixCssToken& t) {
  if (t.Kind != ctkDimension) return false;
  const std::string u = AsciiLowerCase(t.Value);
  return u == "em" || u == "rem" || u == "ex" || u == "ch" || u == "vw" || u == "vh" || u == "vmin" || u == "vmax";
}

uint8_t RoundByte(double v) {
  v = std::clamp(v, 0.0, 255.0);
  // nearbyint follows the current rounding mode, which by default sends ties to the even number:
  // 127.5 becomes 128 and 126.5 becomes 126.
  return static_cast<uint8_t>(std::nearbyint(v));
}

}  // namespace

namespace {
// ClampMagnitude, inlined where every length passes.
inline float ClampTo(double value, double limit) {
  if (std::isnan(value)) return static_cast<float>(value);
  return static_cast<float>(std::clamp(value, -limit, limit));
}
}  // namespace

float ClampMagnitude(double value, double limit) { return ClampTo(value, limit); }

// Returns null outside the list, so a caller can probe for an optional token; ParseLength,
// ParseAngle, ParseColor and TokenDelimiter all accept that null.
const TOrlixCssToken* ValueTokenAt(TOrlixCssTokenSpan list, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
  return list[static_cast<size_t>(index)].get();
}

void TOrlixIdentText::SetUnfolded(std::string_view text) {
  const bool custom = text.size() >= 2 && text[0] == '-' && text[1] == '-';
  if (text.size() > kShort) {
    FLong.assign(text);
    if (!custom) AsciiLowerCaseInPlace(FLong);
    return;
  }
  for (char c : text) FShort[FSize++] = c;
}

// Kinds 1 to 127 are the delimiter character itself. Other kinds give 0, which matches no
// operator, so callers can compare the result directly.
char TokenDelimiter(const TOrlixCssToken* token) {
  if (token == nullptr || token->Kind < 1 || token->Kind > 127) return 0;
  return static_cast<char>(token->Kind);
}

// The result is the keyword's place in the list plus base, so with base 1 the third keyword gives
// 3. Reordering a list therefore changes the stored values. On failure value is left untouched.
bool ParseKeyword(const TOrlixCssToken* token, int32_t& value, const TOrlixKeywordIndex& list, int32_t base) {
  const TOrlixIdentText ident = TokenIdentText(token);
  if (ident.empty()) return false;
  const int32_t i = list.Find(ident);
  if (i < 0) return false;
  value = base + i;
  return true;
}

// Same contract as the overload above, but the list is a semicolon-separated string searched on
// each call.
bool ParseKeyword(const TOrlixCssToken* token, int32_t& value, std::string_view list, int32_t base) {
  const TOrlixIdentText ident = TokenIdentText(token);
  if (ident.empty()) return false;
  const int32_t i = ListIndexOf(ident, list, -1, ';');
  if (i < 0) return false;
  value = base + i;
  return true;
}

namespace {
// The index of a unit (any ASCII case) in kUnits, or -1. Every length is read here, so the name is
// folded on the stack and px, by far the most common, is found without a search.
int32_t UnitIndex(std::string_view unit) {
  constexpr size_t kLongest = 5;  // "cqmin", "cqmax"
  // Setting bit 5 turns only 'P' and 'p' into 'p', only 'X' and 'x' into 'x'.
  if (unit.size() == 2 && (unit[0] | 0x20) == 'p' && (unit[1] | 0x20) == 'x') return 8;
  // Longer names can't match any unit, and this check also keeps the loop inside the buffer. A
  // longer unit added to kUnits needs a larger kLongest.
  if (unit.empty() || unit.size() > kLongest) return -1;
  char lower[kLongest];
  for (size_t i = 0; i < unit.size(); ++i) {
    const char c = unit[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return ListIndexOf(std::string_view(lower, unit.size()), kUnits, -1, ';');
}
}  // namespace

namespace {
bool ParseLengthValue(const TOrlixCssToken* token, TOrlixCssLength& len, TOrlixLengthOptions options);
}  // namespace

// A matching keyword is stored as a predefined length that holds its list position, so callers
// depend on the order of keywords. An identifier not in the list falls through to
// ParseLengthValue, which refuses it.
bool ParseLength(const TOrlixCssToken* token, TOrlixCssLength& len, TOrlixLengthOptions options,
                 std::string_view keywords) {
  if (token == nullptr) return false;
  if (!keywords.empty() && token->Kind == ctkIdent) {
    const int32_t i = ListIndexOf(TokenIdentText(token), keywords, -1, ';');
    if (i >= 0) {
      len = TOrlixCssLength::MakePredefined(i);
      return true;
    }
  }
  return ParseLengthValue(token, len, options);
}

bool ParseLength(const TOrlixCssToken* token, TOrlixCssLength& len, TOrlixLengthOptions options,
                 const TOrlixKeywordIndex& keywords) {
  if (token == nullptr) return false;
  if (token->Kind == ctkIdent) {
    const int32_t i = keywords.Find(TokenIdentText(token));
    if (i >= 0) {
      len = TOrlixCssLength::MakePredefined(i);
      return true;
    }
  }
  return ParseLengthValue(token, len, options);
}

namespace {
bool ParseLengthValue(const TOrlixCssToken* token, TOrlixCssLength& len, TOrlixLengthOptions options) {
  const bool nonNegative = options & loNonNegative;
  switch (token->Kind) {
    case ctkNumber:
      if (nonNegative && token->Number < 0) return false;
      if ((options & loInteger) && token->IsNumberType) return false;
      // A zero that gets this far needs no unit and no number option, and is stored as 0px, not as
      // a unitless value.
      if (token->Number == 0) {
        len = TOrlixCssLength::Make(0, cssUnitsPx);
        return true;
      }
      // Other unitless numbers pass only where the property asked for numbers or integers.
      if (!(options & (loNumber | loInteger))) return false;
      len = TOrlixCssLength::Make(ClampTo(token->Number, kNumberLimit), cssUnitsNone);
      return true;
    case ctkPercentage:
      if (!(options & loPercent) || (nonNegative && token->Number < 0)) return false;
      len = TOrlixCssLength::Make(ClampTo(token->Number, kLengthLimit), cssUnitsPercentage);
      return true;
    case ctkDimension: {
      if (!(options & loLength) || (nonNegative && token->Number < 0)) return false;
      const int32_t unit = UnitIndex(token->Value);
      if (unit < 0) return false;
      // Relies on TOrlixCssUnits following the order of kUnits, shifted by one: px is at index 8
      // and becomes unit value 9. The unit is kept as written here, so fr and cqw are accepted
      // although calc() can't convert them.
      len = TOrlixCssLength::Make(ClampTo(token->Number, kLengthLimit), static_cast<TOrlixCssUnits>(unit + 1));
      return true;
    }
    case ctkFunctionBlock:
      // Math functions need a length or percentage option; a property that takes only numbers
      // refuses even calc(2).
      if (!(options & (loLength | loPercent))) return false;
      if (SameTextLower(token->Value, "calc")) {
        return ParseCalc(token->Children, nonNegative, options & (loNumber | loInteger), len);
      }
      if (IsMathFunctionName(token->Value)) return ParseMathFunction(token->Value, token->Children, len);
      return false;
    default:
      return false;
  }
}

}  // namespace

// Reduces the expression to a calc length with px and percentage parts, or to a unitless number
// when the result is a nonzero plain number and allowNumber is set.
bool ParseCalc(TOrlixCssTokenSpan args, bool nonNegative, bool allowNumber, TOrlixCssLength& len) {
  if (args.empty()) return false;
  TCalcReader reader(args);
  TOrlixCalcValue v;
  if (!reader.Sum(v)) return false;
  v.Px = ClampMagnitude(v.Px, kLengthLimit);
  v.Percent = ClampMagnitude(v.Percent, kLengthLimit);
  // A result with no positive part becomes zero, where a plain negative length would be refused.
  // Mixed signs such as -5px + 10% are kept, because the final sign depends on the percentage
  // basis.
  if (nonNegative && v.Px <= 0 && v.Percent <= 0) v.Px = v.Percent = 0;
  // A plain zero skips this branch, so calc(0) is accepted as a zero length even without
  // allowNumber.
  if (v.IsNumber && v.Px != 0) {
    if (!allowNumber) return false;
    len = TOrlixCssLength::Make(v.Px, cssUnitsNone);
    return true;
  }
  len = TOrlixCssLength::MakeCalc(v.Px, v.Percent);
  return true;
}

bool IsMathFunctionName(const std::string& name) {
  const std::string lower = AsciiLowerCase(name);
  // calc is left out because ParseLengthValue handles it first, with the sign and number options.
  return lower == "min" || lower == "max" || lower == "clamp";
}

// Each comma-separated argument becomes a px and percentage pair at the same index in px and pct.
// For min() and max() the pairs are then merged to at most three.
bool ParseMathFunction(const std::string& name, TOrlixCssTokenSpan args, TOrlixCssLength& len) {
  if (args.empty()) return false;
  const std::string lower = AsciiLowerCase(name);
  const TOrlixMathKind kind = lower == "min" ? mkMin : lower == "max" ? mkMax : lower == "clamp" ? mkClamp : mkNone;
  if (kind == mkNone) return false;
  std::vector<float> px, pct;
  TCalcReader reader(args);
  for (;;) {
    TOrlixCalcValue v;
    // A missing argument fails here, since Sum needs at least one operand: min(1px,) is refused.
    if (!reader.Sum(v)) return false;
    px.push_back(v.Px);
    pct.push_back(v.Percent);
    reader.Skip();
    if (reader.AtEnd()) break;
    if (TokenDelimiter(reader.Tokens[reader.Index].get()) != ',') return false;
    ++reader.Index;
    if (px.size() > 1000) return false;
  }
  // clamp() keeps its three arguments unmerged, because their positions carry the meaning.
  if (kind == mkClamp) {
    if (px.size() != 3) return false;
    len = TOrlixCssLength::MakeMath(kind, px, pct);
    return true;
  }
  std::vector<float> outPx, outPct;
  bool hasPx = false, hasPct = false;
  float keptPx = 0, keptPct = 0;
  auto better = [&](float candidate, float current) {
    return kind == mkMin ? candidate < current : candidate > current;
  };
  // Pure px terms compare with each other at once, and so do pure percentages; mixed terms have to
  // be kept as they are. For example, min(10px, 20px, 5%) shrinks to the pairs 10px and 5%. An
  // argument with both parts zero counts as px.
  for (size_t i = 0; i < px.size(); ++i) {
    if (px[i] != 0 && pct[i] != 0) {
      outPx.push_back(px[i]);
      outPct.push_back(pct[i]);
    } else if (px[i] == 0 && pct[i] != 0) {
      if (!hasPct || better(pct[i], keptPct)) keptPct = pct[i];
      hasPct = true;
    } else {
      if (!hasPx || better(px[i], keptPx)) keptPx = px[i];
      hasPx = true;
    }
  }
  if (hasPx) {
    outPx.push_back(keptPx);
    outPct.push_back(0);
  }
  if (hasPct) {
    outPx.push_back(0);
    outPct.push_back(keptPct);
  }
  // More than three remaining terms are refused. max(1px + 1%, 2px + 2%, 5px, 7px) just fits, as
  // two mixed terms plus 7px.
  if (outPx.empty() || outPx.size() > 3) return false;
  len = TOrlixCssLength::MakeMath(kind, outPx, outPct);
  return true;
}

// Converts to degrees without wrapping, so 2turn gives 720. Where percentages are allowed, 100% is
// a full circle and 25% gives 90.
bool ParseAngle(const TOrlixCssToken* token, float& degrees, bool allowPercent) {
  if (token == nullptr) return false;
  if (token->Kind == ctkPercentage) {
    if (!allowPercent) return false;
    degrees = static_cast<float>(token->Number / 100.0 * 360.0);
    return true;
  }
  if (token->Kind == ctkNumber) {
    // Zero is the one number accepted without a unit.
    if (token->Number != 0) return false;
    degrees = 0;
    return true;
  }
  if (token->Kind != ctkDimension) return false;
  const std::string unit = AsciiLowerCase(token->Value);
  double d = token->Number;
  if (unit == "deg") {
  } else if (unit == "grad") {
    d *= 0.9;
  } else if (unit == "rad") {
    d = d * 180.0 / 3.141592653589793;
  } else if (unit == "turn") {
    d *= 360.0;
  } else {
    return false;
  }
  degrees = static_cast<float>(d);
  return true;
}

// Looks inside nested blocks too, so calc(1px + var(--a)) counts.
bool HasVarReference(TOrlixCssTokenSpan list) {
  return ContainsFunction(list, [](const TOrlixCssToken& t) { return IsFunction(&t, "var"); });
}

namespace {
// Up to four bytes folded to lower case in one integer, to compare short names with constants.
uint32_t PackLower(std::string_view s) {
  uint32_t v = 0;
  for (size_t i = 0; i < s.size() && i < 4; ++i) v |= uint32_t{AsciiLowerChar(static_cast<uint8_t>(s[i]))} << (8 * i);
  return v;
}
// Takes at most four characters, since a fifth would shift by the full 32 bits.
constexpr uint32_t Pack(std::string_view s) {
  uint32_t v = 0;
  for (size_t i = 0; i < s.size(); ++i) v |= uint32_t{static_cast<uint8_t>(s[i])} << (8 * i);
  return v;
}

bool IsMathName(std::string_view name) {
  if (name.size() == 5) return SameTextLower(name, "clamp");
  const uint32_t v = PackLower(name);
  return (name.size() == 3 && (v == Pack("min") || v == Pack("max"))) || (name.size() == 4 && v == Pack("calc"));
}

// The relative units that HasRelativeUnit looks for, in any ASCII case, without a folded copy.
bool IsRelativeUnitName(std::string_view unit) {
  const uint32_t v = PackLower(unit);
  switch (unit.size()) {
    case 2:
      return v == Pack("em") || v == Pack("ex") || v == Pack("ch") || v == Pack("vw") || v == Pack("vh");
    case 3:
      return v == Pack("rem");
    case 4:
      return v == Pack("vmin") || v == Pack("vmax");
    default:
      return false;
  }
}

// inMath is passed down by value, so it holds for everything nested in a math function, such as
// the em in calc((2em + 1px) * 3), but not for the function's siblings.
void ScanTokens(TOrlixCssTokenSpan list, bool inMath, TOrlixValueScan& scan) {
  for (const auto& t : list) {
    if (t->Kind == ctkDimension) {
      // A plain 2em outside math doesn't count.
      if (inMath && IsRelativeUnitName(t->Value)) scan.RelativeMath = true;
      continue;
    }
    if (!t->IsBlock()) continue;
    bool math = inMath;
    if (t->Kind == ctkFunctionBlock) {
      if (t->Value.size() == 3 && PackLower(t->Value) == Pack("var")) {
        // The first var() ends the whole walk, so RelativeMath then reflects just the tokens
        // before it. Check Var first.
        scan.Var = true;
        return;
      }
      math = math || IsMathName(t->Value);
    }
    ScanTokens(t->Children, math, scan);
    if (scan.Var) return;
  }
}
}  // namespace

// Answers in one walk what HasVarReference and HasRelativeMath would look for separately.
TOrlixValueScan ScanValueBlocks(TOrlixCssTokenSpan list) {
  TOrlixValueScan scan;
  ScanTokens(list, false, scan);
  return scan;
}

bool HasRelativeUnit(TOrlixCssTokenSpan list) { return ContainsFunction(list, IsRelativeUnitToken); }

bool HasRelativeMath(TOrlixCssTokenSpan list) {
  return ContainsFunction(list, [](const TOrlixCssToken& t) {
    return (IsFunction(&t, "calc") || IsFunction(&t, "min") || IsFunction(&t, "max") || IsFunction(&t, "clamp")) &&
           HasRelativeUnit(t.Children);
  });
}

namespace {
// An ident token's colour from its folded text.
bool ParseColorIdent(const TOrlixIdentText& name, TOrlixWebColor& color) {
  if (name == "currentcolor") {
    color = TOrlixWebColor::CurrentColor;
    return true;
  }
  return TOrlixWebColor::FromName(name, color);
}
}  // namespace

bool ParseColor(const TOrlixCssToken* token, TOrlixWebColor& color) {
  if (token == nullptr) return false;
  if (token->Kind == ctkHash) {
    // FromHex drops one leading '#'; a name that starts with an escaped '#' is no colour.
    const std::string_view hex = token->Value;
    return (hex.empty() || hex[0] != '#') && TOrlixWebColor::FromHex(hex, color);
  }
  if (token->Kind == ctkIdent) return ParseColorIdent(TokenIdentText(token), color);
  if (token->Kind == ctkFunctionBlock) {
    // The colour functions' names have three or four letters, folded on the stack.
    const std::string_view raw = token->Value;
    // The length check comes before the copy and keeps it inside the four-byte buffer.
    if (raw.size() != 3 && raw.size() != 4) return false;
    char lower[4];
    for (size_t i = 0; i < raw.size(); ++i)
      lower[i] = raw[i] >= 'A' && raw[i] <= 'Z' ? static_cast<char>(raw[i] + 32) : raw[i];
    const std::string_view name(lower, raw.size());
    if (name == "rgb" || name == "rgba" || name == "hsl" || name == "hsla") {
      return ParseColorFunction(std::string(name), token->Children, color);
    }
  }
  return false;
}

// Gathers three or four components into c, then converts them. The name must already be lower
// case, as ParseColor passes it; a name other than hsl or hsla is read as rgb.
bool ParseColorFunction(const std::string& lowerName, TOrlixCssTokenSpan args, TOrlixWebColor& color) {
  const bool hsl = lowerName == "hsl" || lowerName == "hsla";
  // Alpha is kept on a scale of 0 to 255 and starts at 255, so a colour without a fourth component
  // is opaque.
  double c[4] = {0, 0, 0, 255};
  int n = 0;
  for (const auto& t : args) {
    // Commas, slashes and spaces are skipped alike, so rgb(1, 2, 3, 0.5) and rgb(1 2 3 / 50%) give
    // the same colour.
    if (t->Kind == ctkWhitespace || t->Kind == ',' || t->Kind == '/') continue;
    if (n == 4) return false;
    if (t->Kind == ctkNumber || t->Kind == ctkPercentage) {
      const bool pct = t->Kind == ctkPercentage;
      const double v = t->Number;
      if (n == 3) {
        // An alpha of 0.5 or 50% becomes 127.5, which RoundByte later makes 128.
        c[3] = std::clamp(pct ? v / 100.0 * 255.0 : v * 255.0, 0.0, 255.0);
      } else if (hsl && n == 0) {
        c[0] = v;
      } else if (hsl) {
        c[n] = std::clamp(v, 0.0, 100.0);
      } else {
        c[n] = std::clamp(pct ? v / 100.0 * 255.0 : v, 0.0, 255.0);
      }
    } else if (t->Kind == ctkDimension && hsl && n == 0) {
      float deg = 0;
      if (!ParseAngle(t.get(), deg, false)) return false;
      c[0] = deg;
    } else {
      return false;
    }
    ++n;
  }
  if (n < 3) return false;
  if (!hsl) {
    color = TOrlixWebColor::Make(RoundByte(c[0]), RoundByte(c[1]), RoundByte(c[2]), RoundByte(c[3]));
    return true;
  }
  double h = c[0];
  if (!std::isfinite(h)) h = 0;
  // Brings the hue into one turn: 750 becomes 30, and -30 stays -30 until the next line makes it
  // 330.
  h = h - 360.0 * std::trunc(h / 360.0);
  if (h < 0) h += 360.0;
  float r = 0, g = 0, b = 0;
  HslToRgb(static_cast<float>(h), static_cast<float>(c[1]), static_cast<float>(c[2]), r, g, b);
  color = TOrlixWebColor::Make(RoundByte(r * 255.0), RoundByte(g * 255.0), RoundByte(b * 255.0), RoundByte(c[3]));
  return true;
}

// "auto" gives the same result as currentcolor, so a caller can't tell the two apart afterwards.
bool ParseColorOrAuto(const TOrlixCssToken* token, TOrlixWebColor& color) {
  if (token == nullptr || token->Kind != ctkIdent) return ParseColor(token, color);
  // The ident is folded once for both questions.
  const TOrlixIdentText ident = TokenIdentText(token);
  if (ident == "auto") {
    color = TOrlixWebColor::CurrentColor;
    return true;
  }
  return ParseColorIdent(ident, color);
}

// Returns how many colours were read, or 0 if the list is empty, has more than four tokens or
// holds one that is not a colour. Whitespace tokens also make it fail, so they must be removed
// first. After a 0, the first entries of colors may already be overwritten.
int32_t ParseColorList(TOrlixCssTokenSpan list, TOrlixWebColor (&colors)[4]) {
  if (list.empty() || list.size() > 4) return 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!ParseColor(list[i].get(), colors[i])) return 0;
  }
  return static_cast<int32_t>(list.size());
}
