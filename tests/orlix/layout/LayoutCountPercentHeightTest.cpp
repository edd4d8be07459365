// How often one layout of a document lays each box out inside nested flex containers whose
// percentage height is resolved against an item above, around items with a percentage height or
// height limit: such a percentage is definite where the item above is laid out at its final
// height and open where it is measured, and a box laid out once with each on every level below
// was laid out twice as often as the one above it (the innermost of 20 levels about a million
// times).
#include <unordered_map>

#include "tests/orlix/layout/LayoutCountSupport.h"
#include "tests/orlix/layout/LayoutTestSupport.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"

using namespace layouttest;

namespace {

// The most layouts of a box in these nests is 16, at 4 levels as at 24.
constexpr uint32_t kMostPercentHeightLayouts = 20;

TEST(OrlixLayoutCountPercentHeight, NestsOfPercentageHeightsLayEachBoxOutAFixedNumberOfTimes) {
  struct TShape {
    const char* Open;
    const char* Close;
  };
  static const TShape kShapes[] = {
      {"<div style='display:flex;height:90%'><div style='min-height:50%;padding-top:3px'>", "</div></div>"},
      {"<div style='display:flex;height:90%'><div style='min-height:50%'>", "</div></div>"},
      {"<div style='display:flex;flex-direction:column;height:90%'><div style='min-height:50%;padding-top:3px'>",
       "</div></div>"},
      {"<div style='display:flex;flex-direction:column;height:90%'><div style='min-height:50%;border-top:3px solid'>",
       "</div></div>"},
      {"<div style='display:flex;flex-direction:column;height:90%'><div style='height:50%;padding-top:3px'>",
       "</div></div>"},
      {"<div style='display:flex;flex-direction:column;height:90%'><div style='max-height:50%;padding-top:3px'>",
       "</div></div>"},
      {"<span style='display:inline-flex;flex-direction:column;height:90%'><div "
       "style='min-height:50%;padding-top:3px'>",
       "</div></span>"},
  };
  for (const TShape& shape : kShapes) {
    for (const char* leaf : {"x y", "x<div style='position:absolute'>a</div>", "<div style='float:left'>f</div>x"}) {
      // Deeper step by step, so that a nest whose count doubles with each level is reported at the
      // first depth past the bound instead of running for hours.
      for (int depth = 4; depth <= 24; depth += 4) {
        std::string body = leaf;
        for (int i = 0; i < depth; ++i) body = shape.Open + body + shape.Close;
        const uint32_t most = MostLayoutsOfABox(body, 800);
        EXPECT_LE(most, kMostPercentHeightLayouts) << depth << " levels of " << shape.Open << " around " << leaf;
        if (most > kMostPercentHeightLayouts) break;
      }
    }
  }
}

// A table with a percentage minimum height in a column flex container with a percentage height:
// its minimum, 0 against the open height of a container that is measured, adds no layout to those
// of the same nest without it (whose count grows with the depth through the tables' measures of
// their cells). Resolved against what the viewport left below the container, it made the tables
// of every path through the measures differ, and 4 levels took over 170 layouts of a box, 16
// levels over 10 s.
TEST(OrlixLayoutCountPercentHeight, TablesWithPercentageMinimumsInColumnsCostNoMoreThanWithout) {
  for (const char* leaf : {"x y", "x<div style='position:absolute'>a</div>", "<div style='float:left'>f</div>x"}) {
    for (int depth = 2; depth <= 12; depth += 2) {
      std::string body = leaf, plain = leaf;
      for (int i = 0; i < depth; ++i) {
        body = "<div style='display:flex;flex-direction:column;height:90%'><table style='min-height:50%'><tr><td>" +
               body + "</td></tr></table></div>";
        plain = "<div style='display:flex;flex-direction:column;height:90%'><table><tr><td>" + plain +
                "</td></tr></table></div>";
      }
      const uint32_t most = MostLayoutsOfABox(body, 800);
      EXPECT_LE(most, MostLayoutsOfABox(plain, 800)) << depth << " levels around " << leaf;
      if (HasFailure()) return;
    }
  }
}

}  // namespace
