/*
 * Sizes and places the box of a replaced element. Layout starts from the size GetIntrinsicSize
 * finds, asking the element first and the host's container second. It then picks a case by which
 * of width and height are free, applies maximums inside the case and minimums after it, and
 * finally shifts the box inward by its edges. The ratio and maximum lambdas rewrite Pos in place,
 * so the order in which a case calls them decides the result.
 */
#include "ui/orlix/layout/Orlix.RenderImage.h"

#include <algorithm>

#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/layout/Orlix.RenderTree.h"
#include "ui/orlix/view/Orlix.Container.h"

namespace {

TOrlixRenderItem* NewRenderImage(TOrlixElement* element) { return new TOrlixRenderImage(element); }

}  // namespace

void RegisterRenderImage() { ReplacedClass = &NewRenderImage; }

std::unique_ptr<TOrlixRenderItem> TOrlixRenderImage::CloneEmpty() const {
  return std::make_unique<TOrlixRenderImage>(Element);
}

TOrlixRenderItem* TOrlixRenderImage::BuildChildren() {
  if (Element) Element->AddRenderItem(this);
  Children.clear();
  return this;
}

TOrlixSize TOrlixRenderImage::GetIntrinsicSize(float availableWidth) const {
  TOrlixSize size;
  if (Element) Element->GetContentSize(size, availableWidth);
  // An element kind that answers no size of its own: the image its "src" names, when the host
  // knows it.
  if (size.Width == 0 && size.Height == 0 && Element) {
    const std::string src = Element->GetAttr("src", "");
    // Reached only when both dimensions are 0; an empty src or a missing container leaves the size
    // at 0 x 0.
    if (TOrlixContainer* c = GetContainer(); c && !src.empty()) c->GetImageSize(src, "", size);
  }
  return size;
}

float TOrlixRenderImage::Layout(const TOrlixContainingBlock& cb, TOrlixFormattingContext*, bool, float x, float y) {
  const TOrlixCssProperties& css = GetCss();
  const float base = cb.PercentBase();
  const TOrlixContainingBlock own = CalcContainingBlock(cb);
  ResolveBoxEdges(base);
  Pos.X = x;
  Pos.Y = y;
  const TOrlixSize intrinsic = GetIntrinsicSize(base);
  const float iw = intrinsic.Width, ih = intrinsic.Height;
  Pos.Width = iw;
  Pos.Height = ih;
  const TOrlixDocument* doc = Element ? Element->GetDocument() : nullptr;
  auto px = [&](const TOrlixCssLength& l, float b) { return doc ? doc->LengthToPx(l, css.FontMetrics, b) : l.ToPx(b); };
  // A measure of a content's min-content or max-content width (kCbIntrinsic) takes a percentage
  // width as auto and a percentage maximum width as none, as for every other box: the image's
  // contribution then holds no width of the room the measure offers.
  const bool measure = (cb.Mode & kCbIntrinsic) != 0;
  const bool hasMaxW = !css.MaxWidth.IsPredefined() && !(measure && css.MaxWidth.HasPercent()),
             hasMaxH = !css.MaxHeight.IsPredefined();
  const float maxW = hasMaxW ? px(css.MaxWidth, base) : 0;
  const float maxH = hasMaxH ? (cb.Height.Value != 0 ? px(css.MaxHeight, cb.Height.Value) : ih) : 0;
  // An intrinsic dimension of 0 gives no ratio, so the other intrinsic dimension is used instead
  // of dividing by zero.
  auto heightFromRatio = [&] { Pos.Height = iw != 0 ? Pos.Width * ih / iw : ih; };
  auto widthFromRatio = [&] { Pos.Width = ih != 0 ? Pos.Height * iw / ih : iw; };
  auto applyMaxW = [&] {
    if (hasMaxW && Pos.Width > maxW) Pos.Width = maxW;
  };
  auto applyMaxH = [&] {
    if (hasMaxH && Pos.Height > maxH) Pos.Height = maxH;
  };
  const bool autoW = css.Width.IsPredefined() || (measure && css.Width.HasPercent()), autoH = css.Height.IsPredefined();
  const bool ownHeight = own.Height.Kind != kSizeAuto && own.Height.Value > 0;
  if (autoW && autoH) {
    // Each limit is followed by the ratio, so both hold: 400 x 200 with maximums of 100 and 25
    // becomes 100 x 50, then 50 x 25.
    if (hasMaxW) {
      applyMaxW();
      heightFromRatio();
    }
    if (hasMaxH) {
      applyMaxH();
      widthFromRatio();
    }
  } else if (autoW) {
    // Without a usable height of its own the box keeps the intrinsic one set above. The maximum
    // width comes last and narrows the width alone, so the ratio can be lost here.
    if (ownHeight) Pos.Height = own.Height.Value;
    applyMaxH();
    widthFromRatio();
    applyMaxW();
  } else if (autoH) {
    Pos.Width = css.Width.ToPx(base);
    applyMaxW();
    if (ownHeight)
      Pos.Height = own.Height.Value;
    else
      heightFromRatio();
    // A percentage maximum has no height to refer to when the containing block's height is auto,
    // so it is skipped.
    if (!(css.MaxHeight.GetUnits() == cssUnitsPercentage && cb.Height.Kind == kSizeAuto)) applyMaxH();
  } else if (css.Height.GetUnits() == cssUnitsPercentage && cb.Height.Kind == kSizeAuto) {
    Pos.Width = css.Width.ToPx(base);
    applyMaxW();
    heightFromRatio();
  } else {
    Pos.Width = css.Width.ToPx(base);
    Pos.Height = ownHeight ? own.Height.Value : 0;
    applyMaxH();
    applyMaxW();
  }
  // Minimums come after the maximums and so win over them. A free height grows along: 50 x 20 with
  // a minimum width of 100 becomes 100 x 40.
  if (own.MinWidth.Kind != kSizeNone && Pos.Width < own.MinWidth.Value) {
    if (autoH && Pos.Width > 0) Pos.Height = Pos.Height * own.MinWidth.Value / Pos.Width;
    Pos.Width = own.MinWidth.Value;
  }
  if (own.MinHeight.Kind != kSizeNone && Pos.Height < own.MinHeight.Value) {
    if (autoW && Pos.Height > 0) Pos.Width = Pos.Width * own.MinHeight.Value / Pos.Height;
    Pos.Height = own.MinHeight.Value;
  }
  // Pos held the outer corner until here; the returned width includes the left and right edges,
  // which Pos.Width leaves out.
  Pos.X += LeftEdges();
  Pos.Y += TopEdges();
  return static_cast<float>(double(Pos.Width) + LeftEdges() + RightEdges());
}
