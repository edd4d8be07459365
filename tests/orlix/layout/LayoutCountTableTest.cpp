// How often one layout of a document lays each box out when tables nest cell in cell: a table
// takes its column widths from its cells' min-content and max-content measures, which no
// percentage of the table's width enters, so the layout's memo answers them after the first and
// the count stays small however deep a cell sits. A table that measured its cells at the width it
// was offered, or let a cell's percentage limits or edges resolve against it, laid the cells
// below out once more for every width the tables above it were tried at: a few more layouts a
// level, or twice as many, with a width limit on the cells.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "tests/orlix/layout/LayoutCountSupport.h"
#include "tests/orlix/layout/LayoutTestSupport.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"

using namespace layouttest;

namespace {

std::string NestedTables(const char* open, const char* close, int depth, const char* leaf) {
  std::string o, c;
  for (int i = 0; i < depth; ++i) {
    o += open;
    c += close;
  }
  return o + leaf + c;
}

// A cell is measured twice (min-content, max-content), laid out in the measures of the cell
// around its table at that table's narrowest and widest column widths, and once at its own; the
// memo keeps a layout from the second time its inputs come, so each of those may run twice. The
// most seen in these nests was 17, the same at 16 and at 30 levels; a table with percentage
// paddings, which resolve against the block around it rather than the table's own shrunk width,
// takes 19, also the same at 16 and at 30 levels. The engine that measured at the offered width
// took 28 to 50 for the plain and percentage-padded nests at 16 levels, and thousands for those
// with a width limit on the cells.
constexpr uint32_t kMostCellLayouts = 19;

TEST(OrlixLayoutCountTable, NestedTablesLayEachCellOutAFixedNumberOfTimes) {
  struct TShape {
    const char* Open;
    const char* Close;
  };
  static const TShape kShapes[] = {
      {"<table><tr><td>", "</td></tr></table>"},
      {"<table style='padding:1%'><tr><td style='padding:0 1%'>", "</td></tr></table>"},
      {"<table style='margin:0 1%'><tr><td>", "</td></tr></table>"},
      {"<table style='width:50%'><tr><td>", "</td></tr></table>"},
      {"<table><tr><td style='max-width:90%'>", "</td></tr></table>"},
      {"<table><tr><td style='max-width:90%;padding:0 1%'>", "</td></tr></table>"},
      {"<table><tr><td style='min-width:30%'>", "</td></tr></table>"},
      {"<table><tr><td style='width:50%'>", "</td></tr></table>"},
      {"<table><tr><td style='max-width:50px'>", "</td></tr></table>"},
      {"<table><tr><td style='padding:1%'>", "</td><td>b c</td></tr></table>"},
  };
  for (const TShape& shape : kShapes) {
    for (const char* leaf : {"x y", "x<div style='position:absolute'>a</div>", "<div style='float:left'>f</div>x",
                             "<span style='display:inline-block;padding:0 1%'>x</span>y"}) {
      const std::string body = NestedTables(shape.Open, shape.Close, 16, leaf);
      EXPECT_LE(MostLayoutsOfABox(body, 800), kMostCellLayouts) << body;
    }
  }
}

}  // namespace
