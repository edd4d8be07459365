#include "ui/orlix/dom/Orlix.ElText.h"

#include "ui/orlix/css/Orlix.StyleKeywords.h"

TOrlixElText::TOrlixElText(TOrlixDocument* document, const std::string& text) : TOrlixElement(document), Text(text) {
  Css->Display = cssDisplayInlineText;
}

void TOrlixElText::ComputeStyles(bool) {
  if (Parent) *Css = Parent->GetCss();
  Css->Display = cssDisplayInlineText;
  Css->Float = 0;
  Css->Position = 0;
  Css->LengthContext = nullptr;
}

bool TOrlixElSpace::IsCollapsibleSpace() const {
  // white-space normal (0) and nowrap collapse; pre, pre-wrap and pre-line keep the text.
  return Css->WhiteSpace == 0 || Css->WhiteSpace == 1;
}
