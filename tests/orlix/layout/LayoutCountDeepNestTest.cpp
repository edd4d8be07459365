// How often one layout of a document lays each box out in nests up to 200 levels deep, in a page
// whose html and body take the viewport's height (so that percentage heights and minimums are
// resolved at every level): column flex items with a set percentage width and horizontal edges,
// row flex containers with a percentage minimum height, and nests that repeat a randomly drawn
// cycle of displays, sizings and extras. Each box must be laid out a number of times that does not
// grow with its depth.
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/orlix/layout/LayoutCountSupport.h"
#include "tests/orlix/layout/LayoutTestSupport.h"
#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"

using namespace layouttest;

namespace {

std::string DeepNest(const std::string& open, const std::string& close, const std::string& leaf, int depth) {
  std::string o, c;
  for (int i = 0; i < depth; ++i) {
    o += open;
    c = close + c;
  }
  return "<style>html,body{height:100%}</style>" + o + leaf + c;
}

const char* const kDeepLeaves[] = {"x y", "x<div style='position:absolute'>a</div>",
                                   "<div style='float:left'>f</div>x"};

// Tried at growing depths and given up on at the first past the bound, so that a nest whose count
// grows with its depth fails in seconds instead of running for hours.
constexpr int kDeepDepths[] = {8, 16, 32, 64, 128, 200};

void ExpectBoundedAtEveryDepth(const std::string& open, const std::string& close, uint32_t bound) {
  for (const char* leaf : kDeepLeaves) {
    for (int depth : kDeepDepths) {
      const uint32_t most = MostLayoutsOfABox(DeepNest(open, close, leaf, depth), 800);
      EXPECT_LE(most, bound) << depth << " levels of " << open << " around " << leaf;
      if (most > bound) break;
    }
  }
}

// A column item with a set width that its container does not stretch was laid out at its
// percentage resolved against the line less its own edges, and, stretched, at the line's width
// less its edges: three widths per level that differed in their last bits, so that the box 11
// levels down was laid out tens of thousands of times (19 s). The most now is 17.
constexpr uint32_t kMostSetWidthColumnLayouts = 20;

TEST(OrlixLayoutCountDeepNest, ColumnItemsWithASetWidthAndEdges) {
  static const char* const kStyles[] = {
      "align-items:center;width:90%;padding:4px",
      "width:95%;padding:0 8px;box-sizing:border-box",
      "width:99%;border:1px solid",
      "align-items:center;width:75%;margin:0 4px",
      "align-items:flex-start;width:99%;padding:1%",
      "width:90%;max-width:700px;padding:0 4px",
      "align-items:center;width:90%;max-width:300px;padding:1%;box-sizing:border-box",
      "flex-wrap:wrap;width:75%;margin:0 4px",
  };
  for (const char* style : kStyles) {
    ExpectBoundedAtEveryDepth(std::string("<div style='display:flex;flex-direction:column;") + style + "'>", "</div>",
                              kMostSetWidthColumnLayouts);
    ExpectBoundedAtEveryDepth(std::string("<span style='display:inline-flex;flex-direction:column;") + style + "'>",
                              "</span>", kMostSetWidthColumnLayouts);
  }
  ExpectBoundedAtEveryDepth(
      "<section style='display:flex;flex-direction:column;align-items:center;width:90%;padding:4px'><h3>T</h3><p>p</p>",
      "</section>", kMostSetWidthColumnLayouts);
}

// A box whose width its content decides inside a column flex container: a column flex container
// with a fit-content width in a centred fit-content block laid its items out for its width, then
// again at it, both times for good (the count doubled with each level: 44 levels took 11 s); one as
// the item of a row flex container with a percentage minimum width was laid out at every width the
// row tried. A column that does not wrap now shrinks to fit by its items' measures, which the memo
// answers. The most now is 29.
constexpr uint32_t kMostFittedColumnLayouts = 36;

TEST(OrlixLayoutCountDeepNest, ColumnsFittedToTheirContent) {
  ExpectBoundedAtEveryDepth(
      "<div style='width:fit-content;margin:0 auto;box-sizing:border-box;padding:0 4px'><div "
      "style='display:flex;flex-direction:column;width:fit-content'>",
      "</div></div>", kMostFittedColumnLayouts);
  ExpectBoundedAtEveryDepth(
      "<div style='display:flex;flex-direction:column'><div style='display:flex;min-width:50%;margin-left:-2px'>",
      "</div></div>", kMostFittedColumnLayouts);
}

// A binary tree of wrapping column flex items with a percentage height, centred, with a two-cell
// table at each leaf, levels deep.
std::string WrappingColumnTree(int levels) {
  const std::string open =
      "<div style='display:flex;flex-direction:column;flex-wrap:wrap;flex:0 0 auto;height:50%;border:1px "
      "solid;align-items:center'>";
  const std::string inside = levels <= 1 ? "<table><tr><td>a</td><td>b</td></tr></table>"
                                         : WrappingColumnTree(levels - 1) + WrappingColumnTree(levels - 1);
  return open + inside + "</div>";
}

// Such a tree laid each item out at its content's height for its automatic minimum, on every
// layout of its container (a minimum never above the set height that is the item's base size),
// and the items below then resolved their percentage heights against that content height: one more
// height for every level above (a tree of 3 levels laid a box out 24 times, a chain of 8 levels
// 349 times; 4,095 boxes took 3 s). The memo also took a height a percentage resolved and the
// same height given as final for two inputs. Each item was then laid out 17 times at every depth:
// once as it came before its layout at the width its measures gave it, which read nothing of that
// layout, and its measures twice each before the memo kept them. The most now is 5 at every depth
// (the tables and cells at the leaves, and the items; 6 while the tables were laid out again as
// they came at their column's width); in a chain of such boxes 17 (77 before, 26 later), reached
// once the heights 30 levels down have fallen below the borders.
constexpr uint32_t kMostWrappingTreeLayouts = 5, kMostWrappingChainLayouts = 17;
// The items together: each was laid out at its final size in both measures of its container
// (once more where the memo did not answer the second), 4.5 layouts an item in all, though such
// a measure reads nothing of an item but its sizes, which its measured width and set height give.
// Only the item whose baseline the container's takes (the first) is laid out there now: 3.75 an
// item (its two measures, its layout for good, and one in its container's measures for half of
// them).
constexpr uint64_t kWrappingTreeItemLayoutsPer4Items = 15;
// The cells of the tables at the leaves: measured inside the measures of their tables, which are
// laid out again, they were measured twice for each width before the memo kept them (8 layouts
// each). The most now is 5: the two measures, the layout at the cell's width in a measure, in a
// trial and for good. The tables themselves were laid out 6 times: their max-content and
// min-content measures, the layout as they come in a measure of their column at its width (which
// gives what the max-content measure gave: the memo answers it now), the layout at that width
// in a measure, in a trial and for good. Their min-content measure gives what the max-content one
// gave too, as no cell wraps: the memo answers it, 4 layouts. The layout at its column's width in
// a measure gives it as well, as that width is the one its columns take: 3 layouts.
constexpr uint32_t kMostWrappingTreeCellLayouts = 5, kMostWrappingTreeTableLayouts = 3;

bool IsTableCell(const TOrlixRenderItem& box) {
  return box.GetElement() && box.GetCss().Display == cssDisplayTableCell;
}

bool IsTable(const TOrlixRenderItem& box) { return box.GetElement() && box.GetCss().Display == cssDisplayTable; }

bool IsFlex(const TOrlixRenderItem& box) { return box.GetElement() && box.GetCss().Display == cssDisplayFlex; }

TEST(OrlixLayoutCountDeepNest, TreesOfWrappingColumnsWithAPercentageHeight) {
  for (int levels = 3; levels <= 10; ++levels) {
    const uint32_t most = MostLayoutsOfABox("<style>html,body{height:100%}</style>" + WrappingColumnTree(levels), 800);
    EXPECT_LE(most, kMostWrappingTreeLayouts) << levels << " levels";
    const uint32_t cell =
        MostLayoutsOfABox("<style>html,body{height:100%}</style>" + WrappingColumnTree(levels), 800, IsTableCell);
    EXPECT_LE(cell, kMostWrappingTreeCellLayouts) << levels << " levels";
    const uint32_t table =
        MostLayoutsOfABox("<style>html,body{height:100%}</style>" + WrappingColumnTree(levels), 800, IsTable);
    EXPECT_LE(table, kMostWrappingTreeTableLayouts) << levels << " levels";
    const TLayoutTotal items =
        TotalLayoutsOfBoxes("<style>html,body{height:100%}</style>" + WrappingColumnTree(levels), 800, IsFlex);
    EXPECT_LE(4 * items.Layouts, kWrappingTreeItemLayoutsPer4Items * items.Boxes)
        << levels << " levels: " << items.Layouts << " layouts of " << items.Boxes << " items";
    if (most > kMostWrappingTreeLayouts || cell > kMostWrappingTreeCellLayouts || table > kMostWrappingTreeTableLayouts)
      break;
  }
  ExpectBoundedAtEveryDepth(
      "<div style='display:flex;flex-direction:column;flex-wrap:wrap;flex:0 0 auto;height:50%;border:1px "
      "solid;align-items:center'>",
      "</div>", kMostWrappingChainLayouts);
}

// A row flex container with a percentage minimum height laid its stretched item out at its own
// height first (its minimum, a share of the container's height) and only then at the line's, and
// measured each item's widths with the height of the level above: each level added a height that
// every box below was laid out at, and past the memo's 256 layouts a box the count doubled with
// every level (over 60 s at 160 levels). The most now is 10 at any depth.
constexpr uint32_t kMostMinHeightRowLayouts = 12;

TEST(OrlixLayoutCountDeepNest, RowContainersWithAPercentageMinimumHeight) {
  static const char* const kStyles[] = {
      "display:flex;min-height:90%",
      "display:flex;overflow:auto;min-height:90%",
      "display:flex;min-height:90%;padding:0 1%",
      "display:flex;aspect-ratio:2;min-height:90%",
      "display:flex;flex-wrap:wrap;min-height:90%",
  };
  for (const char* style : kStyles)
    ExpectBoundedAtEveryDepth(std::string("<div style='") + style + "'>", "</div>", kMostMinHeightRowLayouts);
  ExpectBoundedAtEveryDepth("<span style='display:inline-flex;min-height:90%'>", "</span>", kMostMinHeightRowLayouts);
}

// A grid whose height its content sets, inside a trial, laid each item out at its row's height
// after sizing the rows from the items' own: every grid of a nest with percentage rows handed the
// levels below it one more height (its content's, halved on every level below), and a box 16
// pairs of levels down was laid out 40 times, 321 times 200 pairs down. The most now is 11.
constexpr uint32_t kMostGridInFlexLayouts = 14;

TEST(OrlixLayoutCountDeepNest, GridsWithPercentageRowsInRowsWithAPercentageMinimumHeight) {
  static const std::pair<const char*, const char*> kLevels[] = {
      {"<div style='display:flex;min-height:90%'><div style='display:grid;grid-template-rows:50%;min-height:90%'>",
       "</div></div>"},
      {"<div style='display:flex;min-height:90%'><div style='display:grid;grid-template-rows:50% auto'>",
       "</div></div>"},
      {"<span style='display:inline-flex;min-height:90%'><div style='display:grid;grid-template-rows:50%'>",
       "</div></span>"},
  };
  for (const auto& [open, close] : kLevels) ExpectBoundedAtEveryDepth(open, close, kMostGridInFlexLayouts);
}

// A column flex container laid each stretched item with a set percentage height out at that
// height (a share of the container's) for its width alone, then at the height the line gave it:
// two heights a level in a nest of such columns and rows, 73,655 layouts of a box 16 pairs of
// levels down. It is laid out at its content's height for its width now (71 at 8 pairs, 151 at
// 16, 327 at 32). The measures of the nest still differ by the level they started at (widths less
// the edges of each level between, heights nine tenths of the one above), so the count still grows
// with the depth (893 at 64 pairs, 5,153 at 100): the bounds here hold the first levels only.
TEST(OrlixLayoutCountDeepNest, ColumnsWithEdgesAroundRowsWithAPercentageHeight) {
  static const std::pair<const char*, const char*> kLevels[] = {
      {"<div style='display:flex;flex-direction:column;width:95%;box-sizing:border-box;padding:0 4px'>"
       "<div style='display:flex;height:90%;padding:1%'>",
       "</div></div>"},
      {"<div style='display:flex;flex-direction:column;width:90%'><div style='display:flex;height:90%'>",
       "</div></div>"},
  };
  for (const auto& [open, close] : kLevels) {
    for (int depth : {8, 16, 32}) {
      const uint32_t most = MostLayoutsOfABox(DeepNest(open, close, "x y", depth), 800);
      const auto bound = static_cast<uint32_t>(12 * depth + 40);
      EXPECT_LE(most, bound) << depth << " levels of " << open;
      if (most > bound) break;
    }
  }
}

// A nest that repeats a cycle of one to three levels drawn at random: a display (block, row and
// column flex, inline-flex, grid, inline-block, table, float), a sizing (percentage and pixel
// widths, limits, a border-box width, a percentage height or minimum height) and an extra (pixel and
// percentage padding, a border, a margin, overflow, an aspect ratio, wrapping, centred items).
class TCycleNest {
 public:
  explicit TCycleNest(uint32_t seed) : Rng(seed) {
    const int n = 1 + Pick(3);
    for (int i = 0; i < n; ++i) Cycle.push_back(Level());
  }

  std::string Body(int depth) const {
    std::string o, c;
    for (int i = 0; i < depth; ++i) {
      const auto& [open, close] = Cycle[static_cast<size_t>(i) % Cycle.size()];
      o += open;
      c = close + c;
    }
    return "<style>html,body{height:100%}</style>" + o + "x y" + c;
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(Rng); }

  std::pair<std::string, std::string> Level() {
    static const char* const kSizings[] = {"width:90%;",
                                           "width:300px;",
                                           "",
                                           "min-width:30%;",
                                           "max-width:90%;",
                                           "max-width:600px;",
                                           "width:95%;box-sizing:border-box;",
                                           "min-height:90%;",
                                           "height:90%;"};
    static const char* const kExtras[] = {"padding:0 4px;",  "padding:1%;",         "border:1px solid;",
                                          "margin:0 4px;",   "overflow:auto;",      "aspect-ratio:2;",
                                          "flex-wrap:wrap;", "align-items:center;", ""};
    const std::string style = std::string(kSizings[Pick(9)]) + kExtras[Pick(9)];
    switch (Pick(8)) {
      case 0:
        return {"<div style='" + style + "'>", "</div>"};
      case 1:
        return {"<div style='display:flex;" + style + "'>", "</div>"};
      case 2:
        return {"<div style='display:flex;flex-direction:column;" + style + "'>", "</div>"};
      case 3:
        return {"<span style='display:inline-flex;" + style + "'>", "</span>"};
      case 4:
        return {"<div style='display:grid;" + style + "'>", "</div>"};
      case 5:
        return {"<span style='display:inline-block;" + style + "'>", "</span>"};
      case 6:
        return {"<table style='" + style + "'><tr><td>", "</td></tr></table>"};
      default:
        return {"<div style='float:left;" + style + "'>", "</div>"};
    }
  }

  std::mt19937 Rng;
  std::vector<std::pair<std::string, std::string>> Cycle;
};

// The most layouts of a box in these nests, at 24 levels as at 200 (a table level is four
// elements: the parser's depth guard keeps about 127 of them).
constexpr uint32_t kMostCycleLayouts = 60;

TEST(OrlixLayoutCountDeepNest, RandomCyclesOfDisplaysSizingsAndExtras) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const TCycleNest nest(seed);
    for (int depth : {24, 64, 200}) {
      const uint32_t most = MostLayoutsOfABox(nest.Body(depth), 800);
      EXPECT_LE(most, kMostCycleLayouts) << "seed " << seed << ", " << depth << " levels\n" << nest.Body(2);
      if (most > kMostCycleLayouts) break;
    }
  }
}

}  // namespace
