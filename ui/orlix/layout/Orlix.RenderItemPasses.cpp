// The passes of TOrlixRenderItem that run over a laid-out tree: placing absolutely and fixed
// positioned boxes, painting in stacking order, measuring the document and hit testing.
#include <algorithm>
#include <cmath>

#include "ui/orlix/css/Orlix.Background.h"
#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/dom/Orlix.ScratchList.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"
#include "ui/orlix/layout/Orlix.ShrinkToFit.h"
#include "ui/orlix/view/Orlix.Container.h"

namespace {

bool IsFixedPosition(const TOrlixRenderItem& item) { return item.GetCss().Position == cssPositionFixed; }
bool IsSticky(const TOrlixRenderItem& item) { return item.GetCss().Position == cssPositionSticky; }
bool IsInlineLevel(const TOrlixRenderItem& item) { return item.GetElement() && item.GetElement()->IsInlineLevel(); }
bool IsFloated(const TOrlixRenderItem& item) { return item.GetCss().Float != efNone; }

// The inline displays that paint and hit test as a unit: DrawChildren and FindChildAtPoint handle
// such a box's content inside the inlines step and never descend into it in the blocks, floats or
// inlines step.
bool IsAtomicInlineDisplay(uint8_t d) {
  return d == cssDisplayInlineBlock || d == cssDisplayInlineFlex || d == cssDisplayInlineGrid;
}

bool Scrolls(const TOrlixCssProperties& css) {
  auto s = [](uint8_t o) { return o == cssOverflowScroll || o == cssOverflowAuto; };
  return s(css.Overflow) || s(css.OverflowX);
}

void Union(TOrlixPosition& r, const TOrlixPosition& b) {
  const float left = std::min(r.X, b.X), top = std::min(r.Y, b.Y);
  const float right = std::max(r.Right(), b.Right()), bottom = std::max(r.Bottom(), b.Bottom());
  r = TOrlixPosition::Make(left, top, right - left, bottom - top);
}

// The box's painting leaves the frame its parent's bounds are in, or its own bounds; where it does
// not, bounds are the box's paint bounds.
bool MovesOwnPainting(const TOrlixRenderItem& item, TOrlixPosition& bounds) {
  // The order matters: with a transform, GetGroupBounds is not called and bounds stay as the
  // caller passed them, so they may be read only when this returns false.
  return item.GetCss().HasTransform() || !item.GetGroupBounds(bounds);
}

// Whether bounds moved by (dx, dy) meet the clip.
bool Overlaps(const TOrlixPosition& bounds, float dx, float dy, const TOrlixPosition& clip) {
  // The comparisons are strict, so boxes that merely touch do not meet: bounds ending at x = 100
  // miss a clip starting at 100.
  return bounds.X + dx < clip.Right() && bounds.Right() + dx > clip.X && bounds.Y + dy < clip.Bottom() &&
         bounds.Bottom() + dy > clip.Y;
}

// Where a box itself may paint: beyond its border box by room for outlines, list markers outside
// the box, glyphs that overhang their advance and collapsed table borders. An inline box has no
// position of its own: it paints on its fragments, one a line, in the frame of its children.
void OwnPaintEdges(const TOrlixRenderItem& item, const TOrlixCssProperties& css, float& left, float& top, float& right,
                   float& bottom) {
  // A 10px font gets the floor of 32, a 16px font gets 48; the outline width comes on top. Too
  // small a slack would let DrawChildren cull a box whose overhang is still in the clip.
  const float slack = std::max(32.0f, 3 * css.GetFontSize()) + css.OutlineWidth;
  TOrlixPosition b = item.BorderBox();
  if (css.Display == cssDisplayInline) {
    TOrlixScratchList<TOrlixPosition> boxes;
    item.GetBoxes(*boxes);
    // An inline box without fragments keeps its border box as the starting rectangle, so the edges
    // are defined in that case too.
    if (!boxes->empty()) {
      b = boxes->front();
      for (const TOrlixPosition& f : *boxes) Union(b, f);
    }
  }
  left = b.X - slack;
  top = b.Y - slack;
  right = b.Right() + slack;
  bottom = b.Bottom() + slack;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Positioned boxes and z-order.

int32_t TOrlixRenderItem::GetZIndex() const { return GetCss().GetZIndex(); }

// Called by FinishLayout before it enters the child, so the lists fill in document order, parents
// ahead of their descendants. The Positioned flag set here is what painting and hit testing go by
// later; FoundOutOfFlow is raised just for absolute and fixed boxes, since relative and sticky
// ones keep their place in the flow.
void TOrlixRenderItem::GatherPositioned(TOrlixLayoutWalk& walk, TOrlixRenderItem* child) {
  const uint8_t p = child->GetCss().Position;
  child->Positioned = p != cssPositionStatic;
  if (child->Positioned) AddPositioned(child);
  if (p == cssPositionAbsolute || p == cssPositionFixed) walk.FoundOutOfFlow = true;
}

// Climbs to the nearest box that is not static, or to the root, and lists the item there. That
// owner's list drives placing in LayoutPositioned and the z-order passes, so DrawStackingGroup has
// to find the owner by the same climb.
void TOrlixRenderItem::AddPositioned(TOrlixRenderItem* item) {
  if (GetCss().Position == cssPositionStatic && Parent) {
    Parent->AddPositioned(item);
    return;
  }
  GetExtras().PositionedChildren.push_back(item);
}

// Sums the offset from the content box of the item's parent to the frame its offsets count from:
// the padding box of this box, or the viewport for a fixed item. With a static box at Pos.X 30
// between the item and this box, and a left padding of 10 here, dx is 40; PlacePositioned adds it
// to go into the block's frame and subtracts it to come back.
void TOrlixRenderItem::GetStaticOffset(const TOrlixRenderItem* item, float& dx, float& dy) const {
  dx = dy = 0;
  const TOrlixRenderItem* p = this;
  if (IsFixedPosition(*item)) {
    // A fixed item is measured from the root, whichever box's list holds it.
    p = this;
    while (p->Parent) p = p->Parent;
  }
  double x = 0, y = 0;
  // A fixed box placed before lies in the viewport's frame: a fixed box inside it counts from there.
  bool inFixed = false;
  for (const TOrlixRenderItem* a = item->Parent; a && a != p && !inFixed; a = a->Parent) {
    x += a->Pos.X;
    y += a->Pos.Y;
    inFixed = IsFixedPosition(*item) && IsFixedPosition(*a);
  }
  // Pos is the content box's corner, and the containing block starts at the padding edge, so the
  // paddings are added. A static root has no such block of its own: its Pos is added instead,
  // which leads to the viewport's frame.
  if (!IsFixedPosition(*item) && (Parent || GetCss().Position != cssPositionStatic)) {
    x += GetPaddings().Left;
    y += GetPaddings().Top;
  } else if (p && !inFixed) {
    x += p->Pos.X;
    y += p->Pos.Y;
  }
  dx = static_cast<float>(x);
  dy = static_cast<float>(y);
}

// Turns a height as the style states it into a margin box height. The minimum is applied after the
// maximum and so wins: 100 with a maximum of 80 and a minimum of 90 gives 90. The edges are read
// from the item as they stand, margins included, so auto margins must be settled before the call.
float TOrlixRenderItem::ClampOuterHeight(float height, float base) const {
  const TOrlixCssProperties& css = GetCss();
  float v = height;
  if (!css.MaxHeight.IsPredefined()) v = std::min(v, css.MaxHeight.ToPx(base));
  if (!css.MinHeight.IsPredefined()) v = std::max(v, css.MinHeight.ToPx(base));
  // With border-box sizing the stated height includes padding and border: 100 with 10 of padding
  // above and below leaves 80 of content. A box smaller than its own edges stops at zero content.
  if (css.BoxSizing == cssBoxSizingBorderBox)
    v -= GetPaddings().Top + GetBorders().Top + GetPaddings().Bottom + GetBorders().Bottom;
  v = std::max(v, 0.0f);
  return static_cast<float>(double(v) + TopEdges() + BottomEdges());
}

// The horizontal twin of ClampOuterHeight, with the same order of limits and the same need for
// settled margins.
float TOrlixRenderItem::ClampOuterWidth(float width, float base) const {
  const TOrlixCssProperties& css = GetCss();
  float v = width;
  if (!css.MaxWidth.IsPredefined()) v = std::min(v, css.MaxWidth.ToPx(base));
  if (!css.MinWidth.IsPredefined()) v = std::max(v, css.MinWidth.ToPx(base));
  if (css.BoxSizing == cssBoxSizingBorderBox)
    v -= GetPaddings().Left + GetBorders().Left + GetPaddings().Right + GetBorders().Right;
  v = std::max(v, 0.0f);
  return static_cast<float>(double(v) + LeftEdges() + RightEdges());
}

namespace {

// One axis of an absolutely positioned box: the near and far offsets, the size, the two margins
// and the edges. Near is left or top, Far right or bottom.
struct TAxis {
  // The lengths point into the style and are only read.
  const TOrlixCssLength *Near, *Far, *Size, *MarginNear, *MarginFar, *MaxSize;
  // These point at the item's own margins, so SolveAxis writes its auto margins straight into the
  // box although it takes the struct by value.
  float* MNear;
  float* MFar;
  float EdgesNear, EdgesFar;  // margin + padding + border on each side (margins as they are now)
  float PosSize;              // current content size
  float Static;               // static position of the content box
  float Cb;                   // containing block size
  bool Horizontal;
};

// Places the margin box on one axis; returns the new content size and sets Start (content start).
float SolveAxis(TAxis a, const TOrlixRenderItem& item, float& start) {
  // Picks one case from which of the near offset, far offset and size are set. In all of them top
  // and outer describe the margin box, and edges() must match the margins as they stand at the
  // end, because the result is outer less edges().
  const bool nearSet = !a.Near->IsPredefined(), farSet = !a.Far->IsPredefined(), sizeSet = !a.Size->IsPredefined();
  // All three are resolved up front, but a value counts only in the cases where its flag says it
  // is set.
  const float n = a.Near->ToPx(a.Cb), f = a.Far->ToPx(a.Cb), s = a.Size->ToPx(a.Cb);
  const bool autoMN = a.MarginNear->IsPredefined(), autoMF = a.MarginFar->IsPredefined();
  // Clears auto margins in the item and in the local edges together. It has to run before
  // clampOuter, which reads the edges back from the item; otherwise an earlier margin would be
  // counted in the outer size.
  auto zeroAuto = [&] {
    if (autoMN) {
      a.EdgesNear -= *a.MNear;
      *a.MNear = 0;
    }
    if (autoMF) {
      a.EdgesFar -= *a.MFar;
      *a.MFar = 0;
    }
  };
  auto edges = [&] { return a.EdgesNear + a.EdgesFar; };
  auto clampOuter = [&](float size) {
    return a.Horizontal ? item.ClampOuterWidth(size, a.Cb) : item.ClampOuterHeight(size, a.Cb);
  };
  float top = 0, outer = 0;
  // Only the far offset is set: the box keeps its laid-out size and is hung from the far side. In
  // a block of 200 with a size of 50, edges of 10 and a far offset of 20, outer is 60 and top is
  // 120.
  if (!nearSet && farSet && !sizeSet) {
    zeroAuto();
    outer = a.PosSize + edges();
    top = a.Cb - outer - f;
  } else if (!nearSet && !farSet && sizeSet) {
    zeroAuto();
    // Static is the content box's position, so the near edges come off to reach the margin box;
    // they are added back when start is computed.
    top = a.Static - a.EdgesNear;
    outer = clampOuter(s);
  } else if (nearSet && !farSet && !sizeSet) {
    zeroAuto();
    outer = a.PosSize + edges();
    top = n;
  } else if (!nearSet && farSet && sizeSet) {
    zeroAuto();
    outer = clampOuter(s);
    top = a.Cb - outer - f;
  } else if (nearSet && !farSet && sizeSet) {
    zeroAuto();
    outer = clampOuter(s);
    top = n;
  } else if (!nearSet && !farSet && !sizeSet) {
    zeroAuto();
    outer = a.PosSize + edges();
    top = a.Static - a.EdgesNear;
  } else if (sizeSet) {
    // All three set: the auto margins share what is left.
    zeroAuto();
    // Sized while the auto margins are still zero, so that the free space below is what they may
    // share.
    outer = clampOuter(s);
    top = n;
    // A block of 400 with offsets of 50 and a size of 100 without edges leaves 200, so two auto
    // margins get 100 each and the content starts at 150. With no auto margin the far offset gives
    // way, since top stays at the near one.
    const float free = a.Cb - outer - n - f;
    if (autoMN && autoMF) {
      const float half = free * 0.5f;
      // Horizontally a box too wide is not centred over its block: with 100 too little, the near
      // margin is 0 and the far one -100, so it sticks out on the far side. Vertically the lack is
      // split, -50 on each side.
      if (a.Horizontal && half < 0) {
        *a.MNear = 0;
        *a.MFar = free;
      } else {
        *a.MNear = half;
        *a.MFar = free - half;
      }
    } else if (autoMN) {
      *a.MNear = free;
    } else if (autoMF) {
      *a.MFar = free;
    }
    // The new margins go into both the edges and the outer size, so their difference, the content
    // size returned, does not change.
    if (autoMN) a.EdgesNear += *a.MNear;
    if (autoMF) a.EdgesFar += *a.MFar;
    outer += (autoMN ? *a.MNear : 0) + (autoMF ? *a.MFar : 0);
  } else {
    // Near and far set, size auto.
    zeroAuto();
    top = n;
    const int32_t autos = (autoMN ? 1 : 0) + (autoMF ? 1 : 0);
    // A replaced element keeps the size it was laid out with instead of stretching between the
    // offsets; what is left goes to its auto margins.
    if (item.GetElement() && item.GetElement()->IsReplaced()) {
      outer = a.PosSize;
      const float free = a.Cb - n - f - outer - edges();
      // Horizontally a lack of room is shared too and gives negative margins; vertically margins
      // take a surplus only.
      const bool share = a.Horizontal ? free != 0 : free > 0;
      if (share && autos > 0) {
        if (autoMN) {
          *a.MNear = free / static_cast<float>(autos);
          a.EdgesNear += *a.MNear;
        }
        if (autoMF) {
          *a.MFar = free / static_cast<float>(autos);
          a.EdgesFar += *a.MFar;
        }
      }
      // Added only now, after the margins had their share, so the outer size includes them.
      outer += edges();
    } else {
      // Offsets wider than the block leave the content no room, never less.
      outer = std::max(a.Cb - n - f, edges());
    }
    // A maximum narrows the stretched size, and the room it frees goes to the auto margins. In a
    // block of 400 with zero offsets, no edges and a maximum of 300, two auto margins get 50 each
    // and outer stays 400; without auto margins outer drops to 300 and the box stays at the near
    // offset.
    if (!a.MaxSize->IsPredefined()) {
      const float m = a.MaxSize->ToPx(a.Cb);
      if (m < outer - edges()) {
        const float free = outer - edges() - m;
        if (autos > 0) {
          if (autoMN) {
            *a.MNear = free / static_cast<float>(autos);
            a.EdgesNear += *a.MNear;
          }
          if (autoMF) {
            *a.MFar = free / static_cast<float>(autos);
            a.EdgesFar += *a.MFar;
          }
        }
        outer = m + edges();
      }
    }
  }
  // Edges hold the final margins here, so start is the content box's corner and the result its
  // size, the two values Pos stores.
  start = top + a.EdgesNear;
  return outer - edges();
}

// Lays a positioned box out in its containing block (cb, its padding box), before its offsets
// place it: its edges resolve against the block's width, and a width it does not set takes the
// room its offsets leave (from its static margin edge, staticLeft in the block, where both are auto),
// shrinking to its content unless both are set; never less than none. The room of the flow around
// its static position, which may be a measured box's, plays no part. (x, y) is where its margin
// box stood in its parent.
void LayOutInContainingBlock(TOrlixRenderItem& p, const TOrlixContainingBlock& cb, float staticLeft, float x, float y) {
  const TOrlixCssProperties& css = p.GetCss();
  const float cbw = cb.Width.Value;
  // Must come before LeftEdges and RightEdges are read below, which need the edges resolved
  // against this block.
  p.ResolveBoxEdges(cbw);
  TOrlixContainingBlock within = cb;
  // The width handed on can be narrower than the block, so the layout is told to keep the edges
  // just resolved; percentages taken again from the smaller width would come out different.
  within.Mode = kCbEdgesGiven;
  const bool autoWidth = css.Width.IsPredefined() && !(p.GetElement() && p.GetElement()->IsReplaced());
  const TOrlixCssLength &left = css.Offsets.Left, &right = css.Offsets.Right;
  if (autoWidth) {
    // In a block of 300, a right offset of 20 alone leaves 280 of room; with both offsets auto and
    // a static edge at 40 it is 260.
    const float l = !left.IsPredefined() ? left.ToPx(cbw) : right.IsPredefined() ? staticLeft : 0;
    const float r = right.IsPredefined() ? 0 : right.ToPx(cbw);
    within.Width.Value = std::max(cbw - l - r, p.LeftEdges() + p.RightEdges());
  }
  within.Width2.Value = within.Width.Value;
  // With both offsets set the box fills the space between them, so there is nothing to shrink.
  const bool shrinks = autoWidth && (left.IsPredefined() || right.IsPredefined());
  if (shrinks && ShrinksByMeasure(p)) {
    // Laid out once, at the width its content's measures give it in that room, its edges kept as
    // its containing block resolves them.
    const float content = ShrunkContentWidth(p, cb, within.Width.Value);
    TOrlixContainingBlock at = AtContentWidth(p, within, content);
    at.Mode |= kCbEdgesGiven;
    p.LayoutAt(at, nullptr, false, x, y);
    return;
  }
  // Content that cannot be measured beforehand is laid out in the full room first. If it reports
  // needing less than the outer width it got, a second layout at that width makes the box fit.
  const float cw = p.LayoutAt(within, nullptr, false, x, y);
  if (shrinks && cw < p.OuterWidth()) {
    within.Width.Value = within.Width2.Value = cw;
    p.LayoutAt(within, nullptr, false, x, y);
  }
}

}  // namespace

// Places one box of this box's list: finds the containing block, lays the box out in it, solves
// the vertical and then the horizontal axis, and lays it out again if either changed its size. An
// absolute box ends with Pos in its parent's content frame, a fixed one with Pos in the
// viewport's; painting and hit testing depend on that difference.
void TOrlixRenderItem::PlacePositioned(TOrlixRenderItem* p, const TOrlixPosition& viewport) {
  const TOrlixCssProperties& css = p->GetCss();
  const bool fixed = css.Position == cssPositionFixed;
  float cbw = 0, cbh = 0;
  // Fixed boxes, and absolute ones that found no positioned ancestor, are placed against the
  // viewport.
  if (fixed || (!Parent && GetCss().Position == cssPositionStatic)) {
    cbw = viewport.Width;
    cbh = viewport.Height;
  } else {
    // Pos holds the content size; the containing block is the padding box, so the paddings are
    // added.
    cbw = static_cast<float>(double(Pos.Width) + GetPaddings().Left + GetPaddings().Right);
    cbh = static_cast<float>(double(Pos.Height) + GetPaddings().Top + GetPaddings().Bottom);
  }
  float dx = 0, dy = 0;
  GetStaticOffset(p, dx, dy);
  // The margin box's corner where the flow put it (NoteStaticPosition), kept while the box's edges
  // are resolved anew.
  float x = p->Pos.X - p->LeftEdges(), y = p->Pos.Y - p->TopEdges();
  TOrlixPosition area;
  if (!fixed && PositionedChildArea(*p, area)) {
    // An area of this box is the containing block, and the box's static position is its corner:
    // the offsets below are taken from the area's corner (dx, dy go from the parent's content box
    // to there).
    x = area.X - dx;
    y = area.Y - dy;
    dx -= area.X;
    dy -= area.Y;
    cbw = area.Width;
    cbh = area.Height;
  }
  TOrlixContainingBlock cb;
  cb.Init();
  cb.Width.Value = cbw;
  cb.Height.Value = cbh;
  // x + dx is the static margin edge seen from the containing block, the start of the room when
  // left and right are both auto.
  LayOutInContainingBlock(*p, cb, x + dx, x, y);
  // Read after the layout, which has put the content box at its final edges; staticX and staticY
  // are that position in the containing block's frame.
  const float staticX = p->Pos.X + dx, staticY = p->Pos.Y + dy;
  bool changed = false;
  // The size and edges are copied from the layout just done, so the axes can be solved only after
  // it. The margin pointers come from EditMargins, which lets the auto margins found reach the
  // box.
  TAxis v{&css.Offsets.Top,
          &css.Offsets.Bottom,
          &css.Height,
          &css.Margins.Top,
          &css.Margins.Bottom,
          &css.MaxHeight,
          &p->EditMargins().Top,
          &p->EditMargins().Bottom,
          p->TopEdges(),
          p->BottomEdges(),
          p->Pos.Height,
          staticY,
          cbh,
          false};
  float top = 0;
  const float height = SolveAxis(v, *p, top);
  p->Pos.Y = top;
  if (p->Pos.Height != height) {
    p->Pos.Height = height;
    changed = true;
  }
  TAxis h{&css.Offsets.Left,
          &css.Offsets.Right,
          &css.Width,
          &css.Margins.Left,
          &css.Margins.Right,
          &css.MaxWidth,
          &p->EditMargins().Left,
          &p->EditMargins().Right,
          p->LeftEdges(),
          p->RightEdges(),
          p->Pos.Width,
          staticX,
          cbw,
          true};
  float left = 0;
  const float width = SolveAxis(h, *p, left);
  p->Pos.X = left;
  if (p->Pos.Width != width) {
    p->Pos.Width = width;
    changed = true;
  }
  // The solved position counts from the containing block; taking off the static offset turns it
  // into the parent's content frame that Pos is kept in. A fixed box skips this and stays in
  // viewport coordinates.
  if (!fixed) {
    p->Pos.X -= dx;
    p->Pos.Y -= dy;
  }
  if (changed) {
    // Pos already holds the solved place and size, and the layout below may write it, so it is put
    // back afterwards.
    const TOrlixPosition saved = p->Pos;
    float w2 = p->Pos.Width, h2 = p->Pos.Height;
    // The final size is passed in the terms of the box's sizing: 100 of content with 10 of padding
    // and a border of 1 on each side is handed over as 122 for a border-box, and as 100 otherwise.
    if (css.BoxSizing == cssBoxSizingBorderBox) {
      w2 += p->GetPaddings().Left + p->GetBorders().Left + p->GetPaddings().Right + p->GetBorders().Right;
      h2 += p->GetPaddings().Top + p->GetBorders().Top + p->GetPaddings().Bottom + p->GetBorders().Bottom;
    }
    p->LayoutAt(cb.WithWidthHeight(kCbFinalWidth | kCbFinalHeight, w2, h2), nullptr, true, p->Pos.X - p->LeftEdges(),
                p->Pos.Y - p->TopEdges());
    p->Pos = saved;
  }
  if (fixed) {
    TOrlixPosition rect = p->Pos;
    // CalcBounds grows the content box to the painted extent, including children that overflow
    // visibly. The origin is zero since a fixed box's Pos needs no ancestor added, and the result
    // goes to the root's list if there is one.
    p->CalcBounds(rect, 0, 0);
    TOrlixRenderItem* root = GetRoot();
    const TOrlixBoxExtras* extras = root->FindExtras();
    if (extras && extras->FixedBoxes) extras->FixedBoxes->push_back(rect);
  }
}

// Mode 1 places just the absolute boxes of this list, mode 2 just the fixed ones, and 0 both. The
// mode holds for this list alone: the recursion uses 0.
void TOrlixRenderItem::LayoutPositioned(uint8_t mode) {
  TOrlixBoxExtras* extras = FindExtras();
  if (!extras) return;
  TOrlixPosition viewport;
  if (TOrlixContainer* c = GetContainer()) viewport = c->GetViewport();
  for (TOrlixRenderItem* p : extras->PositionedChildren) {
    const TOrlixCssProperties& css = p->GetCss();
    const bool place = css.Display != cssDisplayNone && ((css.Position == cssPositionAbsolute && mode != 2) ||
                                                         (css.Position == cssPositionFixed && mode != 1));
    if (place) PlacePositioned(p, viewport);
    // Runs after the box has been placed, because its own size is the containing block of the
    // boxes listed on it.
    p->LayoutPositioned(0);
  }
  auto& list = extras->PositionedChildren;
  // An insertion sort that swaps only on a strictly greater z-index, so equal ones keep document
  // order: 1, 0, 1 becomes 0 followed by the two 1s in their old order.
  for (size_t i = 1; i < list.size(); ++i) {
    for (size_t j = i; j > 0 && list[j - 1]->GetZIndex() > list[j]->GetZIndex(); --j) std::swap(list[j], list[j - 1]);
  }
}

// Each value stands for one pass over the subtree in painting and hit testing; a repeated value
// would paint the same boxes twice, hence the removal of duplicates.
std::vector<int32_t> TOrlixRenderItem::DistinctZIndexes() const {
  std::vector<int32_t> z;
  const TOrlixBoxExtras* extras = FindExtras();
  if (!extras) return z;
  for (const TOrlixRenderItem* p : extras->PositionedChildren) z.push_back(p->GetZIndex());
  std::sort(z.begin(), z.end());
  z.erase(std::unique(z.begin(), z.end()), z.end());
  return z;
}

// ---------------------------------------------------------------------------------------------
// Painting.

void TOrlixRenderItem::DrawStackingContext(TOrlixCanvas& canvas, const TOrlixPosition& clip, bool withPositioned,
                                           float x, float y) {
  // Paints what is inside the box; the caller has drawn the box itself already, so even children
  // with a negative z-index land above its background.
  if (Skipped || GetCss().Display == cssDisplayNone) return;
  const TOrlixBoxExtras* extras = FindExtras();
  // Floats and atomic inlines come here with withPositioned false: they are not positioned, so
  // positioned boxes inside them are listed on an ancestor, and its positioned pass paints them.
  if (!withPositioned || !extras || extras->PositionedChildren.empty()) {
    DrawChildren(canvas, clip, kPaintBlocks, 0, x, y);
    DrawChildren(canvas, clip, kPaintFloats, 0, x, y);
    DrawChildren(canvas, clip, kPaintInlines, 0, x, y);
    return;
  }
  const std::vector<int32_t> z = DistinctZIndexes();
  for (int32_t v : z) {
    if (v < 0) DrawChildren(canvas, clip, kPaintPositioned, v, x, y);
  }
  DrawChildren(canvas, clip, kPaintBlocks, 0, x, y);
  DrawChildren(canvas, clip, kPaintFloats, 0, x, y);
  DrawChildren(canvas, clip, kPaintInlines, 0, x, y);
  for (int32_t v : z) {
    if (v >= 0) DrawChildren(canvas, clip, kPaintPositioned, v, x, y);
  }
}

// Paints the content of a box that is not positioned but has opacity. Its positioned descendants
// are listed on an ancestor, so their z-indexes are picked out of that list. The ancestor's own
// positioned passes skip a group, so these boxes are painted here, once and under the group's
// opacity.
void TOrlixRenderItem::DrawStackingGroup(TOrlixCanvas& canvas, const TOrlixPosition& clip, float x, float y) {
  TOrlixRenderItem* a = Parent;
  while (a && a->GetCss().Position == cssPositionStatic && a->Parent) a = a->Parent;
  std::vector<int32_t> z;
  const TOrlixBoxExtras* extras = a ? a->FindExtras() : nullptr;
  if (extras) {
    for (const TOrlixRenderItem* p : extras->PositionedChildren) {
      // Climbs from the listed box towards the owner; passing through this box proves it lies
      // inside.
      for (const TOrlixRenderItem* up = p->Parent; up && up != a; up = up->Parent) {
        if (up == this) {
          z.push_back(p->GetZIndex());
          break;
        }
      }
    }
  }
  std::sort(z.begin(), z.end());
  z.erase(std::unique(z.begin(), z.end()), z.end());
  for (int32_t v : z) {
    if (v < 0) DrawChildren(canvas, clip, kPaintPositioned, v, x, y);
  }
  DrawChildren(canvas, clip, kPaintBlocks, 0, x, y);
  DrawChildren(canvas, clip, kPaintFloats, 0, x, y);
  DrawChildren(canvas, clip, kPaintInlines, 0, x, y);
  for (int32_t v : z) {
    if (v >= 0) DrawChildren(canvas, clip, kPaintPositioned, v, x, y);
  }
}

// Paints one step of the stacking order for the children: k itself if it belongs to the step, then
// whatever lies deeper. (x, y) is the origin of the frame this box's Pos counts from. Boxes that
// paint as a unit clear normal, which stops a second descent into them.
void TOrlixRenderItem::DrawChildren(TOrlixCanvas& canvas, const TOrlixPosition& clip, uint8_t step, int32_t zIndex,
                                    float x, float y) {
  float sx = 0, sy = 0;
  GetScrollOffsets(sx, sy);
  // The origin of the children's frame; scrolling moves the content the opposite way, so the
  // offsets are subtracted.
  const float dx = Pos.X + x - sx, dy = Pos.Y + y - sy;
  TOrlixContainer* c = GetContainer();
  const TOrlixCssProperties& own = GetCss();
  bool clipped = false;
  // Content is clipped to the padding box. An inline box has no single rectangle to clip to and is
  // left out.
  if (c && (own.Overflow != cssOverflowVisible || own.OverflowX != cssOverflowVisible) &&
      own.Display != cssDisplayInline) {
    TOrlixPosition rect = TOrlixPosition::Make(Pos.X + x, Pos.Y + y, Pos.Width, Pos.Height);
    rect.Inflate(GetPaddings());
    TOrlixCornerRadii radii;
    // Only the horizontal overflow is clipped here, so the rectangle is stretched a million pixels
    // up and down, and the corners stay square.
    if (own.Overflow == cssOverflowVisible) {
      rect.Y -= 1e6f;
      rect.Height += 2e6f;
    } else {
      const TOrlixPosition border = BorderBox();
      radii = own.Borders.Radius.ToPixels(border.Width, border.Height);
      // The clip follows the inner side of the border, so the outer radii shrink by the border
      // widths.
      radii.Deflate(GetBorders());
    }
    c->SetClip(canvas, rect, radii);
    clipped = true;
  }
  for (auto& owned : Children) {
    TOrlixRenderItem* k = owned.get();
    if (!k || k->Skipped || k->Display() == cssDisplayNone) continue;
    // Culling by bounds works only for boxes that paint in this frame; transformed, fixed, sticky
    // and scrolling content, and ancestors of such boxes, carry PaintUnbounded and are walked
    // regardless.
    if (!k->PaintUnbounded && !Overlaps(k->GetPaintBounds(), dx, dy, clip)) continue;
    const TOrlixCssProperties& css = k->GetCss();
    // Holds back only the box's own painting. The children are still walked, since a descendant
    // can be visible inside a hidden box.
    const bool drawSelf = k->IsVisible();
    // A text run shares its element's style, and with it the element's opacity, which its
    // element's group already applies: the run adds no group of its own.
    const float opacity = k->Display() == cssDisplayInlineText ? 1.f : css.Opacity;
    // Such a box is painted whole in the blocks step, and its subtree is skipped in the others.
    // Inline, floated and positioned boxes with opacity push theirs in their own step instead.
    const bool group = opacity < 1 && !IsInlineLevel(*k) && !IsFloated(*k) && !k->Positioned;
    float ox = 0, oy = 0;
    // The shift is computed from the unshifted Pos, applied for the painting of this child, and
    // taken back at the end of the loop body. It is stored in the extras because hit testing runs
    // later, when Pos is back at its flow position.
    if (step == kPaintPositioned && IsSticky(*k)) {
      k->GetStickyOffset(c, ox, oy, dx, dy);
      k->GetExtras().StickyOffsetX = ox;
      k->GetExtras().StickyOffsetY = oy;
      k->Pos.X += ox;
      k->Pos.Y += oy;
    }
    bool degenerate = false, applied = false;
    if (k->HasTransform()) {
      TOrlixAffineMatrix m;
      // A fixed box's Pos already counts from the viewport, so no parent origin goes into its
      // matrix.
      const bool ok = IsFixedPosition(*k) ? k->GetTransformMatrix(m, 0, 0) : k->GetTransformMatrix(m, dx, dy);
      // A degenerate transform leaves both normal and the group branch off, so neither the box nor
      // its content is painted.
      degenerate = ok && IsDegenerateMatrix(m);
      if (ok && !degenerate && c && c->SupportsTransform()) {
        c->SaveDrawState(canvas);
        c->ApplyTransform(canvas, m.A, m.B, m.C, m.D, m.E, m.F);
        applied = true;
      }
    }
    bool pushed = false;
    bool normal = !degenerate && !group;
    // The group of the box's painting needs no more room than its bounds where they are known.
    TOrlixPosition area;
    const bool bounded = opacity < 1 && k->GetGroupBounds(area);
    // Meaningful only when bounded is true; otherwise the opacity group is pushed without an area.
    area.X += dx;
    area.Y += dy;
    auto push = [&] {
      pushed = opacity < 1;
      if (pushed && c) c->PushOpacity(canvas, opacity, bounded ? &area : nullptr);
    };
    // Clears pushed, so the second pop at the end of the normal branch does nothing for boxes that
    // have already closed their group.
    auto pop = [&] {
      if (pushed && c) c->PopOpacity(canvas);
      pushed = false;
    };
    if (group && step == kPaintBlocks && !degenerate) {
      if (c) c->PushOpacity(canvas, opacity, bounded ? &area : nullptr);
      if (drawSelf) k->DrawSelf(canvas, clip, dx, dy);
      k->DrawStackingGroup(canvas, clip, dx, dy);
      if (c) c->PopOpacity(canvas);
    } else if (normal) {
      switch (step) {
        case kPaintBlocks:
          if (!IsInlineLevel(*k) && !IsFloated(*k) && !k->Positioned && drawSelf) k->DrawSelf(canvas, clip, dx, dy);
          break;
        case kPaintFloats:
          if (IsFloated(*k) && !k->Positioned) {
            push();
            if (drawSelf) k->DrawSelf(canvas, clip, dx, dy);
            k->DrawStackingContext(canvas, clip, false, dx, dy);
            pop();
            normal = false;
          }
          break;
        case kPaintInlines:
          if (IsInlineLevel(*k) && !IsFloated(*k) && !k->Positioned) {
            push();
            if (drawSelf) k->DrawSelf(canvas, clip, dx, dy);
            // An atomic inline paints all its content now. A plain inline box leaves its opacity
            // group open here, so the descent below paints its children within it before the last
            // pop.
            if (IsAtomicInlineDisplay(css.Display)) {
              k->DrawStackingContext(canvas, clip, false, dx, dy);
              pop();
              normal = false;
            }
          }
          break;
        case kPaintPositioned:
          if (k->Positioned && k->GetZIndex() == zIndex) {
            push();
            // Fixed boxes are painted from the origin, not from their parent's frame.
            const float px = IsFixedPosition(*k) ? 0 : dx, py = IsFixedPosition(*k) ? 0 : dy;
            if (drawSelf) k->DrawSelf(canvas, clip, px, py);
            k->DrawStackingContext(canvas, clip, true, px, py);
            pop();
            normal = false;
          }
          break;
        default:
          break;
      }
      if (normal) {
        if (step == kPaintPositioned) {
          // Goes through floats and atomic inlines as well, because positioned boxes inside them
          // belong to this pass. A positioned child with another z-index is not entered: it owns
          // the boxes listed on it.
          if (!k->Positioned) k->DrawChildren(canvas, clip, kPaintPositioned, zIndex, dx, dy);
        } else if (!IsFloated(*k) && !k->Positioned && !IsAtomicInlineDisplay(css.Display)) {
          k->DrawChildren(canvas, clip, step, zIndex, dx, dy);
        }
        pop();
      }
    }
    if (applied) c->RestoreDrawState(canvas);
    if (ox != 0 || oy != 0) {
      k->Pos.X -= ox;
      k->Pos.Y -= oy;
    }
  }
  // After this the scrollbars are drawn free of the content clip. They come with the inlines step,
  // above this box's flow content and below positioned children of z-index 0 and up.
  if (clipped) c->DelClip(canvas);
  if (step == kPaintInlines && GetScrollView() && c) {
    DrawScrollbars(canvas, c, TOrlixPosition::Make(Pos.X + x, Pos.Y + y, Pos.Width, Pos.Height));
  }
}

bool TOrlixRenderItem::HasTransform() const { return GetCss().HasTransform(); }

// Builds the transform in the frame whose origin is passed in, around the transform origin: move
// that point to zero, apply the operations, move back. A border box starting at 100 and 50 wide
// with an origin of 50% turns around x = 125. Returns false, with m untouched, when there are no
// operations.
bool TOrlixRenderItem::GetTransformMatrix(TOrlixAffineMatrix& m, float originX, float originY) const {
  const TOrlixCssProperties& css = GetCss();
  if (css.TransformOps.empty()) return false;
  const float w = static_cast<float>(double(Pos.Width) + GetPaddings().Left + GetPaddings().Right + GetBorders().Left +
                                     GetBorders().Right);
  const float h = static_cast<float>(double(Pos.Height) + GetPaddings().Top + GetPaddings().Bottom + GetBorders().Top +
                                     GetBorders().Bottom);
  // A box without an element has no document to resolve lengths with and falls back on the plain
  // conversion.
  const TOrlixDocument* doc = Element ? Element->GetDocument() : nullptr;
  auto px = [&](const TOrlixCssLength& l, float base) {
    return doc ? doc->LengthToPx(l, css.FontMetrics, base) : l.ToPx(base);
  };
  const float ox = static_cast<float>(double(originX) + Pos.X - GetPaddings().Left - GetBorders().Left) +
                   px(css.TransformOriginX, w);
  const float oy =
      static_cast<float>(double(originY) + Pos.Y - GetPaddings().Top - GetBorders().Top) + px(css.TransformOriginY, h);
  TOrlixAffineMatrix t = AffineIdentity();
  for (const TOrlixTransformOp& op : css.TransformOps) {
    TOrlixAffineMatrix k;
    switch (op.Kind) {
      case otkTranslate:
        k = AffineTranslation(px(op.X, w), px(op.Y, h));
        break;
      case otkScale:
        k = AffineScaling(op.Values[0], op.Values[1]);
        break;
      case otkRotate:
        k = AffineRotation(op.Values[0]);
        break;
      case otkSkew:
        k = AffineSkew(op.Values[0], op.Values[1]);
        break;
      case otkMatrix:
        k = TOrlixAffineMatrix{op.Values[0], op.Values[1], op.Values[2], op.Values[3], op.Values[4], op.Values[5]};
        break;
      default:
        // Goes on with the next operation, so the unset k is never multiplied in.
        continue;
    }
    // The operation listed last acts on the point first: for translate(10px) scale(2), a point 5
    // from the origin goes to 10 and then to 20.
    t = AffineMultiply(t, k);
  }
  m = AffineMultiply(AffineMultiply(AffineTranslation(ox, oy), t), AffineTranslation(-ox, -oy));
  return true;
}

// Tells whether a matrix is unusable for painting: a component that is not a number or exceeds ten
// million, or an area squashed to nearly nothing.
bool TOrlixRenderItem::IsDegenerateMatrix(const TOrlixAffineMatrix& m) {
  const float v[6] = {m.A, m.B, m.C, m.D, m.E, m.F};
  for (float f : v) {
    if (std::isnan(f) || std::fabs(f) > 1e7f) return true;
  }
  const double a = m.A, b = m.B, c = m.C, d = m.D;
  // The determinant is compared with the size of the components, so a small but regular scale
  // passes: 0.001 on both axes gives 1e-6 against a limit of 2e-15, while scale(1, 0) gives 0 and
  // fails. The equality catches the all-zero matrix.
  return std::fabs(a * d - b * c) <= 1e-9 * (a * a + b * b + c * c + d * d);
}

bool TOrlixRenderItem::HasDegenerateTransform() const {
  if (!HasTransform()) return false;
  TOrlixAffineMatrix m;
  return GetTransformMatrix(m, 0, 0) && IsDegenerateMatrix(m);
}

// A text run takes its visibility from the parent element. A box without an element counts as
// visible.
bool TOrlixRenderItem::IsVisible() const {
  if (Skipped || GetCss().Display == cssDisplayNone) return false;
  const TOrlixElement* e = Element;
  if (e && e->IsText() && e->GetParent()) e = e->GetParent();
  return !e || e->GetCss().Visibility == cssVisibilityVisible;
}

// Finds how far a sticky box shifts from its flow position to keep its offset from the viewport's
// edge. (x, y) is the origin of the parent's content box with scrolling applied, so the edges
// below can be compared with the viewport. The shift is limited so that the margin box stays
// within the parent.
void TOrlixRenderItem::GetStickyOffset(TOrlixContainer* container, float& dx, float& dy, float x, float y) const {
  dx = dy = 0;
  if (!Parent) return;
  const TOrlixCssProperties& css = GetCss();
  const float mt = y + Pos.Y - TopEdges(), mb = y + Pos.Y + Pos.Height + BottomEdges();
  const float ml = x + Pos.X - LeftEdges(), mr = x + Pos.X + Pos.Width + RightEdges();
  const float pt = y, pb = y + Parent->Pos.Height, pl = x, pr = x + Parent->Pos.Width;
  // The viewport is asked for at most once, and only when a bottom or right offset needs its size.
  bool haveViewport = false;
  TOrlixPosition vp;
  auto viewport = [&]() -> const TOrlixPosition& {
    if (!haveViewport && container) vp = container->GetViewport();
    haveViewport = true;
    return vp;
  };
  if (!css.Offsets.Top.IsPredefined()) {
    const float t = css.Offsets.Top.GetValue();
    // With an offset of 10, a margin box from -30 to 20 and a parent ending at 100, the box moves
    // down by 40. If the parent ends at 50, it stops at 30. The maximum with zero keeps it from
    // being pulled up when the parent has no room.
    if (mt < t) dy = std::max(std::min(t - mt, pb - mb), 0.0f);
  } else if (!css.Offsets.Bottom.IsPredefined()) {
    const float b = css.Offsets.Bottom.GetValue();
    const float limit = viewport().Height - b;
    if (limit < mb) dy = std::min(std::max(limit - mb, pt - mt), 0.0f);
  }
  if (!css.Offsets.Left.IsPredefined()) {
    const float l = css.Offsets.Left.GetValue();
    if (ml < l) dx = std::max(std::min(l - ml, pr - mr), 0.0f);
  } else if (!css.Offsets.Right.IsPredefined()) {
    const float r = css.Offsets.Right.GetValue();
    const float limit = viewport().Width - r;
    if (limit < mr) dx = std::min(std::max(limit - mr, pl - ml), 0.0f);
  }
}

void TOrlixRenderItem::GetThumbGeometry(float track, float maxScroll, float scroll, float& offset, float& length) {
  // The thumb takes the share of the track that the visible part has of the content. A track of
  // 200 with 600 to scroll gives 50; scrolled by 300, half the way, it sits at half of the
  // remaining 150, which is 75.
  length = track * track / (track + maxScroll);
  // Kept at least 24 long, but the track's own length has the last word, so a track of 15 gets a
  // thumb of 15.
  length = std::min(std::max(length, 24.0f), track);
  offset = (track - length > 0 && maxScroll > 0) ? scroll / maxScroll * (track - length) : 0;
}

void TOrlixRenderItem::DrawScrollbars(TOrlixCanvas& canvas, TOrlixContainer* container,
                                      const TOrlixPosition& box) const {
  const TOrlixScrollView* view = GetScrollView();
  if (!view || !container) return;
  const TOrlixWebColor color = TOrlixWebColor::Make(128, 128, 128, 160);
  const TOrlixCornerRadii radii = TOrlixCornerRadii::Uniform(3);
  float offset = 0, length = 0;
  if (view->GetMaxScrollY() > 0) {
    GetThumbGeometry(box.Height, view->GetMaxScrollY(), view->GetScrollY(), offset, length);
    // The bar is 6 thick and starts 8 before the far edge, which leaves a gap of 2.
    container->DrawSolidColor(canvas, TOrlixPosition::Make(box.X + box.Width - 10 + 2, box.Y + offset, 6, length),
                              radii, color);
  }
  if (view->GetMaxScrollX() > 0) {
    GetThumbGeometry(box.Width, view->GetMaxScrollX(), view->GetScrollX(), offset, length);
    container->DrawSolidColor(canvas, TOrlixPosition::Make(box.X + offset, box.Y + box.Height - 10 + 2, length, 6),
                              radii, color);
  }
}

// ---------------------------------------------------------------------------------------------
// Document size and bounds.

void TOrlixRenderItem::FinishLayout(TOrlixLayoutWalk& walk, TOrlixSize* size, float x, float y, bool insideTransform) {
  // One walk over the laid-out tree that, on the way down, gathers positioned boxes and measures
  // the document, and on the way up sets the scroll state, paint bounds and PaintUnbounded of each
  // box from its children's.
  const TOrlixCssProperties& css = GetCss();
  // Emptied before the children are visited, since they and their descendants add themselves to
  // this list or to one further up that has already been emptied.
  if (TOrlixBoxExtras* extras = walk.Collect ? FindExtras() : nullptr) extras->PositionedChildren.clear();
  TOrlixSize inner;
  float cx = 0, cy = 0;
  // Null means that nothing below is measured, &inner that the content is measured in this box's
  // own frame, and size itself that it counts towards the same total.
  TOrlixSize* childSize = AddToDocumentSize(css, size, x, y, inner, cx, cy);
  const bool transformed = insideTransform || css.HasTransform();
  float left, top, right, bottom;
  OwnPaintEdges(*this, css, left, top, right, bottom);
  bool unbounded = false, escapes = false;
  for (auto& owned : Children) {
    TOrlixRenderItem* k = owned.get();
    if (!k) continue;
    if (walk.Collect) GatherPositioned(walk, k);
    k->FinishLayout(walk, childSize, cx, cy, transformed);
    // Tested after the recursion: a hidden child still has its own state refreshed, but it adds
    // nothing to the bounds.
    if (k->Skipped || k->Display() == cssDisplayNone) continue;
    unbounded = unbounded || k->PaintUnbounded;
    // A box unbounded only for being inside a transform still paints within its bounds in the
    // transform's frame: its bounds count, though painting culls by none of them.
    TOrlixPosition bounds;
    if (MovesOwnPainting(*k, bounds)) {
      escapes = true;
      continue;
    }
    // The child's bounds are in this box's content frame; adding Pos brings them into the frame
    // this box's own bounds are kept in.
    left = std::min(left, Pos.X + bounds.X);
    top = std::min(top, Pos.Y + bounds.Y);
    right = std::max(right, Pos.X + bounds.Right());
    bottom = std::max(bottom, Pos.Y + bounds.Bottom());
  }
  // Clipping boxes and tables are measured into inner too, but only a scrolling box makes use of
  // the result.
  if (childSize == &inner && Scrolls(css)) SetScrollContent(walk, inner);
  // Comes after SetScrollContent, because a scroll view created there already makes the box
  // unbounded.
  PaintUnbounded = unbounded || transformed || css.Position == cssPositionFixed || css.Position == cssPositionSticky ||
                   GetScrollView() != nullptr;
  if (TOrlixPaintBoundsSlot* slot = Children.Payload()) {
    slot->Bounds = TOrlixPosition::Make(left, top, right - left, bottom - top);
    slot->Set = true;
    slot->Escapes = escapes;
  }
}

// Gives bounds for an opacity group only where they hold everything painted. Being inside a
// transform does not matter here, as the group lies in the same transformed frame; a child that
// escapes does.
bool TOrlixRenderItem::GetGroupBounds(TOrlixPosition& bounds) const {
  const TOrlixCssProperties& css = GetCss();
  const TOrlixPaintBoundsSlot* slot = Children.Payload();
  if (css.Position == cssPositionFixed || css.Position == cssPositionSticky || GetScrollView() != nullptr ||
      (slot && slot->Escapes))
    return false;
  bounds = GetPaintBounds();
  return true;
}

TOrlixPosition TOrlixRenderItem::GetPaintBounds() const {
  const TOrlixPaintBoundsSlot* slot = Children.Payload();
  // Without a filled slot only the box's own painting is known, so its edges are worked out on the
  // spot.
  if (slot && slot->Set) return slot->Bounds;
  float left, top, right, bottom;
  OwnPaintEdges(*this, GetCss(), left, top, right, bottom);
  return TOrlixPosition::Make(left, top, right - left, bottom - top);
}

// Enlarges size by this box and returns where its children are to be measured, with (cx, cy) as
// the origin of their frame. When inner is returned, cx and cy keep the zero the caller gave them,
// since that content is measured from its own corner.
TOrlixSize* TOrlixRenderItem::AddToDocumentSize(const TOrlixCssProperties& css, TOrlixSize* size, float x, float y,
                                                TOrlixSize& inner, float& cx, float& cy) const {
  if (!size) return nullptr;
  // Inline boxes and table rows count by their fragments, and what they hold is not measured
  // further.
  if (css.Display == cssDisplayInline || css.Display == cssDisplayTableRow) {
    TOrlixScratchList<TOrlixPosition> boxes;
    GetBoxes(*boxes);
    for (const auto& b : *boxes) {
      size->Width = std::max(size->Width, x + b.X + b.Width);
      size->Height = std::max(size->Height, y + b.Y + b.Height);
    }
    return nullptr;
  }
  if (Skipped || css.Display == cssDisplayNone) return nullptr;
  // The fixed box itself does not make the document larger.
  if (css.Position != cssPositionFixed) {
    const TOrlixPosition m = MarginBox();
    size->Width = std::max(size->Width, x + m.Right());
    size->Height = std::max(size->Height, y + m.Bottom());
  }
  // A scrolling box's content is measured in its own frame; what a clipping box or a table holds
  // adds nothing, though its scrolling descendants still get their scroll state.
  if (Scrolls(css) || css.Overflow != cssOverflowVisible || css.Display == cssDisplayTable) return &inner;
  // A fixed box's Pos is in document coordinates already.
  cx = (css.Position == cssPositionFixed ? 0 : x) + Pos.X;
  cy = (css.Position == cssPositionFixed ? 0 : y) + Pos.Y;
  return size;
}

// An existing view is resized rather than replaced. The extras own it; the walk's list holds plain
// pointers, which are good only as long as the box keeps that view.
void TOrlixRenderItem::SetScrollContent(TOrlixLayoutWalk& walk, const TOrlixSize& content) {
  std::unique_ptr<TOrlixScrollView>& view = GetExtras().ScrollView;
  if (view)
    view->Resize(Pos, content);
  else
    view = std::make_unique<TOrlixScrollView>(Pos, content);
  walk.Resized.push_back(view.get());
}

// Enlarges rect by this border box and, where overflow is visible, by its descendants. Fixed
// children are left out since their Pos counts from another frame. rect must already hold a
// rectangle on entry, because it is united with, never reset.
void TOrlixRenderItem::CalcBounds(TOrlixPosition& rect, float x, float y) {
  const TOrlixCssProperties& css = GetCss();
  if (Skipped || css.Display == cssDisplayNone) return;
  TOrlixPosition b = TOrlixPosition::Make(
      x + Pos.X - GetPaddings().Left - GetBorders().Left, y + Pos.Y - GetPaddings().Top - GetBorders().Top,
      Pos.Width + GetPaddings().Left + GetPaddings().Right + GetBorders().Left + GetBorders().Right,
      Pos.Height + GetPaddings().Top + GetPaddings().Bottom + GetBorders().Top + GetBorders().Bottom);
  TOrlixAffineMatrix m;
  if (HasTransform() && GetTransformMatrix(m, x, y)) {
    if (IsDegenerateMatrix(m)) return;
    // The subtree is gathered untransformed and then moved as one rectangle: its four corners are
    // transformed and their extent taken, so a 100 by 20 box turned by 90 degrees counts as 20 by
    // 100. Nested transforms have been applied by the inner calls by then.
    TOrlixPosition local = b;
    if (css.Overflow == cssOverflowVisible) {
      for (auto& c : Children) {
        if (c && !IsFixedPosition(*c)) c->CalcBounds(local, x + Pos.X, y + Pos.Y);
      }
    }
    const float xs[4] = {local.X, local.Right(), local.X, local.Right()};
    const float ys[4] = {local.Y, local.Y, local.Bottom(), local.Bottom()};
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (int i = 0; i < 4; ++i) {
      float tx = 0, ty = 0;
      AffineTransformPoint(m, xs[i], ys[i], tx, ty);
      if (i == 0) {
        minX = maxX = tx;
        minY = maxY = ty;
      } else {
        minX = std::min(minX, tx);
        maxX = std::max(maxX, tx);
        minY = std::min(minY, ty);
        maxY = std::max(maxY, ty);
      }
    }
    Union(rect, TOrlixPosition::Make(minX, minY, maxX - minX, maxY - minY));
    return;
  }
  Union(rect, b);
  if (css.Overflow == cssOverflowVisible) {
    for (auto& c : Children) {
      if (c && !IsFixedPosition(*c)) c->CalcBounds(rect, x + Pos.X, y + Pos.Y);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Hit testing.

TOrlixElement* TOrlixRenderItem::GetElementByPoint(TOrlixHitFilter filter, void* data, float x, float y, float cx,
                                                   float cy) {
  // Asks in the reverse of the painting order, so the topmost box answers first: positive
  // z-indexes from high to low, zero, inlines, floats, blocks, negative ones, and the box itself
  // last. (x, y) is in the frame of this box's Pos; (cx, cy) is passed down unchanged for fixed
  // boxes. A null filter accepts everything.
  if (Skipped || GetCss().Display == cssDisplayNone) return nullptr;
  const std::vector<int32_t> z = DistinctZIndexes();
  for (auto it = z.rbegin(); it != z.rend(); ++it) {
    if (*it <= 0) continue;
    if (TOrlixElement* r = FindChildAtPoint(kPaintPositioned, *it, filter, data, x, y, cx, cy)) return r;
  }
  if (std::find(z.begin(), z.end(), 0) != z.end()) {
    if (TOrlixElement* r = FindChildAtPoint(kPaintPositioned, 0, filter, data, x, y, cx, cy)) return r;
  }
  for (uint8_t step : {kPaintInlines, kPaintFloats, kPaintBlocks}) {
    if (TOrlixElement* r = FindChildAtPoint(step, 0, filter, data, x, y, cx, cy)) return r;
  }
  for (auto it = z.rbegin(); it != z.rend(); ++it) {
    if (*it >= 0) continue;
    if (TOrlixElement* r = FindChildAtPoint(kPaintPositioned, *it, filter, data, x, y, cx, cy)) return r;
  }
  const bool inside = IsFixedPosition(*this) ? IsPointInside(cx, cy) : IsPointInside(x, y);
  if (inside && (!filter || filter(data, this))) return Element;
  return nullptr;
}

// The counterpart of DrawChildren for one step. Children are tried last to first, since later ones
// paint over earlier ones, and the point is taken into each child's frame by undoing scrolling,
// sticky shift and transform.
TOrlixElement* TOrlixRenderItem::FindChildAtPoint(uint8_t step, int32_t zIndex, TOrlixHitFilter filter, void* data,
                                                  float x, float y, float cx, float cy) {
  // Content outside the clip is not painted, so it cannot be hit either.
  if (IsPointClipped(x, y)) return nullptr;
  float sx = 0, sy = 0;
  GetScrollOffsets(sx, sy);
  const float l0x = x - Pos.X + sx, l0y = y - Pos.Y + sy;
  auto accepts = [&](const TOrlixRenderItem* k) { return !filter || filter(data, k); };
  for (auto it = Children.rbegin(); it != Children.rend(); ++it) {
    TOrlixRenderItem* k = it->get();
    if (!k || k->Skipped) continue;
    const uint8_t d = k->Display();
    // Text runs do not answer for themselves; the element around them does. Boxes with a
    // degenerate transform are not painted and are passed over here too.
    if (d == cssDisplayNone || d == cssDisplayInlineText || k->HasDegenerateTransform()) continue;
    float lx = l0x, ly = l0y;
    // Uses the shift stored by the last painting, because Pos holds the unshifted place again.
    if (const TOrlixBoxExtras* extras = IsSticky(*k) ? k->FindExtras() : nullptr) {
      lx -= extras->StickyOffsetX;
      ly -= extras->StickyOffsetY;
    }
    if (k->HasTransform() && !IsFixedPosition(*k)) k->InverseTransformPoint(lx, ly);
    bool deeper = true;
    TOrlixElement* r = nullptr;
    switch (step) {
      case kPaintBlocks:
        if (!IsInlineLevel(*k) && !IsFloated(*k) && !k->Positioned) {
          // Descendants are asked before the box, as they paint over it.
          r = k->FindChildAtPoint(kPaintBlocks, zIndex, filter, data, lx, ly, cx, cy);
          if (!r && k->IsPointInside(lx, ly) && accepts(k)) r = k->Element;
          deeper = false;
          if (r) return r;
        }
        break;
      case kPaintFloats:
        if (IsFloated(*k) && !k->Positioned) {
          // A float is searched whole, like the small stacking context it paints as; clearing
          // deeper keeps the code below from searching it again.
          r = k->GetElementByPoint(filter, data, lx, ly, cx, cy);
          if (!r && k->IsPointInside(lx, ly) && accepts(k)) r = k->Element;
          deeper = false;
          if (r) return r;
        }
        break;
      case kPaintInlines:
        if (IsInlineLevel(*k) && !IsFloated(*k) && !k->Positioned) {
          if (d == cssDisplayInline || d == cssDisplayInlineBlock || d == cssDisplayInlineTable ||
              d == cssDisplayInlineFlex || d == cssDisplayInlineGrid) {
            r = k->GetElementByPoint(filter, data, lx, ly, cx, cy);
            deeper = false;
            if (r) return r;
          }
          if (k->IsPointInside(lx, ly) && accepts(k)) return k->Element;
        }
        break;
      case kPaintPositioned:
        if (k->Positioned && k->GetZIndex() == zIndex) {
          // A fixed box is tested with the point that was never moved into any parent's frame.
          const float px = IsFixedPosition(*k) ? cx : lx, py = IsFixedPosition(*k) ? cy : ly;
          r = k->GetElementByPoint(filter, data, px, py, cx, cy);
          if (!r && k->IsPointInside(px, py) && accepts(k)) r = k->Element;
          deeper = false;
          if (r) return r;
        }
        break;
      default:
        break;
    }
    // A positioned child of another z-index is not entered, as its content belongs to the pass for
    // its own z-index.
    if (!deeper || k->Positioned) continue;
    if (step == kPaintPositioned) {
      r = k->FindChildAtPoint(kPaintPositioned, zIndex, filter, data, lx, ly, cx, cy);
    } else {
      if (IsFloated(*k) || IsAtomicInlineDisplay(d)) continue;
      r = k->FindChildAtPoint(step, zIndex, filter, data, lx, ly, cx, cy);
    }
    // A hit found deeper counts only if the filter accepts the box it was reached through as well.
    if (r && accepts(k)) return r;
  }
  return nullptr;
}

bool TOrlixRenderItem::IsPointInside(float x, float y) const {
  if (!IsVisible()) return false;
  const uint8_t d = GetCss().Display;
  // Inline boxes and rows are tested by their fragments, so the empty space beside a short line of
  // a wrapped inline is not inside.
  if (d == cssDisplayInline || d == cssDisplayTableRow) {
    std::vector<TOrlixPosition> boxes;
    GetBoxes(boxes);
    return std::any_of(boxes.begin(), boxes.end(), [&](const TOrlixPosition& b) { return b.ContainsPoint(x, y); });
  }
  return BorderBox().ContainsPoint(x, y);
}

// Mirrors the clip set by DrawChildren, with square corners. With only the horizontal overflow
// clipped, y plays no part; the left edge is inside and the right edge is not.
bool TOrlixRenderItem::IsPointClipped(float x, float y) const {
  const TOrlixCssProperties& css = GetCss();
  if (css.Display == cssDisplayInline) return false;
  if (css.Overflow == cssOverflowVisible && css.OverflowX == cssOverflowVisible) return false;
  TOrlixPosition r = Pos;
  r.Inflate(GetPaddings());
  if (css.Overflow == cssOverflowVisible) return x < r.X || x >= r.X + r.Width;
  return !r.ContainsPoint(x, y);
}

// Takes a point from the parent's content frame back to where the box lies without its transform,
// so it can be compared with Pos. With no operations the point is left alone.
void TOrlixRenderItem::InverseTransformPoint(float& x, float& y) const {
  TOrlixAffineMatrix m, inv;
  if (!GetTransformMatrix(m, 0, 0)) return;
  if (AffineInvert(m, inv)) {
    AffineTransformPoint(inv, x, y, x, y);
  } else {
    // A matrix that cannot be inverted sends the point far away, where no box of ordinary size
    // contains it.
    x = -1e20f;
    y = -1e20f;
  }
}

// Finds the text run under the point and returns its element; boxes without text there give null.
// It goes through the tree from the last child to the first and takes no account of z-index or
// stacking steps.
TOrlixElement* TOrlixRenderItem::GetElementAtPoint(float x, float y) {
  if (Skipped || GetCss().Display == cssDisplayNone || IsPointClipped(x, y)) return nullptr;
  float sx = 0, sy = 0;
  GetScrollOffsets(sx, sy);
  const float l0x = x - Pos.X + sx, l0y = y - Pos.Y + sy;
  for (auto it = Children.rbegin(); it != Children.rend(); ++it) {
    TOrlixRenderItem* k = it->get();
    if (!k || k->Skipped || k->Display() == cssDisplayNone || k->HasDegenerateTransform()) continue;
    float lx = l0x, ly = l0y;
    if (k->HasTransform()) k->InverseTransformPoint(lx, ly);
    if (k->Display() != cssDisplayInlineText) {
      if (TOrlixElement* r = k->GetElementAtPoint(lx, ly)) return r;
    } else if (k->IsPointInside(lx, ly)) {
      return k->Element;
    }
  }
  return nullptr;
}

// Visits the text runs below this box and keeps the nearest in best and bestD, which are shared by
// the whole recursion. A box that clips the point away is left out with all its content, and best
// comes back as it was.
TOrlixElement* TOrlixRenderItem::SearchNearestText(float x, float y, TOrlixElement*& best, float& bestD) {
  if (Skipped || GetCss().Display == cssDisplayNone || IsPointClipped(x, y)) return best;
  float sx = 0, sy = 0;
  GetScrollOffsets(sx, sy);
  const float l0x = x - Pos.X + sx, l0y = y - Pos.Y + sy;
  for (auto& owned : Children) {
    TOrlixRenderItem* k = owned.get();
    if (!k || k->Skipped || k->Display() == cssDisplayNone || k->HasDegenerateTransform()) continue;
    float lx = l0x, ly = l0y;
    if (k->HasTransform()) k->InverseTransformPoint(lx, ly);
    if (k->Display() != cssDisplayInlineText) {
      k->SearchNearestText(lx, ly, best, bestD);
      continue;
    }
    if (!k->IsVisible()) continue;
    float ddx = 0, ddy = 0;
    if (lx < k->Pos.X)
      ddx = k->Pos.X - lx;
    else if (lx > k->Pos.X + k->Pos.Width)
      ddx = lx - (k->Pos.X + k->Pos.Width);
    if (ly < k->Pos.Y)
      ddy = k->Pos.Y - ly;
    else if (ly > k->Pos.Y + k->Pos.Height)
      ddy = ly - (k->Pos.Y + k->Pos.Height);
    // Vertical distance outweighs horizontal, so the line is chosen before the place on it: a run
    // 500 to the side on the same line scores 500, one just 1 above or below scores 10000.
    const float d = ddy * 10000 + ddx;
    // bestD means nothing until a run has been found, hence the test of best first. On a tie the
    // earlier run stays.
    if (!best || d < bestD) {
      best = k->Element;
      bestD = d;
    }
  }
  return best;
}

// Returns null when no visible text run can be reached.
TOrlixElement* TOrlixRenderItem::FindNearestText(float x, float y) {
  TOrlixElement* best = nullptr;
  float bestD = 0;
  return SearchNearestText(x, y, best, bestD);
}

// ---------------------------------------------------------------------------------------------
// The element's own painting of a box.

void TOrlixRenderItem::DrawSelf(TOrlixCanvas& canvas, const TOrlixPosition& clip, float x, float y) {
  // A box without an element paints nothing of its own; its children are painted by DrawChildren
  // all the same.
  if (!Element || !IsVisible()) return;
  Element->Draw(canvas, x, y, &clip, this);
}
