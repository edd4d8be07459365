/*
 * Checks how declarations become stored longhand values, and how importance, order, merging,
 * deferred maths and value ownership work on them. The tables run a text through
 * ParseDeclarations, which fills a fresh TOrlixStyle and dumps it, so one string compares all
 * entries and their !important marks. The dump leaves out the order numbers that decide between
 * equally important values, so later tests read those from the values themselves. Several tests
 * reach the same block by two routes and require the same entries, orders and counter. The grid
 * table at the end uses the same helpers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "ui/orlix/css/Orlix.Style.h"
#include "ui/orlix/css/Orlix.StyleGrid.h"
#include "ui/orlix/dom/Orlix.StringId.h"

namespace {

// Every stored value as "name=text" (with "!" when important), in id order.
std::string Dump(const TOrlixStyle& style) {
  std::string out;
  // The entries come in id order, not in the order written, which is why expected texts put a
  // border's style before its width. Renumbering the ids would reorder the expected texts.
  for (const auto& [id, value] : style.Properties()) {
    if (!out.empty()) out += "; ";
    // An important value ends in "!". Order isn't printed, so two blocks with equal dumps can
    // still differ in it.
    out += StringIdToName(id) + "=" + PropertyValueToText(id, value) + (value.Important ? "!" : "");
  }
  return out;
}

// Starts from an empty block, so a text that is refused dumps as an empty string. The fixed base
// address shows up again in the baseurl entries stored next to images.
std::string ParseDeclarations(const std::string& declarations) {
  TOrlixStyle style;
  style.AddDeclarations(declarations, "http://base/");
  return Dump(style);
}

// The three tables of this file share this row type. An empty expected text means that nothing at
// all was stored: a refused shorthand must not leave some of its longhands behind.
struct TStyleDeclCase {
  const char* name;
  const char* text;
  const char* expected;
};

class PropertyTable : public ::testing::TestWithParam<TStyleDeclCase> {};

TEST_P(PropertyTable, Stores) { EXPECT_EQ(ParseDeclarations(GetParam().text), GetParam().expected); }

// RefusedKeepsEarlier: a bad value is dropped before the cascade, so the earlier red stays. There
// is no separate entry for the vertical overflow: "overflow" itself holds it, so "hidden scroll"
// stores overflow=scroll and overflow-x=hidden. MarginThree: the missing left side copies the
// right one, 2px. DecorationLine is a sum of bits, underline 1 and line-through 4. AspectRatio
// stores the quotient, 16 / 9 = 1.77778, and a ratio of 0 is refused. Values with var() or with em
// maths are kept as tokens.
const TStyleDeclCase kPropertyCases[] = {
    // Cascade within one block.
    {"LaterWins", "color: red; color: blue", "color=#0000FFFF"},
    {"ImportantStays", "color: red !important; color: blue", "color=#FF0000FF!"},
    {"ImportantReplaces", "color: red; color: blue !important", "color=#0000FFFF!"},
    {"RefusedKeepsEarlier", "color: red; color: nonsense", "color=#FF0000FF"},
    {"UpperCaseName", "COLOR: red", "color=#FF0000FF"},
    {"VendorUserSelect", "-webkit-user-select: none", "user-select=none"},
    {"VendorUserSelectAnyCase", "-MOZ-User-Select: text", "user-select=text"},
    {"UnknownDropped", "colour: red", ""},
    {"InternalDropped", "background-position-x: 10px", ""},
    // CSS-wide keywords.
    {"InheritAnyCase", "width: INHERIT", "width=inherit"},
    {"InheritWithMore", "width: inherit 1px", ""},
    {"InheritShorthand", "border-top: inherit",
     "border-top-style=inherit; border-top-width=inherit; border-top-color=inherit"},
    {"CurrentColorIsInherit", "color: currentcolor", "color=inherit"},
    {"DisplayInitial", "display: initial", "display=inline"},
    {"PositionInitial", "position: initial", "position=initial"},
    {"WideKeywordsAnyCase", "position: InItIaL; display: INITIAL; width: UnSeT",
     "width=unset; position=initial; display=inline"},
    {"WideKeywordNeedsIdent", "width: \"inherit\"", ""},
    {"MarginUnsetLonghands", "margin: unset",
     "margin-top=unset; margin-right=unset; margin-bottom=unset; margin-left=unset"},
    // Keywords.
    {"Display", "display: inline-grid", "display=inline-grid"},
    {"Oblique", "font-style: oblique", "font-style=italic"},
    {"AllSmallCaps", "font-variant: all-small-caps", "font-variant=small-caps"},
    {"VariantCapsAlias", "font-variant-caps: titling-caps", "font-variant=small-caps"},
    {"KeywordTwoWords", "display: block flex", ""},
    // Overflow pairs.
    {"OverflowOne", "overflow: hidden", "overflow=hidden; overflow-x=hidden"},
    {"OverflowTwo", "overflow: hidden scroll", "overflow=scroll; overflow-x=hidden"},
    {"OverflowY", "overflow-y: hidden", "overflow=hidden"},
    {"OverflowYTwo", "overflow-y: hidden scroll", ""},
    {"WordWrap", "word-wrap: break-word", "overflow-wrap=break-word"},
    {"WordWrapInherit", "word-wrap: inherit", "word-wrap=inherit"},
    // Lengths.
    {"Width", "width: 50%", "width=50%"},
    {"WidthAuto", "width: auto", "width=auto"},
    {"WidthNegative", "width: -1px", ""},
    {"MarginNegative", "margin-left: -1px", "margin-left=-1px"},
    {"LineHeightNumber", "line-height: 1.5", "line-height=1.5"},
    {"ZIndexZero", "z-index: 0", "z-index=0px"},
    {"ZIndexFraction", "z-index: 1.5", ""},
    {"WidthDeferred", "width: calc(2em + 1px)", "width=tokens[deferred] calc(2em + 1px)"},
    {"WidthVar", "width: var(--w)", "width=tokens[var] var(--w)"},
    // Boxes.
    {"MarginAuto", "margin: auto", "margin-top=auto; margin-right=auto; margin-bottom=auto; margin-left=auto"},
    {"MarginThree", "margin: 1px 2px 3px", "margin-top=1px; margin-right=2px; margin-bottom=3px; margin-left=2px"},
    {"MarginFive", "margin: 1px 2px 3px 4px 5px", ""},
    {"BorderStyleTwo", "border-style: solid dashed",
     "border-top-style=solid; border-right-style=dashed; border-bottom-style=solid; border-left-style=dashed"},
    {"BorderWidthKeywords", "border-width: thin thick",
     "border-top-width=1px; border-right-width=5px; border-bottom-width=1px; border-left-width=5px"},
    {"GapOne", "gap: 5px", "row-gap=5px; column-gap=5px"},
    {"GapAlias", "grid-gap: 1px normal", "row-gap=1px; column-gap=normal"},
    {"CornerPair", "border-top-left-radius: 1px 2px", "border-top-left-radius-x=1px; border-top-left-radius-y=2px"},
    {"BorderSpacing", "border-spacing: 2px", "-orlix-border-spacing-x=2px; -orlix-border-spacing-y=2px"},
    // Colours and widths.
    {"DecorationColorAuto", "text-decoration-color: auto", "text-decoration-color=currentcolor"},
    {"OutlineWidth", "outline-width: medium", "outline-width=3px"},
    // Text values.
    {"ListStyleImage", "list-style-image: url(a.png)",
     "list-style-image=\"a.png\"; list-style-image-baseurl=\"http://base/\""},
    {"FontFamily", "font-family: 'Segoe UI', Arial", "font-family=\"Segoe UI,Arial\""},
    {"FontFamilyWords", "font-family: Times New Roman", "font-family=\"Times New Roman\""},
    {"FontFamilyInherit", "font-family: serif, inherit", ""},
    {"Content", "content: 'a' attr(x)", "content=\"'a' attr(x)\""},
    {"Counters", "counter-reset: a 1 b", "counter-reset=a 1 b"},
    {"Fill", "fill: red", "fill=\"red\""},
    // Numbers.
    {"OpacityClamped", "opacity: 1.5", "opacity=1"},
    {"OpacityPercent", "opacity: 50%", "opacity=0.5"},
    {"OpacityNegative", "opacity: -1", "opacity=0"},
    {"OrderFraction", "order: 2.5", ""},
    {"OrderNegative", "order: -3", "order=-3"},
    {"FontWeightNumber", "font-weight: 550.5", "font-weight=550.5"},
    {"FontWeightTooBig", "font-weight: 1001", ""},
    {"AspectRatio", "aspect-ratio: 16 / 9", "aspect-ratio=1.77778"},
    {"AspectRatioAutoFirst", "aspect-ratio: auto 4 / 3", "aspect-ratio=1.33333"},
    {"AspectRatioAutoLast", "aspect-ratio: 4 / 3 auto", "aspect-ratio=1.33333"},
    {"AspectRatioZero", "aspect-ratio: 0", ""},
    {"AspectRatioAutoAlone", "aspect-ratio: auto", ""},
    // Bit masks and alignment.
    {"DecorationLine", "text-decoration-line: underline line-through", "text-decoration-line=5"},
    {"EmphasisPosition", "text-emphasis-position: under right", "text-emphasis-position=5"},
    {"AlignFirstBaseline", "align-self: first baseline", "align-self=259"},
    {"AlignSafeCenter", "align-items: safe center", "align-items=2052"},
    {"AlignItemsAuto", "align-items: auto", ""},
    {"AlignSelfAuto", "align-self: auto", "align-self=auto"},
    // Custom properties.
    {"CustomEmpty", "--x:;", "--x=tokens "},
    {"CustomKeepsCase", "--Main: 1px; --main: 2px", "--Main=tokens 1px; --main=tokens 2px"},
    {"CustomStrayParen", "--x: a ) b", ""},
};

// The row names become part of the test names, so within a table they must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PropertyTable, ::testing::ValuesIn(kPropertyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A suite of its own with the same row type, so both tables can be instantiated under the prefix
// Cases and run separately.
class ShorthandTable : public ::testing::TestWithParam<TStyleDeclCase> {};

TEST_P(ShorthandTable, Expands) { EXPECT_EQ(ParseDeclarations(GetParam().text), GetParam().expected); }

// A shorthand stores all its longhands, and the parts left out get default values that replace
// earlier declarations. In a background each list has one entry per layer, so an empty layer still
// adds "none", "repeat" and so on, while the colour is allowed in the last layer alone.
// BackgroundRepeatTwoWords: repeat across and no-repeat down is the same as repeat-x and is stored
// so. BorderRadiusThree: the fourth corner copies the second, 2px. FlexOne gets a basis of 0%, but
// an explicit 0 in FlexZeroBasis becomes 0px.
const TStyleDeclCase kShorthandCases[] = {
    {"BackgroundColor", "background: red",
     "background-color=#FF0000FF; background-image=tokens none; background-image-baseurl=\"http://base/\"; background-repeat=repeat; background-origin=padding-box; background-clip=border-box; background-attachment=scroll; background-size=auto auto; background-position-x=0%; background-position-y=0%"},
    {"BackgroundLayers", "background: url(a.png) no-repeat, red",
     "background-color=#FF0000FF; background-image=tokens url(a.png) none; background-image-baseurl=\"http://base/\"; background-repeat=no-repeat, repeat; background-origin=padding-box, padding-box; background-clip=border-box, border-box; background-attachment=scroll, scroll; background-size=auto auto, auto auto; background-position-x=0% 0%; background-position-y=0% 0%"},
    {"BackgroundColorNotLast", "background: red, url(a.png)", ""},
    {"BackgroundPositionSize", "background: center / cover",
     "background-color=#000000; background-image=tokens none; background-image-baseurl=\"http://base/\"; background-repeat=repeat; background-origin=padding-box; background-clip=border-box; background-attachment=scroll; background-size=cover cover; background-position-x=50%; background-position-y=50%"},
    {"BackgroundBoxes", "background: content-box border-box",
     "background-color=#000000; background-image=tokens none; background-image-baseurl=\"http://base/\"; background-repeat=repeat; background-origin=content-box; background-clip=border-box; background-attachment=scroll; background-size=auto auto; background-position-x=0%; background-position-y=0%"},
    {"BackgroundImageTwoTokens", "background-image: url(a.png) url(b.png), none", ""},
    {"BackgroundImageLayers", "background-image: url(a.png), linear-gradient(red, blue)",
     "background-image=tokens url(a.png) linear-gradient(red , blue); background-image-baseurl=\"http://base/\""},
    {"BackgroundFiveLayers", "background: url(a), none, url(c), repeat-x, url(e) fixed red",
     "background-color=#FF0000FF; background-image=tokens url(a) none url(c) none url(e); "
     "background-image-baseurl=\"http://base/\"; background-repeat=repeat, repeat, repeat, repeat-x, repeat; "
     "background-origin=padding-box, padding-box, padding-box, padding-box, padding-box; "
     "background-clip=border-box, border-box, border-box, border-box, border-box; "
     "background-attachment=scroll, scroll, scroll, scroll, fixed; "
     "background-size=auto auto, auto auto, auto auto, auto auto, auto auto; "
     "background-position-x=0% 0% 0% 0% 0%; background-position-y=0% 0% 0% 0% 0%"},
    {"BackgroundRepeatLayers", "background-repeat: repeat-x, no-repeat", "background-repeat=repeat-x, no-repeat"},
    // Two words give the axes, x then y; a pair that one keyword says is stored as that keyword.
    {"BackgroundRepeatTwoWords", "background-repeat: repeat no-repeat", "background-repeat=repeat-x"},
    {"BackgroundRepeatSpaceRound", "background-repeat: space, round, space round, no-repeat space",
     "background-repeat=space, round, space round, no-repeat space"},
    {"BackgroundRepeatSameTwice", "background-repeat: round round, no-repeat repeat",
     "background-repeat=round, repeat-y"},
    {"BackgroundRepeatKeywordAndWord", "background-repeat: repeat-x space", ""},
    {"BackgroundRepeatThreeWords", "background-repeat: space space space", ""},
    {"BackgroundRoundSpace", "background: url(a.png) 5px round space fixed",
     "background-color=#000000; background-image=tokens url(a.png); background-image-baseurl=\"http://base/\"; "
     "background-repeat=round space; background-origin=padding-box; background-clip=border-box; "
     "background-attachment=fixed; background-size=auto auto; background-position-x=5px; "
     "background-position-y=50%"},
    {"BackgroundRepeatTwiceRefused", "background: space repeat-y", ""},
    {"BackgroundPosition", "background-position: right bottom, 10px top",
     "background-position-x=100% 10px; background-position-y=100% 0%"},
    {"BackgroundSize", "background-size: 50%, contain", "background-size=50% auto, contain contain"},
    {"Border", "border: 2px dashed",
     "border-top-style=dashed; border-right-style=dashed; border-bottom-style=dashed; border-left-style=dashed; border-top-width=2px; border-right-width=2px; border-bottom-width=2px; border-left-width=2px; border-top-color=currentcolor; border-right-color=currentcolor; border-bottom-color=currentcolor; border-left-color=currentcolor"},
    {"BorderTwoColours", "border: red red", ""},
    {"BorderSide", "border-left: solid blue",
     "border-left-style=solid; border-left-width=3px; border-left-color=#0000FFFF"},
    {"Outline", "outline: 1px dotted", "outline-width=1px; outline-style=dotted; outline-color=currentcolor"},
    {"BorderRadiusSlash", "border-radius: 10px / 20px",
     "border-top-left-radius-x=10px; border-top-right-radius-x=10px; border-bottom-right-radius-x=10px; border-bottom-left-radius-x=10px; border-top-left-radius-y=20px; border-top-right-radius-y=20px; border-bottom-right-radius-y=20px; border-bottom-left-radius-y=20px"},
    {"BorderRadiusThree", "border-radius: 1px 2px 3px",
     "border-top-left-radius-x=1px; border-top-right-radius-x=2px; border-bottom-right-radius-x=3px; border-bottom-left-radius-x=2px; border-top-left-radius-y=1px; border-top-right-radius-y=2px; border-bottom-right-radius-y=3px; border-bottom-left-radius-y=2px"},
    {"BorderRadiusTrailingSlash", "border-radius: 1px /", ""},
    {"ListStyleNone", "list-style: none",
     "list-style-type=none; list-style-position=outside; list-style-image=\"\"; list-style-image-baseurl=\"http://base/\""},
    {"ListStyleNoneNone", "list-style: none none",
     "list-style-type=none; list-style-position=outside; list-style-image=\"\"; list-style-image-baseurl=\"http://base/\""},
    {"ListStyleSquareNone", "list-style: square none",
     "list-style-type=square; list-style-position=outside; list-style-image=\"\"; list-style-image-baseurl=\"http://base/\""},
    {"ListStyleRefused", "list-style: square url(a.png) none", ""},
    {"FontSimple", "font: 12px Arial",
     "font-family=\"Arial\"; font-style=normal; font-variant=normal; font-weight=normal; font-size=12px; line-height=normal"},
    {"FontLineHeight", "font: bold 12px/1.5 serif",
     "font-family=\"serif\"; font-style=normal; font-variant=normal; font-weight=bold; font-size=12px; line-height=1.5"},
    {"FontNoFamily", "font: 12px", ""},
    {"FontCaption", "font: caption",
     "font-family=\"caption\"; font-style=normal; font-variant=normal; font-weight=normal; font-size=medium; line-height=normal"},
    {"DecorationUnderlineAuto", "text-decoration: underline auto",
     "text-decoration-style=solid; text-decoration-line=1; text-decoration-color=currentcolor; text-decoration-thickness=auto"},
    {"DecorationNone", "text-decoration: none",
     "text-decoration-style=inherit; text-decoration-line=0; text-decoration-color=inherit; text-decoration-thickness=inherit"},
    {"DecorationRed", "text-decoration: red",
     "text-decoration-style=inherit; text-decoration-line=0; text-decoration-color=#FF0000FF; text-decoration-thickness=inherit"},
    // The words no other longhand takes are read as a text-decoration-line declaration of them.
    {"DecorationLineInherit", "text-decoration: red inherit",
     "text-decoration-style=inherit; text-decoration-line=inherit; text-decoration-color=#FF0000FF; text-decoration-thickness=inherit"},
    {"DecorationManyWords", "text-decoration: red blue underline 2px dotted green overline wavy yellow",
     "text-decoration-style=wavy; text-decoration-line=3; text-decoration-color=#FFFF00FF; text-decoration-thickness=2px"},
    {"Emphasis", "text-emphasis: filled 'x y' red",
     "text-emphasis-style=\"filled \"x y\"\"; text-emphasis-color=#FF0000FF"},
    {"FlexOne", "flex: 1", "flex-grow=1; flex-shrink=1; flex-basis=0%"},
    {"FlexAuto", "flex: auto", "flex-grow=1; flex-shrink=1; flex-basis=auto"},
    {"FlexNone", "flex: none", "flex-grow=0; flex-shrink=0; flex-basis=auto"},
    {"FlexZeroBasis", "flex: 2 3 0", "flex-grow=2; flex-shrink=3; flex-basis=0px"},
    {"FlexBasisFirst", "flex: 30px 2", "flex-grow=2; flex-shrink=1; flex-basis=30px"},
    {"FlexNegative", "flex: -1", ""},
    {"FlexFlow", "flex-flow: wrap column", "flex-direction=column; flex-wrap=wrap"},
    {"FlexFlowTwoDirections", "flex-flow: row column", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, ShorthandTable, ::testing::ValuesIn(kShorthandCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Style, GetPropertyOfAbsentId) {
  TOrlixStyle style;
  // An absent id gives an empty value instead of a failure, so callers tell absence by the kind
  // pvkNone. Its order 0 is below the 1 that the first stored value gets.
  const TOrlixPropertyValue& v = style.GetProperty(osid_width);
  EXPECT_EQ(v.Kind, pvkNone);
  EXPECT_FALSE(v.Important);
  EXPECT_EQ(v.Order, 0);
}

TEST(Style, ClearRestartsOrder) {
  TOrlixStyle style;
  style.AddDeclarations("width: 1px; height: 2px", "");
  style.Clear();
  style.AddDeclarations("width: 3px", "");
  // Without the restart this would be 3, following the two values stored before Clear.
  EXPECT_EQ(style.GetProperty(osid_width).Order, 1);
}

// The order numbers decide which of two equally important values wins, so the sequence in which a
// shorthand writes its longhands is part of the behaviour. Here width takes 1, the border takes
// the next twelve and text-decoration the last five.
TEST(Style, ShorthandLonghandsTakeOrdersAsWritten) {
  TOrlixStyle style;
  style.AddDeclarations("width: 1px; border: 1px solid red; text-decoration: underline red", "");
  // border writes its widths, styles and colours, each left, right, top, bottom
  EXPECT_EQ(style.GetProperty(osid_border_left_width).Order, 2);
  // The widths take 2 to 5 and the styles 6 to 9, with top as the third style at 8. The colours
  // follow from 10 to 13.
  EXPECT_EQ(style.GetProperty(osid_border_bottom_width).Order, 5);
  EXPECT_EQ(style.GetProperty(osid_border_top_style).Order, 8);
  EXPECT_EQ(style.GetProperty(osid_border_bottom_color).Order, 13);
  // text-decoration clears the line first (14), then takes the colour, the line, the defaults
  EXPECT_EQ(style.GetProperty(osid_text_decoration_color).Order, 15);
  EXPECT_EQ(style.GetProperty(osid_text_decoration_line).Order, 16);
  // The two defaults take 17 and 18, the style being the second. The total is 1 + 12 + 5 = 18.
  EXPECT_EQ(style.GetProperty(osid_text_decoration_style).Order, 18);
  EXPECT_EQ(style.OrderCounter(), 18);
}

TEST(Style, CombineRanksAfterExisting) {
  TOrlixStyle src;
  src.AddDeclarations("margin-top: 1px", "");
  TOrlixStyle dest;
  dest.AddDeclarations("margin-top: 2px; a: 1; b: 2; c: 3; d: 4", "");
  dest.AddDeclarations("width: 1px; height: 1px; top: 1px; left: 1px", "");
  TOrlixStyle target;
  target.AddDeclarations("margin-top: 2px; width: 1px; height: 1px; top: 1px; left: 1px", "");
  // The orders checked below build on these five stored values.
  ASSERT_EQ(target.OrderCounter(), 5);
  target.Combine(src);
  EXPECT_EQ(PropertyValueToText(osid_margin_top, target.GetProperty(osid_margin_top)), "1px");
  // The source's order 1 is added to the target's counter, 5 + 1 = 6. Kept as 1 it would only tie
  // with the margin-top already there, and the merged value could not rank as the later one.
  EXPECT_EQ(target.GetProperty(osid_margin_top).Order, 6);
  EXPECT_EQ(target.OrderCounter(), 6);
  TOrlixStyle important;
  important.AddDeclarations("margin-top: 2px !important", "");
  // Importance comes before order: the merged value is later but not important, so the target's
  // 2px stays.
  important.Combine(src);
  EXPECT_EQ(PropertyValueToText(osid_margin_top, important.GetProperty(osid_margin_top)), "2px");
}

TEST(Style, DeferredMathKeepsItsPlace) {
  TOrlixCalcContext context;
  context.EmSize = 10;
  TOrlixStyle style;
  // No context is set while this is parsed, so the em can't be turned into px yet. The margin is
  // kept as tokens with order 2, after the 5px with order 1.
  style.AddDeclarations("margin-top: 5px; margin: calc(1em + 1px)", "");
  EXPECT_TRUE(style.HasDeferred());
  // Resolving parses the kept tokens with the em size of 10, so 1em + 1px becomes 11px. The four
  // longhands take the order of the declaration, 2, and not new numbers at the end, so they beat
  // the earlier margin-top.
  style.ResolveDeferred(context);
  for (int32_t id : {osid_margin_top, osid_margin_right, osid_margin_bottom, osid_margin_left}) {
    EXPECT_EQ(PropertyValueToText(id, style.GetProperty(id)), "11px");
    EXPECT_EQ(style.GetProperty(id).Order, 2);
  }
  TOrlixStyle reversed;
  // The other way round the margin has order 1 and the margin-top order 2. If resolving handed out
  // fresh orders, 11px would wrongly replace the later 5px.
  reversed.AddDeclarations("margin: calc(1em + 1px); margin-top: 5px", "");
  reversed.ResolveDeferred(context);
  EXPECT_EQ(PropertyValueToText(osid_margin_top, reversed.GetProperty(osid_margin_top)), "5px");
  EXPECT_EQ(PropertyValueToText(osid_margin_left, reversed.GetProperty(osid_margin_left)), "11px");
  // ResolveDeferred must leave the shared pointer null. A pointer left behind would refer to this
  // test's local context and would make later parsing resolve maths at once.
  EXPECT_EQ(CalcContext, nullptr);
}

TEST(Style, WidthWithContextParsesAtOnce) {
  TOrlixCalcContext context;
  context.EmSize = 16;
  // The pointer refers to a local object, so it has to be cleared before that object goes out of
  // scope. It is also shared with the other tests, which count on null to have their maths
  // deferred.
  CalcContext = &context;
  TOrlixStyle style;
  style.AddProperty(osid_width, "calc(100% - 2em)", "", false);
  CalcContext = nullptr;
  // The em part is known, 2 * 16 = 32, but the percentage needs the size of the box, so the value
  // stays a sum. The subtraction is stored as the addition of -32px.
  EXPECT_EQ(PropertyValueToText(osid_width, style.GetProperty(osid_width)), "calc(100% + -32px)");
}

TEST(Style, ValuesCopyTheirTokens) {
  TOrlixStyle a;
  a.AddDeclarations("--x: f(1)", "");
  TOrlixPropertyValue copy = a.GetProperty(NameToStringId("--x"));
  // Clearing the source first means that the tokens read below can't come from it.
  a.Clear();
  const TOrlixCssTokenList tokens = copy.CopyTokens();
  ASSERT_EQ(tokens.size(), 1u);
  // The function arrives as one token with its argument as a child, so the copy has to go deeper
  // than the top level.
  EXPECT_EQ(tokens[0]->Children.size(), 1u);
}

// Every payload kind survives a copy (deep, independent of the source) and a move, and a copy of
// a block keeps its order counter and values.
TEST(Style, PayloadValuesCopyAndMove) {
  TOrlixStyle a;
  // The declarations are chosen for their kinds of payload: strings, lists of keywords, lengths
  // and sizes, counters, tokens waiting for a variable and a custom property's tokens.
  a.AddDeclarations(
      "background: url(a.png) repeat-x 1px 2px / 3px 4px, red; counter-reset: x 2; font-family: a, b; "
      "grid-template-columns: 1px 2fr; width: var(--w); --c: f(1) 2",
      "http://base/");
  const std::string before = Dump(a);
  TOrlixStyle copy = a;
  std::vector<TOrlixPropertyValue> moved;
  // The explicit constructor call makes a real copy of the stored value, and push_back then moves
  // that temporary. Later growth of the vector moves the values once more.
  for (const auto& [id, value] : a.Properties()) moved.push_back(TOrlixPropertyValue(value));
  // Both the copied block and the single values must stand on their own once the source is empty.
  a.Clear();
  EXPECT_EQ(Dump(copy), before);
  EXPECT_EQ(copy.OrderCounter(), 15);  // ten background longhands and five more
  // A value that waits for a variable keeps the base address of its block in Text, beside its
  // tokens.
  EXPECT_EQ(copy.GetProperty(osid_width).Text(), "http://base/");
  EXPECT_EQ(copy.GetProperty(osid_background_image_baseurl).Text(), "http://base/");
  // The custom property has the highest id here, so it is the last value copied. Being moved from
  // must leave it a proper empty value, kind none and no tokens, and not a value whose kind points
  // at a payload that is gone.
  TOrlixPropertyValue taken = std::move(moved.back());
  EXPECT_EQ(taken.Kind, pvkTokens);
  EXPECT_EQ(moved.back().Kind, pvkNone);
  EXPECT_TRUE(moved.back().Tokens().empty());
  EXPECT_EQ(PropertyValueToText(NameToStringId("--c"), taken), "tokens f(1) 2");
  moved[0] = copy.GetProperty(osid_background_size);
  // Both elements now hold the same list. Replacing the first one afterwards must release just its
  // own hold, so the second still reads both layers.
  moved[1] = moved[0];
  moved[0] = TOrlixPropertyValue::SetLength(TOrlixCssLength::Make(2, cssUnitsPx), true);
  EXPECT_EQ(PropertyValueToText(osid_background_size, moved[1]), "3px 4px, auto auto");
  EXPECT_EQ(moved[0].Length().GetValue(), 2);
  EXPECT_TRUE(moved[0].Important);
}

// Lists made in one block outlive their maker and each other; a range outside the block is
// refused; an empty list holds nothing.
TEST(Style, SharedListBlockOwnership) {
  TOrlixPropertyValue ints, lengths, empty;
  {
    // The three numbers are how many ints, lengths and sizes the block has room for. Values cut
    // from it refer to a range by start and count, and the inner scope ends the maker before they
    // are read.
    TOrlixListMaker lists(3, 1, 0);
    for (size_t i = 0; i < 3; ++i) lists.Ints()[i] = static_cast<int32_t>(i + 1);
    lists.Lengths()[0] = TOrlixCssLength::Make(7, cssUnitsPx);
    // Start 1 and count 2 pick the second and third of 1, 2, 3, which is why the text below is "2,
    // 3".
    ints = lists.IntList(1, 2, false);
    lengths = lists.LengthList(0, 1, true);
    empty = lists.SizeList(0, 0, false);
    // Items 2 and 3 are asked for but the last index is 2. The next call asks for one size where
    // the block has none, whereas the empty size list above is allowed because it takes no item.
    EXPECT_THROW(lists.IntList(2, 2, false), std::out_of_range);
    EXPECT_THROW(lists.SizeList(0, 1, false), std::out_of_range);
  }
  EXPECT_EQ(PropertyValueToText(osid_z_index, lengths), "7px");
  EXPECT_TRUE(lengths.Important);
  TOrlixPropertyValue copy = ints;
  // The text above came from lengths, and ints is dropped here as well, so the block has to
  // survive on the copy's share.
  ints = TOrlixPropertyValue();
  lengths = TOrlixPropertyValue();
  EXPECT_EQ(PropertyValueToText(osid_z_index, copy), "2, 3");  // the copy alone holds the block
  EXPECT_EQ(empty.Kind, pvkSizeList);
  EXPECT_TRUE(empty.SizeList().empty());
}

// An accessor of another kind than the value's reads that kind's empty value.
TEST(Style, AccessorsOfOtherKindsAreEmpty) {
  const TOrlixPropertyValue length = TOrlixPropertyValue::SetLength(TOrlixCssLength::Make(5, cssUnitsPx), false);
  EXPECT_EQ(length.IntValue(), 0);
  EXPECT_EQ(length.NumValue(), 0);
  EXPECT_TRUE(length.Text().empty());
  EXPECT_TRUE(length.Tokens().empty());
  EXPECT_EQ(length.Color(), TOrlixWebColor());
  const TOrlixPropertyValue text = TOrlixPropertyValue::SetString("abc", false);
  // The empty length is a plain 0 and not a keyword, so code that reads it without checking the
  // kind sees zero instead of "auto".
  EXPECT_EQ(text.Length().GetValue(), 0);
  EXPECT_FALSE(text.Length().IsPredefined());
  EXPECT_TRUE(text.IntList().empty());
  EXPECT_EQ(text.Text(), "abc");
  EXPECT_EQ(TOrlixPropertyValue::SetKeyword(7, false).IntValue(), 7);
  EXPECT_EQ(TOrlixPropertyValue::SetNumber(0.5f, false).NumValue(), 0.5f);
}

// A block with many values in any order iterates in id order, finds every id, and applies the
// cascade rule (importance, then order) to each repeated id.
TEST(Style, ManyValuesKeepIdOrderAndCascade) {
  const int32_t ids[] = {osid_z_index,    osid_width,        osid_color,       osid_top,       osid_opacity,
                         osid_left,       osid_margin_left,  osid_padding_top, osid_height,    osid_order,
                         osid_right,      osid_bottom,       osid_min_width,   osid_max_width, osid_text_indent,
                         osid_min_height, osid_margin_right, osid_max_height,  osid_row_gap,   osid_column_gap};
  std::string text;
  // These twenty declarations take the orders 1 to 20, in the order of the array and not of the
  // ids.
  for (int32_t id : ids) text += StringIdToName(id) + ": initial; ";
  // The orders go on with red 21, 1px 22, blue 23, --z 24, --a 25, 2px 26 and z-index 27. Blue
  // loses against the important red but still uses up its number.
  text += "color: red !important; width: 1px; color: blue; --z: 1; --a: 2; width: 2px; z-index: 3 !important";
  TOrlixStyle style;
  style.AddDeclarations(text, "");
  std::vector<int32_t> seen;
  for (const auto& [id, value] : style.Properties()) seen.push_back(id);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // The repeated ids replace their entries and add none, so just the two custom properties join
  // the twenty.
  EXPECT_EQ(seen.size(), std::size(ids) + 2);
  for (int32_t id : ids) EXPECT_NE(style.GetProperty(id).Kind, pvkNone) << StringIdToName(id);
  EXPECT_EQ(PropertyValueToText(osid_color, style.GetProperty(osid_color)), "#FF0000FF");
  EXPECT_EQ(PropertyValueToText(osid_width, style.GetProperty(osid_width)), "2px");
  // The number is that of the last width declaration, 26, and not the 2 of the first one.
  // Replacing a value takes the new order along.
  EXPECT_EQ(style.GetProperty(osid_width).Order, 26);
  EXPECT_TRUE(style.GetProperty(osid_z_index).Important);
  EXPECT_EQ(style.GetProperty(osid_opacity).Kind, pvkInitial);
  EXPECT_EQ(style.GetProperty(NameToStringId("--a")).Kind, pvkTokens);
  TOrlixStyle merged;
  merged.AddDeclarations("width: 5px !important; height: 4px", "");
  merged.Combine(style);
  // The important 5px was stored first and still wins against the merged 2px, which isn't
  // important.
  EXPECT_EQ(PropertyValueToText(osid_width, merged.GetProperty(osid_width)), "5px");
  EXPECT_EQ(merged.GetProperty(osid_height).Kind, pvkInitial);
  // The merged block had used 2 orders and height was the ninth declaration of the source, so its
  // rank becomes 2 + 9. Adding the counter keeps the source's values in their own sequence, all of
  // them after the target's.
  EXPECT_EQ(merged.GetProperty(osid_height).Order, 2 + 9);
  // Width and height are in both blocks, so merging adds no entry beyond those of the source.
  EXPECT_EQ(merged.Properties().size(), style.Properties().size());
}

// Storing a batch of longhands at once must leave exactly what storing them one by one leaves:
// same entries, orders and cascade, whatever the block held before (ids below, between and above
// the batch, important or not, a block gathered fresh or one being added to).
TEST(Style, StoreLonghandsEqualsOneByOne) {
  // A flag list may be shorter than the ids, and the flags that are missing count as false.
  struct Case {
    const char* before;  // declarations already stored
    std::vector<int32_t> ids;
    std::vector<bool> important;
  };
  // The last row but two shows the cascade inside a batch: the stored important red resists the
  // plain colour at 10px, while z-index at 11px and the background colour at 12px go in as
  // important values.
  const Case cases[] = {
      {"", {osid_margin_left, osid_margin_top, osid_margin_bottom, osid_margin_right}, {}},
      {"z-index: 1; color: red", {osid_margin_left, osid_margin_top}, {}},
      {"background-color: red; width: 1px; order: 2", {osid_padding_left, osid_color, osid_border_top_width}, {}},
      {"margin-top: 1px !important; margin-left: 1px; top: 3px",
       {osid_margin_left, osid_margin_top, osid_opacity, osid_background},
       {false, false, true, false}},
      {"color: red !important", {osid_color, osid_z_index, osid_background_color}, {false, true, true}},
      {"opacity: 1; width: 2px; margin: 0", {osid_order, osid_width, osid_margin_right, osid_display}, {true}},
      // A repeated id takes the one-by-one path and still cascades in order.
      {"color: red", {osid_color, osid_width, osid_color}, {false, false, false}},
  };
  for (const Case& c : cases) {
    // The second pass adds another set of declarations first, so the batch also meets a block that
    // has been extended after it was filled.
    for (bool secondBlock : {false, true}) {
      TOrlixStyle one, many;
      one.AddDeclarations(c.before, "");
      many.AddDeclarations(c.before, "");
      if (secondBlock) one.AddDeclarations("left: 1px; right: 2px", "");
      if (secondBlock) many.AddDeclarations("left: 1px; right: 2px", "");
      std::vector<TOrlixPropertyValue> values;
      for (size_t i = 0; i < c.ids.size(); ++i) {
        const bool important = i < c.important.size() && c.important[i];
        // The length check comes first, since reading a vector beyond its end is undefined.
        const float px = static_cast<float>(10 + i);
        // Each value of a batch gets its own width, 10px, 11px and so on, so a value stored under
        // the wrong id, or the wrong winner of a repeated id, shows in the dump.
        values.push_back(TOrlixPropertyValue::SetLength(TOrlixCssLength::Make(px, cssUnitsPx), important));
        one.StoreProperty(c.ids[i], values.back());
      }
      // The two arrays run in parallel: the value at an index belongs to the id at the same index,
      // and the count applies to both.
      many.StoreLonghands(c.ids.data(), values.data(), values.size());
      EXPECT_EQ(Dump(many), Dump(one)) << c.before;
      EXPECT_EQ(many.OrderCounter(), one.OrderCounter());
      ASSERT_EQ(many.Properties().size(), one.Properties().size());
      // The dumps compared above leave the orders out, so they are checked one by one here. The
      // equal sizes asserted before rule out extra entries in the batch block.
      for (const auto& [id, value] : one.Properties()) EXPECT_EQ(many.GetProperty(id).Order, value.Order) << id;
    }
  }
}

// A fresh block gathers its values and puts them in id order at the end; a block that already
// holds values stores each one in place. Both must leave the same entries, orders and cascade:
// repeated ids with and without !important, shorthands whose longhands overlap, custom
// properties arriving in falling id order, more values than the gather's first capacity.
TEST(Style, GatheredBlockEqualsStoredInPlace) {
  std::string many;
  // Custom names get their ids when first seen, so registering them from 0 up gives rising ids.
  // The loop below then declares them from 39 down, which forces the block to sort them.
  for (int i = 0; i < 40; ++i) NameToStringId("--many-" + std::to_string(i));
  for (int i = 39; i >= 0; --i) many += "--many-" + std::to_string(i) + ": " + std::to_string(i) + "; ";
  // Registered a before b for the same reason, as the texts below declare b first.
  NameToStringId("--gather-a");
  NameToStringId("--gather-b");
  const std::string cases[] = {
      "color: red; color: blue !important; color: green; margin: 1px; margin-top: 2px",
      "margin-left: 3px !important; margin: 1px 2px; border: 1px solid red; border-left-color: blue",
      "--gather-b: 1; --gather-a: 2; --gather-b: 3 !important; --gather-b: 4; z-index: 2; top: var(--gather-a)",
      "background: red url(a.png); background-color: blue; font: 12px serif; line-height: 2 !important; font: 9px a",
      many + "width: 1px; width: 2px; display: block; overflow: hidden auto",
  };
  for (const std::string& text : cases) {
    TOrlixStyle gathered, inPlace;
    gathered.AddDeclarations(text, "");
    // One stored value is enough to make the block no longer fresh, so the next call stores in
    // place. It costs one entry and one order, which accounts for each + 1 in the comparisons
    // below.
    inPlace.AddDeclarations("--gather-first: 0", "");
    inPlace.AddDeclarations(text, "");
    // Starts below the ids so that the first comparison passes. The comparison is strict, so it
    // catches a repeated id as well as a wrong sequence.
    int32_t last = -1;
    for (const auto& [id, value] : gathered.Properties()) {
      EXPECT_LT(last, id) << text;  // the array stays sorted for the look-ups
      last = id;
      const TOrlixPropertyValue& other = inPlace.GetProperty(id);
      EXPECT_EQ(PropertyValueToText(id, other), PropertyValueToText(id, value)) << text << ": " << StringIdToName(id);
      EXPECT_EQ(other.Important, value.Important) << StringIdToName(id);
      // Comparing the orders and not just the values shows that the sorting at the end keeps the
      // numbers given on arrival. If it renumbered the values, a later merge would rank them
      // wrongly.
      EXPECT_EQ(other.Order, value.Order + 1) << StringIdToName(id);
    }
    EXPECT_EQ(inPlace.Properties().size(), gathered.Properties().size() + 1) << text;
    EXPECT_EQ(inPlace.OrderCounter(), gathered.OrderCounter() + 1) << text;
    // The text with var() must set this mark on both routes, and the others must leave both blocks
    // alike.
    EXPECT_EQ(inPlace.HasVarRefs(), gathered.HasVarRefs()) << text;
  }
}

}  // namespace

namespace {

// Runs grid declarations through the same helpers and row type as the property tables, and so also
// compares in id order.
class GridTable : public ::testing::TestWithParam<TStyleDeclCase> {};

TEST_P(GridTable, Parses) { EXPECT_EQ(ParseDeclarations(GetParam().text), GetParam().expected); }

// Track lists are stored flat: repeat(2, 10px 20px) is written out as four tracks, and minmax
// takes three items, a marker and its two bounds. Line numbers share one length type by a code of
// their own: a line counted from the start is a plain number, a span is negative, and a line
// counted from the end carries the unit fr, so -1 and span 1 can't be confused. AreaFour reads row
// start, column start, row end, column end. Ends left out become auto.
const TStyleDeclCase kGridCases[] = {
    {"Tracks", "grid-template-columns: 100px 1fr 2fr", "grid-template-columns=100px 1fr 2fr"},
    {"Repeat", "grid-template-columns: repeat(3, 1fr)", "grid-template-columns=1fr 1fr 1fr"},
    {"RepeatTwo", "grid-template-columns: repeat(2, 10px 20px)", "grid-template-columns=10px 20px 10px 20px"},
    {"RepeatZero", "grid-template-columns: repeat(0, 1fr)", ""},
    {"RepeatFraction", "grid-template-columns: repeat(1.5, 1fr)", ""},
    {"RepeatAutoFill", "grid-template-columns: repeat(auto-fill, 100px)", ""},
    {"MinMax", "grid-template-rows: minmax(100px, 1fr) auto", "grid-template-rows=minmax 100px 1fr auto"},
    {"MinMaxNoComma", "grid-template-rows: minmax(100px)", ""},
    {"None", "grid-template-rows: none", "grid-template-rows=none"},
    {"LineName", "grid-template-columns: [a] 1fr", ""},
    {"NegativeTrack", "grid-template-columns: -1px", ""},
    {"LineStart", "grid-column-start: 2", "grid-column-start=2"},
    {"LineFromEnd", "grid-column-start: -1", "grid-column-start=-1fr"},
    {"Span", "grid-row-end: span 3", "grid-row-end=-3"},
    {"LineZero", "grid-column-start: 0", ""},
    {"SpanCountFirst", "grid-column-start: 3 span", ""},
    {"ShorthandBoth", "grid-column: 2 / 4", "grid-column-start=2; grid-column-end=4"},
    {"ShorthandStartOnly", "grid-column: 2", "grid-column-start=2; grid-column-end=auto"},
    {"ShorthandSpanEnd", "grid-row: span 2 / -1", "grid-row-start=-2; grid-row-end=-1fr"},
    {"ShorthandNoStart", "grid-column: / 3", ""},
    {"AreaFour", "grid-area: 1 / 2 / 3 / span 2",
     "grid-column-start=2; grid-column-end=-2; grid-row-start=1; grid-row-end=3"},
    {"AreaOne", "grid-area: 2", "grid-column-start=auto; grid-column-end=auto; grid-row-start=2; grid-row-end=auto"},
    {"AreaName", "grid-area: main", ""},
    {"AreaFive", "grid-area: 1 / 2 / 3 / 4 / 5", ""},
    {"TemplateBoth", "grid-template: 40px 60px / 120px 1fr",
     "grid-template-columns=120px 1fr; grid-template-rows=40px 60px"},
    {"TemplateNone", "grid-template: none", "grid-template-columns=none; grid-template-rows=none"},
    {"TemplateAreas", "grid-template: \"a b\" 40px / 1fr 1fr", ""},
    {"TemplateOneSide", "grid-template: 40px", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, GridTable, ::testing::ValuesIn(kGridCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StyleGrid, RepeatCountIsBounded) {
  TOrlixStyle style;
  style.AddDeclarations("grid-template-columns: repeat(5000, 1px)", "");
  // The count 5000 is lowered to 1000 instead of refusing the declaration, which bounds the memory
  // a short text can ask for.
  EXPECT_EQ(style.GetProperty(osid_grid_template_columns).LengthList().size(), 1000u);
  style.AddDeclarations("grid-template-rows: repeat(1000, 1px 2px 3px 4px 5px)", "");
  // Here the count is allowed, but 1000 times 5 tracks makes 5000 items, so the total has a limit
  // of its own.
  EXPECT_LE(style.GetProperty(osid_grid_template_rows).LengthList().size(), kGridMaxTrackItems);
}

}  // namespace
