#include "ui/orlix/layout/Orlix.RenderBlockContext.h"

#include <algorithm>

#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/layout/Orlix.FormattingContext.h"
#include "ui/orlix/layout/Orlix.LayoutMemo.h"
#include "ui/orlix/layout/Orlix.ShrinkToFit.h"

namespace {

// True when a box's paddings, margins or width limits hold a percentage.
bool UsesPercentBase(const TOrlixCssProperties& css) {
  for (const TOrlixCssLength* l :
       {&css.Paddings.Left, &css.Paddings.Right, &css.Paddings.Top, &css.Paddings.Bottom, &css.Margins.Left,
        &css.Margins.Right, &css.Margins.Top, &css.Margins.Bottom, &css.MinWidth, &css.MaxWidth}) {
    if (!l->IsPredefined() && l->HasPercent()) return true;
  }
  return false;
}

}  // namespace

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

// Where a box that avoids floats goes at a height of the flow: its margin box's left end, the width
// it is offered (the room between the floats, for a box whose width is auto) and the right end its
// margin box may reach.
struct TRoom {
  float X = 0, Avail = 0, Right = 0;
};

// Beside floats the box's border box keeps out of them and keeps its margins from the containing
// block's edges: a margin reaching past a float's edge moves the box, one that does not (a negative
// one too) lies under the float and takes nothing from the room.
TRoom RoomBetween(const TOrlixRenderItem& child, float l, float r, float width) {
  TRoom room{0, width, width};
  if (l == 0 && r == width) return room;
  const TOrlixMargins& m = child.GetMargins();
  const double left = std::max(double(l), double(m.Left));
  const double right = std::min(double(r), double(width) - m.Right);
  room.X = static_cast<float>(left - m.Left);
  room.Right = static_cast<float>(right + m.Right);
  if (child.GetCss().Width.IsPredefined()) room.Avail = room.Right - room.X;
  return room;
}

TRoom RoomBesideFloats(const TOrlixRenderItem& child, TOrlixFormattingContext* fc, float y, float width) {
  float l = 0, r = 0;
  fc->GetLineEdges(l, r, y, width);
  return RoomBetween(child, l, r, width);
}

// The least room between floats that a box avoiding them fits in without laying it out: its
// margin box with no content, or with its min-width (resolved against base). Negative for a box
// whose width its content may decide (a table, a replaced box, a shrinking keyword) or that sets
// one: such a box is laid out first and moved when it turns out too wide.
float LeastRoom(const TOrlixRenderItem& child, float base) {
  const TOrlixCssProperties& css = child.GetCss();
  const TOrlixElement* e = child.GetElement();
  if (!css.Width.IsPredefined() || css.Width.GetPredef() != 0 || css.Display == cssDisplayTable || !e ||
      e->IsReplaced()) {
    return -1;
  }
  const float bp = child.HorzPaddingBorder();
  float border = bp;
  TOrlixSizeSpec min = TOrlixSizeSpec::Make(kSizeNone, 0);
  ResolveSizeSpec(child, css.MinWidth, min, base);
  if (min.Kind != kSizeNone) {
    border = css.BoxSizing == cssBoxSizingBorderBox ? std::max(bp, min.Value) : bp + std::max(min.Value, 0.0f);
  }
  return std::max(static_cast<float>(double(border) + child.GetMargins().Left + child.GetMargins().Right), 0.0f);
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
    const float width = cb.Width2.Value;
    float newTop = GetMargins().Top;
    child->ResolveBoxEdges(cb.Width.Value);
    const bool avoids = AvoidsFloats(*child);
    TRoom room{0, width, width};
    if (avoids) room = RoomBesideFloats(*child, fc, y, width);
    const float least = avoids && !(cb.Mode & kCbMeasuring) ? LeastRoom(*child, width) : -1;
    const float m = child->GetMargins().Top;
    const float start = y;
    if (atTop && mayCollapseTop) {
      if (m > 0) {
        y -= m;
        if (m > GetMargins().Top) newTop = m;
      }
    } else if (m > 0) {
      y -= std::min(pending, m);
    }
    // A box whose width is the room it is offered goes down to where the floats leave it the room
    // its edges need, and takes the room there.
    bool moved = false;
    if (least > std::max(room.Right - room.X, 0.0f)) {
      const float y2 = fc->FindFitY(y, least, width);
      if (y2 != y) {
        y = y2;
        room = RoomBesideFloats(*child, fc, y, width);
        moved = true;
      }
    }
    // Floats wider than the box leave one that needs no room none, never less.
    if (least >= 0) room.Avail = std::max(room.Avail, 0.0f);
    // Offered the room beside floats, or its own width as a table that shrinks to its content, the
    // box still resolves percentages against its containing block's width. (The shrunk table gives
    // its percentage base only where its own lengths use it, so that a table without them meets
    // the layouts its measures left in the memo.)
    const bool percentEdges = css.Display == cssDisplayTable && UsesPercentBase(css);
    const auto offered = [&](uint32_t mode, float w) {
      TOrlixContainingBlock o = cb.WithWidth(mode, w);
      if (room.Avail != width || (percentEdges && w != width)) o.PercentWidth = width;
      return o;
    };
    // An auto-width table shrinks to its content: its first layout is a trial.
    const bool shrinks = css.Display == cssDisplayTable && css.Width.IsPredefined();
    const auto layOut = [&] {
      if (css.Width.IsPredefined() && css.Width.GetPredef() >= 1 && ShrinksByMeasure(*child)) {
        // A fit-content, min-content or max-content block: laid out once, at the width its
        // content's measures give it.
        return child->LayoutAt(AtContentWidth(*child, cb, ShrunkContentWidth(*child, cb, room.Avail)), fc, false,
                               room.X, y);
      }
      const float r = child->LayoutAt(offered(shrinks ? kCbTrial : 0, room.Avail), fc, false, room.X, y);
      if (shrinks) child->LayoutAt(offered(0, r < room.Avail ? r : room.Avail), fc, false, room.X, y);
      return r;
    };
    float cw = layOut();
    const float m2 = child->GetMargins().Top;
    if (m2 > m && !moved) {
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
    // A box whose fit was known before (least) stays where it was put, also in a room of no width.
    if (avoids && !moved && least < 0 && room.Right < child->MarginBox().Right()) {
      const float outer = child->OuterWidth();
      const float y2 = fc->FindFitY(y, outer, outer);
      if (y2 != y) {
        y = y2;
        moved = true;
        const TRoom below = RoomBesideFloats(*child, fc, y, width);
        if (css.Width.IsPredefined() && below.Avail != room.Avail) {
          // Its width came from the room it left: it takes the room where it goes.
          room = below;
          cw = layOut();
        } else {
          float l2 = 0, r2 = 0;
          fc->GetLineEdges(l2, r2, y, outer);
          child->Pos.X = l2 + child->LeftEdges();
          child->Pos.Y = y + child->TopEdges();
        }
      }
    }
    // Floats lower down that its border box reaches: it takes the narrower room they leave at the
    // same height, or goes on down to where the room beside them holds for its whole height.
    if (avoids && !(cb.Mode & kCbMeasuring)) {
      float usedL = 0, usedR = width;
      fc->GetLineEdges(usedL, usedR, y, width);
      for (;;) {
        const TOrlixPosition b = child->BorderBox();
        float l = 0, r = width;
        fc->GetBandEdges(l, r, b.Y, b.Height, width);
        const bool overlaps = (l > 0 && b.X < l - 0.5f) || (r < width && b.X + b.Width > r + 0.5f);
        if (!overlaps) break;
        if ((l > usedL || r < usedR) && l < r) {
          usedL = std::max(usedL, l);
          usedR = std::min(usedR, r);
          room = RoomBetween(*child, usedL, usedR, width);
        } else {
          // From the border box's top, but always down: a negative top margin lifts that above y.
          const float y2 = fc->NextFloatBottom(std::max(b.Y, y));
          if (!(y2 > y)) break;
          y = y2;
          moved = true;
          fc->GetLineEdges(usedL, usedR, y, width);
          room = RoomBetween(*child, usedL, usedR, width);
        }
        cw = layOut();
      }
    }
    const float b2 = child->GetMargins().Bottom;
    if (moved) {
      y -= child->GetMargins().Top;
      if (atTop && mayCollapseTop) newTop = GetMargins().Top;
    }
    // Auto margins share the room beside the floats.
    const float avail = room.Right - room.X;
    // The box moves by what its left margin changed: an auto margin was 0 before, a fixed one
    // that a legacy centring value overrides was not.
    const float oldLeft = child->GetMargins().Left;
    if (child->ResolveAutoMargins(avail) != 0 || child->GetMargins().Left != oldLeft) {
      child->Pos.X += child->GetMargins().Left - oldLeft;
    }
    w = std::max(w, cw);
    SetMargin(&TOrlixMargins::Top, newTop);
    const bool empty = child->Pos.Height == 0 && child->GetPaddings().Top == 0 && child->GetPaddings().Bottom == 0 &&
                       child->GetBorders().Top == 0 && child->GetBorders().Bottom == 0;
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
      SetMargin(&TOrlixMargins::Bottom, std::max(GetMargins().Bottom, pending));
      if (last) last->SetMargin(&TOrlixMargins::Bottom, 0);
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
