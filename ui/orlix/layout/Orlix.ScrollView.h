// 2D affine matrices for CSS transforms and SVG: x' = A·x + C·y + E, y' = B·x + D·y + F.
// Arithmetic is done in double precision and stored as float.
#pragma once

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
