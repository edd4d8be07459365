// Used (px) border records: one per side, the eight corner radii, and the box's four sides with
// its radii, as painting hands them to the canvas. Plain values, no toolkit.
#pragma once

#include <cstdint>

#include "ui/orlix/dom/Orlix.Types.h"
#include "ui/orlix/dom/Orlix.WebColor.h"

// Border styles, the index in "none;hidden;dotted;dashed;solid;double;groove;ridge;inset;outset".
enum : uint8_t {
  bsNone = 0,
  bsHidden = 1,
  bsDotted = 2,
  bsDashed = 3,
  bsSolid = 4,
  bsDouble = 5,
  bsGroove = 6,
  bsRidge = 7,
  bsInset = 8,
  bsOutset = 9,
};

struct TOrlixBorderSide {
  float Width = 0;
  uint8_t Style = bsNone;
  TOrlixWebColor Color{};

  void Init() { *this = TOrlixBorderSide{}; }
};

// Eight radii in px: top-left x, y; top-right x, y; bottom-right x, y; bottom-left x, y.
struct TOrlixCornerRadii {
  float TopLeftX = 0, TopLeftY = 0;
  float TopRightX = 0, TopRightY = 0;
  float BottomRightX = 0, BottomRightY = 0;
  float BottomLeftX = 0, BottomLeftY = 0;

  static TOrlixCornerRadii Uniform(float r) { return {r, r, r, r, r, r, r, r}; }
  void Init() { *this = TOrlixCornerRadii{}; }
  // True when any radius is above 0.
  bool IsRounded() const;
  void ClampNonNegative();
  // Shrinks each corner whose radii pass half the box, both radii by the same factor.
  void FitToBox(float Width, float Height);
  // x radii grow (shrink) by the vertical edge beside them, y radii by the horizontal edge.
  void Inflate(const TOrlixMargins& M);
  void Deflate(const TOrlixMargins& M);
};

struct TOrlixBoxBorders {
  TOrlixBorderSide Left, Top, Right, Bottom;
  TOrlixCornerRadii Radii;

  void Init() { *this = TOrlixBoxBorders{}; }
  // Init, then all four sides get this style, colour and width (radii stay 0).
  void SetAll(uint8_t Style, const TOrlixWebColor& Color, float Width);
  // True when any side's width is not 0 (the style is not considered).
  bool HasWidth() const;
  // The two-tone look of inset and outset sides: they become solid, one side of each pair darker.
  void ShadeInsetOutset();
  static void ShadeSide(TOrlixBorderSide& Side, bool Dark);
};
