#include "ui/orlix/dom/Orlix.ElAnchor.h"

#include "ui/orlix/dom/Orlix.StringId.h"
#include "ui/orlix/view/Orlix.Container.h"

void TOrlixElAnchor::ApplyStylesheet(const TOrlixStylesheet& sheet) {
  if (!GetAttr("href", "").empty()) SetPseudoClass(NameToStringId("link"), true);
  TOrlixHtmlTag::ApplyStylesheet(sheet);
}

void TOrlixElAnchor::OnClick() {
  const std::string href = GetAttr("href", "");
  if (!href.empty()) {
    if (TOrlixContainer* c = GetContainer()) c->OnAnchorClick(href, this);
  }
  TOrlixHtmlTag::OnClick();
}
