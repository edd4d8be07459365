/*
 * Checks media queries from the text to the final yes or no. Most rows go through
 * ParseMediaQueryList and Evaluate against the features that Screen builds, where just the width
 * and height vary. Conditions are three-valued inside: a feature or value that isn't understood is
 * unknown, and an unknown result counts as no match at the end. The single tests cover that logic
 * on its own, how broken queries are replaced, and how a list of lists reports changes.
 */
#include <gtest/gtest.h>

#include "ui/orlix/css/Orlix.MediaQuery.h"

namespace {

// The table relies on these numbers: 96 dpi is what makes 1x true and 2dppx false, and the device
// size stays 1920 by 1080 whatever the width and height are. Features not set here keep their
// defaults, which the rows for hover, a fine pointer and the light scheme need.
TOrlixMediaFeatures Screen(float width, float height) {
  TOrlixMediaFeatures f;
  f.MediaType = 3;
  f.Width = width;
  f.Height = height;
  f.DeviceWidth = 1920;
  f.DeviceHeight = 1080;
  f.Color = 8;
  f.Resolution = 96;
  return f;
}

struct MediaCase {
  const char* name;
  const char* text;
  float width, height;
  bool expected;
};

class MediaQueryTable : public ::testing::TestWithParam<MediaCase> {};

TEST_P(MediaQueryTable, Evaluates) {
  const MediaCase& c = GetParam();
  auto list = ParseMediaQueryList(c.text);
  // The message shows the query as it was understood, so a failure tells a parsing mistake from a
  // wrong comparison.
  EXPECT_EQ(list->Evaluate(Screen(c.width, c.height)), c.expected) << MediaQueryListToText(*list);
}

// EmUnits: 30em is 480 px at 16 px per em. ResolutionDpcm: 37.7 * 2.54 = 95.8 dpi, just under the
// screen's 96. Negating an unknown leaves it unknown, so both "(width > 5)" and its negation fail.
// NotFalseAndUnknown still matches, because false decides an "and" whatever the other side is. A
// height of 0 with some width gives an infinite ratio, while 0 by 0 doesn't reach even 0/1. In
// UnbalancedGroupInvalid the stray bracket spoils its own query and "screen" still matches.
const MediaCase kMediaCases[] = {
    {"Empty", "", 800, 600, true},
    {"TrailingComma", "screen,", 800, 600, true},
    {"Print", "print", 800, 600, false},
    {"NotPrint", "not print", 800, 600, true},
    {"Tv", "tv", 800, 600, false},
    {"NotTv", "not tv", 800, 600, true},
    {"UnknownType", "foo", 800, 600, false},
    {"OnlyScreen", "only screen", 800, 600, true},
    {"OnlyCondition", "only (width > 1px)", 800, 600, false},
    {"MinWidthAt", "(min-width: 500px)", 500, 600, true},
    {"MinWidthBelow", "(min-width: 500px)", 499, 600, false},
    {"MaxWidthAt", "(max-width: 500px)", 500, 600, true},
    {"MaxWidthAbove", "(max-width: 500px)", 501, 600, false},
    {"WidthExact", "(width: 500px)", 500, 600, true},
    {"WidthNotExact", "(width: 500px)", 500.5f, 600, false},
    {"TwoSidedLow", "(500px <= width < 800px)", 500, 600, true},
    {"TwoSidedHigh", "(500px <= width < 800px)", 800, 600, false},
    {"TwoSidedGreater", "(800px > width >= 500px)", 799, 600, true},
    {"ReversedRange", "(400px < width)", 401, 600, true},
    {"SplitOperatorUnknown", "(width < = 500px)", 100, 600, false},
    {"EmUnits", "(width >= 30em)", 480, 600, true},
    {"EmUnitsBelow", "(width >= 30em)", 479, 600, false},
    {"ZeroNumber", "(width > 0)", 1, 600, true},
    {"PlainNumberUnknown", "(width > 5)", 100, 600, false},
    {"NotUnknownStaysUnknown", "not (width > 5)", 100, 600, false},
    {"AspectRatio", "(aspect-ratio: 16/9)", 1600, 900, true},
    {"MinAspectInfinite", "(min-aspect-ratio: 1/0)", 1600, 900, false},
    {"MaxAspectInfinite", "(max-aspect-ratio: 1/0)", 1600, 900, true},
    {"ZeroHeightRatio", "(min-aspect-ratio: 1/1)", 100, 0, true},
    {"ZeroBothRatio", "(min-aspect-ratio: 0/1)", 0, 0, false},
    {"Resolution2x", "(resolution >= 2dppx)", 800, 600, false},
    {"Resolution1x", "(resolution >= 1x)", 800, 600, true},
    {"ResolutionDpcm", "(min-resolution: 37.7dpcm)", 800, 600, true},
    {"ResolutionInfinite", "(resolution: infinite)", 800, 600, false},
    {"Hover", "(hover)", 800, 600, true},
    {"PointerFine", "(pointer: fine)", 800, 600, true},
    {"PointerCoarse", "(pointer: coarse)", 800, 600, false},
    {"ReducedMotion", "(prefers-reduced-motion)", 800, 600, false},
    {"ReducedMotionReduce", "(prefers-reduced-motion: reduce)", 800, 600, false},
    {"PortraitTall", "(orientation: portrait)", 600, 800, true},
    {"PortraitSquare", "(orientation: portrait)", 600, 600, true},
    {"LandscapeWide", "(orientation: landscape)", 800, 600, true},
    {"Color", "(color)", 800, 600, true},
    {"Monochrome", "(monochrome)", 800, 600, false},
    {"MinColor", "(min-color: 8)", 800, 600, true},
    {"UnknownFeature", "(foo: bar)", 800, 600, false},
    {"NotUnknownFeature", "not (foo: bar)", 800, 600, false},
    {"ScreenAndUnknown", "screen and (foo: bar)", 800, 600, false},
    {"UnknownOrScreen", "(foo: bar), screen", 800, 600, true},
    {"OrWithUnknown", "(foo: bar) or (width > 1px)", 800, 600, true},
    {"AndWithUnknownFalse", "(foo: bar) and (width < 1px)", 800, 600, false},
    {"NotFalseAndUnknown", "not ((foo: bar) and (width < 1px))", 800, 600, true},
    {"MixedOperators", "(width > 100px) and (height > 100px) or (color)", 800, 600, false},
    {"ScreenAndOr", "screen and (color) or (hover)", 800, 600, false},
    {"ScreenAndCondition", "screen and (min-width: 100px) and (max-width: 1000px)", 800, 600, true},
    {"NotScreenAndCondition", "not screen and (min-width: 1000px)", 800, 600, true},
    {"NestedCondition", "((width > 1px) or (foo)) and (height > 1px)", 800, 600, true},
    {"PrefixNeedsRange", "(min-orientation: portrait)", 600, 800, false},
    {"RangeNeedsRangeFeature", "(orientation > portrait)", 600, 800, false},
    {"DarkScheme", "(prefers-color-scheme: dark)", 800, 600, false},
    {"LightScheme", "(prefers-color-scheme: light)", 800, 600, true},
    {"UnbalancedGroupInvalid", "screen, (width > 1px))", 800, 600, true},
    {"FunctionIsGeneral", "func(x)", 800, 600, false},
    {"DeviceWidth", "(device-width: 1920px)", 800, 600, true},
    {"LayerIsNoType", "layer", 800, 600, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, MediaQueryTable, ::testing::ValuesIn(kMediaCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MediaQuery, ThreeValuedLogic) {
  EXPECT_EQ(MqNot(mqUnknown), mqUnknown);
  EXPECT_EQ(MqNot(mqTrue), mqFalse);
  // One false side settles "and", and one true side settles "or", even beside an unknown. With any
  // other partner the unknown stays.
  EXPECT_EQ(MqAnd(mqUnknown, mqFalse), mqFalse);
  EXPECT_EQ(MqAnd(mqUnknown, mqTrue), mqUnknown);
  EXPECT_EQ(MqOr(mqUnknown, mqTrue), mqTrue);
  EXPECT_EQ(MqOr(mqUnknown, mqFalse), mqUnknown);
  // The same pair passes code 61 and fails codes 3 and 60, so a difference of about one millionth
  // counts as equal for 61.
  EXPECT_TRUE(MqCompare(61, 1.000001f, 1.0f));
  EXPECT_FALSE(MqCompare(3, 1.000001f, 1.0f));
  EXPECT_FALSE(MqCompare(60, 1.000001f, 1.0f));
  // Turning a comparison round swaps 60 for 62 and leaves 61, which reads the same from both
  // sides.
  EXPECT_EQ(FlipRangeOp(60), 62);
  EXPECT_EQ(FlipRangeOp(61), 61);
}

TEST(MediaQuery, DarkSchemeFollowsFeatures) {
  auto list = ParseMediaQueryList("(prefers-color-scheme: dark)");
  TOrlixMediaFeatures f = Screen(800, 600);
  f.PrefersDark = true;
  EXPECT_TRUE(list->Evaluate(f));
}

TEST(MediaQuery, InvalidQueriesBecomeNotAll) {
  auto list = ParseMediaQueryList("screen and, print");
  // The broken first query isn't removed but becomes "not all", which matches nothing, so the
  // count stays 2 and "print" keeps its place.
  ASSERT_EQ(list->Queries.size(), 2u);
  EXPECT_TRUE(list->Queries[0].IsNot);
  EXPECT_EQ(list->Queries[0].MediaType, 1);
  EXPECT_EQ(MediaQueryListToText(*list), "not all, print");
}

TEST(MediaQuery, ListListNeedsEveryList) {
  TOrlixMediaQueryListList ll;
  EXPECT_TRUE(ll.Update(Screen(800, 600)));  // no lists: used
  EXPECT_TRUE(ll.GetIsUsed());
  ll.Add(ParseMediaQueryList("screen"));
  ll.Add(ParseMediaQueryList("(min-width: 700px)"));
  // Update returns whether the used state changed, not the state itself. At 800 px both lists
  // match and it was in use before, hence false; at 600 px the second list fails, hence true
  // although GetIsUsed turns false.
  EXPECT_FALSE(ll.Update(Screen(800, 600)));
  EXPECT_TRUE(ll.Update(Screen(600, 600)));
  EXPECT_FALSE(ll.GetIsUsed());
  auto owned = ll.ReleaseOwnedLists();
  EXPECT_EQ(owned.size(), 2u);
  // Releasing hands the ownership to the caller, but the entries in Lists remain.
  EXPECT_EQ(ll.Lists.size(), 2u);
}

TEST(MediaQuery, DeepNestingStaysBounded) {
  // The condition inside would match at 800 px, so the false result comes from the nesting.
  // Without a limit, 5000 levels could exhaust the stack of a recursive parser.
  std::string text = std::string(5000, '(') + "width > 1px" + std::string(5000, ')');
  auto list = ParseMediaQueryList(text);
  EXPECT_FALSE(list->Evaluate(Screen(800, 600)));
}

}  // namespace
