// The base of every box of the render tree: one render item per box an element generates. It holds
// the box's used edges and content box, resolves them against a containing block, is the single
// entry to a box's layout (LayoutAt), and carries the passes that every kind of box shares: the
// placement of absolutely and fixed positioned boxes, the painting order, the document size and
// hit testing. Block, inline, image, table, flex and grid boxes derive from it.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ui/orlix/css/Orlix.Borders.h"
#include "ui/orlix/css/Orlix.CssProperties.h"
#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Element.h"
#include "ui/orlix/dom/Orlix.SlabPool.h"
#include "ui/orlix/dom/Orlix.Types.h"
#include "ui/orlix/layout/Orlix.BoxList.h"
#include "ui/orlix/layout/Orlix.LayoutMemo.h"
#include "ui/orlix/layout/Orlix.ScrollView.h"

class TOrlixRenderBlock;
class TOrlixCanvas;
class TOrlixContainer;
class TOrlixFormattingContext;
class TOrlixDocument;

// Hit-test filter: True accepts the box.
using TOrlixHitFilter = bool (*)(void* data, const class TOrlixRenderItem* item);

// Painting steps of one stacking context.
constexpr uint8_t kPaintBlocks = 1;      // in-flow block-level boxes: backgrounds and borders
constexpr uint8_t kPaintFloats = 2;      // floats that are not positioned, each as a whole
constexpr uint8_t kPaintInlines = 3;     // inline-level content
constexpr uint8_t kPaintPositioned = 4;  // positioned boxes of one z-index

// Containing-block mode flags.
constexpr uint32_t kCbFinalWidth = 1;   // Width.Value is the box's final width, taken as it is
constexpr uint32_t kCbFinalHeight = 2;  // the same for the height
constexpr uint32_t kCbMeasuring = 4;    // measuring pass: edges resolve against 0

// With kCbMeasuring: the box's specified width (height) is ignored, its content sizes it.
constexpr uint32_t kCbContentWidth = 8;
constexpr uint32_t kCbContentHeight = 16;
// A trial layout: the caller reads only the box's own size, edges and baselines from it and lays
// the box out again before it is done, so the boxes below it need not be in step with it (a
// layout's memo may answer; see TOrlixLayoutMemo). Measuring layouts are trials too. The mode
// never reaches the box's own layout.
constexpr uint32_t kCbTrial = 32;
// The box's edges were resolved before its layout against another width than the one it is laid
// out in (a positioned box's against its containing block's, where it is laid out in the room its
// offsets leave): the layout keeps them. Its children's layouts never see the mode.
constexpr uint32_t kCbEdgesGiven = 64;
// With kCbMeasuring: the layout measures a content's min-content or max-content width (see
// Orlix.ShrinkToFit), which no percentage of a containing block's width enters: besides the edges
// (resolved against 0 by every measure), a percentage width is taken as auto and a percentage
// minimum or maximum width as none. Passed on to every box below.
constexpr uint32_t kCbIntrinsic = 128;
// With kCbIntrinsic: the box's own width counts as auto, so that the measure is its content's
// (for limits that name the content's widths). Never passed on.
constexpr uint32_t kCbOwnWidthAuto = 256;

// The containing block for a trial layout (kCbTrial).
inline TOrlixContainingBlock AsTrial(TOrlixContainingBlock cb) {
  cb.Mode |= kCbTrial;
  return cb;
}

// Size kinds of TOrlixSizeSpec.
constexpr uint8_t kSizeFixed = 0;
constexpr uint8_t kSizePercent = 1;
constexpr uint8_t kSizeAuto = 2;
constexpr uint8_t kSizeNone = 3;

class TOrlixRenderItem;

// The limits of a content box's width, as its containing block gives them (MinWidth, MaxWidth):
// a value counts only where the kind is not none.
struct TOrlixWidthLimits {
  TOrlixSizeSpec Min = TOrlixSizeSpec::Make(kSizeNone, 0);
  TOrlixSizeSpec Max = TOrlixSizeSpec::Make(kSizeNone, 0);
};

// The sides of an inline box's edges that one of its fragments has: the left only on the first
// fragment, the right only on the last (a fragment from GetBoxes is a margin box).
inline TOrlixMargins FragmentSides(TOrlixMargins Edges, bool First, bool Last) {
  if (!First) Edges.Left = 0;
  if (!Last) Edges.Right = 0;
  return Edges;
}

// The state of one walk over a laid-out tree (TOrlixRenderItem::FinishLayout).
struct TOrlixLayoutWalk {
  // Whether the walk also gathers the positioned boxes. The walk repeated after absolutely and
  // fixed positioned boxes are placed does not.
  bool Collect = true;
  // Set when an absolutely or fixed positioned box was gathered: those are placed after the walk,
  // which then runs again.
  bool FoundOutOfFlow = false;
  // The scroll states whose content size the walks set. Their offsets are pulled into range once the
  // last walk is done: a first walk sees the content before positioned boxes are placed, and an
  // offset within the final range must not be cut to that one.
  std::vector<TOrlixScrollView*> Resized;
};

// What few boxes need, kept apart so that the commonest boxes (text runs) stay small.
// Where a box with children and everything below it may paint (see GetPaintBounds), kept in the
// block of its child list: a box without children computes its own from its fields.
struct TOrlixPaintBoundsSlot {
  TOrlixPosition Bounds;
  bool Set = false;
  bool Escapes = false;  // a box below moves its painting out of Bounds (see GetGroupBounds)
};

struct TOrlixBoxExtras {
  // The positioned descendants whose containing block this box is, in painting order once laid out.
  std::vector<TOrlixRenderItem*> PositionedChildren;
  // A sticky box's shift at its last painting, which hit testing takes back.
  float StickyOffsetX = 0, StickyOffsetY = 0;
  // Set on the root box by the render tree: where fixed boxes record their bounds.
  std::vector<TOrlixPosition>* FixedBoxes = nullptr;
  // The scroll state of a box whose content may scroll, from its first document-size pass on.
  std::unique_ptr<TOrlixScrollView> ScrollView;
  // A cell, or the table, of a table whose borders collapse: the left and right border widths it
  // lays out with, its halves of the collapsed borders on those sides, in place of its own.
  bool CollapsedSides = false;
  float CollapsedLeft = 0, CollapsedRight = 0;
};

// Margins that adjoin collapse into one: the largest positive one plus the most negative one.
struct TOrlixMarginStrut {
  float Pos = 0, Neg = 0;

  static TOrlixMarginStrut Of(float m) {
    TOrlixMarginStrut s;
    s.Add(m);
    return s;
  }
  float Value() const { return Pos + Neg; }
  void Add(float m) {
    if (m > Pos) Pos = m;
    if (m < Neg) Neg = m;
  }
  void Add(const TOrlixMarginStrut& s) {
    Add(s.Pos);
    Add(s.Neg);
  }
  bool IsZero() const { return Pos == 0 && Neg == 0; }
};

// A box's used margins, paddings and borders. All are 0 for a text run's box, the commonest, which
// therefore holds none: they live apart, made on the first edge that is not 0.
struct TOrlixBoxEdges {
  ORLIX_POOLED_OBJECT(TOrlixBoxEdges)
  TOrlixMargins Margins, Paddings, Borders;
  // The margins that a used top or bottom margin is the collapse of, where the block layout made
  // it one (see TOrlixRenderItem::CollapsedTop): a collapse of a positive and a negative margin
  // collapses with further margins by its parts, not by their sum.
  TOrlixMarginStrut TopStrut, BottomStrut;
  // The memo (its serial, see TOrlixLayoutMemo::Serial) and the percentage base of the last
  // ResolveBoxEdges, while no edge was written since (any write through the box clears it): a
  // resolution against the same base within that memo would write what the edges already hold;
  // against any base when no edge of the style reads it (AnyBase: no percentage, calc or math).
  uint64_t ResolvedIn = 0;
  float ResolvedBase = 0;
  bool ResolvedAnyBase = false;
};

class TOrlixRenderItem {
 public:
  // Every kind of box comes from the pool of its size: a page makes one or two for each element.
  ORLIX_SIZE_POOLED_OBJECTS
  explicit TOrlixRenderItem(TOrlixElement* element);
  virtual ~TOrlixRenderItem();
  TOrlixRenderItem(const TOrlixRenderItem&) = delete;
  TOrlixRenderItem& operator=(const TOrlixRenderItem&) = delete;

  // ---- virtual operations ----
  // Lays the content out; called only through LayoutAt. Returns the width the box asks for.
  virtual float Layout(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, bool flag, float x, float y);
  // The box as a block container (TOrlixRenderBlock or a kind of it), null for other boxes: asked
  // on every measure of a flex item, where a dynamic_cast costs a walk of the class hierarchy.
  virtual const TOrlixRenderBlock* AsBlock() const { return nullptr; }
  // The content's width, and the baselines as offsets from the top of the margin box; after a
  // layout the memo answered, from the memo (the boxes below are not in step then).
  float GetContentWidth() const;
  float GetFirstBaseline() const;
  float GetLastBaseline() const;
  virtual float CalcContentWidth() const { return Pos.Width; }
  virtual float CalcFirstBaseline() const;
  virtual float CalcLastBaseline() const { return CalcFirstBaseline(); }
  virtual void DrawChildren(TOrlixCanvas& canvas, const TOrlixPosition& clip, uint8_t step, int32_t zIndex, float x,
                            float y);
  virtual TOrlixElement* FindChildAtPoint(uint8_t step, int32_t zIndex, TOrlixHitFilter filter, void* data, float x,
                                          float y, float clientX, float clientY);
  virtual TOrlixElement* GetElementAtPoint(float x, float y);
  virtual TOrlixElement* FindNearestText(float x, float y);
  // Finishes the subtree once the tree is made; returns the box that takes this box's place. A
  // caller that receives another box puts it in this one's place and frees this one.
  virtual TOrlixRenderItem* BuildChildren();
  virtual void ApplyVerticalAlign() {}
  // A new box of the same class for the same element, without children.
  virtual std::unique_ptr<TOrlixRenderItem> CloneEmpty() const;
  // Fragments of inline boxes (and the cells of table rows), in the parent's content coordinates.
  virtual void GetBoxes(std::vector<TOrlixPosition>&) const {}
  virtual void AddInlineBox(const TOrlixPosition&) {}
  virtual void ClearInlineBoxes() {}
  virtual float GetTopCaptionsHeight() const { return 0; }
  virtual float GetBottomCaptionsHeight() const { return 0; }
  virtual void MoveY(float dy) { Pos.Y += dy; }
  // The containing block that this box, when it is one, gives the absolutely positioned child:
  // false when that is its whole padding box; otherwise true with the area in padding-box
  // coordinates (a grid gives a child placed on its lines the area those lines bound).
  virtual bool PositionedChildArea(const TOrlixRenderItem&, TOrlixPosition&) const { return false; }
  // Whether a layout of the box in cb gives the boxes that one in any wider containing block with
  // the same other inputs gives, as far as the box's layouts under the running memo tell (a table
  // whose auto columns all get their max-content widths there): the memo then answers them alike.
  // A yes for a cb that gives the box its final width (kCbFinalWidth) says that the box takes the
  // same width with it as without it: such a layout is answered alike too.
  virtual bool LayoutIgnoresWidth(const TOrlixContainingBlock&) const { return false; }

  // ---- tree and edges ----
  TOrlixElement* GetElement() const { return Element; }
  // The element's computed style; a neutral style for a box without element. Read through the
  // element, whose style slot restyling refills, never through a record's address. Inline: a
  // layout reads it several times for every box it lays out or answers.
  const TOrlixCssProperties& GetCss() const { return Element ? Element->GetCss() : NeutralCss(); }
  // The style of a box without element.
  static const TOrlixCssProperties& NeutralCss();
  TOrlixRenderItem* AddChild(std::unique_ptr<TOrlixRenderItem> item);
  TOrlixRenderItem* AddChild(TOrlixRenderItem* item) { return AddChild(std::unique_ptr<TOrlixRenderItem>(item)); }
  // The used edges, zeros while the box holds none (see TOrlixBoxEdges). Copies, not references:
  // a box without edges reads shared zeros, which the first write of an edge leaves behind.
  const TOrlixBoxEdges& GetEdges() const { return Edges ? *Edges : kNoEdges; }
  TOrlixMargins GetMargins() const { return (Edges ? *Edges : kNoEdges).Margins; }
  TOrlixMargins GetPaddings() const { return (Edges ? *Edges : kNoEdges).Paddings; }
  TOrlixMargins GetBorders() const { return (Edges ? *Edges : kNoEdges).Borders; }
  // For writing one side or more: makes the box's edges on first use, which stay the box's for
  // good (a later write of zeros keeps them), so the reference stays live through every write.
  TOrlixMargins& EditMargins() { return MakeEdges().Margins; }
  TOrlixMargins& EditPaddings() { return MakeEdges().Paddings; }
  TOrlixMargins& EditBorders() { return MakeEdges().Borders; }
  // Whole writes; zeros on a box that holds no edges leave it without.
  // A write of the bits the edges hold changes nothing (and keeps what their resolution noted).
  void SetMargins(const TOrlixMargins& m) {
    if (Edges ? !SameBits(Edges->Margins, m) : !IsZero(m)) EditMargins() = m;
  }
  void SetPaddings(const TOrlixMargins& m) {
    if (Edges ? !SameBits(Edges->Paddings, m) : !IsZero(m)) EditPaddings() = m;
  }
  void SetBorders(const TOrlixMargins& m) {
    if (Edges ? !SameBits(Edges->Borders, m) : !IsZero(m)) EditBorders() = m;
  }
  void SetEdges(const TOrlixBoxEdges& e) {
    if (Edges || !IsZero(e.Margins) || !IsZero(e.Paddings) || !IsZero(e.Borders)) MakeEdges() = e;
  }
  // Writes one side of the margins; 0 on a box that holds no edges leaves it without.
  void SetMargin(float TOrlixMargins::*side, float value) {
    if (Edges ? std::memcmp(&(Edges->Margins.*side), &value, sizeof value) != 0 : !IsZero(value))
      EditMargins().*side = value;
  }
  // Inline: a layout reads them several times for every box it lays out or answers.
  float LeftEdges() const { return Edges ? SumOf3(Edges->Margins.Left, Edges->Paddings.Left, Edges->Borders.Left) : 0; }
  float RightEdges() const {
    return Edges ? SumOf3(Edges->Margins.Right, Edges->Paddings.Right, Edges->Borders.Right) : 0;
  }
  float TopEdges() const { return Edges ? SumOf3(Edges->Margins.Top, Edges->Paddings.Top, Edges->Borders.Top) : 0; }
  float BottomEdges() const {
    return Edges ? SumOf3(Edges->Margins.Bottom, Edges->Paddings.Bottom, Edges->Borders.Bottom) : 0;
  }
  // Margin, border and padding of both sides of an axis.
  float HorzEdges() const { return LeftEdges() + RightEdges(); }
  float VertEdges() const { return TopEdges() + BottomEdges(); }
  // Padding and border of both sides of an axis.
  float HorzPaddingBorder() const {
    if (!Edges) return 0;
    return Edges->Paddings.Left + Edges->Paddings.Right + Edges->Borders.Left + Edges->Borders.Right;
  }
  float VertPaddingBorder() const {
    if (!Edges) return 0;
    return Edges->Paddings.Top + Edges->Paddings.Bottom + Edges->Borders.Top + Edges->Borders.Bottom;
  }
  // The computed display (the neutral style's for a box without element).
  uint8_t Display() const { return GetCss().Display; }
  float GetContentOffsetTop() const { return TopEdges(); }
  float OuterWidth() const;
  float OuterHeight() const;
  TOrlixPosition BorderBox() const;
  TOrlixPosition MarginBox() const;
  // The content box in document coordinates (scroll offsets not subtracted).
  TOrlixPosition GetPlacement() const;

  // ---- layout ----
  // Leaves the box off its line (a space that collapses away): it keeps no place that an earlier
  // layout gave it, so that however the layout was reached the box is left alike.
  void SkipOnLine() {
    Skipped = true;
    Pos = TOrlixPosition{};
  }
  // Lays the box out with the margin box's top left corner at (x, y) of the parent's content box;
  // within a document's layout its memo may answer instead (see TOrlixLayoutMemo).
  float LayoutAt(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, bool flag, float x, float y);
  // Counts, on this thread and while counts is set, each layout of a box that runs (a layout the
  // memo answers does not): how often a box is laid out in one layout of its document is bounded,
  // whatever holds it. Null stops the count.
  static void CountLayouts(std::unordered_map<const TOrlixRenderItem*, uint32_t>* counts);
  // Whether the box, laid out in a formatting context that holds no floats, lays its content out
  // in a context of its own and hands the floats placed there on to the given one when done: a
  // block in the flow that makes no context of its own. Its layout then reads nothing of the
  // context it is given (a query about a context's floats goes through the offsets of the box
  // asking, and their rounding would differ between paths to it), so that the memo can answer it.
  bool GathersItsFloats() const;
  // LayoutAt without the memo: always lays the box out.
  float LayoutFresh(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, bool flag, float x, float y);
  // Resolves the box's edges from its style against the percentage base (but for the top and
  // bottom borders, see ResolvesEdges). Inline: most calls find the edges resolved already within
  // the running memo (EdgesStandFor), and each layout makes several.
  void ResolveBoxEdges(float base) {
    if (!EdgesStandFor(base)) ResolveBoxEdgesAnew(base);
  }
  // Whether a layout in a containing block of this mode resolves the box's edges anew from its
  // style (all but the top and bottom borders), so that it reads none that an earlier layout left.
  // Inline: each layout and each key of the memo asks it.
  bool ResolvesEdges(uint32_t mode) const {
    if (!Element || (mode & kCbEdgesGiven) || Element->GetCss().Display == cssDisplayInlineText) return false;
    return (mode & kCbMeasuring) || !(mode & (kCbFinalWidth | kCbFinalHeight));
  }
  TOrlixContainingBlock CalcContainingBlock(const TOrlixContainingBlock& parent) const;
  // The width limits of CalcContainingBlock(parent) alone (its MinWidth and MaxWidth where they are
  // set), without its width and height, which read the parent's style and more: what a measure of
  // the box's width within its limits asks.
  TOrlixWidthLimits CalcWidthLimits(const TOrlixContainingBlock& parent) const;
  float ResolveAutoMargins(float availWidth);
  void GetRelativeOffset(const TOrlixContainingBlock& cb, float& dx, float& dy) const;
  void ApplyRelativeOffset(const TOrlixContainingBlock& cb);
  bool CanCollapseTopMargin() const;
  bool CanCollapseBottomMargin() const;
  // The margins the used top (bottom) margin is the collapse of: those the box's block layout
  // recorded while the margin is still their collapse (an edge resolved again or a margin written
  // since stands alone), else the margin alone.
  TOrlixMarginStrut CollapsedTop() const;
  TOrlixMarginStrut CollapsedBottom() const;
  // Sets the used top (bottom) margin to the collapse of the given margins and records them.
  void SetCollapsedTop(const TOrlixMarginStrut& s);
  void SetCollapsedBottom(const TOrlixMarginStrut& s);
  struct TSplit {
    std::unique_ptr<TOrlixRenderItem> Before, Block, After;
    bool Found() const { return Block != nullptr; }
  };
  // Splits an inline box around its first block-level descendant. Every child moves into the
  // three parts; this box is left with empty slots and is freed by the caller.
  TSplit SplitAroundBlock();
  // Gives up every child without freeing it (they were moved elsewhere).
  void ReleaseChildren();
  std::unique_ptr<TOrlixRenderItem> TakeChild(size_t index);

  // ---- positioned boxes and z-order ----
  void GatherPositioned(TOrlixLayoutWalk& walk, TOrlixRenderItem* child);
  void AddPositioned(TOrlixRenderItem* item);
  void LayoutPositioned(uint8_t mode);
  void GetStaticOffset(const TOrlixRenderItem* item, float& dx, float& dy) const;
  float ClampOuterHeight(float height, float base) const;
  float ClampOuterWidth(float width, float base) const;
  int32_t GetZIndex() const;

  // ---- painting ----
  void DrawStackingContext(TOrlixCanvas& canvas, const TOrlixPosition& clip, bool withPositioned, float x, float y);
  void DrawStackingGroup(TOrlixCanvas& canvas, const TOrlixPosition& clip, float x, float y);
  bool GetTransformMatrix(TOrlixAffineMatrix& m, float originX, float originY) const;
  static bool IsDegenerateMatrix(const TOrlixAffineMatrix& m);
  bool HasTransform() const;
  bool HasDegenerateTransform() const;
  bool IsVisible() const;
  void GetStickyOffset(TOrlixContainer* container, float& dx, float& dy, float x, float y) const;
  void DrawScrollbars(TOrlixCanvas& canvas, TOrlixContainer* container, const TOrlixPosition& box) const;
  static void GetThumbGeometry(float track, float maxScroll, float scroll, float& offset, float& length);
  // The element's own painting of this box (background, borders, text) at the parent's origin X, Y.
  // Table rows, row groups and columns leave it to their table, which paints them in layers.
  virtual void DrawSelf(TOrlixCanvas& canvas, const TOrlixPosition& clip, float x, float y);

  // ---- document size and bounds ----
  // One walk of this box and every box below it after a layout, so that each box's style is read
  // once: with walk.Collect, each box's Positioned flag and the positioned descendants of each
  // containing block; the document size, into size where that is not null (the content of inline
  // boxes and of boxes not shown does not count), from the box's margin box at (x, y); the content
  // size of each box whose content scrolls (its scroll state made on first use); and PaintBounds.
  void FinishLayout(TOrlixLayoutWalk& walk, TOrlixSize* size, float x, float y, bool insideTransform);
  // Where this box and everything below it may paint, in the same frame as Pos, so that painting
  // skips whole subtrees outside the area being painted; meaningful once FinishLayout cleared
  // PaintUnbounded. A box with children keeps what FinishLayout found; a box without them (a
  // word) has its border box with room for overhanging glyphs and outlines, computed when asked
  // rather than kept in every box.
  TOrlixPosition GetPaintBounds() const;
  // Where this box and everything below it paints in the frame of Pos as the box is drawn (its
  // own transform applied around it), so that a group of its painting needs no more room; false
  // when that is not known: the box is fixed, sticky or scrolls, or a box below it moves its own
  // painting (a transform, a fixed, sticky or scrolling box).
  bool GetGroupBounds(TOrlixPosition& bounds) const;
  void CalcBounds(TOrlixPosition& rect, float x, float y);

  // ---- hit testing ----
  TOrlixElement* GetElementByPoint(TOrlixHitFilter filter, void* data, float x, float y, float clientX, float clientY);
  bool IsPointInside(float x, float y) const;
  bool IsPointClipped(float x, float y) const;
  void InverseTransformPoint(float& x, float& y) const;

  // The container of the element's document, null without one.
  TOrlixContainer* GetContainer() const;
  TOrlixRenderItem* GetRoot();

  // Fields in an order that leaves no padding between them (a text run's box is the commonest, so
  // what few boxes need lives apart: the rare state in a table beside the tree, the edges in a
  // block of their own, a flex container's content width in its own class).
  TOrlixElement* Element;
  TOrlixRenderItem* Parent = nullptr;
  TOrlixBoxList<TOrlixRenderItem, TOrlixPaintBoundsSlot> Children;

 private:
  friend class TOrlixEdgesHandOver;
  // The used margins, paddings and borders, null while all are 0 (GetMargins and the others read
  // zeros then). Owned by the box alone: a box made for the same element works out its own, but
  // for one that replaces another as the tree is built (TOrlixEdgesHandOver).
  std::unique_ptr<TOrlixBoxEdges> Edges;
  static inline const TOrlixBoxEdges kNoEdges{};
  // Only +0 is left out: a -0 edge is kept as it is, since it may lay out otherwise.
  static bool IsZero(float v) { return v == 0 && !std::signbit(v); }
  static bool IsZero(const TOrlixMargins& m) {
    return IsZero(m.Left) && IsZero(m.Right) && IsZero(m.Top) && IsZero(m.Bottom);
  }
  static bool SameBits(const TOrlixMargins& a, const TOrlixMargins& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
  // Three edges summed in double, rounded once.
  static float SumOf3(float a, float b, float c) { return static_cast<float>(double(a) + double(b) + double(c)); }
  // Whether the edges hold what a resolution against base would write: a box without edges of its
  // own to resolve (no element, a text run), or one resolved within the running memo against the
  // same base or against any (see TOrlixBoxEdges::ResolvedIn and ZeroEdgesIn).
  bool EdgesStandFor(float base) const;
  void ResolveBoxEdgesAnew(float base);
  // For a write: the edges no longer hold what their last resolution gave.
  TOrlixBoxEdges& MakeEdges() {
    if (!Edges) Edges = std::make_unique<TOrlixBoxEdges>();
    Edges->ResolvedIn = 0;
    return *Edges;
  }

 public:
  TOrlixPosition Pos;
  // Flags of one bit each, so that the box keeps to 64 bytes with the memo's slot below.
  bool Skipped : 1 = false;
  bool Positioned : 1 = false;
  bool RelativeApplied : 1 = false;
  // The box paints outside GetPaintBounds: until the document's layout (FinishLayout) bounds it,
  // and for boxes whose painting moves without a layout or leaves its frame (transforms, fixed,
  // sticky and scrolling boxes, and everything inside a transform).
  bool PaintUnbounded : 1 = true;
  // The box's own fields came from the memo of an earlier layout with the same inputs: the boxes
  // below it are not in step with it until it is laid out again.
  bool FromMemo : 1 = false;
  // Whether a layout or a baseline may read the box's baselines: a box above it (up to the root)
  // aligns its children by them (a line, a flex container aligning by baselines), or reads what
  // holds them without knowing which (every other kind but a block of block-level boxes, a table
  // and a grid). Set afresh by each memo with MemoFacts; the memo finds the baselines of a trial
  // of a box that nothing reads them of only when asked.
  bool BaselineMayBeRead : 1 = true;
  // Whether the box's element establishes a block formatting context, as LayoutFresh found it
  // before it called Layout, which reads it there (LayoutFresh is its only caller).
  bool InOwnContext : 1 = false;
  // What the layout's memo knows of the subtree, set afresh by each memo (see TOrlixLayoutMemo);
  // kept here so that the memo holds nothing for the boxes of a page whose layouts never repeat.
  uint8_t MemoFacts = 0;

 private:
  // The box holds rare state (GetExtras made it): the table beside the tree has an entry for it.
  bool HasExtras = false;

 public:
  // For a box that holds no edges: a tag of the memo (see ZeroEdgesTag) whose ResolveBoxEdges left
  // them all 0 from a style that reads no percentage base, so that it resolves them once per memo,
  // as one with edges does (TOrlixBoxEdges::ResolvedIn); 0 when none did. Each memo clears it as it
  // notes the boxes' facts (TOrlixLayoutMemo::MemoFacts), and a write of an edge makes the box's
  // edges, which ends it.
  uint8_t ZeroEdgesIn = 0;
  static uint8_t ZeroEdgesTag(uint64_t serial) { return static_cast<uint8_t>(serial % 255 + 1); }
  // Where the running memo keeps what it holds of the box (index + 1 in its table, see
  // TOrlixLayoutMemo::SlotOf), so that a layout finds it without a look-up; the memo checks that
  // the entry is the box's, as the number may be an earlier memo's.
  uint32_t MemoSlot = 0;

 public:
  // The scroll state, null for a box whose content does not scroll.
  TOrlixScrollView* GetScrollView() const {
    const TOrlixBoxExtras* extras = FindExtras();
    return extras ? extras->ScrollView.get() : nullptr;
  }
  // How far the content is scrolled, 0 x 0 for a box whose content does not scroll.
  void GetScrollOffsets(float& sx, float& sy) const {
    const TOrlixScrollView* view = GetScrollView();
    sx = view ? view->GetScrollX() : 0;
    sy = view ? view->GetScrollY() : 0;
  }

  // The rare state, made on first use.
  TOrlixBoxExtras& GetExtras();
  // The rare state, null while the box holds none (a test of a flag for nearly every box).
  const TOrlixBoxExtras* FindExtras() const { return HasExtras ? LookUpExtras() : nullptr; }
  TOrlixBoxExtras* FindExtras() { return HasExtras ? LookUpExtras() : nullptr; }
  // Null while the box holds none of its rare state; empty when it holds some but no positioned
  // descendant was recorded.
  const std::vector<TOrlixRenderItem*>* GetPositionedChildren() const {
    const TOrlixBoxExtras* extras = FindExtras();
    return extras ? &extras->PositionedChildren : nullptr;
  }

 protected:
  bool IsTableInternal() const;
  std::vector<int32_t> DistinctZIndexes() const;
  // FinishLayout's share of the document size: adds the box's own, and returns where its children
  // add theirs (size, inner for a box whose content scrolls or is clipped, or null) and from which
  // origin (cx, cy).
  TOrlixSize* AddToDocumentSize(const TOrlixCssProperties& css, TOrlixSize* size, float x, float y, TOrlixSize& inner,
                                float& cx, float& cy) const;
  void SetScrollContent(TOrlixLayoutWalk& walk, const TOrlixSize& content);
  void PlacePositioned(TOrlixRenderItem* item, const TOrlixPosition& viewport);
  TOrlixElement* SearchNearestText(float x, float y, TOrlixElement*& best, float& bestD);

 private:
  TOrlixBoxExtras* LookUpExtras() const;
};

inline bool TOrlixRenderItem::EdgesStandFor(float base) const {
  if (!Element || GetCss().Display == cssDisplayInlineText) return true;
  // The style is the same throughout a memo's layout; a box with rare state may have its left and
  // right borders changed there (collapsed borders), and resolves them anew.
  const uint64_t serial = TOrlixLayoutMemo::Serial();
  if (!serial || HasExtras) return false;
  if (!Edges) return ZeroEdgesIn == ZeroEdgesTag(serial);
  // A base below 0 resolves as 0 (see ResolveBoxEdgesAnew).
  return Edges->ResolvedIn == serial && (Edges->ResolvedAnyBase || std::bit_cast<uint32_t>(Edges->ResolvedBase) ==
                                                                       std::bit_cast<uint32_t>(std::max(base, 0.0f)));
}

// While it lives, the next box made for Donor's element on this thread takes Donor's edges as they
// stand instead of working them out from the style again: for the box that replaces Donor as the
// render tree is built (a block container becoming the formatting context it ends as), made before
// anything wrote Donor's edges, so that they are what its own construction would give. Donor is
// left without edges and is to be freed.
class TOrlixEdgesHandOver {
 public:
  explicit TOrlixEdgesHandOver(TOrlixRenderItem& donor);
  ~TOrlixEdgesHandOver();
  TOrlixEdgesHandOver(const TOrlixEdgesHandOver&) = delete;
  TOrlixEdgesHandOver& operator=(const TOrlixEdgesHandOver&) = delete;
  // Gives the edges to Box when a hand-over is open for its element; false when none is.
  static bool Take(TOrlixRenderItem& box);

 private:
  TOrlixRenderItem* Previous;
};

// While it lives, a box made on this thread whose element has the computed style (the record)
// and the document of an earlier box made under it takes the edges that box worked out from the
// style, instead of working them out again: the boxes of a page share a few styles, and no style
// changes while its render tree is built (the document opens one for each build).
class TOrlixEdgesOfStyles {
 public:
  TOrlixEdgesOfStyles();
  ~TOrlixEdgesOfStyles();
  TOrlixEdgesOfStyles(const TOrlixEdgesOfStyles&) = delete;
  TOrlixEdgesOfStyles& operator=(const TOrlixEdgesOfStyles&) = delete;
  // Off, every box works its edges out itself under one too (for the tests, which compare the
  // boxes made both ways); on unless a test turns it off, for the whole process.
  static void SetOn(bool on);

 private:
  friend class TOrlixRenderItem;
  struct TEntry {
    const TOrlixCssProperties* Css = nullptr;
    const TOrlixDocument* Document = nullptr;
    bool Any = false;  // some edge is not +0: the box holds edges of its own
    TOrlixBoxEdges Edges;
  };
  // Where the entry of a style is looked for and kept: a few slots, by the record's address.
  TEntry& SlotOf(const TOrlixCssProperties* css) {
    const auto key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(css)) * 0x9E3779B97F4A7C15ull;
    return Entries[key >> (64 - kSlotBits)];
  }
  static constexpr int kSlotBits = 4;
  TEntry Entries[1 << kSlotBits];
  TOrlixEdgesOfStyles* Previous;
};

// Whether a box's auto width comes from its height of its own through its aspect ratio: a box
// that is not replaced, not a table part nor inline, whose width is auto and whose height is set.
bool WidthFromRatio(const TOrlixRenderItem& item);

// Resolves a specified length into a fixed or percentage size; keywords leave it alone.
void ResolveSizeSpec(const TOrlixRenderItem& item, const struct TOrlixCssLength& length, TOrlixSizeSpec& size,
                     float base);
