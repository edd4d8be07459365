/*
 * Keeps a scrolling box's offsets within what its content allows, and builds, combines, inverts
 * and applies 2D affine matrices. The scroll methods share one clamp and derive the maximum afresh
 * from the current sizes, so after Resize the offsets may lie outside the range until ClampOffsets
 * or a scroll call pulls them back. The matrix functions keep no state and return new values or
 * write to their output parameters.
 */
#include "ui/orlix/layout/Orlix.ScrollView.h"

#include <cmath>

namespace {

constexpr double kDegToRad = 0.017453292519943295;

}  // namespace

TOrlixAffineMatrix AffineIdentity() { return TOrlixAffineMatrix{}; }

// Example: a translation by 10, 0 times a scaling by 2 gives A 2, D 2, E 10, so the point 1, 1
// goes to 12, 2: scaled first, then moved.
TOrlixAffineMatrix AffineMultiply(const TOrlixAffineMatrix& M, const TOrlixAffineMatrix& N) {
  const double ma = M.A, mb = M.B, mc = M.C, md = M.D, me = M.E, mf = M.F;
  const double na = N.A, nb = N.B, nc = N.C, nd = N.D, ne = N.E, nf = N.F;
  TOrlixAffineMatrix r;
  r.A = static_cast<float>(ma * na + mc * nb);
  r.B = static_cast<float>(mb * na + md * nb);
  r.C = static_cast<float>(ma * nc + mc * nd);
  r.D = static_cast<float>(mb * nc + md * nd);
  r.E = static_cast<float>(ma * ne + mc * nf + me);
  r.F = static_cast<float>(mb * ne + md * nf + mf);
  return r;
}

// X and Y are taken by value, so the caller may pass the same variables as X2 and Y2.
void AffineTransformPoint(const TOrlixAffineMatrix& M, float X, float Y, float& X2, float& Y2) {
  X2 = static_cast<float>(double(M.A) * X + double(M.C) * Y + M.E);
  Y2 = static_cast<float>(double(M.B) * X + double(M.D) * Y + M.F);
}

bool AffineInvert(const TOrlixAffineMatrix& M, TOrlixAffineMatrix& R) {
  const double det = static_cast<float>(double(M.A) * M.D - double(M.B) * M.C);
  // The limit is absolute: a scaling by 0 has no inverse, and one by 0.00001 on both axes
  // (determinant 1e-10) is refused too.
  if (std::fabs(det) < 1e-9) return false;
  R.A = static_cast<float>(M.D / det);
  R.B = static_cast<float>(-M.B / det);
  R.C = static_cast<float>(-M.C / det);
  R.D = static_cast<float>(M.A / det);
  // The inverse must also undo the translation. Scaling by 2, 4 with E 10 has determinant 8,
  // giving A 0.5 and E -5, so x 12 returns to 1.
  R.E = static_cast<float>((double(M.C) * M.F - double(M.D) * M.E) / det);
  R.F = static_cast<float>((double(M.B) * M.E - double(M.A) * M.F) / det);
  return true;
}

TOrlixAffineMatrix AffineTranslation(float Tx, float Ty) {
  TOrlixAffineMatrix m;
  m.E = Tx;
  m.F = Ty;
  return m;
}

TOrlixAffineMatrix AffineScaling(float Sx, float Sy) {
  TOrlixAffineMatrix m;
  m.A = Sx;
  m.D = Sy;
  return m;
}

// A positive angle turns the x axis towards the y axis: 90 degrees takes 1, 0 to 0, 1, which looks
// clockwise where y runs down.
TOrlixAffineMatrix AffineRotation(float Degrees) {
  const double r = static_cast<float>(Degrees * kDegToRad);
  TOrlixAffineMatrix m;
  m.A = static_cast<float>(std::cos(r));
  m.B = static_cast<float>(std::sin(r));
  m.C = static_cast<float>(-std::sin(r));
  m.D = static_cast<float>(std::cos(r));
  return m;
}

// Read from the right: the centre moves to the origin, the rotation is applied, and the centre
// moves back. With 90 degrees around 10, 10, the point 20, 10 ends at 10, 20.
TOrlixAffineMatrix AffineRotationAround(float Degrees, float Cx, float Cy) {
  return AffineMultiply(AffineMultiply(AffineTranslation(Cx, Cy), AffineRotation(Degrees)),
                        AffineTranslation(-Cx, -Cy));
}

TOrlixAffineMatrix AffineSkew(float DegreesX, float DegreesY) {
  TOrlixAffineMatrix m;
  // The x angle goes into C because it shifts x in proportion to y: at 45 degrees, a point at y 10
  // moves by 10.
  m.C = static_cast<float>(std::tan(DegreesX * kDegToRad));
  m.B = static_cast<float>(std::tan(DegreesY * kDegToRad));
  return m;
}

namespace {

float ClampScroll(float value, float maximum) {
  if (value < 0) return 0;
  return value > maximum ? maximum : value;
}

}  // namespace

float TOrlixScrollView::GetMaxScrollX() const {
  const float m = ContentSize.Width - Viewport.Width;
  // Content smaller than the viewport gives 0 instead of a negative maximum, which ClampScroll
  // depends on.
  return m > 0 ? m : 0;
}

float TOrlixScrollView::GetMaxScrollY() const {
  const float m = ContentSize.Height - Viewport.Height;
  return m > 0 ? m : 0;
}

void TOrlixScrollView::ClampOffsets() {
  ScrollX = ClampScroll(ScrollX, GetMaxScrollX());
  ScrollY = ClampScroll(ScrollY, GetMaxScrollY());
}

bool TOrlixScrollView::CanScrollX(float delta) const {
  if (ContentSize.Width == 0) return false;
  // With a maximum of 200, a delta of 20 at offset 190 still moves, while at 200 it does not.
  return ClampScroll(ScrollX + delta, GetMaxScrollX()) != ScrollX;
}

bool TOrlixScrollView::CanScrollY(float delta) const {
  if (ContentSize.Height == 0) return false;
  return ClampScroll(ScrollY + delta, GetMaxScrollY()) != ScrollY;
}

float TOrlixScrollView::ScrollXBy(float delta) {
  if (ContentSize.Width == 0) return 0;
  const float old = ScrollX;
  ScrollX = ClampScroll(ScrollX + delta, GetMaxScrollX());
  return ScrollX - old;
}

float TOrlixScrollView::ScrollYBy(float delta) {
  if (ContentSize.Height == 0) return 0;
  const float old = ScrollY;
  ScrollY = ClampScroll(ScrollY + delta, GetMaxScrollY());
  // Only the distance really covered: at 190 of 200, a delta of 20 returns 10. If Resize left the
  // offset past the new maximum, the pull back is included.
  return ScrollY - old;
}
