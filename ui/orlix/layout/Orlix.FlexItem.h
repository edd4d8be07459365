// The working records of a flex container: one TOrlixFlexItem per in-flow child with its flex
// base size, its main-size limits and its target size, and TOrlixFlexLine, which resolves the
// flexible lengths of its items (grow and shrink with freezing) and shares the free space of a
// line out by justify-content. All main sizes here are outer sizes: margin + border + padding +
// content. The arithmetic is plain; the box layout around it belongs to the container.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Types.h"

class TOrlixFormattingContext;
class TOrlixFlexLine;

// A flex factor as an integer in thousandths, rounded half to even; a negative factor becomes
// negativeFallback (0 for flex-grow, 1000 for flex-shrink).
int32_t FlexFactorThousandths(float factor, int32_t negativeFallback);

class TOrlixFlexItem {
 public:
  explicit TOrlixFlexItem(TOrlixRenderItem* item = nullptr) : Item(item) {}
  virtual ~TOrlixFlexItem() = default;

  // Factors, edges, order, sizes and alignment of the item's box (needs Item).
  void Init(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, int32_t alignItems);

  // Axis-specific work on the item's box; the base class has no box and does nothing.
  virtual void ApplyMainAutoMargins() {}
  virtual bool ApplyCrossAutoMargins(float, float) { return false; }
  virtual void SetMainPos(float) {}
  virtual void SetCrossPos(float) {}
  virtual float GetOuterMainSize() const { return MainSize; }
  virtual float GetOuterCrossSize() const { return 0; }
  virtual void InitSizes(const TOrlixContainingBlock&, TOrlixFormattingContext*) {}
  virtual void Stretch(TOrlixFlexLine&, const TOrlixContainingBlock&, TOrlixFormattingContext*) {}
  virtual void AlignBaseline(TOrlixFlexLine&, const TOrlixContainingBlock&, TOrlixFormattingContext*) {}
  virtual void FitCrossSize(TOrlixFlexLine&, const TOrlixContainingBlock&, TOrlixFormattingContext*) {}
  // The main-axis edges counted in the outer sizes besides the content (S + E).
  virtual float MainEdges() const { return 0; }
  // Whether placing the item in its line lays its box out again (stretched or fitted to the line's
  // cross size), so that the layout at its main size before is a trial.
  virtual bool LaidOutWhenPlaced() const { return false; }
  // Whether placing the item stretches it to the line's cross size (laying its box out again).
  virtual bool StretchedWhenPlaced() const { return false; }
  // The containing block of the item's layout as it comes, before its line places it (a trial).
  virtual TOrlixContainingBlock AsItComes(const TOrlixContainingBlock& cb) const;
  // The width (as a final width in cb takes it) that a column item keeps: the one its content's
  // measures give, or for an item that keeps its cross size and has a set width the one its layout
  // as it came resolved (read after that layout); negative where that layout's result tells it.
  virtual float FittedWidth(const TOrlixContainingBlock&) const { return -1; }
  // Whether the item keeps the width its content's measures gave it (FittedWidth, known before any
  // layout of the item at its main size).
  virtual bool KeepsMeasuredWidth() const { return false; }
  // Makes the automatic minimum main size that InitSizes left to be measured when the line needs it
  // (a line that shrinks); cb and fc as InitSizes had them.
  virtual void MeasureDeferredMinimum(const TOrlixContainingBlock&, TOrlixFormattingContext*) {}
  // Lays the item's box out as it comes (AsItComes, with the mode bits extra added) at its
  // container's content corner; returns what the layout returns.
  virtual float LayoutAsItComes(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, uint32_t extra);
  // The item's box was laid out otherwise since its last layout as it comes.
  virtual void LaidOutOtherwise() {}

  // The factors from the computed flex-grow and flex-shrink; ScaledShrink from the base size
  // without the main-axis edges (mainEdges) counted in it.
  void SetFactors(float grow, float shrink, float mainEdges);
  // The hypothetical main size: the base size within [MinSize, MaxSize], the minimum winning.
  void SetHypotheticalSize();

  TOrlixRenderItem* Item;
  float BaseSize = 0;
  float MinSize = 0;
  TOrlixMaxSize MaxSize;
  float MainSize = 0;  // hypothetical, then target main size
  int32_t Grow = 0;    // thousandths
  int32_t Shrink = 1000;
  float ScaledShrink = 0;
  bool Frozen = false;
  uint8_t Violation = 0;  // 0 none, 1 inflexible from the start, 2 clamped to min, 3 clamped to max
  int32_t Order = 0;
  int32_t Index = 0;
  TOrlixMaxSize AutoMarginStart;
  TOrlixMaxSize AutoMarginEnd;
  bool AutoCrossStart = false;
  bool AutoCrossEnd = false;
  int32_t AlignSelf = 0;
  // The content width a row item gets at its main size, where its line left out the layout that
  // would have given it (a stretched item of a line whose cross size is known before its items'),
  // or -1.
  float LineWidth = -1;
};

// Items in (Order, Index) order: a total order, as no two items of a container share an Index.
bool FlexItemBefore(const TOrlixFlexItem* a, const TOrlixFlexItem* b);

// The items of a line: a run of the container's items in their order, which the container's layout
// keeps for as long as it lasts (so that a line allocates no records of its own).
class TOrlixFlexItemRun {
 public:
  TOrlixFlexItemRun() = default;
  TOrlixFlexItemRun(TOrlixFlexItem** first, size_t count) : First(first), Count(count) {}
  TOrlixFlexItem** begin() const { return First; }
  TOrlixFlexItem** end() const { return First + Count; }
  size_t size() const { return Count; }
  bool empty() const { return Count == 0; }
  TOrlixFlexItem* front() const { return First[0]; }
  TOrlixFlexItem* back() const { return First[Count - 1]; }
  TOrlixFlexItem* operator[](size_t k) const { return First[k]; }

 private:
  TOrlixFlexItem** First = nullptr;
  size_t Count = 0;
};

// Where justify-content puts a line's items: the first item starts at Start; Before goes before
// every item and Between after every item but the last; the whole pixels of Remainder go, one
// each, to the first gaps.
struct TOrlixJustifySpacing {
  float Start = 0, Before = 0, Between = 0, Remainder = 0;
};
// Free may be negative; in a column left and right act as start.
TOrlixJustifySpacing FlexJustifySpacing(int32_t justify, int32_t items, float free, bool reverse, bool isRow);

class TOrlixFlexLine {
 public:
  TOrlixFlexLine(bool reverse, bool wrapReverse) : Reverse(reverse), WrapReverse(wrapReverse) {}

  // Grows or shrinks the unfrozen items until every item is frozen; available is the line's room
  // for the items without gaps.
  void ResolveFlexibleLengths(float available);
  // Clamps the unfrozen items to their limits and freezes the ones of the prevailing violation;
  // true when every item is frozen.
  bool FixViolations();
  // Walks the main positions of the items (outer boxes, from the line's main start) after the auto
  // margins and justify-content took the free room m - sizes - gaps. Gives auto margins their share.
  // place(k, p) puts item k at main position p and answers its outer main size.
  template <class Place>
  void PlaceMain(int32_t justify, bool isRow, float m, Place&& place);
  // Resolves the lengths (unless skip) and lays every item's box out at its size; sets MainSum,
  // CrossSize and the first baseline.
  void LayoutItems(bool skip, bool isRow, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, float m);
  // Places the items along both axes; returns the largest margin-box bottom of the items.
  float PlaceItems(int32_t justify, bool isRow, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, float m);
  float GapTotal() const;

  TOrlixFlexItemRun Items;
  float CrossStart = 0;
  float MainSum = 0;
  float CrossSize = 0;
  float BaseSum = 0;
  int32_t AutoMarginStartCount = 0;
  int32_t AutoMarginEndCount = 0;
  TOrlixBaseline FirstBaseline;
  TOrlixBaseline LastBaseline;
  bool Reverse;
  bool WrapReverse;
  float Gap = 0;
  // The line's cross size does not depend on its stretched items' (the only line of a row container
  // whose height is definite, that may not wrap or is stretched to that height): its stretched items
  // are laid out only at that size.
  bool CrossSizeKnown = false;
  // A line of a container that may wrap: its cross size is its items', even where they overflow
  // the container's height or limits (only the line of a container that may not wrap is clamped).
  bool MultiLine = false;
  // A column's line whose cross size its items' widths decide (one of several, or the only one
  // that align-content does not stretch to the container): a stretched item that shrinks to fit
  // by its measures asks it for its fit-content width in the container, which its layout at the
  // container's width tells only where its content does not wrap.
  bool CrossFromItems = false;

 private:
  void ResolveGrow(float available);
  void ResolveShrink(float available);
  // Whether the items' hypothetical sizes overflow available, so that they shrink.
  bool Shrinks(float available) const;
  // available minus the unfrozen items' base sizes and the frozen items' target sizes
  float FreeSpace(float available) const;
  void PlaceOne(TOrlixFlexItem& item, float p, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc);
  // The spacing of PlaceMain, the auto margins given their share.
  TOrlixJustifySpacing SpaceMain(int32_t justify, bool isRow, float m);
  // Whether a column item's last layout in this layout of its container, at its final size in at
  // (a block that takes it as given), may be left out: inside a trial, where nothing reads that
  // layout but the item's sizes (not the container's baseline), the memo makes it at the end if no
  // later layout of the container does (MayLeaveOutSized).
  bool MayLeaveOutFinalLayout(const TOrlixFlexItem& item, const TOrlixContainingBlock& at) const;
};

template <class Place>
void TOrlixFlexLine::PlaceMain(int32_t justify, bool isRow, float m, Place&& place) {
  TOrlixJustifySpacing s = SpaceMain(justify, isRow, m);
  float p = s.Start;
  for (size_t k = 0; k < Items.size(); ++k) {
    p += s.Before;
    if (k > 0 && Gap > 0) p += Gap;
    if (s.Before > 0 && s.Remainder > 0) {
      p += 1;
      s.Remainder -= 1;
    }
    p += place(k, p) + s.Between;
    if (s.Between > 0 && s.Remainder > 0) {
      p += 1;
      s.Remainder -= 1;
    }
  }
}

// The items of a row and of a column container.
class TOrlixFlexItemRow : public TOrlixFlexItem {
 public:
  using TOrlixFlexItem::TOrlixFlexItem;
  void ApplyMainAutoMargins() override;
  bool ApplyCrossAutoMargins(float crossStart, float crossSize) override;
  void SetMainPos(float p) override;
  void SetCrossPos(float p) override;
  float GetOuterMainSize() const override;
  float GetOuterCrossSize() const override;
  void InitSizes(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc) override;
  void Stretch(TOrlixFlexLine& line, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc) override;
  void AlignBaseline(TOrlixFlexLine& line, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc) override;
  float MainEdges() const override;
  bool LaidOutWhenPlaced() const override;
};

class TOrlixFlexItemColumn : public TOrlixFlexItem {
 public:
  using TOrlixFlexItem::TOrlixFlexItem;
  void ApplyMainAutoMargins() override;
  bool ApplyCrossAutoMargins(float crossStart, float crossSize) override;
  void SetMainPos(float p) override;
  void SetCrossPos(float p) override;
  float GetOuterMainSize() const override;
  float GetOuterCrossSize() const override;
  void InitSizes(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc) override;
  void Stretch(TOrlixFlexLine& line, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc) override;
  void AlignBaseline(TOrlixFlexLine& line, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc) override;
  void FitCrossSize(TOrlixFlexLine& line, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc) override;
  float MainEdges() const override;
  bool LaidOutWhenPlaced() const override;
  bool StretchedWhenPlaced() const override;
  TOrlixContainingBlock AsItComes(const TOrlixContainingBlock& cb) const override;
  float FittedWidth(const TOrlixContainingBlock& cb) const override;
  bool KeepsMeasuredWidth() const override { return FitsByMeasure; }
  void MeasureDeferredMinimum(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc) override;
  // A layout as it comes made again with the same mode bits while a memo runs, with no other
  // layout of the item between and its edges as that layout left them, takes the box as it is:
  // the same inputs give the same box, to the bit, and the memo's answer to it would cost a
  // look-up and a restore (the item's minimum, its base size and its line each ask for that layout
  // in turn: a table alone in a column is laid out so three times in each layout of the column).
  float LayoutAsItComes(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, uint32_t extra) override;
  void LaidOutOtherwise() override { LaidOutAsItComes = false; }

 private:
  // The layout of the item at its content's height, measured for its automatic minimum.
  float ContentHeightMinimum(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc);
  // The automatic minimum of an item whose base size is its set height is never above it: the
  // minimum is measured only for a line that shrinks (MeasureDeferredMinimum), and MinSize holds
  // that bound until then.
  bool MinimumDeferred = false;
  // The content width of an item that keeps the width its content asks for, from its content's
  // measures (FitsByMeasure), so that it is laid out at that width only.
  bool FitsByMeasure = false;
  float FitWidth = 0;
  // The height an item whose height is set (and resolved) takes as its base size, as its own
  // containing block resolves it, or -1: the final height it is laid out at while its main size
  // is still that base size, to the bit (its edges added and taken off again would lose the last
  // bits of a small height, and give the boxes below a height that differs from the one they get
  // in the item's other layouts).
  float SetHeight = -1;
  // The height a final layout of the item is given for its main size; otherwise the main size
  // without the edges, as fallback holds it.
  float FinalHeight(float fallback) const;
  // Whether the item's last layout was the one as it comes with the mode bits AsItComesExtra added,
  // leaving its edges as they were given (so that the same layout made again would be given the
  // same inputs), and what it returned.
  bool LaidOutAsItComes = false;
  uint32_t AsItComesExtra = 0;
  float AsItComesValue = 0;
};
