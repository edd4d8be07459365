// The scroll offsets of one scrolling box, kept inside the range its content allows, and the 2D
// affine matrices of CSS transforms and SVG: x' = A·x + C·y + E, y' = B·x + D·y + F.
// Matrix arithmetic is done in double precision and stored as float.
#pragma once

#include "ui/orlix/dom/Orlix.Types.h"

class TOrlixScrollView {
 public:
  TOrlixScrollView(const TOrlixPosition& viewport, const TOrlixSize& contentSize)
      : Viewport(viewport), ContentSize(contentSize) {}

  float GetScrollX() const { return ScrollX; }
  float GetScrollY() const { return ScrollY; }
  float GetMaxScrollX() const;
  float GetMaxScrollY() const;
  // Stores both and leaves the offsets as they are, for a size that may still change.
  void Resize(const TOrlixPosition& viewport, const TOrlixSize& contentSize) {
    Viewport = viewport;
    ContentSize = contentSize;
  }
  // Pulls each offset back into 0 .. its maximum.
  void ClampOffsets();
  // False for content of size 0; else whether the clamped new offset differs from the current one.
  bool CanScrollX(float delta) const;
  bool CanScrollY(float delta) const;
  // Moves by delta within the range; returns the distance actually moved.
  float ScrollXBy(float delta);
  float ScrollYBy(float delta);

  TOrlixPosition Viewport;
  TOrlixSize ContentSize;
  float ScrollX = 0, ScrollY = 0;
};

struct TOrlixAffineMatrix {
  float A = 1, B = 0, C = 0, D = 1, E = 0, F = 0;
};

TOrlixAffineMatrix AffineIdentity();
// M·N: N is applied to a point first, then M.
TOrlixAffineMatrix AffineMultiply(const TOrlixAffineMatrix& M, const TOrlixAffineMatrix& N);
void AffineTransformPoint(const TOrlixAffineMatrix& M, float X, float Y, float& X2, float& Y2);
// False (R untouched) when the determinant's size is below 1e-9.
bool AffineInvert(const TOrlixAffineMatrix& M, TOrlixAffineMatrix& R);
TOrlixAffineMatrix AffineTranslation(float Tx, float Ty);
TOrlixAffineMatrix AffineScaling(float Sx, float Sy);
TOrlixAffineMatrix AffineRotation(float Degrees);
TOrlixAffineMatrix AffineRotationAround(float Degrees, float Cx, float Cy);
TOrlixAffineMatrix AffineSkew(float DegreesX, float DegreesY);
