// The disclosure widget: a closed details element shows only its summary children; a click on a
// summary directly inside it toggles it and its "open" attribute.
#pragma once

#include "ui/orlix/dom/Orlix.HtmlTag.h"

class TOrlixElDetails : public TOrlixHtmlTag {
 public:
  using TOrlixHtmlTag::TOrlixHtmlTag;
  void ComputeStyles(bool recursive) override;
  void ParseAttributes() override;
  bool IsChildHidden(const TOrlixElement* child) const override;
  void Toggle();
  bool GetIsOpen() const { return IsOpen; }

 private:
  bool IsOpen = false;
};

class TOrlixElSummary : public TOrlixHtmlTag {
 public:
  using TOrlixHtmlTag::TOrlixHtmlTag;
  void OnClick() override;
};
