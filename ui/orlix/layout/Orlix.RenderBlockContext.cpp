#include "ui/orlix/layout/Orlix.RenderBlockContext.h"

#include <algorithm>

#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/layout/Orlix.FormattingContext.h"
#include "ui/orlix/layout/Orlix.LayoutMemo.h"
#include "ui/orlix/layout/Orlix.ShrinkToFit.h"

namespace {

TOrlixRenderBlock* NewBlockContext(TOrlixElement* element) { return new TOrlixRenderBlockContext(element); }

bool IsOutOfFlow(const TOrlixRenderItem& item) {
  const uint8_t p = item.GetCss().Position;
  return p == cssPositionAbsolute || p == cssPositionFixed;
}

// Boxes that must not overlap floats: replaced boxes, boxes with a formatting context of their own
// and tables.
bool AvoidsFloats(const TOrlixRenderItem& item) {
  const TOrlixElement* e = item.GetElement();
  if (!e) return false;
  return e->IsReplaced() || e->EstablishesBlockContext() || item.GetCss().Display == cssDisplayTable;
}

}  // namespace

void RegisterBlockContext() { BlockContextClass = &NewBlockContext; }

std::unique_ptr<TOrlixRenderItem> TOrlixRenderBlockContext::CloneEmpty() const {
  return std::make_unique<TOrlixRenderBlockContext>(Element);
}

float TOrlixRenderBlockContext::LayoutContent(bool, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, float,
                                              float) {
  float y = 0, pending = 0, w = 0;
  bool atTop = true;
  TOrlixRenderItem* last = nullptr;
  const bool mayCollapseTop = CanCollapseTopMargin();
  for (auto& owned : Children) {
    TOrlixRenderItem* child = owned.get();
    const TOrlixCssProperties& css = child->GetCss();
    if (css.Float != efNone && css.Display != cssDisplayNone) {
      w = std::max(w, PlaceFloat(child, cb, fc, y));
      continue;
    }
    if (css.Display == cssDisplayNone) continue;
    if (IsOutOfFlow(*child)) {
      // It changes nothing of this box, and its containing block sizes it (see NoteStaticPosition).
      TOrlixLayoutMemo::NoteStaticPosition(*child, cb, 0, y);
      continue;
    }
    y = fc->ClearY(static_cast<TOrlixElementClear>(css.Clear), efNone, y);
    float xOffset = 0, avail = cb.Width2.Value, rightLimit = cb.Width2.Value;
    float newTop = Margins.Top;
    child->ResolveBoxEdges(cb.Width.Value);
    const bool avoids = AvoidsFloats(*child);
    if (avoids) {
      float l = 0, r = 0;
      fc->GetLineEdges(l, r, y, avail);
      if (l != 0) xOffset = l - child->Margins.Left;
      if (r != cb.Width2.Value) rightLimit = r + child->Margins.Right;
      if (css.Width.IsPredefined()) avail = rightLimit - l;
    }
    const float m = child->Margins.Top;
    const float start = y;
    if (atTop && mayCollapseTop) {
      if (m > 0) {
        y -= m;
        if (m > Margins.Top) newTop = m;
      }
    } else if (m > 0) {
      y -= std::min(pending, m);
    }
    // An auto-width table shrinks to its content: its first layout is a trial.
    const bool shrinks = css.Display == cssDisplayTable && css.Width.IsPredefined();
    float cw = 0;
    if (css.Width.IsPredefined() && css.Width.GetPredef() >= 1 && ShrinksByMeasure(*child)) {
      // A fit-content, min-content or max-content block: laid out once, at the width its content's
      // measures give it.
      cw = child->LayoutAt(AtContentWidth(*child, cb, ShrunkContentWidth(*child, cb, avail)), fc, false, xOffset, y);
    } else {
      cw = child->LayoutAt(cb.WithWidth(shrinks ? kCbTrial : 0, avail), fc, false, xOffset, y);
      if (shrinks) child->LayoutAt(cb.WithWidth(0, cw < avail ? cw : avail), fc, false, xOffset, y);
    }
    const float m2 = child->Margins.Top, b2 = child->Margins.Bottom;
    if (m2 > m) {
      if (atTop && mayCollapseTop) {
        const float d = m2 - m;
        child->Pos.Y -= d;
        y -= d;
        if (m2 > newTop) newTop = m2;
      } else if (!atTop) {
        const float d = std::min(m2, pending) - (m > 0 ? std::min(m, pending) : 0);
        if (d > 0) {
          child->Pos.Y -= d;
          y -= d;
        }
      }
    }
    if (avoids && rightLimit < child->MarginBox().Right()) {
      const float outer = child->OuterWidth();
      const float y2 = fc->FindFitY(y, outer, outer);
      if (y2 != y) {
        y = y2;
        float l2 = 0, r2 = 0;
        fc->GetLineEdges(l2, r2, y, outer);
        child->Pos.X = l2 + child->LeftEdges();
        child->Pos.Y = y + child->TopEdges();
        y -= m2;
        if (atTop && mayCollapseTop) newTop = Margins.Top;
      }
    }
    // The box moves by what its left margin changed: an auto margin was 0 before, a fixed one
    // that a legacy centring value overrides was not.
    const float oldLeft = child->Margins.Left;
    if (child->ResolveAutoMargins(avail) != 0 || child->Margins.Left != oldLeft) {
      child->Pos.X += child->Margins.Left - oldLeft;
    }
    w = std::max(w, cw);
    Margins.Top = newTop;
    const bool empty = child->Pos.Height == 0 && child->Paddings.Top == 0 && child->Paddings.Bottom == 0 &&
                       child->Borders.Top == 0 && child->Borders.Bottom == 0;
    if (empty) {
      // Collapsed through: the pen keeps holding the whole pending margin, which may have grown,
      // unless the margins went into this box's own top margin.
      const float grown = std::max({pending, m2, b2});
      y = (atTop && mayCollapseTop) ? start : start + (grown - pending);
      pending = grown;
    } else {
      y += child->OuterHeight();
      pending = b2;
      last = child;
      atTop = false;
    }
    if (css.Position == cssPositionRelative) child->ApplyRelativeOffset(cb);
  }
  if (cb.Height.Kind == kSizeAuto || cb.Height.Value <= 0 || GetCss().Display == cssDisplayTableCell) {
    Pos.Height = y;
    if (CanCollapseBottomMargin()) {
      Pos.Height -= pending;
      Margins.Bottom = std::max(Margins.Bottom, pending);
      if (last) last->Margins.Bottom = 0;
    }
  } else {
    Pos.Height = cb.Height.Value;
  }
  return w;
}

float TOrlixRenderBlockContext::CalcFirstBaseline() const {
  for (const auto& c : Children) {
    const TOrlixCssProperties& css = c->GetCss();
    if (css.Display == cssDisplayNone || IsOutOfFlow(*c)) continue;
    return static_cast<float>(double(TopEdges()) + (c->Pos.Y - c->TopEdges()) + c->GetFirstBaseline());
  }
  return TOrlixRenderItem::CalcFirstBaseline();
}

float TOrlixRenderBlockContext::CalcLastBaseline() const {
  for (auto it = Children.rbegin(); it != Children.rend(); ++it) {
    const TOrlixRenderItem* c = it->get();
    const TOrlixCssProperties& css = c->GetCss();
    if (css.Display == cssDisplayNone || IsOutOfFlow(*c)) continue;
    return static_cast<float>(double(TopEdges()) + (c->Pos.Y - c->TopEdges()) + c->GetLastBaseline());
  }
  return TOrlixRenderItem::CalcFirstBaseline();
}

void TOrlixRenderBlockContext::ApplyVerticalAlign() {
  if (Children.empty()) return;
  // The content's bottom is the flow's: a positioned box out of it adds nothing, and inside a trial
  // it is not laid out at all.
  float bottom = 0;
  for (const auto& c : Children) {
    if (!IsOutOfFlow(*c)) bottom = std::max(bottom, c->Pos.Y + c->Pos.Height + c->BottomEdges());
  }
  if (Pos.Height <= bottom) return;
  float shift = 0;
  const uint8_t va = GetCss().VerticalAlign;
  if (va == cssVerticalAlignMiddle)
    shift = (Pos.Height - bottom) * 0.5f;
  else if (va == cssVerticalAlignBottom)
    shift = Pos.Height - bottom;
  if (shift == 0) return;
  const bool trial = TOrlixLayoutMemo::InTrial();
  for (auto& c : Children) {
    if (!trial || !IsOutOfFlow(*c)) c->MoveY(shift);
  }
}
