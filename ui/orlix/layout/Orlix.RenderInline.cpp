#include "ui/orlix/layout/Orlix.RenderInline.h"

#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/layout/Orlix.RenderTree.h"

// A text run's edges stay empty (the base leaves them so): they belong to the enclosing inline box,
// whose markers make room for them.
TOrlixRenderInline::TOrlixRenderInline(TOrlixElement* element) : TOrlixRenderItem(element) {}

namespace {

float FontBaseline(const TOrlixElement* element) {
  if (!element) return 0;
  const TOrlixFontMetrics& m = element->GetCss().FontMetrics;
  return m.Height - m.Descent;
}

}  // namespace

float TOrlixRenderInline::CalcFirstBaseline() const { return FontBaseline(Element); }

float TOrlixRenderInline::CalcLastBaseline() const { return CalcFirstBaseline(); }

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

float TOrlixRenderText::CalcFirstBaseline() const { return FontBaseline(Element); }

std::unique_ptr<TOrlixRenderItem> TOrlixRenderText::CloneEmpty() const {
  return std::make_unique<TOrlixRenderText>(Element);
}

// A page of text holds one of these per word and per white-space run.
static_assert(sizeof(TOrlixRenderText) <= 64, "a text run's box outgrows 64 bytes");

namespace {
TOrlixRenderItem* NewRenderInline(TOrlixElement* element) {
  if (element && element->GetCss().Display == cssDisplayInlineText) return new TOrlixRenderText(element);
  return new TOrlixRenderInline(element);
}
}  // namespace

void RegisterRenderInline() { InlineBoxClass = &NewRenderInline; }
