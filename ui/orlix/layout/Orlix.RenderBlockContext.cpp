#include "ui/orlix/layout/Orlix.RenderBlockContext.h"

#include <algorithm>

#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/layout/Orlix.FormattingContext.h"
#include "ui/orlix/layout/Orlix.LayoutMemo.h"
#include "ui/orlix/layout/Orlix.ShrinkToFit.h"

namespace {

// How much of a box's top margin m, laid out in full after the margins pending below the boxes
// before it, collapsing with them takes back.
float Overlap(const TOrlixMarginStrut& pending, const TOrlixMarginStrut& m) {
  TOrlixMarginStrut with = pending;
  with.Add(m);
  return static_cast<float>(double(pending.Value()) + m.Value() - with.Value());
}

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

bool HoldsInFlowContent(const TOrlixRenderItem& box);

// Whether the margins of a box laid out in the flow collapse through it: it is empty by CSS's
// rules. It makes no formatting context of its own, has no height, padding or border, and holds
// nothing in the flow but boxes as empty (a box of no height that holds text is not empty).
bool CollapsesThrough(const TOrlixRenderItem& box) {
  if (box.Pos.Height != 0 || box.VertPaddingBorder() != 0 || AvoidsFloats(box)) return false;
  return !HoldsInFlowContent(box);
}

// Whether a box holds in-flow content: text that was not collapsed away, an inline box with
// horizontal edges or content, or a box in the flow that is not empty (floats and positioned
// boxes do not count).
bool HoldsInFlowContent(const TOrlixRenderItem& box) {
  for (const auto& owned : box.Children) {
    const TOrlixRenderItem& c = *owned;
    const TOrlixCssProperties& css = c.GetCss();
    if (css.Display == cssDisplayNone || css.Float != efNone || IsOutOfFlow(c)) continue;
    if (css.Display == cssDisplayInlineText) {
      if (!c.Skipped) return true;
    } else if (css.Display == cssDisplayInline && c.GetElement() && !c.GetElement()->IsReplaced()) {
      if (c.HorzEdges() != 0 || HoldsInFlowContent(c)) return true;
    } else if (c.GetElement() && c.GetElement()->IsBlockLevel()) {
      if (!CollapsesThrough(c)) return true;
    } else {
      return true;
    }
  }
  return false;
}

// Whether the height the content gives a box whose height is auto stays its height: neither its
// limits nor an aspect ratio change it. Only then do the margins below its last child collapse
// through its bottom; otherwise they are dropped, as in a browser.
bool ContentHeightStands(const TOrlixRenderItem& box, const TOrlixContainingBlock& cb, float height) {
  const TOrlixCssProperties& css = box.GetCss();
  if (css.AspectRatio > 0 && css.Height.IsPredefined()) return false;
  if (cb.MaxHeight.Kind != kSizeNone && height > cb.MaxHeight.Value) return false;
  return cb.MinHeight.Kind == kSizeNone || !(height < cb.MinHeight.Value);
}

// Where a box that avoids floats goes at a height of the flow: its margin box's left end, the width
// it is offered (the room between the floats, for a box whose width is auto) and the right end its
// margin box may reach; and the floats' edges there (L, R), where floats bound it (Beside).
struct TRoom {
  float X = 0, Avail = 0, Right = 0;
  float L = 0, R = 0;
  bool Beside = false;
};

// Beside floats the box's border box keeps out of them and keeps its margins from the containing
// block's edges: a margin reaching past a float's edge moves the box, one that does not (a negative
// one too) lies under the float and takes nothing from the room.
TRoom RoomBetween(const TOrlixRenderItem& child, float l, float r, float width) {
  TRoom room{0, width, width, 0, width, false};
  if (l == 0 && r == width) return room;
  room.L = l;
  room.R = r;
  room.Beside = true;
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
// border box with no content, or with its min-width (resolved against base). Negative for a box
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
  return std::max(border, 0.0f);
}

// Room narrower than a border box by less than this still holds it (widths made of percentages
// need not add up to the last bit).
constexpr float kFitSlack = 0.01f;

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

  // The height its border box starts at: its top margin below Y. The room beside the floats is
  // that at the border box's top, whatever its margin overlaps.
  float Top() const { return static_cast<float>(double(Y) + child_.GetMargins().Top); }

  // Takes the room at the height its margin box starts at (y).
  void TakeRoomAt(float y) {
    Y = y;
    Room = RoomBesideFloats(child_, fc_, Top(), width_);
  }

  // Puts its border box's top at y.
  void PutTopAt(float y) { Y = static_cast<float>(double(y) - child_.GetMargins().Top); }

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

  // A box whose width is the room it is offered goes down to where the floats leave its border
  // box the room it needs (least) and its margin box room at all, and takes the room there. One
  // that needs none stays beside floats that leave it none, unless its negative margins take more
  // than that.
  void GoDownToLeastRoom(float least) {
    if (least < 0 || Holds(Room, least)) return;
    const float y2 = FindHoldingY(Top(), least);
    if (y2 == Top()) return;
    PutTopAt(y2);
    Room = RoomBesideFloats(child_, fc_, y2, width_);
    Moved = true;
  }

  // A box laid out wider than the room beside the floats goes down to the first height where the
  // floats leave its border box room, and takes the room there: its auto margins share that room.
  // One whose width came from the room it left is laid out again in it. Returns the width its last
  // layout asked for.
  float GoDownWhenTooWide(float asked) {
    const float border = child_.BorderBox().Width;
    if (BorderFits(Room, border)) return asked;
    const float y2 = FindBorderFitY(Top(), border);
    if (y2 == Top()) return asked;
    PutTopAt(y2);
    Moved = true;
    const TRoom below = RoomBesideFloats(child_, fc_, y2, width_);
    const bool relayOut = child_.GetCss().Width.IsPredefined() && below.Avail != Room.Avail;
    Room = below;
    if (relayOut) return LayOut();
    child_.Pos.X = Room.X + child_.LeftEdges();
    child_.Pos.Y = Y + child_.TopEdges();
    return asked;
  }

  // Floats lower down that its border box reaches: it takes the narrower room they leave at the
  // same height where its border box fits there (least, or the width it has), or goes on down to
  // where the room beside them holds it for its whole height. A box with an auto margin takes the
  // narrower room also where it does not reach them before its margins are known: they share that
  // room. Returns the width its last layout asked for.
  float KeepOutOfLowerFloats(float asked, float least) {
    const TOrlixCssMargins& margins = child_.GetCss().Margins;
    const bool autoMargin = margins.Left.IsPredefined() || margins.Right.IsPredefined();
    float usedL = 0, usedR = width_;
    fc_->GetLineEdges(usedL, usedR, Top(), width_);
    for (;;) {
      const TOrlixPosition b = child_.BorderBox();
      float l = 0, r = width_;
      fc_->GetBandEdges(l, r, b.Y, b.Height, width_);
      const bool overlaps = (l > 0 && b.X < l - 0.5f) || (r < width_ && b.X + b.Width > r + 0.5f);
      const bool narrower = (l > usedL || r < usedR) && l < r;
      if (!overlaps && !(autoMargin && narrower)) return asked;
      const TRoom there = RoomBetween(child_, std::max(usedL, l), std::min(usedR, r), width_);
      if (narrower && (least >= 0 ? Holds(there, least) : BorderFits(there, b.Width))) {
        usedL = std::max(usedL, l);
        usedR = std::min(usedR, r);
        Room = there;
      } else {
        // From the border box's top, but always down.
        const float top = Top();
        const float y2 = fc_->NextFloatBottom(std::max(b.Y, top));
        if (!(y2 > top)) return asked;
        PutTopAt(least >= 0 ? FindHoldingY(y2, least) : FindBorderFitY(y2, b.Width));
        Moved = true;
        fc_->GetLineEdges(usedL, usedR, Top(), width_);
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
  // The width a room leaves the box's border box between its margins (see RoomBetween).
  float BorderSpan(const TRoom& room) const {
    const TOrlixMargins& m = child_.GetMargins();
    return static_cast<float>((double(room.Right) - m.Right) - (double(room.X) + m.Left));
  }

  // Whether a border box of the given width fits in a room. Beside floats it needs no more than
  // the room between them, wherever its margins reach: a margin past the containing block's edge or
  // a float's lets the box overflow rather than sending it down. It may not reach into a float on
  // its right from where its left margin puts it, though, and a box of no width fits beside floats
  // that leave no room at all (wider than the containing block). Where no float is beside it, its
  // margins count too.
  bool BorderFits(const TRoom& room, float border) const {
    if (!room.Beside) return !(border > std::max(BorderSpan(room), 0.0f) + kFitSlack);
    if (border > std::max(room.R - room.L, 0.0f) + kFitSlack) return false;
    if (!(room.R < width_)) return true;
    const double start = double(room.X) + child_.GetMargins().Left;
    return !(border > std::max(double(room.R) - start, 0.0) + kFitSlack);
  }

  // No height at or below y whose floats leave less room between them than a border box of the
  // given width needs holds it (one of no width fits wherever).
  float FirstWideEnoughY(float y, float border) const {
    return border > kFitSlack ? fc_->FindFitY(y, border, width_) : y;
  }

  // Whether a room holds the box whose width is the room it is offered, with a border box of at
  // least least: its margin box, the border box's span (none where the floats leave none) and its
  // margins, is no narrower than nothing. Where its negative margins take more than the span, a
  // browser puts it below the floats, as where its border box does not fit.
  bool Holds(const TRoom& room, float least) const {
    if (!BorderFits(room, least)) return false;
    const float span = BorderSpan(room);
    const TOrlixMargins& m = child_.GetMargins();
    return !(double(std::max(span, 0.0f)) + m.Left + m.Right < -kFitSlack);
  }

  // The first height at or below y where the room beside the floats holds the box (Holds): y, or
  // a float's bottom; the lowest one when none does.
  float FindHoldingY(float y, float least) const {
    y = FirstWideEnoughY(y, least);
    for (;;) {
      if (Holds(RoomBesideFloats(child_, fc_, y, width_), least)) return y;
      const float next = fc_->NextFloatBottom(y);
      if (!(next > y)) return y;
      y = next;
    }
  }

  // The first height at or below y where the room beside the floats holds a border box of the
  // given width: y, or a float's bottom, where the room grows; the lowest one when none does.
  float FindBorderFitY(float y, float border) const {
    y = FirstWideEnoughY(y, border);
    for (;;) {
      if (BorderFits(RoomBesideFloats(child_, fc_, y, width_), border)) return y;
      const float next = fc_->NextFloatBottom(y);
      if (!(next > y)) return y;
      y = next;
    }
  }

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
  // The pen y stands below the last box that is not empty, past the margins pending below it (the
  // last one's bottom margin and those of the empty boxes after it, which all adjoin the next
  // box's top margin). Before the first box that is not empty, where this box's top margin
  // collapses with its children's, their margins go into it instead and the pen stays at the top.
  float y = 0, w = 0;
  TOrlixMarginStrut pending;
  bool atTop = true;
  TOrlixRenderItem* last = nullptr;
  const bool mayCollapseTop = CanCollapseTopMargin();
  TOrlixMarginStrut top = CollapsedTop();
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
    child->ResolveBoxEdges(cb.Width.Value);
    const bool avoids = AvoidsFloats(*child);
    TFlowPlacement place(*child, cb, fc);
    const float least = avoids && !(cb.Mode & kCbMeasuring) ? LeastRoom(*child, cb.Width2.Value) : -1;
    const TOrlixMarginStrut m = child->CollapsedTop();
    const float start = y;
    const bool intoTop = atTop && mayCollapseTop;
    y -= intoTop ? m.Value() : Overlap(pending, m);
    place.Y = y;
    if (avoids) place.TakeRoomAt(y);
    place.GoDownToLeastRoom(least);
    // Floats wider than the box leave one that needs no room none, never less.
    if (least >= 0) place.Room.Avail = std::max(place.Room.Avail, 0.0f);
    float cw = place.LayOut();
    // Its own content may have collapsed other margins into its top margin.
    const TOrlixMarginStrut m2 = child->CollapsedTop();
    if ((m2.Pos != m.Pos || m2.Neg != m.Neg) && !place.Moved) {
      const float d = intoTop ? m2.Value() - m.Value() : Overlap(pending, m2) - Overlap(pending, m);
      child->Pos.Y -= d;
      place.Y -= d;
    }
    // A box whose fit was known before (least) stays where it was put, also in a room of no width.
    if (avoids && !place.Moved && least < 0) cw = place.GoDownWhenTooWide(cw);
    if (avoids && !(cb.Mode & kCbMeasuring)) cw = place.KeepOutOfLowerFloats(cw, least);
    y = place.Y;
    const TOrlixMarginStrut b2 = child->CollapsedBottom();
    // Sent below floats, its margin no longer collapses through this box's top.
    if (intoTop && !place.Moved) {
      top.Add(pending);
      top.Add(m2);
    }
    place.ShareAutoMargins();
    w = std::max(w, cw);
    if (CollapsesThrough(*child)) {
      // Its margins adjoin each other and those around it: the pen holds the whole pending
      // margin, which may have grown, unless the margins went into this box's top margin.
      TOrlixMarginStrut grown = pending;
      grown.Add(m2);
      grown.Add(b2);
      if (intoTop) {
        top.Add(grown);
        y = start;
      } else {
        y = start + (grown.Value() - pending.Value());
      }
      pending = grown;
    } else {
      y += child->OuterHeight();
      pending = b2;
      last = child;
      atTop = false;
    }
    if (css.Position == cssPositionRelative) child->ApplyRelativeOffset(cb);
  }
  if (mayCollapseTop) SetCollapsedTop(top);
  if (cb.Height.Kind == kSizeAuto || cb.Height.Value <= 0 || GetCss().Display == cssDisplayTableCell) {
    // The pending margins below the content, unless they went into the top margin.
    const float below = atTop && mayCollapseTop ? 0 : pending.Value();
    Pos.Height = y;
    const bool open = cb.Height.Kind == kSizeAuto || (cb.Height.Kind == kSizePercent && cb.Height.Value <= 0);
    if (open && CanCollapseBottomMargin()) {
      Pos.Height = static_cast<float>(double(y) - below);
      // Through its bottom they collapse with its own bottom margin; where its limits set its
      // height they are dropped.
      if (ContentHeightStands(*this, cb, Pos.Height)) {
        TOrlixMarginStrut bottom = CollapsedBottom();
        bottom.Add(pending);
        SetCollapsedBottom(bottom);
        if (last) last->SetMargin(&TOrlixMargins::Bottom, 0);
      }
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
