/*
 * Shows or hides the content of a details element by one flag, IsOpen, read from the open
 * attribute. Toggle flips the flag, rewrites the attribute to match and requests a restyle, and
 * ComputeStyles then hides whatever children IsChildHidden picks.
 */
#include "ui/orlix/dom/Orlix.ElDetails.h"

#include "ui/orlix/css/Orlix.StyleKeywords.h"
#include "ui/orlix/dom/Orlix.Document.h"
#include "ui/orlix/dom/Orlix.StringId.h"

void TOrlixElDetails::ParseAttributes() {
  IsOpen = HasAttr("open");
  TOrlixHtmlTag::ParseAttributes();
}

bool TOrlixElDetails::IsChildHidden(const TOrlixElement* child) const {
  if (IsOpen) return false;
  // A child that is not a TOrlixHtmlTag counts as hidden, whatever its tag id.
  return !(dynamic_cast<const TOrlixHtmlTag*>(child) && child->GetTagId() == NameToStringId("summary"));
}

void TOrlixElDetails::ComputeStyles(bool recursive) {
  TOrlixHtmlTag::ComputeStyles(false);
  if (!recursive) return;
  for (TOrlixElement* child : Children) {
    if (IsChildHidden(child)) {
      child->ComputeStyles(true);  // descendants still need values; the child itself shows nothing
      // Set after the child's own pass, which would otherwise replace the forced display value.
      child->GetCssForUpdate().Display = cssDisplayNone;
      child->ShareCss();
    } else {
      child->ComputeStyles(true);
    }
  }
}

void TOrlixElDetails::Toggle() {
  IsOpen = !IsOpen;
  if (IsOpen)
    SetAttr("open", "");
  else
    RemoveAttr("open");
  if (Document) Document->RequestRestyle();
}

void TOrlixElSummary::OnClick() {
  if (auto* details = dynamic_cast<TOrlixElDetails*>(Parent)) {
    details->Toggle();
    return;
  }
  TOrlixHtmlTag::OnClick();
}
