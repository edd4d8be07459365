/*
 * Works out where a form control is drawn and whether its native look applies, reading only the
 * item's position and the element's computed and own styles.
 */
#include "ui/orlix/dom/Orlix.ControlPaint.h"

#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/dom/Orlix.HtmlTag.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"

bool BeginControlDraw(float x, float y, const TOrlixPosition* clip, const TOrlixRenderItem* item, TOrlixPosition& box) {
  if (!item) return false;
  box = TOrlixPosition::Make(x + item->Pos.X, y + item->Pos.Y, item->Pos.Width, item->Pos.Height);
  // Written as a negated test so that a NaN width or height also counts as no area.
  if (!(box.Width > 0 && box.Height > 0)) return false;
  // A clip without area counts as no clip and hides nothing.
  if (clip && clip->Width > 0 && clip->Height > 0 && !clip->Intersects(box)) return false;
  return true;
}

bool HasAuthorBorder(const TOrlixHtmlTag& element) {
  const uint8_t style = element.GetCss().Borders.Left.Style;
  if (style != bsNone && style != bsHidden) return true;
  // A declared style of none computes to bsNone yet still counts as the author's choice.
  return element.GetOwnStyle().GetProperty(osid_border_left_style).Kind != pvkNone;
}

bool HasAuthorBackground(const TOrlixHtmlTag& element) {
  const TOrlixBackground* background = element.GetCss().Background.get();
  if (background && background->Color.A != 0) return true;
  return element.GetOwnStyle().GetProperty(osid_background_color).Kind != pvkNone;
}

TOrlixCornerRadii NativeRadii(const TOrlixHtmlTag& element, float fallback, float width, float height) {
  const TOrlixCssCornerRadii& css = element.GetCss().Borders.Radius;
  if (css.TopLeftX.IsPredefined()) return TOrlixCornerRadii::Uniform(fallback);
  return css.ToPixels(width, height);
}
