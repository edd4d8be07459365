#include "ui/orlix/dom/Orlix.Types.h"

#include <cmath>

namespace {

bool EdgesMeet(const TOrlixPosition& a, const TOrlixPosition& b) {
  return a.X <= b.Right() && a.Right() >= b.X && a.Bottom() >= b.Y && a.Y <= b.Bottom();
}

}  // namespace

bool TOrlixPosition::Intersects(const TOrlixPosition& other) const {
  return EdgesMeet(*this, other) || EdgesMeet(other, *this);
}

void TOrlixPosition::RoundToPixels() {
  // An edge halfway between two pixels goes to the next one, whichever edge it is, as the canvas
  // snaps the rectangles it fills: a box of a whole width keeps it, and a background meets the
  // border drawn around it.
  const float right = std::floor(X + Width + 0.5f), bottom = std::floor(Y + Height + 0.5f);
  X = std::floor(X + 0.5f);
  Y = std::floor(Y + 0.5f);
  Width = right - X;
  Height = bottom - Y;
}

void TOrlixPosition::Inflate(const TOrlixMargins& m) {
  X -= m.Left;
  Y -= m.Top;
  Width += m.Left + m.Right;
  Height += m.Top + m.Bottom;
}

void TOrlixPosition::Deflate(const TOrlixMargins& m) {
  X += m.Left;
  Y += m.Top;
  Width -= m.Left + m.Right;
  Height -= m.Top + m.Bottom;
}
