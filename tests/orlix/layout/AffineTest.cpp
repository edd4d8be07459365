// 2D affine matrices: products, rotation about a point, inversion.
#include <gtest/gtest.h>

#include "ui/orlix/layout/Orlix.ScrollView.h"

// A quarter turn carries the offset (10, 0) from the centre to (0, 10), so (20, 10) lands on (10,
// 20).
TEST(OrlixAffine, RotationAboutAPointAndProducts) {
  float x = 0, y = 0;
  AffineTransformPoint(AffineRotationAround(90, 10, 10), 20, 10, x, y);
  EXPECT_NEAR(x, 10, 1e-5);
  EXPECT_NEAR(y, 20, 1e-5);
  // N first, then M: scale then translate.
  AffineTransformPoint(AffineMultiply(AffineTranslation(5, 0), AffineScaling(2, 3)), 1, 1, x, y);
  // The point scales to (2, 3), then moves to (7, 3); the opposite order would give x = 12.
  EXPECT_FLOAT_EQ(x, 7);
  EXPECT_FLOAT_EQ(y, 3);
  AffineTransformPoint(AffineSkew(45, 0), 0, 10, x, y);
  EXPECT_NEAR(x, 10, 1e-5);
}

TEST(OrlixAffine, InverseOfRotationAndSingularMatrices) {
  TOrlixAffineMatrix r;
  ASSERT_TRUE(AffineInvert(AffineRotation(30), r));
  const TOrlixAffineMatrix back = AffineRotation(-30);
  EXPECT_NEAR(r.A, back.A, 1e-6);
  EXPECT_NEAR(r.B, back.B, 1e-6);
  EXPECT_NEAR(r.C, back.C, 1e-6);
  TOrlixAffineMatrix untouched = AffineTranslation(3, 4);
  // A zero x scale has no inverse, and the failed call must leave its output alone, hence the
  // translation kept in E.
  EXPECT_FALSE(AffineInvert(AffineScaling(0, 1), untouched));
  EXPECT_EQ(untouched.E, 3);
  ASSERT_TRUE(AffineInvert(AffineMultiply(AffineTranslation(3, 4), AffineScaling(2, 2)), r));
  float x = 0, y = 0;
  // Undone in reverse order: (5 - 3) / 2 and (6 - 4) / 2.
  AffineTransformPoint(r, 5, 6, x, y);
  EXPECT_FLOAT_EQ(x, 1);
  EXPECT_FLOAT_EQ(y, 1);
}
