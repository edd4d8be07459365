// The small value types that every layer of the rendering engine passes around: the CSS unit
// enumeration and the geometry records of layout and painting. Lengths are single-precision CSS
// pixels; 96 px make one inch.
#pragma once

#include <cstdint>

class TOrlixRenderItem;

// Units of a CSS length, in this order (0..23). cssUnitsNone marks a unitless number,
// cssUnitsCalc a calc() or min()/max()/clamp() value. The unit list
// "%;in;cm;mm;em;ex;pt;pc;px;vw;vh;vmin;vmax;rem;ch;fr;cqw;cqh;cqi;cqb;cqmin;cqmax" maps index i to
// value i + 1.
enum TOrlixCssUnits : uint8_t {
  cssUnitsNone,
  cssUnitsPercentage,
  cssUnitsIn,
  cssUnitsCm,
  cssUnitsMm,
  cssUnitsEm,
  cssUnitsEx,
  cssUnitsPt,
  cssUnitsPc,
  cssUnitsPx,
  cssUnitsVw,
  cssUnitsVh,
  cssUnitsVmin,
  cssUnitsVmax,
  cssUnitsRem,
  cssUnitsCh,
  cssUnitsFr,
  cssUnitsCqw,
  cssUnitsCqh,
  cssUnitsCqi,
  cssUnitsCqb,
  cssUnitsCqmin,
  cssUnitsCqmax,
  cssUnitsCalc,
};

// Float and clear of the computed style; the orders equal the keyword lists "none;left;right" and
// "none;left;right;both".
enum TOrlixElementFloat : uint8_t { efNone, efLeft, efRight };
enum TOrlixElementClear : uint8_t { ecNone, ecLeft, ecRight, ecBoth };

// Edge widths of margins, paddings or borders.
struct TOrlixMargins {
  float Left = 0, Right = 0, Top = 0, Bottom = 0;

  float HorzTotal() const { return Left + Right; }
  float VertTotal() const { return Top + Bottom; }
  void Clear() { Left = Right = Top = Bottom = 0; }
};

struct TOrlixPoint {
  float X = 0, Y = 0;

  static TOrlixPoint Make(float x, float y) { return {x, y}; }
};

struct TOrlixSize {
  float Width = 0, Height = 0;

  static TOrlixSize Make(float width, float height) { return {width, height}; }
};

// A rectangle: right = X + Width, bottom = Y + Height.
struct TOrlixPosition {
  float X = 0, Y = 0, Width = 0, Height = 0;

  static TOrlixPosition Make(float x, float y, float width, float height) { return {x, y, width, height}; }
  float Right() const { return X + Width; }
  float Bottom() const { return Y + Height; }
  // Edges inclusive: rectangles that only touch intersect.
  bool Intersects(const TOrlixPosition& other) const;
  // Half-open: X <= x < Right and Y <= y < Bottom.
  bool ContainsPoint(float x, float y) const { return X <= x && x < Right() && Y <= y && y < Bottom(); }
  void MoveTo(float x, float y) {
    X = x;
    Y = y;
  }
  void Clear() { X = Y = Width = Height = 0; }
  // Rounds the edges (not the sizes) to whole pixels, halves to even.
  void RoundToPixels();
  void Inflate(const TOrlixMargins& m);
  void Deflate(const TOrlixMargins& m);
};

// Filled by the canvas when it creates a font. SubShift is what a vertical-align: sub box is
// lowered by and SuperShift what a super box is raised by (0.25 and 0.35 of the ascent).
struct TOrlixFontMetrics {
  float FontSize = 0;  // the em size
  float Height = 0;    // line height: ascent + descent + line gap
  float Ascent = 0;
  float Descent = 0;
  float XHeight = 0;
  float ChWidth = 0;  // average advance
  float SubShift = 0;
  float SuperShift = 0;
  bool Measured = false;  // a real font was measured

  bool operator==(const TOrlixFontMetrics&) const = default;

  float BaselineFromBottom() const { return Descent; }
  void SetShifts() {
    SubShift = 0.25f * Ascent;
    SuperShift = 0.35f * Ascent;
  }
};

// Filled by the host container, read by the media queries. MediaType is 1 + the index in
// "all;print;screen;tty;tv;projection;handheld;braille;embossed;aural;speech" (3 is screen).
struct TOrlixMediaFeatures {
  uint8_t MediaType = 0;
  float Width = 0, Height = 0;
  float DeviceWidth = 0, DeviceHeight = 0;
  int32_t Color = 0;       // bits per component
  int32_t ColorIndex = 0;  // entries
  int32_t Monochrome = 0;  // bits
  float Resolution = 0;    // dots per inch
  bool PrefersDark = false;

  void Clear() { *this = TOrlixMediaFeatures{}; }
};

// One size of a containing block: Kind 0 fixed, 2 unset, 3 none.
struct TOrlixSizeSpec {
  float Value = 0;
  uint8_t Kind = 0;

  static TOrlixSizeSpec Make(uint8_t kind, float value) { return {value, kind}; }
};

// The size a box lays out against.
struct TOrlixContainingBlock {
  TOrlixSizeSpec Width, Width2, MinWidth, MaxWidth, Height, MinHeight, MaxHeight;
  int32_t Index = 0;
  uint32_t Mode = 0;
  // The width that percentages of the box's width, its limits and its horizontal edges resolve
  // against, when that is not Width (a box beside floats is offered the room they leave, a share
  // of its containing block's width); negative for Width. A box passes none on.
  float PercentWidth = -1;

  float PercentBase() const { return PercentWidth >= 0 ? PercentWidth : Width.Value; }
  // Width, Width2 and Height unset (kind 2); the minimums and maximums none (kind 3); all 0.
  // (In line, as the two below: they are asked for on every layout of a box.)
  void Init() {
    *this = TOrlixContainingBlock{};
    Width.Kind = Width2.Kind = Height.Kind = 2;
    MinWidth.Kind = MaxWidth.Kind = MinHeight.Kind = MaxHeight.Kind = 3;
  }
  // A copy whose Width takes the new value, Width2 keeping its distance below Width; Mode becomes
  // mode | (old Mode & (4 | 128)): a measure stays one (see kCbMeasuring and kCbIntrinsic).
  TOrlixContainingBlock WithWidth(uint32_t mode, float width) const {
    TOrlixContainingBlock cb = *this;
    cb.Width.Value = width;
    cb.Width2.Value = width - (Width.Value - Width2.Value);
    cb.Mode = mode | (Mode & (4 | 128));
    return cb;
  }
  TOrlixContainingBlock WithWidthHeight(uint32_t mode, float width, float height) const {
    TOrlixContainingBlock cb = WithWidth(mode, width);
    cb.Height.Value = height;
    return cb;
  }
};

// The last float-edge answer of a formatting context; invalidated whenever a float comes or goes.
struct TOrlixFloatEdgeCache {
  float Y = 0, Edge = 0;
  bool Valid = false, UsesDefault = false;

  void Init() { *this = TOrlixFloatEdgeCache{}; }
  void Invalidate() { Valid = UsesDefault = false; }
  void Store(float y, float edge) {
    Y = y;
    Edge = edge;
    Valid = true;
  }
};

// A float of a block formatting context.
struct TOrlixFloatedBox {
  TOrlixPosition Box;
  TOrlixElementFloat Float = efNone;
  TOrlixElementClear Clear = ecNone;
  TOrlixRenderItem* Item = nullptr;
  int32_t Index = 0;
  float Width = 0;
};

// Kind 0 none, 1 measured from the top, 2 measured from the bottom.
struct TOrlixBaseline {
  float Value = 0;
  int32_t Kind = 0;

  void Clear() { Value = 0, Kind = 0; }
  void Assign(float value, int32_t kind) { Value = value, Kind = kind; }
  float OffsetFromTop(float boxHeight) const { return Kind == 1 ? Value : boxHeight - Value; }
  void SetFromEdges(float top, float bottom) {
    if (Kind == 1)
      Value = -top;
    else if (Kind == 2)
      Value = bottom;
  }
  void SetFromTop(float value) { Value = value, Kind = 1; }
};

// An optional maximum; none until a value is set.
struct TOrlixMaxSize {
  float Value = 0;
  bool NoValue = true;

  bool IsNone() const { return NoValue; }
  float GetValue() const { return Value; }
  void SetValue(float value) { Value = value, NoValue = false; }
  void Clamp(float& x) const {
    if (!NoValue && x > Value) x = Value;
  }
};
