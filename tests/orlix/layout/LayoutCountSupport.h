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

// Lays the page whose body is body out once at width and hands each box that layout laid out, with
// the number of its layouts, to each(box, layouts) while the document still holds the boxes.
template <class Each>
void ForEachLayoutCount(const std::string& body, float width, Each&& each) {
  TFixedMetricsContainer container;
  auto doc =
      TOrlixDocument::CreateFromString("<!DOCTYPE html><html><body>" + body + "</body></html>", &container, "", "");
  std::unordered_map<const TOrlixRenderItem*, uint32_t> counts;
  TOrlixRenderItem::CountLayouts(&counts);
  doc->Render(width);
  TOrlixRenderItem::CountLayouts(nullptr);
  for (const auto& [box, n] : counts) each(*box, n);
}

// The most layouts one box (of those counted, when given) gets in a layout of the page whose body
// is body, at width.
inline uint32_t MostLayoutsOfABox(const std::string& body, float width,
                                  bool (*counted)(const TOrlixRenderItem&) = nullptr) {
  uint32_t most = 0;
  ForEachLayoutCount(body, width, [&](const TOrlixRenderItem& box, uint32_t n) {
    if (!counted || counted(box)) most = std::max(most, n);
  });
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
  TLayoutTotal total;
  ForEachLayoutCount(body, width, [&](const TOrlixRenderItem& box, uint32_t n) {
    if (counted && !counted(box)) return;
    total.Layouts += n;
    ++total.Boxes;
  });
  return total;
}

}  // namespace layouttest
