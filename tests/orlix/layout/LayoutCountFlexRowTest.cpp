// How often one layout of a document lays each box of a nest of row flex containers out: a flex
// item's base size and automatic minimum come from its content's measures, taken once per item,
// and the item is laid out at its main size, so that the count stays small however deep the box
// sits. An item laid out at each of the widths its container tried (its min-content width, the
// container's width, its final width) would reach the boxes below it a few more times with every
// level, and a width limit or an edge in pixels makes those widths differ on every path.
#include <algorithm>
#include <unordered_map>

#include "tests/orlix/layout/LayoutCountSupport.h"
#include "tests/orlix/layout/LayoutTestSupport.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"

using namespace layouttest;

namespace {

std::string RowNest(const char* open, const char* close, const char* leaf, int depth) {
  std::string o, c;
  for (int i = 0; i < depth; ++i) {
    o += open;
    c += close;
  }
  return o + leaf + c;
}

// The most layouts of a box in these nests is 17 (the words of the leaf), at 4 levels as at 200.
// The engine that laid an item out at each width it tried took about 12 more a level with a width
// limit (280 at 20 levels) and 2 more with pixel edges. One that gave an item its container's
// height as definite where the container was stretched (and as open before) measured and laid the
// item out anew for each: 37, and 45 with percentage edges resolved against the container (not
// the measures' zero).
constexpr uint32_t kMostRowLayouts = 20;

TEST(OrlixLayoutCountFlexRow, NestsOfRowFlexContainersWithLimitsOrEdges) {
  struct TShape {
    const char* Open;
    const char* Close;
  };
  static const TShape kShapes[] = {
      {"<div style='display:flex;max-width:90%'>", "</div>"},
      {"<span style='display:inline-flex;max-width:90%'>", "</span>"},
      {"<div style='display:flex;padding:0 3px'>", "</div>"},
      {"<span style='display:inline-flex;padding:0 3px'>", "</span>"},
      {"<div style='display:flex;max-width:90%;padding:0 1%'>", "</div>"},
      {"<span style='display:inline-flex;max-width:95%;border:2px solid'>", "</span>"},
      // Text beside the item at every level.
      {"<div style='display:flex;max-width:90%'>a ", "</div>"},
  };
  for (const TShape& shape : kShapes) {
    for (const char* leaf : {"x y", "x<div style='position:absolute'>a</div>", "<div style='float:left'>f</div>x",
                             "<span style='display:inline-block;padding:0 1%'>x</span>y"}) {
      const std::string body = RowNest(shape.Open, shape.Close, leaf, 24);
      EXPECT_LE(MostLayoutsOfABox(body, 800), kMostRowLayouts) << body;
    }
  }
}

}  // namespace
