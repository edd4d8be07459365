#include "ui/orlix/layout/Orlix.ShrinkToFit.h"

#include <algorithm>

#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/layout/Orlix.LayoutMemo.h"
#include "ui/orlix/layout/Orlix.RenderBlock.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"

namespace {

// The room a max-content measure offers: no line breaks in it where it need not. A power of two,
// so that widths measured against its right edge keep what precision a float has there.
constexpr float kUnboundedRoom = 1 << 20;

// The containing block of the box's measure at a width.
TOrlixContainingBlock MeasureBlock(const TOrlixContainingBlock& cb, float width, uint32_t mode) {
  TOrlixContainingBlock at = cb.WithWidth(kCbMeasuring | kCbIntrinsic | mode | (cb.Mode & kCbFinalHeight), width);
  at.Width2.Value = width;
  return at;
}

// The measure of the box at a width: its margin box's width less its edges (resolved against 0,
// as every measure resolves them), at the final height cb gives it, if any.
float MeasureAt(TOrlixRenderItem& box, const TOrlixContainingBlock& cb, float width, uint32_t mode) {
  const TOrlixContainingBlock at = MeasureBlock(cb, width, mode);
  const float outer = box.LayoutAt(at, nullptr, false, 0, 0);
  return std::max(static_cast<float>(double(outer) - box.HorzEdges()), 0.0f);
}

// Width keywords: "auto;fit-content;min-content;max-content".
constexpr int32_t kWidthMinContent = 2, kWidthMaxContent = 3;

// The padding and border that a border-box width of the box holds.
float BorderBoxPart(const TOrlixRenderItem& box) {
  return box.GetCss().BoxSizing == cssBoxSizingBorderBox ? box.HorzPaddingBorder() : 0;
}

}  // namespace

TOrlixContentWidths MeasureContentWidths(TOrlixRenderItem& box, const TOrlixContainingBlock& cb, uint32_t mode) {
  TOrlixContentWidths widths;
  widths.Max = MeasureAt(box, cb, kUnboundedRoom, mode);
  // The narrowest room: the box's own edges (their lengths; percentages count as 0).
  box.ResolveBoxEdges(0);
  widths.Min = std::min(MeasureAt(box, cb, box.HorzEdges(), mode), widths.Max);
  return widths;
}

TOrlixContentWidths MeasureContentWidthsBeforeLayout(TOrlixRenderItem& box, const TOrlixContainingBlock& cb,
                                                     bool oneLine) {
  const TOrlixContainingBlock widest = MaxContentMeasureBlock(cb);
  TOrlixContentWidths widths;
  if (TOrlixLayoutMemo::FindMeasures(box, widest, widths.Min, widths.Max)) {
    box.ResolveBoxEdges(0);
    return widths;
  }
  if (oneLine) {
    // The min-content measure would lay the same line out at the same place and leave the box's
    // fields as they are.
    widths.Max = MeasureAt(box, cb, kUnboundedRoom, 0);
    box.ResolveBoxEdges(0);
    widths.Min = widths.Max;
  } else {
    widths = MeasureContentWidths(box, cb);
  }
  TOrlixLayoutMemo::KeepMeasures(box, widest, widths.Min, widths.Max);
  return widths;
}

TOrlixContainingBlock MaxContentMeasureBlock(const TOrlixContainingBlock& cb) {
  return MeasureBlock(cb, kUnboundedRoom, 0);
}

float MeasureMaxContentWidth(TOrlixRenderItem& box, const TOrlixContainingBlock& cb) {
  return MeasureAt(box, cb, kUnboundedRoom, 0);
}

namespace {

// The content width of ShrunkContentWidth from the content's widths.
float ShrunkWidthOf(TOrlixRenderItem& box, const TOrlixContainingBlock& cb, float room,
                    const TOrlixContentWidths& widths) {
  // The edges as the box's own layout in cb resolves them (a measure resolves them against 0).
  const float base = (cb.Mode & kCbMeasuring) ? 0 : cb.Width.Value;
  box.ResolveBoxEdges(base);
  // A min-content or max-content width is that measure whatever the room; auto and fit-content
  // take the room, but no less than the min-content width and no more than the max-content one.
  const TOrlixCssLength& width = box.GetCss().Width;
  const int32_t keyword = width.IsPredefined() ? width.GetPredef() : 0;
  float content = std::min(std::max(widths.Min, room - box.HorzEdges()), widths.Max);
  if (keyword == kWidthMinContent) content = widths.Min;
  if (keyword == kWidthMaxContent) content = widths.Max;
  // The limits CalcContainingBlock gives are those of the content box.
  return std::max(WidthWithinLimits(box.CalcWidthLimits(cb), content), 0.0f);
}

}  // namespace

float ShrunkContentWidth(TOrlixRenderItem& box, const TOrlixContainingBlock& cb, float room) {
  return ShrunkWidthOf(box, cb, room, MeasureContentWidths(box, cb));
}

float ShrunkContentWidthBeforeLayout(TOrlixRenderItem& box, const TOrlixContainingBlock& cb, float room) {
  return ShrunkWidthOf(box, cb, room, MeasureContentWidthsBeforeLayout(box, cb));
}

float WidthWithinLimits(const TOrlixContainingBlock& own, float width) {
  return WidthWithinLimits(TOrlixWidthLimits{own.MinWidth, own.MaxWidth}, width);
}

float WidthWithinLimits(const TOrlixWidthLimits& limits, float width) {
  if (limits.Max.Kind != kSizeNone && width > limits.Max.Value) width = limits.Max.Value;
  if (limits.Min.Kind != kSizeNone && width < limits.Min.Value) width = limits.Min.Value;
  return width;
}

TOrlixContainingBlock AtContentWidth(const TOrlixRenderItem& box, const TOrlixContainingBlock& cb, float content) {
  return cb.WithWidth(kCbFinalWidth, content + BorderBoxPart(box));
}

bool ShrinksByMeasure(const TOrlixRenderItem& box) {
  const TOrlixElement* e = box.GetElement();
  if (!e || e->IsReplaced() || !box.AsBlock()) return false;
  const TOrlixCssProperties& css = box.GetCss();
  if (!css.Width.IsPredefined()) return false;
  switch (css.Display) {
    case cssDisplayBlock:
    case cssDisplayInlineBlock:
    case cssDisplayFlowRoot:
    case cssDisplayListItem:
      return true;
    case cssDisplayFlex:
    case cssDisplayInlineFlex:
      // A row's measures are its lines of items at their hypothetical sizes; a column's that does
      // not wrap its widest item's measures, where no width below depends on a height (an image's
      // ratio, a float beside a box with a percentage height, a column that may wrap at its
      // height): those measures would take every height a level above was laid out at, and a nest
      // of them would measure the levels below once more for each.
      return css.FlexDirection <= 1 || !TOrlixLayoutMemo::WidthReadsHeight(const_cast<TOrlixRenderItem&>(box));
    case cssDisplayGrid:
    case cssDisplayInlineGrid:
      // A grid's measures are its columns sized from its items' measures.
      return true;
    default:
      return false;
  }
}
