/*
 * Adjusts corner radii and border colours in place, as plain arithmetic on the records. Radii are
 * brought up to 0 before they are fitted to a box, and again after edge widths are added or taken
 * away. Inset and outset sides become solid ones with a darker or lighter colour, so shading
 * happens once: a second pass finds them solid and leaves them.
 */
#include "ui/orlix/css/Orlix.Borders.h"

#include <algorithm>

bool TOrlixCornerRadii::IsRounded() const {
  return TopLeftX > 0 || TopLeftY > 0 || TopRightX > 0 || TopRightY > 0 || BottomRightX > 0 || BottomRightY > 0 ||
         BottomLeftX > 0 || BottomLeftY > 0;
}

void TOrlixCornerRadii::ClampNonNegative() {
  for (float* r :
       {&TopLeftX, &TopLeftY, &TopRightX, &TopRightY, &BottomRightX, &BottomRightY, &BottomLeftX, &BottomLeftY}) {
    if (*r < 0) *r = 0;
  }
}

namespace {

// The smaller of the two ratios scales both radii, so the corner keeps its proportions: radii 40
// and 10 with hw and hh of 20 give f = 0.5 and become 20 and 5. A radius of 0 is kept out of the
// division.
void FitCorner(float& x, float& y, float hw, float hh) {
  if (!(x > hw || y > hh)) return;
  float f = x > 0 ? hw / x : 1.0f;
  if (y > 0) f = std::min(f, hh / y);
  x *= f;
  y *= f;
}

}  // namespace

void TOrlixCornerRadii::FitToBox(float Width, float Height) {
  ClampNonNegative();
  const float hw = Width * 0.5f;
  const float hh = Height * 0.5f;
  FitCorner(TopLeftX, TopLeftY, hw, hh);
  FitCorner(TopRightX, TopRightY, hw, hh);
  FitCorner(BottomRightX, BottomRightY, hw, hh);
  FitCorner(BottomLeftX, BottomLeftY, hw, hh);
}

void TOrlixCornerRadii::Inflate(const TOrlixMargins& M) {
  TopLeftX += M.Left;
  BottomLeftX += M.Left;
  TopRightX += M.Right;
  BottomRightX += M.Right;
  TopLeftY += M.Top;
  TopRightY += M.Top;
  BottomLeftY += M.Bottom;
  BottomRightY += M.Bottom;
  // Deflate comes through here with negated widths, so a radius of 4 less an edge of 6 ends at 0,
  // not -2.
  ClampNonNegative();
}

void TOrlixCornerRadii::Deflate(const TOrlixMargins& M) {
  Inflate(TOrlixMargins{-M.Left, -M.Right, -M.Top, -M.Bottom});
}

void TOrlixBoxBorders::SetAll(uint8_t Style, const TOrlixWebColor& Color, float Width) {
  Init();
  for (TOrlixBorderSide* s : {&Left, &Top, &Right, &Bottom}) {
    s->Width = Width;
    s->Style = Style;
    s->Color = Color;
  }
}

bool TOrlixBoxBorders::HasWidth() const {
  return Left.Width != 0 || Top.Width != 0 || Right.Width != 0 || Bottom.Width != 0;
}

namespace {

uint8_t Darker(uint8_t c) { return static_cast<uint8_t>(c / 2); }
// c + (c div 2 xor 127) stays within a byte: 0 becomes 127 and 255 stays 255.
uint8_t Lighter(uint8_t c) { return static_cast<uint8_t>(c + ((c / 2) ^ 127)); }

}  // namespace

// The width stays as it is. A channel of 200 becomes 100 when dark and 200 + (100 xor 127) = 227
// when light.
void TOrlixBoxBorders::ShadeSide(TOrlixBorderSide& Side, bool Dark) {
  Side.Style = bsSolid;
  auto shade = Dark ? Darker : Lighter;
  Side.Color.R = shade(Side.Color.R);
  Side.Color.G = shade(Side.Color.G);
  Side.Color.B = shade(Side.Color.B);
}

void TOrlixBoxBorders::ShadeInsetOutset() {
  // Top and left are dark for inset, bottom and right for outset.
  struct TSideOrder {
    TOrlixBorderSide* Side;
    bool TopOrLeft;
  };
  for (const TSideOrder& s : {TSideOrder{&Top, true}, {&Left, true}, {&Bottom, false}, {&Right, false}}) {
    const uint8_t style = s.Side->Style;
    if (style != bsInset && style != bsOutset) continue;
    ShadeSide(*s.Side, s.TopOrLeft ? style == bsInset : style == bsOutset);
  }
}
