// The render box of a grid container (display grid and inline-grid): its children become grid
// items, which are placed on the explicit and implicit tracks; the columns are sized from the
// items' content widths and aligned by justify-content, the rows from the items' heights at their
// column widths, and every item is placed in its area by its justify and align values. The box
// around the content is sized by the block box's Layout.
#pragma once

#include <memory>

#include "ui/orlix/layout/Orlix.GridItem.h"
#include "ui/orlix/layout/Orlix.RenderBlock.h"
#include "ui/orlix/layout/Orlix.ShrinkToFit.h"

class TOrlixRenderGrid : public TOrlixRenderBlock {
 public:
  using TOrlixRenderBlock::TOrlixRenderBlock;

  TOrlixRenderItem* BuildChildren() override;
  std::unique_ptr<TOrlixRenderItem> CloneEmpty() const override;
  float LayoutContent(bool flag, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, float x,
                      float y) override;

  // A child placed on the grid's lines gets the area they bound; a line that is auto, or that the
  // grid does not have, is the padding edge on its side.
  bool PositionedChildArea(const TOrlixRenderItem& child, TOrlixPosition& area) const override;

  TOrlixGridItemList Items;
  TOrlixGridTrackList ColumnTracks;
  TOrlixGridTrackList RowTracks;
  TOrlixGridOccupancy Occupancy;
  // The tracks of the templates, before the items added any (negative lines count from their end).
  int32_t ExplicitColumns = 0, ExplicitRows = 0;

 private:
  void CollectItems();
  // The containing block the item is laid out in at width (and height, when it has one).
  static TOrlixContainingBlock ItemBlock(const TOrlixGridItem& g, uint32_t mode, bool hasHeight,
                                         const TOrlixContainingBlock& cb, float width, float height);
  // The width an item with an auto width is laid out at, stretched being its area's width less its
  // edges; adds how to mode.
  float AutoWidth(TOrlixGridItem& g, const TOrlixContainingBlock& cb, float aw, float stretched, uint32_t& mode);
  float MeasureItem(TOrlixGridItem& g, uint32_t mode, bool hasHeight, const TOrlixContainingBlock& cb,
                    TOrlixFormattingContext* fc, float width, float height);
  // The item's outer min-content and max-content widths, measured once per layout of the grid.
  TOrlixContentWidths ContentWidths(TOrlixGridItem& g, const TOrlixContainingBlock& cb);
  bool MeasureItemWidths(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, bool refine);
  // The width of the grid's content in a measure of its min-content or max-content width
  // (kCbIntrinsic): its columns sized from the items' measures alone, for that width only. Its
  // items are not laid out at their columns' widths and it gets no height: nothing reads them.
  float IntrinsicWidth(const TOrlixContainingBlock& cb, float colGap);
  float MeasureItemHeight(TOrlixGridItem& g, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, bool final);
  void PositionItems();
};

// Sets GridClass.
void RegisterRenderGrid();
