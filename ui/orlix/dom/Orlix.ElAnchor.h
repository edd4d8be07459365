// Anchors: an href makes the element :link, and a click on it goes to the host as a link. A link
// takes the keyboard focus (Tab moves through links), and Enter on the focused link activates it.
#pragma once

#include "ui/orlix/dom/Orlix.HtmlTag.h"

class TOrlixElAnchor : public TOrlixHtmlTag {
 public:
  using TOrlixHtmlTag::TOrlixHtmlTag;
  void ApplyStylesheet(const TOrlixStylesheet& sheet) override;
  void OnClick() override;
  bool IsFocusable() const override { return !GetAttr("href", "").empty(); }
  bool OnKeyDown(int32_t key, uint32_t shift) override;
};
