// How often one layout of a document lays each box out in nests of grid containers: a grid sizes
// its columns from its items' min-content and max-content measures, whose inputs hold no width of
// the grid, and lays each item out at its column's width, so that the count stays small however
// deep the box sits. A grid that measured its items at its own width laid every level below it
// out at one width more for each level above it that had another width (a limit, a pixel or
// percentage edge).
#include <algorithm>
#include <unordered_map>

#include "tests/orlix/layout/LayoutCountSupport.h"
#include "tests/orlix/layout/LayoutTestSupport.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"

using namespace layouttest;

namespace {

std::string GridNest(const std::string& open, const std::string& close, int depth, const std::string& leaf) {
  std::string before, after;
  for (int i = 0; i < depth; ++i) {
    before += open;
    after += close;
  }
  return before + leaf + after;
}

// Every box of these nests is measured twice (its min-content and max-content widths) and laid
// out at its column's width, for the rows and then for good, each of them once more before the
// memo keeps it. The most measured in any of them, at any depth, was 9 layouts of a box, 17 of a
// positioned box (laid out again where it is placed).
constexpr uint32_t kMostGridLayouts = 18;

TEST(OrlixLayoutCountGrid, NoBoxIsLaidOutMoreOftenTheDeeperItSits) {
  static const char* const kKinds[] = {"display:grid;", "display:inline-grid;",
                                       "display:grid;grid-template-columns:auto 1fr;"};
  static const char* const kEdges[] = {"max-width:90%", "min-width:30%", "padding:0 3px", "max-width:90%;padding:0 1%",
                                       "padding:0 1%",  "width:50%"};
  static const char* const kLeaves[] = {"x y", "x<div style='position:absolute'>a</div>",
                                        "<div style='float:left'>f</div>x",
                                        "<span style='display:inline-block;padding:0 1%'>x</span>y"};
  for (const char* kind : kKinds) {
    for (const char* edges : kEdges) {
      const std::string open = std::string("<div style='") + kind + edges + "'>";
      for (const char* leaf : kLeaves) {
        const std::string body = GridNest(open, "</div>", 24, leaf);
        EXPECT_LE(MostLayoutsOfABox(body, 800), kMostGridLayouts) << body;
      }
    }
  }
}

// Grids alternating with blocks that limit their width, grids in grids, and grids holding
// positioned boxes (no grid items: laid out once, in their containing block).
TEST(OrlixLayoutCountGrid, GridsBetweenOtherContainers) {
  static const char* const kPairs[][2] = {
      {"<div style='max-width:90%;padding:0 1%'>", "<div style='display:grid;padding:0 3px'>"},
      {"<div style='display:grid;grid-template-columns:1fr auto'>", "<div style='display:grid;min-width:30%'>"},
      {"<div style='display:inline-grid;padding:0 1%'>", "<div style='display:grid;grid-template-columns:auto 1fr'>"},
      {"<div style='display:grid'>", "<div style='position:absolute'>"},
      {"<div style='display:grid;grid-template-columns:auto 1fr'>", "<div style='position:absolute;padding:0 1%'>"},
  };
  for (const auto& pair : kPairs) {
    const std::string body = GridNest(std::string(pair[0]) + pair[1], "</div></div>", 12, "x y");
    EXPECT_LE(MostLayoutsOfABox(body, 800), kMostGridLayouts) << body;
  }
}

}  // namespace
