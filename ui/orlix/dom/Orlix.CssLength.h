// A specified CSS length: a number with a unit, a percentage, a keyword of the property's own
// keyword list, a calc() sum of px and percent, or a min()/max()/clamp() of up to three such sums.
// Units other than px are converted by the computed-style code (relative units from the font and
// viewport, absolute ones through AbsoluteLengthToPx); ToPx resolves only percentages, calc() and
// the math functions and returns the number of any other unit as it stands.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "ui/orlix/dom/Orlix.Types.h"

enum TOrlixMathKind : uint8_t { mkNone, mkMin, mkMax, mkClamp };

struct TOrlixCssLength {
  float Value = 0;        // the number; for calc and math values the px part of the first argument
  float CalcPercent = 0;  // the percent part of a calc value or of the first math argument
  int32_t Predef = 0;     // keyword index, valid when IsPredef
  TOrlixCssUnits Units = cssUnitsNone;
  bool IsPredef = false;
  TOrlixMathKind MathKind = mkNone;
  int32_t ArgCount = 0;          // math arguments, 1..3; 0 when not a math value
  float ArgPx[2] = {0, 0};       // px parts of math arguments 2 and 3
  float ArgPercent[2] = {0, 0};  // percent parts of math arguments 2 and 3

  static TOrlixCssLength Make(float value, TOrlixCssUnits units);
  // percent 0 gives px, px 0 (and percent not 0) a percentage, both non-zero a calc value.
  static TOrlixCssLength MakeCalc(float px, float percent);
  // A min()/max()/clamp() value; px and percent have the same length, 1..3 (extra entries are
  // ignored).
  static TOrlixCssLength MakeMath(TOrlixMathKind kind, std::span<const float> px, std::span<const float> percent);
  static TOrlixCssLength MakePredefined(int32_t index);

  bool IsPredefined() const { return IsPredef; }
  bool IsCalc() const { return Units == cssUnitsCalc && MathKind == mkNone; }
  bool IsMath() const { return MathKind != mkNone; }
  // Resolving needs the percentage base.
  bool HasPercent() const;
  int32_t GetPredef() const { return IsPredef ? Predef : 0; }
  float GetValue() const { return IsPredef ? 0.0f : Value; }
  float GetCalcPercent() const { return CalcPercent; }
  TOrlixCssUnits GetUnits() const { return Units; }
  // Makes the length a plain value (Predef keeps its old number).
  void SetValue(float value, TOrlixCssUnits units);
  // Makes the length a keyword (Value and Units keep their old contents).
  void SetPredef(int32_t index);
  // The length in px against the percentage base; keywords give 0. Clamped by ClampCssFloat.
  // Inline for a number or a percentage: layouts resolve edges millions of times on a large page.
  float ToPx(float percentBase) const;

  bool operator==(const TOrlixCssLength&) const = default;

 private:
  // ToPx of a calc() or math value.
  float MathToPx(float percentBase) const;
};

struct TOrlixCssSize {
  TOrlixCssLength Width, Height;

  static TOrlixCssSize Make(const TOrlixCssLength& width, const TOrlixCssLength& height) { return {width, height}; }
  bool operator==(const TOrlixCssSize&) const = default;
};

// Absolute units at 96 px per inch (in, cm, mm, pt, pc); px itself and every other unit give false
// and px = 0.
bool AbsoluteLengthToPx(TOrlixCssUnits units, float value, float& px);
// NaN gives 0; the value is limited to -1e7..1e7.
inline float ClampCssFloat(float value) {
  if (std::isnan(value)) return 0;
  return std::clamp(value, -1e7f, 1e7f);
}

inline float TOrlixCssLength::ToPx(float percentBase) const {
  if (IsPredef) return 0;
  if (MathKind != mkNone || Units == cssUnitsCalc) return MathToPx(percentBase);
  return ClampCssFloat(Units == cssUnitsPercentage ? percentBase * Value / 100 : Value);
}
