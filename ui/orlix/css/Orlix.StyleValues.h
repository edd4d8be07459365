// Single CSS tokens to numbers: lengths, percentages and numbers as TOrlixCssLength, the math
// functions calc(), min(), max() and clamp(), angles in degrees, keywords of a list, and colours
// (hex, names, currentcolor, rgb()/rgba()/hsl()/hsla()). Every parser answers false and leaves its
// out value untouched when the token does not fit; nothing raises.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/orlix/css/Orlix.CssTokenizer.h"
#include "ui/orlix/dom/Orlix.CssLength.h"
#include "ui/orlix/dom/Orlix.Utils.h"
#include "ui/orlix/dom/Orlix.WebColor.h"

// What ParseLength may accept (bits).
using TOrlixLengthOptions = uint32_t;
constexpr TOrlixLengthOptions loLength = 1;
constexpr TOrlixLengthOptions loPercent = 2;
constexpr TOrlixLengthOptions loNumber = 4;
constexpr TOrlixLengthOptions loInteger = 8;  // plain numbers without fraction or exponent
constexpr TOrlixLengthOptions loNonNegative = 16;

// The value of a calc() sub-expression.
struct TOrlixCalcValue {
  float Px = 0;
  float Percent = 0;
  bool IsNumber = false;  // a unit-less number, held in Px
};

// What font- and viewport-relative units inside math functions resolve against, in px. ExSize or
// ChSize 0 means unknown.
struct TOrlixCalcContext {
  float EmSize = 0, RemSize = 0, ExSize = 0, ChSize = 0, ViewportWidth = 0, ViewportHeight = 0;
};
// Set only while a declaration block parses a deferred value again for one element.
extern const TOrlixCalcContext* CalcContext;

bool ParseLength(const TOrlixCssToken* token, TOrlixCssLength& len, TOrlixLengthOptions options,
                 std::string_view keywords);
// The same with the keyword list indexed (for lists read by the thousand).
bool ParseLength(const TOrlixCssToken* token, TOrlixCssLength& len, TOrlixLengthOptions options,
                 const TOrlixKeywordIndex& keywords);
bool ParseCalc(TOrlixCssTokenSpan args, bool nonNegative, bool allowNumber, TOrlixCssLength& len);
bool ParseMathFunction(const std::string& name, TOrlixCssTokenSpan args, TOrlixCssLength& len);
bool IsMathFunctionName(const std::string& name);
bool ParseAngle(const TOrlixCssToken* token, float& degrees, bool allowPercent);
// value = base + the index of the token's ident in the ";" list.
bool ParseKeyword(const TOrlixCssToken* token, int32_t& value, std::string_view list, int32_t base);
bool ParseKeyword(const TOrlixCssToken* token, int32_t& value, const TOrlixKeywordIndex& list, int32_t base);

bool HasVarReference(TOrlixCssTokenSpan list);
// What makes a declaration's value wait: a var() call anywhere in it (Var), or a math function
// with a font- or viewport-relative unit anywhere inside (RelativeMath, not looked for once Var is
// found). One walk for both questions.
struct TOrlixValueScan {
  bool Var = false;
  bool RelativeMath = false;
};
TOrlixValueScan ScanValue(TOrlixCssTokenSpan list);
bool HasRelativeUnit(TOrlixCssTokenSpan list);
bool HasRelativeMath(TOrlixCssTokenSpan list);

const TOrlixCssToken* ValueTokenAt(TOrlixCssTokenSpan list, int32_t index);
// The lower-case text of an ident token (a custom name "--x" as written), empty for any other
// token. Every keyword is read through it, so a short name is folded into the object itself and
// costs no heap string.
class TOrlixIdentText {
 public:
  explicit TOrlixIdentText(const TOrlixCssToken* token) {
    if (token == nullptr || token->Kind != ctkIdent) return;
    const std::string_view text = token->Value;
    if (text.size() > kShort || (text.size() >= 2 && text[0] == '-' && text[1] == '-')) {
      SetUnfolded(text);
      return;
    }
    size_t n = 0;
    for (const char c : text) FShort[n++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    FSize = n;
  }
  std::string_view View() const { return FLong.empty() ? std::string_view(FShort, FSize) : std::string_view(FLong); }
  operator std::string_view() const { return View(); }
  bool empty() const { return FSize == 0 && FLong.empty(); }
  friend bool operator==(const TOrlixIdentText& a, std::string_view b) { return a.View() == b; }

 private:
  static constexpr size_t kShort = 32;
  // A custom name as written, or a long ident folded into FLong.
  void SetUnfolded(std::string_view text);

  char FShort[kShort];
  size_t FSize = 0;
  std::string FLong;
};
inline TOrlixIdentText TokenIdentText(const TOrlixCssToken* token) { return TOrlixIdentText(token); }
// The character of a delimiter token (kind 1..127), else 0.
char TokenDelimiter(const TOrlixCssToken* token);
// Limits the magnitude; NaN passes unchanged.
float ClampMagnitude(double value, double limit);

bool ParseColor(const TOrlixCssToken* token, TOrlixWebColor& color);
bool ParseColorFunction(const std::string& lowerName, TOrlixCssTokenSpan args, TOrlixWebColor& color);
// A colour, or "auto"/"currentcolor" as the current colour.
bool ParseColorOrAuto(const TOrlixCssToken* token, TOrlixWebColor& color);
// One to four colours; the count, 0 when empty, longer than four or an item is no colour.
int32_t ParseColorList(TOrlixCssTokenSpan list, TOrlixWebColor (&colors)[4]);
