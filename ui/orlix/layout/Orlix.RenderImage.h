// The render box of a replaced element with an intrinsic size (images): sized from the intrinsic
// size and the computed width, height, min- and max- sizes, keeping the intrinsic aspect ratio
// wherever one dimension is free. It has no children to lay out and places no floats.
#pragma once

#include "ui/orlix/layout/Orlix.RenderItem.h"

class TOrlixRenderImage : public TOrlixRenderItem {
 public:
  using TOrlixRenderItem::TOrlixRenderItem;

  float Layout(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, bool flag, float x, float y) override;
  std::unique_ptr<TOrlixRenderItem> CloneEmpty() const override;
  // Registers the box with its element and drops the child boxes: a replaced element shows its
  // own content (an inline SVG's shapes, a video's fallback) and no laid-out children.
  TOrlixRenderItem* BuildChildren() override;
  // The element's intrinsic size (its content size), else the size the host reports for its "src"
  // image; 0 x 0 while unknown.
  virtual TOrlixSize GetIntrinsicSize(float availableWidth) const;
};

// Makes ReplacedClass create image boxes.
void RegisterRenderImage();
