// Block boxes and the block formatting context on the fixed-metrics container: widths and heights
// from the containing block, margin collapsing (siblings, parent and child, empty blocks), clearance
// and the legacy centring values. Each case names one element and its exact border box.
#include "tests/orlix/layout/LayoutTestSupport.h"

using namespace layouttest;

namespace {

// The zeroed body margin lets expected positions count from the page's corner. With no margin,
// border or padding on the body, a child's top margin can pass out through its parent and still
// show as a plain offset, as in the case that expects its parent at 0,40.
std::string Page(const char* body) { return PageWithStyle("body{margin:0} div{display:block}", body); }

// Carries no state of its own: each case lays out a fresh page. Four tables feed this suite under
// different prefixes (Orlix, ContentLimits, WidthFromRatio, Margins), so a new table needs its own
// prefix here but no new test body. Cases whose floats are direct children of the body belong in
// FloatBoxes, whose page ends in a block.
class BlockBoxes : public testing::TestWithParam<TBoxCase> {};

// Floats sit in a block formatting context: the trailing empty block gives the body block content.
std::string FloatPage(const char* body) { return Page((std::string(body) + "<div></div>").c_str()); }

// A suite apart from BlockBoxes only because its pages go through FloatPage. It can share the
// prefix Orlix with that suite, since gtest joins the prefix to the suite name; the tables
// ContextBesideFloats and MarginsPastTheRoom run through it as well.
class FloatBoxes : public testing::TestWithParam<TBoxCase> {};

// The cases give only the body's markup; the page around it and the width come from here. The
// block that FloatPage appends has no height and no margins, so it adds nothing to the expected
// numbers.
TEST_P(FloatBoxes, BorderBoxIsExact) {
  const TBoxCase& c = GetParam();
  // The right-hand positions in the tables depend on this 400: a 50 px right float is expected at
  // 350, and one with a 40 px minimum width at 360. Changing it means recomputing those cases,
  // while cases with a fixed-width wrapper count from the wrapper's width instead.
  TLayoutFixture f(FloatPage(c.Html), 400);
  // Position and size are compared as one text, "x,y WIDTHxHEIGHT", so a failure shows the whole
  // box at once. There is no tolerance: a result one pixel off fails.
  EXPECT_EQ(BoxText(f.Box(c.Id)), c.Box);
}

// Margins at the end of the body matter to some of these cases, so the page holds just the case's
// own markup, without the trailing block that the float cases get.
TEST_P(BlockBoxes, BorderBoxIsExact) {
  const TBoxCase& c = GetParam();
  // Auto widths resolve against this 400 unless a wrapper is narrower: centring a 100 px box gives
  // x = (400 - 100) / 2 = 150, and a right margin of 20 with an auto left one gives 400 - 100 - 20
  // = 280.
  TLayoutFixture f(Page(c.Html), 400);
  // Positions are the page's, not the parent's: a box inside 10 px of padding and a 5 px border is
  // expected at 15,15, with the width 400 - 2 * 15 = 370. Negative coordinates are valid results,
  // as for the box shifted to 5,-3.
  EXPECT_EQ(BoxText(f.Box(c.Id)), c.Box);
}

// Sizes are border boxes: a height of 10 with 5 px padding and 2 px borders reads 10 + 10 + 4 =
// 24. Adjoining margins count once: 20 and 30 put the next box at 10 + 30 = 40, and 20 with -10 at
// 10 + 20 - 10 = 20. The empty block joins its own two margins of 25 with the 10 before and the 5
// after, so the largest, 25, gives y = 35. A parent's top border stops this: 1 + 40 = 41. A parent
// with hidden overflow stays at 0 and grows to 40 + 10 = 50.
const TBoxCase kBlockCases[] = {
    {"AutoWidthFillsContainingBlock", "<div id=a style='height:10px;padding:5px;border:2px solid'></div>", "a",
     "0,0 400x24"},
    {"PercentWidthWithBorderBox",
     "<div style='width:300px'><div id=a style='width:50%;padding:0 10px;box-sizing:border-box;height:5px'></div>"
     "</div>",
     "a", "0,0 150x5"},
    {"SiblingMarginsCollapseToTheLarger",
     "<div style='height:10px;margin-bottom:20px'></div><div id=a style='height:10px;margin-top:30px'></div>", "a",
     "0,40 400x10"},
    {"NegativeMarginSubtractsFromPositive",
     "<div style='height:10px;margin-bottom:20px'></div><div id=a style='height:10px;margin-top:-10px'></div>", "a",
     "0,20 400x10"},
    {"FirstChildMarginLeavesThroughParent", "<div id=p><div id=a style='height:10px;margin-top:40px'></div></div>", "p",
     "0,40 400x10"},
    {"FirstChildTouchesParentTop", "<div id=p><div id=a style='height:10px;margin-top:40px'></div></div>", "a",
     "0,40 400x10"},
    {"ParentBorderKeepsChildMarginInside",
     "<div id=p style='border-top:1px solid'><div id=a style='height:10px;margin-top:40px'></div></div>", "a",
     "0,41 400x10"},
    {"OverflowHiddenKeepsChildMarginInside",
     "<div id=p style='overflow:hidden'><div style='height:10px;margin-top:40px'></div></div>", "p", "0,0 400x50"},
    {"EmptyBlockPassesItsMarginOn",
     "<div style='height:10px;margin-bottom:10px'></div><div style='margin:25px 0'></div>"
     "<div id=a style='height:10px;margin-top:5px'></div>",
     "a", "0,35 400x10"},
    {"LastChildMarginMovesOut",
     "<div id=p><div style='height:10px;margin-bottom:30px'></div></div><div id=a style='height:1px'></div>", "a",
     "0,40 400x1"},
    {"LastChildMarginParentHeight",
     "<div id=p><div style='height:10px;margin-bottom:30px'></div></div><div style='height:1px'></div>", "p",
     "0,0 400x10"},
    {"AutoMarginsCentre", "<div id=a style='width:100px;height:1px;margin:0 auto'></div>", "a", "150,0 100x1"},
    {"AutoLeftMarginPushesRight", "<div id=a style='width:100px;height:1px;margin-left:auto;margin-right:20px'></div>",
     "a", "280,0 100x1"},
    {"WebkitRightOverridesFixedMargins",
     "<div style='text-align:-webkit-right'><div id=a style='width:100px;height:1px;margin:0 10px'></div></div>", "a",
     "300,0 100x1"},
    {"MaxWidthLimits", "<div id=a style='max-width:120px;height:1px'></div>", "a", "0,0 120x1"},
    {"MaxWidthClampedBorderBoxGivesItsContentWidth",
     "<div style='width:100%;max-width:300px;padding:0 50px;box-sizing:border-box'>"
     "<div id=a style='width:50%;height:1px'></div></div>",
     "a", "50,0 100x1"},
    {"MaxWidthClampedBorderBoxFillsItsContentWidth",
     "<div style='width:100%;max-width:300px;padding:0 50px;box-sizing:border-box'>"
     "<div id=a style='height:1px;border:1px solid'></div></div>",
     "a", "50,0 200x3"},
    {"MaxWidthClampedContentBoxGivesItsContentWidth",
     "<div style='width:100%;max-width:200px;padding:0 50px'><div id=a style='width:50%;height:1px'></div></div>", "a",
     "50,0 100x1"},
    {"MinHeightRaises", "<div id=a style='min-height:33px'></div>", "a", "0,0 400x33"},
    {"PercentHeightInAutoParentIsAuto", "<div><div id=a style='height:50%'><div style='height:7px'></div></div></div>",
     "a", "0,0 400x7"},
    {"RelativeOffsetMovesOnlyTheBox",
     "<div id=a style='position:relative;left:5px;top:-3px;height:10px'></div><div id=b style='height:1px'></div>", "a",
     "5,-3 400x10"},
    {"RelativeOffsetKeepsFollowingBox",
     "<div style='position:relative;left:5px;top:-3px;height:10px'></div><div id=b style='height:1px'></div>", "b",
     "0,10 400x1"},
    {"PaddingAndBorderAroundContent",
     "<div style='padding:10px;border:5px solid'><div id=a style='height:10px'></div></div>", "a", "15,15 370x10"},
};

// In the clamped cases above, children must see the content width left after the clamp. A 300 px
// border box with 50 px padding on each side leaves 200, so a 50% child is 100 wide and an auto
// child 200; with content-box sizing the 200 px limit is itself the content width. Under
// -webkit-right the fixed 10 px margins are overridden: x is 400 - 100 = 300, not 290. A last
// child's margin leaves its parent 10 high yet moves the next box to 10 + 30 = 40. Relative
// offsets move only the box itself, so its follower stays at 10.
INSTANTIATE_TEST_SUITE_P(Orlix, BlockBoxes, testing::ValuesIn(kBlockCases), TCaseName());

// Width limits that name the content's widths take its measures, whatever width the box sets, on
// blocks, flex boxes and grids ("ab cde": 24 px at least, 48 at most).
const TBoxCase kContentLimitCases[] = {
    {"MinWidthMaxContentOverASetWidth", "<div id=a style='width:10px;min-width:max-content'>ab cde</div>", "a",
     "0,0 48x20"},
    {"MaxWidthMinContent", "<div id=a style='max-width:min-content'>ab cde</div>", "a", "0,0 24x40"},
    {"MaxWidthFitContent", "<div id=a style='max-width:fit-content'>ab cde</div>", "a", "0,0 48x20"},
    {"MaxWidthFitContentInNarrowRoom",
     "<div style='width:30px'><div id=a style='max-width:fit-content'>ab cde</div>"
     "</div>",
     "a", "0,0 30x40"},
    {"FlexMinWidthMaxContent",
     "<div id=a style='display:flex;width:10px;min-width:max-content'><div>ab cde</div></div>", "a", "0,0 48x20"},
    {"FlexMaxWidthMinContent", "<div id=a style='display:flex;max-width:min-content'><div>ab cde</div></div>", "a",
     "0,0 24x40"},
    {"GridMinWidthMaxContent",
     "<div id=a style='display:grid;width:10px;min-width:max-content'><div>ab cde</div></div>", "a", "0,0 48x20"},
    // Such a limit holds inside a measure of the box around it as well.
    {"MaxWidthMinContentInAFloat", "<div id=a style='float:left'><div style='max-width:min-content'>ab cde</div></div>",
     "a", "0,0 24x40"},
    {"GridMaxWidthFitContent", "<div id=a style='display:grid;max-width:fit-content'><div>ab cde</div></div>", "a",
     "0,0 48x20"},
};

// Heights show the wrapping: a line is 20 high, so 24x40 is two lines and 48x20 is one. In a 30 px
// room fit-content is the room, held between the two content widths: 30 lies between 24 and 48,
// and the text still breaks, giving 30x40. With 400 px of room it stops at 48. In the float case
// the inner limit must enter the float's own measure; otherwise the float would be 48 wide around
// a child of 24. The flex and grid cases hold the same rules in their own layout code paths,
// through a child that carries the text.
INSTANTIATE_TEST_SUITE_P(ContentLimits, BlockBoxes, testing::ValuesIn(kContentLimitCases), TCaseName());

// A box with an aspect ratio, an auto width and a height of its own takes its width from the
// height, in the flow and in every measure (a float, an inline-block, a flex item), in the terms of
// its box-sizing and within its width limits. Each border box is a browser's.
const TBoxCase kWidthFromRatioCases[] = {
    {"BlockTakesWidthFromHeight", "<div id=a style='height:30px;aspect-ratio:2;padding:5px'></div>", "a", "0,0 70x40"},
    {"BorderBoxRatioHoldsPadding",
     "<div id=a style='float:left;height:30px;aspect-ratio:2;padding:5px;box-sizing:border-box'></div>", "a",
     "0,0 60x30"},
    {"MaxWidthLimitsWidthFromHeight", "<div id=a style='float:left;height:30px;aspect-ratio:1;max-width:20px'></div>",
     "a", "0,0 20x30"},
    {"InlineBlockTakesWidthFromHeight",
     "<div><span id=a style='display:inline-block;height:30px;aspect-ratio:1'></span></div>", "a", "0,0 30x30"},
    {"FlexItemMeasuresWidthFromHeight",
     "<div style='display:flex'><div id=a style='display:flex'><div style='height:30px;aspect-ratio:1'></div>"
     "<div style='width:50px'></div></div></div>",
     "a", "0,0 80x30"},
    {"PercentHeightOfOpenHeightGivesNoWidth",
     "<div style='float:left'><div id=a style='height:50%;aspect-ratio:1'></div></div>", "a", "0,0 0x0"},
};

// With content-box sizing the ratio applies to the content: 30 * 2 = 60, plus 10 of padding on
// each axis gives 70x40. With border-box sizing it applies to the whole box, so the padding lies
// inside 60x30. A maximum width cuts the derived 30 to 20 but does not feed back into the set
// height, hence 20x30. The inner flex box must count its ratio child when it is measured: 30 + 50
// = 80. A percentage of an open height is no height at all, so the ratio has nothing to work from
// and the empty box stays 0x0.
INSTANTIATE_TEST_SUITE_P(WidthFromRatio, BlockBoxes, testing::ValuesIn(kWidthFromRatioCases), TCaseName());

// A float that does not fit goes down: 300 + 200 is over 400, so the second starts at y = 20, at x
// = 0 on the left or 400 - 200 = 200 on the right. A later float may not rise above an earlier
// one: the 50 px float would fit at the top beside the 300 px one, yet it lands at 200,20 beside
// the second. Clearing both sides goes below the lower float (35), clearing the left only below
// the left one (20). An ordinary block keeps its full width under a float, while one with hidden
// overflow starts at 50 and takes the remaining 350.
const TBoxCase kFloatCases[] = {
    {"LeftFloatAtLineStart", "<div id=a style='float:left;width:50px;height:20px'></div>", "a", "0,0 50x20"},
    {"RightFloatAtLineEnd", "<div id=a style='float:right;width:50px;height:20px'></div>", "a", "350,0 50x20"},
    {"SecondLeftFloatBesideFirst",
     "<div style='float:left;width:50px;height:20px'></div><div id=a style='float:left;width:60px;height:5px'></div>",
     "a", "50,0 60x5"},
    {"FloatThatDoesNotFitMovesDown",
     "<div style='float:left;width:300px;height:20px'></div><div id=a style='float:left;width:200px;height:5px'></div>",
     "a", "0,20 200x5"},
    {"RightFloatThatDoesNotFitMovesDown",
     "<div style='float:right;width:300px;height:20px'></div><div id=a style='float:right;width:200px;height:5px'>"
     "</div>",
     "a", "200,20 200x5"},
    {"LaterFloatNeverAboveEarlierFloat",
     "<div style='float:left;width:300px;height:20px'></div><div style='float:left;width:200px;height:5px'></div>"
     "<div id=a style='float:left;width:50px;height:5px'></div>",
     "a", "200,20 50x5"},
    {"ClearBothBelowLowerFloat",
     "<div style='float:left;width:50px;height:20px'></div><div style='float:right;width:50px;height:35px'></div>"
     "<div id=a style='clear:both;height:5px'></div>",
     "a", "0,35 400x5"},
    {"ClearLeftOnlyLeftFloats",
     "<div style='float:left;width:50px;height:20px'></div><div style='float:right;width:50px;height:35px'></div>"
     "<div id=a style='clear:left;height:5px'></div>",
     "a", "0,20 400x5"},
    {"FlowRootAvoidsFloat",
     "<div style='float:left;width:50px;height:20px'></div><div id=a style='overflow:hidden;height:5px'></div>", "a",
     "50,0 350x5"},
    {"FlowContentIgnoresFloat",
     "<div style='float:left;width:50px;height:20px'></div><div id=a style='height:5px'></div>", "a", "0,0 400x5"},
    {"NewContextContainsFloats",
     "<div id=a style='overflow:hidden'><div style='float:left;width:50px;height:20px'></div><div></div></div>", "a",
     "0,0 400x20"},
    {"AutoWidthFloatShrinksToContent",
     "<div id=a style='float:left;padding:1px'><div style='width:30px;height:3px'></div></div>", "a", "0,0 32x5"},
    // A border-box width holds the child's padding: the float's measure does not add it again.
    {"ShrinkToFitFloatAroundABorderBoxWidth",
     "<div id=a style='float:left'><div style='width:100px;padding:4px;box-sizing:border-box'>x</div></div>", "a",
     "0,0 100x28"},
    {"ShrinkToFitFloatRespectsMinWidth",
     "<div id=a style='float:right;min-width:40px'><div style='width:30px;height:3px'></div></div>", "a", "360,0 40x3"},
    {"RelativeFloatIsOffset", "<div id=a style='float:left;position:relative;left:7px;width:10px;height:10px'></div>",
     "a", "7,0 10x10"},
    // A box that must not overlap floats resolves its percentages against its containing block's
    // width, not the room beside the floats; where that room cannot hold its edges (and
    // min-width) it goes below the floats and takes the width there.
    {"PercentEdgesBelowAFloatTooWide",
     "<div style='width:100px'><div style='float:left;width:120px;height:20px'></div><div id=a "
     "style='display:flex;padding:0 10%;height:5px'></div></div>",
     "a", "0,20 100x5"},
    {"PixelEdgesBelowAFloatTooWide",
     "<div style='width:100px'><div style='float:left;width:120px;height:20px'></div><div id=a "
     "style='overflow:hidden;padding:0 10px;height:5px'></div></div>",
     "a", "0,20 100x5"},
    {"PercentLimitAndEdgesBesideAFloat",
     "<div style='width:300px'><div style='float:left;width:100px;height:20px'></div><div id=a "
     "style='overflow:hidden;max-width:50%;padding:0 5%;height:5px'></div></div>",
     "a", "100,0 180x5"},
    {"BelowTheRightFloatBesideTheLeftOne",
     "<div style='width:300px'><div style='float:left;width:100px;height:40px'></div><div style='float:right;"
     "width:150px;height:20px'></div><div id=a style='display:flow-root;padding:0 30px;height:5px'></div></div>",
     "a", "100,20 200x5"},
    {"MinWidthBelowAFloat",
     "<div style='width:300px'><div style='float:left;width:250px;height:20px'></div><div id=a "
     "style='display:grid;min-width:30%;margin:0 5%;height:5px'></div></div>",
     "a", "15,20 270x5"},
    // A float after the text between two blocks is placed on that text's line.
    {"FloatOnTheLineOfTextBetweenBlocks",
     "<div style='width:300px'><div style='height:10px'></div>text <div id=a style='float:left;width:100px;"
     "height:5px'></div></div>",
     "a", "0,10 100x5"},
    // A shrink-to-fit box is as wide as its line and the right float beside it together.
    {"RightFloatBesideALineCountsInShrinkToFit",
     "<div id=a style='float:left'><span style='display:inline-block;width:40px;height:5px'></span><div "
     "style='float:right;width:30px;height:5px'></div></div>",
     "a", "0,0 70x5"},
};

// Worked numbers for the percentage cases above: beside a 100 px float in a 300 px container, the
// limit is 150 of content and the padding 15 a side, so the box is 180 wide and fits the room of
// 200. With 100 px and 150 px floats the top leaves only 50, less than the 60 of padding; at y =
// 20 the right float has ended and the room is 200, so the box stops there, still beside the left
// one. The grid box needs 90 where 50 is left, so it goes below, and its 15 px margins leave 300 -
// 30 = 270.
INSTANTIATE_TEST_SUITE_P(Orlix, FloatBoxes, testing::ValuesIn(kFloatCases), TCaseName());

// Margins that adjoin collapse to the largest positive one plus the most negative one, through
// parents and empty boxes alike; only a box without a context of its own and without in-flow
// content is empty. Each border box is a browser's.
const TBoxCase kMarginCases[] = {
    {"EmptyFirstChildInPaddedBox",
     "<div style='padding:8px'><div style='margin:14px 0'></div>"
     "<div id=a style='margin:14px 0;height:10px'></div></div>",
     "a", "8,22 384x10"},
    {"EmptyFirstChildInCell",
     "<table style='border-spacing:0'><tr><td id=c style='padding:0'>"
     "<div style='margin:14px 0'></div><div style='margin:14px 0;height:10px;width:10px'>"
     "</div></td></tr></table>",
     "c", "0,0 10x38"},
    {"EmptyFirstChildReachesCollapsingParent",
     "<div><div style='margin:0 0 40px'></div><div id=a style='height:10px'></div></div>", "a", "0,40 400x10"},
    {"EmptyChildrenOfBothSigns",
     "<div style='height:10px'></div><div><div style='margin:10px 0'></div>"
     "<div style='margin:-5px 0'></div></div><div id=a style='height:10px'></div>",
     "a", "0,15 400x10"},
    {"NegativeChildTopWithPositiveParent",
     "<div style='height:10px'></div><div id=p style='margin-top:20px'>"
     "<div style='margin-top:-5px;height:10px'></div></div>",
     "p", "0,25 400x10"},
    {"PositiveChildTopWithNegativeParent",
     "<div style='height:10px'></div><div id=p style='margin-top:-10px'>"
     "<div style='margin-top:20px;height:10px'></div></div>",
     "p", "0,20 400x10"},
    {"NestedTopsOfBothSigns",
     "<div style='height:10px'></div><div style='margin-top:25px'>"
     "<div style='margin-top:-20px'><div id=a style='margin-top:30px;height:10px'></div></div>"
     "</div>",
     "a", "0,20 400x10"},
    {"NegativeParentBottomWithPositiveChild",
     "<div id=p style='margin-bottom:-10px'><div style='height:10px;margin-bottom:30px'></div>"
     "</div><div id=a style='height:10px'></div>",
     "p", "0,0 400x10"},
    {"PositiveParentBottomWithNegativeChild",
     "<div style='height:10px'></div><div style='margin-bottom:30px'>"
     "<div style='height:10px;margin-bottom:-10px'></div></div><div id=a style='height:10px'>"
     "</div>",
     "a", "0,40 400x10"},
    {"MinHeightDropsLastChildMargin",
     "<div style='min-height:30px'><div style='height:10px;margin-bottom:30px'></div></div>"
     "<div id=a style='height:10px'></div>",
     "a", "0,30 400x10"},
    {"BottomBorderKeepsEmptyChildMarginsAtTop",
     "<div id=p style='border-bottom:1px solid'><div style='margin:10px 0 20px'></div></div>", "p", "0,20 400x1"},
    {"ZeroHeightWithTextIsNotCollapsedThrough",
     "<div style='height:10px'></div><div style='height:0;margin:30px 0'>x</div>"
     "<div id=a style='height:10px'></div>",
     "a", "0,70 400x10"},
    {"ZeroMaxHeightWithTextIsNotCollapsedThrough",
     "<div style='height:10px'></div><div style='max-height:0;margin:30px 0'>x</div>"
     "<div id=a style='height:10px'></div>",
     "a", "0,70 400x10"},
    {"FlowRootIsNotCollapsedThrough",
     "<div style='height:10px'></div><div style='display:flow-root;margin:30px 0'></div>"
     "<div id=a style='height:10px'></div>",
     "a", "0,70 400x10"},
    {"OverflowHiddenIsNotCollapsedThrough",
     "<div style='height:10px'></div><div style='overflow:hidden;margin:30px 0'></div>"
     "<div id=a style='height:10px'></div>",
     "a", "0,70 400x10"},
    {"OverflowXHiddenIsNotCollapsedThrough",
     "<div style='height:10px'></div><div style='overflow-x:hidden;margin:30px 0'></div>"
     "<div id=a style='height:10px'></div>",
     "a", "0,70 400x10"},
    {"FlexIsNotCollapsedThrough",
     "<div style='height:10px'></div><div style='display:flex;margin:30px 0'></div>"
     "<div id=a style='height:10px'></div>",
     "a", "0,70 400x10"},
    {"GridIsNotCollapsedThrough",
     "<div style='height:10px'></div><div style='display:grid;margin:30px 0'></div>"
     "<div id=a style='height:10px'></div>",
     "a", "0,70 400x10"},
    {"TableIsNotCollapsedThrough",
     "<div style='height:10px'></div><div style='display:table;margin:30px 0'></div>"
     "<div id=a style='height:10px'></div>",
     "a", "0,70 400x10"},
};

// Positive and negative margins must be kept apart until the whole chain is known. In the nested
// case 25, -20 and 30 give 30 - 20 = 10, so y = 10 + 10 = 20; joining them pair by pair from the
// outside would give 30, and from the inside 25. A box that is not collapsed through keeps its two
// 30 px margins on either side: 10 + 30 + 30 = 70, where a collapsed one would give 40. With a
// bottom border, an empty child's margins of 10 and 20 all act at the top, so the bordered box
// sits at 20 and is 1 high.
INSTANTIATE_TEST_SUITE_P(Margins, BlockBoxes, testing::ValuesIn(kMarginCases), TCaseName());

// A box that must not overlap floats takes the room beside them at its border box's top, and goes
// down to where that room holds its border box over its whole height: a negative margin does not
// make it fit, nor does a float lower down that leaves less room. Each border box is a browser's.
const TBoxCase kContextBesideFloatsCases[] = {
    // The room is that at the border box's top, below its margin.
    {"TopMarginCarriesBoxPastFloat",
     "<div style='width:400px;border-top:1px solid'><div style='float:left;width:100px;height:40px'></div>"
     "<div id=a style='overflow:hidden;margin-top:40px;height:10px'></div></div>",
     "a", "0,41 400x10"},
    {"BorderBoxStartsAtFloatBottom",
     "<div style='width:200px'><div style='float:left;width:150px;height:40px'></div>"
     "<div id=a style='overflow:hidden;width:100px;margin-top:10px;height:10px'></div></div>",
     "a", "0,40 100x10"},
    {"NegativeMarginDoesNotSqueezeContextBesideFloat",
     "<div style='width:200px'><div style='float:left;width:100px;height:40px'></div>"
     "<div id=a style='display:flow-root;width:150px;margin-left:-100px;height:10px'></div>"
     "</div>",
     "a", "-100,40 150x10"},
    {"NegativeMarginDoesNotSqueezeClippedBoxBesideFloat",
     "<div style='width:200px'><div style='float:left;width:100px;height:40px'></div>"
     "<div id=a style='overflow:hidden;width:150px;margin-left:-60px;height:10px'></div></div>",
     "a", "-60,40 150x10"},
    {"NegativeMarginDoesNotSqueezePaddedContext",
     "<div style='width:260px'><div style='float:left;width:150px;height:40px'></div>"
     "<div style='float:left;width:100px;height:90px'></div>"
     "<div id=a style='display:flow-root;padding:0 40px;margin-right:-100px;height:20px'>"
     "</div></div>",
     "a", "0,90 360x20"},
    {"SetWidthGoesBelowLowerFloat",
     "<div style='width:300px'><div style='float:left;width:100px;height:20px'></div>"
     "<div style='float:left;width:250px;height:50px'></div>"
     "<div id=a style='display:flow-root;width:150px;height:40px'></div></div>",
     "a", "0,70 150x40"},
    {"PaddedAutoWidthGoesBelowLowerFloat",
     "<div style='width:300px'><div style='float:left;width:100px;height:20px'></div>"
     "<div style='float:left;width:250px;height:50px'></div>"
     "<div id=a style='display:flow-root;padding:0 40px;height:40px'></div></div>",
     "a", "0,70 300x40"},
    // A box whose width is the room beside the floats goes below them where its negative margins
    // take more than that room leaves its border box (none where a float is wider than the
    // container): its margin box may not be narrower than nothing.
    {"NegativeMarginSendsEmptyBoxBelowWiderFloat",
     "<div style='width:260px'><div style='float:left;width:300px;height:40px'></div>"
     "<div id=a style='overflow:auto;margin-right:-5%'></div></div>",
     "a", "0,40 273x0"},
    {"EmptyBoxStaysBesideWiderFloat",
     "<div style='width:260px'><div style='float:left;width:300px;height:40px'></div>"
     "<div id=a style='overflow:auto'></div></div>",
     "a", "300,0 0x0"},
    {"NegativeMarginAsWideAsTheRoomStaysBesideFloat",
     "<div style='width:260px'><div style='float:left;width:200px;height:40px'></div>"
     "<div id=a style='overflow:hidden;margin-right:-60px'></div></div>",
     "a", "200,0 60x0"},
    {"NegativeMarginWiderThanTheRoomGoesBelowFloat",
     "<div style='width:260px'><div style='float:left;width:200px;height:40px'></div>"
     "<div id=a style='overflow:hidden;margin-right:-61px'></div></div>",
     "a", "0,40 321x0"},
    {"PositiveMarginKeepsMarginBoxBesideFloat",
     "<div style='width:260px'><div style='float:left;width:250px;height:40px'></div>"
     "<div id=a style='display:flow-root;margin-left:-20px;margin-right:30px'></div></div>",
     "a", "250,0 0x0"},
    {"NegativeMarginSendsBoxBelowRightFloat",
     "<div style='width:260px'><div style='float:right;width:200px;height:40px'></div>"
     "<div id=a style='overflow:hidden;margin-left:-61px'></div></div>",
     "a", "-61,40 321x0"},
    {"NegativeMarginSendsBoxWithTextBelowFloat",
     "<div style='width:260px'><div style='float:left;width:250px;height:40px'></div>"
     "<div id=a style='overflow:hidden;margin-right:-15px'>abc</div></div>",
     "a", "0,40 275x20"},
    {"AutoMarginsGoBelowLowerFloat",
     "<div style='width:300px'><div style='float:left;width:100px;height:20px'></div>"
     "<div style='float:left;width:250px;height:50px'></div>"
     "<div id=a style='display:flow-root;width:150px;margin:0 auto;height:40px'></div></div>",
     "a", "75,70 150x40"},
};

// Fit is checked over the whole height. The second float, 250 wide, cannot sit beside the first
// and spans y 20 to 70; a box 150 wide and 40 high fits the room of 200 at the top but would run
// into that float, so it goes to 70, where auto margins centre it at (300 - 150) / 2 = 75. The
// pair around 60 marks the limit for negative margins: in a room of 60, a margin of -60 keeps the
// box beside the float, while -61 sends it below, 260 + 61 = 321 wide. The -5% margin is taken
// from the container: 13 px, hence 273.
INSTANTIATE_TEST_SUITE_P(ContextBesideFloats, FloatBoxes, testing::ValuesIn(kContextBesideFloatsCases), TCaseName());

// Beside floats a box's border box needs no more than the room between them, wherever its margins
// reach: a positive margin past the containing block's edge or past a float's lets it overflow, and
// one of no width stays beside a float wider than the containing block. Only a float on its right
// that its border box would reach into from where its left margin puts it sends it down. Each
// border box is a browser's.
const TBoxCase kMarginsPastTheRoomCases[] = {
    {"PaddedBoxWithRightMarginStaysBesideFloat",
     "<div style='width:260px'><div style='float:left;width:200px;height:40px'></div>"
     "<div id=a style='overflow:hidden;padding:0 20px;margin-right:30px'></div></div>",
     "a", "200,0 40x0"},
    {"BorderedBoxWithRightMarginStaysBesideFloat",
     "<div style='width:260px'><div style='float:left;width:250px;height:40px'></div>"
     "<div id=a style='overflow:hidden;border:5px solid;margin-right:30px'></div></div>",
     "a", "250,0 10x10"},
    {"PaddedBoxWithPercentRightMarginStaysBesideFloat",
     "<div style='width:260px'><div style='float:left;width:250px;height:40px'></div>"
     "<div id=a style='overflow:auto;padding:0 5px;margin-right:50%'></div></div>",
     "a", "250,0 10x0"},
    {"PaddedBoxWithLeftMarginPastFloatStaysBeside",
     "<div style='width:260px'><div style='float:left;width:200px;height:40px'></div>"
     "<div id=a style='overflow:hidden;padding:0 20px;margin-left:230px;margin-right:-20px'></div></div>",
     "a", "230,0 40x0"},
    {"RightMarginPastRightFloatStaysBeside",
     "<div style='width:260px'><div style='float:left;width:100px;height:40px'></div>"
     "<div style='float:right;width:100px;height:40px'></div>"
     "<div id=a style='display:flow-root;padding:0 20px;margin-right:130px'></div></div>",
     "a", "100,0 40x0"},
    {"LeftMarginIntoRightFloatGoesBelow",
     "<div style='width:260px'><div style='float:left;width:100px;height:40px'></div>"
     "<div style='float:right;width:100px;height:40px'></div>"
     "<div id=a style='display:flow-root;padding:0 20px;margin-left:130px'></div></div>",
     "a", "130,40 130x0"},
    {"PaddingWiderThanTheRoomGoesBelow",
     "<div style='width:260px'><div style='float:left;width:250px;height:40px'></div>"
     "<div id=a style='overflow:hidden;padding:0 20px;margin-right:30px'></div></div>",
     "a", "0,40 230x0"},
    {"MinWidthAsWideAsTheRoomStaysBeside",
     "<div style='width:260px'><div style='float:left;width:200px;height:40px'></div>"
     "<div id=a style='overflow:hidden;padding:0 20px;margin-right:30px;box-sizing:border-box;min-width:60px'>"
     "</div></div>",
     "a", "200,0 60x0"},
    {"MinWidthWiderThanTheRoomGoesBelow",
     "<div style='width:260px'><div style='float:left;width:200px;height:40px'></div>"
     "<div id=a style='overflow:hidden;padding:0 20px;margin-right:30px;box-sizing:border-box;min-width:61px'>"
     "</div></div>",
     "a", "0,40 230x0"},
    {"SetWidthWithRightMarginStaysBesideFloat",
     "<div style='width:260px'><div style='float:left;width:200px;height:40px'></div>"
     "<div id=a style='overflow:hidden;width:60px;margin-right:30px;height:10px'></div></div>",
     "a", "200,0 60x10"},
    {"NoWidthStaysBesideWiderFloat",
     "<div style='width:260px'><div style='float:left;width:300px;height:40px'></div>"
     "<div id=a style='overflow:auto;width:0;margin-right:-13px'></div></div>",
     "a", "300,0 0x0"},
    {"NoWidthWithLeftMarginStaysBesideWiderFloat",
     "<div style='width:260px'><div style='float:left;width:300px;height:40px'></div>"
     "<div id=a style='overflow:hidden;width:0;margin-left:-60px'></div></div>",
     "a", "300,0 0x0"},
    {"NoWidthWithRightMarginStaysBesideFloatAsWide",
     "<div style='width:260px'><div style='float:left;width:260px;height:40px'></div>"
     "<div id=a style='overflow:auto;width:0;margin-right:10px'></div></div>",
     "a", "260,0 0x0"},
    {"TableOfNoWidthStaysBesideWiderFloat",
     "<div style='width:260px'><div style='float:left;width:300px;height:40px'></div>"
     "<table id=a style='border-spacing:0;margin-right:-13px'><tr><td style='padding:0'></td></tr></table></div>",
     "a", "300,0 0x0"},
    {"EmptyTableStaysBesideWiderFloat",
     "<div style='width:260px'><div style='float:left;width:300px;height:40px'></div>"
     "<table id=a style='margin-right:-13px'></table></div>",
     "a", "300,0 0x0"},
    {"TableStaysBesideFloatWhateverItsNegativeMargin",
     "<div style='width:260px'><div style='float:left;width:250px;height:40px'></div>"
     "<table id=a style='margin-right:-50px'><tr><td></td></tr></table></div>",
     "a", "250,0 6x6"},
    {"TableWiderThanTheRoomGoesBelowWiderFloat",
     "<div style='width:260px'><div style='float:left;width:300px;height:40px'></div>"
     "<table id=a style='margin-right:-60px'><tr><td></td></tr></table></div>",
     "a", "0,40 6x6"},
};

// Right margins do not count against the fit: 40 px of padding stays in a room of 60 despite a 30
// px margin, but not in a room of 10; below, the margin does narrow it to 260 - 30 = 230. Minimum
// widths of 60 and 61 mark the exact limit. A left margin does count towards a right float: 130 +
// 40 = 170 passes that float's edge at 160, so the box goes down. An empty cell makes a table 6x6,
// which fits a room of 10 whatever its negative margin, but goes below a float wider than the
// container; a table of no width stays beside it at x = 300.
INSTANTIATE_TEST_SUITE_P(MarginsPastTheRoom, FloatBoxes, testing::ValuesIn(kMarginsPastTheRoomCases), TCaseName());

}  // namespace
