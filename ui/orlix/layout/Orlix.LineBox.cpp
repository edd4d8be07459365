/*
 * Lays out one line of inline content, from adding items left to right to fixing their final
 * vertical positions. While the line is open, CanHold tests the fit, AddItem places an item at the
 * running Width, and SplitTrailingRun takes back a run that must stay with the next item. Finish
 * trims the line's end, aligns horizontally and measures items around a provisional baseline at 0,
 * from which ComputeLineHeight derives height and real baseline. Lines with inline boxes or atomic
 * inlines need two placing passes; plain text takes a shorter path. Finish returns the markers
 * with which the next line must start.
 */
#include "ui/orlix/layout/Orlix.LineBox.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/dom/Orlix.ScratchList.h"
#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"

namespace {

float LeftEdges(const TOrlixRenderItem* r) { return r->LeftEdges(); }
float RightEdges(const TOrlixRenderItem* r) { return r->RightEdges(); }
float TopEdges(const TOrlixRenderItem* r) { return r->TopEdges(); }
float BottomEdges(const TOrlixRenderItem* r) { return r->BottomEdges(); }
float MarginBoxWidth(const TOrlixRenderItem* r) { return r->OuterWidth(); }
float MarginBoxHeight(const TOrlixRenderItem* r) { return r->OuterHeight(); }
// Adds in double and rounds to float once, so the sum does not pick up a second rounding error on
// the way.
float Sum3(float a, float b, float c) { return static_cast<float>(static_cast<double>(a) + b + c); }

bool IsPlainBreak(const TOrlixLineBoxItem& item) {
  const TOrlixElement* e = item.GetElement();
  return !item.IsMarker() && e->IsLineBreak() && e->GetCss().Clear == ecNone;
}

// Does not test for markers, unlike IsPlainBreak; CanHold has already let markers through when it
// asks.
bool IsClearingBreak(const TOrlixLineBoxItem& item) {
  const TOrlixElement* e = item.GetElement();
  return e->IsLineBreak() && e->GetCss().Clear != ecNone;
}

bool OpensBox(const TOrlixLineBoxItem& item) {
  const TOrlixLineBoxItemKind k = item.GetType();
  return k == likStart || k == likContinue;
}

// The marker of an item that opens a box (both kinds derive from the start marker).
TOrlixLbiStart& AsOpening(TOrlixLineBoxItem& item) { return static_cast<TOrlixLbiStart&>(item); }

// Where an item ends up relative to the line after the first pass.
enum : uint8_t { kOnBaseline = 0, kAlignedTop = 1, kAlignedBottom = 2 };

}  // namespace

// A line break is kept out even where it counts as collapsible space: AddItem drops such spaces on
// an empty line, and a forced break must survive there.
bool IsDroppableSpace(const TOrlixElement* element) { return element->IsCollapsibleSpace() && !element->IsLineBreak(); }

// Items that bring a box of their own height to the line. They follow their own vertical-align in
// PlaceOnBaseline and are measured apart from text in AddToExtents.
bool IsAtomicItem(const TOrlixElement* element) {
  return element->IsAtomicInline() || (element->IsReplaced() && element->GetCss().Display == cssDisplayInline);
}

OrlixLineLists::TSmallPool& OrlixLineLists::SmallPool() {
  static TSmallPool* pool = new TSmallPool;  // never destroyed: lists may outlive static objects
  return *pool;
}

OrlixLineLists::TPool& OrlixLineLists::Pool() {
  static TPool* pool = new TPool;  // never destroyed: lists may outlive static objects
  return *pool;
}

// ---- items ----

TOrlixPosition& TOrlixLineBoxItem::GetPos() { return Item->Pos; }

// Takes the corner of the margin box, while Pos holds the content box. With x = 100 and left edges
// of 8, Pos.X becomes 108, and GetLeft subtracts the 8 again to answer 100.
void TOrlixLineBoxItem::SetPos(float x, float y) {
  Item->Pos.X = x + LeftEdges(Item);
  Item->Pos.Y = y + TopEdges(Item);
}

float TOrlixLineBoxItem::GetWidth() const { return MarginBoxWidth(Item); }
float TOrlixLineBoxItem::GetHeight() const { return MarginBoxHeight(Item); }
float TOrlixLineBoxItem::GetTop() const { return Item->Pos.Y - TopEdges(Item); }
float TOrlixLineBoxItem::GetRight() const { return GetLeft() + MarginBoxWidth(Item); }
float TOrlixLineBoxItem::GetLeft() const { return Item->Pos.X - LeftEdges(Item); }
void TOrlixLineBoxItem::MoveY(float dy) { Item->MoveY(dy); }
float TOrlixLineBoxItem::GetContentWidth() const { return Item->GetContentWidth(); }

// Gathers the vertical range of what sits in a top- or bottom-aligned inline box, relative to that
// box's own baseline at 0. OpenContext clears the range first, and PlaceSecondPass reads it to
// find the real baseline.
void TOrlixLbiStart::ExtendRange(float top, float bottom) {
  RangeTop = std::min(RangeTop, top);
  RangeBottom = std::max(RangeBottom, bottom);
}

// A start marker takes up the box's left edges on the line and is as high as its font. A render
// item without an element leaves the height at its initial value.
TOrlixLbiStart::TOrlixLbiStart(TOrlixRenderItem* item, TOrlixLineBoxItemKind kind) : TOrlixLineBoxItem(item, kind) {
  if (item->Element) Box.Height = item->Element->GetCss().FontMetrics.Height;
  Box.Width = LeftEdges(item);
}

// Moves just the marker's own Box, not the render item. The top edges are left out of Y because an
// inline box's vertical edges take no room on the line; PlaceSecondPass adds them when it builds
// the fragment's rectangle.
void TOrlixLbiStart::SetPos(float x, float y) {
  Box.X = x + LeftEdges(Item);
  Box.Y = y;
}

float TOrlixLbiStart::GetLeft() const { return Box.X - LeftEdges(Item); }

// The base constructor has set the width to the left edges; an end marker takes up the right edges
// instead.
TOrlixLbiEnd::TOrlixLbiEnd(TOrlixRenderItem* item) : TOrlixLbiStart(item, likEnd) { Box.Width = RightEdges(item); }

// A continued box already spent its left edges on the line where it started, so its marker takes
// no width here.
TOrlixLbiContinue::TOrlixLbiContinue(TOrlixRenderItem* item) : TOrlixLbiStart(item, likContinue) { Box.Width = 0; }

// ---- vertical arithmetic ----

void TOrlixVaExtent::Add(float top, float bottom) {
  Top = std::min(Top, top);
  Bottom = std::max(Bottom, bottom);
  // The tallest single item, which can be less than the span of the whole extent. Items at -10..2
  // and -4..9 span -10..9, 19 in all, but MaxHeight is 13.
  MaxHeight = std::max(MaxHeight, bottom - top);
  ++Count;
}

// Finds the baseline of a box inside context, whose metrics are those of the surrounding font,
// while m belongs to the box itself. Y grows downwards, so a subscript adds its shift and a
// superscript subtracts it. Top and bottom alignment fall to the default, since they depend on the
// line's final height and are resolved in PlaceSecondPass.
float ResolveBaseline(const TVaContext& context, uint8_t va, const TOrlixFontMetrics& m) {
  const TOrlixFontMetrics& c = context.Metrics;
  switch (va) {
    case cssVerticalAlignSub:
      return context.Baseline + c.SubShift;
    case cssVerticalAlignSuper:
      return context.Baseline - c.SuperShift;
    // The box's font top meets the context font's top.
    case cssVerticalAlignTextTop:
      // With a context font of height 20 and descent 4 and a box font of height 12 and descent 3,
      // a baseline at 0 gives 0 - 16 + 9 = -7. The box's font top is then at -7 - 9 = -16, the
      // same as the context's.
      return context.Baseline - (c.Height - c.Descent) + (m.Height - m.Descent);
    case cssVerticalAlignMiddle:
      return context.Baseline - c.XHeight * 0.5f;
    case cssVerticalAlignTextBottom:
      return context.Baseline + c.Descent - m.Descent;
    default:
      return context.Baseline;
  }
}

// Turns extents measured around a baseline at 0 into the line's height, the distance from its top
// to the baseline, and the distance from the baseline to its bottom. Tops above the baseline are
// negative, hence the fabs calls and sign changes. A set line height spreads leading around the
// text; a normal one takes the extents as they are.
TOrlixLineHeight ComputeLineHeight(const TOrlixLineExtents& e, const TOrlixFontMetrics& strut, bool quirkHeights) {
  TOrlixLineHeight r;
  if (e.LineHeightSet) {
    r.Height = e.MaxLH;
    if (e.Root.Count > 0 && (e.HasText || !quirkHeights)) {
      const float half = (e.MaxLH - e.Root.Height()) * 0.5f;  // half the leading
      // With MaxLH 20 and root items from -12 to 4, 16 high, half is 2. The baseline lies 12 + 2 =
      // 14 below the line's top and 20 - 18 + 4 = 6 above its bottom.
      r.BaselineOffset = std::fabs(e.Root.Top) + half;
      r.BaselineFromBottom = e.MaxLH - (half + e.Root.Height()) + e.Root.Bottom;
      if (e.Atomic.Count >= 1) {
        // A taller atomic inline grows the line upwards: the baseline keeps its distance from the
        // bottom.
        const float d = std::fabs(e.Atomic.Top) - std::fabs(r.BaselineOffset);
        // Continuing with a baseline offset of 14, an atomic inline reaching up to -30 gives d =
        // 16: the height goes from 20 to 36 and the baseline to 30.
        if (d > 0) {
          r.Height += d;
          r.BaselineOffset += d;
        }
        const float d2 = e.Atomic.Bottom - (e.Root.Bottom + half);
        if (d2 > 0) r.Height += d2;
      }
    } else if (e.Atomic.Count == 0) {
      r.BaselineOffset = 0;
    } else {
      if (quirkHeights) {
        r.BaselineOffset = std::fabs(e.Atomic.Top);
        r.BaselineFromBottom = e.Atomic.Bottom;
      } else {
        // The strut of the line's font, with its half-leading, holds the line open.
        const float half = (e.MaxLH - strut.Height) * 0.5f;
        // The larger of strut and atomic inline wins on each side of the baseline separately, so a
        // tall image does not take away the room below it for the font's descent.
        r.BaselineOffset = std::max(strut.Ascent + half, std::fabs(e.Atomic.Top));
        r.BaselineFromBottom = std::max(strut.Descent + half, e.Atomic.Bottom);
      }
      r.Height = r.BaselineOffset + r.BaselineFromBottom;
    }
    const float m = std::max(e.TopExt.MaxHeight, e.BottomExt.MaxHeight);
    if (r.Height < m) {
      // Room needed for bottom-aligned content is added above the baseline. With height 20,
      // baseline at 14 and bottom-aligned content 50 high, the baseline moves to 14 + 50 - 20 =
      // 44. With just top-aligned content the baseline stays, and the new room lies below it.
      if (e.BottomExt.Count >= 1) r.BaselineOffset = r.BaselineOffset + e.BottomExt.Height() - r.Height;
      r.Height = m;
    }
    return r;
  }
  // Normal line heights: the line is exactly as high as what is on it.
  if (!quirkHeights || e.HasText || e.Atomic.Count < 1) {
    const float top = std::min(e.Root.Top, e.Atomic.Top);
    const float bottom = std::max(e.Root.Bottom, e.Atomic.Bottom);
    r.Height = std::max({e.BottomExt.Height(), e.TopExt.Height(), bottom - top});
    // Bottom-aligned content higher than the rest pushes the baseline down. For items from -12 to
    // 4 and bottom-aligned content 30 high, the offset is -min(4 - 30, -12) = 26, and 26 + 4 gives
    // the full height of 30.
    r.BaselineOffset = -std::min(bottom - e.BottomExt.Height(), top);
    r.BaselineFromBottom = bottom;
  } else {
    r.Height = std::max({e.BottomExt.Height(), e.TopExt.Height(), e.Atomic.Height()});
    r.BaselineOffset = std::fabs(e.Atomic.Top);
    r.BaselineFromBottom = e.Atomic.Bottom;
  }
  return r;
}

TOrlixLineAlign ComputeLineAlign(uint8_t textAlign, float left, float right, float width, bool noJustify,
                                 size_t count) {
  TOrlixLineAlign a;
  const float room = right - left;
  const float free = room - width;
  switch (textAlign) {
    case cssTextAlignRight:
    case cssTextAlignWebkitRight:
      if (width < room) a.AlignOffset = free;
      break;
    case cssTextAlignCenter:
    case cssTextAlignWebkitCenter:
      if (width < room) a.AlignOffset = free * 0.5f;
      break;
    case cssTextAlignJustify:
      // A line is stretched by at most a quarter of its used width, otherwise it stays left-aligned.
      if (width < room && !noJustify && free <= width * 0.25f) a.JustifyExtra = free;
      break;
    default:
      break;
  }
  // The extra room is divided by the gaps between items, one fewer than the items; a single item
  // has no gap and keeps the step's initial value. Six items and 50 extra give a step of 10.
  // Finish passes the size of Items, so markers count here too.
  if (count >= 2) a.JustifyStep = a.JustifyExtra / static_cast<float>(count - 1);
  return a;
}

// ---- the line ----

TOrlixLineBoxState::TOrlixLineBoxState(const TOrlixCssLength& lineHeight, float lineHeightPx,
                                       const TOrlixFontMetrics& metrics, uint8_t textAlign, bool quirkHeights,
                                       float top, float left, float right)
    : Top(top),
      Left(left),
      Right(right),
      LineHeightPx(lineHeightPx),
      Metrics(metrics),
      TextAlign(textAlign),
      QuirkHeights(quirkHeights),
      LineHeightSet(!lineHeight.IsPredefined()) {}

TOrlixLineBox::TOrlixLineBox(const TOrlixCssLength& lineHeight, float lineHeightPx, const TOrlixFontMetrics& metrics,
                             uint8_t textAlign, bool quirkHeights, float top, float left, float right)
    : TOrlixLineBoxState(lineHeight, lineHeightPx, metrics, textAlign, quirkHeights, top, left, right) {}

void TOrlixLineBox::Reuse(const TOrlixCssLength& lineHeight, float lineHeightPx, const TOrlixFontMetrics& metrics,
                          uint8_t textAlign, bool quirkHeights, float top, float left, float right) {
  // Every value as the constructor sets it; the lists keep their room.
  TOrlixLineBoxState::operator=(
      TOrlixLineBoxState(lineHeight, lineHeightPx, metrics, textAlign, quirkHeights, top, left, right));
  Items.clear();
  Placed.clear();
}

float TOrlixLineBox::GetContentWidth() const {
  float w = 0;
  for (const auto& it : Items) w += it->GetContentWidth();
  return w;
}

// Markers, skipped items and line breaks do not count as content. AddItem relies on this to drop a
// leading space even after an inline box has opened.
bool TOrlixLineBox::IsEmpty() const {
  for (const auto& it : Items) {
    if (!it->IsMarker() && !it->Item->Skipped && !it->GetElement()->IsLineBreak()) return false;
  }
  return true;
}

// Walks back from the end and steps over markers, so spaces on both sides of an inline box's end
// are summed. The first plain item that is no collapsible space ends the walk.
float TOrlixLineBox::TrailingSpaceWidth() const {
  float w = 0;
  for (auto i = Items.rbegin(); i != Items.rend(); ++i) {
    if ((*i)->IsMarker()) continue;
    if (!(*i)->GetElement()->IsCollapsibleSpace()) break;
    w += (*i)->GetWidth();
  }
  return w;
}

bool TOrlixLineBox::EndsWithSpaceOrBreak() const {
  for (auto i = Items.rbegin(); i != Items.rend(); ++i) {
    if ((*i)->IsMarker()) continue;
    const TOrlixElement* e = (*i)->GetElement();
    return e->IsCollapsibleSpace() || e->IsLineBreak();
  }
  return false;
}

// Needs at least one break: a line with no items, or just markers, answers false.
bool TOrlixLineBox::HasOnlyBreaks() const {
  bool anyBreak = false;
  for (const auto& it : Items) {
    if (it->IsMarker()) continue;
    if (it->GetElement()->IsLineBreak())
      anyBreak = true;
    else if (!it->Item->Skipped)
      return false;
  }
  return anyBreak;
}

TOrlixRenderItem* TOrlixLineBox::FirstPlainItem() const {
  for (const auto& it : Items) {
    if (!it->IsMarker()) return it->Item;
  }
  return nullptr;
}

TOrlixRenderItem* TOrlixLineBox::LastPlainItem() const {
  for (auto i = Items.rbegin(); i != Items.rend(); ++i) {
    if (!(*i)->IsMarker()) return (*i)->Item;
  }
  return nullptr;
}

bool TOrlixLineBox::EndsWithPlainBreak() const {
  for (auto i = Items.rbegin(); i != Items.rend(); ++i) {
    if (!(*i)->IsMarker()) return IsPlainBreak(**i);
  }
  return false;
}

// Appends the item without checking for room; that is CanHold's part. A collapsible space at the
// line's start, or after another space or a break, is marked as skipped on its render item and
// never enters Items, so a run of spaces takes the width of one.
void TOrlixLineBox::AddItem(std::unique_ptr<TOrlixLineBoxItem> item) {
  item->Item->Skipped = false;
  if (!item->IsMarker() && IsDroppableSpace(item->GetElement()) && (IsEmpty() || EndsWithSpaceOrBreak())) {
    item->Item->SkipOnLine();
    return;
  }
  // Set as soon as one marker or atomic inline joins the line. Finish uses it to choose between
  // the text-only path and the two passes.
  if (!HoldsBoxes && (item->IsMarker() || IsAtomicItem(item->GetElement()))) HoldsBoxes = true;
  // Width must grow after the item is placed, because Left + Width is the right edge of what is
  // already there.
  item->SetPos(Left + Width, Top);
  Width += item->GetWidth();
  Height = std::max(Height, MarginBoxHeight(item->Item));
  Items.push_back(std::move(item));
}

// Decides by rules in order, and the width is asked last. After a plain break just markers may
// still join, while a break itself is accepted on a full line, so that it ends this line and does
// not make an empty one below.
bool TOrlixLineBox::CanHold(const TOrlixLineBoxItem& item, uint8_t whiteSpace) const {
  const TOrlixElement* e = item.GetElement();
  if (!e->IsInlineLevel()) return false;
  if (item.IsMarker()) return true;
  // A clearing break must start a line of its own, placed after clearance.
  if (IsClearingBreak(item)) return false;
  const TOrlixLineBoxItem* lastPlain = nullptr;
  for (auto i = Items.rbegin(); i != Items.rend(); ++i) {
    if (!(*i)->IsMarker()) {
      lastPlain = i->get();
      break;
    }
  }
  // A line with no plain item yet takes this one however wide it is. Otherwise an item wider than
  // the room would be refused by each new line in turn.
  if (!lastPlain) return true;
  if (IsPlainBreak(*lastPlain)) return false;
  if (e->IsLineBreak()) return true;
  if (whiteSpace == cssWhiteSpaceNowrap || whiteSpace == cssWhiteSpacePre) return true;
  // Preserved spaces hang at the line end.
  if (whiteSpace == cssWhiteSpacePreWrap && e->IsSpace()) return true;
  // Half a pixel of overflow is allowed, so fractional widths do not cause a wrap. With Right at
  // 200 and 190 used, an item 10.4 wide still fits, one of 10.6 does not.
  return Left + Width + item.GetWidth() <= Right + 0.5f;
}

namespace {

bool KeepsLine(const TOrlixElement* e) {
  const uint8_t ws = e->GetCss().WhiteSpace;
  return ws == cssWhiteSpaceNowrap || ws == cssWhiteSpacePre;
}

// Both sides keep to one line, and the earlier is no kept newline (a forced break).
bool KeptOnLine(const TOrlixElement* later, const TOrlixElement* earlier) {
  return KeepsLine(later) && KeepsLine(earlier) && !earlier->IsLineBreak();
}

}  // namespace

bool TOrlixLineBox::Glued(const TOrlixElement* later, const TOrlixElement* earlier) {
  return later->NoBreakBetween(earlier) || KeptOnLine(later, earlier);
}

bool TOrlixLineBox::NeverBreaks(const TOrlixElement* later, const TOrlixElement* earlier) {
  return later->NeverBreakBetween(earlier) || KeptOnLine(later, earlier);
}

// Looks for the run at the line's end that may not be parted from item. False means a break
// directly before item is fine. True with a filled rest means the run was taken off and must go
// before item on the next line; true with an empty rest means no break was found, and item has to
// stay on this line.
bool TOrlixLineBox::SplitTrailingRun(const TOrlixLineBoxItem& item, TOrlixLineItemList& rest) {
  rest.clear();
  if (item.IsMarker()) return false;
  const TOrlixElement* q = item.GetElement();
  int64_t glued = -1;
  bool stopped = false;
  // Walks back pair by pair, with q as the later neighbour. For the items A, space, B, C, where B,
  // C and the new item are glued together but the space is not, the walk ends at the space with
  // glued at 2, so B and C move on.
  for (int64_t i = static_cast<int64_t>(Items.size()) - 1; i >= SplitStart; --i) {
    const TOrlixLineBoxItem& it = *Items[static_cast<size_t>(i)];
    if (it.IsMarker()) {
      // A wbr marker is a place to break even between glued items. Other markers are stepped over
      // and do not part their neighbours.
      if (it.GetElement()->GetTagId() == osid_wbr) {
        stopped = true;
        break;
      }
      continue;
    }
    if (!Glued(q, it.GetElement())) {
      stopped = true;
      break;
    }
    glued = i;
    q = it.GetElement();
  }
  if (glued < 0) return false;  // nothing is glued to the item: break before it
  // Checks that a plain item would remain. If just markers stand before the run, moving it would
  // leave a line without content, and the next line would face the same run again.
  bool plainBefore = false;
  for (int64_t i = glued - 1; i >= 0 && !plainBefore; --i) plainBefore = !Items[static_cast<size_t>(i)]->IsMarker();
  if (!plainBefore || !stopped) {
    // The whole line is one run: it stays and overflows; later searches start after it.
    SplitStart = static_cast<int32_t>(Items.size());
    return true;
  }
  // The widths must come off before the move, which leaves null pointers behind in Items.
  for (size_t i = static_cast<size_t>(glued); i < Items.size(); ++i) Width -= Items[i]->GetWidth();
  MoveItemsFrom(static_cast<size_t>(glued), rest);
  return true;
}

// Appends to dest and leaves Width alone, so callers correct it themselves: SplitTrailingRun
// subtracts beforehand, TakeItems sets it to 0 and Reflow counts it anew. SplitStart goes back to
// 0 because its index may no longer fit the shortened list.
void TOrlixLineBox::MoveItemsFrom(size_t index, TOrlixLineItemList& dest) {
  for (size_t i = index; i < Items.size(); ++i) dest.push_back(std::move(Items[i]));
  Items.resize(std::min(index, Items.size()));
  SplitStart = 0;
}

TOrlixLineItemList TOrlixLineBox::TakeItems() {
  TOrlixLineItemList out;
  MoveItemsFrom(0, out);
  Width = 0;
  return out;
}

// Lays the items out again side by side from left. Their vertical positions go back to the line's
// top as well, so this undoes what Finish has placed.
void TOrlixLineBox::MoveTo(float top, float left, float right) {
  Top = top;
  Left = left;
  Right = right;
  float x = left;
  for (auto& it : Items) {
    it->SetPos(x, top);
    x += it->GetWidth();
  }
}

// Shifts the line to a new left edge and returns the items that no longer fit. With a new left of
// 100, a right of 300 and items 90 wide, the first two end at 190 and 280; the third would end at
// 370 and is returned with those after it.
TOrlixLineItemList TOrlixLineBox::Reflow(float left, float right) {
  TOrlixLineItemList rest;
  const float d = left - Left;
  if (d == 0) return rest;
  Left = left;
  Right = right;
  Width = 0;
  // Every item moves with the line's start; the first one stays on the line whatever its width.
  size_t stop = Items.size();
  for (size_t i = 0; i < Items.size(); ++i) {
    TOrlixLineBoxItem& it = *Items[i];
    if (it.Item->Skipped) continue;
    if (i >= 1 && Left + Width + it.GetWidth() > Right + 0.5f) {
      stop = i;
      break;
    }
    it.GetPos().X += d;
    Width += it.GetWidth();
  }
  if (stop < Items.size()) MoveItemsFrom(stop, rest);
  return rest;
}

void TOrlixLineBox::MoveY(float dy) {
  Top += dy;
  for (auto& it : Items) it->MoveY(dy);
  // ReleaseItems empties Items when it fills Placed, so an item is not moved twice.
  for (TOrlixRenderItem* item : Placed) item->MoveY(dy);
}

// Keeps just the plain render items, which MoveY still needs, and drops the line items with their
// markers. Afterwards IsEmpty answers true and FirstPlainItem null for this line; the answer from
// before stays in FinishedEmpty, if Finish has run.
void TOrlixLineBox::ReleaseItems() {
  // Lists of a few items keep their room for the line's next layout; a longer list is given back,
  // its allocation shared out over its many items.
  constexpr size_t kKeptRoom = 8;
  if (Placed.capacity() > std::max(kKeptRoom, 2 * Items.size())) TOrlixLineList<TOrlixRenderItem*>().swap(Placed);
  Placed.clear();
  Placed.reserve(Items.size());  // markers are few
  for (const auto& it : Items) {
    if (!it->IsMarker()) Placed.push_back(it->Item);
  }
  if (Items.capacity() > kKeptRoom)
    TOrlixLineItemList().swap(Items);
  else
    Items.clear();
}

bool TOrlixLineBox::HasClearingFreeBreak() const {
  for (const auto& it : Items) {
    if (IsPlainBreak(*it)) return true;
  }
  return false;
}

// Removes trailing spaces, and on a line that is not the last also trailing breaks and start
// markers. On the last line breaks and markers stay, so a space may be taken out from between
// markers.
void TOrlixLineBox::TrimTrailing(bool isLast, TOrlixLineItemList& carried) {
  if (isLast) {
    for (size_t i = Items.size(); i-- > 0;) {
      TOrlixLineBoxItem& it = *Items[i];
      if (it.IsMarker()) continue;
      if (!IsDroppableSpace(it.GetElement())) break;
      const float w = it.GetWidth();
      it.Item->SkipOnLine();
      Width -= w;
      // What follows the removed space can just be markers, since the walk passes nothing else;
      // they close the gap.
      for (size_t j = i + 1; j < Items.size(); ++j) Items[j]->GetPos().X -= w;
      Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return;
  }
  while (!Items.empty()) {
    TOrlixLineBoxItem& it = *Items.back();
    if (it.GetType() == likStart) {
      // An inline box opened at the line's very end starts on the next line; the trailing start
      // markers keep their order.
      Width -= it.GetWidth();
      carried.insert(carried.begin(), std::move(Items.back()));
      Items.pop_back();
      continue;
    }
    if (it.IsMarker()) break;
    const TOrlixElement* e = it.GetElement();
    if (!e->IsLineBreak() && !e->IsCollapsibleSpace()) break;
    // The walk goes backwards, so this keeps the line's last break. Finish takes the height of an
    // empty line from it.
    if (e->IsLineBreak() && !RemovedBreak) RemovedBreak = it.GetElement();
    Width -= it.GetWidth();
    it.Item->SkipOnLine();
    Items.pop_back();
  }
}

void TOrlixLineBox::ShiftHorizontally(size_t index, const TOrlixLineAlign& align, float& acc) {
  TOrlixLineBoxItem& it = *Items[index];
  // The extra room of a justified line goes evenly into every gap, in whole pixels, and a
  // right-aligned or justified line ends exactly at Right.
  if (align.JustifyExtra != 0 && index >= 1) {
    // The shift is the truncated running sum, not a sum of truncated steps, so rounding errors do
    // not add up. With a step of 2.5 the items move by 2, 5, 7 and so on.
    acc += align.JustifyStep;
    it.GetPos().X += std::trunc(acc);
  }
  const bool endsAtRight = (TextAlign == cssTextAlignRight && align.AlignOffset != 0) || align.JustifyExtra != 0;
  // The last item is set from Right itself, replacing its shift, so fractions lost along the line
  // do not show at the edge. Pos.X is the content box's left, hence both the content width and the
  // right edges come off for a plain item.
  if (endsAtRight && index + 1 == Items.size()) {
    if (it.IsMarker())
      it.GetPos().X = Right - it.GetWidth();
    else
      it.GetPos().X = Right - it.GetPos().Width - RightEdges(it.Item);
  } else if (align.AlignOffset != 0) {
    it.GetPos().X += align.AlignOffset;
  }
}

namespace {

// Opens the context of an inline box whose start or continuation marker is it.
void OpenContext(TOrlixLineBoxItem& it, TVaContext& current) {
  const TOrlixCssProperties& css = it.GetElement()->GetCss();
  if (css.VerticalAlign == cssVerticalAlignTop || css.VerticalAlign == cssVerticalAlignBottom) {
    // The real baseline is unknown until the line's height is, so the contents are measured around
    // 0 and their range is kept in the marker. Boxes nested inside copy this Owner with the
    // context and extend the same range.
    current.Baseline = 0;
    current.Owner = &AsOpening(it);
    current.Owner->ClearRange();
  } else {
    // Must come before the metrics are replaced: the shift is worked out in the surrounding font,
    // starting from the surrounding baseline.
    current.Baseline = ResolveBaseline(current, css.VerticalAlign, css.FontMetrics);
  }
  current.Metrics = css.FontMetrics;
  current.LineHeight = css.LineHeightPx;
}

// Places the item (atomic: an atomic inline) relative to the line's baseline; answers whether it
// is aligned to the line's top or bottom instead.
uint8_t PlaceOnBaseline(TOrlixLineBoxItem& it, bool atomic, const TVaContext& current) {
  const TOrlixElement* el = it.GetElement();
  const TOrlixCssProperties& css = el->GetCss();
  float base = current.Baseline;
  float topEdges = 0;
  if (atomic) {
    // An atomic inline follows its own vertical-align.
    topEdges = TopEdges(it.Item);
    const float h = MarginBoxHeight(it.Item);
    const TOrlixFontMetrics& cm = current.Metrics;
    float& y = it.GetPos().Y;
    switch (css.VerticalAlign) {
      case cssVerticalAlignTop:
        // A provisional position, which gives the item the right height in the extents.
        // PlaceSecondPass sets the final one from the line's top or bottom.
        y = -it.Item->GetLastBaseline() + topEdges;
        return kAlignedTop;
      case cssVerticalAlignBottom:
        y = -it.Item->GetLastBaseline() + topEdges;
        return kAlignedBottom;
      case cssVerticalAlignTextTop:
        y = base - cm.Ascent + topEdges;
        return kOnBaseline;
      case cssVerticalAlignMiddle:
        if (el->IsReplaced()) {
          // For a replaced element the margins are taken out, so its border box is centred half an
          // x-height above the baseline. Other atomic inlines are centred with their margins,
          // which differs when top and bottom margins are unequal.
          const float d = h - it.Item->GetMargins().Top - it.Item->GetMargins().Bottom;
          y = base - cm.XHeight * 0.5f - d * 0.5f + topEdges - it.Item->GetMargins().Top;
        } else {
          y = base - cm.XHeight * 0.5f - h * 0.5f + topEdges;
        }
        return kOnBaseline;
      case cssVerticalAlignTextBottom:
        y = base + cm.Descent - h + topEdges;
        return kOnBaseline;
      default:
        base = ResolveBaseline(current, css.VerticalAlign, css.FontMetrics);
        break;
    }
  }
  it.GetPos().Y = base - it.Item->GetLastBaseline() + topEdges;
  return kOnBaseline;
}

void AddToExtents(TOrlixLineBoxItem& it, bool atomic, uint8_t aligned, const TVaContext& current,
                  TOrlixLineExtents& e) {
  // Aligned items, and the contents of aligned boxes, go into extents of their own, since they may
  // make the line higher but must not shift the text's baseline as normal items do. The order of
  // tests matters: an item's own top or bottom alignment comes before that of the box around it.
  if (aligned == kAlignedTop) {
    e.TopExt.Add(it);
  } else if (aligned == kAlignedBottom) {
    e.BottomExt.Add(it);
  } else if (current.Owner) {
    current.Owner->ExtendRange(it.GetTop(), it.GetBottom());
    if (current.Owner->GetElement()->GetCss().VerticalAlign == cssVerticalAlignTop)
      e.TopExt.Add(it);
    else
      e.BottomExt.Add(it);
  } else if (atomic) {
    e.Atomic.Add(it);
  } else {
    e.Root.Add(it);
    if (!it.IsMarker()) e.HasText = true;
  }
  const TOrlixCssProperties& css = it.GetElement()->GetCss();
  // An atomic inline's line height applies to the lines inside it, so it is left out here. Since
  // the line's own set height is the starting value, a smaller one on an inline box cannot lower
  // it: 20 and 14 give 20.
  if (!atomic && !css.LineHeight.IsPredefined()) {
    e.MaxLH = e.LineHeightSet ? std::max(e.MaxLH, css.LineHeightPx) : css.LineHeightPx;
    e.LineHeightSet = true;
  }
}

}  // namespace

namespace {

// The contexts of the inline boxes open around an item. Most lines hold no inline box: the
// scratch list is borrowed only when the first box opens.
class TVaStack {
 public:
  void Push(const TVaContext& context) {
    if (!Scratch) Scratch.emplace();
    (*Scratch)->push_back(context);
  }
  // Restores the context around the innermost open box; false when none is open.
  bool Pop(TVaContext& context) {
    // With nothing open, the caller's context stays as it is.
    if (!Scratch || (*Scratch)->empty()) return false;
    context = (*Scratch)->back();
    (*Scratch)->pop_back();
    return true;
  }

 private:
  std::optional<TOrlixScratchList<TVaContext>> Scratch;
};

}  // namespace

// Shifts the items horizontally, places them around a baseline at 0 and collects the extents for
// ComputeLineHeight. The result is not final: PlaceSecondPass has to add the line's top and the
// baseline offset.
void TOrlixLineBox::PlaceFirstPass(const TOrlixLineAlign& align, TOrlixLineExtents& e) {
  TVaContext current{LineHeightPx, 0, Metrics, nullptr};
  TVaStack stack;
  e = TOrlixLineExtents{};
  e.LineHeightSet = LineHeightSet;
  e.MaxLH = e.LineHeightSet ? LineHeightPx : 0;
  // A line that is neither shifted nor stretched keeps every item where it was added.
  const bool moves = align.AlignOffset != 0 || align.JustifyExtra != 0;
  float acc = 0;
  for (size_t i = 0; i < Items.size(); ++i) {
    TOrlixLineBoxItem& it = *Items[i];
    NaturalWidth += it.GetNaturalWidth();
    if (moves) ShiftHorizontally(i, align, acc);
    if (OpensBox(it)) {
      stack.Push(current);
      OpenContext(it, current);
    }
    const bool atomic = IsAtomicItem(it.GetElement());
    it.VaPlacement = PlaceOnBaseline(it, atomic, current);
    AddToExtents(it, atomic, it.VaPlacement, current, e);
    // The end marker itself was placed in the box's own context.
    if (it.GetType() == likEnd) stack.Pop(current);
  }
}

// Works just for lines without markers and atomic inlines, which Finish ensures through
// HoldsBoxes. Items need no alignment of their own here, so one offset for the whole line
// completes their vertical position.
void TOrlixLineBox::PlaceTextOnly(const TOrlixLineAlign& align, const TOrlixContainingBlock& cb) {
  // What both passes do to a plain item in the line's own context (on the baseline, no box open),
  // without the context stack and the list of open boxes.
  TOrlixLineExtents e;
  e.LineHeightSet = LineHeightSet;
  e.MaxLH = e.LineHeightSet ? LineHeightPx : 0;
  const bool moves = align.AlignOffset != 0 || align.JustifyExtra != 0;
  const float base = 0, topEdges = 0;
  float acc = 0;
  for (size_t i = 0; i < Items.size(); ++i) {
    TOrlixLineBoxItem& it = *Items[i];
    NaturalWidth += it.NaturalWidth;
    if (moves) ShiftHorizontally(i, align, acc);
    it.VaPlacement = kOnBaseline;
    TOrlixRenderItem* r = it.Item;
    r->Pos.Y = base - r->GetLastBaseline() + topEdges;
    const float top = r->Pos.Y - TopEdges(r);  // what the item's GetTop and GetBottom answer
    e.Root.Add(top, top + MarginBoxHeight(r));
    e.HasText = true;
    const TOrlixCssProperties& css = it.GetElement()->GetCss();
    if (!css.LineHeight.IsPredefined()) {
      e.MaxLH = e.LineHeightSet ? std::max(e.MaxLH, css.LineHeightPx) : css.LineHeightPx;
      e.LineHeightSet = true;
    }
  }
  const TOrlixLineHeight lh = ComputeLineHeight(e, Metrics, QuirkHeights);
  Height = lh.Height;
  BaselineFromBottom = lh.BaselineFromBottom;
  for (auto& it : Items) {
    // The item's Y is still relative to the baseline. The relative offset comes last, so it moves
    // the item without affecting the line's height.
    it->Item->Pos.Y += Top + lh.BaselineOffset;
    it->Item->ApplyRelativeOffset(cb);
  }
}

namespace {
struct TInlineItemBox {
  TOrlixRenderItem* Item;
  TOrlixPosition Rect;
};
}  // namespace

// Walks the items again, now with the line's height known, and turns relative positions into final
// ones. It also builds one rectangle per inline box on this line, and appends continuation markers
// to carried for boxes that do not end here.
void TOrlixLineBox::PlaceSecondPass(float baselineOffset, const TOrlixContainingBlock& cb,
                                    TOrlixLineItemList& carried) {
  TVaContext current{LineHeightPx, 0, Metrics, nullptr};
  TVaStack stack;
  std::vector<TInlineItemBox> open;
  for (size_t i = 0; i < Items.size(); ++i) {
    TOrlixLineBoxItem& it = *Items[i];
    const TOrlixLineBoxItemKind kind = it.GetType();
    if (OpensBox(it)) {
      stack.Push(current);
      const TOrlixCssProperties& css = it.GetElement()->GetCss();
      current.Metrics = css.FontMetrics;
      if (css.VerticalAlign == cssVerticalAlignTop) {
        current.Owner = &AsOpening(it);
        // Puts the highest content at the line's top: with Top at 100 and a RangeTop of -12 the
        // baseline is 112. For bottom alignment, a line from 100 to 130 and a RangeBottom of 4
        // give 126.
        current.Baseline = Top - current.Owner->RangeTop;
      } else if (css.VerticalAlign == cssVerticalAlignBottom) {
        current.Owner = &AsOpening(it);
        current.Baseline = Top + Height - current.Owner->RangeBottom;
      }
    } else if (kind == likEnd) {
      stack.Pop(current);
    }
    float& y = it.GetPos().Y;
    if (current.Owner) {
      // Everything inside a top- or bottom-aligned inline box sits on that box's baseline.
      y = current.Baseline - it.Item->GetLastBaseline() + TopEdges(it.Item);
    } else if (it.VaPlacement == kAlignedTop) {
      y = Top + TopEdges(it.Item);
    } else if (it.VaPlacement == kAlignedBottom) {
      y = Top + Height - (it.GetBottom() - it.GetTop()) + TopEdges(it.Item);
    } else {
      y += Top + baselineOffset;
    }

    // Relative offsets, and the fragments of the inline boxes.
    it.Item->ApplyRelativeOffset(cb);
    if (OpensBox(it)) {
      float dx = 0, dy = 0;
      it.Item->GetRelativeOffset(cb, dx, dy);
      it.GetPos().X += dx;
      it.GetPos().Y += dy;
      // A start marker drops the fragments of an earlier layout. A continuation must keep them,
      // since they come from the preceding lines, so lines have to be finished from top to bottom.
      if (kind == likStart) it.Item->ClearInlineBoxes();
      const TOrlixRenderItem* r = it.Item;
      // The rectangle starts at the marker's left with no width, which is filled in at the box's
      // end. Top and bottom edges are added here because the marker's own height is just the
      // font's.
      open.push_back({it.Item, TOrlixPosition::Make(it.GetLeft(), it.GetTop() - TopEdges(r), 0,
                                                    Sum3(it.GetHeight(), TopEdges(r), BottomEdges(r)))});
    } else if (kind == likEnd && !open.empty()) {
      TInlineItemBox box = open.back();
      open.pop_back();
      box.Rect.Width = it.GetRight() - box.Rect.X;
      box.Item->AddInlineBox(box.Rect);
    }
  }
  // Boxes still open at the line's end are closed here and go on at the next line's start, the
  // outermost first.
  if (open.empty()) return;
  const float end = Items.empty() ? Left : Items.back()->GetRight();
  for (auto b = open.rbegin(); b != open.rend(); ++b) {
    b->Rect.Width = end - b->Rect.X;
    b->Item->AddInlineBox(b->Rect);
    // Each insertion at the front goes from the innermost box outwards. With boxes A and B open
    // and a trimmed start marker C already in carried, the result is A, B, C, which keeps C nested
    // inside both.
    carried.insert(carried.begin(), std::make_unique<TOrlixLbiContinue>(b->Item));
  }
}

// Completes the line and hands back the markers the next line must begin with. The steps depend on
// their order: trimming settles Width and the item count, which alignment needs, and the extents
// settle the height, which the final positions need.
TOrlixLineItemList TOrlixLineBox::Finish(bool isLast, const TOrlixContainingBlock& cb) {
  TOrlixLineItemList carried;
  bool noJustify = isLast || EndedByClear;
  // Has to be asked before TrimTrailing, which takes trailing breaks off the line. A line ended by
  // a forced break is not stretched.
  if (TextAlign == cssTextAlignJustify && !noJustify) noJustify = HasClearingFreeBreak();
  RemovedBreak = nullptr;
  TrimTrailing(isLast, carried);

  FinishedEmpty = IsEmpty();
  if (FinishedEmpty) {
    // An empty line is still one line height tall. With QuirkHeights it has no height unless it
    // holds or has lost a break, whose element then supplies the line height and descent.
    Height = LineHeightPx;
    BaselineFromBottom = Metrics.Descent;
    if (QuirkHeights) {
      const TOrlixElement* br = RemovedBreak;
      // On the last line trimming leaves breaks in Items, so RemovedBreak is null and the break is
      // searched for here.
      for (size_t i = 0; i < Items.size() && !br; ++i) {
        if (!Items[i]->IsMarker() && Items[i]->GetElement()->IsLineBreak()) br = Items[i]->GetElement();
      }
      Height = br ? br->GetCss().LineHeightPx : 0;
      BaselineFromBottom = br ? br->GetCss().FontMetrics.Descent : 0;
    }
    // Inline boxes open on an empty line still go on at the next one.
    TOrlixScratchList<TOrlixRenderItem*> scratch;
    std::vector<TOrlixRenderItem*>& open = *scratch;
    for (const auto& it : Items) {
      if (OpensBox(*it))
        open.push_back(it->Item);
      else if (it->GetType() == likEnd && !open.empty())
        open.pop_back();
    }
    // Items are not placed on an empty line, so the open boxes are found by matching start and end
    // markers, and carried on in the same order as in PlaceSecondPass, outermost first.
    for (auto b = open.rbegin(); b != open.rend(); ++b)
      carried.insert(carried.begin(), std::make_unique<TOrlixLbiContinue>(*b));
    return carried;
  }

  const TOrlixLineAlign align = ComputeLineAlign(TextAlign, Left, Right, Width, noJustify, Items.size());
  // Both placing paths add to this sum, so it has to start from 0 each time the line is finished.
  NaturalWidth = 0;
  if (!HoldsBoxes) {
    PlaceTextOnly(align, cb);
    return carried;
  }
  TOrlixLineExtents extents;
  PlaceFirstPass(align, extents);
  const TOrlixLineHeight lh = ComputeLineHeight(extents, Metrics, QuirkHeights);
  Height = lh.Height;
  BaselineFromBottom = lh.BaselineFromBottom;
  PlaceSecondPass(lh.BaselineOffset, cb, carried);
  return carried;
}
