// One line of an inline formatting context and the items on it: words, white-space runs, line
// breaks and atomic inlines, plus markers where an inline box starts, goes on from the line before
// or ends. A line decides whether the next item still fits and where it may be broken, trims and
// aligns itself when it is finished, fixes its height and baseline from what it holds, writes the
// final position of every item and cuts the inline boxes into one fragment per line.
//
// Vertical coordinates of the first finishing pass are relative to the line's baseline (negative
// above it); everything else is in the content coordinates of the inline formatting context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "ui/orlix/dom/Orlix.CssLength.h"
#include "ui/orlix/dom/Orlix.SlabPool.h"
#include "ui/orlix/dom/Orlix.Types.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"

class TOrlixElement;

enum TOrlixLineBoxItemKind : uint8_t { likItem, likStart, likContinue, likEnd };

// A render item placed on a line (a "plain" item); its subclasses are the inline-box markers.
class TOrlixLineBoxItem {
 public:
  explicit TOrlixLineBoxItem(TOrlixRenderItem* item) : TOrlixLineBoxItem(item, likItem) {}
  // One for every word on every line, made again by each layout: from a pool (markers are larger
  // and have a pool of their own).
  ORLIX_POOLED_OBJECT(TOrlixLineBoxItem)
  virtual ~TOrlixLineBoxItem() = default;
  TOrlixLineBoxItem(const TOrlixLineBoxItem&) = delete;
  TOrlixLineBoxItem& operator=(const TOrlixLineBoxItem&) = delete;

  // A field, not a virtual call: the lines ask it of every item many times.
  TOrlixLineBoxItemKind GetType() const { return Kind; }
  // The rectangle that moves with the item: the render item's content box, or a marker's own box.
  virtual TOrlixPosition& GetPos();
  // X is the left end of the item's room on the line, Y the top of its margin box.
  virtual void SetPos(float x, float y);
  virtual float GetWidth() const;
  virtual float GetHeight() const;
  virtual float GetTop() const;
  virtual float GetBottom() const { return GetTop() + GetHeight(); }
  virtual float GetRight() const;
  virtual float GetLeft() const;
  virtual void MoveY(float dy);
  virtual float GetNaturalWidth() const { return NaturalWidth; }
  virtual void SetNaturalWidth(float width) { NaturalWidth = width; }
  virtual float GetContentWidth() const;

  bool IsMarker() const { return GetType() != likItem; }
  // Inline: the lines ask it of every item many times.
  TOrlixElement* GetElement() const { return Item->Element; }

  TOrlixRenderItem* Item;  // not owned
  float NaturalWidth = 0;
  // Where the line's first finishing pass put the item: on the baseline, or aligned to the line's
  // top or bottom (kept here, in the padding before Kind, rather than in a list of every line).
  uint8_t VaPlacement = 0;

 protected:
  TOrlixLineBoxItem(TOrlixRenderItem* item, TOrlixLineBoxItemKind kind) : Item(item), Kind(kind) {}

 private:
  TOrlixLineBoxItemKind Kind;
};

// An inline box starts here: Box.Width is its left margin, padding and border, Box.Height its
// font's height.
class TOrlixLbiStart : public TOrlixLineBoxItem {
 public:
  explicit TOrlixLbiStart(TOrlixRenderItem* item) : TOrlixLbiStart(item, likStart) {}
  // Its own pool: one more size than the plain item's (the end and continuation markers share it).
  ORLIX_POOLED_OBJECT(TOrlixLbiStart)
  TOrlixPosition& GetPos() override { return Box; }
  void SetPos(float x, float y) override;
  float GetWidth() const override { return Box.Width; }
  float GetHeight() const override { return Box.Height; }
  float GetTop() const override { return Box.Y; }
  float GetBottom() const override { return Box.Y + Box.Height; }
  float GetRight() const override { return Box.X; }
  float GetLeft() const override;
  void MoveY(float dy) override { Box.Y += dy; }
  float GetNaturalWidth() const override { return GetWidth(); }
  float GetContentWidth() const override { return GetNaturalWidth(); }
  void ClearRange() { RangeTop = RangeBottom = 0; }
  void ExtendRange(float top, float bottom);

  TOrlixPosition Box;
  // For an inline box aligned top or bottom: the highest top and lowest bottom of its contents,
  // relative to its own baseline (kept on the markers only, as words are the commonest items).
  float RangeTop = 0, RangeBottom = 0;

 protected:
  TOrlixLbiStart(TOrlixRenderItem* item, TOrlixLineBoxItemKind kind);
};

// An inline box ends here: Box.Width is its right margin, padding and border.
class TOrlixLbiEnd : public TOrlixLbiStart {
 public:
  explicit TOrlixLbiEnd(TOrlixRenderItem* item);
  void SetPos(float x, float y) override { Box.X = x, Box.Y = y; }
  float GetRight() const override { return Box.X + Box.Width; }
  float GetLeft() const override { return Box.X; }
  void MoveY(float) override {}
};

// An inline box that began on an earlier line goes on here; it takes no room.
class TOrlixLbiContinue : public TOrlixLbiStart {
 public:
  explicit TOrlixLbiContinue(TOrlixRenderItem* item);
  void SetPos(float x, float y) override { Box.X = x, Box.Y = y; }
  float GetWidth() const override { return 0; }
  float GetRight() const override { return Box.X; }
  float GetLeft() const override { return Box.X; }
};

// The allocator of the short lists of the inline layout (the items of a line, the boxes it placed,
// a context's lines): most contexts hold one line of a few items, and the lists of a box are made on
// its first layouts, so a page of many small boxes (table cells, buttons) would otherwise pay the
// general allocator several times over for each. Lists of up to kSlotBytes come from one of two
// slab pools that lists of every kind share (a 32-byte class for the one- to four-pointer lists,
// a 64-byte one up to the room a line keeps, see ReleaseItems); longer ones go to the general
// allocator. Sanitizer builds use the general allocator throughout.
namespace OrlixLineLists {

constexpr size_t kSmallSlotBytes = 32;
constexpr size_t kSlotBytes = 64;
using TSmallPool =
    TOrlixSlabPool<kSmallSlotBytes, alignof(std::max_align_t), (size_t{64} << 10) / kSmallSlotBytes, 0, false>;
using TPool = TOrlixSlabPool<kSlotBytes, alignof(std::max_align_t), (size_t{64} << 10) / kSlotBytes, 0, false>;
TSmallPool& SmallPool();
TPool& Pool();

}  // namespace OrlixLineLists

template <class T>
class TOrlixLineListAllocator {
 public:
  using value_type = T;

  TOrlixLineListAllocator() = default;
  template <class U>
  TOrlixLineListAllocator(const TOrlixLineListAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (!ORLIX_SLAB_ALLOCATOR || n > OrlixLineLists::kSlotBytes / sizeof(T))
      return static_cast<T*>(::operator new(bytes));
    if (bytes <= OrlixLineLists::kSmallSlotBytes) return static_cast<T*>(OrlixLineLists::SmallPool().Allocate());
    return static_cast<T*>(OrlixLineLists::Pool().Allocate());
  }
  void deallocate(T* p, size_t n) noexcept {
    if (!ORLIX_SLAB_ALLOCATOR || n > OrlixLineLists::kSlotBytes / sizeof(T)) return ::operator delete(p);
    if (n * sizeof(T) <= OrlixLineLists::kSmallSlotBytes) return OrlixLineLists::SmallPool().Release(p);
    OrlixLineLists::Pool().Release(p);
  }

  template <class U>
  bool operator==(const TOrlixLineListAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using TOrlixLineList = std::vector<T, TOrlixLineListAllocator<T>>;
using TOrlixLineItemList = TOrlixLineList<std::unique_ptr<TOrlixLineBoxItem>>;

// Collapsible white space that lines may drop. A newline that pre-line keeps is collapsible white
// space and a line break at once; it is never dropped, so the spaces before it cannot swallow it.
bool IsDroppableSpace(const TOrlixElement* element);
// A box a line takes as a whole: inline-block, inline-table, inline-flex, inline-grid, and a
// replaced element (an image, a form control) also when its display is inline.
bool IsAtomicItem(const TOrlixElement* element);

// The vertical extent of a set of items around the baseline; both ends start at the baseline.
struct TOrlixVaExtent {
  float Top = 0, Bottom = 0;
  int32_t Count = 0;
  float MaxHeight = 0;

  void Clear() { *this = TOrlixVaExtent{}; }
  void Add(float top, float bottom);
  void Add(const TOrlixLineBoxItem& item) { Add(item.GetTop(), item.GetBottom()); }
  float Height() const { return Bottom - Top; }
};

// The inline context items are aligned in: the line itself or an open inline box.
struct TVaContext {
  float LineHeight = 0;
  float Baseline = 0;
  TOrlixFontMetrics Metrics;
  TOrlixLbiStart* Owner = nullptr;  // the marker of the enclosing inline box aligned top or bottom
};

// The baseline of an inline box or atomic inline with vertical-align va (top and bottom excluded)
// and font m inside the context.
float ResolveBaseline(const TVaContext& context, uint8_t va, const TOrlixFontMetrics& m);

// What the first finishing pass learns about a line's contents.
struct TOrlixLineExtents {
  TOrlixVaExtent Root, Atomic, TopExt, BottomExt;
  bool HasText = false;        // a word or space sits in the line's own contexts
  bool LineHeightSet = false;  // some item has an explicit line height
  float MaxLH = 0;             // the largest explicit line height
};

struct TOrlixLineHeight {
  float Height = 0;
  float BaselineOffset = 0;      // from the line's top down to its baseline
  float BaselineFromBottom = 0;  // from the line's bottom up to its baseline
};

// The line's height and baseline from its extents; strut is the line's own font.
TOrlixLineHeight ComputeLineHeight(const TOrlixLineExtents& e, const TOrlixFontMetrics& strut, bool quirkHeights);

// Horizontal alignment of a finished line holding count items that use width of the room
// between left and right.
struct TOrlixLineAlign {
  float AlignOffset = 0;
  float JustifyExtra = 0;
  float JustifyStep = 0;
};
TOrlixLineAlign ComputeLineAlign(uint8_t textAlign, float left, float right, float width, bool noJustify, size_t count);

// The free room for a line at a height, between the floats.
struct TOrlixLineFrame {
  float EdgesY = 0, Y = 0, Left = 0, Right = 0;

  void Clear() { *this = TOrlixLineFrame{}; }
  void Sync() { EdgesY = Y; }
  float Width() const { return Right - Left; }
};

// A line's own values, its lists aside: a line that is laid out again is given a new one whole.
struct TOrlixLineBoxState {
  TOrlixLineBoxState(const TOrlixCssLength& lineHeight, float lineHeightPx, const TOrlixFontMetrics& metrics,
                     uint8_t textAlign, bool quirkHeights, float top, float left, float right);

  // Ordered to leave no gaps: a long page holds many lines.
  float Top, Left, Right;
  float Height = 0;  // while filling the tallest item, after Finish the line height
  float Width = 0;   // the pen: the next item goes to Left + Width
  float LineHeightPx;
  TOrlixFontMetrics Metrics;  // the strut font
  float BaselineFromBottom = 0;
  float NaturalWidth = 0;
  int32_t SplitStart = 0;
  uint8_t TextAlign;
  bool QuirkHeights;
  bool EndedByClear = false;
  bool LineHeightSet;  // the context's line-height is not the font's own ("normal")
  // An inline-box marker or an atomic inline was added since the line was made (taking items off
  // the line leaves it set): until then every item is text placed on the line's own baseline.
  bool HoldsBoxes = false;
  // Finish found the trimmed line empty (IsEmpty), which its caller asks next.
  bool FinishedEmpty = false;

 protected:
  // The first line break that trimming took off a line that is not the last.
  const TOrlixElement* RemovedBreak = nullptr;
};

class TOrlixLineBox : public TOrlixLineBoxState {
 public:
  TOrlixLineBox(const TOrlixCssLength& lineHeight, float lineHeightPx, const TOrlixFontMetrics& metrics,
                uint8_t textAlign, bool quirkHeights, float top, float left, float right);
  ORLIX_POOLED_OBJECT(TOrlixLineBox)
  TOrlixLineBox(const TOrlixLineBox&) = delete;
  TOrlixLineBox& operator=(const TOrlixLineBox&) = delete;
  // Makes the line what the constructor makes of these arguments, keeping the room of its lists:
  // a context lays its lines out again in every layout, most of them with as many items.
  void Reuse(const TOrlixCssLength& lineHeight, float lineHeightPx, const TOrlixFontMetrics& metrics, uint8_t textAlign,
             bool quirkHeights, float top, float left, float right);

  float GetTop() const { return Top; }
  float GetLeft() const { return Left; }
  float GetRight() const { return Right; }
  float GetWidth() const { return Width; }
  float GetBottom() const { return Top + Height; }
  float GetBaselineFromBottom() const { return BaselineFromBottom; }
  float GetNaturalWidth() const { return NaturalWidth; }
  float GetContentWidth() const;

  // Puts the item at the pen, or drops it (marking its render item skipped) when it is
  // collapsible white space at the line's start or after other white space.
  void AddItem(std::unique_ptr<TOrlixLineBoxItem> item);
  // whiteSpace: the context's "white-space" index in "normal;nowrap;pre;pre-line;pre-wrap".
  bool CanHold(const TOrlixLineBoxItem& item, uint8_t whiteSpace) const;
  // True when no line may break between the earlier element and the later one: a joint of the text
  // itself (NoBreakBetween), or both sides inside "white-space: nowrap" or "pre", whatever the
  // context's own white-space. Never: the line overflows rather than break there.
  static bool Glued(const TOrlixElement* later, const TOrlixElement* earlier);
  static bool NeverBreaks(const TOrlixElement* later, const TOrlixElement* earlier);
  // When item does not fit: True when a run at the line's end is glued to it; rest then holds
  // that run (taken off this line) or stays empty when the run cannot move.
  bool SplitTrailingRun(const TOrlixLineBoxItem& item, TOrlixLineItemList& rest);
  void MoveTo(float top, float left, float right);
  // After a float appeared: moves the line's start and returns the items that no longer fit.
  TOrlixLineItemList Reflow(float left, float right);
  void MoveY(float dy);
  // Trims, aligns and places the line; returns the items that go on to the next line.
  TOrlixLineItemList Finish(bool isLast, const TOrlixContainingBlock& cb);
  // Hands every item over to the caller, leaving the line empty.
  TOrlixLineItemList TakeItems();
  // Frees the items of a laid-out line, keeping only the boxes of the plain ones (Placed): the
  // boxes hold where the items went, and a long page would otherwise keep an item object for
  // every word until its next layout. The list keeps its room when it is small (see Reuse).
  void ReleaseItems();

  bool IsEmpty() const;
  // The width of the collapsible spaces at the line's end (stepping over inline-box markers): they
  // hang past the end when the line is finished.
  float TrailingSpaceWidth() const;
  bool EndsWithSpaceOrBreak() const;
  bool HasOnlyBreaks() const;
  bool EndsWithPlainBreak() const;
  TOrlixRenderItem* FirstPlainItem() const;
  TOrlixRenderItem* LastPlainItem() const;
  const TOrlixLineItemList& GetItems() const { return Items; }
  // The boxes of the line's plain items in line order, once the items are released.
  const TOrlixLineList<TOrlixRenderItem*>& GetPlaced() const { return Placed; }

  TOrlixLineItemList Items;
  TOrlixLineList<TOrlixRenderItem*> Placed;

 private:
  void MoveItemsFrom(size_t index, TOrlixLineItemList& dest);
  void TrimTrailing(bool isLast, TOrlixLineItemList& carried);
  bool HasClearingFreeBreak() const;
  void ShiftHorizontally(size_t index, const TOrlixLineAlign& align, float& acc);
  void PlaceFirstPass(const TOrlixLineAlign& align, TOrlixLineExtents& e);
  // Both passes at once for a line that holds no boxes (see HoldsBoxes).
  void PlaceTextOnly(const TOrlixLineAlign& align, const TOrlixContainingBlock& cb);
  void PlaceSecondPass(float baselineOffset, const TOrlixContainingBlock& cb, TOrlixLineItemList& carried);
};
