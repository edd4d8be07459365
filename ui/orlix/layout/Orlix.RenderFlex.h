// The render box of a flex container (display flex and inline-flex): its children become flex
// items (runs of text wrapped in anonymous blocks), the items break into lines, the lines resolve
// their items' main sizes, are sized and placed in the cross axis by align-content, and place
// their items by justify-content, align-items/align-self, auto margins and gaps. The box around
// the content is sized by the block box's Layout.
#pragma once

#include <memory>
#include <vector>

#include "ui/orlix/layout/Orlix.FlexItem.h"
#include "ui/orlix/layout/Orlix.RenderBlock.h"

// The working records of one layout of a flex container: its items, their order and its lines.
struct TOrlixFlexRecords;

class TOrlixRenderFlex : public TOrlixRenderBlock {
 public:
  using TOrlixRenderBlock::TOrlixRenderBlock;

  TOrlixRenderItem* BuildChildren() override;
  float CalcFirstBaseline() const override;
  float CalcLastBaseline() const override;
  std::unique_ptr<TOrlixRenderItem> CloneEmpty() const override;
  float LayoutContent(bool flag, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, float x,
                      float y) override;
  float CalcContentWidth() const override { return ContentWidth > 0 ? ContentWidth : Pos.Width; }

  // The narrowest the content can be without overflowing, from the last layout; 0 before one.
  float ContentWidth = 0;

 private:
  // What the baselines read of the first line of the last layout (after the reversals): its
  // baseline, where it and its size stand, and its first item's box (none where there is no line).
  struct TFirstLine {
    TOrlixBaseline Baseline;
    float CrossStart = 0, CrossSize = 0;
    const TOrlixRenderItem* FirstItem = nullptr;
    bool Exists = false;
  };
  TFirstLine FirstLine;

  // Makes the records of the in-flow children in items and in r's order.
  template <class Item>
  void InitItems(TOrlixFlexRecords& r, std::vector<Item>& items, const TOrlixContainingBlock& cb,
                 TOrlixFormattingContext* fc);
  // Makes the items and breaks them into r's lines.
  void CreateLines(TOrlixFlexRecords& r, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, bool isRow,
                   bool noWrap, float m);
  void PlaceLines(std::vector<TOrlixFlexLine>& lines, const TOrlixContainingBlock& cb, float freeCross, float crossGap,
                  bool singleNoWrap);
  float Baseline(bool last) const;
};

// Turns a flex or grid container's children into item boxes: block-level children stay, every
// other child and every run of text is wrapped in an anonymous block (white space alone at the
// ends of a run is dropped). Registers the box with its element and returns it.
TOrlixRenderItem* BuildItemChildren(TOrlixRenderBlock& box);

// An absolutely or fixed positioned child of a flex or grid container: out of the flow, no item,
// laid out in its containing block from its static position (the container's content box start).
bool IsOutOfFlowItem(const TOrlixRenderItem& b);
// Notes where each such child of box sits before its containing block lays it out: at the start
// of box's content (cb). They change nothing of the container's, so a trial leaves them out.
void NoteOutOfFlowItems(TOrlixRenderBlock& box, const TOrlixContainingBlock& cb);

// A flex or grid container's containing block cb as an item's layouts get it, but for a stretched
// item's final height. Whether the container's height is definite is read only by the item's own
// percentage heights (as a block lays its content out against its own block); an item without them
// gets the height as open, so that its layouts have the same inputs whether the container was given
// its height or not (a container stretched in a row of the container around it is laid out with
// its height open first, then with it given), and the layout's memo answers the repeats.
TOrlixContainingBlock ItemBlockWithOpenHeight(const TOrlixRenderItem& item, const TOrlixContainingBlock& cb);

// Whether a block layout given a final width and height takes them as they are: a block box (not
// a table, image or form control, which size themselves) whose height no aspect ratio or list
// marker picture sets.
bool SizedAsGiven(const TOrlixRenderItem& b);

// Sets FlexClass.
void RegisterRenderFlex();
