#include "ui/orlix/layout/Orlix.LayoutMemo.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/layout/Orlix.FormattingContext.h"
#include "ui/orlix/layout/Orlix.LineBox.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"
#include "ui/orlix/layout/Orlix.RenderTable.h"
#include "ui/orlix/layout/Orlix.ShrinkToFit.h"

namespace {

// Layouts running on this thread (TLayoutCall).
thread_local int32_t LayoutCalls = 0;

// Where a trial left an absolutely or fixed positioned box out (NoteStaticPosition).
struct TLeftOut {
  TOrlixContainingBlock Cb;
  float X = 0, Y = 0;
};
thread_local std::unordered_map<TOrlixRenderItem*, TLeftOut> LeftOut;
// The boxes whose layout at a final size a trial left out, and the containing block it would have
// given them (MayLeaveOutSized); and whether they are being laid out.
thread_local std::unordered_map<TOrlixRenderItem*, TOrlixContainingBlock> LeftOutSized;
thread_local bool PlacingSized = false;

// Lays a box out as its container would have (at its content box's corner, in a formatting context
// of its own: the container makes one for it), and puts it back where its container placed it.
void LayOutWhereItStands(TOrlixRenderItem& box, const TOrlixContainingBlock& at) {
  const float x = box.Pos.X - box.LeftEdges(), y = box.Pos.Y - box.TopEdges();
  const bool relative = box.RelativeApplied;
  box.LayoutAt(at, nullptr, false, 0, 0);
  box.Pos.X = x + box.LeftEdges();
  box.Pos.Y = y + box.TopEdges();
  box.RelativeApplied = relative;
}

// Lays out what trials left out of the boxes' sized layouts (see MayLeaveOutSized), the outermost
// first: laying one out brings those below it in step (nothing is left out meanwhile).
void PlaceLeftOutSized() {
  if (LeftOutSized.empty() || PlacingSized) return;
  PlacingSized = true;
  while (!LeftOutSized.empty()) {
    std::vector<TOrlixRenderItem*> outermost;
    for (const auto& [box, at] : LeftOutSized) {
      bool inside = false;
      for (TOrlixRenderItem* p = box->Parent; p && !inside; p = p->Parent) inside = LeftOutSized.count(p) > 0;
      if (!inside) outermost.push_back(box);
    }
    for (TOrlixRenderItem* box : outermost) {
      auto it = LeftOutSized.find(box);
      if (it == LeftOutSized.end()) continue;
      const TOrlixContainingBlock at = it->second;
      LeftOutSized.erase(it);
      LayOutWhereItStands(*box, at);
    }
  }
  PlacingSized = false;
}

// Puts the box where its parent's flow stands (its static position): its edges as that flow
// resolves them, its content box's corner, no size. Its content is laid out only when it is placed
// in its containing block (PlacePositioned): its width comes from there, and the room the flow
// around its static position had (a measured box's, a trial's) plays no part.
void PutAtStaticPosition(TOrlixRenderItem& box, const TLeftOut& at) {
  box.ResolveBoxEdges((at.Cb.Mode & kCbMeasuring) ? 0 : at.Cb.Width.Value);
  box.Pos = TOrlixPosition::Make(at.X + box.LeftEdges(), at.Y + box.TopEdges(), 0, 0);
}

// Layouts a box remembers. Nested containers ask for a handful of sizes each (wrapped text inside
// width-clamped blocks a few hundred); a box asked for more keeps the first ones it was given.
constexpr size_t kEntries = 256;

// MemoFacts: set once a memo noted the box; a float, an absolutely or fixed positioned box, a box
// that reads a height the content decides lies in the subtree; a box other than a plain block,
// inline box or text run does (see PlainFlow).
constexpr uint8_t kFactsKnown = 1, kFactsFloats = 2, kFactsOutOfFlow = 4, kFactsReadsOpenHeight = 8,
                  kFactsNotPlain = 16;
// The box itself has remembered layouts in this memo, so that a trial of a box that has none (the
// boxes of a page that repeats nothing) looks nothing up. Never inherited.
constexpr uint8_t kFactsStored = 32;
// A box whose width may depend on a height above it lies in the subtree: a replaced box (its
// ratio), a column flex container that wraps (its lines break by heights), or a block formatting
// context that holds a float and a box whose height a percentage may set (which lines the float
// sits beside depends on it).
constexpr uint8_t kFactsWidthReadsHeight = 64;
// The box keeps to itself (KeepsToItself), noted so that each layout asks its element once per
// memo rather than several times. Never inherited.
constexpr uint8_t kFactsKeepsToItself = 128;
constexpr uint8_t kFactsInherited =
    kFactsFloats | kFactsOutOfFlow | kFactsReadsOpenHeight | kFactsNotPlain | kFactsWidthReadsHeight;
// What a box learns of an absolutely or fixed positioned child: only that it is there. A trial
// leaves that child alone (see InTrial), so no trial of the box's reads the heights it reads, meets
// its floats (they stay in its own formatting context) or waits for its widths.
constexpr uint8_t kFactsInheritedOutOfFlow = kFactsOutOfFlow;

// A trial layout that made at least this many layouts below it is kept the first time: laying
// its subtree out again (a measure its container asks on each of its own layouts) costs more than
// the entry, and a second layout of it would lay the boxes below out again too, where they too
// are seen only once more. So is one inside a trial of a box above it (a cell's measure inside a
// measure of its table): that box is laid out again, and asks its content the same again. Other
// boxes with little below them (the cells of a table laid out once) wait for the second time.
constexpr uint64_t kKeptAtOnce = 4;

// The seen set starts with this many slots and doubles when half of them are taken.
constexpr size_t kSeenSlots = 1024;

uint32_t Bits(float f) {
  uint32_t u = 0;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Inputs compare bit for bit: -0 and 0 may lay out differently, and a NaN must not miss forever.
bool SameBits(float a, float b) { return Bits(a) == Bits(b); }

bool SameEdges(const TOrlixMargins& a, const TOrlixMargins& b) {
  return SameBits(a.Left, b.Left) && SameBits(a.Right, b.Right) && SameBits(a.Top, b.Top) &&
         SameBits(a.Bottom, b.Bottom);
}

bool IsOutOfFlowBox(const TOrlixRenderItem& box) {
  const uint8_t p = box.GetCss().Position;
  return box.GetElement() && (p == cssPositionAbsolute || p == cssPositionFixed);
}

// A length that a percentage sets, in part (HasPercent; a keyword, the most frequent value, is
// told without the call).
bool SetByPercent(const TOrlixCssLength& l) { return !l.IsPredefined() && l.HasPercent(); }

// A block, inline box or text run (with the box neither replaced nor floated nor out of the flow):
// its width and those of the boxes in it do not depend on any box's height.
bool PlainDisplay(uint8_t d) {
  return d == cssDisplayBlock || d == cssDisplayInline || d == cssDisplayInlineText || d == cssDisplayListItem ||
         d == cssDisplayNone;
}

// The displays that make a box keep to itself whatever else its style says (KeepsToItself): those
// that make a formatting context of their own anywhere, and the tables.
bool KeepsToItselfByDisplay(uint8_t d) {
  return TOrlixElement::DisplayMakesOwnContext(d) || d == cssDisplayTable || d == cssDisplayInlineTable;
}

bool DisplaysFlexOrGrid(uint8_t display) {
  return display == cssDisplayFlex || display == cssDisplayInlineFlex || display == cssDisplayGrid ||
         display == cssDisplayInlineGrid;
}

// A column that may wrap breaks its items into lines at its height, unless it has neither a height
// nor a maximum height and is no flex or grid item (which may be given a height, stretched): then
// its items stay on one line whatever height it is laid out at.
bool ColumnBreaksAtItsHeight(const TOrlixRenderItem& box) {
  const TOrlixCssProperties& css = box.GetCss();
  const bool flex = css.Display == cssDisplayFlex || css.Display == cssDisplayInlineFlex;
  if (!flex || css.FlexDirection <= 1 || css.FlexWrap == 0) return false;
  const bool item = box.Parent && box.Parent->GetElement() && DisplaysFlexOrGrid(box.Parent->GetCss().Display);
  return item || !css.Height.IsPredefined() || !css.MaxHeight.IsPredefined();
}

// What a box brings to the block formatting context it is laid out in: a float, a height that a
// percentage may set.
constexpr uint8_t kContextFloat = 1, kContextPercentHeight = 2;

// A block container, an inline box or a part of a table below the table itself: none reads a
// height above it, but through the lengths of its style (see ReadsItsContainingHeight).
bool FlowOrTablePartDisplay(uint8_t display) {
  switch (display) {
    case cssDisplayBlock:
    case cssDisplayInline:
    case cssDisplayInlineText:
    case cssDisplayListItem:
    case cssDisplayNone:
    case cssDisplayFlowRoot:
    case cssDisplayInlineBlock:
    case cssDisplayTableRowGroup:
    case cssDisplayTableHeaderGroup:
    case cssDisplayTableFooterGroup:
    case cssDisplayTableRow:
    case cssDisplayTableCell:
      return true;
    default:
      return false;
  }
}

// Whether the box reads the height of its containing block or whether that height is definite:
// its own height, minimum or maximum height is set, a percentage sets its top, bottom or flex basis,
// it is replaced, has a ratio, floats or is positioned, or it is neither a block container, an
// inline box nor a part of a table below the table itself (a flex or grid container may stretch
// its items by its height, a table shares a height it is given out to its rows).
bool ReadsItsContainingHeight(const TOrlixRenderItem& box) {
  const TOrlixElement* e = box.GetElement();
  if (!e) return false;
  const TOrlixCssProperties& css = box.GetCss();
  // The cheap tests first: a box of the flow, of no height of its own, is most often the answer.
  if (!css.Height.IsPredefined() || !css.MinHeight.IsPredefined() || !css.MaxHeight.IsPredefined() ||
      css.AspectRatio > 0 || (css.Position != cssPositionStatic && css.Position != cssPositionRelative) ||
      css.Float != efNone || !FlowOrTablePartDisplay(css.Display) || e->IsReplaced())
    return true;
  return css.Offsets.Top.HasPercent() || css.Offsets.Bottom.HasPercent() || css.FlexBasis.HasPercent();
}

// The levels below a box that NothingBelowReadsHeight looks at: a deeper subtree is taken as
// reading a height.
constexpr int32_t kHeightReadDepth = 32;

// Whether no box below the box reads its containing block's height, down to depth levels. Asked
// only where the answer saves a layout of the subtree, which would visit every box it visits.
bool NothingBelowReadsHeight(const TOrlixRenderItem& box, int32_t depth) {
  if (depth <= 0) return false;
  for (const auto& c : box.Children) {
    if (c && (ReadsItsContainingHeight(*c) || !NothingBelowReadsHeight(*c, depth - 1))) return false;
  }
  return true;
}

// What the box's own style tells of it (its MemoFacts but for those of its subtree), and what it
// brings to the formatting context it is laid out in (kContextFloat, kContextPercentHeight): each
// read once from the style, as NoteFacts asks them of every box of the document on every layout.
struct TOwnFacts {
  uint8_t Facts = kFactsKnown, Context = 0;
};

TOwnFacts OwnFacts(const TOrlixRenderItem& box) {
  TOwnFacts own;
  const TOrlixElement* e = box.GetElement();
  if (!e) return own;
  const TOrlixCssProperties& css = e->GetCss();
  const bool replaced = e->IsReplaced();
  const bool floats = css.Float != efNone;
  const bool outOfFlow = css.Position == cssPositionAbsolute || css.Position == cssPositionFixed;
  // A height the content decides (kSizeAuto) still carries a number, what is left of the
  // viewport's height below the edges above it, read only through a box's own height, minimum or
  // maximum height (a percentage one only of a replaced box: elsewhere one is resolved only
  // against a height that is not open, and taken as auto, 0 or none otherwise), a percentage top,
  // bottom or flex basis, and by positioned boxes. Counted for percentages that are never
  // resolved against it, the number would make the keys of nested percentage heights differ by
  // the heights above them on each path through the trial layouts.
  const auto reads = [replaced](const TOrlixCssLength& l) {
    return !l.IsPredefined() && (replaced || l.GetUnits() != cssUnitsPercentage);
  };
  const bool readsOpenHeight = outOfFlow || reads(css.Height) || reads(css.MinHeight) || reads(css.MaxHeight) ||
                               SetByPercent(css.Offsets.Top) || SetByPercent(css.Offsets.Bottom) ||
                               SetByPercent(css.FlexBasis);
  const bool plain = !replaced && !floats && !outOfFlow && PlainDisplay(css.Display);
  const bool percentHeight = SetByPercent(css.Height);
  const bool widthReadsHeight = replaced || ColumnBreaksAtItsHeight(box) || (percentHeight && WidthFromRatio(box));
  own.Facts = static_cast<uint8_t>(kFactsKnown | (floats ? kFactsFloats : 0) | (outOfFlow ? kFactsOutOfFlow : 0) |
                                   (readsOpenHeight ? kFactsReadsOpenHeight : 0) | (plain ? 0 : kFactsNotPlain) |
                                   (widthReadsHeight ? kFactsWidthReadsHeight : 0) |
                                   (TOrlixLayoutMemo::KeepsToItself(box) ? kFactsKeepsToItself : 0));
  const bool percent = percentHeight || SetByPercent(css.MinHeight) || SetByPercent(css.MaxHeight);
  own.Context = static_cast<uint8_t>((floats ? kContextFloat : 0) | (percent ? kContextPercentHeight : 0));
  return own;
}

// KeepsToItself of a box whose facts the memo noted.
bool KeepsToItselfNoted(const TOrlixRenderItem& box) { return (box.MemoFacts & kFactsKeepsToItself) != 0; }

// Whether the parent's layout or its own baselines may read the child's baselines on their own
// (that is, whatever reads the parent's): all but a flex container that aligns the child otherwise
// than by its baseline, a block container (no list item, whose marker reads its content's) laying
// out a block-level child, and the tables, their parts and the grids, which align nothing by
// baselines and take their own from their border boxes. A flex container's own baseline, and a
// block's, read their first or last child's only when the container's own are read.
bool ReadsBaselineOf(const TOrlixRenderItem& parent, const TOrlixRenderItem& child) {
  const TOrlixElement* pe = parent.GetElement();
  if (!pe || !child.GetElement() || pe->IsReplaced()) return true;
  const TOrlixCssProperties& css = parent.GetCss();
  switch (css.Display) {
    case cssDisplayFlex:
    case cssDisplayInlineFlex: {
      const uint8_t own = child.GetCss().AlignSelf;
      const uint8_t align = own != cssAlignItemsAuto ? own : css.AlignItems;
      return align == cssAlignItemsBaseline || align > cssAlignItemsFlexEnd;
    }
    case cssDisplayBlock:
    case cssDisplayFlowRoot:
    case cssDisplayInlineBlock:
    case cssDisplayTableCell:
    case cssDisplayTableCaption:
      return !child.GetElement()->IsBlockLevel();
    case cssDisplayTable:
    case cssDisplayInlineTable:
    case cssDisplayTableRowGroup:
    case cssDisplayTableHeaderGroup:
    case cssDisplayTableFooterGroup:
    case cssDisplayTableRow:
    case cssDisplayGrid:
    case cssDisplayInlineGrid:
      return false;
    default:
      return true;
  }
}

// Notes the facts of every box below root, children before their parent, without recursion (the
// tree may be as deep as the parser builds it); and, parents before their children, whether their
// baselines may be read (BaselineMayBeRead): of root as rootRead says.
void NoteFacts(TOrlixRenderItem* root, bool rootRead) {
  if (!root) return;
  struct TStep {
    TOrlixRenderItem* Box;
    size_t Next;
    // The context facts of the children laid out in the formatting context this box's content is.
    uint8_t Context;
  };
  root->BaselineMayBeRead = rootRead;
  std::vector<TStep> path{{root, 0, 0}};
  while (!path.empty()) {
    TStep& top = path.back();
    if (top.Next < top.Box->Children.size()) {
      TOrlixRenderItem* child = top.Box->Children[top.Next++].get();
      if (child) {
        child->BaselineMayBeRead = top.Box->BaselineMayBeRead || ReadsBaselineOf(*top.Box, *child);
        path.push_back({child, 0, 0});
      }
      continue;
    }
    TOrlixRenderItem* box = top.Box;
    const TOwnFacts own = OwnFacts(*box);
    uint8_t facts = own.Facts;
    for (const auto& c : box->Children) {
      if (c)
        facts = static_cast<uint8_t>(
            facts | (c->MemoFacts & (IsOutOfFlowBox(*c) ? kFactsInheritedOutOfFlow : kFactsInherited)));
    }
    const uint8_t context = static_cast<uint8_t>(top.Context | own.Context);
    // The box's own height reads nothing of the lines beside a float inside it: what its content
    // brings counts, and what it brings itself counts in its parent's context.
    if (top.Context == (kContextFloat | kContextPercentHeight)) facts |= kFactsWidthReadsHeight;
    box->MemoFacts = facts;
    box->ZeroEdgesIn = 0;
    path.pop_back();
    // A box that makes its own formatting context keeps what lies in it to itself; it brings only
    // itself to its parent's. Positioned boxes are left out of the flow.
    if (!path.empty() && !(own.Facts & kFactsOutOfFlow))
      path.back().Context =
          static_cast<uint8_t>(path.back().Context | ((own.Facts & kFactsKeepsToItself) ? own.Context : context));
  }
}

// A block container or an inline box, whose content lays out one box after another in the flow:
// a box's height there is read only by what comes after it (flex, grid and table containers read
// their items' heights for the widths of others).
bool IsFlowContainer(const TOrlixRenderItem& box) {
  const TOrlixElement* e = box.GetElement();
  if (!e || e->IsReplaced()) return false;
  switch (box.GetCss().Display) {
    case cssDisplayBlock:
    case cssDisplayListItem:
    case cssDisplayFlowRoot:
    case cssDisplayInlineBlock:
    case cssDisplayInline:
      return true;
    default:
      return false;
  }
}

// A box that takes no room after the boxes before it: one not shown, or a space that collapses
// (no line holds it but one with content before it, on which it reads the widths of that content
// only; a line it would start alone is dropped).
bool TakesNoRoomAfter(const TOrlixRenderItem& box) {
  const TOrlixElement* e = box.GetElement();
  return e && (box.GetCss().Display == cssDisplayNone || IsDroppableSpace(e));
}

// Every box after it among its siblings takes no room. Walks from the last sibling, so that a box
// among many is answered at once.
bool LastShown(const TOrlixRenderItem& box) {
  const auto& siblings = box.Parent->Children;
  for (size_t i = siblings.size(); i-- > 0;) {
    const TOrlixRenderItem* c = siblings[i].get();
    if (c == &box) return true;
    if (c && !TakesNoRoomAfter(*c)) return false;
  }
  return false;
}

uint64_t MixMemoHash(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

}  // namespace

// Defined before their uses, so that each layout's look-ups are made in place.
inline TOrlixLayoutMemo::TBoxSlot* TOrlixLayoutMemo::FindSlot(const TOrlixRenderItem& box) {
  const uint32_t i = box.MemoSlot;
  if (i == 0 || i > boxSlots_.size() || boxSlots_[i - 1].Box != &box) return nullptr;
  return &boxSlots_[i - 1];
}

inline TOrlixLayoutMemo::TBoxSlot& TOrlixLayoutMemo::SlotOf(TOrlixRenderItem& box) {
  if (TBoxSlot* slot = FindSlot(box)) return *slot;
  if (boxSlots_.size() >= std::numeric_limits<uint32_t>::max() - 1) throw std::length_error("too many boxes");
  boxSlots_.push_back(TBoxSlot{&box, 0, 0});
  box.MemoSlot = static_cast<uint32_t>(boxSlots_.size());
  return boxSlots_.back();
}

inline const TOrlixLayoutMemo::TMarked* TOrlixLayoutMemo::MarkOf(const TOrlixRenderItem& box) {
  if (!box.FromMemo) return nullptr;
  const TBoxSlot* slot = FindSlot(box);
  return slot && slot->Mark ? &marks_[slot->Mark - 1].Marked : nullptr;
}

TOrlixLayoutMemo::TOrlixLayoutMemo(TOrlixRenderItem* root) : previous_(CurrentMemo), previousTrialDepth_(TrialDepth) {
  static std::atomic<uint64_t> made{0};
  serial_ = ++made;
  CurrentMemo = this;
  TrialDepth = 0;
  // Nothing reads the baselines of the document's root.
  NoteFacts(root, false);
}

TOrlixLayoutMemo::~TOrlixLayoutMemo() {
  // A layout cut short by an exception leaves no box reading a memo that is gone.
  for (const TMarkSlot& m : marks_) {
    if (m.Box) m.Box->FromMemo = false;
  }
  CurrentMemo = previous_;
  TrialDepth = previousTrialDepth_;
}

void TOrlixLayoutMemo::NoteStaticPosition(TOrlixRenderItem& box, const TOrlixContainingBlock& cb, float x, float y) {
  const TLeftOut at{cb, x, y};
  if (InTrial()) {
    LeftOut.insert_or_assign(&box, at);
    return;
  }
  if (!LeftOut.empty()) LeftOut.erase(&box);
  PutAtStaticPosition(box, at);
}

TOrlixLayoutMemo::TLayoutCall::TLayoutCall() : outermost_(LayoutCalls == 0) { ++LayoutCalls; }

TOrlixLayoutMemo::TLayoutCall::~TLayoutCall() {
  --LayoutCalls;
  if (!outermost_) return;
  LeftOut.clear();
  LeftOutSized.clear();
  PlacingSized = false;
}

void TOrlixLayoutMemo::PlaceLeftOut() {
  PlaceLeftOutSized();
  // Putting a box at its static position lays nothing out, so it leaves no box below it out anew.
  for (const auto& [box, at] : LeftOut) PutAtStaticPosition(*box, at);
  LeftOut.clear();
}

TOrlixLayoutMemo* TOrlixLayoutMemo::Current() { return CurrentMemo; }

// The width and the percentage base stand for every width the box ignores (no width is infinite),
// and so does a final width it ignores.
void TOrlixLayoutMemo::IgnoreWidthIfAnswered(const TOrlixRenderItem& box, const TOrlixContainingBlock& cb, TKey& key) {
  if (!box.LayoutIgnoresWidth(cb)) return;
  key.Width = key.PercentBase = std::numeric_limits<float>::infinity();
  key.Mode &= ~kCbFinalWidth;
}

void TOrlixLayoutMemo::NoteMoved() {
  if (CurrentMemo) CurrentMemo->lastBox_ = nullptr;
}

void TOrlixLayoutMemo::NoteInputs(TInputs& in, const TOrlixRenderItem& box, const TOrlixContainingBlock& cb, bool flag,
                                  float x, float y) {
  in.Cb = cb;
  const TOrlixBoxEdges& edges = box.GetEdges();
  in.Margins = edges.Margins;
  in.Paddings = edges.Paddings;
  in.Borders = edges.Borders;
  in.X = x;
  in.Y = y;
  in.Flag = flag;
}

TOrlixLayoutMemo::TKey TOrlixLayoutMemo::KeyOf(const TOrlixRenderItem& box, const TOrlixContainingBlock& cb, bool flag,
                                               float x, float y) {
  TKey k;
  k.Mode = cb.Mode;
  // The index tells the floats of one formatting context apart by the containing block they were
  // placed in, and is read only by comparing floats' indices with each other and with those of the
  // containing blocks below: a box that keeps to itself lays its content out alike at any index
  // (and a box that measures its content is given its own block's index, which differs by how
  // many levels up the measure started).
  k.Index = KeepsToItselfNoted(box) ? 0 : cb.Index;
  k.Width = cb.Width.Value;
  k.PercentBase = cb.PercentBase();
  // A box reads of the kind of the height it is given only whether it is open: a height that a
  // percentage resolved is laid out against as one that is fixed (the height of a percentage-high
  // container as it resolves it, and as its layout at that final height gives it).
  k.HeightKind = cb.Height.Kind == kSizePercent ? kSizeFixed : cb.Height.Kind;
  // A final height is read whatever its kind: it becomes the box's own.
  const bool open = k.HeightKind == kSizeAuto && !(k.Mode & kCbFinalHeight);
  k.Height = open && !(box.MemoFacts & kFactsReadsOpenHeight) ? 0 : cb.Height.Value;
  // A measure of a content's min-content or max-content width is read for that width only, and no
  // height enters it where no box below turns a height into a width: the heights above (a
  // percentage minimum height resolved against each of them) would otherwise make one key of every
  // height a level above was laid out at, one more on every level of a nest.
  if ((k.Mode & kCbIntrinsic) && !(box.MemoFacts & kFactsWidthReadsHeight)) {
    k.Height = 0;
    k.HeightKind = 0;
    k.Mode &= ~kCbFinalHeight;
  }
  const TOrlixBoxEdges& edges = box.GetEdges();
  if (box.ResolvesEdges(k.Mode)) {
    k.Borders.Top = edges.Borders.Top;
    k.Borders.Bottom = edges.Borders.Bottom;
  } else {
    k.Margins = edges.Margins;
    k.Paddings = edges.Paddings;
    k.Borders = edges.Borders;
  }
  k.X = x;
  k.Y = y;
  k.Flag = flag ? 1 : 0;
  return k;
}

static_assert(sizeof(TOrlixMargins) == 4 * sizeof(float), "margins with padding");

// The key's bytes, eight at a time: a sum of each word times an odd number of its own (words that
// trade places still hash apart), whose high bits are then mixed down into the low ones (the index
// of the stored layouts takes those, and the low bits of a product see only the low bits of its
// word: a float's that are often 0).
size_t TOrlixLayoutMemo::TKeyHash::operator()(const TKey& k) const {
  static_assert(sizeof(TKey) == 21 * 4, "a memo key holds padding, which its hash and equality would read");
  static constexpr uint64_t kOdd[11] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                                        0xD6E8FEB86659FD93ull, 0xFF51AFD7ED558CCDull, 0xC4CEB9FE1A85EC53ull,
                                        0x94D049BB133111EBull, 0xBF58476D1CE4E5B9ull, 0x2545F4914F6CDD1Dull,
                                        0x9FB21C651E98DF25ull, 0xA0761D6478BD642Full};
  const auto* bytes = reinterpret_cast<const unsigned char*>(&k);
  uint64_t h = 0;
  for (size_t i = 0; i < 10; ++i) {
    uint64_t w = 0;
    std::memcpy(&w, bytes + 8 * i, 8);
    h += w * kOdd[i];
  }
  uint32_t last = 0;
  std::memcpy(&last, bytes + 80, 4);
  h += last * kOdd[10];
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 29;
  return static_cast<size_t>(h);
}

bool TOrlixLayoutMemo::TKeyEqual::operator()(const TKey& a, const TKey& b) const {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TOrlixLayoutMemo::TOutcome TOrlixLayoutMemo::OwnFields(const TOrlixRenderItem& box, float value) {
  TOutcome o;
  o.Value = value;
  o.Pos = box.Pos;
  o.Margins = box.GetMargins();
  o.Paddings = box.GetPaddings();
  o.Borders = box.GetBorders();
  o.RelativeApplied = box.RelativeApplied;
  return o;
}

// The fields a box's baselines and content width are made from.
bool TOrlixLayoutMemo::SameOwnFields(const TOutcome& a, const TOutcome& b) {
  return SameBits(a.Pos.Width, b.Pos.Width) && SameBits(a.Pos.Height, b.Pos.Height) &&
         SameEdges(a.Margins, b.Margins) && SameEdges(a.Paddings, b.Paddings) && SameEdges(a.Borders, b.Borders);
}

bool TOrlixLayoutMemo::BottomMarginCollapsed(const TOutcome& a, const TOutcome& b) {
  if (!SameBits(b.Margins.Bottom, 0.0f)) return false;
  // Only the fields SameOwnFields reads (not the floats a copy of the whole outcome would take).
  TOutcome collapsed;
  collapsed.Pos = a.Pos;
  collapsed.Margins = a.Margins;
  collapsed.Margins.Bottom = 0;
  collapsed.Paddings = a.Paddings;
  collapsed.Borders = a.Borders;
  return SameOwnFields(collapsed, b);
}

void TOrlixLayoutMemo::Restore(TOrlixRenderItem& box, const TOutcome& outcome) {
  box.Pos = outcome.Pos;
  box.SetMargins(outcome.Margins);
  box.SetPaddings(outcome.Paddings);
  box.SetBorders(outcome.Borders);
  box.RelativeApplied = outcome.RelativeApplied;
}

bool TOrlixLayoutMemo::KeepsToItself(const TOrlixRenderItem& box) {
  const TOrlixElement* e = box.GetElement();
  if (!e) return false;
  // Most boxes are told by their display alone, without the element's call (a text run never
  // makes a context: its style is its parent's).
  const uint8_t d = e->GetCss().Display;
  if (d == cssDisplayInlineText) return false;
  return KeepsToItselfByDisplay(d) || e->EstablishesBlockContext();
}

bool TOrlixLayoutMemo::KeepsToItselfAsNoted(const TOrlixRenderItem& box) { return KeepsToItselfNoted(box); }

bool TOrlixLayoutMemo::NothingReadsAfter(const TOrlixRenderItem& box, const TOrlixRenderItem* root) {
  if (!root) return false;
  for (const TOrlixRenderItem* b = &box; b != root; b = b->Parent) {
    if (!b->Parent || !IsFlowContainer(*b->Parent) || !LastShown(*b)) return false;
  }
  return true;
}

// A box laid out without a formatting context makes its own; one that shares a context without
// floats and adds none neither reads nor changes it; one that gathers its floats reads nothing of
// such a context, and an answer hands its floats on as its layout did.
bool TOrlixLayoutMemo::Independent(const TOrlixRenderItem& box, const TOrlixFormattingContext* fc) {
  if (!box.GetElement()) return false;
  if (!fc || KeepsToItselfNoted(box)) return true;
  return !fc->HasFloats() && (!(box.MemoFacts & kFactsFloats) || box.GathersItsFloats());
}

void TOrlixLayoutMemo::NoteHandedFloats(const TOrlixRenderItem& box, std::vector<TOrlixFloatedBox> floats, float x,
                                        float y) {
  TOrlixLayoutMemo* memo = Current();
  if (!memo) return;
  memo->handedBox_ = &box;
  memo->handed_ = std::move(floats);
  memo->handedX_ = x;
  memo->handedY_ = y;
}

uint8_t TOrlixLayoutMemo::FactsOf(TOrlixRenderItem& box) {
  // A box made during the layout may have its baselines read by whatever holds it.
  if (!(box.MemoFacts & kFactsKnown)) NoteFacts(&box, true);
  return box.MemoFacts;
}

TOrlixLayoutMemo::TTrialPass::TTrialPass(bool trial, bool widthOnly, const TOrlixRenderItem* root, bool plain)
    : memo_(trial || widthOnly ? Current() : nullptr), trial_(trial), widthOnly_(widthOnly) {
  if (trial_) ++TrialDepth;
  if (!memo_) return;
  leftOutBefore_ = leftOutAfter_ = memo_->leftOut_;
  if (!widthOnly_) return;
  ++memo_->widthOnlyDepth_;
  outerRoot_ = memo_->passRoot_;
  outerPlain_ = memo_->passPlain_;
  memo_->passRoot_ = root;
  memo_->passPlain_ = plain;
}

TOrlixLayoutMemo::TTrialPass::~TTrialPass() { End(); }

void TOrlixLayoutMemo::TTrialPass::End() {
  if (ended_) return;
  ended_ = true;
  if (trial_) --TrialDepth;
  if (!memo_) return;
  leftOutAfter_ = memo_->leftOut_;
  if (!widthOnly_) return;
  --memo_->widthOnlyDepth_;
  memo_->passRoot_ = outerRoot_;
  memo_->passPlain_ = outerPlain_;
}

void TOrlixLayoutMemo::TTrialPass::LaidOutAgain() {
  if (memo_ && ended_) memo_->leftOut_ -= leftOutAfter_ - leftOutBefore_;
}

bool TOrlixLayoutMemo::PlainFlow(TOrlixRenderItem& box, const TOrlixFormattingContext* fc) {
  if (fc && fc->HasFloats()) return false;
  return !(FactsOf(box) & (kFactsNotPlain | kFactsFloats));
}

bool TOrlixLayoutMemo::PlainContent(TOrlixRenderItem& box) {
  (void)FactsOf(box);
  for (const auto& c : box.Children) {
    if (c && (c->MemoFacts & (kFactsNotPlain | kFactsFloats | kFactsOutOfFlow))) return false;
  }
  return true;
}

bool TOrlixLayoutMemo::InWidthOnlyPass() {
  const TOrlixLayoutMemo* memo = Current();
  return memo && memo->widthOnlyDepth_ > 0;
}

bool TOrlixLayoutMemo::MayLeaveOut(const TOrlixRenderItem& box) {
  TOrlixLayoutMemo* memo = Current();
  if (!memo || memo->widthOnlyDepth_ <= 0) return false;
  if (!memo->passPlain_ && !NothingReadsAfter(box, memo->passRoot_)) return false;
  ++memo->leftOut_;
  // The box's fields are no longer those of its last layout: it is not to be taken as it is.
  memo->lastBox_ = nullptr;
  return true;
}

bool TOrlixLayoutMemo::WidthReadsHeight(TOrlixRenderItem& box) { return (FactsOf(box) & kFactsWidthReadsHeight) != 0; }

bool TOrlixLayoutMemo::FindMeasures(TOrlixRenderItem& box, const TOrlixContainingBlock& at, float& min, float& max) {
  TOrlixLayoutMemo* memo = Current();
  if (!memo || memo->widthOnlyDepth_ > 0 || memo->measures_.empty()) return false;
  auto it = memo->measures_.find(&box);
  if (it == memo->measures_.end()) return false;
  TOrlixContainingBlock own = at;
  own.Mode &= ~kCbTrial;
  (void)FactsOf(box);
  if (!TKeyEqual()(it->second.Key, KeyOf(box, own, false, 0, 0))) return false;
  min = it->second.Min;
  max = it->second.Max;
  // Counted as the two layouts it stands for: a layout that measured its boxes so is as costly to
  // make again, and is kept as soon (see Store).
  memo->calls_ += 2;
  return true;
}

void TOrlixLayoutMemo::KeepMeasures(TOrlixRenderItem& box, const TOrlixContainingBlock& at, float min, float max) {
  TOrlixLayoutMemo* memo = Current();
  if (!memo || memo->widthOnlyDepth_ > 0) return;
  TOrlixContainingBlock own = at;
  own.Mode &= ~kCbTrial;
  (void)FactsOf(box);
  memo->measures_.insert_or_assign(&box, TKeptMeasures{KeyOf(box, own, false, 0, 0), min, max});
}

bool TOrlixLayoutMemo::MayLeaveOutSized(TOrlixRenderItem& box, const TOrlixContainingBlock& at) {
  TOrlixLayoutMemo* memo = Current();
  if (!InTrial() || !memo || memo->finishing_ || PlacingSized) return false;
  ++memo->leftOutSized_;
  memo->lastBox_ = nullptr;
  LeftOutSized.insert_or_assign(&box, at);
  return true;
}

void TOrlixLayoutMemo::MeasuredWithinItsLayout(TOrlixRenderItem& box) {
  TOrlixLayoutMemo* memo = Current();
  if (!memo) return;
  memo->Unmark(box);
  memo->lastBox_ = nullptr;
}

void TOrlixLayoutMemo::KeptInTrial() {
  TOrlixLayoutMemo* memo = Current();
  if (!memo) return;
  ++memo->keptInTrial_;
  memo->lastBox_ = nullptr;
}

void TOrlixLayoutMemo::LaidOutSized(TOrlixRenderItem& box) {
  if (!LeftOutSized.empty()) LeftOutSized.erase(&box);
}

uint64_t TOrlixLayoutMemo::FingerprintOf(const TOrlixRenderItem& box, const TKey& key) {
  const uint64_t fp = MixMemoHash(reinterpret_cast<uintptr_t>(&box), TKeyHash()(key));
  return fp == 0 ? 1 : fp;
}

bool TOrlixLayoutMemo::SeenBefore(uint64_t fp) {
  if (2 * (seenCount_ + 1) > seen_.size()) {
    std::vector<uint64_t> old(std::max(kSeenSlots, 2 * seen_.size()), 0);
    old.swap(seen_);
    seenCount_ = 0;
    for (uint64_t v : old) {
      if (v) (void)NoteSeen(v);
    }
  }
  return NoteSeen(fp);
}

bool TOrlixLayoutMemo::NoteSeen(uint64_t fp) {
  const size_t mask = seen_.size() - 1;
  for (size_t i = static_cast<size_t>(fp) & mask;; i = (i + 1) & mask) {
    if (seen_[i] == fp) return true;
    if (seen_[i] == 0) {
      seen_[i] = fp;
      ++seenCount_;
      return false;
    }
  }
}

void TOrlixLayoutMemo::IndexStored(size_t index) {
  const size_t mask = storedSlots_.size() - 1;
  for (size_t i = static_cast<size_t>(StoredAt(index).Fingerprint) & mask;; i = (i + 1) & mask) {
    if (storedSlots_[i] == 0) {
      storedSlots_[i] = static_cast<uint32_t>(index + 1);
      return;
    }
  }
}

TOrlixLayoutMemo::TStored* TOrlixLayoutMemo::FindStored(const TOrlixRenderItem& box, const TKey& key,
                                                        uint64_t fp) const {
  if (storedSlots_.empty()) return nullptr;
  const size_t mask = storedSlots_.size() - 1;
  for (size_t i = static_cast<size_t>(fp) & mask; storedSlots_[i] != 0; i = (i + 1) & mask) {
    TStored& s = StoredAt(storedSlots_[i] - 1);
    if (s.Fingerprint == fp && s.Box == &box && TKeyEqual()(s.Key, key)) return &s;
  }
  return nullptr;
}

// A box whose entries are all taken keeps them: it is asked again for those it has.
void TOrlixLayoutMemo::Store(TOrlixRenderItem& box, const TKey& key, uint64_t fp, const TOutcome& outcome,
                             uint64_t below, bool withinTrial, int64_t missing) {
  if (below < kKeptAtOnce && !withinTrial && !SeenBefore(fp)) return;
  box.MemoFacts = static_cast<uint8_t>(box.MemoFacts | kFactsStored);
  uint32_t& count = StoredCountOf(box);
  if (count >= kEntries) return;
  // No layout is ever forgotten: a key that was missing when the box had as many as now still is.
  if (missing != static_cast<int64_t>(count)) {
    if (TStored* known = FindStored(box, key, fp)) {
      known->Outcome = outcome;
      return;
    }
  }
  if (storedCount_ >= std::numeric_limits<uint32_t>::max() - 1) return;
  ++count;
  if (storedCount_ % kStoredChunk == 0) storedChunks_.push_back(std::make_unique<TStored[]>(kStoredChunk));
  const size_t index = storedCount_++;
  TStored& s = StoredAt(index);
  s.Box = &box;
  s.Fingerprint = fp;
  s.Key = key;
  s.Outcome = outcome;
  if (2 * storedCount_ > storedSlots_.size()) {
    storedSlots_.assign(std::max(kSeenSlots, 2 * storedSlots_.size()), 0);
    for (size_t i = 0; i < storedCount_; ++i) IndexStored(i);
  } else {
    IndexStored(index);
  }
}

TOrlixLayoutMemo::TOutcome* TOrlixLayoutMemo::Find(const TOrlixRenderItem& box, const TKey& key, uint64_t fp) const {
  if (!(box.MemoFacts & kFactsStored)) return nullptr;
  TStored* s = FindStored(box, key, fp);
  return s ? &s->Outcome : nullptr;
}

void TOrlixLayoutMemo::Mark(TOrlixRenderItem& box, const TOrlixContainingBlock& cb, bool flag, float x, float y,
                            TOutcome& outcome) {
  TBoxSlot& slot = SlotOf(box);
  if (!slot.Mark) {
    if (spareMarks_.empty()) {
      if (marks_.size() >= std::numeric_limits<uint32_t>::max() - 1) throw std::length_error("too many marks");
      marks_.emplace_back();
      slot.Mark = static_cast<uint32_t>(marks_.size());
    } else {
      slot.Mark = spareMarks_.back();
      spareMarks_.pop_back();
    }
    marks_[slot.Mark - 1].Box = &box;
    ++markedCount_;
  }
  box.FromMemo = true;
  TMarked& marked = marks_[slot.Mark - 1].Marked;
  NoteInputs(marked.Inputs, box, cb, flag, x, y);
  marked.Outcome = &outcome;
}

void TOrlixLayoutMemo::Unmark(TOrlixRenderItem& box) {
  if (!box.FromMemo) return;
  box.FromMemo = false;
  TBoxSlot* slot = FindSlot(box);
  if (!slot || !slot->Mark) return;
  marks_[slot->Mark - 1].Box = nullptr;
  spareMarks_.push_back(slot->Mark);
  slot->Mark = 0;
  --markedCount_;
}

float TOrlixLayoutMemo::LayoutBox(TOrlixRenderItem& box, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc,
                                  bool flag, float x, float y) {
  const bool trial = (cb.Mode & (kCbTrial | kCbMeasuring)) != 0;
  if (LayoutCalls > 0) {
    // A layout inside another: what TLayoutCall and TTrialPass::Trial do for it is to count it
    // while it runs (the outermost call places what trials left out).
    struct TNested {
      bool Trial;
      ~TNested() {
        if (Trial) --TrialDepth;
        --LayoutCalls;
      }
    } nested{trial};
    ++LayoutCalls;
    if (trial) ++TrialDepth;
    if (TOrlixLayoutMemo* memo = CurrentMemo) return memo->Layout(box, cb, fc, flag, x, y);
    TOrlixContainingBlock own = cb;
    own.Mode &= ~kCbTrial;
    return box.LayoutFresh(own, fc, flag, x, y);
  }
  const TLayoutCall call;
  float value = 0;
  {
    const TTrialPass pass = TTrialPass::Trial(trial);
    if (TOrlixLayoutMemo* memo = CurrentMemo) {
      value = memo->Layout(box, cb, fc, flag, x, y);
    } else {
      TOrlixContainingBlock own = cb;
      own.Mode &= ~kCbTrial;
      value = box.LayoutFresh(own, fc, flag, x, y);
    }
  }
  if (call.Outermost()) PlaceLeftOut();
  return value;
}

float TOrlixLayoutMemo::Layout(TOrlixRenderItem& box, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc,
                               bool flag, float x, float y) {
  TOrlixContainingBlock own = cb;
  own.Mode &= ~kCbTrial;
  const uint8_t facts = FactsOf(box);
  if (!Independent(box, fc)) return Compute(box, own, fc, flag, x, y, nullptr);
  TKey key = KeyOf(box, own, flag, x, y);
  IgnoreWidthIfAnswered(box, own, key);
  if (lastBox_ == &box && lastCalls_ == calls_ && MayKeepLastLayout(facts, own) &&
      (TKeyEqual()(lastKey_, key) || FinalHeightAsLast(box, own, key))) {
    // The boxes stay as the last layout left them: a layout asked again at once after this one
    // may keep them too.
    lastCalls_ = ++calls_;
    Restore(box, lastOutcome_);
    if (fc) fc->AddFloatsAt(lastOutcome_.Floats, lastOutcome_.FloatsX, lastOutcome_.FloatsY);
    return lastOutcome_.Value;
  }
  const bool inTrial = InTrial();
  // Mixed once for the look-up and the layout's store: only trials do either.
  const uint64_t fp = inTrial ? FingerprintOf(box, key) : 0;
  // What Find looked for and missed (it looks only for a box noted as having remembered layouts).
  int64_t missing = -1;
  if (inTrial) {
    if (box.MemoFacts & kFactsStored) {
      const TBoxSlot* slot = FindSlot(box);
      missing = slot ? slot->Stored : 0;
    }
    if (TOutcome* hit = Find(box, key, fp)) {
      ++calls_;
      ++hits_;
      TOutcome& outcome = *hit;
      Mark(box, own, flag, x, y, outcome);
      Restore(box, outcome);
      if (fc) fc->AddFloatsAt(outcome.Floats, outcome.FloatsX, outcome.FloatsY);
      return outcome.Value;
    }
  }
  // The trials above this layout, but for its own.
  const int32_t above = TrialDepth - ((cb.Mode & (kCbTrial | kCbMeasuring)) ? 1 : 0);
  return Compute(box, own, fc, flag, x, y, &key, above > 0, fp, missing);
}

// A trial leaves the absolutely and fixed positioned boxes of the subtree as they were (InTrial):
// a layout that puts them at their static positions takes the boxes of the last one only when that
// put them too, with the same height.
bool TOrlixLayoutMemo::MayKeepLastLayout(uint8_t facts, const TOrlixContainingBlock& cb) const {
  if (!(facts & kFactsOutOfFlow)) return true;
  return (InTrial() || !lastInTrial_) && SameBits(lastHeight_, cb.Height.Value);
}

bool TOrlixLayoutMemo::FinalHeightAsLast(const TOrlixRenderItem& box, const TOrlixContainingBlock& cb,
                                         const TKey& key) const {
  if (key.Mode != (kCbFinalWidth | kCbFinalHeight) || lastKey_.Mode != 0) return false;
  // The last layout ignored its width (LayoutIgnoresWidth), as this one is to.
  if (!std::isinf(lastKey_.Width)) return false;
  if (key.Index != lastKey_.Index || !SameBits(key.X, lastKey_.X) || !SameBits(key.Y, lastKey_.Y) ||
      key.Flag != lastKey_.Flag)
    return false;
  // This layout takes the edges the box holds (it does not resolve them anew): those the last one
  // resolved.
  if (box.ResolvesEdges(key.Mode) || !SameEdges(key.Margins, lastOutcome_.Margins) ||
      !SameEdges(key.Paddings, lastOutcome_.Paddings) || !SameEdges(key.Borders, lastOutcome_.Borders))
    return false;
  const auto* table = dynamic_cast<const TOrlixRenderTable*>(&box);
  return table && table->FinalSizeKeepsLayout(cb) && NothingBelowReadsHeight(box, kHeightReadDepth);
}

float TOrlixLayoutMemo::Compute(TOrlixRenderItem& box, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc,
                                bool flag, float x, float y, const TKey* key, bool withinTrial, uint64_t fp,
                                int64_t missing) {
  ++calls_;
  Unmark(box);
  const uint64_t callsBefore = calls_;
  const uint64_t hitsBefore = hits_;
  const int64_t leftOutBefore = leftOut_;
  const int64_t leftOutSizedBefore = leftOutSized_;
  const int64_t keptInTrialBefore = keptInTrial_;
  const bool insideTrial = InTrial();
  handedBox_ = nullptr;
  const float value = box.LayoutFresh(cb, fc, flag, x, y);
  lastBox_ = nullptr;
  const bool handed = handedBox_ == &box;
  handedBox_ = nullptr;
  if (!key) return value;
  // The layout may have told that its width plays no part: it is kept for every width then.
  TKey ignoring = *key;
  IgnoreWidthIfAnswered(box, cb, ignoring);
  if (!SameBits(ignoring.Width, key->Width) || !SameBits(ignoring.PercentBase, key->PercentBase) ||
      ignoring.Mode != key->Mode)
    fp = 0;
  key = &ignoring;
  TOutcome outcome = OwnFields(box, value);
  if (handed) {
    outcome.Floats = std::move(handed_);
    outcome.FloatsX = handedX_;
    outcome.FloatsY = handedY_;
  }
  // A layout that left out a layout below it (or its own second one) inside a pass kept for its
  // width only has heights and boxes below that are not final.
  const bool widthOnly = leftOut_ != leftOutBefore;
  if (insideTrial && !widthOnly) {
    // The baselines of a box that nothing may read them of wait until an answer is asked for them
    // (see BaselinesKnown): laying it out again for them costs more than finding them at once.
    outcome.ContentWidth = box.GetContentWidth();
    if (box.BaselineMayBeRead) NoteBaselines(box, outcome);
    Store(box, *key, fp ? fp : FingerprintOf(box, *key), outcome, calls_ - callsBefore, withinTrial, fp ? missing : -1);
  }
  // Outside a trial every box below was laid out for good; inside one, when none was answered and
  // no stretch kept a layout.
  if (!widthOnly && leftOutSized_ == leftOutSizedBefore &&
      (!insideTrial || (hits_ == hitsBefore && keptInTrial_ == keptInTrialBefore))) {
    lastBox_ = &box;
    lastKey_ = *key;
    lastOutcome_ = outcome;
    lastCalls_ = calls_;
    lastInTrial_ = insideTrial;
    lastHeight_ = cb.Height.Value;
  }
  return value;
}

void TOrlixLayoutMemo::NoteBaselines(TOrlixRenderItem& box, TOutcome& outcome) {
  outcome.FirstBaseline = box.GetFirstBaseline();
  outcome.LastBaseline = box.GetLastBaseline();
  outcome.FirstBaselineNoBottom = outcome.FirstBaseline;
  outcome.LastBaselineNoBottom = outcome.LastBaseline;
  if (!SameBits(box.GetMargins().Bottom, 0.0f)) {
    const float bottom = box.GetMargins().Bottom;
    box.SetMargin(&TOrlixMargins::Bottom, 0);
    outcome.FirstBaselineNoBottom = box.GetFirstBaseline();
    outcome.LastBaselineNoBottom = box.GetLastBaseline();
    box.SetMargin(&TOrlixMargins::Bottom, bottom);
  }
  outcome.BaselinesKnown = true;
}

void TOrlixLayoutMemo::Refresh(TOrlixRenderItem& box) {
  const TMarked* marked = MarkOf(box);
  if (!marked) return;
  const TInputs in = marked->Inputs;
  // Held apart from the mark, which the layout below frees: the remembered layout stays put.
  TOutcome* const answered = marked->Outcome;
  // A layout that notes the baselines of the layout answered is made in full: inside a pass kept
  // for its width only it leaves nothing out below it.
  const bool noting = !answered->BaselinesKnown;
  struct TSuspendWidthOnly {
    int32_t& Depth;
    const int32_t Was;
    ~TSuspendWidthOnly() { Depth = Was; }
  } suspend{widthOnlyDepth_, widthOnlyDepth_};
  if (noting) widthOnlyDepth_ = 0;
  const TOutcome now = OwnFields(box, 0);
  box.SetMargins(in.Margins);
  box.SetPaddings(in.Paddings);
  box.SetBorders(in.Borders);
  // The layout answered was a trial (only those are), and is made again as one: it leaves the
  // positioned boxes below as they are.
  const TTrialPass trial = TTrialPass::Trial(true);
  // Without a formatting context the box makes its own, as it did (see Independent).
  Compute(box, in.Cb, nullptr, in.Flag, in.X, in.Y, nullptr);
  // The box and its subtree are now those of the layout answered: its baselines are found here
  // once for every later answer of that layout.
  if (noting) NoteBaselines(box, *answered);
  Restore(box, now);
  // A table cell's content was moved by its vertical alignment after its layout.
  if (box.GetCss().Display == cssDisplayTableCell) box.ApplyVerticalAlign();
}

float TOrlixLayoutMemo::ContentWidth(const TOrlixRenderItem& box) {
  if (const TMarked* marked = MarkOf(box)) {
    const TOutcome now = OwnFields(box, 0);
    // A content width reads no margin.
    const TOutcome& was = *marked->Outcome;
    if (SameOwnFields(was, now) || BottomMarginCollapsed(was, now)) return was.ContentWidth;
  }
  Refresh(const_cast<TOrlixRenderItem&>(box));
  return box.CalcContentWidth();
}

float TOrlixLayoutMemo::Baseline(const TOrlixRenderItem& box, bool last) {
  const TMarked* marked = MarkOf(box);
  if (marked && marked->Outcome->BaselinesKnown) {
    const TOutcome& was = *marked->Outcome;
    const TOutcome now = OwnFields(box, 0);
    if (SameOwnFields(was, now)) return last ? was.LastBaseline : was.FirstBaseline;
    if (BottomMarginCollapsed(was, now)) return last ? was.LastBaselineNoBottom : was.FirstBaselineNoBottom;
  }
  // Laid out again, the box is in step and reads its baselines itself; the layout answered notes
  // them for its later answers (Refresh).
  Refresh(const_cast<TOrlixRenderItem&>(box));
  return last ? box.CalcLastBaseline() : box.CalcFirstBaseline();
}

void TOrlixLayoutMemo::Finish() {
  // One layout for what it lays out again, which places what its trials leave out as it ends.
  const TLayoutCall call;
  finishing_ = true;
  do {
    while (markedCount_ > 0) RefreshOutermost();
    PlaceLeftOut();
  } while (markedCount_ > 0);
  finishing_ = false;
}

void TOrlixLayoutMemo::RefreshOutermost() {
  // The outermost marked boxes first: laying one out again brings the marked boxes below it in
  // step too.
  std::vector<TOrlixRenderItem*> outermost;
  for (const TMarkSlot& m : marks_) {
    TOrlixRenderItem* box = m.Box;
    if (!box) continue;
    bool inside = false;
    for (const TOrlixRenderItem* p = box->Parent; p && !inside; p = p->Parent) inside = p->FromMemo;
    if (!inside) outermost.push_back(box);
  }
  for (TOrlixRenderItem* box : outermost) {
    if (box->FromMemo) Refresh(*box);
  }
}
