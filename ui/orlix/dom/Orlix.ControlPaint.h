// What the native-looking form controls share when they paint: the control's box, the tests for
// author borders and backgrounds that switch the native look off, and small drawing helpers.
#pragma once

#include <memory>

#include "ui/orlix/css/Orlix.Borders.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/dom/Orlix.Types.h"
#include "ui/orlix/dom/Orlix.WebColor.h"

class TOrlixHtmlTag;
class TOrlixRenderItem;

// The box of a replaced element or control, without child boxes (what it shows, it paints
// itself); null for display none. The caller owns it.
template <class TItem>
TOrlixRenderItem* MakeLeafItem(TOrlixElement* element, TOrlixRenderItem* parent) {
  if (element->GetCss().Display == cssDisplayNone) return nullptr;
  auto item = std::make_unique<TItem>(element);
  item->Parent = parent;
  return item.release();
}

// The start of every control's painting after its CSS background and borders: the box (the
// item's content box moved by x, y; not rounded). False when there is nothing more to draw: no
// item, a box without area, or a clip that the box does not meet.
bool BeginControlDraw(float x, float y, const TOrlixPosition* clip, const TOrlixRenderItem* item, TOrlixPosition& box);

// The author styled the control's border (a left border style other than none or hidden, or a
// declared border-left-style) or its background (a colour, or a declared background-color); either
// replaces the native look.
bool HasAuthorBorder(const TOrlixHtmlTag& element);
bool HasAuthorBackground(const TOrlixHtmlTag& element);

// The native frame radii: all eight `fallback` px when CSS gives no top-left radius, else the CSS
// radii for a box of that size.
TOrlixCornerRadii NativeRadii(const TOrlixHtmlTag& element, float fallback, float width, float height);

// An opaque colour.
inline TOrlixWebColor OpaqueRgb(uint8_t r, uint8_t g, uint8_t b) { return TOrlixWebColor{r, g, b, 255, 0}; }
