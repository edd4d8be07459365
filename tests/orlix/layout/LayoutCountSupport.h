// Counting how often one layout of a page lays each box out, for the tests that hold every box to
// a fixed number of layouts however deep it sits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "tests/orlix/layout/LayoutTestSupport.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"

namespace layouttest {

// The most layouts one box (of those counted, when given) gets in a layout of the page whose body
// is body, at width.
inline uint32_t MostLayoutsOfABox(const std::string& body, float width,
                                  bool (*counted)(const TOrlixRenderItem&) = nullptr) {
  TFixedMetricsContainer container;
  auto doc =
      TOrlixDocument::CreateFromString("<!DOCTYPE html><html><body>" + body + "</body></html>", &container, "", "");
  std::unordered_map<const TOrlixRenderItem*, uint32_t> counts;
  TOrlixRenderItem::CountLayouts(&counts);
  doc->Render(width);
  TOrlixRenderItem::CountLayouts(nullptr);
  uint32_t most = 0;
  for (const auto& [box, n] : counts) {
    if (!counted || counted(*box)) most = std::max(most, n);
  }
  return most;
}

// The layouts that one layout of the page whose body is body, at width, makes of the boxes counted
// (of all, when none is given), and the number of those boxes.
struct TLayoutTotal {
  uint64_t Layouts = 0;
  uint64_t Boxes = 0;
};
inline TLayoutTotal TotalLayoutsOfBoxes(const std::string& body, float width,
                                        bool (*counted)(const TOrlixRenderItem&) = nullptr) {
  TFixedMetricsContainer container;
  auto doc =
      TOrlixDocument::CreateFromString("<!DOCTYPE html><html><body>" + body + "</body></html>", &container, "", "");
  std::unordered_map<const TOrlixRenderItem*, uint32_t> counts;
  TOrlixRenderItem::CountLayouts(&counts);
  doc->Render(width);
  TOrlixRenderItem::CountLayouts(nullptr);
  TLayoutTotal total;
  for (const auto& [box, n] : counts) {
    if (counted && !counted(*box)) continue;
    total.Layouts += n;
    ++total.Boxes;
  }
  return total;
}

}  // namespace layouttest
