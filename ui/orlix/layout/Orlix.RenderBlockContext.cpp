#include "ui/orlix/layout/Orlix.RenderBlockContext.h"

#include <algorithm>

#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/layout/Orlix.FormattingContext.h"
#include "ui/orlix/layout/Orlix.LayoutMemo.h"
#include "ui/orlix/layout/Orlix.ShrinkToFit.h"

namespace {

// The margins that adjoin below the boxes laid out so far (the last one's bottom margin, and the
// margins of empty boxes it collapsed through): together they take the largest positive one plus
// the most negative one.
struct TPendingMargin {
  float Pos = 0, Neg = 0;
  float Value() const { return Pos + Neg; }
  void Add(float m) {
    Pos = std::max(Pos, m);
    Neg = std::min(Neg, m);
  }
  // How much of the next box's top margin m, laid out in full after these, collapsing takes back.
  float OverlapWith(float m) const {
    TPendingMargin with = *this;
    with.Add(m);
    return Value() + m - with.Value();
  }
};

// True when a box's paddings, margins or width limits hold a percentage.
bool UsesPercentBase(const TOrlixCssProperties& css) {
  for (const TOrlixCssLength* l :
       {&css.Paddings.Left, &css.Paddings.Right, &css.Paddings.Top, &css.Paddings.Bottom, &css.Margins.Left,
        &css.Margins.Right, &css.Margins.Top, &css.Margins.Bottom, &css.MinWidth, &css.MaxWidth}) {
    if (!l->IsPredefined() && l->HasPercent()) return true;
  }
  return false;
}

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

// One in-flow child laid out where the flow puts it: the room it is offered beside the floats
// (all of the containing block's width for a box that may overlap them), the height its margin box
// starts at, and whether floats sent it down from where the flow reached.
class TFlowPlacement {
 public:
  TRoom Room;
  float Y = 0;
  bool Moved = false;

  TFlowPlacement(TOrlixRenderItem& child, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc)
      : Room{0, cb.Width2.Value, cb.Width2.Value}, child_(child), cb_(cb), fc_(fc), width_(cb.Width2.Value) {
    const TOrlixCssProperties& css = child.GetCss();
    // An auto-width table shrinks to its content: its first layout is a trial.
    shrinks_ = css.Display == cssDisplayTable && css.Width.IsPredefined();
    percentEdges_ = css.Display == cssDisplayTable && UsesPercentBase(css);
    fitContent_ = css.Width.IsPredefined() && css.Width.GetPredef() >= 1 && ShrinksByMeasure(child);
  }

  void TakeRoomAt(float y) {
    Y = y;
    Room = RoomBesideFloats(child_, fc_, y, width_);
  }

  // Lays the child out in Room at Y; returns the width its layout asks for.
  float LayOut() const {
    if (fitContent_) {
      // A fit-content, min-content or max-content block: laid out once, at the width its content's
      // measures give it.
      return child_.LayoutAt(AtContentWidth(child_, cb_, ShrunkContentWidth(child_, cb_, Room.Avail)), fc_, false,
                             Room.X, Y);
    }
    const float r = child_.LayoutAt(Offered(shrinks_ ? kCbTrial : 0, Room.Avail), fc_, false, Room.X, Y);
    if (shrinks_) child_.LayoutAt(Offered(0, r < Room.Avail ? r : Room.Avail), fc_, false, Room.X, Y);
    return r;
  }

  // A box whose width is the room it is offered goes down to where the floats leave it the room
  // its edges need (least), and takes the room there.
  void GoDownToLeastRoom(float least) {
    if (!(least > std::max(Room.Right - Room.X, 0.0f))) return;
    const float y2 = fc_->FindFitY(Y, least, width_);
    if (y2 == Y) return;
    TakeRoomAt(y2);
    Moved = true;
  }

  // A box laid out wider than the room beside the floats goes down to the first height where the
  // floats leave it room anywhere across its containing block, and takes the room there: its auto
  // margins share that room. One whose width came from the room it left is laid out again in it.
  // Returns the width its last layout asked for.
  float GoDownWhenTooWide(float asked) {
    if (!(Room.Right < child_.MarginBox().Right())) return asked;
    const float y2 = fc_->FindFitY(Y, child_.OuterWidth(), width_);
    if (y2 == Y) return asked;
    Y = y2;
    Moved = true;
    const TRoom below = RoomBesideFloats(child_, fc_, Y, width_);
    const bool relayOut = child_.GetCss().Width.IsPredefined() && below.Avail != Room.Avail;
    Room = below;
    if (relayOut) return LayOut();
    child_.Pos.X = Room.X + child_.LeftEdges();
    child_.Pos.Y = Y + child_.TopEdges();
    return asked;
  }

  // Floats lower down that its border box reaches: it takes the narrower room they leave at the
  // same height, or goes on down to where the room beside them holds for its whole height. A box
  // with an auto margin takes the narrower room also where it does not reach them before its
  // margins are known: they share that room. Returns the width its last layout asked for.
  float KeepOutOfLowerFloats(float asked) {
    const TOrlixCssMargins& margins = child_.GetCss().Margins;
    const bool autoMargin = margins.Left.IsPredefined() || margins.Right.IsPredefined();
    float usedL = 0, usedR = width_;
    fc_->GetLineEdges(usedL, usedR, Y, width_);
    for (;;) {
      const TOrlixPosition b = child_.BorderBox();
      float l = 0, r = width_;
      fc_->GetBandEdges(l, r, b.Y, b.Height, width_);
      const bool overlaps = (l > 0 && b.X < l - 0.5f) || (r < width_ && b.X + b.Width > r + 0.5f);
      const bool narrower = (l > usedL || r < usedR) && l < r;
      if (!overlaps && !(autoMargin && narrower)) return asked;
      if (narrower) {
        usedL = std::max(usedL, l);
        usedR = std::min(usedR, r);
        Room = RoomBetween(child_, usedL, usedR, width_);
      } else {
        // From the border box's top, but always down: a negative top margin lifts that above Y.
        const float y2 = fc_->NextFloatBottom(std::max(b.Y, Y));
        if (!(y2 > Y)) return asked;
        Y = y2;
        Moved = true;
        fc_->GetLineEdges(usedL, usedR, Y, width_);
        Room = RoomBetween(child_, usedL, usedR, width_);
      }
      asked = LayOut();
    }
  }

  // Auto margins share the room beside the floats. The box moves by what its left margin
  // changed: an auto margin was 0 before, a fixed one that a legacy centring value overrides was
  // not.
  void ShareAutoMargins() {
    const float oldLeft = child_.GetMargins().Left;
    if (child_.ResolveAutoMargins(Room.Right - Room.X) != 0 || child_.GetMargins().Left != oldLeft) {
      child_.Pos.X += child_.GetMargins().Left - oldLeft;
    }
  }

 private:
  // Offered the room beside floats, or its own width as a table that shrinks to its content, the
  // box still resolves percentages against its containing block's width. (The shrunk table gives
  // its percentage base only where its own lengths use it, so that a table without them meets
  // the layouts its measures left in the memo.)
  TOrlixContainingBlock Offered(uint32_t mode, float w) const {
    TOrlixContainingBlock o = cb_.WithWidth(mode, w);
    if (Room.Avail != width_ || (percentEdges_ && w != width_)) o.PercentWidth = width_;
    return o;
  }

  TOrlixRenderItem& child_;
  const TOrlixContainingBlock& cb_;
  TOrlixFormattingContext* fc_;
  float width_;
  bool shrinks_ = false, fitContent_ = false, percentEdges_ = false;
};

}  // namespace

void RegisterBlockContext() { BlockContextClass = &NewBlockContext; }

std::unique_ptr<TOrlixRenderItem> TOrlixRenderBlockContext::CloneEmpty() const {
  return std::make_unique<TOrlixRenderBlockContext>(Element);
}

float TOrlixRenderBlockContext::LayoutContent(bool, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, float,
                                              float) {
  float y = 0, w = 0;
  TPendingMargin pending;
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
    float newTop = GetMargins().Top;
    child->ResolveBoxEdges(cb.Width.Value);
    const bool avoids = AvoidsFloats(*child);
    TFlowPlacement place(*child, cb, fc);
    if (avoids) place.TakeRoomAt(y);
    const float least = avoids && !(cb.Mode & kCbMeasuring) ? LeastRoom(*child, cb.Width2.Value) : -1;
    const float m = child->GetMargins().Top;
    const float start = y;
    if (atTop && mayCollapseTop) {
      if (m > 0) {
        y -= m;
        if (m > GetMargins().Top) newTop = m;
      }
    } else if (!atTop) {
      y -= pending.OverlapWith(m);
    }
    place.Y = y;
    place.GoDownToLeastRoom(least);
    // Floats wider than the box leave one that needs no room none, never less.
    if (least >= 0) place.Room.Avail = std::max(place.Room.Avail, 0.0f);
    float cw = place.LayOut();
    const float m2 = child->GetMargins().Top;
    if (m2 > m && !place.Moved) {
      if (atTop && mayCollapseTop) {
        const float d = m2 - m;
        child->Pos.Y -= d;
        place.Y -= d;
        if (m2 > newTop) newTop = m2;
      } else if (!atTop) {
        const float d = pending.OverlapWith(m2) - pending.OverlapWith(m);
        if (d > 0) {
          child->Pos.Y -= d;
          place.Y -= d;
        }
      }
    }
    // A box whose fit was known before (least) stays where it was put, also in a room of no width.
    if (avoids && !place.Moved && least < 0) cw = place.GoDownWhenTooWide(cw);
    if (avoids && !(cb.Mode & kCbMeasuring)) cw = place.KeepOutOfLowerFloats(cw);
    y = place.Y;
    const float b2 = child->GetMargins().Bottom;
    if (place.Moved) {
      y -= child->GetMargins().Top;
      if (atTop && mayCollapseTop) newTop = GetMargins().Top;
    }
    place.ShareAutoMargins();
    w = std::max(w, cw);
    SetMargin(&TOrlixMargins::Top, newTop);
    const bool empty = child->Pos.Height == 0 && child->GetPaddings().Top == 0 && child->GetPaddings().Bottom == 0 &&
                       child->GetBorders().Top == 0 && child->GetBorders().Bottom == 0;
    if (empty) {
      // Collapsed through: the pen keeps holding the whole pending margin, which may have grown,
      // unless the margins went into this box's own top margin.
      TPendingMargin grown = pending;
      grown.Add(m2);
      grown.Add(b2);
      y = (atTop && mayCollapseTop) ? start : start + (grown.Value() - pending.Value());
      pending = grown;
    } else {
      y += child->OuterHeight();
      pending = TPendingMargin{};
      pending.Add(b2);
      last = child;
      atTop = false;
    }
    if (css.Position == cssPositionRelative) child->ApplyRelativeOffset(cb);
  }
  if (cb.Height.Kind == kSizeAuto || cb.Height.Value <= 0 || GetCss().Display == cssDisplayTableCell) {
    Pos.Height = y;
    if (CanCollapseBottomMargin()) {
      Pos.Height -= pending.Value();
      SetMargin(&TOrlixMargins::Bottom, std::max(GetMargins().Bottom, pending.Value()));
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
