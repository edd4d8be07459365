// The box that lays out a block whose children are all inline-level: running text, inline boxes,
// atomic inlines (inline blocks, images, form controls) and floats. It walks its render subtree in
// document order, offers every inline-level box to the current line, starts a new line where one
// does not fit, places the floats it meets and moves lines out of their way, and finishes every
// line (alignment, height, fragments). It reports the widest line and sets its content height.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ui/orlix/layout/Orlix.LineBox.h"
#include "ui/orlix/layout/Orlix.RenderBlock.h"

class TOrlixRenderInlineContext : public TOrlixRenderBlock {
 public:
  explicit TOrlixRenderInlineContext(TOrlixElement* element);
  ~TOrlixRenderInlineContext() override;

  // Table cells: moves every line down for vertical-align middle and bottom.
  void ApplyVerticalAlign() override;
  // Measured from the top of the margin box.
  float CalcFirstBaseline() const override;
  float CalcLastBaseline() const override;
  std::unique_ptr<TOrlixRenderItem> CloneEmpty() const override;
  float LayoutContent(bool flag, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, float x,
                      float y) override;
  // After a float was placed beside the open line: moves the line's items out of its way.
  void AdjustForFloat(TOrlixElementFloat side, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc) override;
  bool LineBesideFloats() const override { return !Lines.empty() && !LastLineFinished; }
  // A float that does not fit beside the open line's content (its trailing spaces left out), and
  // every float after it on that line, goes below the line.
  bool DefersFloat(TOrlixRenderItem& item, const TOrlixFloatedBox& f, const TOrlixContainingBlock& cb,
                   TOrlixFormattingContext* fc) override;

  // Calls callback(item, kind) in document order: kind 0 an inline-level box, 1 an inline box
  // starts, 2 it ends. Every layout of every line walks its boxes: the callback is a template
  // argument, called directly.
  using TWalkFilter = bool (*)(const TOrlixRenderItem* item);
  template <class TCallback>
  static void WalkRenderItems(TOrlixRenderItem* root, bool emitBoxes, TWalkFilter descend, TWalkFilter accept,
                              TCallback& callback) {
    for (auto& child : root->Children) {
      TOrlixRenderItem* c = &*child;
      if (descend && descend(c)) {
        if (emitBoxes) callback(c, 1);
        WalkRenderItems(c, emitBoxes, descend, accept, callback);
        if (emitBoxes) callback(c, 2);
      } else if (!accept || accept(c)) {
        callback(c, 0);
      }
    }
  }

  const TOrlixLineList<std::unique_ptr<TOrlixLineBox>>& GetLines() const { return Lines; }
  float GetMaxLineWidth() const { return MaxLineWidth; }

 private:
  void CollectItem(TOrlixRenderItem* item, int32_t kind);
  void AddItem(std::unique_ptr<TOrlixLineBoxItem> item, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc,
               bool forceNewLine);
  bool NeedsNewLine(std::unique_ptr<TOrlixLineBoxItem>& item, const TOrlixLineFrame& frame,
                    const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, bool& consumed);
  void Measure(TOrlixLineBoxItem& item, const TOrlixLineFrame& frame, const TOrlixContainingBlock& cb,
               TOrlixFormattingContext* fc);
  void MeasureShrunk(TOrlixLineBoxItem& item, const TOrlixLineFrame& frame, const TOrlixContainingBlock& cb,
                     TOrlixFormattingContext* fc);
  float NewLine(const TOrlixLineBoxItem& item, TOrlixLineFrame& frame, const TOrlixContainingBlock& cb,
                TOrlixFormattingContext* fc);
  // Moves the frame of a line that holds `before` px so far down to where the floats beside the
  // line's band leave room for the item after them, and lays out again an item whose width comes
  // from that room.
  void FindRoomFor(const TOrlixLineBoxItem& item, float before, TOrlixLineFrame& frame, const TOrlixContainingBlock& cb,
                   TOrlixFormattingContext* fc);
  TOrlixLineItemList FinishLastLine(bool isLast, const TOrlixContainingBlock& cb);
  // Places the floats the finished last line deferred, from its bottom on. Every line asks, and
  // hardly any line defers one: the check is inline.
  void PlaceDeferredFloats(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc) {
    if (Deferred && !Deferred->empty()) PlaceDeferred(cb, fc);
  }
  void PlaceDeferred(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc);
  // The first line's start: the inside list marker's room plus the text indent.
  float FirstLineShift(const TOrlixContainingBlock& cb) const;

  TOrlixLineList<std::unique_ptr<TOrlixLineBox>> Lines;
  // While a layout runs: the lines of the one before, which NewLine makes again (only the room of
  // their lists is kept); empty otherwise.
  TOrlixLineList<std::unique_ptr<TOrlixLineBox>> SpareLines;
  float MaxLineWidth = 0;
  bool CollapseSpaces = false;
  bool SkipSpaces = false;
  // The containing block and formatting context of the layout under way (null otherwise).
  const TOrlixContainingBlock* Cb = nullptr;
  TOrlixFormattingContext* Fc = nullptr;
  // The floats the open line deferred, in their order (a list of the layout under way, else null).
  std::vector<TOrlixRenderItem*>* Deferred = nullptr;
  bool QuirkHeights = false;
  // The last line was finished and then taken back by a float; the next line must not finish it
  // a second time.
  bool LastLineFinished = false;
  // The deferred floats are being placed below the line they waited for.
  bool PlacingDeferred = false;
};

// Blocks without block-level children become inline formatting contexts from here on.
void RegisterInlineContext();
