// A block container whose children are block-level boxes: stacks them vertically, collapses
// adjoining vertical margins, applies clear, lets floats sit beside the flow, keeps boxes that must
// not overlap floats out of their way, and gives the container its auto height.
#pragma once

#include "ui/orlix/layout/Orlix.RenderBlock.h"

class TOrlixRenderBlockContext : public TOrlixRenderBlock {
 public:
  using TOrlixRenderBlock::TOrlixRenderBlock;

  void ApplyVerticalAlign() override;
  float CalcFirstBaseline() const override;
  float CalcLastBaseline() const override;
  std::unique_ptr<TOrlixRenderItem> CloneEmpty() const override;
  float LayoutContent(bool flag, const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, float x,
                      float y) override;
};

// Makes BlockContextClass create block formatting contexts.
void RegisterBlockContext();
