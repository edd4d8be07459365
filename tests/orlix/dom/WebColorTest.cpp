/*
 * Parses colours from hex, names and free text, then checks their text form, equality and HSL
 * conversion. FromHex and FromName take the text exactly as given, while FromString trims white
 * space first and accepts either form. Success is the return value and the colour arrives through
 * the last argument, so the tests reuse one variable, which also shows what an earlier result
 * leaves behind.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "ui/orlix/dom/Orlix.WebColor.h"

namespace {

void ExpectRgba(const TOrlixWebColor& c, int r, int g, int b, int a) {
  EXPECT_EQ(c.R, r);
  EXPECT_EQ(c.G, g);
  EXPECT_EQ(c.B, b);
  EXPECT_EQ(c.A, a);
}

}  // namespace

TEST(OrlixWebColor, HexForms) {
  TOrlixWebColor c;
  // Short forms double each digit, so a becomes AA, 170. A fourth digit or pair is alpha, which is
  // 255 when absent.
  ASSERT_TRUE(TOrlixWebColor::FromHex("#abc", c));
  ExpectRgba(c, 170, 187, 204, 255);
  ASSERT_TRUE(TOrlixWebColor::FromHex("#abcd", c));
  EXPECT_EQ(c.A, 221);
  ASSERT_TRUE(TOrlixWebColor::FromHex("#12345678", c));
  ExpectRgba(c, 0x12, 0x34, 0x56, 0x78);
  ASSERT_TRUE(TOrlixWebColor::FromHex("ABC", c));
  ExpectRgba(c, 170, 187, 204, 255);
  ASSERT_TRUE(TOrlixWebColor::FromHex("#0a0B0c", c));
  ExpectRgba(c, 10, 11, 12, 255);
  // Failed parses must leave the output untouched, so the last good colour is kept for comparison.
  const TOrlixWebColor before = c;
  for (const char* bad : {"#12345", "#ggg", "", "#", "# abc", "abc ", "##abc", "#1234567"}) {
    EXPECT_FALSE(TOrlixWebColor::FromHex(bad, c)) << bad;
    EXPECT_EQ(c, before);
  }
}

TEST(OrlixWebColor, StringsNamesAndCurrentColor) {
  TOrlixWebColor c;
  ASSERT_TRUE(TOrlixWebColor::FromString("  Red  ", c));
  ExpectRgba(c, 255, 0, 0, 255);
  ASSERT_TRUE(TOrlixWebColor::FromString("CurrentColor", c));
  EXPECT_TRUE(c.IsCurrentColor);
  ASSERT_TRUE(TOrlixWebColor::FromString("transparent", c));
  ExpectRgba(c, 0, 0, 0, 0);
  // The flag set by the earlier parse must be cleared by the next one.
  EXPECT_FALSE(c.IsCurrentColor);
  ASSERT_TRUE(TOrlixWebColor::FromString("\t#ff000080\n", c));
  ExpectRgba(c, 255, 0, 0, 128);
  ASSERT_TRUE(TOrlixWebColor::FromString("RebeccaPurple", c));
  ExpectRgba(c, 0x66, 0x33, 0x99, 255);
  ASSERT_TRUE(TOrlixWebColor::FromName("grey", c));
  ExpectRgba(c, 128, 128, 128, 255);
  ASSERT_TRUE(TOrlixWebColor::FromName("lightgoldenrodyellow", c));
  ExpectRgba(c, 0xFA, 0xFA, 0xD2, 255);
  EXPECT_FALSE(TOrlixWebColor::FromString("", c));
  EXPECT_FALSE(TOrlixWebColor::FromString(" \f ", c));
  EXPECT_FALSE(TOrlixWebColor::FromString("reddish", c));
  EXPECT_FALSE(TOrlixWebColor::FromName("", c));
  EXPECT_FALSE(TOrlixWebColor::FromName("lightgoldenrodyellowlightgoldenrodyellow", c));
  // The explicit length keeps the NUL in the name, so it must not match "red".
  EXPECT_FALSE(TOrlixWebColor::FromName(std::string_view("red\0", 4), c));
}

TEST(OrlixWebColor, HexTextAndEquality) {
  EXPECT_EQ(TOrlixWebColor::Make(255, 0, 0, 255).ToHex(), "FF0000FF");
  // An alpha of 0 leaves out the last two digits, so this text is six digits long.
  EXPECT_EQ(TOrlixWebColor::Transparent.ToHex(), "000000");
  EXPECT_EQ(TOrlixWebColor::Make(1, 2, 171, 0).ToHex(), "0102AB");
  // Equal cannot tell the CurrentColor constant from plain black; IsCurrentColor is what marks a
  // parsed currentcolor.
  EXPECT_TRUE(TOrlixWebColor::Equal(TOrlixWebColor::Black, TOrlixWebColor::CurrentColor));
  EXPECT_TRUE(TOrlixWebColor::NotEqual(TOrlixWebColor::Black, TOrlixWebColor::Transparent));
  EXPECT_FALSE(TOrlixWebColor::Make(0, 0, 0, 255).IsCurrentColor);
}

TEST(OrlixWebColor, HslToRgb) {
  auto rgb = [](float h, float s, float l) {
    float r, g, b;
    HslToRgb(h, s, l, r, g, b);
    return std::array<float, 3>{r, g, b};
  };
  const auto green = rgb(120, 100, 50);
  EXPECT_FLOAT_EQ(green[0], 0);
  EXPECT_FLOAT_EQ(green[1], 1);
  EXPECT_FLOAT_EQ(green[2], 0);
  // Hue wraps in both directions: -120 equals 240 and 480 equals 120. The saturation of 150 is
  // limited to 100.
  const auto a = rgb(-120, 100, 50), b = rgb(240, 100, 50);
  const auto c = rgb(480, 150, 50);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(a[i], b[i], 1e-6);
    EXPECT_NEAR(c[i], green[i], 1e-6);
  }
  // A NaN hue acts as 0 and a NaN saturation as 100, giving pure red.
  const auto nan = rgb(NAN, NAN, 50), red = rgb(0, 100, 50);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(nan[i], red[i], 1e-6);
  // A negative saturation acts as 0, so the hue no longer matters and each channel equals the
  // lightness, 0.25.
  const auto grey = rgb(1e10f, -5, 25);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(grey[i], 0.25, 1e-6);
}
