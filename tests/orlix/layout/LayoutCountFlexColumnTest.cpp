// How often one layout of a document lays each box out inside nested column flex containers: an
// item stretched to its line is laid out at the line's width (not first at the width its content
// asks for), and its automatic minimum height comes from the layout it gets as it comes (not from
// a measure at the container's width with its edges resolved against 0). Either of those, with a
// percentage edge at every level, lays the boxes below at one more width per level, so that the
// innermost box of ten such levels was laid out well over a hundred thousand times.
#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "tests/orlix/layout/LayoutCountSupport.h"
#include "tests/orlix/layout/LayoutTestSupport.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"

using namespace layouttest;

namespace {

const char* const kLeaves[] = {
    "x y",
    "x<div style='position:absolute'>a</div>",
    "<div style='float:left'>f</div>x",
    "<span style='display:inline-block;padding:0 1%'>x</span>y",
};

// No box of a nest of each container around each leaf is laid out more than bound times.
template <size_t N, size_t L = std::size(kLeaves)>
void ExpectFixedCounts(const char* const (&containers)[N], uint32_t bound, float width = 800,
                       const char* const (&leaves)[L] = kLeaves) {
  for (const char* open : containers) {
    for (const char* leaf : leaves) {
      // Deeper step by step, so that a nest whose count grows with its depth is reported at the
      // first depth past the bound instead of running for hours.
      for (int depth = 4; depth <= 24; depth += 4) {
        std::string body = leaf;
        for (int i = 0; i < depth; ++i) body = open + body + "</div>";
        const uint32_t most = MostLayoutsOfABox(body, width);
        EXPECT_LE(most, bound) << depth << " levels of " << open << " around " << leaf << " at " << width << " px";
        if (most > bound) break;
      }
    }
  }
}

// A box of these nests is laid out as it comes, stretched to its line, for its automatic minimum
// height and as a measure of the box around it; the most measured was 17 (inside inline-flex
// columns).
constexpr uint32_t kMostColumnLayouts = 20;

// An item that is not stretched is measured for its min-content and max-content widths and laid
// out at the width they give, each again under its container's final height; the most was 41.
constexpr uint32_t kMostFittedLayouts = 45;

TEST(OrlixLayoutCountFlexColumn, NestedColumnsLayEachBoxOutAFixedNumberOfTimes) {
  static const char* const kContainers[] = {
      "<div style='display:flex;flex-direction:column'>",
      "<div style='display:flex;flex-direction:column;padding:0 1%'>",
      "<div style='display:flex;flex-direction:column;padding:1%'>",
      "<div style='display:flex;flex-direction:column;margin:0 1%'>",
      "<div style='display:flex;flex-direction:column;padding:0 3px;border-left:2.5% solid'>",
      "<div style='display:flex;flex-direction:column;min-width:30%;padding:0 2.5%'>",
      "<div style='display:flex;flex-direction:column;width:50%'>",
      "<div style='display:flex;flex-direction:column-reverse;padding:0 1%'>",
      "<div style='display:flex;flex-direction:column;flex-wrap:wrap;padding:0 1%'>",
      "<div style='display:inline-flex;flex-direction:column;padding:0 1%'>",
      // Limits that clamp the width each level is offered.
      "<div style='display:flex;flex-direction:column;max-width:90%'>",
      "<div style='display:flex;flex-direction:column;max-width:90%;padding:0 1%'>",
      "<div style='display:flex;flex-direction:column;min-width:110%'>",
  };
  ExpectFixedCounts(kContainers, kMostColumnLayouts);
}

// Leaves wider than the room a narrow page leaves them (8 px a character, 44 px inside the body's
// margins at 60 px, less on every level).
const char* const kWideLeaves[] = {
    "xxxxxxxxxxxx",
    "xxxxxxxxxxxx<div style='position:absolute'>a</div>",
    "<div style='float:left'>ffffffff</div>xxxxxxxx",
    "<div style='width:200px'>w</div>",
    "<span style='display:inline-block;padding:0 1%'>xxxxxxxx</span>y",
};

// Where the content is wider than the column, the column's only line is still as wide as the
// column, so that a stretched item is laid out at the width it had as it came and not again at
// its content's width (which laid the boxes below out at one more width on every level: the
// innermost box of 8 levels around a long word was laid out thousands of times).
TEST(OrlixLayoutCountFlexColumn, ColumnsNarrowerThanTheirContentLayEachBoxOutAFixedNumberOfTimes) {
  static const char* const kContainers[] = {
      "<div style='display:flex;flex-direction:column'>",
      "<div style='display:flex;flex-direction:column;padding:0 1%;margin:0 1%'>",
      "<div style='display:flex;flex-direction:column;padding:0 3px;border-left:1px solid'>",
      "<div style='display:flex;flex-direction:column;margin:0 2%'>",
      "<div style='display:flex;flex-direction:column;max-width:90%;padding:0 1%'>",
      "<div style='display:flex;flex-direction:column-reverse;padding:0 1%'>",
      "<div style='display:flex;flex-direction:column;flex-wrap:wrap;padding:0 1%'>",
      "<div style='display:inline-flex;flex-direction:column;padding:0 1%'>",
  };
  ExpectFixedCounts(kContainers, kMostColumnLayouts, 60, kWideLeaves);
  static const char* const kFitted[] = {
      "<div style='display:flex;flex-direction:column;align-items:flex-start;padding:0 1%'>",
      "<div style='display:flex;flex-direction:column;align-items:center;max-width:90%;margin:0 1%'>",
  };
  ExpectFixedCounts(kFitted, kMostFittedLayouts, 60, kWideLeaves);
}

TEST(OrlixLayoutCountFlexColumn, FittedColumnItemsLayEachBoxOutAFixedNumberOfTimes) {
  static const char* const kContainers[] = {
      "<div style='display:flex;flex-direction:column;align-items:flex-start;padding:0 1%'>",
      "<div style='display:flex;flex-direction:column;align-items:center;max-width:90%'>",
      "<div style='display:flex;flex-direction:column;align-items:flex-end;padding:1%;margin:0 1%'>",
  };
  ExpectFixedCounts(kContainers, kMostFittedLayouts);
}

// A grid inside a flex container takes its width from its measures, as other items do; the most
// was 25.
constexpr uint32_t kMostGridItemLayouts = 30;

TEST(OrlixLayoutCountFlexColumn, GridItemsOfFlexContainersLayEachBoxOutAFixedNumberOfTimes) {
  static const char* const kContainers[] = {
      "<div style='display:flex'><div style='display:grid;max-width:90%'>",
      "<div style='display:flex;flex-direction:column;align-items:flex-start'><div style='display:grid;max-width:90%'>",
  };
  for (const char* open : kContainers) {
    for (const char* leaf : kLeaves) {
      for (int pairs = 2; pairs <= 12; pairs += 2) {
        std::string body = leaf;
        for (int i = 0; i < pairs; ++i) body = open + body + "</div></div>";
        const uint32_t most = MostLayoutsOfABox(body, 800);
        EXPECT_LE(most, kMostGridItemLayouts) << pairs << " pairs of " << open << " around " << leaf;
        if (most > kMostGridItemLayouts) break;
      }
    }
  }
}

}  // namespace
