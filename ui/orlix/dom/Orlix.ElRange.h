// The slider (input type range): a replaced 160 x 16 px control whose value moves with the pointer
// and the keyboard, kept on its steps within min and max.
#pragma once

#include <string>

#include "ui/orlix/dom/Orlix.HtmlTag.h"

class TOrlixElRange : public TOrlixHtmlTag {
 public:
  using TOrlixHtmlTag::TOrlixHtmlTag;
  bool IsReplaced() const override { return true; }
  bool IsFocusable() const override { return !IsDisabled(); }
  void ParseAttributes() override;
  bool OnKeyDown(int32_t key, uint32_t shift) override;
  bool OnLButtonDown() override;
  bool OnMouseMove(float x, float y) override;
  void Draw(TOrlixCanvas& canvas, float x, float y, const TOrlixPosition* clip, TOrlixRenderItem* item) override;
  TOrlixRenderItem* CreateRenderItem(TOrlixRenderItem* parent) override;
  void GetContentSize(TOrlixSize& size, float) const override { size = {160, 16}; }
  std::string GetDebugName() const override { return "input type=\"range\""; }
  // The value for a local x in a box of the given size: the thumb's centre runs from height / 2 to
  // width - height / 2.
  void SetFromX(float x, float width, float height);
  // The value for a document x over the slider's box; nothing without a box.
  void SetFromDocumentX(float x);
  void Sanitize();
  float KeyStep() const;

  float Min = 0, Max = 100, Step = 1, Value = 50;
  bool StepAny = false;
};
