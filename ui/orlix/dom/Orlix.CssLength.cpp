/*
 * Builds the forms a CSS length can take and turns calc and math values into px. Each sum is a px
 * part plus a percent part: the first sit in Value and CalcPercent, the second and third in ArgPx
 * and ArgPercent. MathToPx is the slow path behind the inline ToPx, and AbsoluteLengthToPx is a
 * separate conversion that needs no base.
 */
#include "ui/orlix/dom/Orlix.CssLength.h"

#include <algorithm>
#include <cmath>

TOrlixCssLength TOrlixCssLength::Make(float value, TOrlixCssUnits units) {
  TOrlixCssLength len;
  len.Value = value;
  len.Units = units;
  return len;
}

TOrlixCssLength TOrlixCssLength::MakeCalc(float px, float percent) {
  // Percent is tested first, so two zeros give 0 px and not 0%, and HasPercent is then false.
  if (percent == 0) return Make(px, cssUnitsPx);
  if (px == 0) return Make(percent, cssUnitsPercentage);
  TOrlixCssLength len = Make(px, cssUnitsCalc);
  len.CalcPercent = percent;
  return len;
}

TOrlixCssLength TOrlixCssLength::MakeMath(TOrlixMathKind kind, std::span<const float> px,
                                          std::span<const float> percent) {
  TOrlixCssLength len = Make(0, cssUnitsCalc);
  len.MathKind = kind;
  // The cap of 3 keeps the index i - 1 below within the two-entry argument arrays.
  const size_t count = std::min<size_t>({px.size(), percent.size(), 3});
  len.ArgCount = static_cast<int32_t>(count);
  if (count >= 1) {
    len.Value = px[0];
    len.CalcPercent = percent[0];
  }
  for (size_t i = 1; i < count; ++i) {
    len.ArgPx[i - 1] = px[i];
    len.ArgPercent[i - 1] = percent[i];
  }
  return len;
}

TOrlixCssLength TOrlixCssLength::MakePredefined(int32_t index) {
  TOrlixCssLength len;
  len.IsPredef = true;
  len.Predef = index;
  return len;
}

bool TOrlixCssLength::HasPercent() const {
  if (IsPredef) return false;
  // Slots of absent arguments keep their default 0, so both can be tested whatever ArgCount is.
  if (MathKind != mkNone) return CalcPercent != 0 || ArgPercent[0] != 0 || ArgPercent[1] != 0;
  if (Units == cssUnitsPercentage) return true;
  return Units == cssUnitsCalc && CalcPercent != 0;
}

void TOrlixCssLength::SetValue(float value, TOrlixCssUnits units) {
  Value = value;
  Units = units;
  CalcPercent = 0;
  IsPredef = false;
  MathKind = mkNone;
  ArgCount = 0;
}

void TOrlixCssLength::SetPredef(int32_t index) {
  Predef = index;
  IsPredef = true;
  CalcPercent = 0;
  MathKind = mkNone;
  ArgCount = 0;
}

float TOrlixCssLength::MathToPx(float percentBase) const {
  float result;
  if (MathKind != mkNone) {
    // For clamp(10px, 50%, 300px) and a base of 400 the arguments become 10, 200 and 300, and the
    // result is 200.
    const float args[3] = {percentBase * CalcPercent / 100 + Value, percentBase * ArgPercent[0] / 100 + ArgPx[0],
                           percentBase * ArgPercent[1] / 100 + ArgPx[1]};
    const int32_t count = std::clamp<int32_t>(ArgCount, 1, 3);
    switch (MathKind) {
      case mkMin:
        result = *std::min_element(args, args + count);
        break;
      case mkMax:
        result = *std::max_element(args, args + count);
        break;
      default:
        // The lower bound is applied last and so wins over a smaller upper one: 50, 20, 30 gives
        // 50.
        result = std::max(args[0], std::min(args[1], args[2]));
        break;
    }
  } else {
    result = percentBase * CalcPercent / 100 + Value;
  }
  return ClampCssFloat(result);
}

bool AbsoluteLengthToPx(TOrlixCssUnits units, float value, float& px) {
  switch (units) {
    case cssUnitsIn:
      px = value * 96;
      return true;
    case cssUnitsCm:
      // An inch is 2.54 cm, so 2.54cm, 25.4mm, 72pt and 6pc all come to about 96 px.
      px = value * 96 / 2.54f;
      return true;
    case cssUnitsMm:
      px = value * 96 / 25.4f;
      return true;
    case cssUnitsPt:
      px = value * 96 / 72;
      return true;
    case cssUnitsPc:
      px = value * 96 / 6;
      return true;
    default:
      px = 0;
      return false;
  }
}
