/*
 * Lays out a form control as a leaf box: its element supplies the content size, CSS width and
 * height override it, and the edges are added around the result.
 */
#include "ui/orlix/layout/Orlix.RenderInput.h"

#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Element.h"

std::unique_ptr<TOrlixRenderItem> TOrlixRenderInput::CloneEmpty() const {
  return std::make_unique<TOrlixRenderInput>(Element);
}

// Drops any child boxes, since Layout takes the size from the element alone.
TOrlixRenderItem* TOrlixRenderInput::BuildChildren() {
  if (Element) Element->AddRenderItem(this);
  Children.clear();
  return this;
}

float TOrlixRenderInput::Layout(const TOrlixContainingBlock& cb, TOrlixFormattingContext*, bool, float x, float y) {
  const TOrlixCssProperties& css = GetCss();
  // While measuring, percentage edges resolve against 0.
  const float base = (cb.Mode & kCbMeasuring) ? 0 : cb.PercentBase();
  ResolveBoxEdges(base);
  const TOrlixContainingBlock own = CalcContainingBlock(cb);
  Pos.X = x;
  Pos.Y = y;
  TOrlixSize size;
  if (Element) Element->GetContentSize(size, cb.Width.Value);
  // A CSS width counts as the border box's width under border-box sizing (the containing block's
  // second width already has the padding and borders taken off).
  Pos.Width = own.Width.Kind == kSizeAuto ? size.Width : own.Width2.Value;
  // A zero height is treated like auto and falls back to the content's height.
  if (own.Height.Kind != kSizeAuto && own.Height.Value > 0) {
    float h = own.Height.Value;
    // With 4 of padding and 2 of border on each side, 30 leaves 18, and 10 is clamped to 0.
    if (css.BoxSizing == cssBoxSizingBorderBox)
      h -= GetPaddings().Top + GetBorders().Top + GetPaddings().Bottom + GetBorders().Bottom;
    Pos.Height = h > 0 ? h : 0;
  } else {
    Pos.Height = size.Height;
  }
  if (Pos.Width < 0) Pos.Width = 0;
  Pos.X += LeftEdges();
  Pos.Y += TopEdges();
  return static_cast<float>(double(Pos.Width) + LeftEdges() + RightEdges());
}
