// Anchors: an href makes the element :link, and a click on it goes to the host as a link.
#pragma once

#include "ui/orlix/dom/Orlix.HtmlTag.h"

class TOrlixElAnchor : public TOrlixHtmlTag {
 public:
  using TOrlixHtmlTag::TOrlixHtmlTag;
  void ApplyStylesheet(const TOrlixStylesheet& sheet) override;
  void OnClick() override;
};
