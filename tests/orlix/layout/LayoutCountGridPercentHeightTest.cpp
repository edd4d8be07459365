// How often one layout of a document lays each box out in nests of grid containers with a
// percentage height (or height limit) and percentage tracks, in a page whose html and body take the
// viewport's height, so that every level's height is a share of the one above. An item's measures
// and its layout for its row's height know no height of its area: a grid that gave them its own
// height instead gave every box below another input for each height a level above it was laid out
// at (the layout for the rows at the grid's height and the final one at the area's), and each level
// laid the innermost box out about 6 times more (136 layouts of a box at 24 levels, 110 levels
// past 30 s).
#include <string>

#include "tests/orlix/layout/LayoutCountSupport.h"
#include "tests/orlix/layout/LayoutTestSupport.h"

using namespace layouttest;

namespace {

std::string PercentHeightGridNest(const std::string& style, const std::string& leaf, int depth) {
  std::string body = leaf;
  for (int i = 0; i < depth; ++i) body = "<div style='" + style + "'>" + body + "</div>";
  return "<style>html,body{height:100%}</style>" + body;
}

// The most layouts of a box in these nests is 9, at 4 levels as at 30.
constexpr uint32_t kMostGridPercentHeightLayouts = 12;

TEST(OrlixLayoutCountGridPercentHeight, NestsLayEachBoxOutAsOftenAt16LevelsAsAt30) {
  static const char* const kShapes[] = {
      "display:grid;grid-template-rows:50% auto;height:95%",
      "display:grid;grid-template-columns:minmax(min-content,90%) 1fr;height:98%",
      "display:grid;grid-template-rows:auto 40%;grid-template-columns:30% auto;height:90%",
      "display:inline-grid;grid-template-rows:50% auto;height:95%",
      "display:grid;grid-template-columns:40% 1fr;min-height:90%",
      "display:grid;grid-template-rows:50%;height:90%;min-height:50%",
      "display:grid;grid-template-rows:1fr 20%;height:95%;max-height:90%",
  };
  static const char* const kLeaves[] = {"x y", "x<div style='position:absolute'>a</div>",
                                        "<div style='float:left'>f</div>x", "<div style='height:50%'>x y</div>"};
  for (const char* shape : kShapes) {
    for (const char* leaf : kLeaves) {
      const uint32_t at16 = MostLayoutsOfABox(PercentHeightGridNest(shape, leaf, 16), 800);
      EXPECT_LE(at16, kMostGridPercentHeightLayouts) << shape << " around " << leaf;
      if (at16 > kMostGridPercentHeightLayouts) continue;  // 30 levels would grow past any bound
      EXPECT_EQ(MostLayoutsOfABox(PercentHeightGridNest(shape, leaf, 30), 800), at16) << shape << " around " << leaf;
    }
  }
}

}  // namespace
