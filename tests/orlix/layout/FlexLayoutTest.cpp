// Flex containers on the fixed-metrics container (glyphs 8 px wide, lines 20 px high): lines and
// wrapping, grow and shrink with limits, order, justify-content, auto margins, gaps, cross-axis
// alignment and stretching, align-content, reversed directions, columns and anonymous text items.
#include "tests/orlix/layout/LayoutTestSupport.h"

using namespace layouttest;

namespace {

using TFlexCase = TBoxCase;

std::string FlexPage(const char* body) {
  return PageWithStyle("body{margin:0} .f{display:flex} .i{width:50px;height:10px}", body);
}

class FlexBoxes : public testing::TestWithParam<TFlexCase> {};

TEST_P(FlexBoxes, BorderBoxIsExact) {
  const TFlexCase& c = GetParam();
  TLayoutFixture f(FlexPage(c.Html), 400);
  EXPECT_EQ(BoxText(f.Box(c.Id)), c.Box);
}

const TFlexCase kFlexCases[] = {
    {"ItemsFollowEachOther", "<div class=f><div class=i></div><div id=b class=i></div></div>", "b", "50,0 50x10"},
    {"WrapStartsASecondLine",
     "<div class=f style='flex-wrap:wrap;width:250px'><div class=i style='width:100px'></div>"
     "<div class=i style='width:100px'></div><div id=c class=i style='width:100px'></div></div>",
     "c", "0,10 100x10"},
    {"NoWrapShrinksEqually",
     "<div class=f style='width:250px'><div style='flex-basis:100px;height:10px'></div>"
     "<div id=b style='flex-basis:100px;height:10px'></div><div style='flex-basis:100px;height:10px'></div></div>",
     "b", "83.3333,0 83.3333x10"},
    {"GrowTakesTheFreeSpace",
     "<div class=f style='width:300px'><div id=a class=i style='width:100px;flex-grow:1'></div><div class=i></div></div>",
     "a", "0,0 250x10"},
    {"MinWidthStopsShrinking",
     "<div class=f style='width:300px'><div style='flex-basis:200px;min-width:180px;height:10px'></div>"
     "<div id=b style='flex-basis:200px;height:10px'></div></div>",
     "b", "180,0 120x10"},
    {"OrderRearranges",
     "<div class=f><div id=a class=i style='order:2'></div><div class=i style='order:0'></div>"
     "<div class=i style='order:1'></div></div>",
     "a", "100,0 50x10"},
    {"SpaceBetween",
     "<div class=f style='width:300px;justify-content:space-between'><div class=i></div><div id=b class=i></div>"
     "<div class=i></div></div>",
     "b", "125,0 50x10"},
    {"CenterJustify", "<div class=f style='width:300px;justify-content:center'><div id=a class=i></div></div>", "a",
     "125,0 50x10"},
    {"AutoMarginPushesToTheEnd",
     "<div class=f style='width:300px'><div class=i></div><div id=b class=i style='margin-left:auto'></div></div>", "b",
     "250,0 50x10"},
    {"ColumnGap", "<div class=f style='column-gap:10px'><div class=i></div><div id=b class=i></div></div>", "b",
     "60,0 50x10"},
    {"RowReverseStartsAtTheEnd",
     "<div class=f style='width:300px;flex-direction:row-reverse'><div id=a class=i></div>"
     "<div class=i></div></div>",
     "a", "250,0 50x10"},
    {"AlignItemsCenter",
     "<div class=f style='height:100px;align-items:center'><div id=a class=i style='height:20px'></div></div>", "a",
     "0,40 50x20"},
    {"AlignSelfEnd", "<div class=f style='height:100px'><div id=a class=i style='align-self:flex-end'></div></div>",
     "a", "0,90 50x10"},
    {"StretchFillsTheLine", "<div class=f style='height:100px'><div id=a style='width:50px'></div></div>", "a",
     "0,0 50x100"},
    {"LinesStretchByAlignContent",
     "<div class=f style='flex-wrap:wrap;width:100px;height:100px'><div class=i style='width:60px'></div>"
     "<div id=b class=i style='width:60px'></div></div>",
     "b", "0,50 60x10"},
    {"AlignContentCenter",
     "<div class=f style='flex-wrap:wrap;width:100px;height:100px;align-content:center'>"
     "<div class=i style='width:60px'></div><div id=b class=i style='width:60px'></div></div>",
     "b", "0,50 60x10"},
    {"ColumnStacksItems",
     "<div id=f class=f style='flex-direction:column'><div style='height:10px'></div><div style='height:20px'></div>"
     "</div>",
     "f", "0,0 400x30"},
    {"ColumnGrowFillsHeight",
     "<div class=f style='flex-direction:column;height:100px'><div style='height:20px'></div>"
     "<div id=b style='flex-grow:1'></div></div>",
     "b", "0,20 400x80"},
    {"TextBecomesAnAnonymousItem", "<div class=f>ab<span id=s>cd</span></div>", "s", "16,0 16x20"},
    // An inline grid stays inline in a flex container (see BlockifyItem): among block items
    // alone, it is wrapped as a run of inline content is, and the anonymous item, not the grid,
    // takes the free space.
    {"InlineGridBecomesAnAnonymousItem",
     "<div class=f style='width:300px'><div class=i></div>"
     "<div id=s style='display:inline-grid;flex-grow:1;width:20px;height:10px'></div></div>",
     "s", "50,0 20x10"},
    // The same offset as the span in InlineBaselineReference: items share their first baselines.
    {"BaselineAlignment",
     "<div class=f style='align-items:baseline'><div style='font-size:32px'>a</div><div id=b>b</div></div>", "b",
     "16,16 8x20"},
    // The same again with each item a container of its own, laid out one after the other: each one's
    // baseline is its own first line's (of items aligned by their baselines or not), not the last one's.
    {"ContainersKeepTheirOwnBaselines",
     "<div class=f style='align-items:baseline'><div class=f><div style='font-size:32px'>a</div></div>"
     "<div id=b class=f><div>b</div></div></div>",
     "b", "16,16 8x20"},
    {"ContainersKeepTheirOwnBaselineLines",
     "<div class=f style='align-items:baseline'><div class=f style='align-items:baseline'>"
     "<div style='font-size:32px'>a</div></div><div id=b class=f style='align-items:baseline'><div>b</div></div></div>",
     "b", "16,16 8x20"},
    {"InlineBaselineReference", "<div style='font-size:32px'>a<span id=s style='font-size:16px'>b</span></div>", "s",
     "16,16 8x20"},
    {"WrapReverseStacksUpwards",
     "<div class=f style='flex-wrap:wrap-reverse;width:100px;align-content:flex-start'><div class=i style='width:60px'>"
     "</div><div id=b class=i style='width:60px'></div></div>",
     "b", "0,0 60x10"},
    {"ColumnReverseStartsAtTheBottom",
     "<div class=f style='flex-direction:column-reverse;height:100px'><div id=a class=i></div><div class=i></div></div>",
     "a", "0,90 50x10"},
    {"LineBreakElementStartsANewLine",
     "<div class=f style='flex-wrap:wrap'><div class=i></div><br style='display:block'><div id=b class=i></div></div>",
     "b", "0,10 50x10"},
    {"ContainerHeightFromItems", "<div id=f class=f><div class=i style='height:30px'></div></div>", "f", "0,0 400x30"},
    // The automatic minimum of an item is its content's narrowest width, capped by a specified
    // width: a width alone does not stop an item from shrinking.
    {"SpecifiedWidthsShrink",
     "<div class=f style='width:250px'><div class=i style='width:100px'></div><div id=b class=i style='width:100px'>"
     "</div><div class=i style='width:100px'></div></div>",
     "b", "83.3333,0 83.3333x10"},
    {"ContentMinimumFreezesAnItem",
     "<div class=f style='width:250px'><div style='width:100px'>aaaaaaaaaaaa</div>"
     "<div id=b class=i style='width:100px'></div><div class=i style='width:100px'></div></div>",
     "b", "96,0 77x10"},
    {"SpecifiedWidthCapsTheContentMinimum",
     "<div class=f style='width:30px'><div id=a class=i style='width:50px'>aaaaaaaaaaaa</div></div>", "a", "0,0 50x10"},
    {"ColumnItemsShrinkToTheirContent",
     "<div class=f style='flex-direction:column;height:60px'><div style='height:100px'>a<br>b</div>"
     "<div id=b style='height:100px'></div><div style='height:100px'></div></div>",
     "b", "0,40 400x10"},
    {"ColumnContentMinimumCappedByHeight",
     "<div class=f style='flex-direction:column;height:10px'><div id=a style='height:30px'>a<br>b</div></div>", "a",
     "0,0 400x30"},
    // A column's lines keep its width where an item's content is wider: the items stretched to
    // them overflow as a browser's do (in a column of one line that may not wrap).
    {"ColumnLineKeepsTheColumnsWidth",
     "<div style='width:30px'><div class=f style='flex-direction:column;padding:0 2px'>"
     "<div id=b style='display:flex;flex-direction:column;padding:0 3px'>xxxxxxxx</div></div></div>",
     "b", "2,0 26x20"},
    {"WrappingColumnLineKeepsTheColumnsWidth",
     "<div style='width:30px'><div class=f style='flex-direction:column;flex-wrap:wrap'><div id=c>xxxxxxxx</div>"
     "</div></div>",
     "c", "0,0 30x20"},
    // A column that does not wrap shrinks to fit by its items' measures, as a row does: a
    // max-content or min-content width takes that measure of its widest item, a fit-content one
    // within a fit-content block takes the room it is given at most.
    {"MaxContentColumn", "<div id=c class=f style='flex-direction:column;width:max-content'>ab cde</div>", "c",
     "0,0 48x20"},
    {"MinContentColumn", "<div id=c class=f style='flex-direction:column;width:min-content'>ab cde</div>", "c",
     "0,0 24x40"},
    {"MinContentColumnOfBlocks",
     "<div id=c class=f style='flex-direction:column;width:min-content'><div>ab cde</div><p>a</p></div>", "c",
     "0,0 24x92"},
    // A column that may wrap but has no height nor maximum height keeps its items on one line, and
    // shrinks to fit as one that does not wrap.
    {"MaxContentWrappingColumn",
     "<div id=c class=f style='flex-direction:column;flex-wrap:wrap;width:max-content'><div>ab cde</div><div>a</div>"
     "</div>",
     "c", "0,0 48x40"},
    {"MinContentWrappingColumn",
     "<div id=c class=f style='flex-direction:column;flex-wrap:wrap;width:min-content'>ab cde</div>", "c", "0,0 24x40"},
    // A column that wraps at its height: its max-content width is its lines side by side (items
    // at their max-content widths), its min-content width its widest item's, and its lines are as
    // wide as their items' fit-content widths; wherever it stands, also inside a min-content block.
    {"MaxContentColumnWrappingAtItsHeight",
     "<div id=c class=f style='flex-direction:column;flex-wrap:wrap;height:50px;width:max-content'><div>ab cd</div>"
     "<div>e</div><div>fgh</div></div>",
     "c", "0,0 64x50"},
    {"MaxContentColumnWrappingInANarrowBlock",
     "<div style='width:30px'><div id=c class=f style='flex-direction:column;flex-wrap:wrap;height:50px;"
     "width:max-content'><div>ab cd</div><div>e</div><div>fgh</div></div></div>",
     "c", "0,0 64x50"},
    {"MinContentColumnWrappingAtItsHeight",
     "<div class=f style='flex-direction:column;flex-wrap:wrap;height:50px;width:min-content'><div>ab cd</div>"
     "<div>e</div><div id=h>fgh</div></div>",
     "h", "24,20 24x20"},
    {"ColumnWrappingAtItsHeightInAMinContentBlock",
     "<div id=o style='width:min-content'><div class=f style='flex-direction:column;flex-wrap:wrap;height:50px'>"
     "<div>ab cd</div><div>e</div><div>fgh</div></div></div>",
     "o", "0,0 24x50"},
    // An image's percentage width in a max-content column resolves against the width the column's
    // other items give it.
    {"MaxContentColumnAroundAPercentImage",
     "<div id=c class=f style='flex-direction:column;width:max-content'><img style='width:50%' src='40x20.png'>"
     "<span>ab cde</span></div>",
     "c", "0,0 48x32"},
    // A column's item with a keyword width keeps that width at the start of its line.
    {"FitContentColumnItemIsNotStretched",
     "<div class=f style='flex-direction:column'><div id=a style='width:fit-content'>ab</div></div>", "a", "0,0 16x20"},
    {"MinContentColumnItemIsNotStretched",
     "<div class=f style='flex-direction:column;align-items:stretch'><div>x</div>"
     "<div id=a style='width:min-content'>ab cde</div></div>",
     "a", "0,20 24x40"},
    {"MaxContentColumnItemIsNotStretched",
     "<div class=f style='flex-direction:column'><div id=a style='width:max-content;margin-left:4px'>ab cde</div></div>",
     "a", "4,0 48x20"},
    // A row item with a max-content width still shrinks to its content's min-content width.
    {"MaxContentRowItemShrinks",
     "<div class=f style='width:30px'><div id=a style='width:max-content'>ab cde</div></div>", "a", "0,0 30x40"},
    // Nested centred border-box columns with a percentage maximum width around an image of width
    // 50%: each level's measure counts its padding once.
    {"NestedBorderBoxColumnsAroundAPercentImage",
     "<div style='display:flex;flex-direction:column;height:100px;max-width:80%;margin:auto;box-sizing:border-box;"
     "padding:4px'><div style='display:flex;flex-direction:column;height:100px;max-width:80%;margin:auto;"
     "box-sizing:border-box;padding:4px'><div style='display:flex;flex-direction:column;height:100px;max-width:80%;"
     "margin:auto;box-sizing:border-box;padding:4px'><img id=i style='width:50%' src='40x20.png'></div></div></div>",
     "i", "184.8,12 15.2x7.6"},
    {"FitContentColumnInACentredFitContentBlock",
     "<div style='width:fit-content;margin:0 auto;padding:0 4px'><div id=c class=f "
     "style='flex-direction:column;width:fit-content'>ab cde</div></div>",
     "c", "176,0 48x20"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FlexBoxes, testing::ValuesIn(kFlexCases), TCaseName());

// In a row of one line that may not wrap, whose height is definite, a stretched item's height is
// known before its width: a content whose width a height decides (a ratio of a percentage height, a
// column that wraps at its height) gives the item's max-content width at that height. An item that
// is not stretched, or sits in a row that may wrap, is measured at an open height. Each border box
// is a browser's.
const TFlexCase kStretchedMeasureCases[] = {
    {"WrappingItemTakesRatioWidthAtStretchedHeight",
     "<div style='display:flex;height:100px'><div id=a style='display:flex;flex-wrap:wrap'>"
     "<div style='height:30%;aspect-ratio:1'></div><div style='width:50px;height:10px'></div>"
     "<div style='width:52px;height:10px'></div></div></div>",
     "a", "0,0 132x100"},
    {"RowItemTakesRatioWidthAtStretchedHeight",
     "<div style='display:flex;height:100px'><div id=a style='display:flex'>"
     "<div style='height:30%;aspect-ratio:1'></div><div style='width:50px;height:10px'></div></div></div>",
     "a", "0,0 80x100"},
    {"BlockItemTakesRatioWidthAtStretchedHeight",
     "<div style='display:flex;height:100px'><div id=a><div style='height:30%;aspect-ratio:1'></div></div></div>", "a",
     "0,0 30x100"},
    {"ItemTakesWrappingColumnAtStretchedHeight",
     "<div style='display:flex;height:100px'><div id=a><div style='display:flex;flex-direction:column;"
     "flex-wrap:wrap;height:100%'><div style='width:30px;height:60px'></div><div style='width:50px;height:60px'>"
     "</div><div style='width:52px;height:60px'></div></div></div></div>",
     "a", "0,0 132x100"},
    {"ItemNotStretchedIsMeasuredAtOpenHeight",
     "<div style='display:flex;height:100px;align-items:flex-start'><div id=a style='display:flex'>"
     "<div style='height:30%;aspect-ratio:1'></div><div style='width:50px;height:10px'></div></div></div>",
     "a", "0,0 50x10"},
    {"ItemOfWrappingRowIsMeasuredAtOpenHeight",
     "<div style='display:flex;flex-wrap:wrap;height:100px'><div id=a style='display:flex;flex-direction:column;"
     "flex-wrap:wrap'><div style='width:30px;height:60%'></div><div style='width:50px;height:60%'></div>"
     "<div style='width:52px;height:60%'></div></div></div>",
     "a", "0,0 52x100"},
};

INSTANTIATE_TEST_SUITE_P(StretchedHeight, FlexBoxes, testing::ValuesIn(kStretchedMeasureCases), TCaseName());

// Containers a and b side by side in a row that aligns its items by their baselines: after the
// layout (when nothing else is laid out) each one's baseline is still its own first line's, so that
// the two meet at one height of the document although their tops differ.
struct TBaselineCase {
  const char* Name;
  const char* Html;
};

inline std::ostream& operator<<(std::ostream& os, const TBaselineCase& c) { return os << c.Name; }

class FlexContainerBaselines : public testing::TestWithParam<TBaselineCase> {};

TEST_P(FlexContainerBaselines, MeetAfterTheLayout) {
  TLayoutFixture f(FlexPage(GetParam().Html), 400);
  const TOrlixRenderItem* a = f.Item("a");
  const TOrlixRenderItem* b = f.Item("b");
  ASSERT_TRUE(a && b);
  EXPECT_LT(f.Box("a").Y, f.Box("b").Y);
  EXPECT_FLOAT_EQ(f.Box("a").Y + a->GetFirstBaseline(), f.Box("b").Y + b->GetFirstBaseline());
  EXPECT_FLOAT_EQ(f.Box("a").Y + a->GetLastBaseline(), f.Box("b").Y + b->GetLastBaseline());
}

const TBaselineCase kBaselineCases[] = {
    {"RowsOfPlainItems",
     "<div class=f style='align-items:baseline'><div id=a class=f><div style='font-size:32px'>a</div></div>"
     "<div id=b class=f><div>b</div></div></div>"},
    {"RowsOfBaselineItems",
     "<div class=f style='align-items:baseline'><div id=a class=f style='align-items:baseline'>"
     "<div style='font-size:32px'>a</div><div>c</div></div><div id=b class=f style='align-items:baseline'>"
     "<div>b</div></div></div>"},
    {"Columns",
     "<div class=f style='align-items:baseline'><div id=a class=f style='flex-direction:column'>"
     "<div style='font-size:32px'>a</div><div>c</div></div><div id=b class=f style='flex-direction:column'>"
     "<div>b</div></div></div>"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FlexContainerBaselines, testing::ValuesIn(kBaselineCases), TCaseName());

}  // namespace
