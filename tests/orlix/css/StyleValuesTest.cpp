/*
 * Checks how Orlix turns CSS value text into lengths, angles and colours, and how its keyword and
 * shorthand tables are laid out. Length and colour cases are rows of data: the text is tokenized,
 * the single resulting token goes to the parser, and the result is rendered as a short string and
 * compared with the row, an empty string standing for refusal. Length parsing also reads the
 * shared CalcContext pointer, which has to be set before the parse and cleared after it. The
 * remaining tests call the parsers, detectors and table lookups directly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ui/orlix/css/Orlix.CssParser.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/css/Orlix.StyleValues.h"

namespace {

// The value text tokenized with blocks built and whitespace kept (calc needs it).
TOrlixCssTokenList Tokens(const std::string& text) { return ParseCssTokens(text, cpfBuildBlocks); }

// Flattens a length into one string so a single comparison covers its form, numbers and unit. For
// the math form the string holds the kind, the count of arguments left after folding, and the
// pixel and percent parts held in Value and CalcPercent. %g keeps six significant digits, so
// 10000000 prints as 1e+07.
std::string DescribeValue(const TOrlixCssLength& l) {
  char buf[128];
  if (l.IsPredefined()) {
    std::snprintf(buf, sizeof buf, "kw%d", l.GetPredef());
  } else if (l.IsMath()) {
    std::snprintf(buf, sizeof buf, "math%d/%d:%g,%g", static_cast<int>(l.MathKind), l.ArgCount, l.Value, l.CalcPercent);
  } else if (l.IsCalc()) {
    std::snprintf(buf, sizeof buf, "calc:%gpx,%g%%", l.Value, l.CalcPercent);
  } else {
    std::snprintf(buf, sizeof buf, "%g/u%d", l.Value, static_cast<int>(l.Units));
  }
  return buf;
}

struct LengthCase {
  const char* name;
  const char* text;
  // Rows may give this as a plain number. Comparing rows shows the effect of the bits: 50% passes
  // with 3 but not with 17, and calc(6) passes with 7 but not with 3.
  TOrlixLengthOptions options;
  // Semicolon-separated keywords; a match yields its zero-based position, so AUTO against
  // "none;auto" gives kw1.
  const char* keywords;
  bool withContext;
  const char* expected;  // "" when refused
};

class ParseLengthTable : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ParseLengthTable, Parses) {
  const LengthCase& c = GetParam();
  TOrlixCssTokenList t = Tokens(c.text);
  // A function and its arguments form one token because blocks are built, so even a long calc()
  // must arrive as a single entry. The assertion also guards the t[0] access below.
  ASSERT_EQ(t.size(), 1u);
  TOrlixCalcContext context;
  // Distinct sizes make each relative unit traceable: 10vw + 10vh + 1rem is 100 + 50 + 10 = 160,
  // and 100% - 2em keeps 100% with -32px.
  context.EmSize = 16;
  context.RemSize = 10;
  context.ViewportWidth = 1000;
  context.ViewportHeight = 500;
  CalcContext = c.withContext ? &context : nullptr;
  TOrlixCssLength len;
  const bool ok = ParseLength(t[0].get(), len, c.options, c.keywords);
  // The context is a local of this test, so the shared pointer must be cleared before returning,
  // or later parses would read a dead object.
  CalcContext = nullptr;
  EXPECT_EQ(ok ? DescribeValue(len) : std::string(), c.expected);
}

// A lone calc(-1px) under option 17 becomes 0, but calc(50% - 200px) under 19 keeps -200px, since
// its sign is unknown until the percentage has a base. Arguments of min() and max() fold when
// directly comparable: min(10px, 20px, 50%) leaves 10px and 50%, hence math1/2:10,0. Four
// arguments that cannot fold are refused. In CalcUnits, 1in and 72pt are 96px each, so 96 - 96 +
// 96 gives 96.
const LengthCase kLengthCases[] = {
    {"ZeroEverywhere", "0", loLength, "", false, "0/u9"},
    // Units in any ASCII case; names that only start or end like a unit are refused.
    {"UnitPxUpper", "2PX", loLength, "", false, "2/u9"},
    {"UnitPxMixed", "2pX", loLength, "", false, "2/u9"},
    {"UnitLongest", "2CqMaX", loLength, "", false, "2/u22"},
    {"UnitRem", "2Rem", loLength, "", false, "2/u14"},
    {"UnitTooLong", "2pxpxp", loLength, "", false, ""},
    {"UnitPrefixOfList", "2p", loLength, "", false, ""},
    {"UnitLongerThanPx", "2pxx", loLength, "", false, ""},
    {"UnitNonAscii", "2p\xC3\xA9", loLength, "", false, ""},
    {"ZeroFractionNotInteger", "0.0", loInteger, "", false, ""},
    {"NumberRefusedForLength", "5", loLength | loPercent, "", false, ""},
    {"NumberAllowed", "1.5", loNumber, "", false, "1.5/u0"},
    {"IntegerRefusesFraction", "1.5", loInteger, "", false, ""},
    {"NegativeRefused", "-1px", 17, "", false, ""},
    {"NegativeAllowed", "-1px", 3, "", false, "-1/u9"},
    {"Percent", "50%", 3, "", false, "50/u1"},
    {"PercentNotAllowed", "50%", 17, "", false, ""},
    {"Em", "2em", 1, "", false, "2/u5"},
    {"CqmaxUnit", "1cqmax", 1, "", false, "1/u22"},
    {"UnknownUnit", "1foo", 1, "", false, ""},
    {"Fr", "2fr", 1, "", false, "2/u16"},
    {"Keyword", "AUTO", 3, "none;auto", false, "kw1"},
    {"KeywordMiss", "bogus", 3, "auto", false, ""},
    {"Clamped", "1e8px", 1, "", false, "1e+07/u9"},
    {"CalcNegativeToZero", "calc(-1px)", 17, "", false, "0/u9"},
    {"CalcMixedKeepsNegative", "calc(50% - 200px)", 19, "", false, "calc:-200px,50%"},
    {"CalcNumberTimesLength", "calc(2 * 3px)", 3, "", false, "6/u9"},
    {"CalcLengthTimesNumber", "calc(3px * 2)", 3, "", false, "6/u9"},
    {"CalcTwoLengths", "calc(3px * 2px)", 3, "", false, ""},
    {"CalcDivideByZero", "calc(3px / 0)", 3, "", false, ""},
    {"CalcNumberWhereAllowed", "calc(6)", 7, "", false, "6/u0"},
    {"CalcNumberNotAllowed", "calc(6)", 3, "", false, ""},
    {"CalcZeroPlusLength", "calc(0 + 10px)", 3, "", false, "10/u9"},
    {"CalcOnePlusLength", "calc(1 + 10px)", 3, "", false, ""},
    {"CalcEmNoContext", "calc(100% - 2em)", 3, "", false, ""},
    {"CalcEmContext", "calc(100% - 2em)", 3, "", true, "calc:-32px,100%"},
    {"CalcExUnknown", "calc(1ex)", 3, "", true, ""},
    {"CalcViewport", "calc(10vw + 10vh + 1rem)", 3, "", true, "160/u9"},
    {"CalcPrecedence", "calc(1px + 2px * 3)", 3, "", false, "7/u9"},
    {"CalcParens", "calc((1px + 2px) * 3)", 3, "", false, "9/u9"},
    {"CalcNested", "calc(calc(10px) / 2)", 3, "", false, "5/u9"},
    {"CalcUnits", "calc(1in - 96px + 72pt)", 3, "", false, "96/u9"},
    {"CalcSignFolded", "calc(10px -5px)", 3, "", false, "10/u9"},
    {"CalcFrRefused", "calc(1fr)", 3, "", false, ""},
    {"CalcNestedMinRefused", "calc(min(1px, 2px))", 3, "", false, ""},
    {"MinFolds", "min(10px, 20px, 50%)", 3, "", false, "math1/2:10,0"},
    {"MaxPercents", "max(10%, 20%)", 3, "", false, "math2/1:0,20"},
    {"MinTooMany", "min(1px + 1%, 2px + 2%, 3px + 3%, 4px)", 3, "", false, ""},
    {"ClampTwoArgs", "clamp(10px, 50%)", 3, "", false, ""},
    {"Clamp", "clamp(10px, 50%, 300px)", 3, "", false, "math3/3:10,0"},
    {"CalcNeedsLengthOption", "calc(1px)", loNumber, "", false, ""},
};

// The row name becomes part of the test name, so it must be unique in the table and use only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ParseLengthTable, ::testing::ValuesIn(kLengthCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StyleValues, MathResolves) {
  TOrlixCssTokenList t = Tokens("clamp(10px, 50%, 300px)");
  TOrlixCssLength len;
  ASSERT_TRUE(ParseLength(t[0].get(), len, 3, ""));
  // The argument is the base for percentages. Half of 100 is 50 and lies within the limits, half
  // of 10 is 5 and rises to 10, and half of 1000 is 500 and drops to 300.
  EXPECT_FLOAT_EQ(len.ToPx(100), 50);
  EXPECT_FLOAT_EQ(len.ToPx(10), 10);
  EXPECT_FLOAT_EQ(len.ToPx(1000), 300);
}

// Percentages count against a full turn, so 50% is 180 degrees, and only when the caller allows
// them. Results are not wrapped: 1.5turn stays 540. A bare number is refused unless it is zero.
TEST(StyleValues, Angles) {
  struct {
    const char* text;
    bool allowPercent;
    bool ok;
    float degrees;
  } cases[] = {{"1.5turn", false, true, 540},
               {"100grad", false, true, 90},
               {"50%", true, true, 180},
               {"50%", false, false, 0},
               {"5", false, false, 0},
               {"0", false, true, 0},
               {"3.141592653589793rad", false, true, 180},
               {"10deg", false, true, 10},
               {"1px", false, false, 0}};
  for (const auto& c : cases) {
    TOrlixCssTokenList t = Tokens(c.text);
    float d = -1;
    EXPECT_EQ(ParseAngle(t[0].get(), d, c.allowPercent), c.ok) << c.text;
    // The degrees of a refused row are only filler, so they are not compared.
    if (c.ok) {
      EXPECT_NEAR(d, c.degrees, 1e-3) << c.text;
    }
  }
}

// The searches descend into nested blocks and ignore letter case. HasRelativeMath needs the
// relative unit inside a math function, so the em standing after calc(1px) does not count.
TEST(StyleValues, Detection) {
  EXPECT_TRUE(HasVarReference(Tokens("1px f(VAR(--x))")));
  EXPECT_FALSE(HasVarReference(Tokens("variable")));
  EXPECT_TRUE(HasRelativeUnit(Tokens("(1vmin)")));
  EXPECT_TRUE(HasRelativeMath(Tokens("f(calc(1em + 1px))")));
  EXPECT_FALSE(HasRelativeMath(Tokens("calc(1px) 1em")));
  EXPECT_TRUE(HasRelativeMath(Tokens("MAX(1rem, 2px)")));
}

struct ColorCase {
  const char* name;
  const char* text;
  const char* expected;  // RRGGBBAA, "current", or "" when refused
};

class ParseColorTable : public ::testing::TestWithParam<ColorCase> {};

TEST_P(ParseColorTable, Parses) {
  const ColorCase& c = GetParam();
  TOrlixCssTokenList t = ParseCssTokens(c.text, cpfBuildBlocks | cpfRemoveWhitespace);
  ASSERT_EQ(t.size(), 1u);
  // An unusual starting colour reveals any write to the output; a refused parse must leave it as
  // it was.
  TOrlixWebColor color = TOrlixWebColor::Make(1, 2, 3, 4);
  const bool ok = ParseColor(t[0].get(), color);
  std::string got;
  if (ok) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X", color.R, color.G, color.B, color.A);
    got = color.IsCurrentColor ? "current" : buf;
  }
  EXPECT_EQ(got, c.expected);
  if (!ok) {
    EXPECT_EQ(color, TOrlixWebColor::Make(1, 2, 3, 4));
  }
}

// Channels are clamped, then rounded: 300 becomes FF, -20 becomes 00, and 50% of 255 is 127.5,
// giving 80. Hues wrap, so 480 and -240 both mean 120. In the escaped digit row, \66 is the letter
// f and the space merely ends the escape, leaving #f00.
const ColorCase kColorCases[] = {
    {"HexShort", "#f00", "FF0000FF"},
    {"HexAlpha", "#ff000080", "FF000080"},
    {"HexFourDigits", "#f008", "FF000088"},
    {"HexFive", "#12345", ""},
    {"Name", "Red", "FF0000FF"},
    {"Transparent", "transparent", "00000000"},
    {"UnknownName", "reddish", ""},
    {"CurrentColorAnyCase", "CurrentColor", "current"},
    {"AutoIsNoColor", "auto", ""},
    {"RgbSlashAlpha", "rgb(255 0 0 / 50%)", "FF000080"},
    {"RgbaCommas", "rgba(255, 0, 0, 0.5)", "FF000080"},
    {"RgbClamped", "rgb(300, -20, 50%)", "FF0080FF"},
    {"RgbTooFew", "rgb(1, 2)", ""},
    {"RgbTooMany", "rgb(1, 2, 3, 4, 5)", ""},
    {"RgbAngleRefused", "rgb(10deg, 0, 0)", ""},
    {"RgbMixedForms", "rgb(1 2, 3 / 1)", "010203FF"},
    {"HslGreen", "hsl(120deg 100% 50%)", "00FF00FF"},
    {"HslNumbers", "hsl(120, 100, 50)", "00FF00FF"},
    {"HslWrapsAbove", "hsl(480 100% 50%)", "00FF00FF"},
    {"HslWrapsBelow", "hsl(-240 100% 50%)", "00FF00FF"},
    {"HslTurn", "hsla(0.5turn 50% 50%)", "40BFBFFF"},
    {"HslAlpha", "hsl(0 100% 50% / 0.25)", "FF000040"},
    {"OtherFunction", "lab(1 2 3)", ""},
    {"LongestNameAnyCase", "LightGoldenRodYellow", "FAFAD2FF"},
    {"NameLongerThanAnyColour", "lightgoldenrodyellowish", ""},
    {"EscapedHashIsNoColour", "#\\#fff", ""},
    {"EscapedHexDigit", "#\\66 00", "FF0000FF"},
    {"CustomNameIsNoColour", "--red", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParseColorTable, ::testing::ValuesIn(kColorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StyleValues, ColorOrAutoAndLists) {
  TOrlixCssTokenList t = ParseCssTokens("auto red green blue black white", cpfBuildBlocks | cpfRemoveWhitespace);
  TOrlixWebColor c;
  EXPECT_TRUE(ParseColorOrAuto(t[0].get(), c));
  // Here auto is accepted and reported as the current colour, whereas plain ParseColor refuses it.
  EXPECT_TRUE(c.IsCurrentColor);
  TOrlixWebColor four[4];
  EXPECT_EQ(ParseColorList(TOrlixCssTokenSpan(t).subspan(1, 4), four), 4);
  EXPECT_EQ(four[3], TOrlixWebColor::Make(0, 0, 0, 255));
  // A list either fits completely or counts as zero: five colours exceed the four slots, and the
  // next check fails because auto is not a colour.
  EXPECT_EQ(ParseColorList(TOrlixCssTokenSpan(t).subspan(1, 5), four), 0);
  EXPECT_EQ(ParseColorList(TOrlixCssTokenSpan(t).subspan(0, 2), four), 0);
}

// Each constant must equal its keyword's zero-based position in the list, so inserting or
// reordering keywords shifts the constants. Content-box, for example, is third in the background
// list and therefore 2. Properties without a list return an empty string.
TEST(StyleKeywords, ListsInIndexOrder) {
  EXPECT_EQ(GetKeywordList(osid_display).substr(0, 18), "none;block;inline;");
  EXPECT_EQ(cssDisplayInlineText, 15);
  EXPECT_EQ(cssDisplayFlowRoot, 20);
  EXPECT_EQ(cssTextAlignWebkitRight, 6);
  EXPECT_EQ(cssAppearanceProgressBar, 9);
  EXPECT_EQ(cssBoxSizingBorderBox, 1);
  EXPECT_EQ(cssBackgroundBoxContentBox, 2);
  EXPECT_EQ(cssAlignContentEnd, 3);
  EXPECT_EQ(cssJustifyContentStretch, 11);
  EXPECT_EQ(cssOverflowNoContent, 5);
  EXPECT_EQ(GetKeywordList(osid_overflow), GetKeywordList(osid_overflow_x));
  EXPECT_EQ(GetKeywordList(osid_float), "none;left;right");
  EXPECT_EQ(GetKeywordList(osid_overflow_y), "");
  EXPECT_EQ(GetKeywordList(osid_width), "");
  EXPECT_EQ(GetKeywordList(osid_background_clip), "border-box;padding-box;content-box");
}

TEST(StyleKeywords, Shorthands) {
  auto border = GetShorthandLonghands(osid_border);
  // Longhands are grouped by aspect, not by side: four widths, then four styles, then four
  // colours, which puts the top style at 4 and the left colour at 11. The size is asserted first
  // because the indexing below relies on it.
  ASSERT_EQ(border.size(), 12u);
  EXPECT_EQ(border[0], osid_border_top_width);
  EXPECT_EQ(border[4], osid_border_top_style);
  EXPECT_EQ(border[11], osid_border_left_color);
  auto top = GetShorthandLonghands(osid_border_top);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[2], osid_border_top_color);
  EXPECT_EQ(GetShorthandLonghands(osid_text_decoration)[0], osid_text_decoration_color);
  EXPECT_EQ(GetShorthandLonghands(osid_background).size(), 9u);
  EXPECT_TRUE(GetShorthandLonghands(osid_width).empty());
}

}  // namespace
