// How often one layout of a document lays each box out inside nested column flex containers: an
// item stretched to its line is laid out at the line's width (not first at the width its content
// asks for), and its automatic minimum height comes from the layout it gets as it comes (not from
// a measure at the container's width with its edges resolved against 0). Either of those, with a
// percentage edge at every level, lays the boxes below at one more width per level, so that the
// innermost box of ten such levels was laid out well over a hundred thousand times.
#include <algorithm>
#include <unordered_map>

#include "tests/orlix/layout/LayoutTestSupport.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"

using namespace layouttest;

namespace {

// The most layouts one box gets in a layout of the page.
uint32_t MostLayoutsInColumns(const std::string& body, float width) {
  TFixedMetricsContainer container;
  auto doc =
      TOrlixDocument::CreateFromString("<!DOCTYPE html><html><body>" + body + "</body></html>", &container, "", "");
  std::unordered_map<const TOrlixRenderItem*, uint32_t> counts;
  TOrlixRenderItem::CountLayouts(&counts);
  doc->Render(width);
  TOrlixRenderItem::CountLayouts(nullptr);
  uint32_t most = 0;
  for (const auto& [box, n] : counts) most = std::max(most, n);
  return most;
}

// A box of these nests is laid out as it comes, stretched to its line, for its automatic minimum
// height and as a measure of the box around it; the most measured was 17 (inside inline-flex
// columns).
constexpr uint32_t kMostColumnLayouts = 20;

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
  static const char* const kLeaves[] = {
      "x y",
      "x<div style='position:absolute'>a</div>",
      "<div style='float:left'>f</div>x",
      "<span style='display:inline-block;padding:0 1%'>x</span>y",
  };
  for (const char* open : kContainers) {
    for (const char* leaf : kLeaves) {
      // Deeper step by step, so that a nest whose count grows with its depth is reported at the
      // first depth past the bound instead of running for hours.
      for (int depth = 4; depth <= 24; depth += 4) {
        std::string body = leaf;
        for (int i = 0; i < depth; ++i) body = open + body + "</div>";
        const uint32_t most = MostLayoutsInColumns(body, 800);
        EXPECT_LE(most, kMostColumnLayouts) << depth << " levels of " << open << " around " << leaf;
        if (most > kMostColumnLayouts) break;
      }
    }
  }
}

}  // namespace
