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
  // The element's intrinsic size: the size the host reports for its "src" image (0 x 0 unknown).
  virtual TOrlixSize GetIntrinsicSize() const;
};

// Makes ReplacedClass create image boxes.
void RegisterRenderImage();
