// The render box of a block container (display block, inline-block, list-item, table-caption,
// table-cell, flow-root). While the render tree is built it replaces itself by the box that lays
// its content out: a block formatting context when it has block-level children, else an inline
// formatting context, wrapping runs of inline children into anonymous blocks on the way (the new
// box takes this one's edges rather than working them out again). It owns the sizing every
// block-like box shares (Layout) and the placing of floats; the subclasses lay the content itself
// out in LayoutContent.
#pragma once

#include "ui/orlix/dom/Orlix.SlabPool.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"

class TOrlixRenderBlock;

// Makes a block box of a registered kind for an element.
using TOrlixBlockFactory = TOrlixRenderBlock* (*)(TOrlixElement* element);

// The kinds of block box other units provide; null until their unit registers them (a creator
// finding null makes a plain TOrlixRenderBlock).
extern TOrlixBlockFactory BlockContextClass;
extern TOrlixBlockFactory InlineContextClass;
extern TOrlixBlockFactory GridClass;

// Where a float is placed: the edges of the line it starts on, and the width its first layout
// asked for.
struct TOrlixFloatSpot {
  float Left = 0, Right = 0, Width = 0;
};

class TOrlixRenderBlock : public TOrlixRenderItem {
 public:
  using TOrlixRenderItem::TOrlixRenderItem;

  float Layout(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, bool flag, float x, float y) override;
  const TOrlixRenderBlock* AsBlock() const override { return this; }
  // Whether the box's layout in cb takes its own min-content or max-content width from its
  // content's measures (see WithContentLimits).
  bool OwnWidthFromMeasure(const TOrlixContainingBlock& cb, const TOrlixContainingBlock& own) const;
  // own (the box's own containing block in cb) with a min-content, max-content or fit-content
  // minimum or maximum width taken from the content's measures (none in a measure of that content).
  // A min-content or max-content width of its own that the box's caller left auto (a column flex
  // container that breaks its lines at its height, which its callers lay out in the room offered;
  // a grid item) is taken from the content's measures too, within the limits.
  TOrlixContainingBlock WithContentLimits(const TOrlixContainingBlock& cb, TOrlixContainingBlock own);
  TOrlixRenderItem* BuildChildren() override;
  std::unique_ptr<TOrlixRenderItem> CloneEmpty() const override;
  // Lays the content out inside Cb (the containing block this box gives its content) and returns
  // the content's width; Pos.Height is left at the content height.
  virtual float LayoutContent(bool flag, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, float x,
                              float y);
  // Called after a float was placed beside this box's content.
  virtual void AdjustForFloat(TOrlixElementFloat, const TOrlixContainingBlock&, TOrlixFormattingContext*) {}
  // Whether a float placed now sits beside a line of this box's content that AdjustForFloat lays
  // out again (reading the float's height).
  virtual bool LineBesideFloats() const { return false; }
  // Whether the float, settled as f, waits for the open line of this box's content to end (it does
  // not fit beside what the line holds): it is then left out of the formatting context, and this
  // box places it again below the line.
  virtual bool DefersFloat(TOrlixRenderItem&, const TOrlixFloatedBox&, const TOrlixContainingBlock&,
                           TOrlixFormattingContext*) {
    return false;
  }

  // Lays out and places one floated child at pen height Y; returns the width the floats of this
  // containing block take on that line.
  float PlaceFloat(TOrlixRenderItem* item, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, float y);

 protected:
  // Adds the float, placed as f, to the context and tells this box; returns what PlaceFloat does.
  float RecordFloat(TOrlixRenderItem& item, const TOrlixFloatedBox& f, const TOrlixContainingBlock& cb,
                    TOrlixFormattingContext* fc, float py);
  static TOrlixFloatedBox SettleFloat(TOrlixRenderItem& item, const TOrlixFloatSpot& spot,
                                      const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc);
  void NumberListItems();
  void SplitInlinesAroundBlocks();
  bool HasBlockContent() const;
};

// A new block box from the factory, or a plain block box when the factory is null.
TOrlixRenderBlock* MakeBlock(TOrlixBlockFactory factory, TOrlixElement* element);
