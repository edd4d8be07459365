// Absolutely and fixed positioned boxes against their containing blocks, and the z-order of a
// stacking context's positioned list, on the fixed-metrics container (viewport 800 x 600).
#include "tests/orlix/layout/LayoutTestSupport.h"

using namespace layouttest;

namespace {

using TPosCase = TBoxCase;

std::string PositionedPage(const char* body) {
  return PageWithStyle("body{margin:0} div{display:block}", "<div style='width:400px'>" + std::string(body) + "</div>");
}

class PositionedBoxes : public testing::TestWithParam<TPosCase> {};

TEST_P(PositionedBoxes, BorderBoxIsExact) {
  const TPosCase& c = GetParam();
  TLayoutFixture f(PositionedPage(c.Html));
  EXPECT_EQ(BoxText(f.Box(c.Id)), c.Box);
}

const TPosCase kCases[] = {
    {"AllAutoStaysAtStaticPosition",
     "<div style='height:10px'></div><div id=a style='position:absolute;height:5px'><div style='width:30px'></div>"
     "</div>",
     "a", "0,10 30x5"},
    {"LeftAndRightGiveTheWidth",
     "<div style='position:relative;width:300px;height:50px'><div id=a style='position:absolute;left:10px;"
     "right:10px;height:5px'></div></div>",
     "a", "10,0 280x5"},
    {"PaddingBoxOfRelativeParent",
     "<div style='position:relative;padding:10px;border:5px solid;height:50px'><div id=a "
     "style='position:absolute;left:0;top:0;width:20px;height:20px'></div></div>",
     "a", "5,5 20x20"},
    {"BottomRightAgainstViewport", "<div id=a style='position:absolute;right:0;bottom:0;width:50px;height:20px'></div>",
     "a", "750,580 50x20"},
    {"AutoMarginsCentreWhenAllSet",
     "<div style='position:relative;height:50px'><div id=a style='position:absolute;left:0;right:0;width:100px;"
     "height:5px;margin:0 auto'></div></div>",
     "a", "150,0 100x5"},
    {"NegativeFreeSpaceGoesToRightMargin",
     "<div style='position:relative;height:50px'><div id=a style='position:absolute;left:0;right:0;width:500px;"
     "height:5px;margin:0 auto'></div></div>",
     "a", "0,0 500x5"},
    {"VerticalAutoMarginsCentre",
     "<div style='position:relative;height:100px'><div id=a style='position:absolute;top:0;bottom:0;height:20px;"
     "width:5px;margin:auto 0'></div></div>",
     "a", "0,40 5x20"},
    {"PercentMaxWidthAgainstContainingBlock",
     "<div style='position:relative;height:50px'><div id=a style='position:absolute;left:0;right:0;max-width:50%;"
     "height:5px'></div></div>",
     "a", "0,0 200x5"},
    {"FixedIgnoresPositionedAncestor",
     "<div style='position:relative;left:40px;top:40px;height:50px'><div id=a style='position:fixed;left:5px;"
     "top:5px;width:10px;height:10px'></div></div>",
     "a", "5,5 10x10"},
    {"OffsetsWiderThanTheBlockLeaveNoRoom",
     "<div style='position:relative;width:300px;height:50px'><div id=a style='position:absolute;left:50%;"
     "right:60%;padding:5px;height:5px'><div style='padding:0 5%'>x</div></div></div>",
     "a", "150,0 10x15"},
    // Two 60 px boxes do not fit beside each other in the 100 px its offset leaves: it takes that
    // room (more than one box, less than both), however wide its parent is.
    {"ShrinksInTheRoomItsOffsetLeaves",
     "<div style='position:relative;height:50px'><div id=a style='position:absolute;left:300px;top:0'><span "
     "style='display:inline-block;width:60px;height:5px'></span> <span style='display:inline-block;width:60px;"
     "height:5px'></span></div></div>",
     "a", "300,0 100x10"},
    {"MeasuredParentLeavesTheRoomAlone",
     "<div style='position:relative;height:50px'><div style='display:inline-block'><div id=a "
     "style='position:absolute;left:50%;top:0;padding:2%'><div style='width:30px;height:5px'></div></div></div>"
     "</div>",
     "a", "200,0 46x21"},
    {"TopAndHeightGiven",
     "<div style='position:relative;height:100px'><div id=a style='position:absolute;bottom:10px;height:20px;"
     "width:5px'></div></div>",
     "a", "0,70 5x20"},
    // A positioned grid gives a child placed on its lines the area they bound (a gap is no part of
    // it, a line the grid lacks or an auto one is the padding edge, a span reaches from the line on
    // the other side), and a child placed nowhere its padding box; the static position is the
    // area's corner.
    {"GridAreaOfTheLinesGiven",
     "<div style='display:grid;position:relative;grid-template-columns:repeat(3,60px);grid-template-rows:30px "
     "30px'><div id=a style='position:absolute;grid-row:2;grid-column:2/4;top:0;right:0;bottom:0;left:0'></div></div>",
     "a", "60,30 120x30"},
    {"GridColumnStartAndLeft",
     "<div style='display:grid;position:relative;grid-template-columns:100px 200px'><div style='height:18px'>"
     "</div><div id=a style='position:absolute;grid-column:2;left:0;width:10px;height:5px'></div></div>",
     "a", "100,0 10x5"},
    {"GridStaticPositionAtThePaddingCorner",
     "<div style='display:grid;position:relative;padding:10px 20px;border:3px solid'><div id=a "
     "style='position:absolute;width:10px;height:5px'></div></div>",
     "a", "3,3 10x5"},
    {"GridAreaToThePaddingEdgesBesideGaps",
     "<div style='display:grid;position:relative;grid-template-columns:100px 200px;padding:10px 20px;"
     "column-gap:10px;row-gap:7px'><div style='height:18px'></div><div></div><div style='height:18px'></div>"
     "<div id=a style='position:absolute;grid-column:2;grid-row:2;top:0;right:0;bottom:0;left:0'></div></div>",
     "a", "130,35 270x28"},
    {"GridAreaOfASpanAndSwappedLines",
     "<div style='display:grid;position:relative;grid-template-columns:100px 200px;padding:10px 20px;"
     "column-gap:10px'><div style='height:18px'></div><div id=a style='position:absolute;grid-column:span 2/3;"
     "grid-row:2/1;top:0;right:0;bottom:0;left:0'></div></div>",
     "a", "20,10 310x18"},
    {"GridLinesItLacksAreThePaddingEdges",
     "<div style='display:grid;position:relative;grid-template-columns:100px 200px;padding:10px'><div id=a "
     "style='position:absolute;grid-column:5;grid-row:-2;left:0;top:0;width:50%;padding-left:10%;height:5px'>"
     "</div></div>",
     "a", "0,0 240x5"},
    // A fixed box without offsets inside another stands at the other's content box, which already
    // lies in the viewport's frame: the offsets of the boxes around the other count once.
    {"FixedInFixedAtItsStaticPosition",
     "<div style='padding:7px'><div style='position:fixed;padding:3px;width:50px;height:50px'><div id=a "
     "style='position:fixed;width:10px;height:10px'></div></div></div>",
     "a", "10,10 10x10"},
    {"FixedInAFixedBoxWithOffsets",
     "<div style='padding:7px'><div style='position:fixed;left:30px;top:40px;padding:2px'>x<div id=a "
     "style='position:fixed;width:10px;height:10px'></div></div></div>",
     "a", "32,62 10x10"},
};

INSTANTIATE_TEST_SUITE_P(Orlix, PositionedBoxes, testing::ValuesIn(kCases), TCaseName());

TEST(OrlixPositioned, WithoutAbsoluteBoxesNoPlacementPassRuns) {
  TLayoutFixture f(PositionedPage("<div id=a style='position:relative;top:3px;height:5px'></div>"));
  TOrlixLayoutWalk walk;
  f.Tree->GetRoot()->FinishLayout(walk, nullptr, 0, 0, false);
  EXPECT_FALSE(walk.FoundOutOfFlow);
  EXPECT_EQ(BoxText(f.Box("a")), "0,3 400x5");
}

TEST(OrlixPositioned, FixedBoxRecordsItsBounds) {
  TLayoutFixture f(
      PositionedPage("<div id=a style='position:fixed;left:5px;top:6px;width:10px;height:10px;padding:1px'></div>"));
  ASSERT_EQ(f.Tree->GetFixedBoxes().size(), 1u);
  EXPECT_EQ(BoxText(f.Tree->GetFixedBoxes()[0]), "5,6 12x12");
}

TEST(OrlixPositioned, ListIsOrderedByZIndexKeepingTreeOrder) {
  TLayoutFixture f(
      PositionedPage("<div id=p style='position:relative'>"
                     "<div id=a style='position:absolute;z-index:3'></div>"
                     "<div id=b style='position:absolute'></div>"
                     "<div id=c style='position:absolute;z-index:-1'></div>"
                     "<div id=d style='position:absolute;z-index:3'></div></div>"));
  const auto* list = f.Item("p")->GetPositionedChildren();
  ASSERT_NE(list, nullptr);
  std::string order;
  for (const TOrlixRenderItem* i : *list) order += f.Id(i->GetElement());
  EXPECT_EQ(order, "cbad");
}

// An absolutely positioned box without offsets stands where the flow put it in the layout that
// placed the boxes around it for good: right below the block before it, whatever width the
// measures that came first tried (a cell measured at its widest, a block whose width limits clamp
// it), and however the cell moved its content to its middle.
struct TStaticCase {
  const char* Name;
  const char* Html;  // #t is the block before #a
};

std::ostream& operator<<(std::ostream& os, const TStaticCase& c) { return os << c.Name; }

class PositionedStaticPosition : public testing::TestWithParam<TStaticCase> {};

TEST_P(PositionedStaticPosition, BelowTheBlockBefore) {
  TLayoutFixture f(PositionedPage(GetParam().Html));
  const TOrlixPosition t = f.Box("t"), a = f.Box("a");
  ASSERT_GE(t.Height, 40) << "the text before wraps";
  EXPECT_EQ(a.Y, t.Bottom());
  EXPECT_EQ(a.X, t.X);
}

const TStaticCase kStaticCases[] = {
    {"InACellNarrowerThanItsText",
     "<table><tr><td><div id=t>one two three four five six</div><div id=a style='position:absolute'>a</div></td>"
     "<td style='width:300px'>x</td></tr></table>"},
    {"InAMiddleCell",
     "<table><tr><td style='vertical-align:middle'><div id=t>one two three four five six</div><div id=a "
     "style='position:absolute'>a<br>b<br>c<br>d<br>e<br>f<br>g</div></td><td style='width:300px;height:150px'>x</td>"
     "</tr></table>"},
    {"InAWidthClampedBlock",
     "<div style='max-width:60px'><div id=t>one two three</div><div id=a style='position:absolute'>a</div></div>"},
    // The item's last layout measures it: the positioned box gets its place from that one.
    {"InAGridItemThatDoesNotStretch",
     "<div style='display:grid;justify-items:start;width:60px'><div><div id=t>one two three</div><div id=a "
     "style='position:absolute'>a</div></div></div>"},
};

INSTANTIATE_TEST_SUITE_P(Orlix, PositionedStaticPosition, testing::ValuesIn(kStaticCases), TCaseName());

// An inline-block wider than the room beside a float is measured there as a trial and taken to the
// next line, below the float, as it is: the positioned box in it still gets its place.
TEST(OrlixPositioned, PlacedInAnInlineBlockMovedBelowAFloat) {
  TLayoutFixture f(
      PositionedPage("<div style='width:100px'><div style='float:left;width:50px;height:10px'></div>ab <span id=i "
                     "style='display:inline-block'><div id=t style='width:80px;height:5px'></div><div id=a "
                     "style='position:absolute'>a</div></span></div>"));
  const TOrlixPosition t = f.Box("t"), a = f.Box("a");
  ASSERT_EQ(f.Box("i").Y, 20) << "on the second line";
  EXPECT_EQ(BoxText(a), BoxText(TOrlixPosition::Make(t.X, t.Bottom(), 8, 20)));
}

}  // namespace
