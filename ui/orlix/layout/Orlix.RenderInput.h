// The box of a form control (check box, radio button, button, text field, progress bar, meter,
// slider): a leaf whose content size comes from the element and may be overridden by CSS widths
// and heights. It has no child boxes; whatever the control shows, its element paints.
#pragma once

#include "ui/orlix/layout/Orlix.RenderItem.h"

class TOrlixRenderInput : public TOrlixRenderItem {
 public:
  using TOrlixRenderItem::TOrlixRenderItem;

  float Layout(const TOrlixContainingBlock& cb, TOrlixFormattingContext* fc, bool flag, float x, float y) override;
  std::unique_ptr<TOrlixRenderItem> CloneEmpty() const override;
  // Registers the box with its element and drops the child boxes the tree made for the element's
  // children (a button's label and a text area's text are painted by the element).
  TOrlixRenderItem* BuildChildren() override;
};
