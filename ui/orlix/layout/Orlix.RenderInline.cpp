#include "ui/orlix/layout/Orlix.RenderInline.h"

#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/layout/Orlix.RenderTree.h"

TOrlixRenderInline::TOrlixRenderInline(TOrlixElement* element) : TOrlixRenderItem(element) {
  // A text run shares its parent's computed style, edges included; the edges belong to the
  // enclosing inline box, whose markers make room for them, so the run itself has none.
  if (element && element->GetCss().Display == cssDisplayInlineText) {
    Margins.Clear();
    Paddings.Clear();
    Borders.Clear();
  }
}

float TOrlixRenderInline::GetFirstBaseline() const {
  if (!Element) return 0;
  const TOrlixFontMetrics& m = Element->GetCss().FontMetrics;
  return m.Height - m.Descent;
}

float TOrlixRenderInline::GetLastBaseline() const { return GetFirstBaseline(); }

std::unique_ptr<TOrlixRenderItem> TOrlixRenderInline::CloneEmpty() const {
  return std::make_unique<TOrlixRenderInline>(Element);
}

void TOrlixRenderInline::GetBoxes(std::vector<TOrlixPosition>& list) const {
  list.clear();
  list.insert(list.end(), Boxes.begin(), Boxes.end());
}

void TOrlixRenderInline::MoveY(float dy) {
  if (Element && Element->GetCss().Display == cssDisplayInlineText) TOrlixRenderItem::MoveY(dy);
  for (TOrlixPosition& b : Boxes) b.Y += dy;
}

namespace {
TOrlixRenderItem* NewRenderInline(TOrlixElement* element) { return new TOrlixRenderInline(element); }
}  // namespace

void RegisterRenderInline() { InlineBoxClass = &NewRenderInline; }
