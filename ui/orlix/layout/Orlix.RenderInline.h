// The render items of an inline box (a span, a link, an emphasis) and of a text run (a word or a
// white-space run, TOrlixRenderText). A text run is placed on a line like any other item. An inline box has no
// position of its own: the inline formatting context walks into it, and each line it occupies
// gives it one rectangle, a fragment, that painting and the document size read back.
#pragma once

#include <memory>
#include <vector>

#include "ui/orlix/dom/Orlix.SlabPool.h"
#include "ui/orlix/layout/Orlix.RenderItem.h"

class TOrlixRenderInline : public TOrlixRenderItem {
 public:
  explicit TOrlixRenderInline(TOrlixElement* element);
  ORLIX_POOLED_OBJECT(TOrlixRenderInline)

  // The baseline below the top of the font box.
  float CalcFirstBaseline() const override;
  float CalcLastBaseline() const override;
  std::unique_ptr<TOrlixRenderItem> CloneEmpty() const override;
  void GetBoxes(std::vector<TOrlixPosition>& list) const override;
  void AddInlineBox(const TOrlixPosition& rect) override { Boxes.push_back(rect); }
  void ClearInlineBoxes() override { Boxes.clear(); }
  // Moves a text run, and every fragment.
  void MoveY(float dy) override;

  // The fragments, line by line, in the content coordinates of the inline formatting context;
  // each is the box's margin box on one line.
  std::vector<TOrlixPosition> Boxes;
};

// The box of a text run: placed on a line as a whole, with no edges and no fragments of its own.
class TOrlixRenderText : public TOrlixRenderItem {
 public:
  using TOrlixRenderItem::TOrlixRenderItem;
  ORLIX_POOLED_OBJECT(TOrlixRenderText)

  // The baseline below the top of the font box.
  float CalcFirstBaseline() const override;
  float CalcLastBaseline() const override { return CalcFirstBaseline(); }
  std::unique_ptr<TOrlixRenderItem> CloneEmpty() const override;
};

// Inline boxes and text runs get these boxes from here on.
void RegisterRenderInline();
