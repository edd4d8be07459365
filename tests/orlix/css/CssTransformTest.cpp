// Transform lists and origins from the text an author writes.
#include <gtest/gtest.h>

#include <string>

#include "ui/orlix/css/Orlix.CssTransform.h"

namespace {

// The operations as text: "t(10px,0px)", "s(2,2)", "r(45)", "k(10,0)", "m(1,0,0,1,10,20)".
std::string Describe(const TOrlixTransformOps& ops) {
  // Only px, % and em have a text here. A length in another unit prints "?", so it can't pass for
  // one of the expected strings.
  auto len = [](const TOrlixCssLength& l) {
    const char* units = l.GetUnits() == cssUnitsPx           ? "px"
                        : l.GetUnits() == cssUnitsPercentage ? "%"
                        : l.GetUnits() == cssUnitsEm         ? "em"
                                                             : "?";
    char b[32];
    std::snprintf(b, sizeof b, "%g%s", static_cast<double>(l.GetValue()), units);
    return std::string(b);
  };
  std::string s;
  for (const TOrlixTransformOp& op : ops) {
    char b[96];
    const auto v = [&](int i) { return static_cast<double>(op.Values[i]); };
    switch (op.Kind) {
      case otkTranslate:
        s += "t(" + len(op.X) + "," + len(op.Y) + ")";
        // The translate case appends its own text and skips the shared append after the switch,
        // because b was never written for it. The cases that fill b leave with break instead.
        continue;
      case otkScale:
        std::snprintf(b, sizeof b, "s(%g,%g)", v(0), v(1));
        break;
      case otkRotate:
        std::snprintf(b, sizeof b, "r(%.4g)", v(0));
        // Four significant digits hide the rounding of angle conversion: 3.14159rad is about
        // 179.9998 degrees and still prints as 180.
        break;
      case otkSkew:
        std::snprintf(b, sizeof b, "k(%g,%g)", v(0), v(1));
        break;
      // Every other kind is printed as a matrix with six values.
      default:
        std::snprintf(b, sizeof b, "m(%g,%g,%g,%g,%g,%g)", v(0), v(1), v(2), v(3), v(4), v(5));
        break;
    }
    s += b;
  }
  return s;
}

struct TListCase {
  const char* name;
  const char* text;
  const char* expected;
};

class TransformList : public ::testing::TestWithParam<TListCase> {};

// Operations are joined without a separator, in list order. An empty expected string means that
// the list must yield no operation at all.
TEST_P(TransformList, Parses) { EXPECT_EQ(Describe(ParseTransformList(GetParam().text)), GetParam().expected); }

// Some results are derived: rotateX(60deg) becomes a vertical scale by cos 60 = 0.5, and matrix3d
// keeps values 1, 2, 5, 6, 13 and 14 of its sixteen. A dropped function leaves the rest of its
// list intact, as with perspective before scale(3).
const TListCase kListCases[] = {
    {"TranslateThenRotate", "translateX(10px) rotate(45deg)", "t(10px,0px)r(45)"},
    {"TranslateBoth", "translate(5%, 2em)", "t(5%,2em)"},
    {"TranslateY", "translateY(3px)", "t(0px,3px)"},
    {"ExponentLength", "translate(1e1px)", "t(10px,0px)"},
    {"UnitlessIsPx", "translate(7)", "t(7px,0px)"},
    {"ScaleOne", "scale(2)", "s(2,2)"},
    {"ScaleEmpty", "scale()", "s(1,1)"},
    {"ScalePercentIsZero", "scale(50%)", "s(0,0)"},
    {"ScaleY", "scaleY(3)", "s(1,3)"},
    {"RotateTurn", "rotate(0.5turn)", "r(180)"},
    {"RotateRad", "rotate(3.14159rad)", "r(180)"},
    {"RotateGrad", "rotate(100grad)", "r(90)"},
    {"Rotate3dNegativeZ", "rotate3d(0,0,-1,30deg)", "r(-30)"},
    {"Rotate3dOtherAxisDropped", "rotate3d(1,0,0,30deg)", ""},
    {"RotateXSqueezes", "rotateX(60deg)", "s(1,0.5)"},
    {"Skew", "skew(10deg, 20deg) skewY(5deg)", "k(10,20)k(0,5)"},
    {"Matrix", "matrix(1,0,0,1,10,20)", "m(1,0,0,1,10,20)"},
    {"MatrixShortDropped", "matrix(1,0,0,1)", ""},
    {"Matrix3dTakesThePlanePart", "matrix3d(1,2,0,0,3,4,0,0,0,0,1,0,5,6,0,1)", "m(1,2,3,4,5,6)"},
    {"NoneIsEmpty", "none", ""},
    {"UnknownDropped", "perspective(100px) scale(3)", "s(3,3)"},
    {"MissingParenthesis", "rotate(10deg", "r(10)"},
    {"UpperCaseAndCommas", "ROTATE(10DEG), SCALE(2)", "r(10)s(2,2)"},
};

// The case name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TransformList, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct TOriginCase {
  const char* name;
  const char* text;
  float x, y;
  TOrlixCssUnits xUnits, yUnits;
};

class TransformOrigin : public ::testing::TestWithParam<TOriginCase> {};

// Units are compared as well as numbers, since 50px and 50% would otherwise look alike.
TEST_P(TransformOrigin, Parses) {
  TOrlixCssLength x, y;
  ParseTransformOrigin(GetParam().text, x, y);
  EXPECT_FLOAT_EQ(x.GetValue(), GetParam().x);
  EXPECT_FLOAT_EQ(y.GetValue(), GetParam().y);
  EXPECT_EQ(x.GetUnits(), GetParam().xUnits);
  EXPECT_EQ(y.GetUnits(), GetParam().yUnits);
}

constexpr TOrlixCssUnits P = cssUnitsPercentage, X = cssUnitsPx;
// An axis the text doesn't name stays at 50%, so "top" gives 50% 0%. Keywords choose their own
// axis: "bottom left" gives x 0 and y 100 despite the order.
const TOriginCase kOriginCases[] = {
    {"Empty", "", 50, 50, P, P},
    {"RightBottom", "right bottom", 100, 100, P, P},
    {"BottomLeft", "bottom left", 0, 100, P, P},
    {"Top", "top", 50, 0, P, P},
    {"Length", "10px", 10, 50, X, P},
    {"LengthThenKeyword", "10px  top", 10, 0, X, P},
    {"ThirdWordIgnored", "left top 5px", 0, 0, P, P},
};

INSTANTIATE_TEST_SUITE_P(Cases, TransformOrigin, ::testing::ValuesIn(kOriginCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CssNumberText, ConvertsOnlyWholeNumbers) {
  float v = 9;
  EXPECT_TRUE(ParseCssNumber(" .5 ", v));
  EXPECT_FLOAT_EQ(v, 0.5f);
  EXPECT_TRUE(ParseCssNumber("-.5", v));
  EXPECT_FLOAT_EQ(v, -0.5f);
  EXPECT_FALSE(ParseCssNumber("5px", v));
  // A refused text also resets the output: v held -0.5 from the call before and is now 0.
  EXPECT_FLOAT_EQ(v, 0);
  EXPECT_FALSE(ParseCssNumber("0x10", v));
  EXPECT_FALSE(ParseCssNumber("inf", v));
  std::string number, units;
  // An "e" belongs to the number only when an exponent follows: "1.5e2PX" splits into 1.5e2 and
  // px, while "2em" splits into 2 and em. Units come back in lower case.
  SplitNumberUnit("1.5e2PX", number, units);
  EXPECT_EQ(number, "1.5e2");
  EXPECT_EQ(units, "px");
  SplitNumberUnit("2em", number, units);
  EXPECT_EQ(number, "2");
  EXPECT_EQ(units, "em");
  // The comma inside f(b, c) doesn't split and the empty piece between ",," is dropped, which
  // leaves a, f(b, c) and d.
  EXPECT_EQ(SplitTransformArgs(" a , f(b, c) ,, d ").size(), 3u);
  EXPECT_FLOAT_EQ(ParseCssLengthText("3vw").GetValue(), 3);
  EXPECT_EQ(ParseCssLengthText("3vw").GetUnits(), cssUnitsVw);
  // An unknown unit falls back to px.
  EXPECT_EQ(ParseCssLengthText("3zz").GetUnits(), cssUnitsPx);
  EXPECT_FLOAT_EQ(ParseCssLengthText("abc").GetValue(), 0);
}

}  // namespace
