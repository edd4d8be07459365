// Painting of tables: the backgrounds of column groups, columns, row groups and rows come before
// every cell, and under border-collapse: collapse each edge shows the border that wins it. The
// page is painted on a recording canvas; solid square borders reach it as one rectangle a side.
#include "tests/orlix/layout/LayoutTestSupport.h"
#include "ui/orlix/dom/Orlix.WebColor.h"
#include "ui/orlix/layout/Orlix.RenderTable.h"

using namespace layouttest;

namespace {

std::string Hex(const TOrlixWebColor& c) {
  char b[8];
  std::snprintf(b, sizeof b, "%02x%02x%02x", c.R, c.G, c.B);
  return b;
}

std::string SideText(const TOrlixBorderSide& s) {
  char b[32];
  std::snprintf(b, sizeof b, "%g/%d/", s.Width, s.Style);
  return b + Hex(s.Color);
}

// The fills and borders the page paints (its texts left out).
std::string Paint(const char* body) {
  TRecordingHost host;
  const std::string html =
      std::string("<!DOCTYPE html><html><head><style>body{margin:0} td{padding:0}</style></head><body>") + body +
      "</body></html>";
  auto doc = TOrlixDocument::CreateFromString(html, &host, "", "");
  TOrlixRenderTree tree(doc.get());
  tree.Build();
  tree.Render(400);
  host.Record.Clear();
  tree.Draw(host.Record, 0, 0, TOrlixPosition::Make(0, 0, 400, 600));
  return host.Calls({"fill", "borders"});
}

// Row 2's background must not cover the cell that spans into it from row 1, and the column
// layers lie under both rows: group, column, row group, rows, then the cells.
TEST(OrlixTablePaint, LayersPaintBeforeAnyCell) {
  const std::string p = Paint(
      "<table style='border-spacing:0'><colgroup style='background:#000001'><col style='background:#000002'>"
      "</colgroup><tbody style='background:#000003'>"
      "<tr><td rowspan=2 style='background:#000005'>a</td><td>b</td></tr>"
      "<tr style='background:#000004'><td>c</td></tr></tbody></table>");
  EXPECT_EQ(p,
            "fill-rect 0,0 8x40 #000001ff | fill-rect 0,0 8x40 #000002ff | fill-rect 0,0 16x40 #000003ff | "
            "fill-rect 0,20 16x20 #000004ff | fill-rect 0,0 8x40 #000005ff");
}

TEST(OrlixTablePaint, SeparateRowsAndGroupsPaintNoBorders) {
  const std::string p = Paint(
      "<table style='border-spacing:0'><tbody style='border:1px solid red'><tr style='border:2px solid blue'>"
      "<td>a</td></tr></tbody></table>");
  EXPECT_EQ(p, "");
}

// Table border 4px black, cells 2px red: the table's wider border wins the outer edges, the cells'
// own sides between them stay red. Every box holds half of each border it shares (the table 2 px
// of its frame, each cell 2 px on the outer edges and 1 px between the cells); each line is drawn
// once, centred on the grid's edge: the frame 4 px wide all round, the line between 2 px.
TEST(OrlixTablePaint, CollapsedEdgesShowTheWinningBorder) {
  const std::string p = Paint(
      "<table style='border-collapse:collapse;border:4px solid #000000'>"
      "<tr><td style='border:2px solid #ff0000'>a</td><td style='border:2px solid #ff0000'>b</td></tr></table>");
  // The sides (top, bottom, left, right) of the cells' boxes 2,2 11x24 and 13,2 11x24, on the outer
  // edges with the table's half beside them, drawn by the collapsed pass; neither the table nor the
  // cells paint borders of their own.
  EXPECT_EQ(p,
            "fill-rect 0,0 13x4 #000000ff | fill-rect 0,24 13x4 #000000ff | fill-rect 0,4 4x20 #000000ff | "
            "fill-rect 12,4 1x20 #ff0000ff | "
            "fill-rect 13,0 13x4 #000000ff | fill-rect 13,24 13x4 #000000ff | fill-rect 13,4 1x20 #ff0000ff | "
            "fill-rect 22,4 4x20 #000000ff");
}

TEST(OrlixTablePaint, CollapsedHiddenEdgeIsNotDrawnAndRowBordersLieInsideTheRow) {
  const std::string p = Paint(
      "<table style='border-collapse:collapse'><tr style='border-bottom:1px solid #0000ff'>"
      "<td style='border:2px solid #ff0000'>a</td><td style='border-left-style:hidden'>b</td></tr></table>");
  // After the cells' own painting: the row's bottom side inside the row's box 1,1 17x22 (both
  // columns), then a's top, bottom and left sides, its halves around 1,1 9x22 with the table's
  // beside them (2 px in all), its right one taken away by b's hidden left side.
  EXPECT_EQ(p,
            "fill-rect 1,22 17x1 #0000ffff | "
            "fill-rect 0,0 10x2 #ff0000ff | fill-rect 0,22 10x2 #ff0000ff | fill-rect 0,2 2x20 #ff0000ff");
}

struct TWinnerCase {
  const char* Name;
  TOrlixBorderSide A, B;
  const char* Winner;  // "a" or "b"
};

std::ostream& operator<<(std::ostream& os, const TWinnerCase& c) { return os << c.Name; }

class CollapsedWinner : public testing::TestWithParam<TWinnerCase> {};

TEST_P(CollapsedWinner, PicksTheRightSide) {
  const TWinnerCase& c = GetParam();
  const TOrlixBorderSide w = CollapsedBorderWinner(c.A, c.B);
  const TOrlixBorderSide& want = std::string(c.Winner) == "a" ? c.A : c.B;
  EXPECT_EQ(SideText(w), SideText(want));
}

const TOrlixWebColor kRed = TOrlixWebColor::Make(255, 0, 0, 255), kBlue = TOrlixWebColor::Make(0, 0, 255, 255);

const TWinnerCase kWinnerCases[] = {
    {"HiddenBeatsWider", {1, bsHidden, kRed}, {9, bsSolid, kBlue}, "a"},
    {"HiddenOnTheOtherSide", {9, bsSolid, kRed}, {1, bsHidden, kBlue}, "b"},
    {"NoneLoses", {5, bsNone, kRed}, {1, bsDotted, kBlue}, "b"},
    {"ZeroWidthLoses", {0, bsSolid, kRed}, {1, bsDotted, kBlue}, "b"},
    {"WiderWins", {2, bsSolid, kRed}, {3, bsInset, kBlue}, "b"},
    {"DoubleBeatsSolid", {2, bsSolid, kRed}, {2, bsDouble, kBlue}, "b"},
    {"DashedBeatsDotted", {2, bsDashed, kRed}, {2, bsDotted, kBlue}, "a"},
    {"FullTieKeepsTheFirst", {2, bsSolid, kRed}, {2, bsSolid, kBlue}, "a"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CollapsedWinner, testing::ValuesIn(kWinnerCases), TCaseName());

}  // namespace

namespace {

// Cells are found by the point wherever they reach: the lower half of a cell spanning two rows
// lies outside its own row's box.
TEST(OrlixTableHit, SpanningCellIsFoundInEveryRowItCovers) {
  TLayoutFixture f(
      "<!DOCTYPE html><html><head><style>body{margin:0} td{padding:0}</style></head><body>"
      "<table style='border-spacing:0'><caption id=cap>c</caption><tr><td id=a rowspan=2>a<br>a</td>"
      "<td id=b>b</td></tr><tr><td id=c>c</td></tr></table></body></html>",
      400);
  const auto hit = [&](float x, float y) { return f.Id(f.Tree->GetElementByPoint(x, y, x, y)); };
  EXPECT_EQ(hit(4, 30), "a");
  EXPECT_EQ(hit(4, 50), "a");
  EXPECT_EQ(hit(12, 30), "b");
  EXPECT_EQ(hit(12, 50), "c");
  EXPECT_EQ(hit(4, 5), "cap");
}

}  // namespace
