// Table boxes on the fixed-metrics container (glyphs 8 px wide, lines 20 px high at 16 px): the
// grid built from row groups in header/body/footer order, span attributes, captions, column
// widths and positions with spacing, percentages and col elements, row heights with rowspans.
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/orlix/layout/LayoutTestSupport.h"
#include "ui/orlix/layout/Orlix.LayoutMemo.h"
#include "ui/orlix/layout/Orlix.RenderTable.h"

using namespace layouttest;

namespace {

using TTableBoxCase = TBoxCase;

// Cells without padding or borders and a spacing of 0 unless a case sets them, so every number is
// the text width (8 px a character) or line height (20 px).
std::string TablePage(const char* body) {
  return PageWithStyle("body{margin:0} table{border-spacing:0} td{padding:0;border:0}", body);
}

class TableBoxes : public testing::TestWithParam<TTableBoxCase> {};

TEST_P(TableBoxes, BorderBoxIsExact) {
  const TTableBoxCase& c = GetParam();
  TLayoutFixture f(TablePage(c.Html), 400);
  EXPECT_EQ(BoxText(f.Box(c.Id)), c.Box);
}

const TTableBoxCase kTableCases[] = {
    {"AutoTableShrinksToContent", "<table id=t><tr><td id=a>abc</td><td id=b>de</td></tr></table>", "t", "0,0 40x20"},
    {"SecondCellFollowsFirst", "<table><tr><td>abc</td><td id=b>de</td></tr></table>", "b", "24,0 16x20"},
    {"SpacingAroundCells", "<table style='border-spacing:2px'><tr><td>abc</td><td id=b>de</td></tr></table>", "b",
     "28,2 16x20"},
    {"SpacingInTableWidth", "<table id=t style='border-spacing:2px'><tr><td>abc</td><td>de</td></tr></table>", "t",
     "0,0 46x24"},
    {"FixedWidthGrowsColumnsByMax", "<table style='width:200px'><tr><td id=a>abc</td><td>a</td></tr></table>", "a",
     "0,0 150x20"},
    {"SecondRowBelowFirst", "<table><tr><td>a</td></tr><tr><td id=b>b</td></tr></table>", "b", "0,20 8x20"},
    {"HeaderGroupComesFirst",
     "<table><tbody><tr><td id=b>b</td></tr></tbody><thead><tr><td id=h>h</td></tr></thead></table>", "b", "0,20 8x20"},
    {"FooterGroupComesLast", "<table><tfoot><tr><td id=f>f</td></tr></tfoot><tbody><tr><td>b</td></tr></tbody></table>",
     "f", "0,20 8x20"},
    {"ColspanCoversColumns", "<table><tr><td>abc</td><td>de</td></tr><tr><td id=s colspan=2>x</td></tr></table>", "s",
     "0,20 40x20"},
    // A spanning cell wider than its columns widens them by their widths.
    {"WideColspanWidensColumns",
     "<table><tr><td id=a>ab</td><td>cd</td></tr><tr><td colspan=2>abcdefgh</td></tr></table>", "a", "0,0 32x20"},
    {"WideColspanWidensColumnsByWidth",
     "<table><tr><td>abc</td><td id=b>d</td></tr><tr><td colspan=2>abcdefgh</td></tr></table>", "b", "48,0 16x20"},
    {"RowspanCoversRows", "<table><tr><td id=s rowspan=2>x</td><td>a</td></tr><tr><td id=b>b</td></tr></table>", "s",
     "0,0 8x40"},
    {"RowspanShiftsNextRowCell", "<table><tr><td rowspan=2>x</td><td>a</td></tr><tr><td id=b>b</td></tr></table>", "b",
     "8,20 8x20"},
    {"TallRowspanGrowsLastRow",
     "<table><tr><td rowspan=2 style='height:100px'>x</td><td>a</td></tr><tr><td id=b>b</td></tr></table>", "b",
     "8,20 8x80"},
    {"SpecifiedRowHeight", "<table><tr style='height:50px'><td id=a>a</td></tr></table>", "a", "0,0 8x50"},
    {"TableHeightSharedByRows", "<table style='height:100px'><tr><td>a</td></tr><tr><td id=b>b</td></tr></table>", "b",
     "0,50 8x50"},
    {"TopCaptionAboveGrid", "<table><caption id=c>cap</caption><tr><td id=a>abcdef</td></tr></table>", "a",
     "0,20 48x20"},
    {"CaptionSpansTable", "<table><caption id=c>cap</caption><tr><td>abcdef</td></tr></table>", "c", "0,0 48x20"},
    {"CaptionInTableHeight", "<table id=t><caption>cap</caption><tr><td>abcdef</td></tr></table>", "t", "0,0 48x40"},
    {"BottomCaptionBelowGrid",
     "<table><caption id=c style='caption-side:bottom'>cap</caption><tr><td>abcdef</td></tr></table>", "c",
     "0,20 48x20"},
    {"ColWidthAttribute", "<table><col width=100><tr><td id=a>a</td><td>b</td></tr></table>", "a", "0,0 100x20"},
    {"CellWidthBeatsColAttribute",
     "<table><col width=100><tr><td id=a style='width:30px'>a</td><td>b</td></tr></table>", "a", "0,0 30x20"},
    // An auto-width table is as wide as its percentage columns ask: 8 px at 50 % asks for 16.
    {"PercentColumnAsksItsShare", "<table id=t><tr><td style='width:50%'>a</td><td>b</td></tr></table>", "t",
     "0,0 16x20"},
    {"FixedLayoutIgnoresContent",
     "<table style='table-layout:fixed;width:300px'><tr><td style='width:100px'>abcdefghijklmnopq</td><td id=b>b</td>"
     "<td>c</td></tr></table>",
     "b", "100,0 100x20"},
    {"CollapseHasNoSpacing",
     "<table style='border-collapse:collapse;border-spacing:9px'><tr><td>a</td><td id=b>b</td></tr></table>", "b",
     "8,0 8x20"},
    // A shrink-to-fit box measures a table with percentage columns at the width that gives each
    // its share: 40 px at 25 % asks for 160, 160 px at 50 % for 320, the rest's 16 px at 25 % for
    // 64; percentages past 100 % leave content no share and take the room.
    {"PercentColumnWidensFloat",
     "<div id=f style='float:left'><table><tr><td style='width:25%'>abcde</td><td>ab</td></tr></table></div>", "f",
     "0,0 160x20"},
    {"PercentColumnWidensInlineBlock",
     "<div id=f style='display:inline-block'><table><tr><td style='width:25%'>abcde</td><td>ab</td></tr></table>"
     "</div>",
     "f", "0,0 160x20"},
    {"PercentColumnsWidenFitContent",
     "<div id=f style='width:fit-content'><table><tr><td style='width:25%'>abcde</td><td style='width:50%'>"
     "abcdefghijklmnopqrst</td><td>ab</td></tr></table></div>",
     "f", "0,0 320x20"},
    {"AutoColumnTakesTheRest",
     "<div style='float:left'><table><tr><td style='width:25%'>abcde</td><td id=b>ab</td></tr></table></div>", "b",
     "40,0 120x20"},
    {"OtherColumnsOverTheShareLeft",
     "<div id=f style='float:left'><table><tr><td style='width:75%'>a</td><td>abcdefghij</td></tr></table></div>", "f",
     "0,0 320x20"},
    {"PercentsPastAllLeaveNoShare",
     "<div id=f style='float:left'><table><tr><td style='width:100%'>a</td><td style='width:20%'>b</td></tr></table>"
     "</div>",
     "f", "0,0 400x20"},
    {"PercentColumnWidensFloatedTable",
     "<table id=t style='float:left'><tr><td style='width:25%'>abcde</td><td>ab</td></tr></table>", "t", "0,0 160x20"},
    {"PercentColumnWidensInlineTable",
     "<table id=t style='display:inline-table'><tr><td style='width:25%'>abcde</td><td>ab</td></tr></table>", "t",
     "0,0 160x20"},
    {"PercentColumnInCellKeepsContentWidth",
     "<table><tr><td><table id=t><tr><td style='width:25%'>abcde</td><td>ab</td></tr></table></td></tr></table>", "t",
     "0,0 56x20"},
    {"PercentColumnInFlexItemKeepsContentWidth",
     "<div style='display:flex'><div id=f><table><tr><td style='width:25%'>abcde</td><td>ab</td></tr></table></div>"
     "</div>",
     "f", "0,0 56x20"},
    // table-layout:fixed needs a width to share out: without one the table sizes from its content.
    {"FixedAutoWidthShrinksInFloat",
     "<div id=f style='float:left'><table style='table-layout:fixed'><tr><td>abcde</td><td>ab</td></tr></table></div>",
     "f", "0,0 56x20"},
    {"FixedAutoWidthShrinks", "<table id=t style='table-layout:fixed'><tr><td>abcde</td><td>ab</td></tr></table>", "t",
     "0,0 56x20"},
    {"FixedWidthSizesFloat",
     "<div id=f style='float:left'><table style='table-layout:fixed;width:40px'><tr><td>abcde</td><td>ab</td></tr>"
     "</table></div>",
     "f", "0,0 40x20"},
    {"FixedColumnsWiderThanTable",
     "<table id=t style='table-layout:fixed;width:30px'><col style='width:50px'><col style='width:40px'><tr><td>a</td>"
     "<td>b</td></tr></table>",
     "t", "0,0 90x20"},
    {"TableWithoutCellsHasNoSpacing", "<table id=t style='border-spacing:2px'><tr></tr><tr></tr></table>", "t",
     "0,0 0x0"},
    {"CellBordersAndPadding", "<table><tr><td id=a style='border:1px solid;padding:2px'>a</td></tr></table>", "a",
     "0,0 14x26"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TableBoxes, testing::ValuesIn(kTableCases), TCaseName());

// Under border-collapse: collapse every box holds half of each border it shares: the widest of the
// borders that meet on an edge (a cell's, its neighbour's, the table's on the outer edges) wins
// it, a hidden one takes it away, and the table's box holds half of the widest that wins along each
// of its sides. Each border box is a browser's (to the whole pixel a column edge stands on).
const TTableBoxCase kCollapsedCases[] = {
    {"BorderlessCellsTakeHalfTheTableBorder",
     "<table style='border-collapse:collapse;border:3px solid'><tr><td id=a style='width:20px;height:10px'></td>"
     "<td style='width:20px;height:10px'></td></tr></table>",
     "a", "1.5,1.5 22x13"},
    {"TableBoxHoldsHalfItsBorder",
     "<table id=t style='border-collapse:collapse;border:3px solid'><tr><td style='width:20px;height:10px'></td>"
     "<td style='width:20px;height:10px'></td></tr></table>",
     "t", "0,0 46x16"},
    {"ThickCellWinsTheOuterEdges",
     "<table style='border-collapse:collapse;border:1px solid'><tr><td id=a style='width:20px;height:10px;"
     "border:5px solid'></td><td style='width:20px;height:10px;border:1px solid'></td></tr><tr><td id=c "
     "style='width:20px;height:10px;border:1px solid'></td><td style='width:20px;height:10px;border:1px solid'></td>"
     "</tr></table>",
     "c", "2.5,17.5 25x13"},
    {"CellBesideThickCellTakesHalfOfIt",
     "<table style='border-collapse:collapse;border:1px solid'><tr><td style='width:20px;height:10px;"
     "border:5px solid'></td><td id=b style='width:20px;height:10px;border:1px solid'></td></tr></table>",
     "b", "27.5,2.5 23x15"},
    {"WiderSideOfASharedEdgeIsSplit",
     "<table style='border-collapse:collapse;border:2px solid'><tr><td style='width:20px;height:10px;"
     "border:1px solid'></td><td style='width:20px;height:10px;border:1px solid;border-right-width:4px'></td>"
     "<td id=c style='width:20px;height:10px;border:1px solid'></td></tr></table>",
     "c", "45,1 23x12"},
    {"HiddenSideTakesTheEdgeAway",
     "<table id=t style='border-collapse:collapse'><tr><td style='width:20px;height:10px;border:2px solid'></td>"
     "<td style='width:20px;height:10px;border-left-style:hidden'></td></tr></table>",
     "t", "0,0 42x14"},
    {"ThinCellsShareTheirBorders",
     "<table style='border-collapse:collapse'><tr><td style='width:20px;height:10px;border:1px solid'></td>"
     "<td id=b style='width:20px;height:10px;border:1px solid'></td></tr></table>",
     "b", "21.5,0.5 21x11"},
};

INSTANTIATE_TEST_SUITE_P(Collapsed, TableBoxes, testing::ValuesIn(kCollapsedCases), TCaseName());

// The fixed layout shares the table's width as a browser does: a cell's length or percentage is
// its content box's, so its paddings add to the column; the columns of a set length come first,
// the percentage columns share what they leave, and width to spare goes to the columns of a set
// length, else to the percentage ones. Each border box is a browser's.
const TTableBoxCase kFixedLayoutCases[] = {
    {"PercentCellAddsItsPadding",
     "<table id=t style='table-layout:fixed;width:400px'><tr>"
     "<td id=a style='width:20%;padding:0 10px'>a</td><td>b</td></tr></table>",
     "a", "0,0 100x20"},
    {"PercentColumnsShareTheRoomTheyOverrun",
     "<table id=t style='table-layout:fixed;width:300px'><tr>"
     "<td style='width:60%;padding:0 10px'>a</td>"
     "<td id=b style='width:60%;padding:0 10px'>b</td></tr></table>",
     "b", "150,0 150x20"},
    {"LengthColumnsBeforePercentColumns",
     "<table id=t style='table-layout:fixed;width:300px'><tr>"
     "<td style='width:200px;padding:0 10px'>a</td><td id=b style='width:50%'>b</td></tr>"
     "</table>",
     "b", "220,0 80x20"},
    {"SpareGoesToLengthColumns",
     "<table id=t style='table-layout:fixed;width:300px'><tr>"
     "<td style='width:20%;padding:0 10px'>a</td><td style='width:20%'>b</td>"
     "<td id=c style='width:50px'>c</td></tr></table>",
     "c", "140,0 160x20"},
    {"SpareGoesToPercentColumnsWithoutLengths",
     "<table id=t style='table-layout:fixed;width:400px'><tr><td style='width:20%'>a</td>"
     "<td id=b style='width:30%'>b</td></tr></table>",
     "b", "160,0 240x20"},
};

INSTANTIATE_TEST_SUITE_P(FixedLayout, TableBoxes, testing::ValuesIn(kFixedLayoutCases), TCaseName());

// A cell's vertical-align moves everything its lines placed (text runs, inline boxes, inline
// blocks) down by its share of the spare height, once the lines are laid out, and leaves floats
// where they are.
TEST(TableCellAlign, LineContentMovesByTheSpareHeight) {
  auto boxes = [](const std::string& align) {
    TLayoutFixture f(TablePage(("<table><tr style='height:100px'><td id=c style='width:100px;vertical-align:" + align +
                                "'>a <span id=s>b</span> <span id=ib style='display:inline-block;width:10px;"
                                "height:10px'></span><div id=f style='float:right;width:5px;height:5px'></div></td>"
                                "</tr></table>")
                                   .c_str()),
                     400);
    const TOrlixElement* first = f.Element("c")->GetChildren().front();
    return std::vector<TOrlixPosition>{f.Boxes.at(first), f.Box("s"), f.Box("ib"), f.Box("f")};
  };
  const std::vector<TOrlixPosition> top = boxes("top"), middle = boxes("middle"), bottom = boxes("bottom");
  const float spare = bottom[0].Y - top[0].Y;
  EXPECT_GT(spare, 50);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(middle[i].X, top[i].X) << i;
    EXPECT_EQ(bottom[i].X, top[i].X) << i;
    EXPECT_FLOAT_EQ(middle[i].Y - top[i].Y, spare / 2) << i;
    EXPECT_FLOAT_EQ(bottom[i].Y - top[i].Y, spare) << i;
  }
  EXPECT_EQ(BoxText(middle[3]), BoxText(top[3]));
  EXPECT_EQ(BoxText(bottom[3]), BoxText(top[3]));
}

}  // namespace

TEST(TableSpans, AttributesAreClampedIntegers) {
  TLayoutFixture f(
      TablePage("<table><tr id=r><td>a</td><td id=z colspan=0>a</td><td id=x colspan=abc>b</td><td id=n "
                "colspan=-3>c</td><td id=h colspan=5000 rowspan=70000>d</td><td id=s rowspan=' 3 '>e</td>"
                "</tr></table>"));
  EXPECT_EQ(GetSpanAttr(f.Element("z"), "colspan", 1000), 1);
  EXPECT_EQ(GetSpanAttr(f.Element("x"), "colspan", 1000), 1);
  EXPECT_EQ(GetSpanAttr(f.Element("n"), "colspan", 1000), 1);
  EXPECT_EQ(GetSpanAttr(f.Element("h"), "colspan", 1000), 1000);
  EXPECT_EQ(GetSpanAttr(f.Element("h"), "rowspan", 65534), 65534);
  // A cell with other attributes, or none, or an element that holds none (text, nothing).
  EXPECT_EQ(GetSpanAttr(f.Element("s"), "rowspan", 65534), 3);
  EXPECT_EQ(GetSpanAttr(f.Element("s"), "colspan", 1000), 1);
  const TOrlixElement* plain = f.Element("r")->GetChildren().front();
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(GetSpanAttr(plain, "colspan", 1000), 1);
  EXPECT_EQ(GetSpanAttr(plain->GetChildren().front(), "colspan", 1000), 1);
  EXPECT_EQ(GetSpanAttr(nullptr, "colspan", 1000), 1);
  auto* table = dynamic_cast<TOrlixRenderTable*>(f.Item("h")->Parent->Parent->Parent);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->Grid->ColCount, 1005);
  EXPECT_EQ(table->Grid->CellAt(4, 0)->RowSpan, 1);  // cut at the end of its group
}

namespace {

// What a table's layout gives: its result, its box, its columns and every cell's box.
std::string TableResult(TOrlixRenderTable& table, float result) {
  char b[128];
  std::snprintf(b, sizeof b, "= %.9g table %.9g,%.9g %.9gx%.9g", result, table.Pos.X, table.Pos.Y, table.Pos.Width,
                table.Pos.Height);
  std::string out = b;
  for (const TOrlixTableColumn& col : table.Grid->Columns) {
    std::snprintf(b, sizeof b, " col %.9g %.9g-%.9g", col.Width, col.Left, col.Right);
    out += b;
  }
  for (int32_t r = 0; r < table.Grid->RowCount; ++r) {
    for (int32_t c = 0; c < table.Grid->ColCount; ++c) {
      const TOrlixTableCell* s = table.Grid->CellAt(c, r);
      if (!s->Item) continue;
      const TOrlixPosition& p = s->Item->Pos;
      std::snprintf(b, sizeof b, " cell %.9g,%.9g %.9gx%.9g", p.X, p.Y, p.Width, p.Height);
      out += b;
    }
  }
  return out;
}

// Lays the table of id t on the page out under a memo in its max-content measure, then in full in
// measures that give it final widths from 0 to 60 px in quarter steps (with and without a final
// height it fills as it is): each whose final width the table tells the memo it ignores must give
// the max-content measure's result. Returns how many it ignored.
int CheckIgnoredFinalWidths(const std::string& tableHtml) {
  SCOPED_TRACE(tableHtml);
  TLayoutFixture f(PageWithStyle("body{margin:0}", tableHtml));
  auto* table = dynamic_cast<TOrlixRenderTable*>(f.Item("t"));
  EXPECT_NE(table, nullptr);
  if (!table) return 0;
  TOrlixLayoutMemo memo(f.Doc->GetRootRenderItem());
  TOrlixContainingBlock widest;
  widest.Init();
  widest.Mode = kCbMeasuring | kCbIntrinsic;
  widest.Width = widest.Width2 = TOrlixSizeSpec::Make(kSizeFixed, 1 << 20);
  const std::string want = TableResult(*table, table->LayoutFresh(widest, nullptr, false, 0, 0));
  // A final height the table fills as it is (a measure's key holds none): a border box's height
  // when its box sizing says so.
  const bool borderBox = table->GetCss().BoxSizing == cssBoxSizingBorderBox;
  const float filled = table->Pos.Height + (borderBox ? table->VertPaddingBorder() : 0);
  int ignored = 0;
  for (uint32_t extra : {0u, kCbFinalHeight}) {
    for (int k = 0; k <= 240; ++k) {
      TOrlixContainingBlock at = widest;
      at.Mode = kCbMeasuring | kCbIntrinsic | kCbFinalWidth | extra;
      at.Width = at.Width2 = TOrlixSizeSpec::Make(kSizeFixed, static_cast<float>(k) / 4);
      at.Height = TOrlixSizeSpec::Make(kSizeFixed, extra ? filled : 0);
      const bool ignores = table->LayoutIgnoresWidth(at);
      const std::string got = TableResult(*table, table->LayoutFresh(at, nullptr, false, 0, 0));
      if (!ignores) continue;
      ++ignored;
      EXPECT_EQ(got, want) << "final width " << at.Width.Value << " mode " << at.Mode;
    }
  }
  // Outside a measure a final width is never ignored.
  TOrlixContainingBlock sized = widest;
  sized.Mode = kCbFinalWidth;
  sized.Width.Value = 1;
  EXPECT_FALSE(table->LayoutIgnoresWidth(sized));
  return ignored;
}

}  // namespace

// A min-content or max-content measure that gives a table its final width is answered by the
// table's other measures only where it lays the table out as they do.
TEST(TableMeasures, FinalWidthIsIgnoredOnlyWhereItChangesNothing) {
  struct TCase {
    const char* Table;
    bool Rigid;  // whether some final width is to be ignored
  };
  const TCase cases[] = {
      {"<table id=t><tr><td>a</td><td>bb</td></tr></table>", true},
      {"<table id=t style='border:3px solid;padding:1.5px;border-spacing:2.75px;margin:0 4px'><tr><td "
       "style='padding:1.25px'>ab</td><td>c</td></tr><tr><td colspan=2>d</td></tr></table>",
       true},
      {"<table id=t style='box-sizing:content-box;padding:0 2.5px;border-left:1px solid'><tr><td>ab</td><td>c</td>"
       "</tr></table>",
       true},
      {"<table id=t style='border-collapse:collapse;border:4px solid'><tr><td style='border:2px solid'>a</td>"
       "<td>bc</td></tr></table>",
       true},
      {"<table id=t><tr><td>a b</td><td>c</td></tr></table>", false},
  };
  for (const TCase& c : cases) EXPECT_EQ(CheckIgnoredFinalWidths(c.Table) > 0, c.Rigid) << c.Table;
}

// The same on random tables: edges and spacing in quarter pixels, either box sizing and border
// model, words that wrap or not, spans across columns and rows.
TEST(TableMeasures, RandomTablesIgnoreOnlyFinalWidthsThatChangeNothing) {
  std::mt19937 rng(20261226);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  auto px = [&](int most) { return std::to_string(pick(4 * most + 1) / 4.0) + "px"; };
  const char* words[] = {"a", "bb", "a b", "ccc", "d e f", ""};
  int ignoredTables = 0;
  for (int i = 0; i < 24; ++i) {
    std::string style = "border:" + px(3) + " solid;padding:0 " + px(3) + ";margin:0 " + px(2) +
                        ";border-spacing:" + px(3) + (pick(2) ? ";box-sizing:content-box" : "") +
                        (pick(3) == 0 ? ";border-collapse:collapse" : "");
    std::string html = "<table id=t style='" + style + "'>";
    const int rows = 1 + pick(2), cols = 1 + pick(3);
    for (int r = 0; r < rows; ++r) {
      html += "<tr>";
      for (int c = 0; c < cols; ++c) {
        const bool span = c + 1 < cols && pick(4) == 0;
        html += std::string("<td") + (span ? " colspan=2" : "") + (pick(5) == 0 ? " rowspan=2" : "") +
                " style='padding:0 " + px(2) + ";border-right:" + px(2) + " solid'>" + words[pick(6)] + "</td>";
        if (span) ++c;
      }
      html += "</tr>";
    }
    html += "</table>";
    if (CheckIgnoredFinalWidths(html) > 0) ++ignoredTables;
    if (testing::Test::HasFailure()) break;
  }
  EXPECT_GT(ignoredTables, 0);
}

namespace {

// Every box below b, text runs too, with its position, size and edges.
void DumpBoxes(const TOrlixRenderItem& b, int depth, std::string& out) {
  char line[200];
  const TOrlixMargins m = b.GetMargins(), p = b.GetPaddings(), e = b.GetBorders();
  std::snprintf(line, sizeof line, "\n%*s%.9g,%.9g %.9gx%.9g m %.9g %.9g p %.9g %.9g b %.9g %.9g", depth, "", b.Pos.X,
                b.Pos.Y, b.Pos.Width, b.Pos.Height, m.Left, m.Right, p.Left, p.Right, e.Left, e.Right);
  out += line;
  for (const auto& c : b.Children) {
    if (c) DumpBoxes(*c, depth + 1, out);
  }
}

// The table of id t laid out in cb, under a memo (whose answers are then brought in
// step, as the end of a document's layout brings them) or in full: its result and every box below.
std::string MeasuredBoxes(const std::string& tableHtml, const TOrlixContainingBlock& cb, bool memo) {
  TLayoutFixture f(PageWithStyle("body{margin:0}", tableHtml));
  auto* table = dynamic_cast<TOrlixRenderTable*>(f.Item("t"));
  if (!table) return "no table";
  float result = 0;
  if (memo) {
    TOrlixLayoutMemo m(f.Doc->GetRootRenderItem());
    result = table->LayoutAt(cb, nullptr, false, 0, 0);
    m.Finish();
  } else {
    result = table->LayoutAt(cb, nullptr, false, 0, 0);
  }
  std::string out = TableResult(*table, result);
  DumpBoxes(*table, 0, out);
  return out;
}

}  // namespace

// A measure of a table lays a cell that has at least its max-content width out as the cell's
// max-content measure did (which the memo answers) only where that gives the boxes of its layout
// at its column's width: not where the cell's text aligns otherwise than left, its content floats,
// keeps its white space, holds boxes that take a share of its width or spaces that end a line, or
// has less room than its widest line; and a cell's min-content measure is its max-content one only
// where it holds a single word so laid out. Each table is measured at its max-content width and
// at final widths below it, at it and above it (the cell's column then widened by a cell across
// both columns), and laid out at two widths, and the boxes compared with those of the same layout
// made without the memo; without that wide cell, the cell has its max-content width (also alone).
TEST(TableMeasures, CellsLaidOutAsMeasuredGiveTheBoxesOfAFullLayout) {
  const char* const contents[] = {
      "a",
      "a b c",
      "a b ",
      "a<br>bb",
      "<span style='padding:0 3px'>a</span> b",
      "a b<span style='margin-left:-20px'>c</span>",
      "<b>a</b> <i>b c</i>",
      "<span style='display:inline-block;width:50%'>x</span>y",
      "<div style='float:right;width:4px;height:4px'></div>a",
      "<div style='width:60%'>a</div>",
      "<span style='white-space:pre-wrap'>a  b </span>",
  };
  const char* const styles[] = {
      "text-align:right", "text-align:center", "text-align:justify",   "direction:rtl", "text-indent:10%",
      "text-indent:3px",  "padding:0 2.5%",    "white-space:pre-wrap", "width:40px",
  };
  // Measures at the max-content width and at final widths; layouts that are none (whose one-word
  // cells are measured once, as one line).
  struct TLayoutAt {
    uint32_t Mode;
    float Width;
  };
  const uint32_t measure = kCbMeasuring | kCbIntrinsic;
  const TLayoutAt layouts[] = {{measure, 1 << 20},
                               {measure | kCbFinalWidth, 20},
                               {measure | kCbFinalWidth, 112},
                               {measure | kCbFinalWidth, 300},
                               {0, 20},
                               {kCbFinalWidth, 300}};
  // Each content in a cell of no style, and each style on a word and on words.
  std::vector<std::pair<std::string, std::string>> cells;
  for (const char* content : contents) cells.emplace_back("", content);
  for (const char* style : styles) {
    cells.emplace_back(style, contents[0]);
    cells.emplace_back(style, contents[1]);
  }
  for (const auto& [style, content] : cells) {
    // Alone, the cell is laid out at once after its measure.
    for (const char* rest :
         {"</td></tr>", "</td><td>c</td></tr>", "</td><td>c</td></tr><tr><td colspan=2>wide wide wide</td></tr>"}) {
      const std::string html = "<table id=t><tr><td style='" + style + "'>" + content + rest + "</table>";
      for (const TLayoutAt& at : layouts) {
        TOrlixContainingBlock cb;
        cb.Init();
        cb.Mode = at.Mode;
        cb.Width = cb.Width2 = TOrlixSizeSpec::Make(kSizeFixed, at.Width);
        EXPECT_EQ(MeasuredBoxes(html, cb, true), MeasuredBoxes(html, cb, false))
            << html << " mode " << at.Mode << " at " << at.Width;
        if (testing::Test::HasFailure()) return;
      }
    }
  }
}
