// The table grid: slots with spans and row groups, the slot budget against hostile spans, and the
// plain sizing steps (span distribution, column widths, positions, the table height over rows).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/orlix/layout/Orlix.Table.h"

namespace {

// Cells are never looked into by the grid; any distinct address stands for a box.
char gBoxes[64];
TOrlixRenderItem* Box(int i) { return reinterpret_cast<TOrlixRenderItem*>(&gBoxes[i]); }

TOrlixCssLength GridAuto() { return TOrlixCssLength::MakePredefined(0); }
TOrlixCssLength GridPx(float v) { return TOrlixCssLength::Make(v, cssUnitsPx); }
TOrlixCssLength GridPct(float v) { return TOrlixCssLength::Make(v, cssUnitsPercentage); }

TOrlixMargins Borders(float l, float r = 0, float t = 0, float b = 0) {
  TOrlixMargins m;
  m.Left = l;
  m.Right = r;
  m.Top = t;
  m.Bottom = b;
  return m;
}

void Cell(TOrlixTableGrid& g, int box, int colSpan = 1, int rowSpan = 1, TOrlixCssLength width = GridAuto()) {
  g.AddCell(Box(box), colSpan, rowSpan, TOrlixMargins(), width, GridAuto());
}

// The matrix as text: one line per row, a slot is the box number or "." when empty.
std::string Matrix(const TOrlixTableGrid& g) {
  std::string s;
  for (int r = 0; r < g.RowCount; ++r) {
    for (int c = 0; c < g.ColCount; ++c) {
      const TOrlixTableCell* cell = g.CellAt(c, r);
      s += cell->Item ? std::to_string(reinterpret_cast<char*>(cell->Item) - gBoxes) : ".";
    }
    s += '/';
  }
  return s;
}

}  // namespace

TEST(OrlixTableGrid, RowspansShiftLaterCellsAndStopAtTheirGroup) {
  TOrlixTableGrid g;
  g.EndRowGroup();
  g.AddRow(nullptr, GridAuto());
  Cell(g, 1, 1, 2);
  Cell(g, 2);
  g.AddRow(nullptr, GridAuto());
  Cell(g, 3);  // starts at column 1: column 0 is covered
  g.AddRow(nullptr, GridAuto());
  Cell(g, 4, 1, 3);  // last row of the group: cut to one row
  g.EndRowGroup();
  g.AddRow(nullptr, GridAuto());
  Cell(g, 5);
  g.AddRow(nullptr, GridAuto());  // a row without cells
  g.Finish();
  EXPECT_EQ(Matrix(g), "12/.3/4./5./../");
  EXPECT_EQ(g.CellAt(0, 2)->RowSpan, 1);
  EXPECT_EQ(g.CellAt(0, 0)->RowSpan, 2);
  EXPECT_EQ(g.CellAt(2, 0), nullptr);
  EXPECT_EQ(g.CellAt(0, 5), nullptr);
}

TEST(OrlixTableGrid, ColumnBordersAndWidthsComeFromTheirCells) {
  TOrlixTableGrid g;
  const float lefts[] = {2, 0, 1};
  for (float l : lefts) {
    g.AddRow(nullptr, GridAuto());
    g.AddCell(Box(1), 1, 1, Borders(l, 2, 3, 0), l == 2 ? GridPx(200) : GridPx(100), GridAuto());
    g.AddCell(Box(2), 2, 1, Borders(0), GridPx(50), GridAuto());  // a spanning cell's width reaches no column
  }
  g.Finish();
  EXPECT_EQ(g.Columns[0].LeftBorder, 1);
  EXPECT_EQ(g.Columns[0].RightBorder, 2);
  EXPECT_EQ(g.Columns[0].WidthLength.GetValue(), 200);  // the first row's cell decides
  EXPECT_TRUE(g.Columns[1].WidthLength.IsPredefined());
  EXPECT_EQ(g.Rows[1].TopBorder, 3);
  EXPECT_EQ(g.Rows[1].BottomBorder, 0);
}

TEST(OrlixTableGrid, ClampedLengths) {
  EXPECT_EQ(ClampCssLength(GridPx(2e7f)).GetValue(), 1e7f);
  EXPECT_EQ(ClampCssLength(GridPx(-2e7f)).GetValue(), -1e7f);
  EXPECT_EQ(ClampCssLength(GridPct(50)).GetValue(), 50);
  const TOrlixCssLength calc = TOrlixCssLength::MakeCalc(-2e7f, 100);
  EXPECT_EQ(ClampCssLength(calc).GetValue(), -2e7f);
  EXPECT_EQ(RoundCoord(2.5f), 2);
  EXPECT_EQ(RoundCoord(3.5f), 4);
  EXPECT_EQ(RoundCoord(5e7f), 1e7f);
}

// The slot bound acts the same at any size: these grids have a bound of 1000 slots, where a page's
// table has kOrlixTableSlotLimit, so they show the cuts without a million slots each.
TEST(OrlixTableGrid, SlotBudgetCutsHugeSpans) {
  EXPECT_EQ(TOrlixTableGrid().SlotLimit, kOrlixTableSlotLimit);
  {
    TOrlixTableGrid g;
    g.SlotLimit = 1000;
    g.AddRow(nullptr, GridAuto());
    Cell(g, 1, 600);
    g.AddRow(nullptr, GridAuto());
    Cell(g, 2);
    g.Finish();
    EXPECT_EQ(g.ColCount, 500);
    EXPECT_EQ(g.CellAt(0, 0)->ColSpan, 500);
  }
  {
    TOrlixTableGrid g;
    g.SlotLimit = 1000;
    g.AddRow(nullptr, GridAuto());
    for (int i = 0; i < 120; ++i) Cell(g, 1, 10);
    g.Finish();
    EXPECT_EQ(g.ExtraColumns, 999);
    EXPECT_EQ(g.ColCount, 1000);
    EXPECT_EQ(g.CellAt(1000, 0), nullptr);
    EXPECT_EQ(g.CellAt(990, 0)->ColSpan, 10);
    EXPECT_EQ(g.CellAt(999, 0)->Item, nullptr);
  }
}

// A rowspan over all the columns the bound allows must not pad every following row to that many
// slots.
TEST(OrlixTableGrid, HostileRowspanStaysBounded) {
  TOrlixTableGrid g;
  g.SlotLimit = 1000;
  g.AddRow(nullptr, GridAuto());
  Cell(g, 1, 1000000, 65534);
  size_t most = 0;
  for (int r = 1; r < 10; ++r) {
    g.AddRow(nullptr, GridAuto());
    Cell(g, 2);
    size_t used = 0;  // not "slots", which Qt's headers make a keyword in this unity-built program
    for (const auto& row : g.Cells) used += row.size();
    most = std::max(most, used);
  }
  g.Finish();
  EXPECT_EQ(g.ColCount, 100);
  EXPECT_LE(most, 2u * 1000u);
  EXPECT_EQ(g.CellAt(0, 0)->ColSpan, 100);
  EXPECT_EQ(g.CellAt(0, 9)->Item, nullptr);  // every later cell was pushed past the kept columns
}

namespace {

struct TColumnSpec {
  float Min, Max;
  TOrlixCssLength Width;
};

// A grid of one row with a column per entry (MinWidth, MaxWidth and WidthLength set directly).
TOrlixTableGrid Columns(const std::vector<TColumnSpec>& specs) {
  TOrlixTableGrid g;
  g.AddRow(nullptr, GridAuto());
  for (size_t i = 0; i < specs.size(); ++i) Cell(g, 1);
  g.Finish();
  for (size_t i = 0; i < specs.size(); ++i) {
    g.Columns[i].MinWidth = specs[i].Min;
    g.Columns[i].MaxWidth = specs[i].Max;
    g.Columns[i].WidthLength = specs[i].Width;
  }
  return g;
}

std::vector<float> Widths(const TOrlixTableGrid& g) {
  std::vector<float> w;
  for (const auto& c : g.Columns) w.push_back(c.Width);
  return w;
}

struct TWidthCase {
  const char* Name;
  std::vector<TColumnSpec> Cols;
  bool AutoWidth, Fixed;
  float Available;
  std::vector<float> Expected;
  float Result;
};

class OrlixTableWidths : public ::testing::TestWithParam<TWidthCase> {};

}  // namespace

TEST_P(OrlixTableWidths, Distribute) {
  const TWidthCase& c = GetParam();
  TOrlixTableGrid g = Columns(c.Cols);
  float minTotal = 0, maxTotal = 0;
  EXPECT_FLOAT_EQ(g.CalcColumnWidths(c.AutoWidth, c.Fixed, minTotal, maxTotal, c.Available), c.Result);
  const std::vector<float> w = Widths(g);
  ASSERT_EQ(w.size(), c.Expected.size());
  for (size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(w[i], c.Expected[i], 1e-3) << "column " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OrlixTableWidths,
    ::testing::Values(
        TWidthCase{"AutoColumnsShareByRange",
                   {{50, 100, GridAuto()}, {50, 300, GridAuto()}},
                   false,
                   false,
                   250,
                   {75, 175},
                   250},
        TWidthCase{"AutoWidthShrinksToContent",
                   {{50, 100, GridAuto()}, {50, 300, GridAuto()}},
                   true,
                   false,
                   1000,
                   {100, 300},
                   400},
        TWidthCase{"SpecifiedWidthGrowsByMax",
                   {{50, 100, GridAuto()}, {50, 300, GridAuto()}},
                   false,
                   false,
                   1000,
                   {250, 750},
                   1000},
        // Percentages count in column order up to 100 % in all: 60 % and 60 % are 60 % and 40 %.
        TWidthCase{"PercentagesStopAtAHundred",
                   {{0, 0, GridPct(60)}, {0, 0, GridPct(60)}},
                   false,
                   false,
                   500,
                   {300, 200},
                   500},
        // A column's minimum comes first; the other percentage column gives way.
        TWidthCase{"PercentColumnGivesWayToAMinimum",
                   {{0, 0, GridPct(50)}, {300, 300, GridPct(50)}},
                   false,
                   false,
                   400,
                   {100, 300},
                   400},
        // Too narrow for every length: the column of a set length gives way first, toward its
        // minimum, while the percentages keep their share (30 % and 50 % of 400 are 120 and 200).
        TWidthCase{"LengthColumnGivesWayBeforePercentColumns",
                   {{10, 10, GridPct(30)}, {10, 10, GridPct(50)}, {8, 200, GridPx(200)}},
                   false,
                   false,
                   400,
                   {120, 200, 80},
                   400},
        // Narrower still: that column is at its minimum, and the percentage columns (90 and 150
        // of 300) share what the minimums leave by how far each is above its own.
        TWidthCase{"PercentColumnsGiveWayToMinimums",
                   {{10, 10, GridPct(30)}, {10, 10, GridPct(50)}, {100, 200, GridPx(200)}},
                   false,
                   false,
                   300,
                   {10 + 80 * 180.0f / 220, 10 + 140 * 180.0f / 220, 100},
                   300},
        TWidthCase{
            "TooNarrowKeepsMinimums", {{80, 100, GridAuto()}, {90, 90, GridPx(60)}}, false, false, 100, {80, 90}, 170},
        TWidthCase{"FixedLayoutSplitsTheRest",
                   {{0, 900, GridPx(100)}, {0, 900, GridAuto()}, {0, 900, GridAuto()}},
                   false,
                   true,
                   500,
                   {100, 200, 200},
                   500},
        TWidthCase{"FixedLayoutPercent", {{0, 0, GridPct(10)}, {0, 0, GridAuto()}}, false, true, 500, {50, 450}, 500},
        // Without an auto column the spare goes to the columns of a set length, however many
        // percentage columns there are; these keep their share of the table.
        TWidthCase{"LengthColumnTakesExtraWhenNoAuto",
                   {{0, 10, GridPct(20)}, {0, 10, GridPx(30)}},
                   false,
                   false,
                   300,
                   {60, 240},
                   300},
        TWidthCase{"LengthColumnsTakeExtraByTheirWidths",
                   {{0, 10, GridPct(10)}, {0, 10, GridPct(15)}, {0, 10, GridPx(100)}, {0, 10, GridPx(50)}},
                   false,
                   false,
                   400,
                   {40, 60, 200, 100},
                   400}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(OrlixTableGrid, SpanningCellSharesByMaxWidth) {
  TOrlixTableGrid g = Columns({{0, 0, GridAuto()}, {0, 0, GridAuto()}});
  g.DistributeSpanMin(0, 1, 300);
  EXPECT_EQ(g.Columns[0].MinWidth, 150);
  EXPECT_EQ(g.Columns[1].MinWidth, 150);
  g = Columns({{0, 100, GridAuto()}, {0, 300, GridAuto()}});
  g.DistributeSpanMin(0, 1, 300);
  EXPECT_EQ(g.Columns[0].MinWidth, 75);
  EXPECT_EQ(g.Columns[1].MinWidth, 225);
  g.DistributeSpanMin(0, 2, 300);  // outside the matrix: nothing
  EXPECT_EQ(g.Columns[0].MinWidth, 75);
}

TEST(OrlixTableGrid, ShrinkingTakesFromAutoColumnsFirst) {
  TOrlixTableGrid g = Columns({{10, 50, GridAuto()}, {10, 50, GridPct(50)}});
  g.Columns[0].Width = 50;
  g.Columns[1].Width = 50;
  g.DistributeWidth(0, 1, -60);  // the auto column gives its 40, the percentage column the rest
  EXPECT_FLOAT_EQ(g.Columns[0].Width, 10);
  EXPECT_FLOAT_EQ(g.Columns[1].Width, 30);
  g.DistributeWidth(0, 1, -100);  // both at their minimum: what is left is dropped
  EXPECT_FLOAT_EQ(g.Columns[0].Width, 10);
  EXPECT_FLOAT_EQ(g.Columns[1].Width, 10);
}

// Width to spare that only percentage columns can take keeps the ratio of their percentages,
// whatever their content's range (a 30 % and a 20 % column of one word each grow 3:2).
TEST(OrlixTableGrid, SpareWidthGrowsPercentageColumnsByTheirShares) {
  for (const float widest : {10.0f, 40.0f}) {
    TOrlixTableGrid g = Columns({{10, widest, GridPct(30)}, {10, 10, GridPct(20)}});
    g.Columns[0].Width = 90;
    g.Columns[1].Width = 60;
    g.DistributeWidth(0, 1, 144);
    EXPECT_NEAR(g.Columns[0].Width, 176.4f, 1e-3f) << widest;
    EXPECT_NEAR(g.Columns[1].Width, 117.6f, 1e-3f) << widest;
  }
}

TEST(OrlixTableGrid, PlacesColumnsAndRows) {
  TOrlixTableGrid g = Columns({{0, 0, GridAuto()}, {0, 0, GridAuto()}});
  g.Columns[0].Width = g.Columns[1].Width = 10.4f;
  g.PlaceColumns(TOrlixMargins(), true, 2);
  EXPECT_EQ(g.Columns[0].Left, 2);
  EXPECT_EQ(g.Columns[0].Right, 12);
  EXPECT_EQ(g.Columns[1].Left, 14);
  EXPECT_EQ(g.Columns[1].Right, 25);
  for (auto& c : g.Columns) c.LeftBorder = c.RightBorder = 1;
  g.Columns[0].Width = g.Columns[1].Width = 20;
  g.PlaceColumns(Borders(3, 3, 3, 3), false, 0);
  EXPECT_EQ(g.Columns[0].Left, -1);
  EXPECT_EQ(g.Columns[0].Right, 19);
  EXPECT_EQ(g.Columns[1].Left, 18);  // overlaps its neighbour by the thinner border

  g.AddRow(nullptr, GridAuto());
  g.Rows[0].Height = 10.5f;
  g.Rows[1].Height = 10.5f;
  g.PlaceRows(TOrlixMargins(), true, 3);
  EXPECT_EQ(g.Rows[0].Top, 3);
  EXPECT_EQ(g.Rows[0].Bottom, 14);  // 13.5 to even
  // Each edge rounds where the heights above put it, so that rounding does not add up over rows.
  EXPECT_EQ(g.Rows[1].Top, 16);     // 16.5 to even
  EXPECT_EQ(g.Rows[1].Bottom, 27);  // 27 as the heights give it
}

namespace {
struct THeightCase {
  const char* Name;
  std::vector<std::pair<float, TOrlixCssLength>> Rows;  // content height, specified height
  float Height;
  std::vector<float> Expected;
};
class OrlixTableHeights : public ::testing::TestWithParam<THeightCase> {};
}  // namespace

TEST_P(OrlixTableHeights, Distribute) {
  const THeightCase& c = GetParam();
  TOrlixTableGrid g;
  for (const auto& [content, rowSize] : c.Rows) {
    g.AddRow(nullptr, rowSize);
    g.Rows.back().Height = content;
  }
  g.DistributeHeight(c.Height);
  ASSERT_EQ(g.Rows.size(), c.Expected.size());
  for (size_t i = 0; i < c.Expected.size(); ++i) EXPECT_FLOAT_EQ(g.Rows[i].Height, c.Expected[i]) << "row " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OrlixTableHeights,
    ::testing::Values(THeightCase{"AutoRowsShareEqually",
                                  {{50, GridAuto()}, {50, GridAuto()}, {50, GridAuto()}},
                                  300,
                                  {100, 100, 100}},
                      THeightCase{"PercentRowFirstThenAuto", {{50, GridAuto()}, {50, GridPct(50)}}, 300, {150, 150}},
                      THeightCase{"SpecifiedHeightWithoutTableHeight", {{30, GridPx(80)}}, 0, {80}},
                      THeightCase{"PercentRowsTakeTooMuch", {{10, GridPct(80)}, {10, GridPct(80)}}, 100, {80, 20}},
                      THeightCase{"NoAutoRowsShareEqually", {{10, GridPct(10)}, {10, GridPx(10)}}, 100, {50, 50}}),
    [](const auto& info) { return std::string(info.param.Name); });
