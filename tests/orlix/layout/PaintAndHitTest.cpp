// Painting order, document size, scroll views and hit testing of a laid-out tree. Painting goes to
// a canvas that records its drawing calls: each box has a background colour of its own, so the
// record reads as the order in which boxes were painted.
#include "tests/orlix/layout/LayoutTestSupport.h"
#include "ui/orlix/dom/Orlix.WebColor.h"

using namespace layouttest;

namespace {

// The zero body margin puts the first box at 0,0, so the coordinates expected below need no
// offset.
std::string HitPage(const char* body) {
  return std::string("<!DOCTYPE html><html><head><style>body{margin:0} div{display:block}</style></head><body>") +
         body + "</body></html>";
}

// Lays the page out on a recording host and paints it; returns the drawing calls.
std::string PaintLog(const char* body, float width = 400) {
  // The host is declared before the document and the tree that use it, so it is destroyed after
  // both.
  TRecordingHost host;
  auto doc = TOrlixDocument::CreateFromString(HitPage(body), &host, "", "");
  TOrlixRenderTree tree(doc.get());
  tree.Build();
  tree.Render(width);
  // Drops whatever building and layout may have recorded, so the log holds the calls of Draw
  // alone.
  host.Record.Clear();
  tree.Draw(host.Record, 0, 0, TOrlixPosition::Make(0, 0, width, 600));
  return host.Calls();
}

// The colours number the boxes in source order, so the log reads 3, 5, 4, 1, 2: negative z-index,
// plain block, float, positioned box without z-index, positive z-index. The absolute boxes give no
// top and so stay at their static position, y = 10, just below the first block.
TEST(OrlixPaintOrder, NegativeBeforeBlocksAutoAfterFloatsPositiveLast) {
  const std::string log = PaintLog(
      "<div style='position:relative;background:#000001;height:10px'></div>"
      "<div style='position:absolute;z-index:2;background:#000002;width:5px;height:5px'></div>"
      "<div style='position:absolute;z-index:-1;background:#000003;width:5px;height:5px'></div>"
      "<div style='float:left;background:#000004;width:5px;height:5px'></div>"
      "<div style='background:#000005;height:10px'></div>");
  EXPECT_EQ(log,
            "fill-rect 0,10 5x5 #000003ff | fill-rect 0,10 400x10 #000005ff | fill-rect 0,10 5x5 #000004ff | "
            "fill-rect 0,0 400x10 #000001ff | fill-rect 0,10 5x5 #000002ff");
}

// Opacity makes the block a stacking context, so its absolute child 3 is painted inside the group,
// before the later block 4. Without the group, a positioned box would come after that block. The
// group's bounds are the 400x20 box grown by 48 on every side: 400 + 96 = 496 and 20 + 96 = 116.
TEST(OrlixPaintOrder, TranslucentBlockIsOneGroupWithItsFloatsAndPositionedBoxes) {
  const std::string log = PaintLog(
      "<div style='opacity:0.5;background:#000001;height:20px'>"
      "<div style='float:left;background:#000002;width:5px;height:5px'></div>"
      "<div style='position:absolute;background:#000003;width:5px;height:5px'></div><div></div></div>"
      "<div style='background:#000004;height:10px'></div>");
  EXPECT_EQ(log,
            "opacity 0.5 within -48,-48 496x116 | fill-rect 0,0 400x20 #000001ff | fill-rect 0,0 5x5 #000002ff | "
            "fill-rect 0,0 5x5 #000003ff | "
            "pop-opacity | fill-rect 0,20 400x10 #000004ff");
}

// The same margin of 48 around a 5x5 box gives 5 + 96 = 101 both ways. A second opacity line in
// the log would mean that the float had been grouped twice.
TEST(OrlixPaintOrder, TranslucentFloatHasItsOwnGroup) {
  const std::string log =
      PaintLog("<div style='float:left;opacity:0.5;background:#000001;width:5px;height:5px'></div><div></div>");
  EXPECT_EQ(log, "opacity 0.5 within -48,-48 101x101 | fill-rect 0,0 5x5 #000001ff | pop-opacity");
}

// The display:none box takes no room, so the next one starts at y = 0. The hidden box keeps its
// room but paints no background, while its child turns visibility back on and is painted.
TEST(OrlixPaintOrder, DisplayNoneAndHiddenPaintNothing) {
  const std::string log = PaintLog(
      "<div style='display:none;background:#000001;height:5px'></div>"
      "<div style='visibility:hidden;background:#000002;height:5px'><div style='visibility:visible;background:#000003;height:5px'>"
      "</div></div>");
  EXPECT_EQ(log, "fill-rect 0,0 400x5 #000003ff");
}

TEST(OrlixPaintOrder, OverflowXClipsOnlyHorizontally) {
  const std::string log = PaintLog("<div style='overflow-x:hidden;height:10px;width:50px'><div></div></div>");
  // Only the start of the log is compared. The clip is bounded to x 0..50 but begins a million
  // pixels above the box, which leaves the vertical direction open in practice.
  EXPECT_EQ(log.rfind("save | clip 0,-1e+06 50x2", 0), 0u) << log;
}

// The expected lengths fit a view of 100 with a scroll range of 300: 100 * 100 / (100 + 300) = 25.
// With a range of 1000 the same ratio gives about 9, so the expected 24 is a minimum length.
// Scrolled to the end, the thumb touches the end of the track: 100 - 24 = 76.
TEST(OrlixPaintOrder, ScrollbarThumbLengths) {
  float offset = 0, length = 0;
  TOrlixRenderItem::GetThumbGeometry(100, 300, 0, offset, length);
  EXPECT_FLOAT_EQ(length, 25);
  TOrlixRenderItem::GetThumbGeometry(100, 1000, 1000, offset, length);
  EXPECT_FLOAT_EQ(length, 24);
  EXPECT_FLOAT_EQ(offset, 76);
}

// The box is wider than the 400 px layout width, so the document grows to 500 + 20 = 520, right
// margin included.
TEST(OrlixDocumentSize, MarginBoxesOfFlowContentCount) {
  TLayoutFixture f(HitPage("<div style='width:500px;margin-right:20px;height:30px'></div>"), 400);
  EXPECT_FLOAT_EQ(f.Tree->GetSize().Width, 520);
  EXPECT_FLOAT_EQ(f.Tree->GetSize().Height, 30);
}

// Neither the 900 px child nor the 800 px one counts. The width stays at the 400 px of the layout,
// and the height is the two outer boxes, 10 + 50 = 60. The scroll view still knows its full
// content, so its range is 800 - 50 = 750.
TEST(OrlixDocumentSize, ClippedAndScrolledContentDoesNotWidenTheDocument) {
  TLayoutFixture f(HitPage("<div style='overflow:hidden;width:100px;height:10px'><div style='width:900px;height:900px'>"
                           "</div></div><div id=s style='overflow:auto;width:100px;height:50px'>"
                           "<div style='width:50px;height:800px'></div></div>"),
                   400);
  EXPECT_FLOAT_EQ(f.Tree->GetSize().Width, 400);
  EXPECT_FLOAT_EQ(f.Tree->GetSize().Height, 60);
  const TOrlixScrollView* view = f.Item("s")->GetScrollView();
  ASSERT_NE(view, nullptr);
  EXPECT_FLOAT_EQ(view->ContentSize.Height, 800);
  EXPECT_FLOAT_EQ(view->GetMaxScrollY(), 750);
}

// The fixed box's own 900x10 is left out, but its 20x5 child counts at its position: 700 + 5 =
// 705, not 710.
TEST(OrlixDocumentSize, FixedBoxAddsOnlyItsContent) {
  TLayoutFixture f(HitPage("<div style='position:fixed;left:0;top:700px;width:900px;height:10px'>"
                           "<div style='width:20px;height:5px'></div></div><div style='height:5px'></div>"),
                   400);
  EXPECT_FLOAT_EQ(f.Tree->GetSize().Width, 400);
  EXPECT_FLOAT_EQ(f.Tree->GetSize().Height, 705);
}

struct THitCase {
  const char* Name;
  const char* Html;
  float X, Y;
  // Id() answers "(null)" when no element is found, so "" cannot be mistaken for a miss.
  const char* Expected;  // id of the element found, "" for an element without id (the body)
};

class HitTests : public testing::TestWithParam<THitCase> {};

TEST_P(HitTests, FindsTheTopmostBox) {
  const THitCase& c = GetParam();
  TLayoutFixture f(HitPage(c.Html));
  EXPECT_EQ(f.Id(f.Tree->GetElementByPoint(c.X, c.Y)), c.Expected);
}

// The two negative z-index cases differ in the block's height: at 50 px it covers the point 10,10
// and wins, at 5 px it ends above the point and the box behind is found. In the border case the
// point 2,2 lies within the 5 px border, outside the content.
const THitCase kHitCases[] = {
    {"PositiveZOverBlock",
     "<div id=b style='height:50px'></div><div id=p style='position:absolute;top:0;z-index:1;width:20px;"
     "height:20px'></div>",
     10, 10, "p"},
    {"NegativeZUnderBlock",
     "<div id=b style='height:50px'></div><div id=p style='position:absolute;top:0;z-index:-1;width:20px;"
     "height:20px;'></div>",
     10, 10, "b"},
    {"NegativeZWhereNothingElse",
     "<div id=b style='height:5px'></div><div id=p style='position:absolute;top:0;z-index:-1;width:20px;"
     "height:20px'></div>",
     10, 10, "p"},
    {"FloatOverBlock", "<div id=f style='float:left;width:20px;height:20px'></div><div id=b style='height:50px'></div>",
     10, 10, "f"},
    {"OverflowHiddenClipsChildren",
     "<div id=o style='overflow:hidden;width:50px;height:20px'><div id=c style='width:300px;height:10px'></div>"
     "</div>",
     100, 5, ""},  // the body: nothing inside the clipping box
    {"InsideClipFindsChild",
     "<div id=o style='overflow:hidden;width:50px;height:20px'><div id=c style='width:300px;height:10px'></div>"
     "</div>",
     40, 5, "c"},
    {"FixedBoxAtViewportPosition",
     "<div style='height:50px'></div><div id=x style='position:fixed;left:100px;top:100px;width:10px;height:10px'>"
     "</div>",
     105, 105, "x"},
    {"BorderBelongsToTheBox", "<div id=a style='border:5px solid;height:10px'></div>", 2, 2, "a"},
    {"HiddenBoxIsNotHit", "<div id=a style='height:30px'><div id=h style='visibility:hidden;height:10px'></div></div>",
     5, 5, "a"},
};

// Transforms turn about the box's centre by default. The 80x10 box rotated by 90 degrees about
// 40,5 covers x 35..45 and y -35..45, so 40,40 hits it and its old corner 2,2 falls to the parent.
// For scale(0) the point 10,10 is the very centre the box collapses to, and it still finds the
// parent.
const THitCase kTransformHitCases[] = {
    {"TranslatedChildFoundAtItsNewPlace",
     "<div id=p style='height:50px'><div id=t style='width:20px;height:20px;transform:translate(100px,10px)'></div>"
     "</div>",
     110, 15, "t"},
    {"TranslatedChildNotAtItsOldPlace",
     "<div id=p style='height:50px'><div id=t style='width:20px;height:20px;transform:translate(100px,10px)'></div>"
     "</div>",
     5, 5, "p"},
    {"ScaledToNothingIsNeverHit",
     "<div id=p style='height:50px'><div id=t style='width:20px;height:20px;transform:scale(0)'></div></div>", 10, 10,
     "p"},
    {"RotatedAboutItsCentre",
     "<div id=p style='height:100px'><div id=t style='width:80px;height:10px;transform:rotate(90deg)'></div></div>", 40,
     40, "t"},
    {"RotatedLeavesItsOldCorner",
     "<div id=p style='height:100px'><div id=t style='width:80px;height:10px;transform:rotate(90deg)'></div></div>", 2,
     2, "p"},
};

// HitTests is instantiated twice, once for each table, so the two prefixes must differ.
INSTANTIATE_TEST_SUITE_P(OrlixTransforms, HitTests, testing::ValuesIn(kTransformHitCases), TCaseName());

TEST(OrlixTransforms, BoundsCoverTheRotatedBorderBox) {
  TLayoutFixture f(HitPage("<div id=t style='width:20px;height:20px;transform:rotate(45deg)'></div>"), 400);
  TOrlixRenderItem* t = f.Item("t");
  TOrlixPosition rect = t->BorderBox();
  // CalcBounds changes rect in place: it goes in as the untransformed border box and comes out as
  // the upright box around the rotated square.
  t->CalcBounds(rect, 0, 0);
  // The square's diagonal, 20 * sqrt(2), centred on (10, 10).
  EXPECT_NEAR(rect.X, 10 - 14.1421f, 1e-3);
  EXPECT_NEAR(rect.Width, 28.2843f, 1e-3);
  TOrlixRenderItem* none = f.Item("t");
  TOrlixAffineMatrix m;
  // The matrix is meaningful only if the call succeeds, hence the assertion before it is examined.
  // A pure rotation keeps areas, so it is not degenerate.
  ASSERT_TRUE(none->GetTransformMatrix(m, 0, 0));
  EXPECT_FALSE(TOrlixRenderItem::IsDegenerateMatrix(m));
}

// The transform does not affect layout: the collapsed box still takes its 10 px, so the last block
// is painted at y = 10. The child is skipped along with its parent.
TEST(OrlixTransforms, DegenerateTransformHidesTheSubtree) {
  const std::string log = PaintLog(
      "<div style='transform:scale(0);background:#000001;height:10px'><div style='background:#000002;height:5px'>"
      "</div></div><div style='background:#000003;height:5px'></div>");
  EXPECT_EQ(log, "fill-rect 0,10 400x5 #000003ff");
}

INSTANTIATE_TEST_SUITE_P(Orlix, HitTests, testing::ValuesIn(kHitCases), TCaseName());

// The content is 200 px high in a 50 px box, so the range is 150 and a scroll of 120 is not cut
// short. The point at y = 10 then falls on content y = 130, inside the second child at 100..200.
// No new layout is needed between the two lookups.
TEST(OrlixHitTest, ScrolledBoxShiftsThePoint) {
  TLayoutFixture f(
      HitPage("<div id=s style='overflow:auto;height:50px'><div id=a style='height:100px'></div>"
              "<div id=b style='height:100px'></div></div>"));
  EXPECT_EQ(f.Id(f.Tree->GetElementByPoint(10, 10)), "a");
  ASSERT_NE(f.Item("s")->GetScrollView(), nullptr);
  f.Item("s")->GetScrollView()->ScrollYBy(120);
  EXPECT_EQ(f.Id(f.Tree->GetElementByPoint(10, 10)), "b");
}

}  // namespace
